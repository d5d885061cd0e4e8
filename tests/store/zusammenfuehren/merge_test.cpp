// Merging whole database files: an unchanged copy is all equal, a backup edited on both
// sides brings exactly its changes, and every refused or failing merge leaves the working
// file byte for byte as it was, with nothing attached and no temporary file left.
#include <sqlite3.h>

#include <functional>

#include "merge_fixture.hpp"
#include "store/core/functions.hpp"
#include "store/core/migrate.hpp"
#include "store/papierkorb/papierkorb.hpp"

namespace hw::test {
namespace {

namespace zf = store::zusammenfuehren;

using MergeFiles = MergeFixture;

TEST_F(MergeFiles, AnUnchangedCopyIsEqualInEveryTableTwiceInARow) {
  seed();
  const fs::path copy = snapshot("kopie.db");
  const auto before = row_counts();
  for (int round = 0; round < 2; ++round) {
    auto r = merge(copy);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->entdoppelt, 0u);
    std::vector<std::string> names;
    for (const auto& [name, count] : r->tabellen) {
      names.push_back(name);
      EXPECT_EQ(count, (TabellenZaehlung{0, static_cast<std::uint64_t>(before.at(name)), 0})) << name;
    }
    // Every taking-part table, in name order; the helper tables and this database's own
    // tables are not among them.
    std::vector<std::string> expected;
    for (const auto& [name, _] : before) expected.push_back(name);
    EXPECT_EQ(names, expected);
    for (const char* own : {"hw_ids", "hw_run_scores", "papierkorb", "einstellungen", "sample_stand", "staffelstab",
                            "staffelstab_verlauf", "questions_fts"}) {
      EXPECT_FALSE(r->tabellen.contains(own)) << own;
    }
    EXPECT_EQ(row_counts(), before);
    EXPECT_FALSE(zweit_attached());
    EXPECT_EQ(temp_leftovers(), 0u);
  }
}

TEST_F(MergeFiles, ABackupEditedOnBothSidesBringsExactlyItsChanges) {
  seed();
  const fs::path backup = snapshot("sicherung.db");
  const std::string uid2 = text("SELECT uid FROM questions WHERE id = 2");
  const std::string uid3 = text("SELECT uid FROM questions WHERE id = 3");
  exec("INSERT INTO topics (parent_id, name) VALUES (10, 'Optik');"
       "UPDATE questions SET title = 'Was ist träge Masse?' WHERE id = 2;");
  exec_on(backup,
          "INSERT INTO topics (parent_id, name) VALUES (10, 'Akustik');"
          "INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)"
          "  VALUES (5, 'open', 'Was ist Impuls?', '2026-03-01', '2026-03-01');"
          "UPDATE questions SET title = 'Was ist Arbeit?' WHERE id = 3;");
  const std::string uid4 = [&] {
    auto s = store::Store::open(backup);
    return (*s)->with_lock([](store::Connection& c) {
      return c.query_value<std::string>("SELECT uid FROM questions WHERE title = 'Was ist Impuls?'");
    })->value_or("");
  }();

  auto r = merge(backup);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tabellen.at("topics"), (TabellenZaehlung{1, 2, 0}));
  // Question 2 as it was before the edit here, question 3 as edited there, question 4 new.
  EXPECT_EQ(r->tabellen.at("questions"), (TabellenZaehlung{3, 1, 0}));
  // Items, runs and answers of the changed questions are the rows this database has.
  for (const char* t : {"playlist_items", "session_questions", "answers", "playlists", "sessions", "participants"}) {
    EXPECT_EQ(r->tabellen.at(t).neu, 0u) << t;
    EXPECT_EQ(r->tabellen.at(t).uebersprungen, 0u) << t;
  }
  EXPECT_EQ(r->entdoppelt, 0u);

  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'Akustik' AND parent_id = 10"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'Optik'"), 1);
  EXPECT_EQ(rows("SELECT title FROM questions WHERE topic_id = 5 ORDER BY id"),
            (std::vector<std::string>{"Was ist Kraft?", "Was ist träge Masse?", "Was ist Masse?", "Was ist Impuls?"}));
  // A uid this database holds is not given twice; a new one is kept.
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE uid = ?1", uid2), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE uid = ?1", uid3), 1);
  EXPECT_EQ(text("SELECT title FROM questions WHERE uid = ?1", uid3), "Was ist Energie?");
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE uid = ?1", uid4), 1);
  EXPECT_EQ(integer("SELECT count(DISTINCT uid) FROM questions"), 6);
}

