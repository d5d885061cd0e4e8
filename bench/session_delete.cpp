// Deleting one session (100 participants, 100,000 answers) from a file of 500,000 answers
// and a trash that is not empty: through the store (the deletion journal and the trash
// bookkeeping after it), and into the trash as the session deletion does it, beside the
// bare DELETE on a raw connection to the same file, and once on a copy without the
// store's indexes.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include <fmt/format.h>

#include "live/session_rows.hpp"
#include "raw_sqlite.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"

using namespace hw;
using bench::Clock;
using bench::die;
using bench::ms_since;

namespace {

// 5 sessions of 100 participants and 1,000 questions, every participant answering each;
// one question of its own in the trash.
constexpr const char* kBuild =
    "BEGIN;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1001)\n"
    "INSERT INTO questions (qtype, title, options_json, created_at, updated_at)\n"
    "  SELECT 'mc_single', 'Frage ' || k, '{}', datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 5)\n"
    "INSERT INTO sessions (join_mode, join_code, started_at) SELECT 'anonymous', '000000', datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100)\n"
    "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
    "  SELECT s.id, 'P', 'c' || n.k, datetime('now') FROM sessions s, n;\n"
    "INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, closed_at)\n"
    "  SELECT s.id, q.id, q.id, datetime('now'), datetime('now') FROM sessions s, questions q WHERE q.id <= 1000;\n"
    "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
    "  SELECT sq.id, sp.id, '{\"choice\":\"a\"}', datetime('now')\n"
    "    FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id;\n"
    "COMMIT;";

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "hw-bench-session-delete";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto with = dir / "with.db";
  {
    auto st = store::Store::open(with);
    if (!st) die(st.error().message);
    auto t0 = Clock::now();
    auto r = (*st)->with_lock([](store::Connection& c) { return c.exec(kBuild); });
    if (!r) die(r.error().message);
    auto trashed = (*st)->with_lock([](store::Connection& c) {
      return store::papierkorb::delete_with_snapshot(c, "question", "Frage 1001", [](store::Connection& cc) {
        return store::as_result(cc.exec("DELETE FROM questions WHERE id = 1001"));
      });
    });
    if (!trashed) die(trashed.error().message());
    auto n = (*st)->with_lock([](store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
    fmt::print("built {} answers in {:.0f} ms\n", n && *n ? **n : -1, ms_since(t0));
    (void)(*st)->with_lock([](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }
  // Every figure deletes session 2 from a fresh copy of the same file.
  bench::Copies copies(with);
  const auto fresh = [&] { return copies.next(); };
  const auto without = fresh();
  {
    store::Connection c(bench::open_db(without));
    auto names = c.query_column<std::string>("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'hw_fk_%'");
    if (!names) die(names.error().message);
    for (const auto& name : *names) (void)c.exec("DROP INDEX " + store::quote_identifier(name));
  }
  const double before = bench::bare_session_delete(without, 2);
  const double reference = std::min(bench::bare_session_delete(fresh(), 2), bench::bare_session_delete(fresh(), 2));

  // The store calls its observer just before the trash bookkeeping: from then to the
  // return of with_lock is the bookkeeping's share.
  double bookkeeping = 0;
  const auto through = [&](bool trash) {
    auto st = store::Store::open(fresh());
    if (!st) die(st.error().message);
    Clock::time_point noting{};
    (*st)->observe_deletions([&](std::span<const store::DeletedRow>, bool) { noting = Clock::now(); });
    auto t0 = Clock::now();
    auto r = (*st)->with_lock([&](store::Connection& c) -> Result<void> {
      const auto deletion = [](store::Connection& cc) { return store::as_result(live::delete_probe_session(cc, 2, false)); };
      if (!trash) return deletion(c);
      return store::papierkorb::delete_with_snapshot(c, "session", "Sitzung 2", deletion);
    });
    const double ms = ms_since(t0);
    if (!r) die(r.error().message());
    if (trash) bookkeeping = ms_since(noting);
    return ms;
  };
  const double through_store = std::min(through(false), through(false));
  const double into_trash = through(true);
  fmt::print("delete a session of 100,000 answers (file of 500,000, one entry in the trash):\n");
  fmt::print("  bare DELETE without the extra indexes: {:9.1f} ms\n", before);
  fmt::print("  bare DELETE with the indexes:          {:9.1f} ms (reference, best of 2)\n", reference);
  fmt::print("  through the store:                     {:9.1f} ms ({:.2f}x the reference, best of 2; goal < 2x, < 300 ms)\n",
             through_store, through_store / reference);
  fmt::print("  into the trash (every row kept):       {:9.1f} ms ({:.2f}x the reference)\n", into_trash,
             into_trash / reference);
  fmt::print("    of which the trash bookkeeping after it: {:7.1f} ms\n", bookkeeping);
  std::filesystem::remove_all(dir);
  return 0;
}
