#include "store/core/ids.hpp"
#include "store/core/pending.hpp"

#include <string>
#include <vector>

namespace hw::store {

namespace {

// The triggers of one table. Inside a BEFORE INSERT trigger NEW.id is -1 when SQLite
// picks the id, and SQLite picks it after the BEFORE triggers ran: a row at the mark
// makes it choose mark + 1. The stand-in copies the new row's values (its uid left to
// the uid trigger), so it meets every constraint the new row meets; it is gone again
// before the statement ends.
std::string marks_sql(std::string_view table, const std::vector<std::string>& columns) {
  const std::string t = quote_identifier(table);
  const std::string key = "'" + std::string(table) + "'";
  std::string names = "id";
  std::string values = "(SELECT top FROM hw_ids WHERE tbl = " + key + ")";
  for (const auto& c : columns) {
    if (c == "id" || c == "uid") continue;
    names += ", " + quote_identifier(c);
    values += ", NEW." + quote_identifier(c);
  }
  std::string sql;
  sql += "INSERT OR IGNORE INTO hw_ids (tbl, top) VALUES (" + key + ", 0);\n";
  sql += "CREATE TRIGGER IF NOT EXISTS " + quote_identifier("hw_ids_" + std::string(table) + "_hold") +
         " BEFORE INSERT ON " + t + "\nWHEN NEW.id = -1 AND (SELECT top FROM hw_ids WHERE tbl = " + key +
         ") > coalesce((SELECT max(id) FROM " + t + "), 0)\nBEGIN\n  UPDATE hw_ids SET held = top WHERE tbl = " + key +
         ";\n  INSERT INTO " + t + " (" + names + ") VALUES (" + values + ");\nEND;\n";
  sql += "CREATE TRIGGER IF NOT EXISTS " + quote_identifier("hw_ids_" + std::string(table) + "_free") +
         " AFTER INSERT ON " + t + "\nWHEN NEW.id > coalesce((SELECT held FROM hw_ids WHERE tbl = " + key +
         "), NEW.id)\nBEGIN\n  DELETE FROM " + t + " WHERE id = (SELECT held FROM hw_ids WHERE tbl = " + key +
         ");\n  UPDATE hw_ids SET held = NULL WHERE tbl = " + key + ";\nEND;\n";
  sql += "CREATE TRIGGER IF NOT EXISTS " + quote_identifier("hw_ids_" + std::string(table) + "_top") +
         " AFTER DELETE ON " + t + "\nWHEN OLD.id > (SELECT top FROM hw_ids WHERE tbl = " + key +
         ")\nBEGIN\n  UPDATE hw_ids SET top = OLD.id WHERE tbl = " + key + ";\nEND;\n";
  return sql;
}

}  // namespace

DbResult<void> ensure_id_marks(Connection& conn) {
  std::string sql = "CREATE TABLE IF NOT EXISTS hw_ids (tbl TEXT PRIMARY KEY, top INTEGER NOT NULL, held INTEGER);\n";
  for (std::string_view table : kMarkedTables) {
    HW_TRY(columns, conn.query_column<std::string>("SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid",
                                                   std::string(table)));
    if (columns.empty()) continue;  // not created by this schema version
    sql += marks_sql(table, columns);
  }
  return in_savepoint(conn, "hw_ids", [&] { return conn.exec(sql); });
}

DbResult<std::int64_t> highest_id(const Connection& conn, std::string_view table) {
  HW_TRY(v, conn.query_value<std::int64_t>("SELECT max(coalesce((SELECT max(id) FROM main." + quote_identifier(table) +
                                               "), 0), coalesce((SELECT top FROM main.hw_ids WHERE tbl = ?1), 0))",
                                           std::string(table)));
  return v.value_or(0);
}

Result<void> require_row(const Connection& conn, std::string_view table, std::int64_t id) {
  HW_TRY(hit, conn.query_value<std::int64_t>("SELECT 1 FROM main." + quote_identifier(table) + " WHERE id = ?1", id));
  if (!hit) return std::unexpected(AppError::not_found());
  return require_published(conn, table, id);
}

}  // namespace hw::store
