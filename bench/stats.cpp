// The statistics on a semester's data: the overview, the topic and the question
// statistics and the item analysis of every session through the command table on a file
// database of 750,000, 1,500,000 and 3,000,000 answers (500, 1,000 and 2,000 sessions of
// 25 questions and 60 participants), each beside its own SQL run by the sqlite3 shell on
// the same file in the same run: the statements the command ran on every connection (the
// statistics read the answers on read-only connections of their own, in ranges of row ids
// at once: the shell reads the same ranges one after the other; traced, bound values
// written in; the store's cloze function replaced by the plain body, which the shell
// lacks; the readers' transactions left out), every row written out. So the ratio is what
// the command adds to reading its rows (grading, tallies, JSON), and the three sizes show
// whether it grows linearly. Each timed call is a first read: a commit that changes
// nothing comes before it, so that the statistics do not serve the answers they kept.
// The item analysis is one call per session, all of them in a row; its shell side is
// one run of all their statements.
//
// `stats_questions course` is the question statistics of one course (a quarter of the
// sessions) beside the shell reading that course's answers, the columns the statistics
// take, with the plan the shell picks.
//
// HW_BENCH_ONLY=<command> measures one command; HW_BENCH_JSON=<folder> writes every
// answer there (one line per call, a file per command and size), so that two builds'
// answers can be compared byte for byte.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "raw_sqlite.hpp"
#include "traced.hpp"

using namespace hw;
using bench::Clock;
using bench::die;

namespace {

constexpr int kQuestionsAsked = 25;
constexpr int kParticipants = 60;
const int kRuns = bench::sized(3, 1);

// 10 root topics of 4 subtopics; 1,000 questions of five types; `sessions` finished
// sessions over 2024 in 4 courses, each asking 25 questions of 60 participants.
std::string build_sql(int sessions) {
  return fmt::format(
      "BEGIN;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 10)\n"
      "INSERT INTO topics (name, sort_order) SELECT 'Gebiet ' || k, k FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 4)\n"
      "INSERT INTO topics (parent_id, name, sort_order) SELECT t.id, t.name || '.' || n.k, n.k FROM topics t, n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1000)\n"
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at, time_budget_s)\n"
      "  SELECT 11 + k % 40, CASE k % 5 WHEN 0 THEN 'mc_single' WHEN 1 THEN 'numeric' WHEN 2 THEN 'scale'\n"
      "    WHEN 3 THEN 'order' ELSE 'open' END, 'Frage ' || k, 'Text ' || k,\n"
      "    CASE k % 5 WHEN 0 THEN '{{\"choices\":[{{\"id\":\"a\",\"text_md\":\"A\"}},{{\"id\":\"b\",\"text_md\":\"B\"}},"
      "{{\"id\":\"c\",\"text_md\":\"C\"}}],\"correct\":[\"a\"]}}'\n"
      "      WHEN 1 THEN '{{\"answer\":42,\"tolerance\":1}}'\n"
      "      WHEN 2 THEN '{{\"min\":1,\"max\":5,\"statements\":[{{\"id\":\"s1\",\"text_md\":\"S\"}}]}}'\n"
      "      WHEN 3 THEN '{{\"items\":[{{\"id\":\"x\",\"text_md\":\"X\"}},{{\"id\":\"y\",\"text_md\":\"Y\"}}],"
      "\"correct_order\":[\"x\",\"y\"]}}'\n"
      "      ELSE '{{}}' END, datetime('2024-01-01'), datetime('2024-01-01'), 60 FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 4)\n"
      "INSERT INTO courses (name, semester, created_at) SELECT 'Kurs ' || k, 'WS', datetime('now') FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {0})\n"
      "INSERT INTO sessions (join_mode, join_code, started_at, ended_at, course_id)\n"
      "  SELECT 'anonymous', '000000', datetime('2024-01-01', '+' || (k % 360) || ' days', '+' || (k % 10) || ' hours'),\n"
      "    datetime('2024-01-01', '+' || (k % 360) || ' days', '+' || (k % 10 + 1) || ' hours'), 1 + k % 4 FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {1})\n"
      "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
      "  SELECT s.id, 'P' || n.k, 'c' || n.k, s.started_at FROM sessions s, n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {2})\n"
      "INSERT INTO session_questions (session_id, question_id, sort_order, round, opened_at, closed_at)\n"
      "  SELECT s.id, 1 + (s.id * 37 + n.k * 11) % 1000, n.k, 1, s.started_at, datetime(s.started_at, '+1 minute')\n"
      "  FROM sessions s, n;\n"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)\n"
      "  SELECT sq.id, sp.id, CASE q.qtype WHEN 'mc_single' THEN '{{\"choice\":\"' || char(97 + sp.id % 3) || '\"}}'\n"
      "    WHEN 'numeric' THEN '{{\"value\":' || (40 + sp.id % 5) || '}}'\n"
      "    WHEN 'scale' THEN '{{\"values\":{{\"s1\":' || (1 + sp.id % 5) || '}}}}'\n"
      "    WHEN 'order' THEN CASE sp.id % 2 WHEN 0 THEN '{{\"order\":[\"x\",\"y\"]}}' ELSE '{{\"order\":[\"y\",\"x\"]}}' END\n"
      "    ELSE '{{\"text\":\"Antwort ' || sp.id || '\"}}' END, sq.opened_at, 5 + sp.id % 50\n"
      "  FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id\n"
      "  JOIN questions q ON q.id = sq.question_id;\n"
      "COMMIT;\n",
      sessions, kParticipants, kQuestionsAsked);
}

