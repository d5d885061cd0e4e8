// The analytics page at real size: fills an app folder's database file with 50,000 questions,
// 400 ended sessions in 4 courses, each asking 25 of 1,000 played questions (single choice and
// open) of 300 people, 3,000,000 answers. First every command the page calls is timed bare
// through the command table (p50 and p99 over the rounds) beside SQL computing the same
// figures through sqlite3's C API on its own connection to the same file, in the same run;
// then bench/archive_page.mjs runs against the program beside this benchmark and times each
// tab's first view and the switch between sessions in headless Chromium.
//
// HW_ARCHIVE_DIR=<folder> keeps the filled app folder there and reuses it in the next run
// (the fill takes minutes); HW_ARCHIVE_ROUNDS=<n> sets the rounds (5); HW_ARCHIVE_JSON=
// <folder> writes every command's answer there, to compare two builds byte for byte;
// HW_ARCHIVE_BROWSER=0 leaves the browser out, HW_ARCHIVE_COMMANDS=0 the bare commands,
// HW_ARCHIVE_RAW=0 their raw SQL (to profile the commands alone); HW_ARCHIVE_ONLY=<command>
// times only that command; HW_ARCHIVE_WARM=1 times the bare commands on the answer base the
// statistics kept from the call before (otherwise a commit that changes nothing precedes
// each call).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "page_bench.hpp"
#include "raw_sqlite.hpp"
#include "smoke.hpp"
#include "traced.hpp"

namespace {

using namespace hw;

const int kQuestions = bench::sized(50'000, 2'000), kPlayed = bench::sized(1'000, 100), kSessions = bench::sized(400, 8),
          kAsked = 25, kPeople = bench::sized(300, 12), kCourses = 4;

std::string fill() {
  // Questions 1..1,000 are played: every second one single choice, the others open; session
  // s asks 25 of them from (s * 25) mod 1,000 on. Person k of a session picks option k mod 4.
  return fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
      "INSERT INTO topics (id, name, sort_order) SELECT i, 'Thema ' || i, i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {courses}) "
      "INSERT INTO courses (id, name, semester, created_at) SELECT i, 'Kurs ' || i, CASE WHEN i <= 2 THEN 'WS25' ELSE 'SS26' END, datetime('now') FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {questions}) "
      "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, time_budget_s, sort_order, created_at, updated_at) "
      "SELECT i, 1 + i % 50, CASE WHEN i <= {played} AND i % 2 = 0 THEN 'mc_single' ELSE 'open' END, 'Frage ' || i, 'Was gilt bei Aufgabe ' || i || '?', "
      "CASE WHEN i <= {played} AND i % 2 = 0 THEN '{{\"choices\":[{{\"id\":\"a\",\"text_md\":\"Erste\"}},{{\"id\":\"b\",\"text_md\":\"Zweite\"}},{{\"id\":\"c\",\"text_md\":\"Dritte\"}},{{\"id\":\"d\",\"text_md\":\"Vierte\"}}],\"correct\":[\"a\"]}}' ELSE '{{}}' END, "
      "60, i, datetime('now'), datetime('now') FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions}) "
      "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at) "
      "SELECT i, 1 + i % {courses}, 'named', '123456', datetime('2025-10-01 08:00:00', '+' || (i * 20) || ' hours'), "
      "datetime('2025-10-01 09:30:00', '+' || (i * 20) || ' hours') FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions} * {people} - 1) "
      "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) "
      "SELECT i + 1, i / {people} + 1, 'Person ' || (i % {people} + 1), 'c' || i, '2025-10-01 08:00:00' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions} * {asked} - 1) "
      "INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at, closed_at, revealed_at) "
      "SELECT i + 1, i / {asked} + 1, 1 + ((i / {asked} + 1) * {asked} + i % {asked}) % {played}, i % {asked}, "
      "'2025-10-01 08:05:00', '2025-10-01 08:06:00', '2025-10-01 08:06:10' FROM n;"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s) "
      "SELECT sq.id, sp.id, CASE q.qtype WHEN 'mc_single' THEN '{{\"choice\":\"' || char(97 + sp.id % 4) || '\"}}' "
      "ELSE '{{\"text\":\"Antwort ' || sp.id || ' zu Frage ' || q.id || '\"}}' END, '2025-10-01 08:05:30', (sp.id % 40) + 0.5 "
      "FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id JOIN questions q ON q.id = sq.question_id;"
      "COMMIT",
      fmt::arg("questions", kQuestions), fmt::arg("played", kPlayed), fmt::arg("sessions", kSessions), fmt::arg("asked", kAsked),
      fmt::arg("people", kPeople), fmt::arg("courses", kCourses));
}

