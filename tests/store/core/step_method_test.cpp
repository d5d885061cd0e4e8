// Steps whose method was changed for speed must leave the same rows as their
// earlier text did. The earlier text, today's step without what made it fast, is run
// as the reference on a copy of the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/core/migrate.hpp"
#include "store/core/migrations.hpp"
#include "test_db.hpp"

namespace {

using hw::store::migrate_to;
using hw::store::migration_script;
using hw::test::TestDb;
using Rows = std::vector<std::string>;

// Step 12 as it was written first: the same text without the chain table's index,
// so that every lookup read all of it.
std::string step12_before() {
  std::string text(migration_script(12));
  const std::string index = "CREATE INDEX mig_kette_start ON mig_kette (start_id, dist);";
  const auto at = text.find(index);
  EXPECT_NE(at, std::string::npos) << "step 12 has no chain index any more";
  if (at != std::string::npos) text.erase(at, index.size());
  return text;
}

// A forest of playlists: preambles at several depths (some blank, some below another
// preamble, some repeated within a topic) and topics set on some nodes only.
const char* kPlaylistForest = R"(
  INSERT INTO topics (id, name) VALUES (1, 'Elektro'), (2, 'Mathe'), (3, 'Chemie'), (4, 'Optik');
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
  INSERT INTO playlists (id, parent_id, name, topic_id, preamble_md, updated_at)
  SELECT i,
    CASE WHEN i % 25 = 1 THEN NULL WHEN i % 5 = 0 THEN i - 1 ELSE i - i % 25 + 1 END,
    'Knoten ' || (i * 7 % 31),
    CASE WHEN i % 4 = 0 THEN i % 3 + 1 WHEN i % 25 = 1 AND i % 2 = 1 THEN 4 END,
    CASE i % 6 WHEN 0 THEN NULL WHEN 1 THEN ' Text ' || (i % 4) WHEN 2 THEN char(160, 10)
      WHEN 3 THEN 'Text ' || (i % 4) || char(9) WHEN 4 THEN 'Eigen ' || i ELSE '' END,
    'old'
  FROM n;
)";

Rows result_of(const TestDb& db) {
  Rows out = db.rows(
      "SELECT id, topic_id, title, body_md, sort_order, archived FROM scenarios ORDER BY id");
  for (auto& r : db.rows("SELECT id, coalesce(scenario_id, 'NULL'), coalesce(preamble_md, 'NULL'), "
                         "updated_at <> 'old' FROM playlists ORDER BY id")) {
    out.push_back(std::move(r));
  }
  for (auto& r : db.rows("SELECT type, name FROM sqlite_temp_master")) out.push_back(std::move(r));
  return out;
}

TEST(StepMethod, Step12GivesTheRowsOfItsEarlierText) {
  TestDb before, now;
  for (TestDb* db : {&before, &now}) {
    ASSERT_TRUE(migrate_to(db->get(), 11).has_value());
    db->exec(kPlaylistForest);
    db->exec("PRAGMA foreign_keys = OFF");
  }
  const std::string scripts[] = {step12_before(), std::string(migration_script(12))};
  TestDb* dbs[] = {&before, &now};
  for (int i = 0; i < 2; ++i) {
    dbs[i]->exec("BEGIN");
    dbs[i]->exec(scripts[i]);
    dbs[i]->exec("COMMIT");
  }
  const Rows expected = result_of(before);
  ASSERT_GT(before.integer("SELECT count(*) FROM scenarios"), 5);
  ASSERT_GT(before.integer("SELECT count(*) FROM playlists WHERE preamble_md IS NOT NULL"), 20);
  EXPECT_EQ(result_of(now), expected);
}

