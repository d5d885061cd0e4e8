// Migrating files of older versions: the files are made by running our own first
// steps, filled with data of their time, then migrated to the current version.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "i18n.hpp"
#include "store/core/migrate.hpp"
#include "store/core/store.hpp"
#include "test_db.hpp"

namespace {

using hw::store::kSchemaVersion;
using hw::store::migrate;
using hw::store::migrate_to;
using hw::test::TestDb;
using Rows = std::vector<std::string>;

// Migrates to the target and checks that the file records that version. Tests call it with a low
// target to build an old file, then without one to bring it up to date. A failed ASSERT leaves
// this helper but not the calling test.
void migrate_ok(const TestDb& db, std::uint32_t target = kSchemaVersion) {
  auto r = migrate_to(db.get(), target);
  ASSERT_TRUE(r.has_value()) << r.error().code << " " << r.error().message;
  ASSERT_EQ(db.version(), target);
}

// The whole schema as text, so two databases can be compared.
Rows schema_of(const TestDb& db) {
  // SQLite stores no SQL for the indexes it creates itself, so the NULL is replaced by an empty
  // text. Sorting by type and name makes the order in which objects were created irrelevant.
  return db.rows("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
}

// Question ids found by a full-text query, ascending.
Rows fts_ids(const TestDb& db, const std::string& query) {
  // The query is pasted between single quotes, so it must contain none. FTS5 syntax such as
  // "tags:sofort" or OR works.
  return db.rows("SELECT rowid FROM questions_fts WHERE questions_fts MATCH '" + query + "' ORDER BY rowid");
}

// Rows that only use the columns of the first version, so any version can take them.
const char* kFirstVersionData = R"(
  INSERT INTO topics (id, parent_id, name) VALUES (3, NULL, 'Mechanik'), (7, 3, 'Statik');
  INSERT INTO questions (id, topic_id, qtype, title, body_md, tags, created_at, updated_at) VALUES
    (5, 3, 'mc_single', 'Kraft', 'Was bewirkt eine Kraft?', 'physik', '2020-01-01 10:00:00', '2020-01-01 10:00:00'),
    (9, 7, 'open', 'Hebel', 'Erklären Sie den Hebel', '', '2020-01-01 10:00:00', '2020-01-01 10:05:00'),
    (42, NULL, 'numeric', 'Sofortfrage', 'Wie groß ist g?', 'sofort', '2020-01-02 10:00:00', '2020-01-02 10:00:00');
  INSERT INTO courses (id, name, semester, created_at) VALUES (2, 'Physik 1', 'WS 2020', '2020-01-01 09:00:00');
  INSERT INTO participants (id, course_id, display_name, import_ref) VALUES (4, 2, 'Anna', 'm123');
  INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at)
    VALUES (6, 2, 'named', '123456', '2020-01-02 10:00:00', '2020-01-02 11:00:00');
  INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)
    VALUES (8, 6, 4, 'Anna', 'c-1', '2020-01-02 10:01:00');
  INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at)
    VALUES (11, 6, 5, 0, '2020-01-02 10:02:00');
  INSERT INTO answers (id, session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)
    VALUES (13, 11, 8, '{"choice":1}', '2020-01-02 10:02:30', 12.5);
)";

TEST(Migrate, EmptyDatabaseRunsEveryStep) {
  TestDb db;
  migrate_ok(db);
  // A run that did work ends with foreign keys enforced and with no dangling reference in the
  // file.
  EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.integer("SELECT count(*) FROM pragma_foreign_key_check"), 0);

  // At the current version nothing is run and no pragma touched.
  db.exec("PRAGMA foreign_keys = OFF;");
  migrate_ok(db);
  // Still the value set by the test. Had this run gone through the steps, it would have ended at 1
  // like the first.
  EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 0);
}

