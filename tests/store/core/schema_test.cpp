// The schema at the current version, checked against the tables as documented:
// columns, foreign keys, indexes, triggers and the checks on kinds and types.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "store/core/migrate.hpp"
#include "test_db.hpp"

namespace {

using hw::test::TestDb;

struct Col {
  std::string name, type;
  // True only where NOT NULL is declared. An "id" that is INTEGER PRIMARY KEY is therefore listed
  // with false, although it is the key.
  bool notnull;
  // The default is kept as SQL source text, not as a value: an empty string default is written ''
  // with its quotes, and a computed one appears as datetime('now').
  std::string dflt;  // as SQLite reports it; "NULL" for none
  // 0 for a column outside the primary key, otherwise its position in the key counted from 1.
  // session_group_members has a key of two columns, so group_id has 1 and session_participant_id
  // has 2.
  int pk;
};
// One expected foreign key: column `from` of the listed table points to column `to` of `table`. NO
// ACTION is also what SQLite reports when the clause names no delete action, so it stands for a
// reference that blocks the deletion of its parent row.
struct Fk {
  std::string from, table, to, on_delete;
};
// One expected index. A table whose only key is an INTEGER PRIMARY KEY has no entry for it,
// because SQLite uses the rowid and makes no index; a TEXT key such as schluessel does get one and
// is listed with an empty name.
struct Idx {
  std::string name;  // "" for the index SQLite makes for a UNIQUE or PRIMARY KEY clause
  // In the order of the index, which counts: "wurzel_uid,zeit" would not match an index on zeit
  // first.
  std::string cols;  // comma-separated
  bool unique;
};
// Everything expected of one ordinary table. The order of cols is part of the expectation and must
// follow the order in the database, while fks and idx are sorted before comparison and may stand
// in any order.
struct Table {
  std::string name;
  std::vector<Col> cols;
  std::vector<Fk> fks;
  std::vector<Idx> idx;
};

// Spells a missing default the same way as the coalesce in the column query does, so the two sides
// compare equal. It must stay above kTables, whose initialiser copies it: objects in one source
// file are initialised from top to bottom.
const std::string N = "NULL";

// clang-format off
const std::vector<Table> kTables = {
  {"topics", {
      {"id", "INTEGER", false, N, 1},
      {"parent_id", "INTEGER", false, N, 0},
      {"name", "TEXT", true, N, 0},
      {"sort_order", "INTEGER", true, "0", 0},
      {"archived", "INTEGER", true, "0", 0},
      {"created_at", "TEXT", false, N, 0},
      {"updated_at", "TEXT", false, N, 0},
      {"is_sample", "INTEGER", true, "0", 0},
      {"i18n_json", "TEXT", true, "'{}'", 0},
      {"note", "TEXT", true, "''", 0},
      {"uid", "TEXT", false, N, 0}},
    {{"parent_id", "topics", "id", "NO ACTION"}},
    {{"topics_uid", "uid", true}}},
  {"scenarios", {
      {"id", "INTEGER", false, N, 1},
      {"topic_id", "INTEGER", true, N, 0},
      {"title", "TEXT", true, N, 0},
      {"body_md", "TEXT", true, "''", 0},
      {"archived", "INTEGER", true, "0", 0},
      {"sort_order", "INTEGER", true, "0", 0},
      {"created_at", "TEXT", false, N, 0},
      {"updated_at", "TEXT", false, N, 0},
      {"i18n_json", "TEXT", true, "'{}'", 0},
      {"uid", "TEXT", false, N, 0}},
    {{"topic_id", "topics", "id", "NO ACTION"}},
    {{"idx_scn_topic", "topic_id", false}, {"scenarios_uid", "uid", true}}},
  {"questions", {
      {"id", "INTEGER", false, N, 1},
      {"topic_id", "INTEGER", false, N, 0},
      {"qtype", "TEXT", true, N, 0},
      {"title", "TEXT", true, N, 0},
      {"body_md", "TEXT", true, "''", 0},
      {"options_json", "TEXT", true, "'{}'", 0},
      {"solution_md", "TEXT", true, "''", 0},
      {"difficulty", "INTEGER", false, N, 0},
      {"tags", "TEXT", true, "''", 0},
      {"created_at", "TEXT", true, N, 0},
      {"updated_at", "TEXT", true, N, 0},
      {"archived", "INTEGER", false, "0", 0},
      {"sort_order", "INTEGER", true, "0", 0},
      {"source", "TEXT", false, N, 0},
      {"time_budget_s", "INTEGER", false, N, 0},
      {"scenario_id", "INTEGER", false, N, 0},
      {"i18n_json", "TEXT", true, "'{}'", 0},
      {"note", "TEXT", true, "''", 0},
      {"hinweise_ok", "TEXT", true, "'[]'", 0},
      {"uid", "TEXT", false, N, 0}},
    {{"topic_id", "topics", "id", "NO ACTION"}, {"scenario_id", "scenarios", "id", "NO ACTION"}},
    {{"idx_q_scn", "scenario_id", false}, {"questions_uid", "uid", true}}},
  {"playlists", {
      {"id", "INTEGER", false, N, 1},
      {"parent_id", "INTEGER", false, N, 0},
      {"kind", "TEXT", true, "'section'", 0},
      {"name", "TEXT", true, N, 0},
      {"course_id", "INTEGER", false, N, 0},
      {"topic_id", "INTEGER", false, N, 0},
      {"semester", "TEXT", false, N, 0},
      {"preamble_md", "TEXT", false, N, 0},
      {"skipped", "INTEGER", true, "0", 0},
      {"sort_order", "INTEGER", true, "0", 0},
      {"created_at", "TEXT", false, N, 0},
      {"updated_at", "TEXT", false, N, 0},
      {"is_sample", "INTEGER", true, "0", 0},
      {"scenario_id", "INTEGER", false, N, 0},
      {"next_node_id", "INTEGER", false, N, 0},
      {"next_item_id", "INTEGER", false, N, 0},
      {"i18n_json", "TEXT", true, "'{}'", 0},
      {"archived", "INTEGER", true, "0", 0},
      {"note", "TEXT", true, "''", 0},
      {"pool_n", "INTEGER", true, "0", 0},
      {"uid", "TEXT", false, N, 0}},
    {{"parent_id", "playlists", "id", "CASCADE"},
     {"course_id", "courses", "id", "NO ACTION"},
     {"topic_id", "topics", "id", "NO ACTION"},
     {"scenario_id", "scenarios", "id", "NO ACTION"},
     {"next_node_id", "playlists", "id", "SET NULL"},
     {"next_item_id", "playlist_items", "id", "SET NULL"}},
    {{"idx_pl_parent", "parent_id", false}, {"idx_pl_scn", "scenario_id", false},
     {"playlists_uid", "uid", true}}},
  {"playlist_items", {
      {"id", "INTEGER", false, N, 1},
      {"playlist_id", "INTEGER", true, N, 0},
      {"question_id", "INTEGER", true, N, 0},
      {"sort_order", "INTEGER", true, "0", 0},
      {"peer_instruction", "INTEGER", true, "0", 0},
      {"priority", "INTEGER", true, "2", 0}},
    {{"playlist_id", "playlists", "id", "CASCADE"}, {"question_id", "questions", "id", "NO ACTION"}},
    {{"idx_pli_pl", "playlist_id", false}}},
  {"playlist_time_log", {
      {"id", "INTEGER", false, N, 1},
      {"playlist_id", "INTEGER", true, N, 0},
      {"session_id", "INTEGER", false, N, 0},
      {"started_at", "TEXT", true, N, 0},
      {"ended_at", "TEXT", false, N, 0}},
    {{"playlist_id", "playlists", "id", "CASCADE"}, {"session_id", "sessions", "id", "SET NULL"}},
    {{"idx_ptl_pl", "playlist_id", false}}},
  {"courses", {
      {"id", "INTEGER", false, N, 1},
      {"name", "TEXT", true, N, 0},
      {"semester", "TEXT", true, N, 0},
      {"created_at", "TEXT", true, N, 0},
      {"purge_after", "TEXT", false, N, 0},
      {"description", "TEXT", true, "''", 0},
      {"updated_at", "TEXT", false, N, 0},
      {"is_sample", "INTEGER", true, "0", 0},
      {"sort_order", "INTEGER", true, "0", 0},
      {"archived", "INTEGER", true, "0", 0},
      {"i18n_json", "TEXT", true, "'{}'", 0}},
    {}, {}},
  {"participants", {
      {"id", "INTEGER", false, N, 1},
      {"course_id", "INTEGER", true, N, 0},
      {"display_name", "TEXT", true, N, 0},
      {"import_ref", "TEXT", false, N, 0},
      {"active", "INTEGER", false, "1", 0},
      {"email", "TEXT", false, N, 0},
      {"note", "TEXT", false, N, 0},
      {"created_at", "TEXT", false, N, 0},
      {"updated_at", "TEXT", false, N, 0},
      {"source", "TEXT", false, N, 0},
      {"short_code", "TEXT", false, N, 0}},
    {{"course_id", "courses", "id", "CASCADE"}}, {}},
  {"course_group_sets", {
      {"id", "INTEGER", false, N, 1},
      {"course_id", "INTEGER", true, N, 0},
      {"session_id", "INTEGER", false, N, 0},
      {"created_at", "TEXT", true, "datetime('now')", 0},
      {"rounds_json", "TEXT", true, N, 0},
      {"used_json", "TEXT", true, "'{}'", 0},
      {"name", "TEXT", true, "''", 0}},
    {{"course_id", "courses", "id", "CASCADE"}, {"session_id", "sessions", "id", "SET NULL"}},
    {{"idx_course_group_sets_course", "course_id", false}}},
  {"sessions", {
      {"id", "INTEGER", false, N, 1},
      {"course_id", "INTEGER", false, N, 0},
      {"join_mode", "TEXT", true, N, 0},
      {"join_code", "TEXT", true, N, 0},
      {"started_at", "TEXT", true, N, 0},
      {"ended_at", "TEXT", false, N, 0},
      {"playlist_id", "INTEGER", false, N, 0},
      {"question_lang", "TEXT", true, "'de'", 0},
      {"suspended_at", "TEXT", false, N, 0},
      {"suspend_json", "TEXT", false, N, 0},
      {"probe", "INTEGER", true, "0", 0},
      {"probe_basis", "TEXT", false, N, 0},
      {"join_verified", "INTEGER", true, "0", 0},
      {"playlist_name", "TEXT", false, N, 0},
      {"playlist_i18n_json", "TEXT", false, N, 0}},
    {{"course_id", "courses", "id", "NO ACTION"}, {"playlist_id", "playlists", "id", "NO ACTION"}},
    {}},
  {"session_participants", {
      {"id", "INTEGER", false, N, 1},
      {"session_id", "INTEGER", true, N, 0},
      {"participant_id", "INTEGER", false, N, 0},
      {"display_label", "TEXT", true, N, 0},
      {"client_id", "TEXT", true, N, 0},
      {"joined_at", "TEXT", true, N, 0},
      {"picked_count", "INTEGER", false, "0", 0},
      {"short_code", "TEXT", false, N, 0}},
    {{"session_id", "sessions", "id", "CASCADE"}, {"participant_id", "participants", "id", "NO ACTION"}},
    {}},
  {"session_questions", {
      {"id", "INTEGER", false, N, 1},
      {"session_id", "INTEGER", true, N, 0},
      {"question_id", "INTEGER", true, N, 0},
      {"round", "INTEGER", true, "1", 0},
      {"opened_at", "TEXT", false, N, 0},
      {"closed_at", "TEXT", false, N, 0},
      {"revealed_at", "TEXT", false, N, 0},
      {"sort_order", "INTEGER", true, N, 0},
      {"playlist_item_id", "INTEGER", false, N, 0},
      {"group_id", "INTEGER", false, N, 0},
      {"excluded_at", "TEXT", false, N, 0},
      {"shuffle", "INTEGER", false, N, 0}},
    {{"session_id", "sessions", "id", "CASCADE"},
     {"question_id", "questions", "id", "NO ACTION"},
     {"playlist_item_id", "playlist_items", "id", "NO ACTION"},
     {"group_id", "session_groups", "id", "NO ACTION"}},
    {{"idx_sq_pli", "playlist_item_id", false}}},
  {"answers", {
      {"id", "INTEGER", false, N, 1},
      {"session_question_id", "INTEGER", true, N, 0},
      {"session_participant_id", "INTEGER", true, N, 0},
      {"payload_json", "TEXT", true, N, 0},
      {"submitted_at", "TEXT", true, N, 0},
      {"time_taken_s", "REAL", false, N, 0},
      {"updated_at", "TEXT", false, N, 0},
      {"submitted_by_sp_id", "INTEGER", false, N, 0},
      {"excluded_at", "TEXT", false, N, 0},
      {"grade", "INTEGER", false, N, 0},
      {"grade_comment", "TEXT", true, "''", 0},
      {"graded_at", "TEXT", false, N, 0},
      {"cluster", "TEXT", true, "''", 0}},
    {{"session_question_id", "session_questions", "id", "CASCADE"},
     {"session_participant_id", "session_participants", "id", "CASCADE"},
     {"submitted_by_sp_id", "session_participants", "id", "NO ACTION"}},
    {{"", "session_question_id,session_participant_id", true}}},
  {"session_groups", {
      {"id", "INTEGER", false, N, 1},
      {"session_id", "INTEGER", true, N, 0},
      {"round", "INTEGER", true, "1", 0},
      {"name", "TEXT", true, N, 0},
      {"group_sp_id", "INTEGER", true, N, 0}},
    {{"session_id", "sessions", "id", "CASCADE"},
     {"group_sp_id", "session_participants", "id", "NO ACTION"}},
    {}},
  {"session_group_members", {
      {"group_id", "INTEGER", true, N, 1},
      {"session_participant_id", "INTEGER", true, N, 2}},
    {{"group_id", "session_groups", "id", "CASCADE"},
     {"session_participant_id", "session_participants", "id", "CASCADE"}},
    {{"", "group_id,session_participant_id", true}}},
  {"session_qa", {
      {"id", "INTEGER", false, N, 1},
      {"session_id", "INTEGER", true, N, 0},
      {"qa_no", "INTEGER", true, N, 0},
      {"author_label", "TEXT", true, "''", 0},
      {"text", "TEXT", true, N, 0},
      {"votes", "INTEGER", true, "0", 0},
      {"status", "TEXT", true, N, 0},
      {"created_at", "TEXT", true, N, 0},
      {"reach", "TEXT", true, "'all'", 0},
      {"group_name", "TEXT", false, N, 0},
      {"file_json", "TEXT", false, N, 0},
      {"downvotes", "INTEGER", true, "0", 0},
      {"tag", "TEXT", true, "''", 0}},
    {{"session_id", "sessions", "id", "CASCADE"}},
    {{"", "session_id,qa_no", true}}},
  {"einstellungen", {
      {"schluessel", "TEXT", false, N, 1},
      {"wert", "TEXT", true, N, 0}},
    {}, {{"", "schluessel", true}}},
  {"papierkorb", {
      {"id", "INTEGER", false, N, 1},
      {"art", "TEXT", true, N, 0},
      {"titel", "TEXT", true, "''", 0},
      {"geloescht_am", "TEXT", true, "datetime('now')", 0},
      {"inhalt", "TEXT", true, N, 0}},
    {}, {}},
  {"staffelstab", {
      {"wurzel_uid", "TEXT", false, N, 1},
      {"art", "TEXT", true, N, 0},
      {"inhaber", "TEXT", true, N, 0},
      {"partner", "TEXT", true, "''", 0},
      {"seit", "TEXT", true, N, 0},
      {"lauf", "INTEGER", true, "0", 0},
      {"weitergegeben_am", "TEXT", false, N, 0},
      {"stab_gewechselt", "INTEGER", true, "0", 0}},
    {}, {{"", "wurzel_uid", true}}},
  {"staffelstab_verlauf", {
      {"id", "INTEGER", false, N, 1},
      {"wurzel_uid", "TEXT", true, N, 0},
      {"zeit", "TEXT", true, N, 0},
      {"ereignis", "TEXT", true, N, 0},
      {"partner", "TEXT", true, "''", 0},
      {"lauf", "INTEGER", true, "0", 0}},
    {}, {{"idx_stab_verlauf", "wurzel_uid,zeit", false}}},
  {"uploads", {
      {"file_ref", "TEXT", false, N, 1},
      {"created_at", "TEXT", true, N, 0}},
    {}, {{"", "file_ref", true}}},
  {"sample_sets", {
      {"entity", "TEXT", true, N, 1},
      {"entity_id", "INTEGER", true, N, 2},
      {"set_name", "TEXT", true, N, 0}},
    {}, {{"", "entity,entity_id", true}}},
  {"sample_stand", {
      {"set_name", "TEXT", false, N, 1},
      {"stand", "TEXT", true, N, 0},
      {"lang", "TEXT", false, N, 0}},
    {}, {{"", "set_name", true}}},
};
// clang-format on

std::string col_row(const Col& c) {
  // Joins the fields with "|", the separator db.rows puts between result columns, and in the order
  // of the SELECT on table_info. For example, {"sort_order", "INTEGER", true, "0", 0} becomes
  // "sort_order|INTEGER|1|0|0".
  return c.name + "|" + c.type + "|" + (c.notnull ? "1" : "0") + "|" + c.dflt + "|" +
         std::to_string(c.pk);
}

// Lets two lists be compared without regard to order. It sorts its own copy and removes no
// duplicates, so an entry that is missing, added or present twice still makes the comparison fail.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// GoogleTest constructs a new fixture object for each test, so db is constructed and migrated anew
// each time, and the tests can use fixed ids such as 1 without regard to one another.
class SchemaTest : public ::testing::Test {
 protected:
  // Brings the database to the current schema. A fatal failure in SetUp keeps the test body from
  // running, so a broken migration is reported once here and not as a row of missing tables.
  void SetUp() override { ASSERT_TRUE(hw::store::migrate(db.get()).has_value()); }
  TestDb db{""};
};

// Compares the set of table names in both directions: a table the migrations add without an entry
// in kTables fails just like a listed one that does not exist. A new table therefore needs its
// entry here as well.
TEST_F(SchemaTest, TablesAreExactlyTheDocumentedOnes) {
  std::vector<std::string> expected;
  for (const auto& t : kTables) expected.push_back(t.name);
  // The full-text table is virtual and has no entry in kTables; it is added by hand, and
  // TriggersAndFullTextTable looks at its columns.
  expected.push_back("questions_fts");
  // Leaves out SQLite's own tables, such as sqlite_sequence, and the shadow tables FTS keeps for
  // its index. In LIKE, "_" stands for exactly one character, so 'questions_fts_%' drops
  // questions_fts_data but keeps questions_fts itself, which has nothing after the name.
  auto actual = db.rows(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE 'questions_fts_%'");
  EXPECT_EQ(sorted(actual), sorted(expected));
  // The migrations may not leave temporary tables, views or triggers behind on the connection;
  // those are recorded in this separate catalogue and would not show up in the query above.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_temp_master"), std::vector<std::string>{});
}

TEST_F(SchemaTest, ColumnsForeignKeysAndIndexesOfEveryTable) {
  for (const auto& t : kTables) {
    // Adds the table name to each failure message, since the compared rows do not contain it.
    SCOPED_TRACE(t.name);
    std::vector<std::string> cols;
    for (const auto& c : t.cols) cols.push_back(col_row(c));
    // Ordered by cid, the position in the table, and compared without sorting, so a column in the
    // wrong place fails too. "notnull" is quoted because NOTNULL is an SQL operator. The coalesce
    // turns a missing default into the text that N holds.
    EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", coalesce(dflt_value, 'NULL'), pk "
                      "FROM pragma_table_info('" + t.name + "') ORDER BY cid"),
              cols);

    std::vector<std::string> fks;
    // Has to list the fields in the order of the SELECT below, for example "topic_id|topics|id|NO
    // ACTION".
    for (const auto& f : t.fks) fks.push_back(f.from + "|" + f.table + "|" + f.to + "|" + f.on_delete);
    EXPECT_EQ(sorted(db.rows("SELECT \"from\", \"table\", \"to\", on_delete "
                             "FROM pragma_foreign_key_list('" + t.name + "')")),
              sorted(fks));

    std::vector<std::string> idx;
    for (const auto& i : t.idx) idx.push_back(i.name + "|" + i.cols + "|" + (i.unique ? "1" : "0"));
    // Origin 'c' marks an index made by CREATE INDEX. The others come from UNIQUE or PRIMARY KEY
    // clauses and carry generated names, so their name is blanked and only columns and uniqueness
    // count. The inner SELECT sorts by seqno before group_concat joins the names, which yields the
    // column order of the index.
    EXPECT_EQ(sorted(db.rows(
                  "SELECT CASE WHEN l.origin = 'c' THEN l.name ELSE '' END, "
                  "(SELECT group_concat(name, ',') FROM "
                  "  (SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)), l.\"unique\" "
                  "FROM pragma_index_list('" + t.name + "') AS l")),
              sorted(idx));
  }
}

