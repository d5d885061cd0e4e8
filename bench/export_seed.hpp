// The results of a semester for the export and read API benchmarks, written straight
// into a file database: 250 ended sessions of 100 named people and 20 questions of four
// types, 500,000 answers. Also the export's answer query without the store around it.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "raw_sqlite.hpp"
#include "smoke.hpp"

namespace hw::bench {

// The first figure of each pair is the full size and the second the small one. Answers grow with
// the product of all three: 250 x 100 x 20 gives the 500,000, while 10 x 20 x 20 gives 4,000. The
// question count is the same in both sizes, so each of the four types keeps five questions, and
// everybody sits in every session and answers everything.
inline const int kSessions = sized(250, 10), kPeople = sized(100, 20), kQuestions = 20;

// Every row but the answers gets a fixed id, so the database must not hold these ids yet. Doubled
// braces are fmt's escape for the JSON's own. The counters are split by division and remainder:
// with 100 people, i = 250 becomes session participant 251, session 3, person 51; with 20
// questions, i = 45 becomes session question 46, session 3, question 6, an open one. The answers
// then join both tables on the session. Sessions start four hours apart and last 90 minutes; their
// end time and client ids such as 'c250' let them pass those two filters of kAnswerQuery.
inline void seed_semester(store::Store& s) {
  exec_or_die(s, fmt::format(R"sql(
BEGIN;
INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Physik I', 'WS25', datetime('now'));
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {people})
INSERT INTO participants (id, course_id, display_name) SELECT i, 1, 'Person ' || i FROM n;
INSERT INTO topics (id, name) VALUES (1, 'Mechanik');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {questions})
INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at, updated_at)
SELECT i, 1, CASE i % 4 WHEN 0 THEN 'mc_single' WHEN 1 THEN 'numeric' WHEN 2 THEN 'open' ELSE 'poll' END,
  'Frage ' || i, 'Welche Antwort stimmt bei Aufgabe ' || i || '?',
  CASE i % 4
    WHEN 0 THEN '{{"choices":[{{"id":"a","text_md":"Erste"}},{{"id":"b","text_md":"Zweite"}},{{"id":"c","text_md":"Dritte"}},{{"id":"d","text_md":"Vierte"}}],"correct":["a"],"shuffle":true}}'
    WHEN 1 THEN '{{"answer":3,"tolerance":0.5,"unit":"m"}}'
    WHEN 2 THEN '{{"max_len":500}}'
    ELSE '{{"choices":[{{"id":"a","text_md":"Ja"}},{{"id":"b","text_md":"Nein"}}]}}' END,
  datetime('now'), datetime('now') FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions})
INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at)
SELECT i, 1, 'named', '123456', datetime('2025-01-01 08:00:00', '+' || (i * 4) || ' hours'),
  datetime('2025-01-01 09:30:00', '+' || (i * 4) || ' hours') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions} * {people} - 1)
INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)
SELECT i + 1, i / {people} + 1, i % {people} + 1, 'Person ' || (i % {people} + 1), 'c' || i, '2025-01-01 08:00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions} * {questions} - 1)
INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at, revealed_at)
SELECT i + 1, i / {questions} + 1, i % {questions} + 1, i % {questions}, '2025-01-01 08:05:00', '2025-01-01 08:06:00' FROM n;
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)
SELECT sq.id, sp.id,
  CASE q.qtype
    WHEN 'mc_single' THEN '{{"choice":"' || char(97 + sp.id % 4) || '","confidence":"sure"}}'
    WHEN 'numeric' THEN '{{"value":' || (sp.id % 7) || '.5}}'
    WHEN 'open' THEN '{{"text":"Meine Antwort Nummer ' || sp.id || ' mit etwas Text"}}'
    ELSE '{{"choice":"' || char(97 + sp.id % 2) || '"}}' END,
  '2025-01-01 08:05:30', (sp.id % 30) + 0.25
FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id
JOIN questions q ON q.id = sq.question_id;
COMMIT;
)sql", fmt::arg("people", kPeople), fmt::arg("questions", kQuestions), fmt::arg("sessions", kSessions)));
}

// The export's answer query, every column it reads.
inline constexpr const char* kAnswerQuery =
    "SELECT s.id, s.started_at, s.course_id, c.name, c.semester, s.playlist_id, coalesce(p.name, s.playlist_name), "
    "s.join_mode, s.join_verified, sp.id, sp.participant_id, sp.display_label, sp.client_id, sq.id, sq.sort_order, "
    "sq.round, q.id, q.qtype, q.title, q.topic_id, q.options_json, q.body_md, a.payload_json, a.time_taken_s, "
    "a.submitted_at, a.grade, a.grade_comment, a.cluster, s.question_lang, sq.shuffle, "
    "(sq.excluded_at IS NOT NULL OR a.excluded_at IS NOT NULL), p.i18n_json, s.playlist_i18n_json "
    "FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
    "JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id "
    "JOIN session_participants sp ON sp.id = a.session_participant_id "
    "LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = s.playlist_id "
    "WHERE sp.client_id <> 'plenum' AND s.ended_at IS NOT NULL AND s.probe = 0 "
    "ORDER BY s.started_at, s.id, sq.sort_order, sq.id, sp.id";

}  // namespace hw::bench
