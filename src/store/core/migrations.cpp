/*
 * Holds the SQL that takes a database from one schema version to the next, one script per step,
 * and the rules by which a long run may shorten some of these steps. Nothing here opens or changes
 * a database: migrate_to in migrate.cpp picks a range of steps, asks redone_later whether a later
 * step of that range repeats the work, and then runs what script_left_to_later or migration_script
 * returns, in ascending order. Steps count from 1, the array from 0. The only state is constant
 * text, so the functions can be called in any order, and the views they return stay valid while
 * the program runs.
 */
#include "store/core/migrations.hpp"

#include <array>

#include "store/core/migrate.hpp"

// Each step is written out in full, even where it repeats an earlier one (the
// rebuilds of `questions` and their full-text triggers): a step's text is what
// every file of that version went through, so what it does is never edited in place,
// and a later change is always a new step. Only its method may change (an index for
// speed), and then tests/store/core compares its rows with those of the earlier text.
//
// Blank tests and trimming of old texts use the Unicode White_Space characters:
// char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192 ... 8202, 8232, 8233, 8239,
// 8287, 12288).
//
// The full-text table indexes computed values (base text plus variant texts), so
// re-indexing always empties it and inserts the computed values again; FTS5's
// 'rebuild' would index the raw columns of `questions` instead. For the same reason
// FTS5's own 'integrity-check' calls the index of every migrated file "malformed": it
// compares against the raw columns. That is expected; the repair is
// store::questions::reindex_search, never the built-in 'rebuild'.

namespace hw::store {
namespace {

// Entry i is the script of step i + 1, so a script cannot be moved or inserted in the middle. The
// scripts run inside the transaction migrate_to opens and hold no transaction statements of their
// own; the BEGIN words in them belong to triggers. A rebuild fills questions_neu with the rows
// under their old ids, drops `questions` and renames the copy. The drop takes the table's index
// and triggers along, so both are created again, but it fires no delete trigger: the full-text
// entries stay and still match by id, which is why a rebuild does not index anew.
constexpr std::array<std::string_view, 56> kSteps = {

// 1: the first schema.
R"sql(
CREATE TABLE topics (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES topics(id),
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE questions (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0
);
CREATE VIRTUAL TABLE questions_fts USING fts5(
  title, body_md, tags, content = 'questions', content_rowid = 'id'
);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
CREATE TABLE courses (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  semester TEXT NOT NULL,
  created_at TEXT NOT NULL,
  purge_after TEXT
);
CREATE TABLE participants (
  id INTEGER PRIMARY KEY,
  course_id INTEGER NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
  display_name TEXT NOT NULL,
  import_ref TEXT,
  active INTEGER DEFAULT 1
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  course_id INTEGER REFERENCES courses(id),
  join_mode TEXT NOT NULL CHECK (join_mode IN ('anonymous', 'pseudonym', 'named')),
  join_code TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT
);
CREATE TABLE session_participants (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  participant_id INTEGER REFERENCES participants(id),
  display_label TEXT NOT NULL,
  client_id TEXT NOT NULL,
  joined_at TEXT NOT NULL,
  picked_count INTEGER DEFAULT 0
);
CREATE TABLE session_questions (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  question_id INTEGER NOT NULL REFERENCES questions(id),
  round INTEGER NOT NULL DEFAULT 1,
  opened_at TEXT,
  closed_at TEXT,
  revealed_at TEXT,
  sort_order INTEGER NOT NULL
);
CREATE TABLE answers (
  id INTEGER PRIMARY KEY,
  session_question_id INTEGER NOT NULL REFERENCES session_questions(id) ON DELETE CASCADE,
  session_participant_id INTEGER NOT NULL REFERENCES session_participants(id) ON DELETE CASCADE,
  payload_json TEXT NOT NULL,
  submitted_at TEXT NOT NULL,
  time_taken_s REAL,
  UNIQUE (session_question_id, session_participant_id)
);
)sql",

// 2
R"sql(
ALTER TABLE courses ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE participants ADD COLUMN email TEXT;
ALTER TABLE participants ADD COLUMN note TEXT;
)sql",

// 3
R"sql(
ALTER TABLE topics ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
)sql",

// 4: questions get an order within their topic, 0, 1, 2 ... by id; questions
// without topic form one group of their own. The order is no indexed text: the
// update trigger of the index is set aside meanwhile (with every row it would delete
// and insert each question's index entry again) and then created as it was.
R"sql(
ALTER TABLE questions ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER questions_fts_au;
UPDATE questions SET sort_order = n.pos
FROM (SELECT id, row_number() OVER (PARTITION BY topic_id ORDER BY id) - 1 AS pos
      FROM questions) AS n
WHERE n.id = questions.id;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
)sql",