// ---- SQL computing the figures of each command on this benchmark's data ------------------
// A single-choice answer scores 1 when its choice is the first correct option, an open one
// has no score; the filter is empty (every ended session outside rehearsals).

constexpr const char* kBase =
    " FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id JOIN sessions s ON s.id = "
    "sq.session_id JOIN questions q ON q.id = sq.question_id JOIN session_participants sp ON sp.id = "
    "a.session_participant_id WHERE sp.client_id <> 'plenum' AND sq.excluded_at IS NULL AND a.excluded_at IS NULL "
    "AND s.ended_at IS NOT NULL AND s.probe = 0 ";
constexpr const char* kScore =
    "(CASE WHEN q.qtype = 'mc_single' THEN json_extract(a.payload_json, '$.choice') = "
    "json_extract(q.options_json, '$.correct[0]') END)";

std::string base(std::string_view select, std::string_view tail = "") {
  return fmt::format("SELECT {}{}{}", select, kBase, tail);
}

std::vector<std::string> raw_questions() {
  return {
      base(fmt::format("sq.question_id, count(*), count(DISTINCT s.id), max(s.started_at), sum(sq.round = 1 AND {0} "
                       "IS NOT NULL), sum(sq.round = 1 AND {0} = 1), sum(sq.round > 1 AND {0} = 1)",
                       kScore),
           "GROUP BY sq.question_id"),
      base("sq.question_id, json_extract(a.payload_json, '$.choice') AS c, count(*)",
           "AND sq.round = 1 AND q.qtype = 'mc_single' GROUP BY sq.question_id, c"),
      // The upper and lower 27 % of each session by right first-round answers, and each
      // question's difference between them.
      fmt::format("WITH sc AS (SELECT s.id AS sid, a.session_participant_id AS p, sum(COALESCE({0}, 0)) AS r{1} AND "
                  "sq.round = 1 GROUP BY 1, 2), rk AS (SELECT sid, p, row_number() OVER (PARTITION BY sid ORDER BY r "
                  "DESC, p) AS rn, count(*) OVER (PARTITION BY sid) AS t FROM sc), g AS (SELECT sid, p, CASE WHEN rn <= "
                  "min(round(t * 0.27), t / 2) THEN 1 WHEN rn > t - min(round(t * 0.27), t / 2) THEN 0 END AS up FROM "
                  "rk) SELECT qid, avg(d) FROM (SELECT x.qid, avg(CASE WHEN g.up = 1 THEN x.c END) - avg(CASE WHEN g.up = 0 "
                  "THEN x.c END) AS d FROM (SELECT s.id AS sid, sq.question_id AS qid, a.session_participant_id AS p, "
                  "{0} AS c{1} AND sq.round = 1 AND q.qtype = 'mc_single') x JOIN g ON g.sid = x.sid AND g.p = x.p "
                  "WHERE g.up IS NOT NULL GROUP BY x.sid, x.qid) GROUP BY qid",
                  kScore, kBase),
      "SELECT id, title FROM questions",
      "SELECT id, options_json FROM questions WHERE qtype IN ('mc_single', 'mc_multi')",
      "SELECT q.id, q.title, q.qtype, q.topic_id, q.created_at FROM questions q WHERE q.archived = 0 AND NOT EXISTS "
      "(SELECT 1 FROM session_questions sq WHERE sq.question_id = q.id) ORDER BY q.created_at, q.id",
  };
}

std::vector<std::string> raw_times() {
  return {
      // The median needs every time of a question, in order.
      base("sq.question_id, a.time_taken_s", "AND a.time_taken_s > 0 ORDER BY sq.question_id, a.time_taken_s"),
      base("sq.question_id, q.title, q.time_budget_s, count(*)", "GROUP BY sq.question_id"),
      "SELECT s.playlist_id, count(*) FROM sessions s WHERE s.playlist_id IS NOT NULL AND s.ended_at IS NOT NULL AND "
      "s.probe = 0 GROUP BY s.playlist_id",
  };
}

std::vector<std::string> raw_kpis() {
  return {
      "SELECT count(*) FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0",
      "SELECT count(*) FROM session_questions sq JOIN sessions s ON s.id = sq.session_id WHERE sq.opened_at IS NOT NULL "
      "AND sq.excluded_at IS NULL AND s.ended_at IS NOT NULL AND s.probe = 0",
      base(fmt::format("count(*), avg({})", kScore)),
      fmt::format("SELECT avg(min(1.0, n * 1.0 / (SELECT count(*) FROM session_participants p WHERE p.session_id = sid "
                  "AND p.client_id <> 'plenum' AND p.client_id NOT LIKE 'group-%'))) FROM (SELECT s.id AS sid, count(*) "
                  "AS n{} GROUP BY sq.id)",
                  kBase),
  };
}

