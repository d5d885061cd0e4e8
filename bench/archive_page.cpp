// The analytics page at real size: fills an app folder's database file with 50,000 questions,
// 400 ended sessions in 4 courses, each asking 25 of 1,000 played questions (single choice and
// open) of 300 people, 3,000,000 answers. First every command the page calls is timed bare
// through the command table (p50 and p99 over the rounds) beside its reference, in the same
// run: the fastest plain SQL we have for the same figures (below), through sqlite3's C API
// on its own connection to the same file. The reference's figures are compared with the
// command's answer (a difference fails the run), and a command slower than twice its
// reference at p99 fails it too; then bench/archive_page.mjs runs against the program
// beside this benchmark and times each tab's first view and the switch between sessions in
// headless Chromium.
//
// HW_ARCHIVE_DIR=<folder> keeps the filled app folder there and reuses it in the next run
// (the fill takes minutes); HW_ARCHIVE_ROUNDS=<n> sets the rounds (5); HW_ARCHIVE_JSON=
// <folder> writes every command's answer there, to compare two builds byte for byte;
// HW_ARCHIVE_BROWSER=0 leaves the browser out, HW_ARCHIVE_COMMANDS=0 the bare commands,
// HW_ARCHIVE_RAW=0 their raw SQL (to profile the commands alone); HW_ARCHIVE_ONLY=<command>
// times only that command; HW_ARCHIVE_WARM=1 times the bare commands on the answer base the
// statistics kept from the call before (otherwise a commit that changes nothing precedes
// each call).
//
// HW_ARCHIVE_PATHS=0 leaves out the comparison of the base's two ways of reading the table
// (through the index or in ranges of row ids) at 30 to 70 % of the asked questions.
//
// Measured at 3,000,000 answers on the shared 15-processor machine, the file in the page
// cache, the statistics' digests of the answers written by an earlier run. Commands beside
// their references (3 rounds, taskset -c 12,13, load about 10), p99 command / reference ms:
// stats_overview 1193 / 15863 (0.08), stats_ticket_verlauf 10.8 / 12.3 (0.88), stats_topics
// 1101 / 2650 (0.42), stats_topic_longitudinal 1303 / 3230 (0.40), stats_times 641 / 5743
// (0.11), stats_questions 943 / 10752 (0.09), stats_courses 461 / 3452 (0.13),
// stats_kurs_verlauf 15.1 / 13.3 (1.13), archive_sessions 104 / 947 (0.11); every reference
// gave the command's figures. The commands alone (HW_ARCHIVE_RAW=0: the references' work
// between the calls slows them), p50 ms: stats_overview 489, stats_topics 268,
// stats_topic_longitudinal 274, stats_times 375, stats_questions 692, stats_courses 385.
// Before the digests (every call reading all 3,000,000 answers from the table on two
// readers) they were 1346, 1192, 1024, 1259, 1508, 1256 and archive_sessions 970. The
// references of the overview and the question statistics read the answers in five and
// four passes: one pass grouping by asked question, choice and time instead (the
// picks and the times taken from it) took 3.8-5.2 s against 2.2-2.5 s for each pass it
// replaced, so the per-figure passes stay as the fastest plain SQL found. archive_sessions'
// reference counts the answers from the table; the command takes its counts from the
// digests.
// The base's two ways of reading, the digests set aside (three runs, median of three
// reads each, index / ranges ms): 30 % of the asked questions 520 / 587, 344 / 510, 324 /
// 496; 40 % 513 / 524, 425 / 494, 450 / 507; 50 % 886 / 636, 581 / 512, 557 / 531; 60 %
// 755 / 701, 617 / 526, 963 / 647: the index stops winning between 40 and 50 %, where the
// base's threshold (half of the asked questions) lies.
// Each tab's first view, a fresh program per tab on taskset -c 12,13 and Chromium on 14,
// three runs at load 6-15 (view ms; the tab's commands bare, in the same page, beside):
// overview 1256 / 955 / 723 (1184 / 467 / 453), topics 620 / 551 / 647 (321 / 288 / 439),
// times 765 / 661 / 706 (678 / 583 / 399), questions 1158 / 923 / 1070 (830 / 640 / 678),
// courses 641 / 815 / 905 (322 / 428 / 365), sessions 309 / 262 / 320 (79 / 74 / 114),
// patterns 1411 / 1313 / 1050 (939 / 1151 / 862: the list of every question, which reads
// no answer). The views over 1 s were those at the highest load; the page adds 100-500 ms
// to its commands.
// The pattern list (stats_pattern_questions: 50,000 questions, 16.7 MB of JSON) beside a
// plain SELECT of its rows in the list's order (3 rounds, taskset -c 12,13), p50 command /
// reference ms: 799 / 553, 799 / 555, 786 / 568 (1.33-1.46 at p99) while it looked each
// question up in the list's order (a read of a page elsewhere and a lock per question);
// 337 / 617 and 291 / 492 (0.57-0.60) read in one pass over the table. In the page its
// view then waited for 355 ms of the program, 200-260 ms of the body and 75-210 ms of
// parsing. The first views after that, the questions tab also reading its never-played
// questions on a connection of its own while the answers are read (a fresh program per tab
// and run, 12,13 / 14, the build before and after in turn, load 13-16, a longer
// benchmark on other processors during the first series), view ms (bare) before -> after:
// overview 1122 / 950 / 940 / 1167 / 945 / 943 (670-801) -> 951 / 684 / 901 / 1015 / 883 /
// 983 (573-703); questions 1001 / 1115 / 1218 / 1187 / 1275 / 1213 (731-1124) -> 1166 /
// 1170 / 1027 / 1015 / 1191 / 1248 (749-877); patterns 1589 / 1331 / 1553 / 1765 / 1581 /
// 1615 (935-1245) -> 1002 / 1065 / 1104 / 936 / 929 / 840 (505-652); topics 669 / 734 /
// 760 -> 679 / 766 / 588; times 740 / 752 / 831 -> 601 / 742 / 806; courses 1038 / 898 /
// 1014 / 943 / 950 / 1019 -> 1222 / 968 / 1184 / 831 / 891 / 744 (its commands unchanged:
// the load); sessions 509 / 467 / 447 -> 578 / 477 / 478. In a view the page mostly
// waits: the questions tab's command took 921 ms in the program after the pattern list
// (60-100 ms more than after itself), then 41 ms of its 5.9 MB body and about 80 ms of
// parsing and drawing.
// With the discrimination also walked on a thread of its own (stats_questions bare in this
// benchmark, 5 rounds, p50 ms: 689 / 632 / 670 before, 585 / 614 / 591 after), in turn with
// the first build at load 17-19, view ms (bare): questions 1350 / 1050 / 1222 (721-1025) ->
// 1159 / 1088 / 1113 (700-816); overview 1121 / 1038 / 961 (689-698) -> 935 / 959 / 968
// (567-721).
// Most of a cold view's program time was then the faults of fresh memory (the kernel's page
// initialisation took more processor time than any function of ours): the base's readers of
// the asked questions filled blocks of their own, copied afterwards behind the first one's,
// at 56 bytes an answer. Now they write straight into one block at places reserved by their
// sessions' seats, look up a digest text's grade once per digest, and an answer takes 40
// bytes; the question statistics read only the tallied questions' titles and options, and
// the overview's playlist hint no longer walks every answer for the time statistics it threw
// away. Every answer identical (HW_ARCHIVE_JSON, bench_stats' HW_BENCH_JSON at all three
// sizes). Bare, 3 rounds on 12,13, p50 ms before -> after: stats_questions 453 -> 331-345,
// stats_overview 627 -> 328-347, stats_topics 288 -> 196-199, stats_times 290 -> 218-249,
// stats_courses 273 -> 193-216. First views, a fresh program per tab and run (12,13 / 14),
// the build before and after in turn, view ms before -> after, two series at load 5-12
// (others' compiles ran unpinned on 12-13 and a fuzzer on 14 in the first):
// questions 692 / 776 / 1087 -> 583 / 816 / 994, 927 / 1010 / 866 -> 659 / 690 / 555;
// overview 1061 / 883 / 966 -> 656 / 777 / 523, 848 / 798 / 887 -> 411 / 650 / 377;
// patterns 780 / 682 / 738 -> 800 / 701 / 701, 728 / 575 / 592 -> 543 / 682 / 647 (no answer
// read: its 16.7 MB body and the page's parse of it); courses 943 / 862 / 962 -> 695 / 740 /
// 841, 821 / 605 / 727 -> 377 / 418 / 377; topics 804 / 605 / 614 -> 487 / 476 / 466; times
// 824 / 560 / 729 -> 506 / 504 / 552; sessions 289 / 461 / 283 -> 370 / 383 / 269. Earlier
// series at load 3-13: questions 728 / 968 / 1085 -> 591 / 640 / 629 and 792 / 707 / 748 ->
// 525 / 516 / 438; times 845 / 630 / 615 -> 537 / 328 / 330.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "page_bench.hpp"
#include "raw_sqlite.hpp"
#include "smoke.hpp"
#include "store/core/store.hpp"
#include "store/stats/stats.hpp"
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
// The fastest plain SQL we know for the same figures: the answers are read once per figure
// kind into small tables (an asked question's answers by choice, by time, by participant)
// and the figures are taken from those, over the same indexes the commands have. A
// single-choice answer scores 1 when its choice is the first correct option, an open one
// has no score; the filter is empty (every ended session outside rehearsals). Each
// command's reference computes what it needs afresh (its small tables made and dropped in
// its time), and the figures marked as checks are compared with the command's answer.

