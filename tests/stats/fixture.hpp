// The statistics tests' database: a fresh store with one-line builders for the rows a
// finished session leaves, and the command table to read the statistics back as the
// pages get them.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "../support/store_fixture.hpp"

namespace hw::commands {

using nlohmann::json;
using OI = std::optional<std::int64_t>;

// Builders return the new row's id, which the next builder takes, so a test works down from
// topic() or course() through question(), session() and person() to asked() and answer(). Rows go
// straight in by SQL, while call() and ok() read back through the dispatcher, so both sides must
// see the same store.
class Stats : public test::StoreFixture {
 protected:
  // The base SetUp has to run first, since store() is used right after it. The shared_ptr gets an
  // empty deleter: states can hold and drop it without destroying a store it does not own.
  void SetUp() override {
    StoreFixture::SetUp();
    states.manage(std::shared_ptr<store::Store>(&store(), [](store::Store*) {}));
  }

  // Makes the callback-based dispatcher synchronous: get() blocks until the callback fills the
  // promise. The lambda holds `done` by reference, which works because this frame waits for the
  // answer. The callback may run only once, as a second set_value throws.
  Answer call(const std::string& name, const json& args) {
    std::promise<Answer> done;
    auto p = Payload::json(args.dump());
    EXPECT_TRUE(d.invoke(Invocation{name, std::move(*p), "cockpit", [&](Answer a) { done.set_value(std::move(a)); }}));
    return done.get_future().get();
  }
  // Takes args by value, so adding the empty filter leaves the caller's object alone; a filter
  // already given is kept. ordered_json keeps the reply's keys in the order they were sent.
  nlohmann::ordered_json ok(const std::string& name, json args = json::object()) {
    if (!args.contains("filter")) args["filter"] = json::object();
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return nlohmann::ordered_json::parse(a.json);
  }

  // Arguments fill ?1, ?2 and so on by position. The rowid is read inside the same locked call as
  // the insert, on the same connection, so it belongs to this row. A failed insert marks the test
  // as failed but does not stop it, and yields -1.
  template <class... A>
  std::int64_t add(const std::string& sql, const A&... args) {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      auto n = c.execute(sql, args...);
      if (!n) return std::unexpected(n.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r.value_or(-1);
  }
  std::int64_t topic(const std::string& name, OI parent = std::nullopt, int archived = 0, int sample = 0,
                     int sort = 0) {
    // The values follow the column list, not the parameter list: sort comes last in the signature
    // but third here.
    return add("INSERT INTO topics (parent_id, name, sort_order, archived, is_sample) VALUES (?1, ?2, ?3, ?4, ?5)",
               parent, name, sort, archived, sample);
  }
  std::int64_t course(const std::string& name, int sample = 0) {
    return add("INSERT INTO courses (name, semester, created_at, is_sample) VALUES (?1, '', datetime('now'), ?2)", name,
               sample);
  }
  std::int64_t question(const std::string& qtype, const std::string& title, OI topic_id = std::nullopt,
                        const std::string& options = "{}", OI budget = std::nullopt, const std::string& body = "Text",
                        const std::string& i18n = "{}", int archived = 0, const std::string& created = "2024-01-01") {
    // ?6 is used twice, so updated_at equals created_at.
    return add("INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at, "
               "i18n_json, time_budget_s, archived) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9)",
               topic_id, qtype, title, body, options, created, i18n, budget, archived);
  }
  std::int64_t session(const std::string& started, bool ended = true, int probe = 0, OI course_id = std::nullopt,
                       OI playlist = std::nullopt) {
    // An ended session closes one hour after its start: '2024-01-01 10:00:00' gives '2024-01-01
    // 11:00:00'. Without an ELSE the CASE yields NULL, which leaves the session open. `started`
    // must be a date SQLite can parse, or ended_at becomes NULL as well.
    return add("INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at, probe, playlist_id) "
               "VALUES (?1, 'anonymous', '123456', ?2, CASE WHEN ?3 THEN datetime(?2, '+1 hour') END, ?4, ?5)",
               course_id, started, ended ? 1 : 0, probe, playlist);
  }
  std::int64_t person(std::int64_t session_id, const std::string& client, const std::string& label = "x",
                      OI participant = std::nullopt) {
    return add("INSERT INTO session_participants (session_id, display_label, client_id, joined_at, participant_id) "
               "VALUES (?1, ?3, ?2, datetime('now'), ?4)",
               session_id, client, label, participant);
  }
  // Opened, and revealed unless `revealed` is false.
  std::int64_t asked(std::int64_t session_id, std::int64_t question_id, int sort = 0, int round = 1,
                     const std::string& opened = "2024-01-01 10:00:00", const std::string& closed = "",
                     bool revealed = true) {
    // An empty `closed` is stored as NULL, and a revealed question gets its opening time as
    // revealed_at.
    return add("INSERT INTO session_questions (session_id, question_id, sort_order, round, opened_at, closed_at, "
               "revealed_at) VALUES (?1, ?2, ?3, ?4, ?5, NULLIF(?6, ''), CASE WHEN ?7 THEN ?5 END)",
               session_id, question_id, sort, round, opened, closed, revealed ? 1 : 0);
  }
  std::int64_t answer(std::int64_t sq, std::int64_t sp, const std::string& payload, OI grade = std::nullopt,
                      std::optional<double> time = std::nullopt) {
    return add("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, grade, "
               "time_taken_s) VALUES (?1, ?2, ?3, datetime('now'), ?4, ?5)",
               sq, sp, payload, grade, time);
  }

  Table table = build_table();
  States states;
  // Declared last because members are built in order of declaration, and the dispatcher needs
  // table and states to exist already.
  Dispatcher d{table, states};
};


}  // namespace hw::commands