// Covers what kTables cannot express: the triggers, and the full-text table both by its definition
// and by its behaviour when questions are written.
TEST_F(SchemaTest, TriggersAndFullTextTable) {
  // Pairs each trigger with its table, so one attached to the wrong table fails even if its name
  // is right. The list is complete: a new trigger must be added here.
  EXPECT_EQ(sorted(db.rows("SELECT name || '|' || tbl_name FROM sqlite_master WHERE type = 'trigger'")),
            sorted({"questions_fts_ai|questions", "questions_fts_ad|questions", "questions_fts_au|questions",
                    "topics_uid_neu|topics", "scenarios_uid_neu|scenarios", "questions_uid_neu|questions",
                    "playlists_uid_neu|playlists"}));
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('questions_fts') ORDER BY cid"),
            (std::vector<std::string>{"title", "body_md", "tags"}));
  // External content: no text of its own; its columns read the question row by id.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 'questions_fts_content'"), 0);
  // The word "Base" occurs only in the English title inside i18n_json; the plain columns hold
  // "Basis", "Text" and "tag". A hit for it therefore proves that the translations are indexed
  // along with the main text.
  db.exec(R"(INSERT INTO questions (id, qtype, title, body_md, tags, created_at, updated_at, i18n_json)
             VALUES (7, 'open', 'Basis', 'Text', 'tag', 'x', 'x', '{"en":{"title":"Base"}}');)");
  // The search hits through the translation, yet the columns come back with the question's own
  // values, as they are read from the row with id 7 and not from the index.
  EXPECT_EQ(db.rows("SELECT rowid, title, body_md, tags FROM questions_fts WHERE questions_fts MATCH 'base'"),
            std::vector<std::string>{"7|Basis|Text|tag"});
  // Texts that are not JSON cannot be indexed, so they cannot be stored either.
  EXPECT_NE(db.try_exec("INSERT INTO questions (qtype, title, created_at, updated_at, i18n_json) "
                        "VALUES ('open', 't', 'x', 'x', '{kaputt')").find("malformed JSON"),
            std::string::npos);
  // The same refusal on the update path. It relies on question 7 from above: without that row the
  // UPDATE would touch nothing and report no error.
  EXPECT_NE(db.try_exec("UPDATE questions SET i18n_json = '{kaputt' WHERE id = 7").find("malformed JSON"),
            std::string::npos);
}