// 5
R"sql(
ALTER TABLE topics ADD COLUMN created_at TEXT;
ALTER TABLE topics ADD COLUMN updated_at TEXT;
ALTER TABLE participants ADD COLUMN created_at TEXT;
ALTER TABLE participants ADD COLUMN updated_at TEXT;
ALTER TABLE participants ADD COLUMN source TEXT;
ALTER TABLE questions ADD COLUMN source TEXT;
)sql",

// 6
R"sql(
ALTER TABLE courses ADD COLUMN updated_at TEXT;
)sql",

// 7
R"sql(
ALTER TABLE courses ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0;
ALTER TABLE topics ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0;
)sql",

// 8: playlists, their time log and session groups.
R"sql(
CREATE TABLE playlists (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES playlists(id) ON DELETE CASCADE,
  kind TEXT NOT NULL DEFAULT 'section' CHECK (kind IN ('root', 'section', 'complex')),
  name TEXT NOT NULL,
  course_id INTEGER REFERENCES courses(id),
  topic_id INTEGER REFERENCES topics(id),
  semester TEXT,
  preamble_md TEXT,
  skipped INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT,
  updated_at TEXT
);
CREATE TABLE playlist_items (
  id INTEGER PRIMARY KEY,
  playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  question_id INTEGER NOT NULL REFERENCES questions(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  peer_instruction INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE playlist_time_log (
  id INTEGER PRIMARY KEY,
  playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT
);
CREATE TABLE session_groups (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  round INTEGER NOT NULL DEFAULT 1,
  name TEXT NOT NULL,
  group_sp_id INTEGER NOT NULL REFERENCES session_participants(id)
);
CREATE TABLE session_group_members (
  group_id INTEGER NOT NULL REFERENCES session_groups(id) ON DELETE CASCADE,
  session_participant_id INTEGER NOT NULL REFERENCES session_participants(id) ON DELETE CASCADE,
  PRIMARY KEY (group_id, session_participant_id)
);
ALTER TABLE sessions ADD COLUMN playlist_id INTEGER REFERENCES playlists(id);
ALTER TABLE session_questions ADD COLUMN playlist_item_id INTEGER REFERENCES playlist_items(id);
ALTER TABLE session_questions ADD COLUMN group_id INTEGER REFERENCES session_groups(id);
ALTER TABLE answers ADD COLUMN updated_at TEXT;
ALTER TABLE answers ADD COLUMN submitted_by_sp_id INTEGER REFERENCES session_participants(id);
CREATE INDEX idx_pl_parent ON playlists(parent_id);
CREATE INDEX idx_pli_pl ON playlist_items(playlist_id);
CREATE INDEX idx_sq_pli ON session_questions(playlist_item_id);
CREATE INDEX idx_ptl_pl ON playlist_time_log(playlist_id);
)sql",

// 9: playlists of sample courses are sample material.
R"sql(
ALTER TABLE playlists ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0;
UPDATE playlists SET is_sample = 1
WHERE parent_id IS NULL
  AND course_id IN (SELECT id FROM courses WHERE is_sample = 1);
)sql",

// 10: courses get an order, newest first; equal creation times put the larger id first.
R"sql(
ALTER TABLE courses ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
UPDATE courses SET sort_order = n.pos
FROM (SELECT id, row_number() OVER (ORDER BY created_at DESC, id DESC) - 1 AS pos
      FROM courses) AS n
WHERE n.id = courses.id;
)sql",

// 11
R"sql(
ALTER TABLE questions ADD COLUMN time_budget_s INTEGER;
)sql",

// 12: scenarios; the introductory texts of playlist nodes become scenarios of their
// topic. A preamble below another preamble stays where it is, and so does one for
// which no topic is found on the way up.
R"sql(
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
-- Both lookups below go from a starting node along its chain: without this index
-- each one reads the whole chain table, once per playlist.
CREATE INDEX mig_kette_start ON mig_kette (start_id, dist);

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
)sql",

