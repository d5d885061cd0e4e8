// A fresh in-memory store with one-line SQL helpers and the rows a session needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

namespace hw::test {

class LiveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::Store::open_in_memory();
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::shared_ptr<store::Store>(std::move(*s));
  }
  void sql(const std::string& text) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.exec(text); });
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  // The first column of the first row as text; "<null>" for NULL, "<none>" without a row.
  std::string text(const std::string& q) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.query_value<std::optional<std::string>>(q); });
    if (!r) return "<error: " + r.error().message + ">";
    if (!*r) return "<none>";
    return **r ? ***r : std::string("<null>");
  }
  std::int64_t integer(const std::string& q) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.query_value<std::int64_t>(q); });
    return r && *r ? **r : -1;
  }
  template <class F>
  auto locked(F&& f) {
    return store_->with_lock(std::forward<F>(f));
  }
  // A question row; `tags` "sofort" without topic makes it an instant question.
  void question(std::int64_t id, const std::string& tags = "") {
    sql("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) VALUES (" + std::to_string(id) +
        ", 'open', 'Q', '" + tags + "', datetime('now'), datetime('now'))");
  }
  void node(std::int64_t id, std::optional<std::int64_t> parent, const std::string& kind = "section") {
    sql("INSERT INTO playlists (id, parent_id, kind, name) VALUES (" + std::to_string(id) + ", " +
        (parent ? std::to_string(*parent) : std::string("NULL")) + ", '" + kind + "', 'N')");
  }
  void item(std::int64_t id, std::int64_t node_id, std::int64_t question_id) {
    sql("INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (" + std::to_string(id) + ", " +
        std::to_string(node_id) + ", " + std::to_string(question_id) + ")");
  }
  std::int64_t session_question(std::int64_t session, std::int64_t question_id,
                                std::optional<std::int64_t> item_id = std::nullopt) {
    sql("INSERT INTO session_questions (session_id, question_id, sort_order, playlist_item_id) VALUES (" +
        std::to_string(session) + ", " + std::to_string(question_id) + ", 0, " +
        (item_id ? std::to_string(*item_id) : std::string("NULL")) + ")");
    return integer("SELECT max(id) FROM session_questions");
  }
  std::int64_t plain_session() {
    sql("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '000000', datetime('now'))");
    return integer("SELECT max(id) FROM sessions");
  }

  std::shared_ptr<store::Store> store_;
};

}  // namespace hw::test
