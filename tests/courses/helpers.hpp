// A migrated in-memory store and small SQL helpers for the course and archive tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

namespace hw::testing {

// Gives each test its own fresh database and builds rows in it through raw SQL. SetUp opens the
// store, and every helper then reaches it through `with_lock`. The `add_…` helpers format one
// INSERT and hand it to `insert`, whose returned row id is the key for the next helper down:
// course, person, session, session question, answer. Text arguments are spliced into the statement
// as they stand, so an apostrophe has to arrive doubled, as in `O''Neil`.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language is set on both sides of a test, so one that switches it does not change the
    // messages the next one sees.
    i18n::set_language("de");
    auto s = store::Store::open_in_memory();
    // A throw here counts as a fatal failure in GoogleTest, so the test body does not run with an
    // empty `store_`.
    if (!s) throw std::runtime_error(s.error().message);
    store_ = std::move(*s);
  }
  void TearDown() override { i18n::set_language("de"); }

  store::Store& store() { return *store_; }

  // Runs a batch of SQL on the store's connection; a failure fails the test.
  void exec(const std::string& sql) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.exec(sql); });
    // ASSERT leaves only `exec`, not the calling test, which runs on with the failure recorded.
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  // The first column of the first row (nullopt for no row or NULL).
  template <class T = std::int64_t>
  std::optional<T> value(const std::string& sql) {
    auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::optional<T>> {
      auto v = c.query_value<std::optional<T>>(sql);
      if (!v) return std::unexpected(v.error());
      // The outer optional is empty when there is no row, the inner one when the column is NULL;
      // both collapse into one nullopt here.
      return v->value_or(std::nullopt);
    });
    if (!r) throw std::runtime_error(sql + ": " + r.error().message);
    return *r;
  }
  // No row or NULL gives -1, which a `COUNT(*)` cannot return.
  std::int64_t count(const std::string& sql) { return value<std::int64_t>(sql).value_or(-1); }
  std::int64_t insert(const std::string& sql) {
    auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      if (auto e = c.exec(sql); !e) return std::unexpected(e.error());
      // Read under the same lock as the INSERT, so no other user of the store's lock can insert in
      // between and change the id.
      return c.last_insert_rowid();
    });
    if (!r) throw std::runtime_error(sql + ": " + r.error().message);
    return *r;
  }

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
    // Any state other than "ended" or "paused" leaves all three columns NULL and so means running.
    // "paused" gives no end, a suspension at 10:30 and `{}` as its JSON. These times are fixed: a
    // caller passing `started` after 11:00 gets an ended session that ends before it began.
    std::string ended = state == "ended" ? "'2026-01-01 11:00:00'" : "NULL";
    std::string paused = state == "paused" ? "'2026-01-01 10:30:00'" : "NULL";
    std::string suspend_json = state == "paused" ? "'{}'" : "NULL";
    return insert("INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at, suspended_at, "
                  "suspend_json, probe) VALUES (" +
                  (course ? std::to_string(*course) : "NULL") + ", 'named', '123456', '" + started + "', " + ended +
                  ", " + paused + ", " + suspend_json + ", " + std::to_string(probe) + ")");
  }
  // Without `participant` the row has a NULL `participant_id` and is tied to no course member.
  std::int64_t add_session_person(std::int64_t session, const std::string& client,
                                  std::optional<std::int64_t> participant = std::nullopt,
                                  const std::string& joined = "2026-01-01 10:00:00") {
    return insert("INSERT INTO session_participants (session_id, participant_id, display_label, client_id, "
                  "joined_at) VALUES (" +
                  std::to_string(session) + ", " + (participant ? std::to_string(*participant) : "NULL") +
                  ", 'label', '" + client + "', '" + joined + "')");
  }
  std::int64_t add_question(const std::string& qtype = "open", const std::string& title = "Frage",
                            const std::string& i18n = "{}") {
    return insert("INSERT INTO questions (qtype, title, body_md, created_at, updated_at, i18n_json) VALUES ('" +
                  qtype + "', '" + title + "', 'Text', datetime('now'), datetime('now'), '" + i18n + "')");
  }
  // A session question; `opened` false leaves it prepared only.
  std::int64_t add_session_question(std::int64_t session, std::int64_t question, int sort, bool opened = true,
                                    std::optional<std::int64_t> item = std::nullopt) {
    // The fixed opening time, 10:05, falls between the default start at 10:00 and the pause at
    // 10:30.
    return insert("INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, playlist_item_id) "
                  "VALUES (" +
                  std::to_string(session) + ", " + std::to_string(question) + ", " + std::to_string(sort) + ", " +
                  (opened ? "'2026-01-01 10:05:00'" : "NULL") + ", " + (item ? std::to_string(*item) : "NULL") + ")");
  }
  // Takes the ids returned by `add_session_question` and `add_session_person`; nothing here checks
  // that both belong to the same session.
  std::int64_t add_answer(std::int64_t sq, std::int64_t sp, const std::string& payload = "{\"text\":\"a\"}") {
    return insert("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
                  "VALUES (" +
                  std::to_string(sq) + ", " + std::to_string(sp) + ", '" + payload + "', datetime('now'))");
  }

 private:
  std::unique_ptr<store::Store> store_;
};

}  // namespace hw::testing
