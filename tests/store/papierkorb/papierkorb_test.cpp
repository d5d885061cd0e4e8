// Deleting into the trash: the recorded difference against the full-copy reference, the
// stored JSON form, the bookkeeping of later deletions, and the entry reader.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "store/papierkorb/papierkorb.hpp"
#include "util/processors.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::test {
namespace {

namespace pk = store::papierkorb;
using store::Connection;

class TrashFixture : public StoreFixture {
 protected:
  // A small bank: topic 1 with subtopic 2, questions 10 (topic 1), 11 (topic 2), 12
  // (topic 2, in playlist section 21), a main playlist 20 with section 21 and its time
  // log, a session 30 started from the main playlist whose next marker points at 21.
  void bank() {
    exec("INSERT INTO topics (id, parent_id, name) VALUES (1, NULL, 'Physik'), (2, 1, 'Optik');"
        "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES"
        " (10, 1, 'open', 'Ohm', 'x', 'x'), (11, 2, 'open', 'Licht', 'x', 'x'), (12, 2, 'open', 'Linse', 'x', 'x');"
        "INSERT INTO scenarios (id, topic_id, title) VALUES (40, 2, 'Labor');"
        "INSERT INTO playlists (id, parent_id, kind, name) VALUES (20, NULL, 'root', 'Kurs'), (21, 20, 'section', 'Teil');"
        "UPDATE playlists SET next_node_id = 21 WHERE id = 20;"
        "INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (50, 21, 12);"
        "INSERT INTO playlist_time_log (playlist_id, started_at) VALUES (21, '2026-01-01 10:00:00');"
        "INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at, playlist_id)"
        " VALUES (30, 'anonymous', '123456', '2026-01-01 10:00:00', '2026-01-01 11:00:00', 20);");
  }

  // Runs `deletion` into the trash and checks the entry against the full-copy reference.
  void delete_and_compare(const std::string& deletion, const std::string& art = "topic") {
    auto r = store_->with_lock([&](Connection& c) -> Result<void> {
      auto before = pk::snapshot_all(c);
      if (!before) return std::unexpected(before.error());
      auto done = pk::delete_with_snapshot(c, art, "T", [&](Connection& cc) -> Result<void> {
        if (auto e = cc.exec(deletion); !e) return fail(AppError::db(e.error()));
        return {};
      });
      if (!done) return done;
      auto after = pk::snapshot_all(c);
      if (!after) return std::unexpected(after.error());
      expected_ = pk::diff_snapshots(*before, *after).serialize();
      return {};
    });
    ASSERT_TRUE(r) << r.error().message();
    stored_ = text("SELECT inhalt FROM papierkorb ORDER BY id DESC LIMIT 1");
  }

  // What the bookkeeping keeps of the newest entry for later deletions must be what
  // reading the entry back gives: the rows outside it that it needs, no more, no less.
  // Deleting every row of the database shows the kept list as the entry's `tot`.
  void expect_needs_as_read_back() {
    const auto listed = [](const auto& keys) {
      std::vector<std::string> out;
      for (const auto& k : keys) out.push_back(k.table + ":" + std::to_string(k.rowid));
      std::sort(out.begin(), out.end());
      return out;
    };
    std::vector<std::string> read_back;
    std::string everything = "PRAGMA foreign_keys = OFF;";
    auto r = store_->with_lock([&](Connection& c) -> Result<void> {
      auto in = pk::read_inhalt(stored_);
      if (!in) return fail(AppError::invalid(in.error().message()));
      auto needed = pk::outside_rows(c, *in);
      if (!needed) return std::unexpected(needed.error());
      read_back = listed(*needed);
      auto tables = pk::snapshot_tables(c);
      if (!tables) return std::unexpected(tables.error());
      for (const auto& t : *tables) everything += "DELETE FROM " + store::quote_identifier(t) + ";";
      return {};
    });
    ASSERT_TRUE(r) << r.error().message();
    exec(everything + "PRAGMA foreign_keys = ON");
    auto in = pk::read_inhalt(text("SELECT inhalt FROM papierkorb ORDER BY id DESC LIMIT 1"));
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_EQ(listed(in->tot), read_back);
  }