// 13: questions of type matching.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id)
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
)sql",

// 14
R"sql(
CREATE TABLE sample_sets (
  entity TEXT NOT NULL CHECK (entity IN ('topic', 'course', 'playlist')),
  entity_id INTEGER NOT NULL,
  set_name TEXT NOT NULL,
  PRIMARY KEY (entity, entity_id)
);
)sql",

// 15: questions of type info.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching', 'info')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id)
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
)sql",

// 16: questions of type cloze.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching', 'info', 'cloze')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id)
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
)sql",

// 17: questions of type poll_multi.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching', 'info', 'cloze', 'poll_multi')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id)
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id, old.title, old.body_md, old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id, new.title, new.body_md, new.tags);
END;
)sql",

// 18: language variants of questions; the index holds the title and body followed by
// the English variant's title and body.
R"sql(
ALTER TABLE questions ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';
ALTER TABLE sessions ADD COLUMN question_lang TEXT NOT NULL DEFAULT 'de';
DROP TRIGGER questions_fts_ai;
DROP TRIGGER questions_fts_ad;
DROP TRIGGER questions_fts_au;
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce(json_extract(new.i18n_json, '$.en.title'), ''),
    new.body_md || ' ' || coalesce(json_extract(new.i18n_json, '$.en.body_md'), ''),
    new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce(json_extract(old.i18n_json, '$.en.title'), ''),
    old.body_md || ' ' || coalesce(json_extract(old.i18n_json, '$.en.body_md'), ''),
    old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce(json_extract(old.i18n_json, '$.en.title'), ''),
    old.body_md || ' ' || coalesce(json_extract(old.i18n_json, '$.en.body_md'), ''),
    old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce(json_extract(new.i18n_json, '$.en.title'), ''),
    new.body_md || ' ' || coalesce(json_extract(new.i18n_json, '$.en.body_md'), ''),
    new.tags);
END;
INSERT INTO questions_fts (questions_fts) VALUES ('delete-all');
INSERT INTO questions_fts (rowid, title, body_md, tags)
SELECT id,
  title || ' ' || coalesce(json_extract(i18n_json, '$.en.title'), ''),
  body_md || ' ' || coalesce(json_extract(i18n_json, '$.en.body_md'), ''),
  tags
FROM questions;
)sql",

// 19
R"sql(
ALTER TABLE sessions ADD COLUMN suspended_at TEXT;
ALTER TABLE sessions ADD COLUMN suspend_json TEXT;
)sql",

// 20
R"sql(
CREATE TABLE course_group_sets (
  id INTEGER PRIMARY KEY,
  course_id INTEGER NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  rounds_json TEXT NOT NULL,
  used_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX idx_course_group_sets_course ON course_group_sets(course_id);
)sql",

// 21
R"sql(
ALTER TABLE playlists ADD COLUMN next_node_id INTEGER REFERENCES playlists(id) ON DELETE SET NULL;
ALTER TABLE playlists ADD COLUMN next_item_id INTEGER REFERENCES playlist_items(id) ON DELETE SET NULL;
)sql",

// 22
R"sql(
ALTER TABLE scenarios ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';
ALTER TABLE playlists ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';
)sql",

// 23
R"sql(
ALTER TABLE topics ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';
)sql",

// 24: the index holds the title and body followed by those of every language
// variant, in the object's order; a variant without the member counts as empty.
// (Hence FTS5's 'integrity-check' reports it "malformed"; see the note at the top.)
R"sql(
DROP TRIGGER questions_fts_ai;
DROP TRIGGER questions_fts_ad;
DROP TRIGGER questions_fts_au;
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
INSERT INTO questions_fts (questions_fts) VALUES ('delete-all');
INSERT INTO questions_fts (rowid, title, body_md, tags)
SELECT q.id,
  q.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
    THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(q.i18n_json) AS v), ''),
  q.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
    THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(q.i18n_json) AS v), ''),
  q.tags
FROM questions AS q;
)sql",

// 25
R"sql(
ALTER TABLE playlist_items ADD COLUMN priority INTEGER NOT NULL DEFAULT 2
  CHECK (priority BETWEEN 1 AND 3);
)sql",

// 26
R"sql(
ALTER TABLE participants ADD COLUMN short_code TEXT;
ALTER TABLE session_participants ADD COLUMN short_code TEXT;
)sql",