// A new file goes from version 0 to the last in one commit; a file with content still
// commits step by step (rebuilds of `questions` grouped), so a failure keeps what came before.
TEST(Migrate, ANewFileCommitsOnceAndAnOlderOneStepByStep) {
  struct Case {
    std::uint32_t from;
    int commits;
  };
  // Each count includes the last pass, whose version check commits an empty transaction.
  // From 50: steps 51 to 56, none of them a rebuild another one repeats.
  for (const Case& c : {Case{0, 2}, Case{50, 7}}) {
    SCOPED_TRACE("from version " + std::to_string(c.from));
    TestDb db;
    // A file from version 0 is left untouched here, so that it counts as new.
    if (c.from > 0) migrate_ok(db, c.from);
    int commits = 0;
    // The hook runs at each commit on this connection, and returning 0 lets the commit go through;
    // another value would turn it into a rollback. It is installed after the old file has been
    // built, so those commits are not counted.
    sqlite3_commit_hook(
        db.get(),
        [](void* n) {
          ++*static_cast<int*>(n);
          return 0;
        },
        &commits);
    migrate_ok(db);
    // Removed before commits goes out of scope, because the hook holds a pointer to that local
    // variable.
    sqlite3_commit_hook(db.get(), nullptr, nullptr);
    // A new file gives one commit for the steps together plus the last pass, so 2. From version 50
    // there are six steps plus the last pass, so 7.
    EXPECT_EQ(commits, c.commits);
    EXPECT_EQ(db.version(), kSchemaVersion);
  }
}

// Files of older versions keep their rows and end with the schema of a new file.
TEST(Migrate, OlderVersionsEndWithTheSchemaOfANewFile) {
  TestDb fresh("");
  migrate_ok(fresh);
  // Compared as text, so a table rebuilt or altered along the way must end with the same CREATE
  // statement as one made new.
  const Rows expected = schema_of(fresh);
  for (std::uint32_t v : {1u, 4u, 12u, 17u, 29u, 53u, 55u}) {
    SCOPED_TRACE("version " + std::to_string(v));
    TestDb db;
    // Three stages: build a file of version v, fill it with rows that version accepts, then
    // migrate the rest. The inserts must come before the last stage, or the later steps would have
    // no rows to carry over.
    migrate_ok(db, v);
    db.exec(kFirstVersionData);
    db.reopen();  // as a later program run would find the file
    migrate_ok(db);
    EXPECT_EQ(schema_of(db), expected);
    EXPECT_EQ(db.integer("SELECT count(*) FROM pragma_foreign_key_check"), 0);
    // The middle column prints whether topic_id is NULL: 0 for questions 5 and 9, which have a
    // topic, and 1 for question 42.
    EXPECT_EQ(db.rows("SELECT id, topic_id IS NULL, qtype, title FROM questions ORDER BY id"),
              (Rows{"5|0|mc_single|Kraft", "9|0|open|Hebel", "42|1|numeric|Sofortfrage"}));
    // The joins find a row only if the ids linking answer, participant and session question
    // survived the table rebuilds.
    EXPECT_EQ(db.rows("SELECT a.id, a.payload_json, a.time_taken_s, sp.display_label, sq.question_id "
                      "FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id "
                      "JOIN session_questions sq ON sq.id = a.session_question_id"),
              (Rows{"13|{\"choice\":1}|12.5|Anna|5"}));
    // The inserted data sets neither question_lang, probe nor join_verified, so the values de, 0
    // and 0 show what old sessions are given.
    EXPECT_EQ(db.rows("SELECT id, join_mode, question_lang, probe, join_verified FROM sessions"),
              (Rows{"6|named|de|0|0"}));
    EXPECT_EQ(fts_ids(db, "kraft"), Rows{"5"});
    EXPECT_EQ(fts_ids(db, "hebel"), Rows{"9"});
    EXPECT_EQ(fts_ids(db, "tags:sofort"), Rows{"42"});
    // Each of the three questions needs its own uid of 32 characters. The inserted rows supply
    // none.
    EXPECT_EQ(db.integer("SELECT count(DISTINCT uid) FROM questions WHERE length(uid) = 32"), 3);
    // The index stays in step with the table: a deleted question leaves nothing behind.
    db.exec("DELETE FROM questions WHERE id = 42; INSERT INTO questions (qtype, title, created_at, updated_at) "
            "VALUES ('open', 'Reibung', 'x', 'x');");
    EXPECT_EQ(fts_ids(db, "sofortfrage OR sofort"), Rows{});
    EXPECT_EQ(fts_ids(db, "reibung"), Rows{"10"});  // the next row id after 9
  }
}

