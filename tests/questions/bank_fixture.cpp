/*
 * Gives the question bank tests a fresh database per test and short helpers to fill and query it.
 * SetUp opens a store in a new temporary directory, the helpers work through that store, and
 * TearDown drops the store and deletes the directory. The creating helpers return the new row's
 * id, or 0 after recording a test failure, so a test can chain them: a topic, then a question in
 * it, then a playlist item or session for that question.
 */
#include "bank_fixture.hpp"

#include <random>

#include "i18n.hpp"

namespace hw::test {

void BankTest::SetUp() {
  i18n::set_language("de");
  std::random_device rd;
  // Two random numbers in the name keep test processes running at the same time out of each
  // other's directories.
  dir_ = std::filesystem::temp_directory_path() / ("hw-bank-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  auto s = store::Store::open(dir_ / "hallwerk.db");
  // Ends SetUp before the result is dereferenced, as a failed open holds no store to move out.
  ASSERT_TRUE(s) << s.error().message;
  store_ = std::move(*s);
}

void BankTest::TearDown() {
  // The store goes first so that it does not outlive its files.
  store_.reset();
  std::error_code ec;
  // With the error code argument a failed removal does not throw, and the result is ignored.
  std::filesystem::remove_all(dir_, ec);
}

void BankTest::exec(const std::string& sql) {
  auto r = store_->with_lock([&](store::Connection& c) { return c.exec(sql); });
  // ASSERT leaves just this helper; the calling test goes on after a failed statement.
  ASSERT_TRUE(r) << r.error().message << "\n" << sql;
}

std::int64_t BankTest::integer(const std::string& sql) {
  auto r = store_->with_lock([&](store::Connection& c) { return c.query_value<std::int64_t>(sql); });
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  // A failed query and one without a row both give -999999, but just the former records a failure.
  return r && *r ? **r : -999999;
}

std::optional<std::string> BankTest::text(const std::string& sql) {
  auto r = store_->with_lock([&](store::Connection& c) { return c.query_value<std::optional<std::string>>(sql); });
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  // The outer optional is empty when there is no row, the inner one when the value is NULL; both
  // reach the caller as nullopt.
  if (!r || !*r) return std::nullopt;
  return **r;
}

// Turns each result row into one string with '|' between columns, so tests can compare whole
// tables. NULL is written as the word NULL and can't be told from a text with those letters.
std::vector<std::string> BankTest::rows(const std::string& sql) {
  auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::vector<std::string>> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> out;
    for (;;) {
      auto has = st->step();
      if (!has) return std::unexpected(has.error());
      // A step without a row marks the end, and the lines gathered so far are the result.
      if (!*has) return out;
      std::string line;
      for (int i = 0; i < st->column_count(); ++i) {
        if (i) line += '|';
        line += st->is_null(i) ? std::string("NULL") : st->text(i);
      }
      out.push_back(line);
    }
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::vector<std::string>{};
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

// Builds the input without storing it, so a test can alter fields before creating the question.
// Choice a of the three is correct.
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

std::int64_t BankTest::playlist(const std::string& name, std::optional<std::int64_t> parent) {
  auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
    // Written in SQL directly; a playlist with a parent becomes a section and one without becomes
    // a root.
    auto x = c.execute("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, ?2, ?3)", parent,
                       parent ? "section" : "root", name);
    if (!x) return std::unexpected(x.error());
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
    // Read under the same lock as the insert, so that no other user of the lock can insert in
    // between.
    return c.last_insert_rowid();
  });
  EXPECT_TRUE(r);
  return r ? *r : 0;
}

// Creates a session holding one question. The start time comes from the caller, so tests can place
// sessions in a chosen order.
std::int64_t BankTest::session(std::int64_t question_id, const std::string& started_at) {
  auto r = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
    auto x = c.execute("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', 'X', ?1)",
                       started_at);
    if (!x) return std::unexpected(x.error());
    // Saved before the second insert, after which the last row id would belong to
    // session_questions.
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
