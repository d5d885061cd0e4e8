// Builders for playlist rows, over the shared store fixture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/playlists/playlists.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::testing {

namespace pl = store::playlists;

// Tests build their rows with these helpers, which return the new id for the next call to use: a
// node needs its parent, an item needs a node and a question, a run needs a session and an item.
// Main playlists, sections and items go through the store's own code and follow its placement
// rules. The other helpers write SQL directly and can set up states that the editing operations
// refuse. A failed insert is recorded as a test failure.
class PlaylistFixture : public test::StoreFixture {
 protected:
  std::int64_t topic(const std::string& name, std::optional<std::int64_t> parent = {}, std::int64_t sort = 0,
                     int archived = 0) {
    // The insert and the reading of its row id share one locked call, because last_insert_rowid
    // reports the latest insert on the connection and another insert in between would change it.
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      auto n = c.execute("INSERT INTO topics (parent_id, name, sort_order, archived) VALUES (?1, ?2, ?3, ?4)", parent,
                         name, sort, archived);
      if (!n) return std::unexpected(n.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r.has_value());
    return *r;
  }
  // Questions join a scenario through their own scenario_id, so the scenario has to be created
  // before them.
  std::int64_t scenario(const std::string& title, std::int64_t topic_id, std::int64_t sort = 0,
                        const std::string& body = "") {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      auto n = c.execute("INSERT INTO scenarios (topic_id, title, body_md, sort_order) VALUES (?1, ?2, ?3, ?4)",
                         topic_id, title, body, sort);
      if (!n) return std::unexpected(n.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return *r;
  }
  // In the parameters sort comes before archived, while the statement binds archived as ?5 and
  // sort as ?6. Keep both orders in mind when adding a column, since the two values are integers
  // and a swap would compile.
  std::int64_t question(const std::string& title, const std::string& qtype = "mc_single",
                        std::optional<std::int64_t> topic_id = {}, std::int64_t sort = 0, int archived = 0,
                        std::optional<std::int64_t> scenario_id = {}, const std::string& options = "{}",
                        const std::string& i18n = "{}") {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      auto n = c.execute(
          "INSERT INTO questions (topic_id, qtype, title, options_json, created_at, updated_at, archived, sort_order,\n"
          "                       scenario_id, i18n_json)\n"
          "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'), ?5, ?6, ?7, ?8)",
          topic_id, qtype, title, options, archived, sort, scenario_id, i18n);
      if (!n) return std::unexpected(n.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return *r;
  }
  // Each new main playlist is placed in front of the existing ones, so a test that creates R and
  // then R2 lists R2 first.
  std::int64_t root(const std::string& name) {
    auto r = store::playlist_create(*store_, std::nullopt, name);
    EXPECT_TRUE(r.has_value());
    return *r;
  }
  std::int64_t section(std::int64_t parent, const std::string& name) {
    auto r = store::playlist_create(*store_, parent, name);
    EXPECT_TRUE(r.has_value());
    return *r;
  }
  // The kind is changed by SQL after creation, which bypasses playlist_set_complex and its nesting
  // checks. A test can so place a block anywhere, and has to keep to the nesting rules itself
  // where they matter.
  std::int64_t block(std::int64_t parent, const std::string& name) {
    auto s = section(parent, name);
    exec("UPDATE playlists SET kind = 'complex' WHERE id = " + std::to_string(s));
    return s;
  }
  // An item at an explicit position (or appended).
  std::int64_t item(std::int64_t node, std::int64_t q, std::optional<std::int64_t> sort = {}) {
    // append_item works on an open connection and chooses the position after the existing
    // children, so it has to run inside locked.
    auto r = locked([&](store::Connection& c) { return pl::append_item(c, node, q); });
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // The position is overwritten after the append and no sibling is renumbered, so gaps and equal
    // positions are possible.
    if (sort) exec("UPDATE playlist_items SET sort_order = " + std::to_string(*sort) + " WHERE id = " + std::to_string(*r));
    return *r;
  }
  // Sets the position of a section or block only, and leaves its siblings as they are. Items take
  // theirs through the sort argument of item().
  void set_sort(std::int64_t node, std::int64_t sort) {
    exec("UPDATE playlists SET sort_order = " + std::to_string(sort) + " WHERE id = " + std::to_string(node));
  }
  // Without a playlist the column is NULL, which gives a session that has nothing to offer. All
  // sessions share one join code, so tests tell them apart by id.
  std::int64_t session(std::optional<std::int64_t> playlist = {}) {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      auto n = c.execute(
          "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id) VALUES ('anonymous', '123456', "
          "datetime('now'), ?1)",
          playlist);
      if (!n) return std::unexpected(n.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r.has_value());
    return *r;
  }
  // A session question of the item; opened_at/closed_at as given (SQL text or NULL).
  std::int64_t run(std::int64_t session_id, std::int64_t item_id, const std::string& opened = "NULL",
                   const std::string& closed = "NULL") {
    // The question is read from the item, so the run's question and its item always belong
    // together.
    auto q = integer("SELECT question_id FROM playlist_items WHERE id = ?1", item_id);
    // The values for opened and closed go into the statement as SQL expressions, so callers pass
    // datetime('now') or NULL, and a literal time would need its own quotes.
    exec("INSERT INTO session_questions (session_id, question_id, playlist_item_id, opened_at, closed_at, sort_order) "
         "VALUES (" + std::to_string(session_id) + ", " + std::to_string(q) + ", " + std::to_string(item_id) + ", " +
         opened + ", " + closed + ", 0)");
    return integer("SELECT max(id) FROM session_questions");
  }
  // The client id is placed between quotes unchanged, so it must not contain a single quote.
  std::int64_t participant(std::int64_t session_id, const std::string& client) {
    exec("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) VALUES (" +
         std::to_string(session_id) + ", 'x', '" + client + "', datetime('now'))");
    return integer("SELECT max(id) FROM session_participants");
  }
  // The payload is quoted here, but grade and excluded are inserted as SQL expressions. A grade is
  // therefore passed as a bare number, and NULL means not graded or not excluded.
  void answer(std::int64_t sq, std::int64_t sp, const std::string& payload, const std::string& grade = "NULL",
              const std::string& excluded = "NULL") {
    exec("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, grade, "
         "excluded_at) VALUES (" + std::to_string(sq) + ", " + std::to_string(sp) + ", '" + payload +
         "', datetime('now'), " + grade + ", " + excluded + ")");
  }

  // The node's children as "i<id>"/"n<id>" with positions, in display order.
  std::string children(std::int64_t node) {
    // Items are selected with 0 and nodes with 1, and the sort runs by position, then by that
    // number, then by id. On equal positions an item therefore comes before a node. An item 5 at 0
    // and a section 3 at 1 give "i5@0 n3@1".
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::string> {
      auto rows = c.query<std::int64_t, std::int64_t, std::int64_t>(
          "SELECT 0, id, sort_order FROM playlist_items WHERE playlist_id = ?1 UNION ALL "
          "SELECT 1, id, sort_order FROM playlists WHERE parent_id = ?1 ORDER BY 3, 1, 2",
          node);
      if (!rows) return std::unexpected(rows.error());
      std::string s;
      for (auto& [k, id, so] : *rows) {
        if (!s.empty()) s += ' ';
        s += (k ? "n" : "i") + std::to_string(id) + "@" + std::to_string(so);
      }
      return s;
    });
    return r ? *r : "<error>";
  }
};

// Returns the text as a string, so that tests can compare it whole or search it for a part.
inline std::string msg(const AppError& e) { return e.message(); }

}  // namespace hw::testing
