// Deleting one session (100 participants, 100,000 answers) from a file of 500,000 answers:
// through the store, beside the bare DELETE on a raw connection, on the same file with the
// store's indexes and on a copy without them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sqlite3.h>
#include <fmt/format.h>

#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

using namespace hw;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// 5 sessions of 100 participants and 1,000 questions, every participant answering each.
constexpr const char* kBuild =
    "BEGIN;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1000)\n"
    "INSERT INTO questions (qtype, title, options_json, created_at, updated_at)\n"
    "  SELECT 'mc_single', 'Frage ' || k, '{}', datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 5)\n"
    "INSERT INTO sessions (join_mode, join_code, started_at) SELECT 'anonymous', '000000', datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100)\n"
    "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
    "  SELECT s.id, 'P', 'c' || n.k, datetime('now') FROM sessions s, n;\n"
    "INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, closed_at)\n"
    "  SELECT s.id, q.id, q.id, datetime('now'), datetime('now') FROM sessions s, questions q;\n"
    "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
    "  SELECT sq.id, sp.id, '{\"choice\":\"a\"}', datetime('now')\n"
    "    FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id;\n"
    "COMMIT;";

store::Connection raw(const std::filesystem::path& p) {
  auto c = store::Connection::open(p, SQLITE_OPEN_READWRITE);
  if (!c) throw std::runtime_error(c.error().message);
  if (auto r = c->exec("PRAGMA foreign_keys=ON"); !r) throw std::runtime_error(r.error().message);
  return std::move(*c);
}

double bare_delete(const std::filesystem::path& p, std::int64_t session) {
  auto c = raw(p);
  auto t0 = Clock::now();
  auto n = c.execute("DELETE FROM sessions WHERE id = ?1", session);
  if (!n || *n != 1) throw std::runtime_error("bare delete failed");
  return ms_since(t0);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "hw-bench-session-delete";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto with = dir / "with.db";
  const auto without = dir / "without.db";
  try {
    {
      auto st = store::Store::open(with);
      if (!st) throw std::runtime_error(st.error().message);
      auto t0 = Clock::now();
      auto r = (*st)->with_lock([](store::Connection& c) { return c.exec(kBuild); });
      if (!r) throw std::runtime_error(r.error().message);
      auto n = (*st)->with_lock([](store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
      fmt::print("built {} answers in {:.0f} ms\n", n && *n ? **n : -1, ms_since(t0));
      (void)(*st)->with_lock([](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    }
    std::filesystem::copy_file(with, without);
    {
      auto c = raw(without);
      auto names = c.query_column<std::string>("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'hw_fk_%'");
      if (!names) throw std::runtime_error(names.error().message);
      for (const auto& name : *names) (void)c.exec("DROP INDEX " + store::quote_identifier(name));
    }

    const double before = bare_delete(without, 1);
    const double reference = bare_delete(with, 1);
    double through_store = 0;
    {
      auto st = store::Store::open(with);
      if (!st) throw std::runtime_error(st.error().message);
      auto t0 = Clock::now();
      auto r = (*st)->with_lock([](store::Connection& c) { return c.execute("DELETE FROM sessions WHERE id = ?1", 2); });
      through_store = ms_since(t0);
      if (!r || *r != 1) throw std::runtime_error("store delete failed");
    }
    fmt::print("delete a session of 100,000 answers (file of 500,000):\n");
    fmt::print("  bare DELETE without the extra indexes: {:9.1f} ms\n", before);
    fmt::print("  bare DELETE with the indexes:          {:9.1f} ms (reference)\n", reference);
    fmt::print("  through the store:                     {:9.1f} ms ({:.2f}x the reference)\n", through_store,
               through_store / reference);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
