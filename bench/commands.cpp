// Latency of the ten management commands the pages call most, through the command table
// (frame, serial executor, store lock, JSON answer) on a file of 50,000 questions and
// 500,000 answers, each beside the bare query that does the same database work on a raw
// connection to the same file; and deleting a session of 100,000 answers into the trash
// (`session_delete`) beside the bare DELETE on a fresh copy of the same file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "raw_sqlite.hpp"
#include "store/core/store.hpp"

using namespace hw;
using bench::Clock;
using bench::die;

namespace {

// 500 topics of 100 questions; 20 courses of 50 participants; 50 playlists of two
// sections holding 50 questions each; 5 finished sessions of 100 participants answering
// questions 1..1000 (100,000 answers each).
constexpr const char* kBuild =
    "BEGIN;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 500)\n"
    "INSERT INTO topics (name, sort_order, created_at, updated_at) SELECT 'Thema ' || k, k, datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 50000)\n"
    "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, sort_order, created_at, updated_at)\n"
    "  SELECT 1 + (k - 1) / 100, 'mc_single', 'Frage ' || k, 'Wie viel ist ' || k || '?',\n"
    "         '{\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"},{\"id\":\"b\",\"text_md\":\"B\"}],\"correct\":[\"a\"]}',\n"
    "         k, datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20)\n"
    "INSERT INTO courses (name, semester, description, sort_order, created_at) SELECT 'Kurs ' || k, 'WS', '', k, datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 50)\n"
    "INSERT INTO participants (course_id, display_name, active, created_at) SELECT c.id, 'Person ' || n.k || '/' || c.id, 1, datetime('now') FROM courses c, n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 50)\n"
    "INSERT INTO playlists (parent_id, kind, name, sort_order, created_at, updated_at) SELECT NULL, 'root', 'Vorlesung ' || k, k, datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 2)\n"
    "INSERT INTO playlists (parent_id, kind, name, sort_order, created_at, updated_at)\n"
    "  SELECT p.id, 'section', 'Teil ' || n.k, n.k, datetime('now'), datetime('now') FROM playlists p, n WHERE p.parent_id IS NULL;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 50)\n"
    "INSERT INTO playlist_items (playlist_id, question_id, sort_order)\n"
    "  SELECT p.id, (p.id * 50 + n.k) % 50000 + 1, n.k FROM playlists p, n WHERE p.parent_id IS NOT NULL;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 5)\n"
    "INSERT INTO sessions (join_mode, join_code, started_at, ended_at, course_id)\n"
    "  SELECT 'anonymous', '000000', datetime('now', '-' || k || ' days'), datetime('now', '-' || k || ' days', '+1 hour'), 1 FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100)\n"
    "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
    "  SELECT s.id, 'P' || n.k, 'c' || n.k, datetime('now') FROM sessions s, n;\n"
    "INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, closed_at)\n"
    "  SELECT s.id, q.id, q.id, datetime('now'), datetime('now') FROM sessions s, questions q WHERE q.id <= 1000;\n"
    "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
    "  SELECT sq.id, sp.id, '{\"choice\":\"a\"}', datetime('now')\n"
    "    FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id;\n"
    "COMMIT;";

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

commands::Answer call(commands::Dispatcher& d, const std::string& name, const std::string& args) {
  std::promise<commands::Answer> done;
  auto p = commands::Payload::json(args);
  if (!p) die(p.error());
  commands::Invocation inv{name, std::move(*p), "cockpit", [&](commands::Answer a) { done.set_value(std::move(a)); }};
  if (!d.invoke(std::move(inv))) die("unknown command " + name);
  auto a = done.get_future().get();
  if (!a.ok) die(name + ": " + a.json);
  return a;
}

// The command table on its own store of the file, as the process has it.
struct Commands {
  explicit Commands(const std::filesystem::path& file) { states.manage(bench::open_store(file)); }
  commands::Table table = commands::build_table();
  commands::States states;
  commands::Dispatcher d{table, states};
};

struct Case {
  std::string command;
  std::function<std::string(int)> args;  // the i-th call's arguments
  std::string raw_sql;                   // the bare work, ?1 = the i-th call's key
  std::function<std::int64_t(int)> key;
};

}  // namespace