// The kept asked questions with what their answers are judged by (a few thousand rows).
constexpr const char* kKept =
    "DROP TABLE IF EXISTS temp.k; CREATE TEMP TABLE k (sq INTEGER PRIMARY KEY, sid INT, qid INT, round INT, pos INT, "
    "started TEXT, course INT, topic INT, qtype TEXT, budget REAL, right TEXT); "
    "INSERT INTO k SELECT sq.id, sq.session_id, sq.question_id, sq.round, sq.sort_order, s.started_at, s.course_id, q.topic_id, "
    "q.qtype, q.time_budget_s, CASE WHEN q.qtype = 'mc_single' THEN q.options_json ->> '$.correct[0]' END FROM "
    "session_questions sq JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id WHERE "
    "sq.excluded_at IS NULL AND s.ended_at IS NOT NULL AND s.probe = 0";
// The answers that count: not excluded, not the plenum's.
constexpr const char* kCounted =
    "a.excluded_at IS NULL AND a.session_participant_id NOT IN (SELECT id FROM session_participants WHERE "
    "client_id = 'plenum')";
// One pass over the answers in their asked questions' order (no sort): each asked
// question's answers, as two rows, those right by its first correct option and the others.
std::string by_choice() {
  return fmt::format(
      "DROP TABLE IF EXISTS temp.x; CREATE TEMP TABLE x AS WITH t AS (SELECT a.session_question_id AS sq, count(*) AS "
      "n, sum((a.payload_json ->> '$.choice') IS k.right) AS r FROM answers a CROSS JOIN k ON k.sq = "
      "a.session_question_id WHERE {} GROUP BY 1) SELECT sq, 'right' AS c, r AS n FROM t UNION ALL SELECT sq, 'other', "
      "n - r FROM t",
      kCounted);
}
// The asked questions' answers, right and not, each group with its score (NULL: not scored).
constexpr const char* kScored =
    "(SELECT k.*, x.c, x.n, CASE WHEN k.qtype = 'mc_single' THEN x.c = 'right' END AS ok FROM x JOIN k USING (sq))";