// 27
R"sql(
ALTER TABLE playlists ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
)sql",

// 28
R"sql(
ALTER TABLE courses ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
)sql",

// 29: a node shows its items first, then its child nodes, in one sequence.
R"sql(
CREATE TEMP TABLE v29_items (id INTEGER PRIMARY KEY, pos INTEGER NOT NULL);
INSERT INTO v29_items (id, pos)
SELECT id, row_number() OVER (PARTITION BY playlist_id ORDER BY sort_order, id) - 1
FROM playlist_items;
UPDATE playlist_items SET sort_order = (SELECT pos FROM v29_items WHERE v29_items.id = playlist_items.id);

CREATE TEMP TABLE v29_nodes (id INTEGER PRIMARY KEY, pos INTEGER NOT NULL);
INSERT INTO v29_nodes (id, pos)
SELECT p.id,
  (SELECT count(*) FROM playlist_items AS i WHERE i.playlist_id = p.parent_id)
  + row_number() OVER (PARTITION BY p.parent_id ORDER BY p.sort_order, p.id) - 1
FROM playlists AS p
WHERE p.parent_id IS NOT NULL;
UPDATE playlists SET sort_order = (SELECT pos FROM v29_nodes WHERE v29_nodes.id = playlists.id)
WHERE id IN (SELECT id FROM v29_nodes);

DROP TABLE v29_items;
DROP TABLE v29_nodes;
)sql",

// 30
R"sql(
CREATE TABLE sample_stand (
  set_name TEXT PRIMARY KEY,
  stand TEXT NOT NULL,
  lang TEXT
);
)sql",

// 31: questions of types scale and wordcloud.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching', 'info', 'cloze', 'poll_multi', 'scale',
    'wordcloud')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id),
  i18n_json TEXT NOT NULL DEFAULT '{}'
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id, i18n_json)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id, i18n_json
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
)sql",

// 32: the audience question wall.
R"sql(
CREATE TABLE session_qa (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  qa_no INTEGER NOT NULL,
  author_label TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL,
  votes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('pending', 'open', 'answered', 'hidden')),
  created_at TEXT NOT NULL,
  UNIQUE (session_id, qa_no)
);
)sql",

// 33: the trash; rehearsal sessions.
R"sql(
CREATE TABLE papierkorb (
  id INTEGER PRIMARY KEY,
  art TEXT NOT NULL,
  titel TEXT NOT NULL DEFAULT '',
  geloescht_am TEXT NOT NULL DEFAULT (datetime('now')),
  inhalt TEXT NOT NULL
);
ALTER TABLE sessions ADD COLUMN probe INTEGER NOT NULL DEFAULT 0;
)sql",

// 34
R"sql(
ALTER TABLE sessions ADD COLUMN probe_basis TEXT;
)sql",

// 35
R"sql(
ALTER TABLE session_questions ADD COLUMN excluded_at TEXT;
ALTER TABLE answers ADD COLUMN excluded_at TEXT;
)sql",

// 36
R"sql(
CREATE TABLE einstellungen (
  schluessel TEXT PRIMARY KEY,
  wert TEXT NOT NULL
);
)sql",

// 37: notes and manual grades.
R"sql(
ALTER TABLE questions ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE topics ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE answers ADD COLUMN grade INTEGER;
ALTER TABLE answers ADD COLUMN grade_comment TEXT NOT NULL DEFAULT '';
ALTER TABLE answers ADD COLUMN graded_at TEXT;
)sql",

// 38
R"sql(
ALTER TABLE playlists ADD COLUMN note TEXT NOT NULL DEFAULT '';
)sql",

// 39
R"sql(
ALTER TABLE sessions ADD COLUMN join_verified INTEGER NOT NULL DEFAULT 0;
)sql",

// 40
R"sql(
CREATE TABLE uploads (
  file_ref TEXT PRIMARY KEY,
  created_at TEXT NOT NULL
);
)sql",

// 41
R"sql(
ALTER TABLE session_qa ADD COLUMN reach TEXT NOT NULL DEFAULT 'all';
ALTER TABLE session_qa ADD COLUMN group_name TEXT;
)sql",

// 42
R"sql(
ALTER TABLE session_questions ADD COLUMN shuffle INTEGER;
)sql",