int main(int argc, char** argv) {
  // One command's name (or session_delete) measures only that one.
  const std::string only = argc > 1 ? argv[1] : "";
  const auto dir = bench::fresh_dir("hw-bench-commands");
  const auto file = dir / "hallwerk.db";
  {
    const auto st = bench::open_store(file);
    const auto t0 = Clock::now();
    bench::exec_or_die(*st, kBuild);
    bench::exec_or_die(*st, "PRAGMA wal_checkpoint(TRUNCATE)");
    fmt::print("built 50,000 questions and 500,000 answers in {:.0f} ms\n", bench::ms_since(t0));
  }
  const auto pristine = dir / "pristine.db";
  std::filesystem::copy_file(file, pristine);

  constexpr int kCalls = 300;
  const auto topic = [](int i) { return std::int64_t{1 + i % 500}; };
  const auto question = [](int i) { return std::int64_t{1 + (i * 167) % 50000}; };
  const auto root = [](int i) { return std::int64_t{1 + i % 50}; };
  const auto course = [](int i) { return std::int64_t{1 + i % 20}; };
  const std::string options = R"({\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"},{\"id\":\"b\",\"text_md\":\"B\"}],\"correct\":[\"a\"]})";
  const auto input = [&](std::int64_t t, const std::string& title) {
    return R"({"topic_id":)" + std::to_string(t) + R"(,"qtype":"mc_single","title":")" + title +
           R"(","options_json":")" + options + R"("})";
  };
  const std::vector<Case> cases{
      {"topics_tree", [](int) { return std::string("{}"); },
       "SELECT t.id, t.name, (SELECT count(*) FROM questions q WHERE q.topic_id = t.id AND q.archived = 0) FROM topics t "
       "WHERE ?1 > 0 ORDER BY t.sort_order",
       [](int) { return std::int64_t{1}; }},
      {"question_search", [&](int i) { return R"({"filter":{"topic_id":)" + std::to_string(topic(i)) + "}}"; },
       "SELECT id, title, qtype, updated_at FROM questions WHERE topic_id = ?1 AND archived = 0 ORDER BY sort_order, id", topic},
      {"question_get", [&](int i) { return R"({"id":)" + std::to_string(question(i)) + "}"; },
       "SELECT q.*, s.title FROM questions q LEFT JOIN scenarios s ON s.id = q.scenario_id WHERE q.id = ?1", question},
      {"question_create", [&](int i) { return R"({"input":)" + input(topic(i), "Neu " + std::to_string(i)) + "}"; },
       "INSERT INTO questions (topic_id, qtype, title, options_json, sort_order, created_at, updated_at) "
       "VALUES (?1, 'mc_single', 'Roh', '{}', (SELECT coalesce(max(sort_order), 0) + 1 FROM questions WHERE topic_id = ?1), "
       "datetime('now'), datetime('now'))",
       topic},
      {"question_update",
       [&](int i) { return R"({"id":)" + std::to_string(question(i)) + R"(,"input":)" + input(topic(i), "Geändert") + "}"; },
       "UPDATE questions SET title = 'Roh geändert', updated_at = datetime('now') WHERE id = ?1", question},
      {"playlist_roots", [](int) { return std::string("{}"); },
       "SELECT p.id, p.name, (SELECT count(*) FROM playlist_items i JOIN playlists s ON s.id = i.playlist_id "
       "WHERE s.parent_id = p.id) FROM playlists p WHERE p.parent_id IS NULL AND ?1 > 0 ORDER BY p.sort_order",
       [](int) { return std::int64_t{1}; }},
      {"playlist_tree", [&](int i) { return R"({"rootId":)" + std::to_string(root(i)) + "}"; },
       "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT p.id FROM playlists p JOIN t ON p.parent_id = t.id) "
       "SELECT i.id, q.title, q.qtype FROM playlist_items i JOIN t ON i.playlist_id = t.id JOIN questions q ON q.id = i.question_id",
       root},
      {"course_list", [](int) { return std::string("{}"); },
       "SELECT c.*, (SELECT count(*) FROM participants p WHERE p.course_id = c.id) FROM courses c WHERE ?1 > 0 "
       "ORDER BY c.sort_order, c.created_at DESC",
       [](int) { return std::int64_t{1}; }},
      {"participant_list", [&](int i) { return R"({"courseId":)" + std::to_string(course(i)) + "}"; },
       "SELECT * FROM participants WHERE course_id = ?1 ORDER BY display_name", course},
      {"archive_sessions", [](int) { return std::string("{}"); },
       "SELECT s.id, (SELECT count(*) FROM session_participants sp WHERE sp.session_id = s.id), "
       "(SELECT count(*) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id WHERE sq.session_id = s.id) "
       "FROM sessions s WHERE s.probe = 0 AND ?1 > 0 ORDER BY s.started_at DESC, s.id DESC",
       [](int) { return std::int64_t{1}; }},
  };

  {
    Commands cmds(file);
    auto& d = cmds.d;
    sqlite3* raw = bench::open_db(file);

    fmt::print("\n{:<18} {:>10} {:>10}   {:>10} {:>10}   {:>6}\n", "command", "p50 µs", "p99 µs", "raw p50", "raw p99",
               "p99 x");
    for (const auto& c : cases) {
      if (!only.empty() && c.command != only) continue;
      (void)call(d, c.command, c.args(0));  // warm the caches of both sides alike
      (void)bench::rows_of(raw, c.raw_sql.c_str(), c.key(0));
      std::vector<double> through, bare;
      for (int i = 0; i < kCalls; ++i) {
        const auto args = c.args(i);
        auto t0 = Clock::now();
        (void)call(d, c.command, args);
        through.push_back(us_since(t0));
        t0 = Clock::now();
        (void)bench::rows_of(raw, c.raw_sql.c_str(), c.key(i));
        bare.push_back(us_since(t0));
      }
      const auto a = figures(through), b = figures(bare);
      fmt::print("{:<18} {:>10.0f} {:>10.0f}   {:>10.0f} {:>10.0f}   {:>6.1f}\n", c.command, a.p50, a.p99, b.p50, b.p99,
                 a.p99 / b.p99);
    }
    sqlite3_close(raw);
  }

  if (!only.empty() && only != "session_delete") {
    std::filesystem::remove_all(dir);
    return 0;
  }
  // Deleting session 2 (100,000 answers) on fresh copies of the untouched file.
  bench::Copies copies(pristine);
  const auto bare_delete = [&] { return bench::bare_session_delete(copies.next(), 2); };
  const auto command_delete = [&] {
    Commands cmds(copies.next());
    const auto t0 = Clock::now();
    (void)call(cmds.d, "session_delete", R"({"id":2})");
    return bench::ms_since(t0);
  };
  const double reference = std::min(bare_delete(), bare_delete());
  const double through = std::min(command_delete(), command_delete());
  fmt::print("\nsession_delete of 100,000 answers (file of 500,000), best of 2 on fresh copies:\n");
  fmt::print("  bare DELETE (cascades, indexes):      {:9.1f} ms (reference)\n", reference);
  fmt::print("  session_delete into the trash:        {:9.1f} ms ({:.2f}x the reference; every row kept for restore)\n",
             through, through / reference);
  std::filesystem::remove_all(dir);
  return 0;
}
