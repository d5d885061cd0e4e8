// The sample set that the other computer already held twice: its first copy is the one
// here, the second arrives as new rows and is then removed, with the other computer's
// own session moved onto the rows that stay.
#include <sqlite3.h>

#include "merge_fixture.hpp"
#include "store/core/ids.hpp"

namespace hw::test {
namespace {

// One copy of a sample set at ids above `o`; copies differ in uid (given by the
// triggers), sort order and use, which sample rows are compared without.
std::string sample_set(int o, int sort, int archived) {
  const auto n = [&](int i) { return std::to_string(o + i); };
  const std::string s = std::to_string(sort), a = std::to_string(archived);
  return "INSERT INTO topics (id, parent_id, name, is_sample, sort_order) VALUES (" + n(1) +
         ", NULL, 'Beispiel: Physik', 1, " + s + "), (" + n(2) + ", " + n(1) + ", 'Beispiel: Mechanik', 0, " + s +
         ");"
         "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at, archived) VALUES (" +
         n(1) + ", " + n(2) + ", 'open', 'Beispielfrage 1', '2026-01-01', '2026-01-0" + s + "', " + a + "), (" + n(2) +
         ", " + n(1) + ", 'open', 'Beispielfrage 2', '2026-01-01', '2026-01-01', 0);"
         "INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES (" +
         n(1) + ", 'Beispielkurs', 'WS 2026', '2026-01-01', 1);"
         "INSERT INTO participants (id, course_id, display_name) VALUES (" +
         n(1) + ", " + n(1) + ", 'Demo 1'), (" + n(2) + ", " + n(1) + ", 'Demo 2');"
         "INSERT INTO playlists (id, parent_id, kind, name, course_id, is_sample, sort_order) VALUES (" +
         n(1) + ", NULL, 'root', 'Beispiel-Ablauf', " + n(1) + ", 1, " + s + "), (" + n(2) + ", " + n(1) +
         ", 'section', 'Teil 1', NULL, 0, " + s + ");"
         "INSERT INTO playlist_items (id, playlist_id, question_id, sort_order) VALUES (" +
         n(1) + ", " + n(2) + ", " + n(1) + ", " + s + "), (" + n(2) + ", " + n(2) + ", " + n(2) + ", " + s + ");"
         "INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', " +
         n(1) + ", 'standard'), ('course', " + n(1) + ", 'standard'), ('playlist', " + n(1) + ", 'standard');";
}

class Dedup : public MergeFixture {
 protected:
  // This database: the set once. The other: the set twice, and a course of its own
  // whose session ran the second copy's playlist and question.
  fs::path prepare() {
    exec(sample_set(0, 1, 0));
    reopen();
    const fs::path other = file("doppelt.db");
    exec_on(other, sample_set(0, 1, 0) + sample_set(100, 7, 1) +
                       "INSERT INTO courses (id, name, semester, created_at) VALUES (201, 'Eigener Kurs', 'SS 2026', "
                       "'2026-04-01');"
                       "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id)"
                       "  VALUES (201, 201, 'named', '999999', '2026-04-02 10:00', '2026-04-02 11:00', 101);"
                       "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (201, 201, 102, 0);");
    return other;
  }
};

TEST_F(Dedup, TheSecondCopyOfASampleSetGoesAndItsUsersPointAtTheFirst) {
  const fs::path other = prepare();
  auto r = merge(other);
  ASSERT_TRUE(r) << r.error().message();
  // The first copy was found here; the second came in as new rows.
  EXPECT_EQ(r->tabellen.at("topics"), (TabellenZaehlung{2, 2, 0}));
  EXPECT_EQ(r->tabellen.at("questions"), (TabellenZaehlung{2, 2, 0}));
  // The course and its participants carry no uid: the plain search found them already.
  EXPECT_EQ(r->tabellen.at("courses"), (TabellenZaehlung{1, 2, 0}));
  EXPECT_EQ(r->tabellen.at("participants"), (TabellenZaehlung{0, 4, 0}));
  // 2 topics, 2 questions, 2 playlists, 2 items.
  EXPECT_EQ(r->entdoppelt, 8u);

  for (const char* t : {"topics", "questions", "participants", "playlists", "playlist_items"}) {
    EXPECT_EQ(integer(std::string("SELECT count(*) FROM ") + t), 2) << t;
  }
  EXPECT_EQ(rows("SELECT name FROM courses ORDER BY id"), (std::vector<std::string>{"Beispielkurs", "Eigener Kurs"}));
  // The other computer's session now ran this database's playlist and question.
  EXPECT_EQ(rows("SELECT p.name, p.id FROM sessions s JOIN playlists p ON p.id = s.playlist_id"),
            (std::vector<std::string>{"Beispiel-Ablauf|1"}));
  EXPECT_EQ(rows("SELECT q.title, q.id FROM session_questions sq JOIN questions q ON q.id = sq.question_id"),
            (std::vector<std::string>{"Beispielfrage 2|2"}));
  // The marks of the removed roots went with them.
  EXPECT_EQ(rows("SELECT entity, entity_id FROM sample_sets ORDER BY entity"),
            (std::vector<std::string>{"course|1", "playlist|1", "topic|1"}));
  EXPECT_EQ(integer("PRAGMA foreign_key_check"), -1);  // no row: no dangling reference
  // The removed copies were indexed by the copy, not by the triggers: their entries went too.
  EXPECT_EQ(search_index(), rebuilt_search_index());

  // The removed rows' ids are never handed out again.
  const std::int64_t removed_top = *value("SELECT top FROM hw_ids WHERE tbl = 'topics'");
  EXPECT_GT(removed_top, 2);
  EXPECT_GT(insert("INSERT INTO topics (name) VALUES ('Neu')"), removed_top);
}

TEST_F(Dedup, AFailingDeDuplicationKeepsTheCopiedRows) {
  const fs::path other = prepare();
  exec("CREATE TEMP TRIGGER nicht_loeschen BEFORE DELETE ON main.topics BEGIN SELECT json('kein json'); END");
  auto r = merge(other);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->entdoppelt, 0u);
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 4);
  EXPECT_EQ(integer("SELECT count(*) FROM sample_sets"), 5);
  EXPECT_EQ(integer("SELECT playlist_id FROM sessions"), integer("SELECT max(id) FROM playlists WHERE parent_id IS NULL"));
  EXPECT_FALSE(zweit_attached());
}

}  // namespace
}  // namespace hw::test
