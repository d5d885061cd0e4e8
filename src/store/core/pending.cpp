/*
 * Keeps the rows of an unfinished import apart from other work on the database and takes them away
 * again piece by piece. The marks table holds an id range per table. The SQL conditions built here
 * test ids against those ranges, and temporary triggers use them to abort changes to reserved rows
 * or new references to them. Writes the import makes itself pass while temp.hw_import_own holds a
 * row. Undoing shrinks the ranges from the top, one transaction per call, and drops marks and
 * triggers once no range is left.
 */
#include "store/core/pending.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "store/core/ids.hpp"
#include "store/core/indexes.hpp"

namespace hw::store {

namespace {

// Undone in this order: nothing left refers to a row when it goes (playlists take their
// items along, the items still left are the import's own).
constexpr std::string_view kUndoOrder[] = {kPendingSearchIndex, "playlist_items", "playlists", "participants",
                                           "courses",           "questions",      "scenarios", "topics"};

// The search index's 'delete' must hand over the very texts it indexed, which the
// indexing statement computes again from the question rows still there.
std::string unindex_sql() {
  const std::string_view index = question_search_index_sql();
  // Skips the six letters of SELECT, so the column expressions and the FROM clause after them are
  // reused behind the 'delete' literal. The WHERE added below relies on that statement using the
  // alias q and ending without a WHERE of its own.
  const std::string_view columns = index.substr(index.find("SELECT") + 6);
  return "INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags) SELECT 'delete'," + std::string(columns) +
         " WHERE q.id BETWEEN ?1 AND ?2";
}

// The tables an import writes, whose reserved rows the guards keep.
constexpr std::string_view kGuarded[] = {"topics",  "questions",    "scenarios",     "playlists",
                                         "courses", "participants", "playlist_items"};

// For a NULL id the result stays NULL, not true, so a guard on an optional reference doesn't fire
// when the column is NULL.
std::string in_pending(std::string_view table, std::string_view id_expr) {
  return "NOT " + outside_pending(table, id_expr);
}

// The own-write test is evaluated each time the trigger fires, so own_import_writes switches all
// guards at once without recreating them.
std::string guard_trigger(const std::string& name, const std::string& when_on, const std::string& condition) {
  return "CREATE TEMP TRIGGER " + quote_identifier(name) + " BEFORE " + when_on +
         " WHEN NOT EXISTS (SELECT 1 FROM temp.hw_import_own) AND " + condition + " BEGIN SELECT RAISE(ABORT, '" +
         std::string(kPendingRowError) + "'); END";
}

// A count, not a flag: with two objects alive, none() stays false after the first is destroyed.
std::atomic<int> imports_under_way{0};

}  // namespace

ImportUnderWay::ImportUnderWay() { ++imports_under_way; }
ImportUnderWay::~ImportUnderWay() { --imports_under_way; }
bool ImportUnderWay::none() { return imports_under_way.load() == 0; }

// Collects all trigger statements first and runs them at the end. They have no IF NOT EXISTS, so a
// second call on the same connection fails unless drop_pending_guards ran in between.
Result<void> guard_pending_rows(Connection& conn) {
  HW_CHECK(conn.exec("CREATE TEMP TABLE IF NOT EXISTS hw_import_own (x)"));
  std::vector<std::string> made;
  for (std::string_view table : kGuarded) {
    const std::string t(table), on = "main." + quote_identifier(table);
    // sort_order is left out of the guarded columns, so an update that sets only sort_order passes
    // even on a reserved row.
    HW_TRY(columns, conn.query<std::string>("SELECT name FROM pragma_table_info(?1) WHERE name <> 'sort_order'", t));
    std::string listed;
    for (const auto& [column] : columns) listed += (listed.empty() ? "" : ", ") + quote_identifier(column);
    // The id marks' stand-in for another command's new row stands at the top of the
    // reserved range for a moment (given its uid, then deleted): it passes.
    const std::string held = in_pending(table, "OLD.id") + " AND OLD.id IS NOT (SELECT held FROM main." +
                             std::string(kIdMarksTable) + " WHERE tbl = '" + t + "')";
    // The exemption compares with IS NOT because the held id may be absent: OLD.id <> NULL would
    // be NULL, and the guard would then never fire.
    made.push_back(guard_trigger("hw_pending_update_" + t, "UPDATE OF " + listed + " ON " + on, held));
    made.push_back(guard_trigger("hw_pending_delete_" + t, "DELETE ON " + on, held));
  }
  // Every reference to a guarded table, as the schema declares it.
  std::string parents;
  for (std::string_view table : kGuarded) parents += (parents.empty() ? "'" : ", '") + std::string(table) + "'";
  HW_TRY(refs, conn.query<std::string, std::string, std::string>(
                   "SELECT DISTINCT m.name, f.\"from\", f.\"table\" FROM main.sqlite_schema m, pragma_foreign_key_list(m.name) f "
                   "WHERE m.type = 'table' AND f.\"table\" IN (" + parents + ") ORDER BY m.name, f.\"from\""));
  for (const auto& [child, column, parent] : refs) {
    const std::string on = "main." + quote_identifier(child), col = "NEW." + quote_identifier(column);
    // Column and parent are part of the name because one child table may refer to guarded tables
    // through several columns, and each needs its own pair of triggers.
    const std::string name = child + "_" + column + "_" + parent;
    made.push_back(guard_trigger("hw_pending_refer_" + name, "INSERT ON " + on, in_pending(parent, col)));
    made.push_back(guard_trigger("hw_pending_rerefer_" + name, "UPDATE OF " + quote_identifier(column) + " ON " + on,
                                 in_pending(parent, col)));
  }
  for (const std::string& sql : made) HW_CHECK(conn.exec(sql));
  return {};
}

// The underscores are escaped because LIKE takes a bare one as any character. Temporary triggers
// belong to one connection, so those of other connections stay.
DbResult<void> drop_pending_guards(Connection& conn) {
  HW_TRY(names, conn.query<std::string>(
                    "SELECT name FROM temp.sqlite_schema WHERE type = 'trigger' AND name LIKE 'hw\\_pending\\_%' ESCAPE '\\'"));
  for (const auto& [name] : names) HW_CHECK(conn.exec("DROP TRIGGER temp." + quote_identifier(name)));
  return {};
}

// Not nestable: switching off deletes every row, however often it was switched on.
DbResult<void> own_import_writes(Connection& conn, bool on) {
  HW_CHECK(conn.exec("CREATE TEMP TABLE IF NOT EXISTS hw_import_own (x)"));
  return conn.exec(on ? "INSERT INTO temp.hw_import_own VALUES (1)" : "DELETE FROM temp.hw_import_own");
}

// A reserved row is reported as not found, as if it didn't exist yet. Success says only that the
// id isn't reserved, not that a row with it exists.
Result<void> require_published(const Connection& conn, std::string_view table, std::int64_t id) {
  HW_TRY(pending, as_result(import_pending(conn)));
  if (!pending) return {};
  HW_TRY(held, as_result(conn.query_value<std::int64_t>(
                   "SELECT 1 FROM main." + std::string(kImportPendingTable) + " WHERE tbl = ?1 AND ?2 BETWEEN low AND high",
                   table, id)));
  if (held) return fail(AppError::not_found());
  return {};
}

// Without a mark the bounds fall back to 1 and 0, an empty range: 5 NOT BETWEEN 1 AND 0 is true,
// so every non-NULL id counts as outside.
std::string outside_pending(std::string_view table, std::string_view id_expr) {
  const std::string of = " FROM main." + std::string(kImportPendingTable) + " WHERE tbl = '" + std::string(table) + "')";
  return "(" + std::string(id_expr) + " NOT BETWEEN coalesce((SELECT low" + of + ", 1) AND coalesce((SELECT high" + of +
         ", 0))";
}

// The undo lowers upto as rows go, while low and high keep the full reserved range, which the
// guards test.
DbResult<void> ensure_import_marks(Connection& conn) {
  return conn.exec("CREATE TABLE IF NOT EXISTS " + std::string(kImportPendingTable) +
                   " (tbl TEXT PRIMARY KEY, low INTEGER NOT NULL, high INTEGER NOT NULL, upto INTEGER NOT NULL)");
}

// Looks for the table first, since selecting from a missing one would be an error rather than an
// empty result.
DbResult<bool> import_pending(const Connection& conn) {
  HW_TRY(there, conn.query_value<std::int64_t>(
                    "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1", kImportPendingTable));
  if (!there) return false;
  HW_TRY(any, conn.query_value<std::int64_t>("SELECT 1 FROM main." + std::string(kImportPendingTable) + " LIMIT 1"));
  return any.has_value();
}

Result<void> refuse_while_import_pending(const Connection& conn) {
  HW_TRY(pending, as_result(import_pending(conn)));
  if (pending) return fail(invalid_tr("Ein anderer Import läuft noch", "Another import is still running"));
  return {};
}

// The target's mark carries a topic id in low, not the start of a range. With with_subtree the
// query climbs from the target through its parents, so a topic anywhere above it is refused too.
// UNION drops repeated ids, which ends the climb even if the parents form a loop.
Result<void> refuse_for_import_target(const Connection& conn, std::int64_t id, bool with_subtree) {
  HW_TRY(pending, as_result(import_pending(conn)));
  if (!pending) return {};
  HW_TRY(target, as_result(conn.query_value<std::int64_t>(
                     "SELECT low FROM main." + std::string(kImportPendingTable) + " WHERE tbl = ?1", kPendingTarget)));
  if (!target) return {};
  bool hit = *target == id;
  if (!hit && with_subtree) {
    HW_TRY(above, as_result(conn.query_value<std::int64_t>(
                      "WITH RECURSIVE up(id) AS (SELECT ?1 UNION SELECT t.parent_id FROM main.topics t JOIN up ON "
                      "t.id = up.id WHERE t.parent_id IS NOT NULL) SELECT 1 FROM up WHERE id = ?2",
                      *target, id)));
    hit = above.has_value();
  }
  if (hit) return fail(invalid_tr("Ein Import in dieses Thema läuft noch", "An import into this topic is still running"));
  return {};
}

// Returns true once nothing is left to undo, so a caller repeats it until then. rows limits the
// ids covered per call, counting gaps in a range as well.
DbResult<bool> undo_import_piece(Connection& conn, std::int64_t rows) {
  HW_TRY(pending, import_pending(conn));
  if (!pending) return true;
  const std::string marks = "main." + std::string(kImportPendingTable);
  HW_TRY(tx, Transaction::begin(conn, "IMMEDIATE"));
  // The question rows' own trigger would unindex them with their stored texts, which
  // are not what the import indexed: the entries go by unindex_sql first.
  HW_TRY(trigger, conn.query_value<std::string>(
                      "SELECT sql FROM main.sqlite_schema WHERE type = 'trigger' AND name = 'questions_fts_ad'"));
  // Dropped and recreated within the same transaction, so no committed state lacks the trigger.
  if (trigger) HW_CHECK(conn.exec("DROP TRIGGER main.questions_fts_ad"));
  HW_CHECK(own_import_writes(conn, true));
  // Unsigned: the mark of a damaged file may span every id, and its ends must not
  // overflow (nor the sweep at open loop on them).
  std::uint64_t left = rows > 0 ? static_cast<std::uint64_t>(rows) : 0;
  for (std::string_view table : kUndoOrder) {
    if (left == 0) break;
    HW_TRY(mark, conn.query<std::int64_t, std::int64_t>("SELECT low, upto FROM " + marks + " WHERE tbl = ?1", table));
    if (mark.empty()) continue;
    const auto [low, upto] = mark.front();
    if (upto < low) continue;
    // take is one less than the number of ids, so even a range over all ids fits. With low 101,
    // upto 350 and left 100, take is 99 and from is 251: ids 251 to 350 go and upto becomes 250.
    const std::uint64_t take = std::min(static_cast<std::uint64_t>(upto) - static_cast<std::uint64_t>(low), left - 1);
    const auto from = static_cast<std::int64_t>(static_cast<std::uint64_t>(upto) - take);
    if (table == kPendingSearchIndex) {
      HW_TRY(st, conn.prepare(unindex_sql()));
      st.bind(1, from).bind(2, upto);
      HW_CHECK(st.run());
    } else {
      HW_TRY(st, conn.prepare("DELETE FROM main." + quote_identifier(table) + " WHERE id BETWEEN ?1 AND ?2"));
      st.bind(1, from).bind(2, upto);
      HW_CHECK(st.run());
    }
    // from - 1 is computed only when from is above low, so it can't underflow at the smallest id.
    if (from == low)
      HW_CHECK(conn.execute("DELETE FROM " + marks + " WHERE tbl = ?1", table));
    else
      HW_CHECK(conn.execute("UPDATE " + marks + " SET upto = ?2 WHERE tbl = ?1", table, from - 1));
    // Reaches 0 whenever part of a range remains, so a later table starts only after the earlier
    // ones are finished. The index entries are thus gone before the first question row they are
    // computed from.
    left -= take + 1;
  }
  // Counts marks outside kUndoOrder too: one of those must have upto below low, or the undo never
  // ends.
  HW_TRY(rest, conn.query_value<std::int64_t>("SELECT 1 FROM " + marks + " WHERE upto >= low LIMIT 1"));
  if (!rest) {
    HW_CHECK(conn.exec("DELETE FROM " + marks));
    HW_CHECK(drop_pending_guards(conn));
  }
  HW_CHECK(own_import_writes(conn, false));
  if (trigger) HW_CHECK(conn.exec(*trigger));
  HW_CHECK(tx.commit());
  return !rest;
}

}  // namespace hw::store