// 43
R"sql(
ALTER TABLE questions ADD COLUMN hinweise_ok TEXT NOT NULL DEFAULT '[]';
)sql",

// 44
R"sql(
ALTER TABLE session_qa ADD COLUMN file_json TEXT;
)sql",

// 45: questions of types ranking and budget.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching', 'info', 'cloze', 'poll_multi', 'scale',
    'wordcloud', 'ranking', 'budget')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id),
  i18n_json TEXT NOT NULL DEFAULT '{}',
  note TEXT NOT NULL DEFAULT '',
  hinweise_ok TEXT NOT NULL DEFAULT '[]'
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id, i18n_json, note, hinweise_ok)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id, i18n_json, note, hinweise_ok
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
)sql",

// 46
R"sql(
ALTER TABLE answers ADD COLUMN cluster TEXT NOT NULL DEFAULT '';
)sql",

// 47
R"sql(
ALTER TABLE session_qa ADD COLUMN downvotes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE session_qa ADD COLUMN tag TEXT NOT NULL DEFAULT '';
)sql",

// 48
R"sql(
ALTER TABLE playlists ADD COLUMN pool_n INTEGER NOT NULL DEFAULT 0;
)sql",

// 49: questions of types ideas, grid and formula.
R"sql(
CREATE TABLE questions_neu (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER REFERENCES topics(id),
  qtype TEXT NOT NULL CHECK (qtype IN ('open', 'mc_single', 'mc_multi', 'numeric', 'estimate',
    'order', 'poll', 'hotspot', 'matching', 'info', 'cloze', 'poll_multi', 'scale',
    'wordcloud', 'ranking', 'budget', 'ideas', 'grid', 'formula')),
  title TEXT NOT NULL,
  body_md TEXT NOT NULL DEFAULT '',
  options_json TEXT NOT NULL DEFAULT '{}',
  solution_md TEXT NOT NULL DEFAULT '',
  difficulty INTEGER,
  tags TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT,
  time_budget_s INTEGER,
  scenario_id INTEGER REFERENCES scenarios(id),
  i18n_json TEXT NOT NULL DEFAULT '{}',
  note TEXT NOT NULL DEFAULT '',
  hinweise_ok TEXT NOT NULL DEFAULT '[]'
);
INSERT INTO questions_neu (id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id, i18n_json, note, hinweise_ok)
SELECT id, topic_id, qtype, title, body_md, options_json, solution_md,
  difficulty, tags, created_at, updated_at, archived, sort_order, source, time_budget_s,
  scenario_id, i18n_json, note, hinweise_ok
FROM questions;
DROP TABLE questions;
ALTER TABLE questions_neu RENAME TO questions;
CREATE INDEX idx_q_scn ON questions(scenario_id);
CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
END;
CREATE TRIGGER questions_fts_au AFTER UPDATE ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;
)sql",

// 50
R"sql(
ALTER TABLE course_group_sets ADD COLUMN name TEXT NOT NULL DEFAULT '';
)sql",

// 51
R"sql(
ALTER TABLE courses ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';
)sql",

// 52
R"sql(
ALTER TABLE sessions ADD COLUMN playlist_name TEXT;
ALTER TABLE sessions ADD COLUMN playlist_i18n_json TEXT;
)sql",

// 53: the introductory sample material moves from the set standard to einstieg.
R"sql(
UPDATE sample_sets SET set_name = 'einstieg'
WHERE set_name = 'standard' AND (
  (entity = 'topic' AND entity_id IN (
    SELECT id FROM topics
    WHERE is_sample = 1 AND parent_id IS NULL
      AND name IN ('Elektrotechnik', 'Kunstgeschichte', 'Stimmungsbilder und Eisbrecher',
                   'Electrical Engineering', 'Art History', 'Mood Checks and Ice Breakers')))
  OR (entity = 'course' AND entity_id IN (
    SELECT id FROM courses
    WHERE is_sample = 1
      AND (name LIKE 'Grundlagen der Elektrotechnik 1%'
        OR name LIKE 'Kunstgeschichte — Einführung%'
        OR name LIKE 'Fundamentals of Electrical Engineering 1%'
        OR name LIKE 'Art History — Introduction%')))
  OR (entity = 'playlist' AND entity_id IN (
    SELECT id FROM playlists
    WHERE is_sample = 1 AND parent_id IS NULL
      AND (name LIKE 'Elektrotechnik 1%'
        OR name LIKE 'Kunstgeschichte — Einführung%'
        OR name LIKE 'Electrical Engineering 1%'
        OR name LIKE 'Art History — Introduction%'
        OR name IN ('Stimmungsbilder und Eisbrecher', 'Mood Checks and Ice Breakers'))))
);
INSERT INTO sample_stand (set_name, stand, lang)
SELECT 'einstieg', stand, lang FROM sample_stand
WHERE set_name = 'standard'
  AND NOT EXISTS (SELECT 1 FROM sample_stand WHERE set_name = 'einstieg');
)sql",