// Every value of a kind or type column that the tables allow is accepted, and one
// outside the list is refused by the table itself.
TEST_F(SchemaTest, ChecksOnKindsAndTypes) {
  // These three rows are the parents that the cases below refer to with id 1. Without them the
  // inserts into session_qa and playlist_items would break a foreign key, and valid values would
  // seem to be refused.
  db.exec("INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (1, 'named', '1', 'x');");
  db.exec("INSERT INTO playlists (id, name) VALUES (1, 'p');");
  db.exec("INSERT INTO questions (id, qtype, title, created_at, updated_at) VALUES (1, 'open', 'q', 'x', 'x');");
  struct Case {
    std::string insert;  // with ?V? for the value
    // May be empty, for a case that only adds another refused value. Priority uses this to test
    // both ends of its range: 4 in the first case and 0 in the second.
    std::vector<std::string> ok;
    std::string bad;
  };
  // Each insert fills the other required columns, so only the tested value can be at fault. Where
  // a key must be unique, the statement makes a new one per row: count(*) grows by one with each
  // accepted insert, and hex(randomblob(4)) gives eight random hex digits. A fixed key would let
  // the second valid value fail on uniqueness.
  const std::vector<Case> cases = {
      {"INSERT INTO questions (qtype, title, created_at, updated_at) VALUES (?V?, 't', 'x', 'x')",
       {"open", "mc_single", "mc_multi", "numeric", "estimate", "order", "matching", "poll", "poll_multi",
        "info", "cloze", "hotspot", "scale", "wordcloud", "ranking", "budget", "ideas", "grid", "formula"},
       "essay"},
      {"INSERT INTO playlists (kind, name) VALUES (?V?, 'n')", {"root", "section", "complex"}, "folder"},
      {"INSERT INTO sessions (join_mode, join_code, started_at) VALUES (?V?, '1', 'x')",
       {"anonymous", "pseudonym", "named"}, "verified"},
      {"INSERT INTO playlist_items (playlist_id, question_id, priority) VALUES (1, 1, ?V?)", {"1", "2", "3"}, "4"},
      {"INSERT INTO playlist_items (playlist_id, question_id, priority) VALUES (1, 1, ?V?)", {}, "0"},
      {"INSERT INTO session_qa (session_id, qa_no, text, status, created_at) "
       "VALUES (1, (SELECT count(*) FROM session_qa), 't', ?V?, 'x')",
       {"pending", "open", "answered", "hidden"}, "deleted"},
      {"INSERT INTO sample_sets (entity, entity_id, set_name) "
       "VALUES (?V?, (SELECT count(*) FROM sample_sets), 'standard')",
       {"topic", "course", "playlist"}, "session"},
      {"INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES (hex(randomblob(4)), ?V?, 'ich', 'x')",
       {"topic", "playlist"}, "course"},
      {"INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES (hex(randomblob(4)), 'topic', ?V?, 'x')",
       {"ich", "andere"}, "niemand"},
      {"INSERT INTO staffelstab_verlauf (wurzel_uid, zeit, ereignis) VALUES ('u', 'x', ?V?)",
       {"weitergegeben", "lesefassung", "uebernommen", "lesefassung_erhalten", "zurueckgeholt", "beendet",
        "erstkontakt"},
       "verloren"},
  };
  // Works on its own copy of the statement, so the template can be used again for the next value.
  // It replaces the first ?V? with the quoted value, for instance 'open'; a template without the
  // marker makes replace throw std::out_of_range. The quotes also suit priority, whose INTEGER
  // affinity turns '2' into 2.
  auto with = [](std::string sql, const std::string& v) {
    sql.replace(sql.find("?V?"), 3, "'" + v + "'");
    return sql;
  };
  for (const auto& c : cases) {
    // try_exec returns the error text, so an empty string means the row was accepted.
    for (const auto& v : c.ok) EXPECT_EQ(db.try_exec(with(c.insert, v)), "") << v;
    // Asks for the CHECK message in particular. A refusal by NOT NULL, UNIQUE or a foreign key
    // would otherwise pass for the one under test.
    EXPECT_NE(db.try_exec(with(c.insert, c.bad)).find("CHECK constraint failed"), std::string::npos) << c.bad;
  }
}

