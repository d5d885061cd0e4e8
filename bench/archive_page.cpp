// The analytics page at real size: fills an app folder's database file with 50,000 questions,
// 400 ended sessions in 4 courses, each asking 25 of 1,000 played questions (single choice and
// open) of 300 people, 3,000,000 answers; then runs bench/archive_page.mjs against the program
// beside this benchmark, which times each tab's first view and the switch between sessions in
// headless Chromium beside the bare commands the page waits for, in the same run.
#include <fmt/format.h>

#include <string>

#include "page_bench.hpp"

namespace {

constexpr int kQuestions = 50'000, kPlayed = 1'000, kSessions = 400, kAsked = 25, kPeople = 300, kCourses = 4;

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

}  // namespace

int main() {
  return hw::bench::run_page_bench("archive_page", fmt::format("{} questions, {} sessions, {} answers", kQuestions, kSessions, kSessions * kAsked * kPeople), fill);
}