// A file that cannot or must not be merged.
struct Hostile {
  const char* name;
  std::function<void(const fs::path&)> spoil;  // turns a good copy into the hostile file
  const char* message;                         // part of the error's text
};

void raw_exec(const fs::path& p, const std::string& sql) {
  auto c = store::Connection::open(p, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(c) << c.error().message;
  auto r = c->exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

TEST_F(MergeFiles, RefusedFilesLeaveTheWorkingFileUnchanged) {
  const std::vector<Hostile> cases = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, "No such file"},
      {"not a database",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); },
       "file is not a database"},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, "beschädigt"},
      {"newer schema", [](const fs::path& p) { raw_exec(p, "PRAGMA user_version = 57"); },
       "stammt aus einer neueren HallWerk-Fassung (57 ≠ 56)"},
      {"writing trigger",
       [](const fs::path& p) {
         raw_exec(p, "CREATE TRIGGER leeren AFTER INSERT ON topics BEGIN DELETE FROM questions; END");
       },
       "Trigger oder Sichten, die HallWerk nicht angelegt hat (leeren)"},
      {"writing view",
       [](const fs::path& p) {
         raw_exec(p,
                  "CREATE VIEW alle AS SELECT id FROM topics;"
                  "CREATE TRIGGER alle_weg INSTEAD OF DELETE ON alle BEGIN DELETE FROM topics; END");
       },
       "Trigger oder Sichten"},
      {"generated column",
       [](const fs::path& p) { raw_exec(p, "ALTER TABLE topics ADD COLUMN laut TEXT GENERATED ALWAYS AS (upper(name))"); },
       "berechnete Spalten"},
      // A name of hundreds of megabytes made every topic list answer as much.
      {"topic name past its bound",
       [](const fs::path& p) { raw_exec(p, "UPDATE topics SET name = printf('%.*c', 4097, 'x') WHERE id = 10"); },
       "Zu lang: topics.name"},
      {"question text past its bound",
       [](const fs::path& p) {
         raw_exec(p, "UPDATE questions SET body_md = printf('%.*c', 4194305, 'x') WHERE id = (SELECT min(id) FROM questions)");
       },
       "Zu lang: questions.body_md"},
  };
  seed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path other = snapshot(std::string("fremd-") + c.name + ".db");
    // Enough rows that a half file loses pages of them.
    exec_on(other, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                   " INSERT INTO topics (parent_id, name) SELECT 10, 'Thema ' || i FROM n");
    c.spoil(other);
    const std::string other_before = read_bytes(other);
    const std::string before = main_bytes();
    auto r = merge(other);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    EXPECT_EQ(difference(main_bytes(), before), "same");
    EXPECT_EQ(difference(read_bytes(other), other_before), "same");
    EXPECT_FALSE(zweit_attached());
    EXPECT_EQ(temp_leftovers(), 0u);
  }
}

TEST_F(MergeFiles, AFailureInsideTheCopyUndoesEveryTableAlreadyCopied) {
  seed();
  const fs::path other = snapshot("anders.db");
  exec_on(other,
          "INSERT INTO topics (parent_id, name) VALUES (NULL, 'Optik');"
          "INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)"
          "  VALUES (last_insert_rowid(), 'open', 'kaputt', '2026-03-01', '2026-03-01');");
  // A failure that is no constraint: it must end the merge, not skip the row.
  exec("CREATE TEMP TRIGGER scheitern BEFORE INSERT ON main.questions WHEN NEW.title = 'kaputt'"
       " BEGIN SELECT json('kein json'); END");
  const std::string before = main_bytes();
  const auto schema_triggers = triggers();
  auto r = merge(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::db);
  EXPECT_EQ(difference(main_bytes(), before), "same");
  // The search index's triggers, set aside while the questions were copied, are back.
  EXPECT_EQ(triggers(), schema_triggers);
  EXPECT_FALSE(zweit_attached());
  EXPECT_EQ(temp_leftovers(), 0u);
  exec("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)"
       "  VALUES (5, 'open', 'Was ist Reibung?', '2026-03-02', '2026-03-02')");
  EXPECT_EQ(integer("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'reibung'"), 1);

  exec("DROP TRIGGER temp.scheitern");
  auto again = merge(other);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->tabellen.at("topics"), (TabellenZaehlung{1, 2, 0}));
  EXPECT_EQ(again->tabellen.at("questions"), (TabellenZaehlung{1, 3, 0}));
  EXPECT_EQ(search_index(), rebuilt_search_index());
}