TEST_F(SchemaTest, UidTriggersGiveFreshUidsAndKeepGivenOnes) {
  // Only topic 2 brings its own uid. The rows with id 1 leave it out in each of the four tables,
  // so theirs has to come from the triggers.
  db.exec(R"(
    INSERT INTO topics (id, name) VALUES (1, 't');
    INSERT INTO topics (id, name, uid) VALUES (2, 'u', '0123456789abcdef0123456789abcdef');
    INSERT INTO scenarios (id, topic_id, title) VALUES (1, 1, 's');
    INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 1, 'open', 'q', 'x', 'x');
    INSERT INTO playlists (id, name) VALUES (1, 'p');
  )");
  for (std::string t : {"topics", "scenarios", "questions", "playlists"}) {
    // A uid that stayed NULL becomes an empty string here and then fails the length check.
    auto uid = db.text("SELECT uid FROM " + t + " WHERE id = 1").value_or("");
    EXPECT_EQ(uid.size(), 32u) << t;
    // Only lower-case hex digits are allowed. An empty text would pass this line, which is why the
    // length is checked as well.
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << t << " " << uid;
  }
  EXPECT_EQ(db.text("SELECT uid FROM topics WHERE id = 2"), "0123456789abcdef0123456789abcdef");
  // A given uid that is already taken must be refused by the unique index; the trigger may not
  // hide the clash by putting a fresh one in its place.
  EXPECT_NE(db.try_exec("INSERT INTO topics (name, uid) VALUES ('v', '0123456789abcdef0123456789abcdef')")
                .find("UNIQUE constraint failed"),
            std::string::npos);
}

