// Latency of the ten management commands the pages call most, through the command table
// (frame, serial executor, store lock, JSON answer) on a file of 50,000 questions and
// 500,000 answers, each beside its own SQL: the statements the command ran for the same
// arguments (traced on a twin of the file, bound values written in), replayed on a raw
// connection to the same file with every row read into plain values. So the ratio is
// what the command adds to its SQL; a command that runs a query per row shows it in the
// statement count. Deleting a session of 100,000 answers into the trash
// (`session_delete`) is set beside the bare DELETE and the same copy
// into the trash written as SQL, each on a fresh copy of the same file. The command's own
// statements are not replayed for it: its trash entry is written by the connection's own
// triggers and functions, which a raw connection does not have.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <vector>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "commands/async.hpp"

#include "raw_sqlite.hpp"
#include "smoke.hpp"
#include "traced.hpp"
#include "store/core/functions.hpp"
#include "store/core/store.hpp"

using namespace hw;
using bench::Clock;
using bench::die;
using bench::call;
using bench::Commands;
using bench::Trace;
using bench::trace_call;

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

// The executor the asynchronous commands (session_delete) run on, as the process gives them.
struct AsyncRuntime {
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(ioc);
  std::thread thread{[this] { ioc.run(); }};
  ~AsyncRuntime() {
    work.reset();
    thread.join();
  }
  void serve(Commands& c) { c.states.manage(std::make_shared<commands::Runtime>(commands::Runtime{ioc.get_executor()})); }
};

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// One column value read as plain data, as a caller of SQLite would keep it.
struct Cell {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::string s;
};

// Steps each statement to its end with every column of every row read into plain
// values, in a list made and freed here, as the command makes and frees its records.
void read_rows(sqlite3* db, const std::vector<sqlite3_stmt*>& statements) {
  std::vector<std::vector<Cell>> rows;
  for (sqlite3_stmt* st : statements) {
    int rc = 0;
    const int n = sqlite3_column_count(st);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      auto& row = rows.emplace_back(static_cast<std::size_t>(n));
      for (int c = 0; c < n; ++c) {
        Cell& cell = row[static_cast<std::size_t>(c)];
        cell.type = sqlite3_column_type(st, c);
        if (cell.type == SQLITE_INTEGER) cell.i = sqlite3_column_int64(st, c);
        else if (cell.type == SQLITE_FLOAT) cell.r = sqlite3_column_double(st, c);
        else if (cell.type != SQLITE_NULL)
          cell.s.assign(reinterpret_cast<const char*>(sqlite3_column_blob(st, c)),
                        static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
    }
    if (rc != SQLITE_DONE) die("replay step", sqlite3_errmsg(db));
  }
}

// The command's own statements replayed on a raw connection: prepared first (outside the
// clock: the command's statements come from its cache), then read by read_rows.
// Microseconds.
double replay_us(sqlite3* db, const Trace& t) {
  std::vector<sqlite3_stmt*> prepared;
  prepared.reserve(t.size());
  for (const auto& sql : t) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
      die("replay prepare", sqlite3_errmsg(db));
    prepared.push_back(st);
  }
  const auto t0 = Clock::now();
  read_rows(db, prepared);
  const double us = us_since(t0);
  for (sqlite3_stmt* st : prepared) sqlite3_finalize(st);
  return us;
}

// What session_delete does, written as plain SQL: the session's rows of every table it
// has rows in, as the trash entry's JSON (columns, then [rowid, [values]] per row), stored
// in one statement, then the DELETE with its cascades, in one transaction. Milliseconds.
double sql_trash_delete(const std::filesystem::path& p, std::int64_t session) {
  sqlite3* db = bench::open_db(p);
  const std::pair<std::string, std::string> tables[] = {
      {"answers", "session_question_id IN (SELECT id FROM session_questions WHERE session_id = ?1)"},
      {"session_participants", "session_id = ?1"},
      {"session_questions", "session_id = ?1"},
      {"sessions", "id = ?1"},
  };
  std::string members;
  for (const auto& [table, rows] : tables) {
    std::string names, values;
    sqlite3_stmt* st = nullptr;
    bench::check(db, sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_xinfo(?1)", -1, &st, nullptr));
    bench::bind_one(st, 1, std::string_view(table));
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      names += (names.empty() ? "'" : ", '") + name + "'";
      values += (values.empty() ? "" : ", ") + name;
    }
    sqlite3_finalize(st);
    members += (members.empty() ? "'" : ", '") + table + "', json_object('spalten', json_array(" + names +
               "), 'geloescht', (SELECT json_group_array(json_array(rowid, json_array(" + values + "))) FROM " + table +
               " WHERE " + rows + " ORDER BY rowid), 'geaendert', json_array())";
  }
  const std::string copy = "INSERT INTO papierkorb (art, titel, inhalt) SELECT 'session', 'Session', "
                           "json_object('tabellen', json_object(" + members + "))";
  const auto t0 = Clock::now();
  bench::run(db, "BEGIN");
  (void)bench::rows_of(db, copy.c_str(), session);
  (void)bench::rows_of(db, "DELETE FROM sessions WHERE id = ?1", session);
  if (sqlite3_changes(db) != 1) die("the SQL copy deleted no session");
  bench::run(db, "COMMIT");
  const double ms = bench::ms_since(t0);
  sqlite3_close(db);
  return ms;
}