std::vector<std::string> raw_overview() {
  auto out = raw_kpis();
  out.push_back(
      "SELECT strftime('%Y-%m', s.started_at) AS m, count(*) FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = "
      "0 GROUP BY m ORDER BY m");
  out.push_back("SELECT qtype, count(*) FROM questions WHERE archived = 0 GROUP BY qtype");
  out.push_back(base("q.qtype, count(*), count(DISTINCT sq.id)", "GROUP BY q.qtype"));
  out.push_back(base(fmt::format("q.topic_id, avg({0}), count({0})", kScore), "GROUP BY q.topic_id"));
  for (auto& s : raw_questions()) out.push_back(std::move(s));
  for (auto& s : raw_times()) out.push_back(std::move(s));
  return out;
}

std::vector<std::string> raw_topics() {
  return {
      "SELECT id, parent_id, name, sort_order, archived FROM topics",
      base(fmt::format("q.topic_id, strftime('%Y-%m', s.started_at) AS m, count(*), avg({0}), count(DISTINCT q.id)", kScore),
           "GROUP BY q.topic_id, m"),
      "SELECT q.topic_id, count(*) FROM questions q WHERE q.archived = 0 GROUP BY q.topic_id",
  };
}

std::vector<std::string> raw_topic_trend() {
  return {base(fmt::format("s.id, s.started_at, count(*), avg({})", kScore), "GROUP BY s.id ORDER BY s.started_at, s.id")};
}

std::vector<std::string> raw_courses() {
  return {
      "SELECT id, name FROM courses",
      "SELECT s.id, (SELECT count(*) FROM session_participants p WHERE p.session_id = s.id AND p.client_id <> 'plenum' "
      "AND p.client_id NOT LIKE 'group-%') FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0",
      base(fmt::format("s.id, s.course_id, s.started_at, count(*), avg({})", kScore), "GROUP BY s.id ORDER BY s.started_at, s.id"),
      base("s.id, sq.sort_order, sq.id, count(*)", "GROUP BY sq.id ORDER BY s.id, sq.sort_order, sq.id"),
  };
}

std::vector<std::string> raw_tickets() {
  return {base("s.id, s.started_at, s.course_id, a.payload_json",
               "AND q.qtype = 'scale' AND q.title IN ('Rückmeldung zur Einheit', 'Feedback on this lesson') ORDER BY "
               "s.started_at, s.id")};
}

std::vector<std::string> raw_course_history() {
  return {
      "SELECT s.id, s.course_id, s.started_at FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0 AND "
      "s.course_id IS NOT NULL ORDER BY s.course_id, s.started_at, s.id",
      base(fmt::format("s.id, a.session_participant_id, sum(COALESCE({}, 0)), count(*)", kScore),
           "AND sp.participant_id IS NOT NULL GROUP BY 1, 2"),
  };
}

std::vector<std::string> raw_sessions() {
  return {"SELECT s.id, s.started_at, s.course_id, s.suspended_at, (SELECT count(*) FROM session_questions sq WHERE "
          "sq.session_id = s.id AND sq.excluded_at IS NULL AND (sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM "
          "answers x WHERE x.session_question_id = sq.id))), (SELECT count(*) FROM session_participants p WHERE "
          "p.session_id = s.id AND p.client_id <> 'plenum' AND p.client_id NOT LIKE 'group-%'), (SELECT count(*) FROM "
          "answers a JOIN session_questions sq ON sq.id = a.session_question_id WHERE sq.session_id = s.id AND "
          "sq.excluded_at IS NULL AND a.excluded_at IS NULL) FROM sessions s WHERE s.probe = 0 ORDER BY s.started_at "
          "DESC, s.id DESC",
          "SELECT id, name, semester FROM courses"};
}

// Steps every statement to its end, reading every column of every row.
double raw_ms(sqlite3* db, const std::vector<std::string>& sqls) {
  const auto t0 = bench::Clock::now();
  for (const auto& sql : sqls) {
    sqlite3_stmt* st = nullptr;
    bench::check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) (void)sqlite3_column_text(st, i);
    bench::check(db, rc);
    sqlite3_finalize(st);
  }
  return bench::ms_since(t0);
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::max(0.0, std::ceil(p * static_cast<double>(v.size())) - 1));
  return v[std::min(i, v.size() - 1)];
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// A commit that changes nothing (the same user_version), so that the next command reads
// the file again instead of a base it kept.
void touch_file(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
  const auto v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  sqlite3_exec(db, fmt::format("PRAGMA user_version = {}", v).c_str(), nullptr, nullptr, nullptr);
}