// Question 5 is inserted before question 4, so numbering by order of insertion would give a
// different result from numbering by id.
TEST(Migrate, Step4NumbersQuestionsPerTopicById) {
  TestDb db;
  migrate_ok(db, 3);
  db.exec(R"(
    INSERT INTO topics (id, name) VALUES (1, 'a'), (2, 'b');
    INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES
      (1, 1, 'open', 'q', 'x', 'x'), (2, 2, 'open', 'q', 'x', 'x'), (5, 1, 'open', 'q', 'x', 'x'),
      (3, NULL, 'open', 'q', 'x', 'x'), (4, 1, 'open', 'q', 'x', 'x'), (8, NULL, 'open', 'q', 'x', 'x');
  )");
  migrate_ok(db, 4);
  // Topic 1 holds questions 1, 4 and 5, which get 0, 1 and 2. Topic 2 holds question 2 alone.
  // Questions 3 and 8 have no topic and form a group of their own, numbered 0 and 1.
  EXPECT_EQ(db.rows("SELECT id, sort_order FROM questions ORDER BY id"),
            (Rows{"1|0", "2|0", "3|0", "4|1", "5|2", "8|1"}));
}

TEST(Migrate, Steps9And10MarkSamplePlaylistsAndOrderCoursesNewestFirst) {
  TestDb db;
  migrate_ok(db, 8);
  db.exec(R"(
    INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES
      (1, 'a', 's', '2024-01-01 00:00:00', 1), (2, 'b', 's', '2024-03-01 00:00:00', 0),
      (3, 'c', 's', '2024-03-01 00:00:00', 0), (4, 'd', 's', '2023-12-31 00:00:00', 0);
    INSERT INTO playlists (id, parent_id, name, course_id) VALUES
      (1, NULL, 'sample root', 1), (2, 1, 'sample child', 1), (3, NULL, 'own', 2), (4, NULL, 'none', NULL);
  )");
  migrate_ok(db, 10);
  // Playlist 1 is marked because it is a root and its course is a sample. Its child refers to the
  // same course but stays 0, as do the playlist of an ordinary course and the one without a
  // course.
  EXPECT_EQ(db.rows("SELECT id, is_sample FROM playlists ORDER BY id"), (Rows{"1|1", "2|0", "3|0", "4|0"}));
  // Courses 2 and 3 share the newest date and the higher id goes first, so 3 gets 0 and 2 gets 1.
  // Course 1 follows with 2, and course 4 from 2023 comes last with 3.
  EXPECT_EQ(db.rows("SELECT id, sort_order FROM courses ORDER BY id"), (Rows{"1|2", "2|1", "3|0", "4|3"}));
}