// 54: sharing identifiers and the baton. The update trigger of the index is narrowed
// first, so that giving every question its uid does not re-index it.
R"sql(
DROP TRIGGER questions_fts_au;
CREATE TRIGGER questions_fts_au AFTER UPDATE OF title, body_md, tags, i18n_json ON questions BEGIN
  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags)
  VALUES ('delete', old.id,
    old.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(old.i18n_json) AS v), ''),
    old.tags);
  INSERT INTO questions_fts (rowid, title, body_md, tags)
  VALUES (new.id,
    new.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
      THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(new.i18n_json) AS v), ''),
    new.tags);
END;

ALTER TABLE topics ADD COLUMN uid TEXT;
ALTER TABLE scenarios ADD COLUMN uid TEXT;
ALTER TABLE questions ADD COLUMN uid TEXT;
ALTER TABLE playlists ADD COLUMN uid TEXT;
UPDATE topics SET uid = lower(hex(randomblob(16)));
UPDATE scenarios SET uid = lower(hex(randomblob(16)));
UPDATE questions SET uid = lower(hex(randomblob(16)));
UPDATE playlists SET uid = lower(hex(randomblob(16)));
CREATE UNIQUE INDEX topics_uid ON topics(uid);
CREATE UNIQUE INDEX scenarios_uid ON scenarios(uid);
CREATE UNIQUE INDEX questions_uid ON questions(uid);
CREATE UNIQUE INDEX playlists_uid ON playlists(uid);
CREATE TRIGGER topics_uid_neu AFTER INSERT ON topics WHEN new.uid IS NULL BEGIN
  UPDATE topics SET uid = lower(hex(randomblob(16))) WHERE id = new.id;
END;
CREATE TRIGGER scenarios_uid_neu AFTER INSERT ON scenarios WHEN new.uid IS NULL BEGIN
  UPDATE scenarios SET uid = lower(hex(randomblob(16))) WHERE id = new.id;
END;
CREATE TRIGGER questions_uid_neu AFTER INSERT ON questions WHEN new.uid IS NULL BEGIN
  UPDATE questions SET uid = lower(hex(randomblob(16))) WHERE id = new.id;
END;
CREATE TRIGGER playlists_uid_neu AFTER INSERT ON playlists WHEN new.uid IS NULL BEGIN
  UPDATE playlists SET uid = lower(hex(randomblob(16))) WHERE id = new.id;
END;

CREATE TABLE staffelstab (
  wurzel_uid TEXT PRIMARY KEY,
  art TEXT NOT NULL CHECK (art IN ('topic', 'playlist')),
  inhaber TEXT NOT NULL CHECK (inhaber IN ('ich', 'andere')),
  partner TEXT NOT NULL DEFAULT '',
  seit TEXT NOT NULL,
  lauf INTEGER NOT NULL DEFAULT 0,
  weitergegeben_am TEXT
);
)sql",

// 55: batons that existed before this step had changed hands.
R"sql(
ALTER TABLE staffelstab ADD COLUMN stab_gewechselt INTEGER NOT NULL DEFAULT 0;
UPDATE staffelstab SET stab_gewechselt = 1;
)sql",

// 56: the baton history.
R"sql(
CREATE TABLE staffelstab_verlauf (
  id INTEGER PRIMARY KEY,
  wurzel_uid TEXT NOT NULL,
  zeit TEXT NOT NULL,
  ereignis TEXT NOT NULL CHECK (ereignis IN ('weitergegeben', 'lesefassung', 'uebernommen',
    'lesefassung_erhalten', 'zurueckgeholt', 'beendet', 'erstkontakt')),
  partner TEXT NOT NULL DEFAULT '',
  lauf INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_stab_verlauf ON staffelstab_verlauf(wurzel_uid, zeit);
)sql",

};

