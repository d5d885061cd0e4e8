#include "store/core/lift.hpp"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "question/sprachfassungen.hpp"
#include "store/core/indexes.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"

namespace hw::store::lift {
namespace {

using Lifted = std::expected<std::int64_t, DbError>;

// One table of the lift: its selection (id, i18n_json, then the compared fields), the
// names of the compared fields, and its update.
struct LiftedTable {
  std::string_view select;
  std::vector<std::string_view> fields;
  std::string_view update;
  bool question = false;  // also carries options_json as the last selected column
  bool topic = false;     // "name" is kept even when blank
};

// A row without a usable "de" variant. json_valid guards json_extract: SQLite fails the
// whole statement on a text it cannot read, and one damaged row must not stop the open.
#define HW_LACKS_DE "CASE WHEN json_valid(i18n_json) THEN json_extract(i18n_json, '$.de') IS NULL ELSE 1 END"

const std::array<LiftedTable, 4>& lifted_tables() {
  static const std::array<LiftedTable, 4> s{{
      {"SELECT id, i18n_json, title, body_md, solution_md, options_json FROM questions WHERE " HW_LACKS_DE,
       {"title", "body_md", "solution_md"},
       "UPDATE questions SET i18n_json = ?2 WHERE id = ?1",
       true,
       false},
      {"SELECT id, i18n_json, title, body_md FROM scenarios WHERE " HW_LACKS_DE,
       {"title", "body_md"},
       "UPDATE scenarios SET i18n_json = ?2 WHERE id = ?1",
       false,
       false},
      {"SELECT id, i18n_json, name FROM topics WHERE " HW_LACKS_DE,
       {"name"},
       "UPDATE topics SET i18n_json = ?2 WHERE id = ?1",
       false,
       true},
      {"SELECT id, i18n_json, name, coalesce(preamble_md, '') FROM playlists "
       "WHERE kind IN ('section', 'complex') AND " HW_LACKS_DE,
       {"name", "preamble_md"},
       "UPDATE playlists SET i18n_json = ?2 WHERE id = ?1",
       false,
       false},
  }};
  return s;
}
#undef HW_LACKS_DE

struct Row {
  std::int64_t id = 0;
  std::string i18n;
  std::vector<std::string> texts;  // the compared fields
  std::string options;             // questions only
};

std::unexpected<DbError> error_of(sqlite3* db, int rc) { return std::unexpected(db_error(db, rc)); }

struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() { sqlite3_finalize(p); }
};

std::string column_text(sqlite3_stmt* st, int c) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : std::string();
}

