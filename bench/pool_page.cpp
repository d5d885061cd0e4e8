// The pool page on a large question bank: fills an app folder's database file with 50,000
// questions in 500 topics (50 subjects of 10 topics), then runs bench/pool_page.mjs against
// the program beside this benchmark, which times the page in headless Chromium beside the
// bare commands of the same run.
#include <fmt/format.h>

#include <string>

#include "page_bench.hpp"

namespace {

constexpr int kSubjects = 50;
constexpr int kTopicsPerSubject = 9;  // 50 subjects + 450 topics below them = 500 topics
const int kQuestions = hw::bench::sized(50'000, 2'000);

std::string fill() {
  const int topics = kSubjects * (1 + kTopicsPerSubject);
  // Subjects 1..50 at the top; topic t > 50 lies under subject 1 + (t - 51) / 9. Each topic
  // holds 100 questions whose titles and texts draw from a small vocabulary, so that a
  // search finds some of them.
  return fmt::format(
      "BEGIN;"
      "INSERT INTO topics (id, parent_id, name, sort_order) SELECT v, CASE WHEN v <= {0} THEN NULL ELSE 1 + (v - {0} - 1) / {1} END, "
      "CASE WHEN v <= {0} THEN 'Fach ' || v ELSE 'Thema ' || v END, v FROM "
      "(WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < {2}) SELECT v FROM s);"
      "CREATE TEMP TABLE w(i INTEGER PRIMARY KEY, t TEXT NOT NULL);"
      "INSERT INTO temp.w VALUES (0,'Mittelwert'),(1,'Varianz'),(2,'Stichprobe'),(3,'Median'),(4,'Quantil'),"
      "(5,'Regression'),(6,'Korrelation'),(7,'Hypothese'),(8,'Intervall'),(9,'Verteilung'),(10,'Streuung'),(11,'Modus');"
      "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, tags, sort_order, created_at, updated_at) "
      "SELECT k, 1 + (k - 1) % {2}, 'open', (SELECT t FROM temp.w WHERE i = k % 12) || ' ' || k, "
      "'Was beschreibt ' || (SELECT t FROM temp.w WHERE i = (k * 7) % 12) || ' bei ' || (SELECT t FROM temp.w WHERE i = (k * 5) % 12) || '?', "
      "'{{}}', '', k, datetime('now'), datetime('now') FROM "
      "(WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < {3}) SELECT k FROM s);"
      "DROP TABLE temp.w;"
      "COMMIT",
      kSubjects, kTopicsPerSubject, topics, kQuestions);
}

}  // namespace

int main() {
  return hw::bench::run_page_bench("pool_page", fmt::format("{} questions in {} topics", kQuestions, kSubjects * (1 + kTopicsPerSubject)), fill);
}