// The number of steps stands in two places, as the length of the array and as kSchemaVersion in
// the header, and both grow with a new step. If only kSchemaVersion went to 57,
// migration_script(57) would return an empty view, migrate_to would skip it and still write
// user_version 57, and the file would claim a schema it does not have. This stops such a build.
// What is compared is the declared length, not the scripts written out: unfilled entries of an
// array are empty views, so the new script has to come together with the new number.
static_assert(kSteps.size() == kSchemaVersion, "one script per schema version");

}  // namespace

// Gives the step whose work replaces that of step n, or 0. migrate_to asks twice: first to stretch
// the transaction until it includes the replacing step, then to choose the shorter script. The
// answers chain, because the range grows while it is walked. From version 12 to 56, step 13 moves
// the end to 17 and 17 moves it to 49, so 13 to 49 commit together. From version 17, steps 18 to
// 24 commit together, 25 to 30 one by one, and 31 to 49 together again. An answer beyond the
// target of the run is ignored.
std::uint32_t redone_later(std::uint32_t n) {
  // 13, 15, 16, 17, 31, 45 and 49 are the rebuilds; the steps between 17 and 49 add
  // columns to `questions` but change none of its rows. 18 and 24 build the index.
  switch (n) {
    // Step 13 copies the table only to let the CHECK on qtype accept 'matching'. Step 17 writes
    // the same 16 columns, the same index and the same three triggers, and its type list contains
    // that of step 13, so a copy made here would soon be thrown away. Leaving it out is possible
    // because step 14, which runs before the next rebuild, creates sample_sets and does not touch
    // `questions`.
    case 13:
    // Step 15 adds 'info', the tenth type. The lists only grow from rebuild to rebuild: 9 types
    // after step 13, then 10, 11 and 12 with step 17. A row that an earlier list accepted
    // therefore passes every later one, and step 17 can copy straight from a table that still has
    // the list of step 1 without failing on the CHECK. A rebuild that took a type away would break
    // this and could not stand in for the ones before it.
    case 15:
    // Step 16 adds 'cloze', and step 17 follows it directly. A file at version 15 shows both uses
    // of the answer. With target 16, step 17 is out of reach, so the answer is ignored and step 16
    // copies the table itself. With target 17, the transaction covers both steps, 16 is left out,
    // and 17 makes the one copy that serves both.
    case 16:
      // This is 17 rather than 49, although a run to 56 ends up at 49 either way through the
      // chain. The difference shows when the target lies between. From version 12 to target 20,
      // these three steps are left to 17, and 17, whose own answer 49 is past 20, runs in full:
      // one copy of the table. With 49 here, the three answers would be ignored as well, and the
      // table would be copied four times.
      return 17;
    // Step 17 stands in for the three rebuilds before it and is itself replaced, which makes it
    // the link from them to 49. When it is left out, `questions` keeps its older type list through
    // steps 18 to 48; that works because none of them writes a qtype. Step 18 drops the three
    // index triggers by name and finds them in either case, since step 17 would only have created
    // them again with the text they already had.
    case 17:
    // Step 31 adds 'scale' and 'wordcloud' and creates the triggers with the same text as step 24,
    // so without it the triggers of step 24 simply stay in force. Steps 37 and 43 then add their
    // columns to the table that is there, copied or not. The answer passes over step 45: with a
    // target of 45 to 48, step 49 is out of reach, and both 31 and 45 copy the table themselves.
    case 31:
    // Step 45 adds 'ranking' and 'budget' and already has the 19 columns of step 49. Steps 46, 47
    // and 48 alter answers, session_qa and playlists, so step 49 would read exactly the rows that
    // 45 had just written. A file at version 44 on its way to 56 goes through 45 to 49 in one
    // transaction and has its questions copied once.
    case 45:
      // Step 49 can replace the others because its column list names everything `questions` has
      // gained up to then, including i18n_json, note and hinweise_ok; a column missing from such a
      // list is lost when the old table is dropped. A rebuild placed after step 54 has more to
      // carry: the uid column, its unique index questions_uid, the trigger questions_uid_neu, and
      // the update trigger narrowed to title, body_md, tags and i18n_json. Only a step that
      // restores all of that can become the new answer here.
      return 49;
    // Step 18 is no rebuild. It adds two columns and new triggers, and only the filling of the
    // index at its end is repeated later. Without that part, the index still holds the plain
    // titles and bodies while the new triggers already compute base text plus variant. An update
    // in that state would ask FTS5 to delete text that was not indexed, which can damage the
    // index. It does not come to that, because steps 19 to 23 write no row of `questions`, and
    // adding a column fires no trigger.
    case 18:
      // Step 24 starts its own filling with 'delete-all', which needs no knowledge of the old
      // entries, so it makes no difference whether step 18 had filled the index. It then inserts
      // every question with the texts of all language variants, where step 18 took only the
      // English one. With a target of 18 to 23, this answer is out of reach and step 18 fills the
      // index itself, so that a file left at such a version can still be searched by the rules of
      // its own triggers.
      return 24;
    // Every other step runs with its full script, among them 24 and 49, which do the work that was
    // left to them. A new step lands here without an edit, and that is the cautious outcome: an
    // entry missing above costs only time, while a wrong one drops work. An entry from n to m is
    // right only if m produces everything that is left out of n, and if no step between them needs
    // it.
    default:
      // 0 can mean "none" because steps count from 1. migrate_to has to test for it before it
      // compares: 0 is also at most `last`, so without that test an ordinary step would be taken
      // for a repeated one, script_left_to_later would return an empty view for it, and the step
      // would be skipped while its version number was still written.
      return 0;
  }
}