// The options picked in the first round of the single-choice questions.
std::string picks() {
  return fmt::format(
      "SELECT k.qid, a.payload_json ->> '$.choice', count(*) FROM answers a CROSS JOIN k ON k.sq = a.session_question_id "
      "WHERE {} AND k.round = 1 AND k.qtype = 'mc_single' GROUP BY 1, 2",
      kCounted);
}
// One pass: each asked question's answer times.
std::string by_time() {
  return fmt::format(
      "DROP TABLE IF EXISTS temp.tm; CREATE TEMP TABLE tm AS SELECT a.session_question_id AS sq, a.time_taken_s AS "
      "t, count(*) AS n FROM answers a WHERE {} AND a.time_taken_s > 0 GROUP BY 1, 2",
      kCounted);
}
// Two passes: each participant's right first-round answers, then the upper and lower 27 %
// of each session by them (ties by id), and each question's difference between the two,
// averaged over its sessions.
std::vector<std::string> discrimination() {
  return {
      fmt::format("DROP TABLE IF EXISTS temp.ps; CREATE TEMP TABLE ps AS SELECT a.session_participant_id AS p, k.sid, "
                  "sum(CASE WHEN k.qtype = 'mc_single' THEN (a.payload_json ->> '$.choice') IS k.right ELSE 0 END) AS r "
                  "FROM answers a CROSS JOIN k ON k.sq = a.session_question_id WHERE {} AND k.round = 1 GROUP BY 1",
                  kCounted),
      "DROP TABLE IF EXISTS temp.g; CREATE TEMP TABLE g (p INTEGER PRIMARY KEY, up INT); INSERT INTO g SELECT p, rn <= "
      "m FROM (SELECT p, row_number() OVER w AS rn, count(*) OVER (PARTITION BY sid) AS t, min(CAST(round(count(*) "
      "OVER (PARTITION BY sid) * 0.27) AS INT), count(*) OVER (PARTITION BY sid) / 2) AS m FROM ps WINDOW w AS "
      "(PARTITION BY sid ORDER BY r DESC, p)) WHERE rn <= m OR rn > t - m",
      "DROP TABLE IF EXISTS temp.dq; CREATE TEMP TABLE dq AS SELECT qid, avg(d) AS disc, count(d) AS runs FROM (SELECT "
      "k.sid, k.qid, avg(CASE WHEN g.up = 1 THEN (a.payload_json ->> '$.choice') IS k.right END) - avg(CASE WHEN g.up "
      "= 0 THEN (a.payload_json ->> '$.choice') IS k.right END) AS d FROM answers a CROSS JOIN g ON g.p = "
      "a.session_participant_id CROSS JOIN k ON k.sq = a.session_question_id WHERE a.excluded_at IS NULL AND k.round "
      "= 1 AND k.qtype = 'mc_single' GROUP BY k.sid, k.qid) GROUP BY qid",
  };
}
// Per question, the rows of the question statistics: answers, sessions, last start, share
// right in the first round.
constexpr const char* kQuestionRows =
    "SELECT qid, sum(n), count(DISTINCT sid), max(started), sum(CASE WHEN round = 1 AND ok THEN n END) * 1.0 / "
    "sum(CASE WHEN round = 1 AND ok IS NOT NULL THEN n END) FROM (SELECT k.*, x.c, x.n, CASE WHEN k.qtype = "
    "'mc_single' THEN x.c = 'right' END AS ok FROM x JOIN k USING (sq)) GROUP BY qid";