// The playlists cover a topic of their own, an inherited one and none at all, texts that are equal
// once trimmed, and a text made of blanks, including a no-break space.
TEST(Migrate, Step12TurnsPreamblesIntoScenarios) {
  TestDb db;
  migrate_ok(db, 11);
  db.exec(R"(
    INSERT INTO topics (id, name) VALUES (3, 'Elektro'), (5, 'Mathe'), (8, 'Chemie');
    INSERT INTO playlists (id, parent_id, name, topic_id, preamble_md, updated_at) VALUES
      (1, NULL, 'Plan', NULL, NULL, 'old'),
      (2, 1, 'A', 3, 'Einführung A', 'old'),
      (3, 2, 'B', NULL, 'Innen B', 'old'),
      (4, 1, 'Zeta', 5, '  Gemeinsam' || char(10), 'old'),
      (5, 1, 'Alpha', 5, 'Gemeinsam', 'old'),
      (6, 1, 'Ohne', NULL, 'Kein Thema', 'old'),
      (7, NULL, 'Plan 2', 8, NULL, 'old'),
      (8, 7, 'C', NULL, 'Geerbt', 'old'),
      (9, 7, 'Leer', 5, ' ' || char(10, 9) || char(160), 'old'),
      (10, 1, 'D', 5, 'Zweiter Text', 'old');
  )");
  migrate_ok(db, 12);
  // One scenario per topic and text, numbered by id within its topic.
  EXPECT_EQ(db.rows("SELECT topic_id, title, body_md, sort_order, created_at IS NOT NULL FROM scenarios "
                    "ORDER BY topic_id, id"),
            (Rows{"3|A|Einführung A|0|1", "5|Alpha|Gemeinsam|0|1", "5|D|Zweiter Text|1|1", "8|C|Geerbt|0|1"}));
  // Playlists 2, 4, 5, 8 and 10 now point to a scenario, lose their text and get a new updated_at.
  // Playlist 8 has no topic and uses that of its parent 7. Playlist 3 keeps its text although its
  // parent has a topic; that parent carries a preamble itself. Playlist 6 has no topic anywhere
  // above it, and 9 holds nothing but blanks, so both stay as they were.
  EXPECT_EQ(db.rows("SELECT p.id, coalesce(s.title, '-'), coalesce(p.preamble_md, 'NULL'), p.updated_at <> 'old' "
                    "FROM playlists p LEFT JOIN scenarios s ON s.id = p.scenario_id ORDER BY p.id"),
            (Rows{"1|-|NULL|0", "2|A|NULL|1", "3|-|Innen B|0", "4|Alpha|NULL|1", "5|Alpha|NULL|1",
                  "6|-|Kein Thema|0", "7|-|NULL|0", "8|C|NULL|1", "9|-| \n\t\u00a0|0", "10|D|NULL|1"}));
  // Nothing may be left in the temp schema, which would otherwise stay on the connection after the
  // migration.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_temp_master"), Rows{});
}

TEST(Migrate, Step29PutsItemsBeforeChildNodes) {
  TestDb db;
  migrate_ok(db, 28);
  db.exec(R"(
    INSERT INTO topics (id, name) VALUES (1, 't');
    INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 1, 'open', 'q', 'x', 'x');
    INSERT INTO playlists (id, parent_id, name, sort_order) VALUES
      (1, NULL, 'root', -3), (2, 1, 'node', 0), (3, 2, 'child 0', 0), (4, 2, 'child 1', 1), (5, 1, 'tie', 0),
      (6, NULL, 'other root', 7);
    INSERT INTO playlist_items (id, playlist_id, question_id, sort_order) VALUES
      (1, 2, 1, 5), (2, 2, 1, 9), (3, 1, 1, 2), (4, 1, 1, 2);
  )");
  migrate_ok(db, 29);
  // Items are renumbered from 0 within their playlist: 5 and 9 become 0 and 1. Items 3 and 4 both
  // had 2, and the tie goes by id.
  EXPECT_EQ(db.rows("SELECT id, sort_order FROM playlist_items ORDER BY id"), (Rows{"1|0", "2|1", "3|0", "4|1"}));
  // Child nodes are numbered on after the items of their parent. Playlists 1 and 2 hold two items
  // each, so their children start at 2. Nodes 2 and 5 tied at 0 and become 2 and 3 by id. The
  // roots have no parent and keep -3 and 7.
  EXPECT_EQ(db.rows("SELECT id, sort_order FROM playlists ORDER BY id"),
            (Rows{"1|-3", "2|2", "3|2", "4|3", "5|3", "6|7"}));
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_temp_master"), Rows{});
}