// A raw connection to `p` with the store's collation and function, which its statements name.
sqlite3* open_raw(const std::filesystem::path& p) {
  sqlite3* db = bench::open_db(p);
  if (auto r = store::register_functions(db); !r) die("register functions", r.error().message);
  return db;
}

struct Case {
  std::string command;
  std::function<std::string(int)> args;  // the i-th call's arguments
  bool writes = false;                   // replayed on a mirror file, not on the measured one
};

}  // namespace

int main(int argc, char** argv) {
  // One command's name (or session_delete) measures only that one; a number after it
  // sets the calls per command (300), for a profiler's run.
  const std::string only = argc > 1 ? argv[1] : "";
  int kCalls = bench::sized(300, 5);
  if (argc > 2 && (std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), kCalls).ec != std::errc() || kCalls < 1))
    die("the calls per command: a whole number from 1");
  const auto dir = bench::fresh_dir("hw-bench-commands");
  const auto file = dir / "hallwerk.db";
  {
    const auto st = bench::open_store(file);
    const auto t0 = Clock::now();
    std::string build = kBuild;
    if (bench::smoke()) {  // 5,000 questions, 1..50 asked: 5,000 answers
      for (std::size_t at; (at = build.find("50000")) != std::string::npos;) build.replace(at, 5, "5000");
      const std::string asked = "q.id <= 1000";
      build.replace(build.find(asked), asked.size(), "q.id <= 50");
    }
    bench::exec_or_die(*st, build);
    bench::exec_or_die(*st, "PRAGMA wal_checkpoint(TRUNCATE)");
    fmt::print("built {} questions and {} answers in {:.0f} ms\n", bench::smoke() ? "5,000" : "50,000",
               bench::smoke() ? "5,000" : "500,000", bench::ms_since(t0));
  }
  const auto pristine = dir / "pristine.db";
  std::filesystem::copy_file(file, pristine);

  const auto topic = [](int i) { return std::int64_t{1 + i % 500}; };
  const std::int64_t questions = bench::sized(50000, 5000);
  const auto question = [questions](int i) { return 1 + (i * 167) % questions; };
  const auto root = [](int i) { return std::int64_t{1 + i % 50}; };
  const auto course = [](int i) { return std::int64_t{1 + i % 20}; };
  const std::string options = R"({\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"},{\"id\":\"b\",\"text_md\":\"B\"}],\"correct\":[\"a\"]})";
  const auto input = [&](std::int64_t t, const std::string& title) {
    return R"({"topic_id":)" + std::to_string(t) + R"(,"qtype":"mc_single","title":")" + title +
           R"(","options_json":")" + options + R"("})";
  };
  const std::vector<Case> cases{
      {"topics_tree", [](int) { return std::string("{}"); }},
      {"question_search", [&](int i) { return R"({"filter":{"topic_id":)" + std::to_string(topic(i)) + "}}"; }},
      {"question_get", [&](int i) { return R"({"id":)" + std::to_string(question(i)) + "}"; }},
      {"question_create", [&](int i) { return R"({"input":)" + input(topic(i), "Neu " + std::to_string(i)) + "}"; },
       true},
      {"question_update",
       [&](int i) { return R"({"id":)" + std::to_string(question(i)) + R"(,"input":)" + input(topic(i), "Geändert") + "}"; },
       true},
      {"playlist_roots", [](int) { return std::string("{}"); }},
      {"playlist_tree", [&](int i) { return R"({"rootId":)" + std::to_string(root(i)) + "}"; }},
      {"course_list", [](int) { return std::string("{}"); }},
      {"participant_list", [&](int i) { return R"({"courseId":)" + std::to_string(course(i)) + "}"; }},
      {"archive_sessions", [](int) { return std::string("{}"); }},
      // One setting read: what the table's frame and thread hops cost on their own.
      {"papierkorb_frist", [](int) { return std::string("{}"); }},
  };

  {
    // The measured store, its twin that the statements are traced on, and the mirror
    // that the writing commands' statements are replayed on: three copies of one file,
    // each given the same calls in the same order, so each call's statements are the
    // same on all three.
    const auto twin_file = dir / "twin.db", mirror_file = dir / "mirror.db";
    std::filesystem::copy_file(pristine, twin_file);
    std::filesystem::copy_file(pristine, mirror_file);
    Commands cmds(file), twin(twin_file);
    auto& d = cmds.d;
    sqlite3* same = open_raw(file);
    sqlite3* mirror = open_raw(mirror_file);

    fmt::print("\nthe reference: the command's own statements (traced) on a raw connection, every row read\n");
    fmt::print("{:<18} {:>9} {:>9}   {:>9} {:>9}   {:>6} {:>6}   {:>6}\n", "command", "p50 µs", "p99 µs", "own p50",
               "own p99", "p50 x", "p99 x", "stmts");
    for (const auto& c : cases) {
      if (!only.empty() && c.command != only) continue;
      sqlite3* raw = c.writes ? mirror : same;
      std::vector<Trace> traces;  // [0] warms the caches of both sides alike
      for (int i = -1; i < kCalls; ++i) traces.push_back(trace_call(twin, c.command, c.args(std::max(i, 0))));
      (void)call(d, c.command, c.args(0));
      (void)replay_us(raw, traces[0]);
      std::vector<double> through, bare;
      std::size_t statements = 0;
      for (int i = 0; i < kCalls; ++i) {
        const auto args = c.args(i);
        const auto t0 = Clock::now();
        (void)call(d, c.command, args);
        through.push_back(us_since(t0));
        const Trace& t = traces[static_cast<std::size_t>(i) + 1];
        bare.push_back(replay_us(raw, t));
        statements += t.size();
      }
      const auto a = figures(through), b = figures(bare);
      fmt::print("{:<18} {:>9.0f} {:>9.0f}   {:>9.0f} {:>9.0f}   {:>6.1f} {:>6.1f}   {:>6.1f}\n", c.command, a.p50,
                 a.p99, b.p50, b.p99, a.p50 / b.p50, a.p99 / b.p99, static_cast<double>(statements) / kCalls);
    }
    sqlite3_close(same);
    sqlite3_close(mirror);
  }

  if (!only.empty() && only != "session_delete") {
    std::filesystem::remove_all(dir);
    return 0;
  }
  // Deleting session 2 (100,000 answers) on fresh copies of the untouched file.
  bench::Copies copies(pristine);
  AsyncRuntime runtime;
  const auto bare_delete = [&] { return bench::bare_session_delete(copies.next(), 2); };
  const auto command_delete = [&] {
    Commands cmds(copies.next());
    runtime.serve(cmds);
    const auto t0 = Clock::now();
    (void)call(cmds.d, "session_delete", R"({"id":2})");
    return bench::ms_since(t0);
  };
  const auto sql_copy = [&] { return sql_trash_delete(copies.next(), 2); };
  const double reference = std::min(bare_delete(), bare_delete());
  const double copy = std::min(sql_copy(), sql_copy());
  const double through = std::min(command_delete(), command_delete());
  fmt::print("\nsession_delete of 100,000 answers (file of 500,000), best of 2 on fresh copies:\n");
  fmt::print("  bare DELETE (cascades, indexes):      {:9.1f} ms\n", reference);
  fmt::print("  the copy into the trash in SQL:       {:9.1f} ms (the rows as the entry's JSON, stored, then the DELETE)\n",
             copy);
  fmt::print("  session_delete into the trash:        {:9.1f} ms ({:.2f}x the SQL copy, {:.2f}x the bare DELETE)\n",
             through, through / copy, through / reference);
  std::filesystem::remove_all(dir);
  return 0;
}