namespace {
// Marks the place where the script of step 18 is cut. It must equal the line in that script byte
// for byte, spaces and semicolon included, and it occurs there once. The odd form is how FTS5
// takes commands: a value inserted into the column named like the table is an instruction, not
// text to index. Step 24 contains the same line, but the search below looks only at step 18.
constexpr std::string_view kIndexEmptied = "INSERT INTO questions_fts (questions_fts) VALUES ('delete-all');";
}  // namespace

// Returns what is still to be run of step n when a later step in the same transaction does the
// rest. An empty view means that nothing remains; migrate_to then goes on to the next step, and
// the step counts as done because user_version is written for the end of the range. The function
// does not check that n has a replacing step. For step 20 it would also return an empty view, and
// the table course_group_sets would be missing, so it may be called only after redone_later gave
// an answer within the range.
std::string_view script_left_to_later(std::uint32_t n) {
  // The six rebuilds 13, 15, 16, 17, 31 and 45 do nothing that 17 or 49 does not do too, so
  // nothing remains of them. Step 18 does: the triggers of step 24 read i18n_json, step 49 copies
  // it, and no other step adds question_lang to sessions. A further step that is repeated only in
  // part needs a branch of its own here, or the part that belongs to it alone would be dropped
  // without an error. Past this line n is 18, so the index into kSteps needs no bounds check.
  if (n != 18) return {};
  // Step 18 ends with its index build.
  const std::string_view script = kSteps[n - 1];
  // Keeps the new columns and the exchange of the triggers, and drops 'delete-all' together with
  // the INSERT that follows it. If the marker were not found, find would give npos and substr the
  // whole script: the index would be filled in step 18 and again in step 24, slower but with the
  // same end. The view ends in the middle of the literal, with no zero byte at the cut, so it
  // cannot be passed on as a C string; migrate_to copies it into a std::string before running it.
  return script.substr(0, script.find(kIndexEmptied));
}

// Gives the full text of step n, for the steps that no later step of the same transaction repeats.
// The text assumes that the steps before n have been applied and that n itself has not: a second
// CREATE TABLE or ADD COLUMN of the same name fails, and a second run of step 54's updates would
// give every row another uid. migrate_to ensures this by reading the version again under the write
// lock. No valid step gives an empty view, since each raw string holds at least its SQL.
std::string_view migration_script(std::uint32_t n) {
  // n is unsigned, so 0 has to be caught before the subtraction below, where it would wrap round
  // to 4294967295; 57 would be one past the end, and operator[] does not check. The empty view is
  // no error to the caller: migrate_to would pass over such a step in silence. Its loop stays
  // within the range, because it starts at the version read plus one, so at 1 or more, and its
  // target is capped at kSchemaVersion.
  if (n < 1 || n > kSteps.size()) return {};
  // Step 1 is entry 0 and step 56 is entry 55. The view refers to the literal itself, so nothing
  // is copied and the caller has nothing to free.
  return kSteps[n - 1];
}

}  // namespace hw::store