// The variants' texts join the index in steps 18 and 24; the old index of raw
// columns is emptied first, so nothing stale remains.
TEST(Migrate, FullTextIndexHoldsBaseAndVariantTexts) {
  TestDb db;
  // Stops just before step 18, so the rows are indexed in the old form first and the step has
  // something to replace.
  migrate_ok(db, 17);
  db.exec(R"(
    INSERT INTO questions (id, qtype, title, body_md, tags, created_at, updated_at) VALUES
      (5, 'poll_multi', 'Alpha Titel', 'erster Text', 'eins', 'x', 'x'),
      (9, 'cloze', 'Beta', 'zweiter Text', '', 'x', 'x'),
      (12, 'open', 'Kappa', 'dritter', '', 'x', 'x');
  )");
  migrate_ok(db, 18);
  // Run at version 18 on purpose: the new title and the variants must reach the index through the
  // triggers of that version, before the later steps build it anew.
  db.exec(R"(UPDATE questions SET i18n_json = '{"en":{"title":"Gamma","body_md":"english body"},"fr":{"title":"Delta"}}'
             WHERE id = 5;
             UPDATE questions SET title = 'Omega' WHERE id = 12;)");
  EXPECT_EQ(fts_ids(db, "gamma"), Rows{"5"});
  EXPECT_EQ(fts_ids(db, "delta"), Rows{});  // this version indexes the English variant only
  migrate_ok(db);

  EXPECT_EQ(db.rows("SELECT id FROM questions ORDER BY id"), (Rows{"5", "9", "12"}));
  // The words come from the base title, the two variant titles, the bodies and the tags. The
  // prefixed queries also check that a variant's text is filed under the column it belongs to.
  for (const char* q : {"alpha", "gamma", "delta", "title:delta", "body_md:english", "erster", "tags:eins"}) {
    EXPECT_EQ(fts_ids(db, q), Rows{"5"}) << q;
  }
  EXPECT_EQ(fts_ids(db, "omega"), Rows{"12"});
  // The word from the title before the update must be gone, or a search would still find the
  // question by a name it no longer has.
  EXPECT_EQ(fts_ids(db, "kappa"), Rows{});
  // Base text first, then the variants in the object's order.
  db.exec("CREATE VIRTUAL TABLE temp.fv USING fts5vocab(main, questions_fts, instance);");
  // The instance form of fts5vocab gives one row for each occurrence of a term, with its column
  // and position. Sorted by position, title reads alpha, titel, gamma, delta: the base, then en,
  // then fr.
  EXPECT_EQ(db.rows("SELECT col, term FROM temp.fv WHERE doc = 5 ORDER BY col, \"offset\""),
            (Rows{"body_md|erster", "body_md|text", "body_md|english", "body_md|body", "tags|eins",
                  "title|alpha", "title|titel", "title|gamma", "title|delta"}));

  // After the migration the triggers keep the index in step: updates of other
  // columns leave it alone, changes of the variants re-index the question.
  db.exec("UPDATE questions SET archived = 1, sort_order = 4 WHERE id = 9;"
          R"(UPDATE questions SET i18n_json = '{"it":{"title":"Zeta"}}' WHERE id = 5;)");
  // The new JSON replaces the whole object, so the Italian title is found and the words of the
  // dropped en and fr variants are not.
  EXPECT_EQ(fts_ids(db, "zeta"), Rows{"5"});
  EXPECT_EQ(fts_ids(db, "gamma OR delta OR english"), Rows{});
  // Archiving and reordering question 9 must not cost it its entry.
  EXPECT_EQ(fts_ids(db, "beta"), Rows{"9"});
  db.exec("DELETE FROM questions WHERE id = 5;");
  // Reads the vocabulary rather than searching, so that a leftover term in any column of question
  // 5 would be counted.
  EXPECT_EQ(db.integer("SELECT count(*) FROM temp.fv WHERE doc = 5"), 0);
}

