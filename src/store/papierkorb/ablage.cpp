// A deletion of one row as one statement of its own, its entry stored by a TEMP trigger.
#include "store/papierkorb/detail.hpp"

#include <new>

#include "util/fortschritt.hpp"

namespace hw::store::papierkorb {
// ---- a deletion as one statement ------------------------------------------------------

namespace {

// The deletion that delete_alone_with_snapshot runs on this thread, while its statement runs.
struct Ablage {
  Mitschnitt* rec = nullptr;
  std::string_view art, title, table;
  std::int64_t rowid = 0;
  bool ran = false;         // the trigger has stored (or tried to store) the entry
  std::int64_t stored = 0;  // the entry's id; 0: none stored
  std::optional<AppError> error;
};
thread_local Ablage* armed = nullptr;

// hw_papierkorb_ziel(table): the row id that the deletion running on this thread takes out
// of `table`, else NULL, so that the triggers stay silent for every other deletion.
void ziel_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (armed == nullptr || armed->ran || t == nullptr || armed->table != t) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, armed->rowid);
}

// hw_papierkorb_ablegen(): stores the entry of that deletion; failing it fails the
// statement, which then takes everything back.
void ablegen_fn(sqlite3_context* ctx, int, sqlite3_value**) {
  if (armed == nullptr || armed->ran) return sqlite3_result_error(ctx, "hw_papierkorb_ablegen: no deletion", -1);
  Ablage& a = *armed;
  a.ran = true;
  sqlite3* db = sqlite3_context_db_handle(ctx);
  try {
    const auto before = sqlite3_total_changes64(db);
    Result<void> r = util::fortschritt::stopped() ? fail(util::fortschritt::cancelled()) : a.rec->store(a.art, a.title);
    if (!r) {
      a.error = std::move(r.error());
      return sqlite3_result_error(ctx, a.error->message().c_str(), -1);
    }
    if (sqlite3_total_changes64(db) != before) a.stored = sqlite3_last_insert_rowid(db);
    sqlite3_result_null(ctx);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    a.error = AppError::invalid(e.what());
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// The two functions, once per connection: defining one again would make SQLite prepare
// every statement of the connection anew. Only TEMP triggers and direct SQL may call them,
// never the file's own schema.
Result<void> define_functions(Connection& conn) {
  sqlite3* db = conn.get();
  sqlite3_stmt* probe = nullptr;
  const bool there = sqlite3_prepare_v2(db, "SELECT hw_papierkorb_ziel(''), hw_papierkorb_ablegen()", -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  if (there) return {};
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  int rc = sqlite3_create_function_v2(db, "hw_papierkorb_ziel", 1, kFlags, nullptr, ziel_fn, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "hw_papierkorb_ablegen", 0, kFlags, nullptr, ablegen_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(AppError::db(db_error(db, rc)));
  return {};
}

// The row's trigger `name` on `table` (created once per connection; TEMP, so the file
// never holds it): `when` of its deletion, `body` its statements.
Result<void> define_trigger(Connection& conn, std::string_view table, std::string_view name, std::string_view when,
                            std::string_view body) {
  const std::string t(table);
  std::string literal = "'";
  for (char ch : t) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
  literal += '\'';
  return as_result(conn.exec("CREATE TEMP TRIGGER IF NOT EXISTS " + quote_identifier("hw_papierkorb_" + t + "_" + std::string(name)) +
                             " " + std::string(when) + " DELETE ON main." + quote_identifier(t) +
                             " WHEN OLD.rowid = hw_papierkorb_ziel(" + literal + ") BEGIN " + std::string(body) + " END"));
}

}  // namespace

Result<bool> delete_alone_with_snapshot(Connection& conn, std::string_view art, std::string_view title,
                                        std::string_view table, std::int64_t rowid, std::string_view before,
                                        std::int64_t expected) {
  sqlite3* db = conn.get();
  if (!sqlite3_get_autocommit(db) || armed != nullptr) return false;
  // The entry is stored by a trigger that fires before the file's own AFTER DELETE
  // triggers of the table (SQLite runs TEMP triggers first): only those that mark ids,
  // whose table no entry holds, may follow it.
  HW_TRY(others, conn.query_value<std::int64_t>(
                     "SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE\n"
                     "   AND name NOT LIKE 'hw\\_ids\\_%' ESCAPE '\\'",
                     table));
  if (others.value_or(1) != 0) return false;
  HW_CHECK(define_functions(conn));
  if (!before.empty()) HW_CHECK(define_trigger(conn, table, "vorher", "BEFORE", before));
  HW_CHECK(define_trigger(conn, table, "ablegen", "AFTER", "SELECT hw_papierkorb_ablegen();"));
  HW_TRY(st, conn.prepare("DELETE FROM main." + quote_identifier(table) + " WHERE rowid = ?1"));
  st.bind(1, rowid);
  HW_TRY(rec, Mitschnitt::start(conn, expected));
  Ablage a{&rec, art, title, table, rowid, false, 0, std::nullopt};
  struct Arm {
    explicit Arm(Ablage& a) { armed = &a; }
    ~Arm() { armed = nullptr; }
    Arm(const Arm&) = delete;
    Arm& operator=(const Arm&) = delete;
  };
  auto done = [&] {
    const Arm arm(a);
    return st.run();
  }();
  if (!done || !a.ran) {
    if (a.stored) (void)take_fresh(db, a.stored);  // rolled back with the statement
    if (a.error) return fail(std::move(*a.error));
    if (!done) return fail(AppError::db(std::move(done.error())));
    return fail(AppError::not_found());
  }
  if (a.stored) {
    const auto version = conn.query_value<std::int64_t>("PRAGMA data_version");
    settle_fresh(db, a.stored, version ? *version : std::nullopt);
  }
  return true;
}

}  // namespace hw::store::papierkorb