std::filesystem::path build(const std::filesystem::path& dir, int sessions) {
  const auto file = dir / fmt::format("stats-{}.db", sessions);
  { auto s = bench::open_store(file); }  // the schema as the process makes it
  sqlite3* db = bench::open_db(file);
  // The run-score bookkeeping of the answers is the live road's; a bulk load skips it
  // and the store makes its triggers again at the next open.
  bench::run(db, "DROP TRIGGER IF EXISTS hw_run_scores_answer_ai");
  bench::run(db, build_sql(sessions).c_str());
  sqlite3_close(db);
  return file;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The traced statements as a shell script: every row goes to /dev/null.
std::filesystem::path shell_script(const std::filesystem::path& dir, const std::string& name, const bench::Trace& t) {
  const auto path = dir / (name + ".sql");
  std::ofstream out(path);
  out << ".output /dev/null\n";
  for (auto sql : t) {
    if (sql == "BEGIN" || sql == "COMMIT" || sql == "PRAGMA data_version") continue;
    for (std::size_t at; (at = sql.find("hw_cloze_body(q.body_md, q.i18n_json)")) != std::string::npos;)
      sql.replace(at, 37, "q.body_md");
    for (std::size_t at; (at = sql.find("hw_cloze_body(body_md, i18n_json)")) != std::string::npos;)
      sql.replace(at, 33, "body_md");
    out << sql << ";\n";
  }
  return path;
}

// A commit that changes nothing (the same user_version), so that the next command reads
// the file again instead of a base it kept.
void touch_file(const std::filesystem::path& file) {
  // From the shell: a connection of this process's own was refused the write.
  const std::string cmd = fmt::format(
      "v=$(sqlite3 '{0}' 'PRAGMA user_version') && sqlite3 '{0}' \"PRAGMA user_version = $v\"", file.string());
  if (std::system(cmd.c_str()) != 0) die("the sqlite3 shell could not commit to " + file.string());
}

double shell_ms(const std::filesystem::path& db, const std::filesystem::path& script) {
  const std::string cmd = fmt::format("sqlite3 -bail '{}' < '{}'", db.string(), script.string());
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) die("sqlite3 shell failed on " + script.string());
  return ms_since(t0);
}