TEST_F(MergeFiles, ChangesStillOnlyInTheWriteAheadLogArePartOfTheMerge) {
  const fs::path other = file("offen.db");
  auto s = store::Store::open(other);
  ASSERT_TRUE(s) << s.error().message;
  // The other program still runs: its last rows are in its -wal file only.
  auto r = (*s)->with_lock([](store::Connection& c) {
    return c.exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO topics (name) VALUES ('nur im Protokoll')");
  });
  ASSERT_TRUE(r) << r.error().message;
  fs::path wal = other;
  wal += "-wal";
  ASSERT_TRUE(fs::exists(wal));
  auto m = merge(other);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'nur im Protokoll'"), 1);
  EXPECT_EQ(temp_leftovers(), 0u);
}

TEST_F(MergeFiles, AnOlderFileIsMigratedInItsCopyOnly) {
  const fs::path old = file("alt.db");
  {
    auto c = store::Connection::open(old, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(store::register_functions(c->get()));
    ASSERT_TRUE(store::migrate_to(c->get(), 20));
    ASSERT_TRUE(c->exec("INSERT INTO topics (name) VALUES ('Aus alter Zeit')"));
  }
  const std::string old_bytes = read_bytes(old);
  auto r = merge(old);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tabellen.at("topics").neu, 1u);
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'Aus alter Zeit' AND length(uid) = 32"), 1);
  EXPECT_EQ(difference(read_bytes(old), old_bytes), "same");
  EXPECT_EQ(temp_leftovers(), 0u);  // the migration's own backup of the copy included
}

TEST_F(MergeFiles, ParentCyclesInTheOtherFileEndAtARootInsteadOfLooping) {
  const fs::path other = file("kreis.db");
  exec_on(other,
          "INSERT INTO topics (id, parent_id, name, is_sample) VALUES (100, NULL, 'A', 1), (101, 100, 'B', 0),"
          " (102, NULL, 'Selbst', 0), (103, 100, 'Kind von A', 0);"
          "UPDATE topics SET parent_id = 101 WHERE id = 100;"
          "UPDATE topics SET parent_id = 102 WHERE id = 102;"
          "INSERT INTO playlists (id, parent_id, kind, name, is_sample) VALUES (7, NULL, 'root', 'P', 1), (8, 7, 'section', 'Q', 0);"
          "UPDATE playlists SET parent_id = 8 WHERE id = 7;");
  {
    // Walks over the file itself terminate too.
    auto c = store::open_read_only(other);
    ASSERT_TRUE(c);
    auto own = zf::own_content_count(*c);
    ASSERT_TRUE(own) << own.error().message();
  }
  auto r = merge(other);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tabellen.at("topics"), (TabellenZaehlung{4, 0, 0}));
  // Each cycle is cut once; everything below stays below.
  EXPECT_EQ(rows("SELECT t.name, coalesce(p.name, '-') FROM topics t LEFT JOIN topics p ON p.id = t.parent_id"
                 " ORDER BY t.name"),
            (std::vector<std::string>{"A|-", "B|A", "Kind von A|A", "Selbst|-"}));
  EXPECT_EQ(rows("SELECT t.name, coalesce(p.name, '-') FROM playlists t LEFT JOIN playlists p ON p.id = t.parent_id"
                 " ORDER BY t.name"),
            (std::vector<std::string>{"P|-", "Q|P"}));
}

// The trash's deletion triggers (TEMP, made again at each deletion) do not keep a merge
// from holding its statement journals in memory: switching the setting drops them.
TEST_F(MergeFiles, TheTrashsDeletionTriggersDoNotKeepTheJournalsOnDisk) {
  seed();
  const fs::path copy = snapshot("kopie.db");
  const auto delete_session = [&](std::int64_t id) {
    return locked([id](store::Connection& c) {
      return store::papierkorb::delete_alone_with_snapshot(c, "session", "S", "sessions", id);
    });
  };
  const std::string triggers_left =
      "SELECT count(*) FROM sqlite_temp_master WHERE name LIKE 'hw\\_papierkorb\\_%' ESCAPE '\\'";
  auto deleted = delete_session(1);
  ASSERT_TRUE(deleted) << deleted.error().message();
  ASSERT_TRUE(*deleted);
  EXPECT_EQ(integer(triggers_left), 1);
  auto r = merge(copy);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(integer(triggers_left), 0);
  // The next deletion makes its trigger again.
  exec("INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at) VALUES (7, 'anonymous', '1', 'x', 'y')");
  deleted = delete_session(7);
  ASSERT_TRUE(deleted) << deleted.error().message();
  ASSERT_TRUE(*deleted);
  EXPECT_EQ(integer(triggers_left), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE art = 'session'"), 2);
}

}  // namespace
}  // namespace hw::test
