// Steps whose method was changed for speed must leave the same rows as their
// earlier text did. The earlier text is kept here as the reference and run on a copy
// of the same file.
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

// Step 12 as it was written first: the chain table had no index, so every lookup
// read all of it.
const char* kStep12Before = R"sql(
CREATE TABLE scenarios (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER NOT NULL REFERENCES topics(id),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  archived INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT,
  updated_at TEXT
);
ALTER TABLE questions ADD COLUMN scenario_id INTEGER REFERENCES scenarios(id);
ALTER TABLE playlists ADD COLUMN scenario_id INTEGER REFERENCES scenarios(id);
CREATE INDEX idx_scn_topic ON scenarios(topic_id);
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE INDEX idx_pl_scn ON playlists(scenario_id);

-- Every node with a preamble, and each node on its way up with its distance.
-- The depth bound only stops a damaged tree with a cycle from looping forever.
CREATE TEMP TABLE mig_kette (start_id INTEGER NOT NULL, node_id INTEGER NOT NULL,
                             dist INTEGER NOT NULL);
INSERT INTO mig_kette (start_id, node_id, dist)
WITH RECURSIVE kette (start_id, node_id, dist) AS (
  SELECT id, id, 0 FROM playlists
  WHERE trim(coalesce(preamble_md, ''), char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192,
    8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287,
    12288)) <> ''
  UNION ALL
  SELECT k.start_id, p.parent_id, k.dist + 1
  FROM kette AS k JOIN playlists AS p ON p.id = k.node_id
  WHERE p.parent_id IS NOT NULL AND k.dist < 100000
)
SELECT start_id, node_id, dist FROM kette;

-- Starting nodes: no ancestor with a preamble of its own; the topic is the
-- nearest one on the way up, the node itself first.
CREATE TEMP TABLE mig_start (node_id INTEGER PRIMARY KEY, name TEXT NOT NULL,
                             body TEXT NOT NULL, topic_id INTEGER);
INSERT INTO mig_start (node_id, name, body, topic_id)
SELECT p.id, p.name,
  trim(p.preamble_md, char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195,
    8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288)),
  (SELECT a.topic_id FROM mig_kette AS k JOIN playlists AS a ON a.id = k.node_id
   WHERE k.start_id = p.id AND a.topic_id IS NOT NULL
   ORDER BY k.dist LIMIT 1)
FROM playlists AS p
WHERE p.id IN (SELECT start_id FROM mig_kette WHERE dist = 0)
  AND NOT EXISTS (
    SELECT 1 FROM mig_kette AS k JOIN playlists AS a ON a.id = k.node_id
    WHERE k.start_id = p.id AND k.dist > 0
      AND trim(coalesce(a.preamble_md, ''), char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192,
        8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287,
        12288)) <> '');
DELETE FROM mig_start WHERE topic_id IS NULL;

-- One scenario per topic and text, titled with the smallest of the node names.
INSERT INTO scenarios (topic_id, title, body_md, sort_order, created_at, updated_at)
SELECT topic_id, min(name), body, 0, datetime('now'), datetime('now')
FROM mig_start
GROUP BY topic_id, body
ORDER BY topic_id, body;
UPDATE scenarios SET sort_order =
  (SELECT count(*) FROM scenarios AS s WHERE s.topic_id = scenarios.topic_id AND s.id < scenarios.id);

UPDATE playlists SET
  scenario_id = (SELECT min(s.id) FROM mig_start AS m JOIN scenarios AS s
                 ON s.topic_id = m.topic_id AND s.body_md = m.body
                 WHERE m.node_id = playlists.id),
  preamble_md = NULL,
  updated_at = datetime('now')
WHERE id IN (SELECT node_id FROM mig_start);

DROP TABLE mig_kette;
DROP TABLE mig_start;
)sql";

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
  const std::string scripts[] = {kStep12Before, std::string(migration_script(12))};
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

Rows whole_file(const TestDb& db) {
  Rows out = db.rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
  for (const char* sql : {"SELECT * FROM questions ORDER BY id", "SELECT * FROM session_questions ORDER BY id",
                          "SELECT rowid FROM questions_fts WHERE questions_fts MATCH 'Frage' ORDER BY rowid",
                          "PRAGMA user_version"}) {
    for (auto& r : db.rows(sql)) out.push_back(std::move(r));
  }
  return out;
}

TEST(StepMethod, RebuildsLeftToALaterStepGiveTheFileOfEveryStepInTurn) {
  TestDb in_turn, at_once;
  for (TestDb* db : {&in_turn, &at_once}) {
    ASSERT_TRUE(migrate_to(db->get(), 12).has_value());
    db->exec(kQuestionsAt12);
  }
  // One step per run: nothing is left out.
  for (std::uint32_t v = 13; v <= hw::store::kSchemaVersion; ++v) ASSERT_TRUE(migrate_to(in_turn.get(), v).has_value());
  ASSERT_TRUE(migrate_to(at_once.get(), hw::store::kSchemaVersion).has_value());
  // The uids are random; everything else must match.
  for (TestDb* db : {&in_turn, &at_once}) db->exec("UPDATE questions SET uid = id");
  const Rows expected = whole_file(in_turn);
  ASSERT_GT(in_turn.integer("SELECT count(*) FROM questions"), 100);
  EXPECT_EQ(whole_file(at_once), expected);
  // The widest check is in place: a type of the last rebuild is accepted.
  at_once.exec("UPDATE questions SET qtype = 'formula' WHERE id = 1");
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