// Each command of the page beside its raw SQL, alternating call and SQL in every round.
bool bare_commands(const std::filesystem::path& file) {
  const int rounds = env_int("HW_ARCHIVE_ROUNDS", bench::sized(5, 1));
  const char* json_dir = std::getenv("HW_ARCHIVE_JSON");
  const char* only = std::getenv("HW_ARCHIVE_ONLY");
  const bool warm = env_int("HW_ARCHIVE_WARM", 0) != 0;
  bench::Commands cmds(file);
  sqlite3* db = bench::open_db(file);
  const std::string all = R"({"filter":{"from":null,"to":null,"course_id":null,"topic_id":null,"include_samples":false})";
  struct Entry {
    std::string name, args;
    std::vector<std::string> raw;
  };
  const std::vector<Entry> entries{
      {"stats_overview", all + R"(,"lang":null})", raw_overview()},
      {"stats_ticket_verlauf", all + "}", raw_tickets()},
      {"stats_topics", all + R"(,"lang":null})", raw_topics()},
      {"stats_topic_longitudinal", all + R"(,"topicId":null})", raw_topic_trend()},
      {"stats_times", all + R"(,"lang":null})", raw_times()},
      {"stats_questions", all + R"(,"lang":null})", raw_questions()},
      {"stats_courses", all + "}", raw_courses()},
      {"stats_kurs_verlauf", all + "}", raw_course_history()},
      {"archive_sessions", R"({"courseId":null})", raw_sessions()},
  };
  fmt::print("{:<26} {:>22} {:>22} {:>10}\n", "command", "command p50 / p99 ms", "raw SQL p50 / p99 ms", "p99 ratio");
  bool within = true;
  for (const auto& e : entries) {
    if (only != nullptr && e.name != only) continue;
    if (json_dir != nullptr) {
      std::ofstream(std::filesystem::path(json_dir) / (e.name + ".json")) << bench::call(cmds.d, e.name, e.args).json << '\n';
    } else {
      (void)bench::call(cmds.d, e.name, e.args);  // both sides warm
    }
    const bool with_raw = env_int("HW_ARCHIVE_RAW", 1) != 0;
    if (with_raw) (void)raw_ms(db, e.raw);
    std::vector<double> ours, raw;
    if (!with_raw) raw.push_back(1.0);
    for (int r = 0; r < rounds; ++r) {
      if (!warm) touch_file(db);  // the statistics keep their answer base until the file changes
      const auto t0 = bench::Clock::now();
      (void)bench::call(cmds.d, e.name, e.args);
      ours.push_back(bench::ms_since(t0));
      if (with_raw) raw.push_back(raw_ms(db, e.raw));
    }
    const double ratio = pct(ours, 0.99) / pct(raw, 0.99);
    within = within && ratio <= 2.0;
    fmt::print("{:<26} {:>10.1f} / {:>9.1f} {:>10.1f} / {:>9.1f} {:>10.2f}\n", e.name, pct(ours, 0.5), pct(ours, 0.99),
               pct(raw, 0.5), pct(raw, 0.99), ratio);
    std::fflush(stdout);
  }
  sqlite3_close(db);
  fmt::print("every command within 2x its raw SQL at p99: {}\n", within ? "yes" : "no");
  return within;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const char* keep = std::getenv("HW_ARCHIVE_DIR");
  const fs::path dir = keep != nullptr ? fs::path(keep) : fs::temp_directory_path() / fmt::format("hw-bench-archive-{}", std::random_device{}());
  const fs::path app = dir / "app";
  const std::string what = fmt::format("{} questions, {} sessions, {} answers", kQuestions, kSessions, kSessions * kAsked * kPeople);
  if (keep == nullptr || !fs::exists(app / "hallwerk.db")) {
    fs::create_directories(app);
    bench::fill_app_dir(app, "archive_page", what, fill);
  } else {
    fmt::print("archive_page: {} reused from {}\n", what, app.string());
  }
  int rc = 0;
  if (env_int("HW_ARCHIVE_COMMANDS", 1) != 0) bare_commands(app / "hallwerk.db");
  if (env_int("HW_ARCHIVE_BROWSER", 1) != 0) rc = bench::run_page_script("archive_page", app);
  if (keep == nullptr) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return rc;
}