// Near misses stand beside the rows that should move: the right name without the sample flag,
// below a parent, with an addition, or in another set.
TEST(Migrate, Step53MovesTheIntroductorySamples) {
  TestDb db;
  migrate_ok(db, 52);
  db.exec(R"(
    INSERT INTO topics (id, parent_id, name, is_sample) VALUES
      (1, NULL, 'Elektrotechnik', 1), (2, NULL, 'Art History', 1), (3, NULL, 'Elektrotechnik', 0),
      (4, 1, 'Elektrotechnik', 1), (5, NULL, 'Eigenes', 1), (6, NULL, 'Kunstgeschichte', 1);
    INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES
      (1, 'Grundlagen der Elektrotechnik 1 (WS)', 's', 'x', 1),
      (2, 'grundlagen der elektrotechnik 1', 's', 'x', 1),
      (3, 'Kunstgeschichte — Einführung', 's', 'x', 1),
      (4, 'KUNSTGESCHICHTE — EINFÜHRUNG', 's', 'x', 1),
      (5, 'Mein Kurs', 's', 'x', 1),
      (6, 'Art History — Introduction', 's', 'x', 0);
    INSERT INTO playlists (id, parent_id, name, is_sample) VALUES
      (1, NULL, 'Elektrotechnik 1 — Vorlesung', 1), (2, NULL, 'Mood Checks and Ice Breakers', 1),
      (3, NULL, 'Mood Checks and Ice Breakers 2', 1), (4, 1, 'Elektrotechnik 1', 1),
      (5, NULL, 'Art History — Introduction', 1);
    INSERT INTO sample_sets (entity, entity_id, set_name)
      SELECT 'topic', id, 'standard' FROM topics WHERE id <> 6
      UNION ALL SELECT 'course', id, 'standard' FROM courses
      UNION ALL SELECT 'playlist', id, 'standard' FROM playlists;
    INSERT INTO sample_sets VALUES ('topic', 6, 'fragetypen');
    INSERT INTO sample_stand (set_name, stand, lang) VALUES ('standard', '2024-1', 'en');
  )");
  migrate_ok(db, 53);
  // Topic 3 is no sample, 4 is a child and 5 has another name. Course 2 matches in lower case but
  // course 4 does not, in keeping with SQLite folding case for ASCII letters alone, which leaves Ü
  // and ü different. Playlist 3 has an extra "2" at the end, and 4 is a child.
  EXPECT_EQ(db.rows("SELECT entity, entity_id FROM sample_sets WHERE set_name = 'einstieg' ORDER BY 1, 2"),
            (Rows{"course|1", "course|2", "course|3", "playlist|1", "playlist|2", "playlist|5", "topic|1",
                  "topic|2"}));
  // Topic 6 is a sample root like topics 1 and 2, but it was listed under another set and must
  // stay there.
  EXPECT_EQ(db.rows("SELECT entity, entity_id FROM sample_sets WHERE set_name = 'fragetypen'"), Rows{"topic|6"});
  // The new set takes over the version and language of the set its entries came from, and the old
  // entry remains.
  EXPECT_EQ(db.rows("SELECT set_name, stand, lang FROM sample_stand ORDER BY 1"),
            (Rows{"einstieg|2024-1|en", "standard|2024-1|en"}));

  // A set that already has its own version entry keeps it.
  TestDb other;
  migrate_ok(other, 52);
  other.exec("INSERT INTO sample_stand VALUES ('standard', '2', 'de'), ('einstieg', '1', 'de');");
  migrate_ok(other, 53);
  // With an entry already present, einstieg stays at 1 and is not overwritten with the 2 of
  // standard.
  EXPECT_EQ(other.rows("SELECT set_name, stand FROM sample_stand ORDER BY 1"), (Rows{"einstieg|1", "standard|2"}));
}