// Per question, the median of its answer times (the middle one, or the mean of the two
// middle ones) from the counts of each time.
constexpr const char* kMedians =
    "WITH h AS (SELECT k.qid, tm.t, sum(tm.n) AS n FROM tm JOIN k USING (sq) GROUP BY 1, 2), c AS (SELECT qid, t, sum(n) "
    "OVER (PARTITION BY qid ORDER BY t) AS cum, sum(n) OVER (PARTITION BY qid) AS tot FROM h) SELECT qid, max(tot) AS tot, "
    "(min(CASE WHEN cum >= (tot + 1) / 2 THEN t END) + min(CASE WHEN cum >= tot / 2 + 1 THEN t END)) / 2.0 AS med "
    "FROM c GROUP BY qid";
// Per asked question its share of the session's participants that answered (at most 1).
constexpr const char* kRates =
    "(SELECT k.sq, k.sid, k.pos, min(1.0, sum(x.n) * 1.0 / pc.np) AS rate FROM x JOIN k USING (sq) JOIN (SELECT "
    "session_id AS sid, count(*) AS np FROM session_participants WHERE client_id <> 'plenum' AND client_id NOT LIKE "
    "'group-%' GROUP BY session_id) pc USING (sid) GROUP BY k.sq)";

// A figure of a command's answer and of its reference's rows: key -> value (NaN: null).
using Figures = std::map<std::string, double>;
struct Check {
  std::string what;
  std::string sql;  // its rows: key columns, then the value
  std::function<Figures(const nlohmann::json&)> of;
  double within = 1e-9;  // the command rounds: to 1 decimal (0.05) or 3 (0.0005)
};
struct Reference {
  std::vector<std::string> sql;  // run in order, every row read
  std::vector<Check> checks;     // run after them
};

