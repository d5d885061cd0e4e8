// The rows a session needs, over the shared store fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../support/store_fixture.hpp"

namespace hw::test {

class LiveStoreTest : public StoreFixture {
 protected:
  // The first column of the first row as text; "<null>" for NULL, "<none>" without a row.
  std::string text(const std::string& q) {
    // Values, not column types, are compared: SQLite's own text of the value.
    using Text = std::optional<std::optional<std::string>>;
    auto r = locked([&](store::Connection& c) -> store::DbResult<Text> {
      HW_TRY(st, c.prepare(q));
      HW_TRY(has, st.step());
      if (!has) return Text();
      return Text(st.opt_text(0));
    });
    if (!r) return "<error: " + r.error().message + ">";
    if (!*r) return "<none>";
    return **r ? ***r : std::string("<null>");
  }
  // A question row; `tags` "sofort" without topic makes it an instant question.
  void question(std::int64_t id, const std::string& tags = "") {
    exec("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) VALUES (" + std::to_string(id) +
        ", 'open', 'Q', '" + tags + "', datetime('now'), datetime('now'))");
  }
  void node(std::int64_t id, std::optional<std::int64_t> parent, const std::string& kind = "section") {
    exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (" + std::to_string(id) + ", " +
        (parent ? std::to_string(*parent) : std::string("NULL")) + ", '" + kind + "', 'N')");
  }
  void item(std::int64_t id, std::int64_t node_id, std::int64_t question_id) {
    exec("INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (" + std::to_string(id) + ", " +
        std::to_string(node_id) + ", " + std::to_string(question_id) + ")");
  }
  std::int64_t session_question(std::int64_t session, std::int64_t question_id,
                                std::optional<std::int64_t> item_id = std::nullopt) {
    exec("INSERT INTO session_questions (session_id, question_id, sort_order, playlist_item_id) VALUES (" +
        std::to_string(session) + ", " + std::to_string(question_id) + ", 0, " +
        (item_id ? std::to_string(*item_id) : std::string("NULL")) + ")");
    return integer("SELECT max(id) FROM session_questions");
  }
  std::int64_t plain_session() {
    exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '000000', datetime('now'))");
    return integer("SELECT max(id) FROM sessions");
  }
};

}  // namespace hw::test