// Questions of every type the early checks admit, with topics, scenarios and sessions
// that refer to them, at version 12.
const char* kQuestionsAt12 = R"(
  INSERT INTO topics (id, name) VALUES (1, 'Elektro'), (2, 'Mathe');
  INSERT INTO scenarios (id, topic_id, title, body_md) VALUES (1, 1, 'Fall', 'Text');
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
  INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, solution_md, tags,
    created_at, updated_at, sort_order, source, time_budget_s, scenario_id)
  SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE i % 2 + 1 END,
    CASE i % 8 WHEN 0 THEN 'open' WHEN 1 THEN 'mc_single' WHEN 2 THEN 'mc_multi' WHEN 3 THEN 'numeric'
      WHEN 4 THEN 'estimate' WHEN 5 THEN 'order' WHEN 6 THEN 'poll' ELSE 'hotspot' END,
    'Frage ' || i, 'Körper ' || i, '{"choices":[{"id":"a","text_md":"A' || i || '"}]}', 'L' || i,
    'tag' || (i % 5), 'c', 'u', i % 7, CASE WHEN i % 4 = 0 THEN 'import' END,
    CASE WHEN i % 5 = 0 THEN 60 END, CASE WHEN i % 9 = 0 THEN 1 END
  FROM n;
  INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (1, 'anonymous', '1', 'now');
  INSERT INTO session_questions (id, session_id, question_id, sort_order) SELECT i, 1, i, i FROM
    (SELECT id AS i FROM questions WHERE id % 10 = 0);
)";

// Every row, the search index's entries (term, question, column, position) included.
Rows whole_file(const TestDb& db) {
  db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.entries USING fts5vocab(main, questions_fts, 'instance')");
  Rows out = db.rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
  for (const char* sql : {"SELECT * FROM questions ORDER BY id", "SELECT * FROM session_questions ORDER BY id",
                          "SELECT term, doc, col, offset FROM temp.entries ORDER BY term, doc, col, offset",
                          "PRAGMA user_version"}) {
    for (auto& r : db.rows(sql)) out.push_back(std::move(r));
  }
  return out;
}

// From 12 the steps 13 to 49 share one transaction (the rebuilds and the first index
// build left to later steps); from 17, steps 18 to 24 (the index built once).
TEST(StepMethod, RebuildsLeftToALaterStepGiveTheFileOfEveryStepInTurn) {
  for (const std::uint32_t from : {12u, 17u}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    TestDb in_turn, at_once;
    for (TestDb* db : {&in_turn, &at_once}) {
      ASSERT_TRUE(migrate_to(db->get(), 12).has_value());
      db->exec(kQuestionsAt12);
      ASSERT_TRUE(migrate_to(db->get(), from).has_value());
    }
    // One step per run: nothing is left out.
    for (std::uint32_t v = from + 1; v <= hw::store::kSchemaVersion; ++v) {
      ASSERT_TRUE(migrate_to(in_turn.get(), v).has_value());
    }
    ASSERT_TRUE(migrate_to(at_once.get(), hw::store::kSchemaVersion).has_value());
    // The uids are random; everything else must match.
    for (TestDb* db : {&in_turn, &at_once}) db->exec("UPDATE questions SET uid = id");
    const Rows expected = whole_file(in_turn);
    ASSERT_GT(in_turn.integer("SELECT count(*) FROM questions"), 100);
    ASSERT_GT(in_turn.integer("SELECT count(*) FROM temp.entries"), 500);
    EXPECT_EQ(whole_file(at_once), expected);
    // The widest check is in place: a type of the last rebuild is accepted.
    at_once.exec("UPDATE questions SET qtype = 'formula' WHERE id = 1");
  }
}

TEST(StepMethod, AFileStoppedBeforeTheLaterRebuildHoldsItsOwnVersionsCheck) {
  TestDb db;
  ASSERT_TRUE(migrate_to(db.get(), 12).has_value());
  db.exec(kQuestionsAt12);
  ASSERT_TRUE(migrate_to(db.get(), 15).has_value());
  EXPECT_EQ(db.version(), 15u);
  db.exec("UPDATE questions SET qtype = 'info' WHERE id = 1");
  EXPECT_NE(db.try_exec("UPDATE questions SET qtype = 'cloze' WHERE id = 2"), "");
}

}  // namespace