double num(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : std::nan(""); }
std::string key_of(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
// The figure `field` of each row of `rows` that has one, keyed by the row's `key`.
Figures each(const nlohmann::json& rows, const char* key, const char* field) {
  Figures out;
  for (const auto& r : rows)
    if (r.at(field).is_number()) out[key_of(r.at(key))] = num(r.at(field));
  return out;
}
Figures one(const char* name, double v) { return {{name, v}}; }

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Check> question_checks() {
  return {
      {"questions: answers", fmt::format("SELECT qid, sum(n) FROM {} GROUP BY qid", kScored),
       [](const nlohmann::json& j) { return each(j.at("rows"), "question_id", "n"); }},
      {"questions: sessions", "SELECT qid, count(DISTINCT sid) FROM k WHERE sq IN (SELECT sq FROM x) GROUP BY qid",
       [](const nlohmann::json& j) { return each(j.at("rows"), "question_id", "uses"); }},
      {"questions: share right",
       fmt::format("SELECT qid, round(sum(CASE WHEN ok THEN n ELSE 0 END) * 1.0 / sum(n), 3) FROM {} WHERE round = 1 AND ok "
                   "IS NOT NULL GROUP BY qid",
                   kScored),
       [](const nlohmann::json& j) { return each(j.at("rows"), "question_id", "p"); }, 0.0005},
      {"questions: discrimination", "SELECT qid, round(disc, 3) FROM dq",
       [](const nlohmann::json& j) { return each(j.at("rows"), "question_id", "disc"); }, 0.0005},
  };
}

std::vector<std::string> question_rest() {
  return {kQuestionRows, "SELECT id, title FROM questions",
          "SELECT id, options_json FROM questions WHERE qtype IN ('mc_single', 'mc_multi')",
          picks(),
          "SELECT q.id, q.title, q.qtype, q.topic_id, q.created_at FROM questions q WHERE q.archived = 0 AND NOT EXISTS "
          "(SELECT 1 FROM session_questions sq WHERE sq.question_id = q.id) ORDER BY q.created_at, q.id"};
}

Reference ref_questions() {
  return {joined({{kKept, by_choice()}, discrimination(), question_rest()}), question_checks()};
}

std::vector<Check> time_checks() {
  return {
      {"times: median", "SELECT qid, round(med, 1) FROM (" + std::string(kMedians) + ")",
       [](const nlohmann::json& j) { return each(j.at("rows"), "question_id", "ist_median_s"); }, 0.05},
      {"times: answers with a time", "SELECT qid, tot FROM (" + std::string(kMedians) + ")",
       [](const nlohmann::json& j) { return each(j.at("rows"), "question_id", "n_times"); }},
  };
}

Reference ref_times() {
  return {{kKept, by_choice(), by_time(), fmt::format("SELECT qid, sum(n), max(budget) FROM {} GROUP BY qid", kScored),
           "SELECT s.playlist_id, count(*) FROM sessions s WHERE s.playlist_id IS NOT NULL AND s.ended_at IS NOT NULL "
           "AND s.probe = 0 GROUP BY s.playlist_id"},
          time_checks()};
}

std::vector<Check> kpi_checks() {
  return {
      {"overview: sessions", "SELECT 'sessions', count(*) FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0",
       [](const nlohmann::json& j) { return one("sessions", num(j.at("kpis").at("sessions"))); }},
      {"overview: answers", fmt::format("SELECT 'answers', sum(n) FROM {}", kScored),
       [](const nlohmann::json& j) { return one("answers", num(j.at("kpis").at("answers"))); }},
      {"overview: mean score", fmt::format("SELECT 'score', round(100.0 * sum(CASE WHEN ok THEN n ELSE 0 END) / "
                                           "sum(CASE WHEN ok IS NOT NULL THEN n END), 1) FROM {}",
                                           kScored),
       [](const nlohmann::json& j) { return one("score", num(j.at("kpis").at("avg_score_pct"))); }, 0.05},
      {"overview: participation", fmt::format("SELECT 'rate', round(100.0 * avg(rate), 1) FROM {}", kRates),
       [](const nlohmann::json& j) { return one("rate", num(j.at("kpis").at("participation_pct"))); }, 0.05},
      {"overview: answers by type", fmt::format("SELECT qtype, sum(n) FROM {} GROUP BY qtype", kScored),
       [](const nlohmann::json& j) { return each(j.at("type_mix"), "qtype", "answers"); }},
      {"overview: root topics", fmt::format("SELECT topic, round(100.0 * sum(CASE WHEN ok THEN n ELSE 0 END) / sum(n), 1) "
                                            "FROM {} WHERE ok IS NOT NULL GROUP BY topic",
                                            kScored),
       [](const nlohmann::json& j) { return each(j.at("root_topics"), "topic_id", "score_pct"); }, 0.05},
      {"overview: negative discrimination",
       "SELECT 'neg', count(*) FROM dq JOIN (SELECT qid, sum(n) AS n FROM x JOIN k USING (sq) GROUP BY qid) USING (qid) "
       "WHERE n >= 10 AND round(disc, 3) < 0",
       [](const nlohmann::json& j) { return one("neg", num(j.at("hints").at("neg_disc"))); }},
  };
}

Reference ref_overview() {
  Reference r{joined({{kKept, by_choice(), by_time()}, discrimination(), question_rest()}), kpi_checks()};
  r.sql.emplace_back(kMedians);  // the hint of questions over their time
  r.checks.push_back({"overview: never played",
                      "SELECT 'never', count(*) FROM questions q WHERE q.archived = 0 AND NOT EXISTS (SELECT 1 FROM "
                      "session_questions sq WHERE sq.question_id = q.id)",
                      [](const nlohmann::json& j) { return one("never", num(j.at("hints").at("never_played"))); }});
  for (const char* s :
       {"SELECT count(*) FROM session_questions sq JOIN sessions s ON s.id = sq.session_id WHERE sq.opened_at IS NOT NULL "
        "AND sq.excluded_at IS NULL AND s.ended_at IS NOT NULL AND s.probe = 0",
        "SELECT strftime('%Y-%m', s.started_at) AS m, count(*) FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0 "
        "GROUP BY m ORDER BY m",
        "SELECT qtype, count(*) FROM questions WHERE archived = 0 GROUP BY qtype"})
    r.sql.emplace_back(s);
  return r;
}

Reference ref_topics() {
  return {{kKept, by_choice(), "SELECT id, parent_id, name, sort_order, archived FROM topics",
           fmt::format("SELECT topic, strftime('%Y-%m', started) AS m, sum(n), count(DISTINCT qid) FROM {} GROUP BY 1, 2",
                       kScored),
           "SELECT q.topic_id, count(*) FROM questions q WHERE q.archived = 0 GROUP BY q.topic_id"},
          {{"topics: answers", fmt::format("SELECT topic, sum(n) FROM {} GROUP BY topic", kScored),
            [](const nlohmann::json& j) { return each(j.at("rows"), "topic_id", "n"); }},
           {"topics: score", fmt::format("SELECT topic, round(100.0 * sum(CASE WHEN ok THEN n ELSE 0 END) / sum(CASE WHEN ok "
                                         "IS NOT NULL THEN n END), 1) FROM {} GROUP BY topic",
                                         kScored),
            [](const nlohmann::json& j) { return each(j.at("rows"), "topic_id", "score_pct"); }, 0.05}}};
}

Reference ref_topic_trend() {
  return {{kKept, by_choice()},
          {{"topic trend: answers", fmt::format("SELECT sid, sum(n) FROM {} GROUP BY sid", kScored),
            [](const nlohmann::json& j) { return each(j, "session_id", "n"); }},
           {"topic trend: score", fmt::format("SELECT sid, round(100.0 * sum(CASE WHEN ok THEN n ELSE 0 END) / sum(CASE WHEN "
                                              "ok IS NOT NULL THEN n END), 1) FROM {} GROUP BY sid",
                                              kScored),
            [](const nlohmann::json& j) { return each(j, "session_id", "score_pct"); }, 0.05}}};
}

// The sessions of every course of the course statistics, by id.
Figures course_sessions(const nlohmann::json& j, const char* field) {
  Figures out;
  for (const auto& c : j.at("courses"))
    for (const auto& s : c.at("sessions")) out[key_of(s.at("session_id"))] = num(s.at(field));
  return out;
}

Reference ref_courses() {
  return {{kKept, by_choice(), "SELECT id, name FROM courses"},
          {{"courses: answers", fmt::format("SELECT sid, sum(n) FROM {} GROUP BY sid", kScored),
            [](const nlohmann::json& j) { return course_sessions(j, "n"); }},
           {"courses: score", fmt::format("SELECT sid, round(100.0 * sum(CASE WHEN ok THEN n ELSE 0 END) / sum(CASE WHEN ok "
                                          "IS NOT NULL THEN n END), 1) FROM {} GROUP BY sid",
                                          kScored),
            [](const nlohmann::json& j) { return course_sessions(j, "score_pct"); }, 0.05},
           {"courses: participants",
            "SELECT s.id, (SELECT count(*) FROM session_participants p WHERE p.session_id = s.id AND p.client_id <> "
            "'plenum' AND p.client_id NOT LIKE 'group-%') FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0",
            [](const nlohmann::json& j) { return course_sessions(j, "participants"); }},
           {"courses: answer rate", fmt::format("SELECT sid, round(100.0 * avg(rate), 1) FROM {} GROUP BY sid", kRates),
            [](const nlohmann::json& j) { return course_sessions(j, "answer_rate_pct"); }, 0.05},
           {"courses: engagement", fmt::format("SELECT pos + 1, round(100.0 * avg(rate), 1) FROM {} GROUP BY pos", kRates),
            [](const nlohmann::json& j) { return each(j.at("engagement"), "position", "rate_pct"); }, 0.05}}};
}

// Each known person's right answers per session: only the answers of named people are read.
Reference ref_course_history() {
  return {{kKept,
           "SELECT s.id, s.course_id, s.started_at FROM sessions s WHERE s.ended_at IS NOT NULL AND s.probe = 0 AND "
           "s.course_id IS NOT NULL ORDER BY s.course_id, s.started_at, s.id"},
          {{"course history: people's sessions",
            "SELECT 'any', count(*) > 0 FROM (SELECT k.sid, sp.id, sum(CASE WHEN k.qtype = 'mc_single' THEN (a.payload_json "
            "->> '$.choice') IS k.right ELSE 0 END) FROM session_participants sp CROSS JOIN answers a ON "
            "a.session_participant_id = sp.id CROSS JOIN k ON k.sq = a.session_question_id WHERE sp.participant_id IS NOT NULL "
            "AND a.excluded_at IS NULL AND k.course IS NOT NULL GROUP BY 1, 2)",
            [](const nlohmann::json& j) { return one("any", j.empty() ? 0 : 1); }}}};
}

// The exit tickets: their answers are found from their questions.
Reference ref_tickets() {
  return {{},
          {{"exit tickets: answers",
            "SELECT 'any', count(*) > 0 FROM questions q CROSS JOIN session_questions sq ON sq.question_id = q.id CROSS JOIN "
            "sessions s ON s.id = sq.session_id CROSS JOIN answers a ON a.session_question_id = sq.id WHERE q.qtype = 'scale' AND q.title IN "
            "('Rückmeldung zur Einheit', 'Feedback on this lesson') AND sq.excluded_at IS NULL AND s.ended_at IS NOT NULL "
            "AND s.probe = 0 AND a.excluded_at IS NULL",
            [](const nlohmann::json& j) { return one("any", j.empty() ? 0 : 1); }}}};
}

// The pattern list: every live question with its topic, in the order of topics and
// positions, every column read.
Reference ref_patterns() {
  return {{"SELECT q.id, q.title, coalesce(t.name, ''), coalesce(t.i18n_json, '{}'), q.qtype, q.body_md, q.options_json, "
           "q.solution_md, coalesce(q.i18n_json, '{}'), q.time_budget_s, q.hinweise_ok FROM questions q LEFT JOIN topics t ON "
           "t.id = q.topic_id WHERE q.archived = 0 ORDER BY q.topic_id, q.sort_order, q.id"},
          {{"patterns: place in the list",
            "SELECT id, row_number() OVER (ORDER BY topic_id, sort_order, id) - 1 FROM questions WHERE archived = 0",
            [](const nlohmann::json& j) {
              Figures out;
              for (std::size_t i = 0; i < j.size(); ++i) out[key_of(j[i].at("id"))] = static_cast<double>(i);
              return out;
            }}}};
}

Reference ref_sessions() {
  // The answers of each session counted through the index of its asked questions.
  return {{"SELECT id, name, semester FROM courses",
           "SELECT s.id, s.started_at, s.course_id, s.suspended_at FROM sessions s WHERE s.probe = 0 ORDER BY "
           "s.started_at DESC, s.id DESC"},
          {{"sessions: questions",
            "SELECT s.id, (SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id AND sq.excluded_at IS NULL "
            "AND (sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers x WHERE x.session_question_id = sq.id))) FROM "
            "sessions s WHERE s.probe = 0",
            [](const nlohmann::json& j) { return each(j, "id", "question_count"); }},
           {"sessions: participants",
            "SELECT s.id, (SELECT count(*) FROM session_participants p WHERE p.session_id = s.id AND p.client_id <> "
            "'plenum' AND p.client_id NOT LIKE 'group-%') FROM sessions s WHERE s.probe = 0",
            [](const nlohmann::json& j) { return each(j, "id", "participant_count"); }},
           {"sessions: answers",
            "SELECT s.id, (SELECT count(*) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id WHERE "
            "sq.session_id = s.id AND sq.excluded_at IS NULL AND a.excluded_at IS NULL) FROM sessions s WHERE s.probe = 0",
            [](const nlohmann::json& j) { return each(j, "id", "answer_count"); }}}};
}

// Steps every statement of `sql` to its end, reading every column of every row; `row` sees
// each row of the last one.
template <class Row>
void run_sql(sqlite3* db, const std::string& sql, Row&& row) {
  const char* at = sql.c_str();
  while (*at != '\0') {
    sqlite3_stmt* st = nullptr;
    const char* rest = nullptr;
    bench::check(db, sqlite3_prepare_v2(db, at, -1, &st, &rest));
    at = rest;
    if (st == nullptr) continue;  // blank or a comment
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) (void)sqlite3_column_text(st, i);
      if (*at == '\0') row(st);
    }
    bench::check(db, rc);
    sqlite3_finalize(st);
  }
}

