// Restoring an entry after the database moved on: rowids and uids taken by new rows,
// sample-set rows, participant ids inside group rounds, and rows whose cascading parent
// is gone for good.
#include <string>
#include <vector>

#include "store/papierkorb/papierkorb.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::test {
namespace {

namespace pk = store::papierkorb;
using store::Connection;

class RestoreAfterChanges : public StoreFixture {
 protected:
  void delete_into_trash(const std::string& deletion) {
    auto r = locked([&](Connection& c) {
      return pk::delete_with_snapshot(c, "topic", "Eintrag", [&](Connection& cc) -> Result<void> {
        if (auto e = cc.exec(deletion); !e) return fail(AppError::db(e.error()));
        return {};
      });
    });
    ASSERT_TRUE(r) << r.error().message();
  }
};

constexpr const char* kUid = "0123456789abcdef0123456789abcdef";

TEST_F(RestoreAfterChanges, TakenRowsAndKeysAreResolvedByTheirRule) {
  struct Case {
    const char* name;
    std::string setup, deletion, meanwhile;
    // query -> its rows after the restore
    std::vector<std::pair<std::string, std::vector<std::string>>> expect;
  };
  const std::string q = "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at, uid) VALUES ";
  const std::vector<Case> cases = {
      {"a topic's rowid and a question's uid and rowid taken",
       "INSERT INTO topics (id, name) VALUES (1, 'Alt');" + q + "(10, 1, 'open', 'Ohm', 'x', 'x', '" + kUid +
           "'), (11, 1, 'open', 'Kirchhoff', 'x', 'x', NULL)",
       "DELETE FROM questions WHERE topic_id = 1; DELETE FROM topics WHERE id = 1",
       "INSERT INTO topics (id, name) VALUES (1, 'Neu');" + q + "(11, 1, 'open', 'Besetzt', 'x', 'x', NULL), (20, 1, "
           "'open', 'Fremd', 'x', 'x', '" + kUid + "')",
       {{"SELECT id, name FROM topics ORDER BY id", {"1|Neu", "2|Alt"}},
        // The questions follow their topic; the one whose uid is taken gets a fresh one.
        {"SELECT id, topic_id, title, uid = '" + std::string(kUid) + "', length(uid), uid = lower(uid) FROM questions "
         "ORDER BY id",
         {"10|2|Ohm|0|32|1", "11|1|Besetzt|0|32|1", "20|1|Fremd|1|32|1", "21|2|Kirchhoff|0|32|1"}}}},
      {"sample sets: a pair present again, a renumbered topic",
       "INSERT INTO topics (id, name) VALUES (1, 'Beispiel'), (2, 'Zweites');"
       "INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', 1, 'standard'), ('topic', 2, 'standard')",
       "DELETE FROM sample_sets; DELETE FROM topics",
       // The new pair also takes the first removed row's rowid.
       "INSERT INTO topics (id, name) VALUES (1, 'Neu');"
       "INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', 2, 'fremd')",
       {{"SELECT id, name FROM topics ORDER BY id", {"1|Neu", "2|Zweites", "3|Beispiel"}},
        {"SELECT rowid, entity, entity_id, set_name FROM sample_sets ORDER BY rowid",
         {"1|topic|2|fremd", "3|topic|3|standard"}}}},
      {"group rounds follow renumbered participants",
       "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', 'x'), (2, 'Andere', 'WS', 'x');"
       "INSERT INTO participants (id, course_id, display_name) VALUES (1, 1, 'Ana'), (2, 1, 'Ben'), (3, 1, 'Cem');"
       "INSERT INTO course_group_sets (id, course_id, rounds_json) VALUES"
       " (1, 1, '[[[1, 2], [3]], [[3, 1], [2]], {\"1\": 1}]'), (2, 1, '[[1, 2, 3]')",
       "DELETE FROM courses WHERE id = 1",
       "INSERT INTO participants (id, course_id, display_name) VALUES (1, 2, 'Eva'), (3, 2, 'Udo')",
       {{"SELECT id, course_id, display_name FROM participants ORDER BY id",
         {"1|2|Eva", "2|1|Ben", "3|2|Udo", "4|1|Ana", "5|1|Cem"}},
        // Numbers inside arrays are participants, objects are left alone; text that is
        // no JSON comes back as it was.
        {"SELECT id, course_id, rounds_json FROM course_group_sets ORDER BY id",
         {"1|1|[[[4,2],[5]],[[5,4],[2]],{\"1\":1}]", "2|1|[[1, 2, 3]"}}}},
      {"a row whose cascading parent is gone for good stays away",
       "INSERT INTO topics (id, name) VALUES (1, 'T');" + q + "(10, 1, 'open', 'Ohm', 'x', 'x', NULL);"
       "INSERT INTO playlists (id, parent_id, kind, name) VALUES (20, NULL, 'root', 'Kurs'), (21, 20, 'section', 'Weg'),"
       " (22, 20, 'section', 'Bleibt');"
       "INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (50, 21, 10), (51, 22, 10)",
       "DELETE FROM playlist_items WHERE question_id = 10; DELETE FROM questions WHERE id = 10",
       "DELETE FROM playlists WHERE id = 21",
       {{"SELECT id, title FROM questions", {"10|Ohm"}},
        {"SELECT id, playlist_id, question_id FROM playlist_items ORDER BY id", {"51|22|10"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    exec(c.setup);
    delete_into_trash(c.deletion);
    exec(c.meanwhile);
    const auto id = integer("SELECT max(id) FROM papierkorb");
    auto r = store::papierkorb_restore(store(), id);
    ASSERT_TRUE(r) << r.error().message();
    for (const auto& [sql, want] : c.expect) EXPECT_EQ(rows(sql), want) << sql;
    EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 0);
    EXPECT_EQ(rows("PRAGMA foreign_key_check"), std::vector<std::string>{});
  }
}

// A taken rowid at the top of the range has no id above it: the restore is refused and
// leaves the entry and the table as they were, instead of wrapping round to the lowest id.
TEST_F(RestoreAfterChanges, ATakenRowidAtTheTopOfTheRangeIsRefused) {
  exec("INSERT INTO courses (id, name, semester, created_at) VALUES (9223372036854775807, 'Kurs', 'WS', 'x')");
  delete_into_trash("DELETE FROM courses");
  exec("INSERT INTO courses (id, name, semester, created_at) VALUES (9223372036854775807, 'Neu', 'WS', 'x')");
  const auto id = integer("SELECT max(id) FROM papierkorb");
  auto r = store::papierkorb_restore(store(), id);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("courses"), std::string::npos) << r.error().message();
  EXPECT_EQ(rows("SELECT id, name FROM courses"), std::vector<std::string>{"9223372036854775807|Neu"});
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 1);
}

}  // namespace
}  // namespace hw::test