TEST(Migrate, Steps54And55GiveUidsAndMarkOldBatons) {
  TestDb db;
  migrate_ok(db, 53);
  db.exec(R"(
    INSERT INTO topics (id, name) VALUES (1, 'a'), (2, 'b');
    INSERT INTO scenarios (id, topic_id, title) VALUES (1, 1, 's'), (2, 2, 't');
    INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES
      (1, 1, 'open', 'q', 'x', 'x'), (2, 2, 'open', 'r', 'x', 'x');
    INSERT INTO playlists (id, name) VALUES (1, 'p'), (2, 'q');
  )");
  migrate_ok(db, 54);
  for (std::string t : {"topics", "scenarios", "questions", "playlists"}) {
    // Each table holds two rows, so a count of 2 means both got a different uid. The GLOB pattern
    // finds a character other than 0-9 or a-f, so NOT GLOB accepts pure lower-case hex.
    EXPECT_EQ(db.integer("SELECT count(DISTINCT uid) FROM " + t +
                         " WHERE length(uid) = 32 AND uid = lower(uid) AND uid NOT GLOB '*[^0-9a-f]*'"),
              2)
        << t;
  }
  // Inserted at version 54, so that the following steps meet an existing row.
  db.exec("INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES ('u1', 'topic', 'ich', 'x');");
  migrate_ok(db);
  db.exec("INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES ('u2', 'playlist', 'andere', 'x');");
  // The row that was there before the migration is marked 1. The one added afterwards gets the
  // column's default of 0.
  EXPECT_EQ(db.rows("SELECT wurzel_uid, stab_gewechselt FROM staffelstab ORDER BY 1"), (Rows{"u1|1", "u2|0"}));
}

class RefusedVersion : public ::testing::Test {
 protected:
  // The language set by set_language outlasts a test. Resetting it here also works when an ASSERT
  // ends the test early, so later tests see German messages again.
  void TearDown() override { hw::i18n::set_language("de"); }
};

TEST_F(RefusedVersion, NewerFileIsRefusedInTheInterfaceLanguageAndLeftUntouched) {
  TestDb db;
  migrate_ok(db);
  // One above the current version, which is the smallest number that has to be refused.
  db.exec("PRAGMA user_version = 57;");
  db.close();
  // Read with the database closed before and after, so the comparison covers what is really in the
  // file and no connection is holding back changes.
  const std::string before = hw::test::file_bytes(db.path());
  db.reopen();
  struct Case {
    const char* lang;
    const char* message;
  };
  for (Case c : {Case{"de", "Dieser Datenbestand stammt von einer neueren HallWerk-Version (Schema 57). "
                            "Bitte installieren Sie die aktuelle Version."},
                 Case{"en", "This data comes from a newer HallWerk version (schema 57). "
                            "Please install the current version."}}) {
    hw::i18n::set_language(c.lang);
    auto r = migrate(db.get());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, SQLITE_MISMATCH);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Enforcement is still on, so the refusal came before the migration switched anything on the
  // connection.
  EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 1);
  db.close();
  // The bytes must match exactly; even a rewritten header would show.
  EXPECT_EQ(hw::test::file_bytes(db.path()), before);
}

TEST_F(RefusedVersion, NegativeVersionIsNotAVersion) {
  TestDb db;
  // SQLite keeps user_version as a signed number, so a file can hold -1. It must be taken neither
  // for a new file nor for an old one.
  db.exec("PRAGMA user_version = -1;");
  auto r = migrate(db.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SQLITE_MISMATCH);
  // The file has no tables, yet it may not be set up as new, because its version is not 0.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master"), 0);
}

TEST(Migrate, FailingStepKeepsTheStepsBeforeIt) {
  TestDb db;
  migrate_ok(db, 5);
  db.exec("CREATE TABLE scenarios (x);");  // step 12 creates this table
  // Steps 6 to 11 go through and step 12 fails on the table planted above.
  auto r = migrate(db.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SQLITE_ERROR);
  EXPECT_EQ(r.error().message, "table scenarios already exists");
  // The version must match the last committed step, since the next run uses it to decide where to
  // go on.
  EXPECT_EQ(db.version(), 11u);
  // time_budget_s belongs to the steps that were kept, scenario_id to what had not been committed.
  // Together they show that table contents and version number agree.
  EXPECT_EQ(db.integer("SELECT count(*) FROM pragma_table_info('questions') WHERE name = 'time_budget_s'"), 1);
  EXPECT_EQ(db.integer("SELECT count(*) FROM pragma_table_info('questions') WHERE name = 'scenario_id'"), 0);
  // The failed step was rolled back, so the connection is not stuck inside a transaction.
  EXPECT_TRUE(sqlite3_get_autocommit(db.get()));
  // After a failed run foreign keys stay off on this connection, unlike after a successful one.
  // The test goes on with a reopened database.
  EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 0);

  // The next open resumes at the first step not committed.
  db.exec("DROP TABLE scenarios;");
  db.reopen();
  migrate_ok(db);
}