// The reference's time; with `seen`, also each check's figures from its rows.
double raw_ms(sqlite3* db, const Reference& ref, std::vector<Figures>* seen = nullptr) {
  const auto t0 = bench::Clock::now();
  for (const auto& sql : ref.sql) run_sql(db, sql, [](sqlite3_stmt*) {});
  for (const auto& c : ref.checks) {
    Figures got;
    run_sql(db, c.sql, [&](sqlite3_stmt* st) {
      const int n = sqlite3_column_count(st);
      if (sqlite3_column_type(st, n - 1) == SQLITE_NULL) return;  // as the command's null
      std::string key;
      for (int i = 0; i + 1 < n; ++i) key += (i ? "/" : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      got[key] = sqlite3_column_double(st, n - 1);
    });
    if (seen != nullptr) seen->push_back(std::move(got));
  }
  return bench::ms_since(t0);
}

// Says where the reference's figures differ from the command's answer; false when any do.
bool same_figures(const std::string& command, const std::string& answer, const Reference& ref,
                  const std::vector<Figures>& seen) {
  const auto j = nlohmann::json::parse(answer);
  bool same = true;
  for (std::size_t i = 0; i < ref.checks.size(); ++i) {
    const Check& c = ref.checks[i];
    const Figures want = c.of(j);
    const Figures& got = seen[i];
    std::string diff;
    int shown = 0;
    for (const auto& [k, v] : want) {
      auto it = got.find(k);
      if (it != got.end() && std::abs(it->second - v) <= c.within) continue;
      if (shown++ < 3) diff += fmt::format(" {}: command {}, SQL {};", k, v, it == got.end() ? "none" : fmt::format("{}", it->second));
    }
    for (const auto& [k, v] : got)
      if (!want.contains(k) && shown++ < 3) diff += fmt::format(" {}: command none, SQL {};", k, v);
    if (want.empty() && got.empty()) diff = " nothing to compare;";
    if (!diff.empty()) {
      fmt::print("  {} {}: the reference differs ({} keys of the command's {}):{}\n", command, c.what, shown, want.size(), diff);
      same = false;
    }
  }
  return same;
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

// Each command of the page beside its reference, alternating call and SQL in every round.
// The reference's figures are compared with the command's answer first; a reference that
// differs fails the run, and so does a command slower than twice its reference at p99
// (in a real run: the smoke run's sizes are too small for the ratio to mean anything).
struct Outcome {
  bool same = true, within = true;
};
Outcome bare_commands(const std::filesystem::path& file) {
  const int rounds = env_int("HW_ARCHIVE_ROUNDS", bench::sized(5, 1));
  const char* json_dir = std::getenv("HW_ARCHIVE_JSON");
  const char* only = std::getenv("HW_ARCHIVE_ONLY");
  const bool warm = env_int("HW_ARCHIVE_WARM", 0) != 0;
  bench::Commands cmds(file);
  sqlite3* db = bench::open_db(file);
  bench::run(db, "PRAGMA temp_store = MEMORY");  // the reference's small tables
  const std::string all = R"({"filter":{"from":null,"to":null,"course_id":null,"topic_id":null,"include_samples":false})";
  struct Entry {
    std::string name, args;
    Reference raw;
  };
  const std::vector<Entry> entries{
      {"stats_overview", all + R"(,"lang":null})", ref_overview()},
      {"stats_ticket_verlauf", all + "}", ref_tickets()},
      {"stats_topics", all + R"(,"lang":null})", ref_topics()},
      {"stats_topic_longitudinal", all + R"(,"topicId":null})", ref_topic_trend()},
      {"stats_times", all + R"(,"lang":null})", ref_times()},
      {"stats_questions", all + R"(,"lang":null})", ref_questions()},
      {"stats_courses", all + "}", ref_courses()},
      {"stats_kurs_verlauf", all + "}", ref_course_history()},
      {"archive_sessions", R"({"courseId":null})", ref_sessions()},
      {"stats_pattern_questions", R"({"topicId":null,"playlistId":null})", ref_patterns()},
  };
  fmt::print("{:<26} {:>22} {:>22} {:>10}\n", "command", "command p50 / p99 ms", "raw SQL p50 / p99 ms", "p99 ratio");
  Outcome out;
  for (const auto& e : entries) {
    if (only != nullptr && e.name != only) continue;
    const std::string answer = bench::call(cmds.d, e.name, e.args).json;  // both sides warm
    if (json_dir != nullptr) std::ofstream(std::filesystem::path(json_dir) / (e.name + ".json")) << answer << '\n';
    const bool with_raw = env_int("HW_ARCHIVE_RAW", 1) != 0;
    if (with_raw) {
      std::vector<Figures> seen;
      (void)raw_ms(db, e.raw, &seen);
      out.same = same_figures(e.name, answer, e.raw, seen) && out.same;
    }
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
    out.within = out.within && ratio <= 2.0;
    fmt::print("{:<26} {:>10.1f} / {:>9.1f} {:>10.1f} / {:>9.1f} {:>10.2f}\n", e.name, pct(ours, 0.5), pct(ours, 0.99),
               pct(raw, 0.5), pct(raw, 0.99), ratio);
    std::fflush(stdout);
  }
  sqlite3_close(db);
  fmt::print("every reference gives the command's figures: {}; every command within 2x its reference at p99: {}\n",
             out.same ? "yes" : "NO", out.within ? "yes" : "no");
  return out;
}

// The first column of the first row of `sql`, as an integer.
std::int64_t query_int(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  bench::check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
  const std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  return v;
}

// Where the base's two ways of reading the table meet, the digests set aside: filters of
// the sessions up to a date selecting about 30 to 70 % of the asked questions, each read
// through the index (each asked question's answers) and in ranges of row ids (the whole
// table), the median of three reads each.
void base_paths(const std::filesystem::path& file) {
  using Path = store::stats::BaseOptions::Path;
  auto st = bench::open_store(file);
  sqlite3* db = bench::open_db(file);
  const int sessions = static_cast<int>(query_int(db, "SELECT count(*) FROM sessions"));
  fmt::print("{:>8} {:>16} {:>16} {:>8}\n", "asked", "index ms", "ranges ms", "ratio");
  for (int pct : {30, 40, 50, 60, 70}) {
    const int k = std::max(1, sessions * pct / 100);
    store::stats::StatsFilter f;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT date(started_at) FROM sessions ORDER BY started_at, id LIMIT 1 OFFSET ?1", -1, &q, nullptr);
    sqlite3_bind_int(q, 1, k - 1);
    if (sqlite3_step(q) == SQLITE_ROW) f.to = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    double ms[2] = {0, 0};
    std::size_t n[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      std::vector<double> runs;
      for (int r = 0; r < 3; ++r) {
        const auto t0 = bench::Clock::now();
        auto base = st->with_lock([&](store::Connection& c) {
          return store::stats::prepare_filtered_answers(c, f, {.path = which == 0 ? Path::each_asked : Path::ranges});
        });
        runs.push_back(bench::ms_since(t0));
        if (!base) bench::die("base_paths: " + base.error().message());
        n[which] = base->answers.size();
      }
      std::sort(runs.begin(), runs.end());
      ms[which] = runs[1];
    }
    if (n[0] != n[1]) bench::die("base_paths: the two ways read different bases");
    const double asked = static_cast<double>(query_int(
        db, fmt::format("SELECT count(*) FROM session_questions sq JOIN sessions s ON s.id = sq.session_id WHERE "
                        "date(s.started_at) <= '{}'", f.to.value_or(""))));
    const double all = static_cast<double>(query_int(db, "SELECT count(*) FROM session_questions"));
    fmt::print("{:>7.0f}% {:>16.1f} {:>16.1f} {:>8.2f}\n", 100.0 * asked / all, ms[0], ms[1], ms[0] / ms[1]);
    std::fflush(stdout);
  }
  sqlite3_close(db);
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
  if (env_int("HW_ARCHIVE_COMMANDS", 1) != 0) {
    const Outcome o = bare_commands(app / "hallwerk.db");
    if (!o.same || (!o.within && !bench::smoke())) rc = 1;
  }
  if (env_int("HW_ARCHIVE_PATHS", 1) != 0) base_paths(app / "hallwerk.db");
  if (env_int("HW_ARCHIVE_BROWSER", 1) != 0 && bench::run_page_script("archive_page", app) != 0) rc = 1;
  if (keep == nullptr) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return rc;
}
