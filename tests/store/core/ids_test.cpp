// Ids are never handed out twice: a page or tool holding the id of a deleted row must
// not reach a newer row through it.
#include <gtest/gtest.h>

#include "store/core/ids.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/playlists/playlists.hpp"
#include "../../support/store_fixture.hpp"

namespace hw {
namespace {

using store::Connection;

class Ids : public test::StoreFixture {};

// A new row of each table, the id left to SQLite.
struct NewRow {
  const char* table;
  const char* insert;
};
constexpr NewRow kNewRows[] = {
    {"topics", "INSERT INTO topics (name, created_at, updated_at) VALUES ('T', 'x', 'x')"},
    {"questions", "INSERT INTO questions (qtype, title, created_at, updated_at) VALUES ('open', 'Q', 'x', 'x')"},
    {"scenarios",
     "INSERT INTO scenarios (topic_id, title, body_md, created_at, updated_at) VALUES (1, 'S', '', 'x', 'x')"},
    {"playlists", "INSERT INTO playlists (kind, name, created_at, updated_at) VALUES ('root', 'P', 'x', 'x')"},
    {"courses", "INSERT INTO courses (name, semester, created_at) VALUES ('C', '', 'x')"},
    {"participants", "INSERT INTO participants (course_id, display_name, created_at) VALUES (1, 'N', 'x')"},
    {"sessions", "INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', 'K', 'x')"},
};

TEST_F(Ids, ADeletedNewestRowKeepsItsIdForItselfInEveryTable) {
  // The parents the rows refer to, kept apart from the tables under test.
  exec("INSERT INTO topics (id, name, created_at, updated_at) VALUES (1, 'parent', 'x', 'x');"
       "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'parent', '', 'x')");
  for (const auto& row : kNewRows) {
    SCOPED_TRACE(row.table);
    const std::string t = row.table;
    auto insert = [&] {
      exec(row.insert);
      return integer("SELECT max(id) FROM " + t);
    };
    const std::int64_t a = insert();
    const std::int64_t b = insert();
    exec("DELETE FROM " + t + " WHERE id = " + std::to_string(b));
    const std::int64_t c = insert();
    EXPECT_GT(c, b);
    // Several rows of one statement after a deletion: each above the deleted one.
    exec("DELETE FROM " + t + " WHERE id = " + std::to_string(c));
    exec(std::string(row.insert) + "; " + row.insert);
    EXPECT_EQ(integer("SELECT count(*) FROM " + t + " WHERE id > " + std::to_string(a)), 2);
    EXPECT_EQ(integer("SELECT min(id) FROM " + t + " WHERE id > " + std::to_string(a)), c + 1);
    // No stand-in row is left behind, and an explicit id is taken as given.
    EXPECT_EQ(integer("SELECT count(*) FROM " + t + " WHERE id IN (" + std::to_string(b) + ", " +
                      std::to_string(c) + ")"),
              0);
    auto r = locked([&](Connection& conn) { return store::highest_id(conn, t); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c + 2);
  }
  EXPECT_EQ(integer("SELECT count(*) FROM hw_ids WHERE held IS NOT NULL"), 0);
}

TEST_F(Ids, AStaleIdActsOnNothingTheTrashRestoresTheOldIdAndAReopenKeepsTheMark) {
  open_file("hw-ids-");
  std::int64_t id = 0;
  for (int i = 0; i < 17; ++i) {
    auto p = store::playlist_create(store(), std::nullopt, "P" + std::to_string(i));
    ASSERT_TRUE(p) << p.error().message();
    id = *p;
  }
  ASSERT_TRUE(store::playlist_delete(store(), id));
  auto fresh = store::playlist_create(store(), std::nullopt, "neu");
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, id);

  // The old id reaches nothing: the new playlist stays, no second trash entry appears.
  EXPECT_FALSE(store::playlist_delete(store(), id));
  EXPECT_EQ(integer("SELECT count(*) FROM playlists WHERE id = ?1", *fresh), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 1);

  // The trash gives the deleted playlist back under its own id, and the mark stays
  // where it is: the entry holds no bookkeeping of it.
  const std::int64_t entry = integer("SELECT id FROM papierkorb");
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE inhalt LIKE '%playlists%'"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE inhalt LIKE '%hw_ids%'"), 0);
  auto back = store::papierkorb_restore(store(), entry);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", id), "P16");
  EXPECT_EQ(integer("SELECT top FROM hw_ids WHERE tbl = 'playlists'"), id);

  // Deleted newest once more, the mark survives closing and opening the file.
  ASSERT_TRUE(store::playlist_delete(store(), *fresh));
  auto path = dir_ / "hallwerk.db";
  store_.reset();
  auto s = store::Store::open(path);
  ASSERT_TRUE(s) << s.error().message;
  store_ = std::move(*s);
  auto again = store::playlist_create(store(), std::nullopt, "danach");
  ASSERT_TRUE(again);
  EXPECT_GT(*again, *fresh);
}

}  // namespace
}  // namespace hw