// Follows real deletions through the foreign keys listed in kTables: CASCADE removes dependent
// rows, SET NULL empties the reference, and NO ACTION refuses the deletion. The steps build on
// each other, so their order matters.
TEST_F(SchemaTest, DeleteActionsCascadeAndClearMarkers) {
  // Playlist 3 lies below 2, which lies below 1. Item 1 belongs to playlist 3 and item 2 to
  // playlist 1. The markers are set by an UPDATE at the end because the playlist and the item they
  // point to must exist first.
  db.exec(R"(
    INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'c', 's', 'x');
    INSERT INTO topics (id, name) VALUES (1, 't');
    INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 1, 'open', 'q', 'x', 'x');
    INSERT INTO playlists (id, name, kind) VALUES (1, 'root', 'root');
    INSERT INTO playlists (id, parent_id, name) VALUES (2, 1, 'a'), (3, 2, 'b');
    INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (1, 3, 1), (2, 1, 1);
    UPDATE playlists SET next_node_id = 3, next_item_id = 2 WHERE id = 1;
    INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES (1, 1, 'named', '1', 'x');
    INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (3, 1, 'x'), (1, 1, 'x');
    INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (1, 1, '[]');
  )");
  // Deleting playlist 2 takes playlist 3 with it, and through that item 1 and one time log row.
  // Item 2 hangs on the remaining root, so it is deleted separately to test the marker that points
  // to it.
  db.exec("DELETE FROM playlists WHERE id = 2; DELETE FROM playlist_items WHERE id = 2;");
  // The single row shows two things: only the root is left, and both of its markers were cleared
  // when their targets went, one by the cascade and one directly.
  EXPECT_EQ(db.rows("SELECT id || ':' || coalesce(next_node_id, 'NULL') || ':' || coalesce(next_item_id, 'NULL') "
                    "FROM playlists"),
            std::vector<std::string>{"1:NULL:NULL"});
  // Item 1 went with playlist 3 and item 2 by its own DELETE.
  EXPECT_EQ(db.integer("SELECT count(*) FROM playlist_items"), 0);
  // The row of playlist 3 is gone, the one of playlist 1 stays. It is needed again below, where
  // its session is deleted.
  EXPECT_EQ(db.integer("SELECT count(*) FROM playlist_time_log"), 1);
  // A referenced topic, or a course with a session, cannot go.
  EXPECT_NE(db.try_exec("DELETE FROM topics WHERE id = 1").find("FOREIGN KEY"), std::string::npos);
  // The course's group sets would cascade, but session 1 refers to the course with NO ACTION and
  // blocks it. The refused statement is undone as a whole, so the group set is still there for the
  // check after the next deletion.
  EXPECT_NE(db.try_exec("DELETE FROM courses WHERE id = 1").find("FOREIGN KEY"), std::string::npos);
  // Nothing blocks this deletion: both tables that still refer to the session use SET NULL.
  db.exec("DELETE FROM sessions WHERE id = 1;");
  // The group set outlives the session it was made in and loses only the reference; it still
  // belongs to its course.
  EXPECT_EQ(db.rows("SELECT coalesce(session_id, 'NULL') FROM course_group_sets"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(db.rows("SELECT coalesce(session_id, 'NULL') FROM playlist_time_log"), std::vector<std::string>{"NULL"});
}

}  // namespace