std::vector<std::string> session_ids(const std::filesystem::path& file) {
  sqlite3* db = bench::open_db(file);
  sqlite3_stmt* st = nullptr;
  bench::check(db, sqlite3_prepare_v2(db, "SELECT id FROM sessions ORDER BY id", -1, &st, nullptr));
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(std::to_string(sqlite3_column_int64(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// One measured command: its name and the arguments of each call a run makes.
struct Measured {
  std::string name;
  std::vector<std::string> calls;
};

}  // namespace

// With an argument, only the sizes up to that many sessions (500, 1000 or 2000).
int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 2000;
  const auto dir = bench::fresh_dir("hallwerk-bench-stats");
  const char* json_dir = std::getenv("HW_BENCH_JSON");
  fmt::print("{:>10} {:>22} {:>12} {:>12} {:>7} {:>11}\n", "answers", "command", "command ms", "shell ms", "ratio",
             "statements");
  std::fflush(stdout);
  for (int sessions : bench::sized(std::vector<int>{500, 1000, 2000}, std::vector<int>{12})) {
    if (sessions > largest) break;
    const auto file = build(dir, sessions);
    bench::Commands measured(file);
    const auto twin_file = dir / fmt::format("stats-{}-twin.db", sessions);
    std::filesystem::copy_file(file, twin_file);
    bench::Commands twin(twin_file);
    const long answers = static_cast<long>(sessions) * kQuestionsAsked * kParticipants;
    const std::string filter = R"({"filter":{}})";
    std::vector<Measured> commands{{"stats_overview", {filter}}, {"stats_topics", {filter}}, {"stats_questions", {filter}}};
    Measured items{"analysis_items", {}};
    for (const auto& id : session_ids(file)) items.calls.push_back(R"({"sessionId":)" + id + "}");
    commands.push_back(std::move(items));
    commands.push_back({"stats_questions course", {R"({"filter":{"course_id":1}})"}});
    for (const auto& [label, calls] : commands) {
      if (const char* only = std::getenv("HW_BENCH_ONLY"); only != nullptr && std::string_view(only) != label) continue;
      const std::string name = label.substr(0, label.find(' '));
      bench::Trace trace;
      if (name != label) {
        trace.push_back(
            "SELECT a.session_question_id, a.session_participant_id, a.time_taken_s, a.payload_json, a.grade FROM "
            "answers a JOIN session_questions sq ON sq.id = a.session_question_id JOIN sessions s ON s.id = "
            "sq.session_id WHERE s.course_id = 1 AND s.ended_at IS NOT NULL AND s.probe = 0 AND sq.excluded_at IS "
            "NULL AND a.excluded_at IS NULL");
      } else {
        for (const auto& args : calls) {
          // The first call writes the digests of the answers, which every later one reads:
          // the traced one is a later one.
          if (calls.size() == 1) (void)bench::call(twin.d, name, args);
          if (calls.size() == 1) touch_file(twin_file);  // a kept base would hide the reads of the answers
          auto t = bench::trace_call(twin, name, args);
          trace.insert(trace.end(), std::make_move_iterator(t.begin()), std::make_move_iterator(t.end()));
        }
      }
      std::string file_name = label;
      std::replace(file_name.begin(), file_name.end(), ' ', '-');
      const auto script = shell_script(dir, file_name, trace);
      auto run_all = [&] {
        for (const auto& args : calls) (void)bench::call(measured.d, name, args);
      };
      if (json_dir != nullptr) {  // doubles as the warm-up
        std::ofstream out(std::filesystem::path(json_dir) / fmt::format("{}-{}.json", file_name, sessions));
        for (const auto& args : calls) out << bench::call(measured.d, name, args).json << '\n';
      } else {
        run_all();  // both sides warm
      }
      (void)shell_ms(file, script);
      std::vector<double> ours, shell;
      for (int i = 0; i < kRuns; ++i) {
        touch_file(file);
        const auto t0 = Clock::now();
        run_all();
        ours.push_back(ms_since(t0));
        shell.push_back(shell_ms(file, script));
      }
      const double a = median(ours), b = median(shell);
      fmt::print("{:>10} {:>22} {:>12.1f} {:>12.1f} {:>7.2f} {:>11}\n", answers, label, a, b, a / b, trace.size());
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(dir);
}
