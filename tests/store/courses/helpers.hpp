// Row builders for the course and archive tests, over the shared store fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../../support/store_fixture.hpp"

namespace hw::testing {

// The store fixture with builders for courses, sessions and their rows.
class StoreTest : public test::StoreFixture {
 protected:
  // A query without a result gives -1, so a test expecting 0 rows cannot pass because its query
  // yielded nothing.
  std::int64_t count(const std::string& sql) { return value(sql).value_or(-1); }

  // The name goes into the SQL text as it stands, so a single quote in it would end the literal.
  // The same holds for the text arguments of the builders below.
  std::int64_t add_course(const std::string& name) {
    return insert("INSERT INTO courses (name, semester, created_at) VALUES ('" + name + "', '', datetime('now'))");
  }
  std::int64_t add_person(std::int64_t course, const std::string& name) {
    return insert("INSERT INTO participants (course_id, display_name) VALUES (" + std::to_string(course) + ", '" +
                  name + "')");
  }
  // A session; `state` is "ended", "running" or "paused".
  std::int64_t add_session(std::optional<std::int64_t> course, const std::string& state = "ended",
                           const std::string& started = "2026-01-01 10:00:00", int probe = 0) {
    // The end time is fixed and does not follow `started`; a test that moves the start and needs a
    // sensible duration has to set `ended_at` itself.
    std::string ended = state == "ended" ? "'2026-01-01 11:00:00'" : "NULL";
    std::string paused = state == "paused" ? "'2026-01-01 10:30:00'" : "NULL";
    // A paused session gets both a suspension time and a suspension record and has no end. A
    // running one has NULL in all three columns, as does any state other than the two tested here.
    std::string suspend_json = state == "paused" ? "'{}'" : "NULL";
    return insert("INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at, suspended_at, "
                  "suspend_json, probe) VALUES (" +
                  (course ? std::to_string(*course) : "NULL") + ", 'named', '123456', '" + started + "', " + ended +
                  ", " + paused + ", " + suspend_json + ", " + std::to_string(probe) + ")");
  }
  // Without `participant` the row is a guest, not linked to a person of the course. The default
  // joining time equals the default start of a session.
  std::int64_t add_session_person(std::int64_t session, const std::string& client,
                                  std::optional<std::int64_t> participant = std::nullopt,
                                  const std::string& joined = "2026-01-01 10:00:00") {
    return insert("INSERT INTO session_participants (session_id, participant_id, display_label, client_id, "
                  "joined_at) VALUES (" +
                  std::to_string(session) + ", " + (participant ? std::to_string(*participant) : "NULL") +
                  ", 'label', '" + client + "', '" + joined + "')");
  }
  // `i18n` is stored as JSON text, and the default is an empty object.
  std::int64_t add_question(const std::string& qtype = "open", const std::string& title = "Frage",
                            const std::string& i18n = "{}") {
    return insert("INSERT INTO questions (qtype, title, body_md, created_at, updated_at, i18n_json) VALUES ('" +
                  qtype + "', '" + title + "', 'Text', datetime('now'), datetime('now'), '" + i18n + "')");
  }
  // A session question; `opened` false leaves it prepared only.
  std::int64_t add_session_question(std::int64_t session, std::int64_t question, int sort, bool opened = true,
                                    std::optional<std::int64_t> item = std::nullopt) {
    // The opening time lies five minutes after the default start, within the hour an ended session
    // lasts by default.
    return insert("INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, playlist_item_id) "
                  "VALUES (" +
                  std::to_string(session) + ", " + std::to_string(question) + ", " + std::to_string(sort) + ", " +
                  (opened ? "'2026-01-01 10:05:00'" : "NULL") + ", " + (item ? std::to_string(*item) : "NULL") + ")");
  }
  // `sq` and `sp` are the row ids returned by the session question and session person builders.
  // The submission time is the current time, unlike the fixed times of the session rows.
  std::int64_t add_answer(std::int64_t sq, std::int64_t sp, const std::string& payload = "{\"text\":\"a\"}") {
    return insert("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
                  "VALUES (" +
                  std::to_string(sq) + ", " + std::to_string(sp) + ", '" + payload + "', datetime('now'))");
  }

};

}  // namespace hw::testing