TEST(Migrate, ForeignKeyViolationsLeftBehindFailTheMigration) {
  TestDb db;
  migrate_ok(db, 55);
  // With enforcement off SQLite accepts an answer whose session question 99 and participant 98 do
  // not exist. It is switched on again below, which does not check rows already stored.
  db.exec("PRAGMA foreign_keys = OFF;"
          "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
          "VALUES (99, 98, '{}', 'x');");
  db.exec("PRAGMA foreign_keys = ON;");
  auto r = migrate(db.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT);
  // The count is 2 for a single row, because each dangling reference is counted separately.
  EXPECT_EQ(r.error().message, "Migration hinterließ 2 Fremdschlüssel-Verletzungen");
  // The check ran before the last step committed: the file stays before it, and the
  // next open meets the same refusal instead of accepting the file.
  EXPECT_EQ(db.version(), 55u);
  EXPECT_TRUE(sqlite3_get_autocommit(db.get()));
  EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 0);
  db.reopen();
  auto again = migrate(db.get());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, SQLITE_CONSTRAINT);
  // Removing the orphaned answer is enough: the file migrates without any further repair.
  db.exec("DELETE FROM answers WHERE session_question_id = 99;");
  migrate_ok(db);
}

TEST(Migrate, AFileWithContentReportsEachStepOnStandardError) {
  TestDb fresh;
  ::testing::internal::CaptureStderr();
  migrate_ok(fresh);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a new file is quick and quiet

  TestDb db;
  // Done before the capture starts, so the expected text begins with step 54.
  migrate_ok(db, 53);
  hw::i18n::set_language("de");
  ::testing::internal::CaptureStderr();
  migrate_ok(db);
  // The whole output is compared, so an extra line would fail too. The steps carry their version
  // numbers and are not counted from 1 for this run.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Datenbank wird aktualisiert: Schritt 54 von 56\n"
            "Datenbank wird aktualisiert: Schritt 55 von 56\n"
            "Datenbank wird aktualisiert: Schritt 56 von 56\n");
}

TEST(Migrate, OpeningAnOlderFileReportsTheVariantLiftAfterTheSteps) {
  TestDb db;
  migrate_ok(db, 55);
  // Closes the test's own connection first, because the store opens the same file by its path.
  db.close();
  hw::i18n::set_language("de");
  ::testing::internal::CaptureStderr();
  auto store = hw::store::Store::open(db.path());
  // The capture ends before the first ASSERT, so a failure there cannot leave standard error
  // redirected for the tests that follow.
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_EQ(said,
            "Datenbank wird aktualisiert: Schritt 56 von 56\n"
            "Datenbank wird aktualisiert: Sprachfassungen\n");
  // Destroys the store inside the result and so closes it. The second open then starts from the
  // finished file.
  store->reset();

  ::testing::internal::CaptureStderr();
  auto current = hw::store::Store::open(db.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing to update, nothing said
  ASSERT_TRUE(current.has_value());
}

// Version 0 is SQLite's default, so a file from any other program can have it too. What sets a new
// file apart is that it has no tables.
TEST(Migrate, AVersionZeroFileWithTablesIsNotOurs) {
  TestDb db;
  db.exec("CREATE TABLE fremd (x); INSERT INTO fremd VALUES (1);");
  auto r = migrate(db.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SQLITE_MISMATCH);
  // The foreign table is still alone in the file: no step ran before the refusal.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master"), 1);
  EXPECT_EQ(db.version(), 0u);
}

}  // namespace
