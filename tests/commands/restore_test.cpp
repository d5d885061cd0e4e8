// Restoring trash entries that depend on each other: rows restored under new rowids are
// followed by the references of other entries, and values a deletion changed come back.
#include "commands/archive.hpp"
#include "store/courses/courses.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/questions/questions.hpp"
#include "../support/store_fixture.hpp"

namespace hw::test {
namespace {

// Tests the trash against a store database: rows are inserted, deleted through the archive and
// store functions, and brought back with papierkorb_restore. A deletion moves rows into a
// papierkorb entry and may change columns in rows that stay, so a restore has to undo both.
// Entries can refer to each other's rows, which makes the order of deletions and restores part of
// what each test checks.
class Restore : public StoreFixture {
 protected:
  // The ended argument is pasted into the SQL as it stands, so callers pass the quotes along with
  // the time.
  std::int64_t session_of(std::int64_t course, const std::string& ended) {
    return insert("INSERT INTO sessions (join_mode, join_code, started_at, ended_at, course_id) VALUES "
                  "('anonymous', '1', '2026-01-01 10:00:00', " + ended + ", " + std::to_string(course) + ")");
  }
  // The highest id is the entry stored last, so this finds the right one as long as it is called
  // before another deletion of the same kind.
  std::int64_t entry(const std::string& art) { return integer("SELECT max(id) FROM papierkorb WHERE art = ?1", art); }
};

TEST_F(Restore, AnEntryFollowsTheRowsAnotherRestoreBroughtBackUnderNewIds) {
  const auto course = insert("INSERT INTO courses (name, semester, created_at) VALUES ('Kurs', 'WS', datetime('now'))");
  const auto gone = session_of(course, "'2026-01-01 11:00:00'");
  const auto kept = session_of(course, "'2026-01-02 11:00:00'");
  // The session goes first, while its course still exists, so its entry records a reference to a
  // row that the next deletion removes. The second session stays and only loses its course_id.
  ASSERT_TRUE(commands::session_delete(store(), gone));
  ASSERT_TRUE(store::course_delete(store(), course));
  EXPECT_EQ(value("SELECT course_id FROM sessions WHERE id = ?1", kept), std::nullopt);
  const auto session_entry = entry("session"), course_entry = entry("course");
  // The session's entry now waits for the course.
  EXPECT_NE(text("SELECT inhalt FROM papierkorb WHERE id = ?1", session_entry).find("\"tot\""), std::string::npos);

  // A new course takes the old id, so the restored course gets another one.
  insert("INSERT INTO courses (id, name, semester, created_at) VALUES (" + std::to_string(course) +
         ", 'Neu', 'SS', datetime('now'))");
  // The course comes back before the session, so that its new id can be written into the session's
  // waiting entry.
  ASSERT_TRUE(store::papierkorb_restore(store(), course_entry));
  const auto back = integer("SELECT id FROM courses WHERE name = 'Kurs'");
  EXPECT_GT(back, course);
  EXPECT_EQ(integer("SELECT course_id FROM sessions WHERE id = ?1", kept), back) << "the changed value came back, renumbered";

  ASSERT_TRUE(store::papierkorb_restore(store(), session_entry));
  EXPECT_EQ(integer("SELECT course_id FROM sessions WHERE id = ?1", gone), back) << "the other entry followed the new id";
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 0);
}

TEST_F(Restore, AChangedValueStaysWhenTheColumnWasEditedSince) {
  const auto course = insert("INSERT INTO courses (name, semester, created_at) VALUES ('Kurs', 'WS', datetime('now'))");
  const auto other = insert("INSERT INTO courses (name, semester, created_at) VALUES ('Anderer', 'WS', datetime('now'))");
  const auto edited = session_of(course, "'2026-01-01 11:00:00'");
  const auto untouched = session_of(course, "'2026-01-01 11:00:00'");
  ASSERT_TRUE(store::course_delete(store(), course));
  // The deletion left NULL in both sessions. This edit makes one differ from what the deletion
  // wrote, so the restore must leave it alone and give only the other its course back.
  exec("UPDATE sessions SET course_id = " + std::to_string(other) + " WHERE id = " + std::to_string(edited));
  ASSERT_TRUE(store::papierkorb_restore(store(), entry("course")));
  EXPECT_EQ(integer("SELECT course_id FROM sessions WHERE id = ?1", edited), other);
  EXPECT_EQ(integer("SELECT course_id FROM sessions WHERE id = ?1", untouched), course);
}

TEST_F(Restore, AFailureLeavesTheDatabaseAndTheTrashAsTheyWere) {
  const auto topic = insert("INSERT INTO topics (name) VALUES ('T')");
  ASSERT_TRUE(store::topic_delete_deep(store(), topic));
  const auto id = entry("topic");
  const auto before = text("SELECT inhalt FROM papierkorb WHERE id = ?1", id);
  // A trigger that refuses the insert stands for any failure half-way.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON topics BEGIN SELECT RAISE(ABORT, 'nein'); END");
  // The insert fails inside the restore, which must then undo its own work: the entry keeps its
  // exact content and no topic appears.
  auto r = store::papierkorb_restore(store(), id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Wiederherstellen nicht möglich — inzwischen fehlt etwas, worauf der Eintrag verweist: Datenbankfehler: nein");
  EXPECT_EQ(text("SELECT inhalt FROM papierkorb WHERE id = ?1", id), before);
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 0);
  exec("DROP TRIGGER refuse");
  // The same entry succeeds once the trigger is gone, and the topic returns under its old id
  // because nothing took it meanwhile.
  EXPECT_TRUE(store::papierkorb_restore(store(), id));
  EXPECT_EQ(text("SELECT name FROM topics WHERE id = ?1", topic), "T");
}

TEST_F(Restore, LeftOverSampleCoursesGoWithTheLastEntryThatKeptThem) {
  const auto course = insert("INSERT INTO courses (name, semester, created_at, updated_at) VALUES "
                             "('Physik (übernommen)', 'WS', datetime('now'), datetime('now'))");
  const auto session = session_of(course, "'2026-01-01 11:00:00'");
  ASSERT_TRUE(commands::session_delete(store(), session));
  // Deleting an entry that does not exist succeeds, and must not sweep away a course that another
  // entry still refers to.
  ASSERT_TRUE(store::papierkorb_delete(store(), 9999));
  EXPECT_EQ(integer("SELECT count(*) FROM courses"), 1) << "the trash entry still needs it";
  // With the last entry gone nothing refers to the course any more, so emptying the trash removes
  // it too.
  ASSERT_TRUE(store::papierkorb_empty(store()));
  EXPECT_EQ(integer("SELECT count(*) FROM courses"), 0);
}

}  // namespace
}  // namespace hw::test
