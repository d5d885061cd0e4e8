/*
 * Fills a test database with the topics, scenarios, questions, playlists and sessions that
 * question bank tests refer to. Topics, scenarios and questions go through the store's own create
 * functions, the other rows through plain inserts under the store's lock. A builder that fails
 * marks the test as failed and returns 0 instead of stopping it, so a test that goes on works with
 * an id of 0.
 */
#include "bank_fixture.hpp"

#include "i18n.hpp"

namespace hw::test {

// Opens the database file itself and does not call StoreFixture::SetUp.
void BankTest::SetUp() {
  i18n::set_language("de");
  open_file("hw-bank-");
}

std::int64_t BankTest::topic(const std::string& name, std::optional<std::int64_t> parent) {
  auto r = store::topic_create(*store_, parent, name, std::nullopt);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : 0;
}

std::int64_t BankTest::scenario(std::int64_t topic_id, const std::string& title) {
  auto r = store::scenario_create(*store_, topic_id, title, "Fall", "{}");
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : 0;
}

// Static and free of database access, so a test can change the returned input before it creates
// the question.
store::questions::QuestionInput BankTest::mc(const std::string& title, std::optional<std::int64_t> topic_id) {
  store::questions::QuestionInput in;
  in.topic_id = topic_id;
  in.qtype = "mc_single";
  in.title = title;
  in.body_md = "Welche?";
  in.options_json =
      R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":["a"]})";
  return in;
}

std::int64_t BankTest::question(const std::string& title, std::optional<std::int64_t> topic_id) {
  auto r = store::question_create(*store_, mc(title, topic_id), std::nullopt);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : 0;
}

// The kind follows from the parent: none gives a root, any parent a section.
std::int64_t BankTest::playlist(const std::string& name, std::optional<std::int64_t> parent) {
  auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
    auto x = c.execute("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, ?2, ?3)", parent,
                       parent ? "section" : "root", name);
    if (!x) return std::unexpected(x.error());
    // Read under the same lock as the insert, because the value belongs to the connection and a
    // later insert would replace it.
    return c.last_insert_rowid();
  });
  EXPECT_TRUE(r);
  return r ? *r : 0;
}

std::int64_t BankTest::item(std::int64_t playlist_id, std::int64_t question_id) {
  auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
    auto x = c.execute("INSERT INTO playlist_items (playlist_id, question_id) VALUES (?1, ?2)", playlist_id,
                       question_id);
    if (!x) return std::unexpected(x.error());
    return c.last_insert_rowid();
  });
  EXPECT_TRUE(r);
  return r ? *r : 0;
}

std::int64_t BankTest::session(std::int64_t question_id, const std::string& started_at) {
  auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
    auto x = c.execute("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', 'X', ?1)",
                       started_at);
    if (!x) return std::unexpected(x.error());
    // Must be read before the next insert, which would make it the id of the session_questions
    // row.
    std::int64_t sid = c.last_insert_rowid();
    auto y = c.execute("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)", sid,
                       question_id);
    if (!y) return std::unexpected(y.error());
    return sid;
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : 0;
}

}  // namespace hw::test