  // 6,000 questions more in topic 2, megabytes of text with every kind of cell.
  void many_questions() {
    exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 6000)"
         " INSERT INTO questions (id, topic_id, qtype, title, body_md, tags, difficulty, created_at, updated_at)"
         " SELECT 100 + k, 2, 'open', 'Frage \"' || k || '\"' || char(10) || 'Größe ' || printf('%080d', k),"
         "  CASE WHEN k % 7 = 0 THEN CAST(x'ff41' AS TEXT) ELSE '' END, CASE WHEN k % 5 = 0 THEN x'00ff' ELSE 't' END,"
         "  CASE WHEN k % 3 = 0 THEN k + 0.5 WHEN k % 3 = 1 THEN k END, 'x', 'x' FROM n");
  }

  std::string expected_, stored_;
};

TEST_F(TrashFixture, RecordingEqualsTheFullComparison) {
  struct Case {
    const char* name;
    const char* deletion;
    std::vector<std::string> tables;  // tables of the entry
  };
  const std::vector<Case> cases = {
      {"question", "DELETE FROM questions WHERE id = 10", {"questions"}},
      {"topic tree",
       "DELETE FROM playlist_items WHERE question_id IN (11, 12); DELETE FROM scenarios WHERE topic_id = 2;"
       "DELETE FROM questions WHERE topic_id IN (1, 2); DELETE FROM topics WHERE id = 2; DELETE FROM topics WHERE id = 1",
       {"playlist_items", "questions", "scenarios", "topics"}},
      {"scenario", "UPDATE questions SET title = title WHERE id = 11; DELETE FROM scenarios WHERE id = 40", {"scenarios"}},
      {"playlist detaching its session",
       "UPDATE sessions SET playlist_id = NULL WHERE playlist_id = 20; DELETE FROM playlists WHERE id = 20",
       {"playlist_items", "playlist_time_log", "playlists", "sessions"}},
      {"section resetting the next marker", "DELETE FROM playlists WHERE id = 21",
       {"playlist_items", "playlist_time_log", "playlists"}},
      {"undone inside", "SAVEPOINT s; DELETE FROM questions WHERE id = 10; ROLLBACK TO s; RELEASE s;"
                        "DELETE FROM scenarios WHERE id = 40", {"scenarios"}},
      // The entry holds the row as it was before the deletion began, and needs its old topic.
      // A changed row needs itself back, not the targets of its unchanged keys (topic 1).
      {"changed beside", "UPDATE questions SET title = 'neu' WHERE id = 10; DELETE FROM scenarios WHERE id = 40",
       {"questions", "scenarios"}},
      {"updated, then deleted", "UPDATE questions SET title = 'neu', topic_id = 1 WHERE id = 11;"
                                "DELETE FROM questions WHERE id = 11", {"questions"}},
      // Rows met against rising rowid order, and again: each keeps its first old state.
      {"met out of order, then deleted",
       "UPDATE questions SET title = 'b' WHERE id = 12; UPDATE questions SET title = 'a' WHERE id = 10;"
       "UPDATE questions SET title = 'c' WHERE id = 12; UPDATE questions SET title = 'd' WHERE id = 10;"
       "DELETE FROM playlist_items WHERE question_id = 12; DELETE FROM questions WHERE id IN (10, 11, 12)",
       {"playlist_items", "questions"}},
      // Rows the deletion inserted, above and below the rows met before, have no old state.
      {"inserted by the deletion",
       "UPDATE questions SET title = 'b' WHERE id = 11;"
       "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES"
       " (5, 1, 'open', 'neu', 'x', 'x'), (15, 1, 'open', 'neu', 'x', 'x');"
       "UPDATE questions SET title = 'c' WHERE id IN (5, 15); DELETE FROM questions WHERE id IN (5, 10, 15)",
       {"questions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bank();
    delete_and_compare(c.deletion);
    EXPECT_EQ(stored_, expected_);
    auto in = pk::read_inhalt(stored_);
    ASSERT_TRUE(in) << in.error().message();
    std::vector<std::string> tables;
    for (const auto& [name, t] : in->tabellen) tables.push_back(name);
    EXPECT_EQ(tables, c.tables);
    EXPECT_TRUE(in->tot.empty());
    EXPECT_EQ(stored_.find("\"tot\""), std::string::npos);
    expect_needs_as_read_back();
  }
}

// Thousands of rows, far more than the hook hands over at a time: the text written beside
// the deletion, chunk by chunk, is the text of the full comparison (every kind of cell,
// text that needs escaping or is not UTF-8, and a changed row beside the removed ones).
TEST_F(TrashFixture, ALargeDeletionIsRecordedAsTheFullComparison) {
  bank();
  many_questions();
  // Half of these rows were written before the last column was added, so they lack it.
  exec("CREATE TABLE Lang (id INTEGER PRIMARY KEY, t TEXT, r REAL);"
       "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 3000)"
       " INSERT INTO Lang SELECT k, printf('%0200d', k), k + 0.25 FROM n;"
       "ALTER TABLE Lang ADD COLUMN d TEXT NOT NULL DEFAULT 'alt';"
       "WITH RECURSIVE n(k) AS (SELECT 3001 UNION ALL SELECT k + 1 FROM n WHERE k < 6000)"
       " INSERT INTO Lang SELECT k, printf('%0200d', k), NULL, 'neu' FROM n");
  // The even rows from the top down, then the odd ones upwards, a few left in place and
  // one of them changed: no two rows that follow each other by rowid were recorded one
  // after the other.
  std::string out_of_order = "UPDATE Lang SET t = 'anders' WHERE id = 2998;";
  const auto keep = [](int k) { return k % 997 == 0 || k == 2998; };
  for (int k = 6000; k >= 2; k -= 2)
    if (!keep(k)) out_of_order += fmt::format("DELETE FROM Lang WHERE id = {};", k);
  for (int k = 1; k <= 5999; k += 2)
    if (!keep(k)) out_of_order += fmt::format("DELETE FROM Lang WHERE id = {};", k);
  const std::vector<std::string> deletions = {
      "UPDATE topics SET name = 'neu' WHERE id = 1; DELETE FROM playlist_items WHERE question_id = 12;"
      "DELETE FROM questions WHERE topic_id = 2",
      out_of_order};
  for (const auto& deletion : deletions) {
    SCOPED_TRACE(deletion.substr(0, 60));
    delete_and_compare(deletion);
    EXPECT_EQ(stored_, expected_);
    EXPECT_GT(stored_.size(), 1u << 20);
  }
}

// The writer thread held until the recording closes its queue finds every chunk of a large
// deletion still queued: it must write them all, else the entry is short of rows and a
// restore brings back less than was deleted.
TEST_F(TrashFixture, ChunksStillQueuedAtTheCloseAreWritten) {
  if (util::usable_processors() < 2) GTEST_SKIP() << "one processor: the recording writes without a thread";
  bank();
  many_questions();
  struct Hold {
    Hold() { pk::hold_writer_until_close(true); }
    ~Hold() { pk::hold_writer_until_close(false); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  } hold;
  delete_and_compare("DELETE FROM playlist_items WHERE question_id = 12; DELETE FROM questions WHERE topic_id = 2");
  EXPECT_GT(stored_.size(), 1u << 20);
  EXPECT_EQ(stored_, expected_);
}

TEST_F(TrashFixture, DetachedSessionIsAChangedRowWithOnlyItsColumn) {
  bank();
  delete_and_compare("UPDATE sessions SET playlist_id = NULL WHERE playlist_id = 20; DELETE FROM playlists WHERE id = 20",
                     "playlist");
  auto in = pk::read_inhalt(stored_);
  ASSERT_TRUE(in);
  const auto& s = in->tabellen.at("sessions");
  EXPECT_TRUE(s.geloescht.empty());
  ASSERT_EQ(s.geaendert.size(), 1u);
  EXPECT_EQ(s.geaendert[0].first, 30);
  ASSERT_EQ(s.geaendert[0].second.size(), 1u);
  const auto& [before, after] = s.geaendert[0].second.at("playlist_id");
  EXPECT_EQ(before, pk::Wert::integer(20));
  EXPECT_EQ(after, pk::Wert::null());
  EXPECT_EQ(text("SELECT art || '|' || titel FROM papierkorb"), "playlist|T");
}

TEST_F(TrashFixture, ExactJsonFormOfCellsAndShortRecords) {
  // Rows written before ADD COLUMN lack the new fields; the entry shows their defaults.
  exec("CREATE TABLE Zellen (id INTEGER PRIMARY KEY, r REAL, n, t TEXT, b BLOB);"
      "INSERT INTO Zellen VALUES (1, 2.0, 2, 'a\"\n\x01ü', x'00ab'), (2, 2.5, 3.0, NULL, x'');"
      "ALTER TABLE Zellen ADD COLUMN d TEXT NOT NULL DEFAULT '{}';"
      "ALTER TABLE Zellen ADD COLUMN k INTEGER DEFAULT '7';"
      "INSERT INTO Zellen VALUES (3, 1, -4, 'x', NULL, 'own', NULL)");
  delete_and_compare("DELETE FROM Zellen WHERE id IN (1, 3); UPDATE Zellen SET n = 3.0 WHERE id = 2");
  EXPECT_EQ(stored_, expected_);
  EXPECT_EQ(stored_,
            "{\"tabellen\":{\"Zellen\":{\"spalten\":[\"id\",\"r\",\"n\",\"t\",\"b\",\"d\",\"k\"],\"geloescht\":"
            "[[1,[1,2.0,2,\"a\\\"\\n\\u0001ü\",{\"blob\":\"00ab\"},\"{}\",7]],[3,[3,1.0,-4,\"x\",null,\"own\",null]]],"
            "\"geaendert\":[]}}}");
  // REAL 2.5 -> 2.0 changes; n stays the REAL 3.0 it was.
  exec("DELETE FROM papierkorb");
  delete_and_compare("UPDATE Zellen SET r = 2 WHERE id = 2");
  EXPECT_EQ(stored_, "{\"tabellen\":{\"Zellen\":{\"spalten\":[\"id\",\"r\",\"n\",\"t\",\"b\",\"d\",\"k\"],"
                     "\"geloescht\":[],\"geaendert\":[[2,{\"r\":[2.5,2.0]}]]}}}");
}

TEST_F(TrashFixture, EveryLiteralDefaultReadsAsSqliteReadsIt) {
  // Each added column's default, with each affinity, against what SQLite itself returns
  // for the old row (the full-copy reference).
  exec("CREATE TABLE Alt (id INTEGER PRIMARY KEY); INSERT INTO Alt VALUES (1)");
  const char* defaults[] = {"-3", "+4", "0x1F", "-0x10", "1.5e1", "'2.0'", "' 7 '", "'it''s'", "X'00aB'",
                            "NULL", "TRUE", "false", "(5)", "((-2.5))", "9223372036854775807", "1e400"};
  const char* types[] = {"INTEGER", "TEXT", "REAL", "", "NUMERIC"};
  int n = 0;
  for (const char* d : defaults)
    for (const char* t : types) exec(fmt::format("ALTER TABLE Alt ADD COLUMN c{} {} DEFAULT {}", n++, t, d));
  delete_and_compare("DELETE FROM Alt");
  EXPECT_EQ(stored_, expected_);
  EXPECT_NE(stored_.find("\"it's\""), std::string::npos) << stored_;
}

TEST_F(TrashFixture, AColumnDefaultFromTheFileIsNeverRunAsSql) {
  // A file can hold a schema that no ALTER TABLE would write: here a default that is an
  // expression with calls. SQLite reads the old row's column as NULL; running the
  // default's text would put something else (and whatever it computes) in the trash.
  exec("CREATE TABLE Fremd (id INTEGER PRIMARY KEY, a TEXT); INSERT INTO Fremd VALUES (1, 'x')");
  auto crafted = store_->with_lock([](Connection& c) -> store::DbResult<void> {
    sqlite3_db_config(c.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    auto r = c.exec(
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_schema SET sql = 'CREATE TABLE Fremd (id INTEGER PRIMARY KEY, a TEXT, "
        "v TEXT DEFAULT (upper(''geheim'') || hex(randomblob(4))))' WHERE name = 'Fremd';"
        "PRAGMA writable_schema = RESET");
    sqlite3_db_config(c.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return r;
  });
  ASSERT_TRUE(crafted) << crafted.error().message;
  delete_and_compare("DELETE FROM Fremd");
  EXPECT_EQ(stored_, expected_);
  EXPECT_EQ(stored_.find("GEHEIM"), std::string::npos) << stored_;
}

TEST_F(TrashFixture, FailedOrEmptyDeletionsStoreNothing) {
  bank();
  auto failed = store_->with_lock([](Connection& c) {
    return pk::delete_with_snapshot(c, "question", "Ohm", [](Connection& cc) -> Result<int> {
      (void)cc.exec("DELETE FROM questions WHERE id = 10");
      return fail(AppError::not_found());
    });
  });
  EXPECT_FALSE(failed);
  // A deletion rolled back by its own transaction, and one that finds nothing.
  const std::function<Result<void>(Connection&)> rolled_back = [](Connection& c) -> Result<void> {
    (void)c.exec("BEGIN; DELETE FROM questions WHERE id = 11; ROLLBACK");
    return {};
  };
  EXPECT_TRUE(store_->with_lock([&](Connection& c) { return pk::delete_with_snapshot(c, "q", "", rolled_back); }));
  auto value = store_->with_lock([](Connection& c) {
    return pk::delete_with_snapshot(c, "q", "", [](Connection& cc) -> Result<int> {
      (void)cc.exec("DELETE FROM questions WHERE id = 999");
      return 7;
    });
  });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 2);  // the failed step's DELETE stands
}

TEST_F(TrashFixture, NestedRecordingsBothSeeTheInnerChanges) {
  bank();
  auto r = store_->with_lock([](Connection& c) {
    return pk::delete_with_snapshot(c, "uebernahme", "outer", [](Connection& cc) -> Result<void> {
      (void)cc.exec("DELETE FROM scenarios WHERE id = 40");
      return pk::delete_with_snapshot(cc, "question", "inner", [](Connection& x) -> Result<void> {
        (void)x.exec("DELETE FROM questions WHERE id = 10");
        return {};
      });
    });
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(text("SELECT group_concat(titel, ',') FROM (SELECT titel FROM papierkorb ORDER BY id)"), "inner,outer");
  auto outer = pk::read_inhalt(text("SELECT inhalt FROM papierkorb WHERE titel = 'outer'"));
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->tabellen.size(), 2u);
}

TEST_F(TrashFixture, LaterDeletionsOfNeededRowsGoToTot) {
  bank();
  exec("INSERT INTO courses (id, name, semester, created_at) VALUES (5, 'K', 'WS', 'x');"
      "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES (12, 5, 'named', '1', 'x')");
  // A: question 10 (topic 1). C: course 5, which detached session 12.
  delete_and_compare("DELETE FROM questions WHERE id = 10", "question");
  delete_and_compare("UPDATE sessions SET course_id = NULL WHERE course_id = 5; DELETE FROM courses WHERE id = 5",
                     "course");
  auto courses = store_->with_lock([](Connection& c) { return pk::referenced_ids(c, "topics"); });
  ASSERT_TRUE(courses);
  EXPECT_EQ(*courses, (std::vector<std::int64_t>{1}));

  // B: the topic tree; A's topic goes to A's tot, B's own rows never do.
  delete_and_compare("DELETE FROM playlist_items; DELETE FROM scenarios; DELETE FROM questions;"
                     "DELETE FROM topics WHERE id = 2; DELETE FROM topics WHERE id = 1");
  exec("DELETE FROM sessions WHERE id = 12");
  exec("DELETE FROM sessions WHERE id = 12");  // nothing deleted again: no second pair
  const auto tot = [&](const char* art) {
    auto in = pk::read_inhalt(text(std::string("SELECT inhalt FROM papierkorb WHERE art = '") + art + "'"));
    return in ? in->tot : std::vector<pk::RowKey>{{"<unreadable>", 0}};
  };
  EXPECT_EQ(tot("question"), (std::vector<pk::RowKey>{{"topics", 1}}));
  EXPECT_EQ(tot("course"), (std::vector<pk::RowKey>{{"sessions", 12}}));
  EXPECT_TRUE(tot("topic").empty());
  auto ids = store_->with_lock([](Connection& c) { return pk::referenced_ids(c, "topics"); });
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
}

TEST_F(TrashFixture, FailedOperationsAddOnlyRowsReallyGone) {
  bank();
  delete_and_compare("DELETE FROM questions WHERE id = 10", "question");
  const std::vector<store::DeletedRow> rows = {{"topics", 1}, {"topics", 2}};
  // Topic 1 still exists: a failed operation's report of it is not believed.
  auto r = store_->with_lock([&](Connection& c) { return pk::note_deletions(c, rows, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(text("SELECT inhalt FROM papierkorb").find("\"tot\""), std::string::npos);
  r = store_->with_lock([&](Connection& c) { return pk::note_deletions(c, rows, false); });
  ASSERT_TRUE(r);
  auto in = pk::read_inhalt(text("SELECT inhalt FROM papierkorb"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->tot, (std::vector<pk::RowKey>{{"topics", 1}}));
}

// Noting later deletions rewrites several entries; when one of them cannot be written,
// none may keep its note, or the next run would note the others twice over.
TEST_F(TrashFixture, NotingLaterDeletionsIsAllOrNothing) {
  bank();
  delete_and_compare("DELETE FROM questions WHERE id = 10", "eins");  // needs topic 1
  delete_and_compare("DELETE FROM questions WHERE id = 11", "zwei");  // needs topic 2
  exec("CREATE TRIGGER nein BEFORE UPDATE ON papierkorb WHEN OLD.art = 'zwei' BEGIN SELECT RAISE(ABORT, 'nein'); END");
  const std::vector<store::DeletedRow> rows = {{"topics", 1}, {"topics", 2}};
  auto r = store_->with_lock([&](Connection& c) { return pk::note_deletions(c, rows, false); });
  ASSERT_FALSE(r);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE inhalt LIKE '%\"tot\"%'"), 0);
  exec("DROP TRIGGER nein");
  r = store_->with_lock([&](Connection& c) { return pk::note_deletions(c, rows, false); });
  ASSERT_TRUE(r) << r.error().message();
  for (auto [art, topic] : {std::pair{"eins", 1}, std::pair{"zwei", 2}}) {
    auto in = pk::read_inhalt(text(std::string("SELECT inhalt FROM papierkorb WHERE art = '") + art + "'"));
    ASSERT_TRUE(in) << art;
    EXPECT_EQ(in->tot, (std::vector<pk::RowKey>{{"topics", topic}})) << art;
  }
}

// Between operations the bookkeeping keeps what each entry needs instead of reading the
// whole trash again; every way an entry changes must reach it: a new entry, an entry
// deleted and its id taken again, and an entry rewritten by another connection.
TEST_F(TrashFixture, LaterDeletionsReachEveryEntryAsItIsNow) {
  open_file("hw-trash-needed-");
  for (int k = 0; k < 4; ++k)
    exec(fmt::format("INSERT INTO topics (id, name) VALUES ({0}, 'T{0}');"
                     "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at)"
                     " VALUES ({1}, {0}, 'open', 'Q', 'x', 'x')",
                     100 + k, 110 + k));
  auto tot_of = [&](const std::string& art) {
    auto in = pk::read_inhalt(text("SELECT inhalt FROM papierkorb WHERE art = ?1", art));
    return in ? in->tot : std::vector<pk::RowKey>{{"unreadable", 0}};
  };
  using Tot = std::vector<pk::RowKey>;

  delete_and_compare("DELETE FROM questions WHERE id = 110", "eins");
  exec("DELETE FROM topics WHERE id = 100");
  EXPECT_EQ(tot_of("eins"), (Tot{{"topics", 100}}));

  delete_and_compare("DELETE FROM questions WHERE id = 111", "zwei");
  exec("DELETE FROM topics WHERE id = 101");
  EXPECT_EQ(tot_of("zwei"), (Tot{{"topics", 101}}));

  // The newest entry goes; the next one takes its id.
  const auto zwei = integer("SELECT id FROM papierkorb WHERE art = 'zwei'");
  exec("DELETE FROM papierkorb WHERE art = 'zwei'");
  delete_and_compare("DELETE FROM questions WHERE id = 112", "drei");
  ASSERT_EQ(integer("SELECT id FROM papierkorb WHERE art = 'drei'"), zwei);
  exec("DELETE FROM topics WHERE id = 102");
  EXPECT_EQ(tot_of("drei"), (Tot{{"topics", 102}}));

  // Another connection gives entry "eins" the content of a new entry and removes that one.
  delete_and_compare("DELETE FROM questions WHERE id = 113", "vier");
  {
    auto other = Connection::open(dir_ / "hallwerk.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->exec("UPDATE papierkorb SET inhalt = (SELECT inhalt FROM papierkorb WHERE art = 'vier')"
                            " WHERE art = 'eins'; DELETE FROM papierkorb WHERE art = 'vier'")
                    .has_value());
  }
  exec("DELETE FROM topics WHERE id = 103");
  EXPECT_EQ(tot_of("eins"), (Tot{{"topics", 103}}));
  EXPECT_EQ(tot_of("drei"), (Tot{{"topics", 102}}));
}

TEST(TrashRecords, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const std::vector<Case> cases = {
      {"{\"tabellen\":{}}", nullptr},
      {"{\"tabellen\":{\"a\":{\"spalten\":[\"x\"]}},\"extra\":[1,{}]} \n", nullptr},
      {"{\"tot\":[]}", "missing field `tabellen` at line 1 column 10"},
      {"{\"tabellen\":{},\"tabellen\":{}}", "duplicate field `tabellen` at line 1 column 25"},
      {"{\"tabellen\":{\"a\":{}}}", "missing field `spalten` at line 1 column 19"},
      {"{\"tabellen\":{\"a\":{\"spalten\":[],\"geloescht\":[[1]]}}}", "invalid length 1, expected a tuple of size 2"},
      {"{\"tabellen\":{\"a\":{\"spalten\":[],\"geloescht\":[[1,[],3]]}}}", "trailing characters"},
      {"{\"tabellen\":{\"a\":{\"spalten\":[],\"geaendert\":[[1,{\"c\":5}]]}}}", "invalid type"},
      {"{\"tabellen\":{}} x", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = pk::read_inhalt(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
  // Later of two equal keys wins in the maps; the written form puts members in byte order.
  auto r = pk::read_inhalt(
      "{\"tabellen\":{\"b\":{\"spalten\":[\"x\"],\"geloescht\":[[-3,[true]]]},\"a\":{\"spalten\":[]},"
      "\"B\":{\"spalten\":[],\"geaendert\":[[4,{\"y\":[1,2],\"x\":[1,2],\"y\":[1.5,null]}]]}},\"tot\":[[\"questions\",7]]}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->serialize(),
            "{\"tabellen\":{\"B\":{\"spalten\":[],\"geloescht\":[],\"geaendert\":[[4,{\"x\":[1,2],\"y\":[1.5,null]}]]},"
            "\"a\":{\"spalten\":[],\"geloescht\":[],\"geaendert\":[]},"
            "\"b\":{\"spalten\":[\"x\"],\"geloescht\":[[-3,[true]]],\"geaendert\":[]}},\"tot\":[[\"questions\",7]]}");
  EXPECT_EQ(pk::count_rows(*r), 1);
}

TEST(TrashRecords, ValuesBackToSqlite) {
  const auto blob = [](const char* s) {
    pk::Wert w;
    w.art = pk::Wert::Art::json;
    w.s = s;
    return pk::json_to_value(w);
  };
  EXPECT_EQ(blob("{\"blob\":\"00AB\"}"), pk::Wert::blob({0x00, 0xab}));
  EXPECT_EQ(blob("{\"blob\":\"00abc\"}"), pk::Wert::blob({0x00, 0xab}));
  EXPECT_EQ(blob("{\"blob\":\"zz\"}"), pk::Wert::blob({}));
  EXPECT_EQ(blob("{\"x\":1}"), pk::Wert::blob({}));
  EXPECT_EQ(blob("true"), pk::Wert::integer(1));
  EXPECT_EQ(blob("18446744073709551615"), pk::Wert::real(18446744073709551615.0));
  EXPECT_EQ(blob("[1,2]"), pk::Wert::text("[1,2]"));
  EXPECT_FALSE(pk::Wert::integer(1) == pk::Wert::real(1.0));
}

TEST_F(TrashFixture, RetentionSetting) {
  i18n::set_language("en");
  struct Case {
    const char* stored;
    std::int64_t read;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 30}, {" 45 ", 45}, {"45 days", 30}, {"0", 30}, {"3651", 30}, {"-5", 30}}) {
    exec("DELETE FROM einstellungen");
    if (c.stored) exec(std::string("INSERT INTO einstellungen VALUES ('papierkorb.frist_tage', '") + c.stored + "')");
    auto n = store_->with_lock([](Connection& conn) -> Result<std::int64_t> { return pk::get_frist_tage(conn); });
    EXPECT_EQ(*n, c.read) << (c.stored ? c.stored : "none");
  }
  for (std::int64_t bad : {0, 3651, -1}) {
    auto r = store_->with_lock([&](Connection& conn) { return pk::set_frist_tage(conn, bad); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The retention period must be between 1 and 3650 days");
  }
  for (std::int64_t good : {1, 3650}) {
    auto r = store_->with_lock([&](Connection& conn) { return pk::set_frist_tage(conn, good); });
    ASSERT_TRUE(r);
    EXPECT_EQ(text("SELECT wert FROM einstellungen WHERE schluessel = 'papierkorb.frist_tage'"), std::to_string(good));
  }
}

}  // namespace
}  // namespace hw::test