std::expected<std::vector<Row>, DbError> select_rows(sqlite3* db, const std::string& select, const LiftedTable& table) {
  Stmt st;
  int rc = sqlite3_prepare_v2(db, select.c_str(), static_cast<int>(select.size()), &st.p, nullptr);
  if (rc != SQLITE_OK) return error_of(db, rc);
  std::vector<Row> rows;
  while ((rc = sqlite3_step(st.p)) == SQLITE_ROW) {
    Row r;
    r.id = sqlite3_column_int64(st.p, 0);
    r.i18n = column_text(st.p, 1);
    for (std::size_t f = 0; f < table.fields.size(); ++f) r.texts.push_back(column_text(st.p, static_cast<int>(f) + 2));
    if (table.question) r.options = column_text(st.p, static_cast<int>(table.fields.size()) + 2);
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return error_of(db, rc);
  return rows;
}

// The field's text in a variant: a string field, else the empty text.
std::string_view variant_text(const nlohmann::json& variant, std::string_view field) {
  if (!variant.is_object()) return {};
  auto it = variant.find(field);
  if (it == variant.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

bool carried_by_some_variant(const nlohmann::json& variants, const LiftedTable& table, const Row& row) {
  for (const auto& [lang, variant] : variants.items()) {
    bool same = true;
    for (std::size_t f = 0; f < table.fields.size() && same; ++f)
      same = variant_text(variant, table.fields[f]) == row.texts[f];
    if (same) return true;
  }
  return false;
}

nlohmann::json german_variant(const LiftedTable& table, const Row& row) {
  nlohmann::json de = nlohmann::json::object();
  for (std::size_t f = 0; f < table.fields.size(); ++f) {
    // The first field (title or name) is always copied, the others when not blank.
    if (f == 0 || !text::is_blank(row.texts[f])) de[std::string(table.fields[f])] = row.texts[f];
  }
  if (table.question) {
    auto parsed = json::parse(row.options);
    nlohmann::json texts = sprachfassungen::translatable_options(parsed ? *parsed : nlohmann::json());
    if (texts.is_object() && !texts.empty()) de["options_json"] = std::move(texts);
  }
  return de;
}

// `also` narrows the table's selection (empty: every row lacking the variant).
Lifted lift_table(sqlite3* db, const LiftedTable& table, std::string_view also = {}) {
  std::string select(table.select);
  if (!also.empty()) select.append(" AND ").append(also);
  auto rows = select_rows(db, select, table);
  if (!rows) return std::unexpected(std::move(rows.error()));
  Stmt up;
  int rc = sqlite3_prepare_v2(db, table.update.data(), static_cast<int>(table.update.size()), &up.p, nullptr);
  if (rc != SQLITE_OK) return error_of(db, rc);
  std::int64_t lifted = 0;
  for (const Row& row : *rows) {
    auto parsed = json::parse(row.i18n);
    nlohmann::json variants = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
    if (carried_by_some_variant(variants, table, row)) continue;
    variants["de"] = german_variant(table, row);
    const std::string text = json::dump(variants);
    sqlite3_reset(up.p);
    sqlite3_bind_int64(up.p, 1, row.id);
    sqlite3_bind_text(up.p, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(up.p);
    if (rc != SQLITE_DONE) return error_of(db, rc);
    ++lifted;
  }
  return lifted;
}

Lifted lift_all_row_by_row(sqlite3* db) {
  std::int64_t total = 0;
  for (const LiftedTable& table : lifted_tables()) {
    auto n = lift_table(db, table);
    if (!n) return n;
    total += *n;
  }
  return total;
}

// The set-based pass. Most rows that lack "de" have no variants at all ('{}', the
// column's default) and texts that SQLite's own JSON quoting writes exactly as the
// JSON writer does (valid UTF-8, no NUL): those get their variant from one UPDATE per
// table. Everything else goes through the row-by-row pass first: variants of their own,
// whose order and spelling only the JSON writer reproduces, and damaged texts, which it
// repairs; so what is left at '{}' afterwards is exactly what the UPDATE writes. Option
// records go through the JSON reader even here (hw_lift_options): JSON1 accepts records
// the reader refuses (duplicate keys, lone surrogates), and a refused record gives no
// option texts; a record that names none of the translated members (and has no escape
// that could spell one) is skipped without reading it.

// The Unicode White_Space characters, as text::is_blank knows them.
#define HW_WS                                                                                                  \
  "char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, " \
  "8202, 8232, 8233, 8239, 8287, 12288)"
#define HW_MEMBER_IF_TEXT(key, col) \
  "CASE WHEN trim(" col ", " HW_WS ") = '' THEN '' ELSE '\"" key "\":' || json_quote(" col ") || ',' END"
#define HW_NO_OPTION_TEXTS                                                                                   \
  "instr(options_json, '\\') = 0 AND instr(options_json, '\"text_md\"') = 0 AND "                             \
  "instr(options_json, '\"explain\"') = 0 AND instr(options_json, '\"quadrants\"') = 0 AND "                  \
  "instr(options_json, '\"unit\"') = 0 AND instr(options_json, '\"ack_yes\"') = 0 AND "                       \
  "instr(options_json, '\"ack_no\"') = 0 AND instr(options_json, '\"url_label\"') = 0 AND "                   \
  "instr(options_json, '\"label_min\"') = 0 AND instr(options_json, '\"label_max\"') = 0 AND "                \
  "instr(options_json, '\"x_min\"') = 0 AND instr(options_json, '\"x_max\"') = 0 AND "                        \
  "instr(options_json, '\"y_min\"') = 0 AND instr(options_json, '\"y_max\"') = 0"

// Per table: the rows the UPDATE can write (as a condition for the row-by-row pass to
// leave them), and the UPDATE, members in the JSON writer's order (bytewise by key); the
// first field always, the others when not blank.
struct SetBased {
  std::string_view plain;
  std::string_view update;
};
constexpr std::array<SetBased, 4> kSetBased = {{
    {"i18n_json IS '{}' AND hw_lift_plain(title, body_md, solution_md)",
     "UPDATE questions SET i18n_json = '{\"de\":{' || " HW_MEMBER_IF_TEXT("body_md", "body_md")
     " || CASE WHEN " HW_NO_OPTION_TEXTS " THEN '' ELSE hw_lift_options(options_json) END || "
     HW_MEMBER_IF_TEXT("solution_md", "solution_md") " || '\"title\":' || json_quote(title) || '}}' "
     "WHERE i18n_json IS '{}'"},
    {"i18n_json IS '{}' AND hw_lift_plain(title, body_md)",
     "UPDATE scenarios SET i18n_json = '{\"de\":{' || " HW_MEMBER_IF_TEXT("body_md", "body_md")
     " || '\"title\":' || json_quote(title) || '}}' WHERE i18n_json IS '{}'"},
    {"i18n_json IS '{}' AND hw_lift_plain(name)",
     "UPDATE topics SET i18n_json = '{\"de\":{\"name\":' || json_quote(name) || '}}' WHERE i18n_json IS '{}'"},
    {"i18n_json IS '{}' AND (CASE WHEN preamble_md IS NULL THEN hw_lift_plain(name) "
     "ELSE hw_lift_plain(name, preamble_md) END)",
     "UPDATE playlists SET i18n_json = '{\"de\":{\"name\":' || json_quote(name) || "
     "CASE WHEN trim(coalesce(preamble_md, ''), " HW_WS ") = '' THEN '' "
     "ELSE ',\"preamble_md\":' || json_quote(preamble_md) END || '}}' "
     "WHERE kind IN ('section', 'complex') AND i18n_json IS '{}'"},
}};

// The search index's entry of a question the UPDATE writes, as its trigger computes it
// from the written variant: each text followed by the variant's copy of it, the body's
// only when not blank.
constexpr std::string_view kIndexWritten =
    "INSERT INTO questions_fts (rowid, title, body_md, tags) "
    "SELECT id, title || ' ' || title, body_md || ' ' || CASE WHEN trim(body_md, " HW_WS ") = '' THEN '' "
    "ELSE body_md END, tags FROM questions WHERE i18n_json IS '{}' ORDER BY id";
#undef HW_WS
#undef HW_MEMBER_IF_TEXT
#undef HW_NO_OPTION_TEXTS

std::string_view arg_text(sqlite3_value* v) {
  auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// hw_lift_plain(x, ...): 1 when every argument is text that json_quote writes as the
// JSON writer does.
void lift_plain(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) != SQLITE_TEXT) return sqlite3_result_int(ctx, 0);
    const std::string_view s = arg_text(argv[i]);
    if (s.find('\0') != std::string_view::npos || !text::valid_utf8(s)) return sqlite3_result_int(ctx, 0);
  }
  sqlite3_result_int(ctx, 1);
}

// hw_lift_options(options_json): the "options_json" member of the German variant with
// its trailing comma, or '' when the record has no texts to translate.
void lift_options(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const std::string_view s = sqlite3_value_type(argv[0]) == SQLITE_NULL ? std::string_view() : arg_text(argv[0]);
    auto parsed = json::parse(s);
    nlohmann::json texts = sprachfassungen::translatable_options(parsed ? *parsed : nlohmann::json());
    if (!texts.is_object() || texts.empty()) return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    const std::string out = "\"options_json\":" + json::dump(texts) + ",";
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// The two functions exist only while the pass runs: nothing else may call them.
struct PassFunctions {
  sqlite3* db;
  int rc = SQLITE_OK;
  explicit PassFunctions(sqlite3* d) : db(d) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    rc = sqlite3_create_function_v2(db, "hw_lift_plain", -1, kFlags, nullptr, lift_plain, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_create_function_v2(db, "hw_lift_options", 1, kFlags, nullptr, lift_options, nullptr, nullptr,
                                      nullptr);
    }
  }
  ~PassFunctions() {
    sqlite3_create_function_v2(db, "hw_lift_plain", -1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "hw_lift_options", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

// One table's set-based update of the rows with ids in [lo, hi).
struct RangeStmt {
  Stmt st;
  std::int64_t first = 0, last = 0;  // the table's smallest and largest id
};

std::expected<std::int64_t, DbError> int_of(sqlite3* db, std::string_view sql) {
  Stmt st;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st.p, nullptr);
  if (rc != SQLITE_OK) return error_of(db, rc);
  if (rc = sqlite3_step(st.p); rc != SQLITE_ROW) return error_of(db, rc);
  return sqlite3_column_int64(st.p, 0);
}

int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

std::optional<std::string> text_of(sqlite3* db, const char* sql) {
  Stmt st;
  if (sqlite3_prepare_v2(db, sql, -1, &st.p, nullptr) != SQLITE_OK || sqlite3_step(st.p) != SQLITE_ROW) return std::nullopt;
  return column_text(st.p, 0);
}

std::unexpected<DbError> undo_reindex(sqlite3* db, int rc) {
  auto e = error_of(db, rc);
  exec(db, "ROLLBACK TO lift_reindex");
  exec(db, "RELEASE lift_reindex");
  return e;
}

constexpr std::int64_t kReindexFrom = 2000;

// One table's UPDATE over ranges of ids, telling `progress` after each.
struct Ranges {
  const Progress& progress;
  std::int64_t batch;
  std::int64_t span = 0;    // of every table's ids
  std::int64_t passed = 0;  // ids walked so far
};

Lifted walk_ranges(sqlite3* db, RangeStmt& r, Ranges& at) {
  std::int64_t written = 0;
  for (std::int64_t lo = r.first; lo <= r.last;) {
    const std::int64_t hi = r.last - lo < at.batch ? r.last + 1 : lo + at.batch;
    sqlite3_reset(r.st.p);
    sqlite3_bind_int64(r.st.p, 1, lo);
    sqlite3_bind_int64(r.st.p, 2, hi);
    if (int rc = sqlite3_step(r.st.p); rc != SQLITE_DONE) return error_of(db, rc);
    written += sqlite3_changes64(db);
    at.passed += hi - lo;
    lo = hi;
    if (at.progress) at.progress(at.passed, at.span + 1);
  }
  sqlite3_reset(r.st.p);
  return written;
}

// The questions' UPDATE with the search index's update trigger set aside: each lifted
// question would cost the index a delete and an insert that read its texts twice. The
// index is emptied and built once instead, the questions the UPDATE is about to write
// with the texts their trigger would compute from the new variant (no JSON to read),
// the others as always; all in a savepoint, so that a failure leaves trigger, index and
// rows as they were.
Lifted questions_reindexed(sqlite3* db, RangeStmt& r, Ranges& at, const std::string& trigger) {
  if (int rc = exec(db, "SAVEPOINT lift_reindex"); rc != SQLITE_OK) return error_of(db, rc);
  int rc = exec(db, "DROP TRIGGER main.questions_fts_au");
  if (rc == SQLITE_OK) rc = exec(db, "INSERT INTO questions_fts (questions_fts) VALUES ('delete-all')");
  if (rc == SQLITE_OK) rc = exec(db, std::string(kIndexWritten));
  if (rc == SQLITE_OK) rc = exec(db, std::string(question_search_index_sql()) + " WHERE q.i18n_json IS NOT '{}'");
  if (rc != SQLITE_OK) return undo_reindex(db, rc);
  auto written = walk_ranges(db, r, at);
  if (!written) {
    exec(db, "ROLLBACK TO lift_reindex");
    exec(db, "RELEASE lift_reindex");
    return written;
  }
  rc = exec(db, trigger);
  if (rc == SQLITE_OK) rc = exec(db, "RELEASE lift_reindex");
  if (rc != SQLITE_OK) return undo_reindex(db, rc);
  return written;
}

// Each table in turn: first the rows the UPDATE cannot write, one by one, then the
// UPDATE over ranges of ids, so that a large file reports how far the lift is between
// two ranges; the ranges partition the ids, so the rows written are those of one UPDATE
// per table. The figures are ids passed of the tables' id spans: counting the rows to
// lift first would scan every table once more.
Lifted lift_all(sqlite3* db, const Progress& progress, std::int64_t batch) {
  static constexpr std::array<std::string_view, 4> kTables = {"questions", "scenarios", "topics", "playlists"};
  PassFunctions functions(db);
  if (functions.rc != SQLITE_OK) return error_of(db, functions.rc);
  Ranges at{progress, batch};
  std::array<RangeStmt, 4> ranges;
  for (std::size_t t = 0; t < kTables.size(); ++t) {
    const std::string table(kTables[t]);
    auto lo = int_of(db, "SELECT coalesce(min(id), 0) FROM " + table);
    if (!lo) return std::unexpected(std::move(lo.error()));
    auto hi = int_of(db, "SELECT coalesce(max(id), 0) FROM " + table);
    if (!hi) return std::unexpected(std::move(hi.error()));
    ranges[t].first = *lo;
    ranges[t].last = *hi;
    at.span += *hi - *lo + 1;
  }
  std::int64_t total = 0;
  for (std::size_t t = 0; t < kTables.size(); ++t) {
    const std::string rest = "NOT (" + std::string(kSetBased[t].plain) + ")";
    auto one_by_one = lift_table(db, lifted_tables()[t], rest);
    if (!one_by_one) return one_by_one;
    total += *one_by_one;
    const std::string sql = std::string(kSetBased[t].update) + " AND id >= ?1 AND id < ?2";
    if (int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &ranges[t].st.p, nullptr); rc != SQLITE_OK) {
      return error_of(db, rc);
    }
    std::optional<std::string> trigger;
    if (t == 0) {
      auto bare = int_of(db, "SELECT count(*) FROM (SELECT 1 FROM questions WHERE i18n_json IS '{}' LIMIT " +
                                 std::to_string(kReindexFrom) + ")");
      if (!bare) return std::unexpected(std::move(bare.error()));
      if (*bare >= kReindexFrom) {
        trigger = text_of(db, "SELECT sql FROM main.sqlite_schema WHERE type = 'trigger' AND name = 'questions_fts_au'");
      }
    }
    auto written = trigger ? questions_reindexed(db, ranges[t], at, *trigger) : walk_ranges(db, ranges[t], at);
    if (!written) return written;
    total += *written;
  }
  if (progress) progress(at.span + 1, at.span + 1);
  return total;
}

// The set-based pass over the rows above `since` only: the rows an import just wrote,
// which are few beside a large store's. No ranges and no reindexing: what it writes is
// an import's worth of rows, and an import builds the new questions' index entries
// itself (with the index's triggers set aside) after the lift.
Lifted lift_since(sqlite3* db, const Since& since) {
  PassFunctions functions(db);
  if (functions.rc != SQLITE_OK) return error_of(db, functions.rc);
  const std::array<std::int64_t, 4> after = {since.questions, since.scenarios, since.topics, since.playlists};
  std::int64_t total = 0;
  for (std::size_t t = 0; t < after.size(); ++t) {
    if (after[t] == Since::kNone) continue;
    const std::string added = "id > " + std::to_string(after[t]);
    auto one_by_one = lift_table(db, lifted_tables()[t], "NOT (" + std::string(kSetBased[t].plain) + ") AND " + added);
    if (!one_by_one) return one_by_one;
    total += *one_by_one;
    if (int rc = exec(db, std::string(kSetBased[t].update) + " AND " + added); rc != SQLITE_OK) return error_of(db, rc);
    total += sqlite3_changes64(db);
  }
  return total;
}

template <class Pass>
Lifted in_one_transaction(sqlite3* db, Pass pass) {
  // One commit instead of one per row: at open every update would otherwise be its own
  // transaction, with a sync each. IMMEDIATE: a read transaction that later writes fails
  // at once, without waiting, when another process wrote in between.
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own) {
    if (int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) return error_of(db, rc);
  }
  Lifted result;
  try {
    result = pass(db);
  } catch (const std::exception& e) {
    result = std::unexpected(DbError{SQLITE_INTERNAL, std::string("internal error: ") + e.what()});
  }
  if (own && !sqlite3_get_autocommit(db)) {
    // Kept also after a failure: what was lifted stays lifted.
    if (int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      auto e = db_error(db, rc);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      if (result) return std::unexpected(std::move(e));
    }
  }
  return result;
}

}  // namespace

Lifted add_german_variants(sqlite3* db, const Progress& progress, std::int64_t batch) {
  return in_one_transaction(db, [&](sqlite3* d) { return lift_all(d, progress, batch < 1 ? kBatch : batch); });
}

Lifted add_german_variants_row_by_row(sqlite3* db) { return in_one_transaction(db, lift_all_row_by_row); }

Lifted add_german_variants(Connection& conn) { return add_german_variants(conn.get()); }

Lifted add_german_variants(sqlite3* db, const Since& since) {
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own) {
    if (int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) return error_of(db, rc);
  }
  Lifted result;
  try {
    result = lift_since(db, since);
  } catch (const std::exception& e) {
    result = std::unexpected(DbError{SQLITE_INTERNAL, std::string("internal error: ") + e.what()});
  }
  if (!own || sqlite3_get_autocommit(db)) return result;
  if (!result) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
  }
  if (int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    auto e = db_error(db, rc);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  }
  return result;
}

}  // namespace hw::store::lift
