#include "store/core/indexes.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hw::store {

namespace {

// (table, column) of every foreign-key child column the stored schema leaves without an
// index. Without one, each deleted parent row costs a full scan of the child table (the
// cascade, or the check that nothing still refers to it): deleting a session's
// participants scans answers twice per participant. The lookups by session, question
// and course use the same indexes.
constexpr std::pair<std::string_view, std::string_view> kChildColumns[] = {
    {"answers", "session_participant_id"},
    {"answers", "submitted_by_sp_id"},
    {"course_group_sets", "session_id"},
    {"participants", "course_id"},
    {"playlist_items", "question_id"},
    {"playlist_time_log", "session_id"},
    {"playlists", "course_id"},
    {"playlists", "next_item_id"},
    {"playlists", "next_node_id"},
    {"playlists", "topic_id"},
    {"questions", "topic_id"},
    {"session_group_members", "session_participant_id"},
    {"session_groups", "group_sp_id"},
    {"session_groups", "session_id"},
    {"session_participants", "participant_id"},
    {"session_participants", "session_id"},
    {"session_questions", "group_id"},
    {"session_questions", "question_id"},
    {"session_questions", "session_id"},
    {"sessions", "course_id"},
    {"sessions", "playlist_id"},
    {"topics", "parent_id"},
};

// (name, table, columns) of the indexes that pages' listings read instead of the rows:
// the topic tree counts and sums the live questions of every topic from the first one.
// The second answers a new question's place at the end of its topic without visiting
// the topic's rows (an import of 5,000 questions into one topic visited 12.5 million).
struct ReadIndex {
  std::string_view name, table;
  std::vector<std::string_view> columns;
};
const ReadIndex kReadIndexes[] = {
    {"hw_questions_topic_live", "questions", {"topic_id", "archived", "time_budget_s"}},
    {"hw_questions_topic_order", "questions", {"topic_id", "sort_order"}},
};

// The run totals and what keeps them true; see indexes.hpp.
constexpr std::string_view kRunScores =
    "CREATE TABLE IF NOT EXISTS hw_run_scores (\n"
    "  sq_id INTEGER NOT NULL UNIQUE REFERENCES session_questions(id) ON DELETE CASCADE,\n"
    "  credit_sum REAL NOT NULL,\n"
    "  credited INTEGER NOT NULL);\n"
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_answer_ai AFTER INSERT ON answers BEGIN\n"
    "  DELETE FROM hw_run_scores WHERE sq_id = NEW.session_question_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_answer_ad AFTER DELETE ON answers BEGIN\n"
    "  DELETE FROM hw_run_scores WHERE sq_id = OLD.session_question_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_answer_au AFTER UPDATE ON answers BEGIN\n"
    "  DELETE FROM hw_run_scores WHERE sq_id IN (OLD.session_question_id, NEW.session_question_id); END;\n"
    // A run is graded by the question of its playlist item.
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_question_au AFTER UPDATE OF qtype, options_json, body_md ON questions\n"
    "BEGIN DELETE FROM hw_run_scores WHERE sq_id IN (SELECT sq.id FROM playlist_items i\n"
    "  JOIN session_questions sq ON sq.playlist_item_id = i.id WHERE i.question_id = NEW.id); END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_item_au AFTER UPDATE OF question_id ON playlist_items BEGIN\n"
    "  DELETE FROM hw_run_scores WHERE sq_id IN (SELECT id FROM session_questions WHERE playlist_item_id = NEW.id); END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_run_au AFTER UPDATE OF playlist_item_id ON session_questions BEGIN\n"
    "  DELETE FROM hw_run_scores WHERE sq_id = NEW.id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_run_scores_participant_au AFTER UPDATE OF client_id ON session_participants\n"
    "BEGIN DELETE FROM hw_run_scores WHERE sq_id IN\n"
    "  (SELECT session_question_id FROM answers WHERE session_participant_id = NEW.id); END;\n";

// The statistics' digests and what keeps them true; see indexes.hpp.
constexpr std::string_view kStatsDigests =
    "CREATE TABLE IF NOT EXISTS hw_stats_digest (\n"
    "  sq_id INTEGER NOT NULL UNIQUE REFERENCES session_questions(id) ON DELETE CASCADE,\n"
    "  n INTEGER NOT NULL,\n"
    "  rows BLOB NOT NULL);\n"
    "CREATE TRIGGER IF NOT EXISTS hw_stats_digest_answer_ai AFTER INSERT ON answers BEGIN\n"
    "  DELETE FROM hw_stats_digest WHERE sq_id = NEW.session_question_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_stats_digest_answer_ad AFTER DELETE ON answers BEGIN\n"
    "  DELETE FROM hw_stats_digest WHERE sq_id = OLD.session_question_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS hw_stats_digest_answer_au AFTER UPDATE ON answers BEGIN\n"
    "  DELETE FROM hw_stats_digest WHERE sq_id IN (OLD.session_question_id, NEW.session_question_id); END;\n";

}  // namespace

DbResult<void> ensure_indexes(Connection& conn) {
  // Names and columns come from the fixed list above, never from outside.
  std::string sql;
  for (const auto& [table, column] : kChildColumns) {
    std::string name = "hw_fk_";
    name += table;
    name += '_';
    name += column;
    sql += "CREATE INDEX IF NOT EXISTS " + quote_identifier(name) + " ON " + quote_identifier(table) + "(" +
           quote_identifier(column) + ");\n";
  }
  for (const auto& [name, table, columns] : kReadIndexes) {
    sql += "CREATE INDEX IF NOT EXISTS " + quote_identifier(name) + " ON " + quote_identifier(table) + "(";
    for (std::size_t k = 0; k < columns.size(); ++k) sql += (k ? ", " : "") + quote_identifier(columns[k]);
    sql += ");\n";
  }
  sql += kRunScores;
  sql += kStatsDigests;
  return in_savepoint(conn, "hw_indexes", [&] { return conn.exec(sql); });
}

namespace {

// The computed texts the index triggers write (base text, then the variants), for the
// questions the caller's condition on `q` selects.
constexpr std::string_view kIndexQuestions = R"sql(
INSERT INTO questions_fts (rowid, title, body_md, tags)
SELECT q.id,
  q.title || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
    THEN json_extract(v.value, '$.title') END, ''), ' ') FROM json_each(q.i18n_json) AS v), ''),
  q.body_md || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN v.type = 'object'
    THEN json_extract(v.value, '$.body_md') END, ''), ' ') FROM json_each(q.i18n_json) AS v), ''),
  q.tags
FROM questions AS q)sql";

// Both texts of a question's variants from one pass over them. Grouped by the questions'
// ids, which the scan yields in order, so each group's texts keep the variants' order.
constexpr std::string_view kIndexQuestionsAfter = R"sql(
INSERT INTO questions_fts (rowid, title, body_md, tags)
SELECT q.id, q.title || ' ' || coalesce(v.titles, ''), q.body_md || ' ' || coalesce(v.bodies, ''), q.tags
FROM questions AS q LEFT JOIN (
  SELECT w.id AS id,
    group_concat(coalesce(CASE WHEN e.type = 'object' THEN json_extract(e.value, '$.title') END, ''), ' ') AS titles,
    group_concat(coalesce(CASE WHEN e.type = 'object' THEN json_extract(e.value, '$.body_md') END, ''), ' ') AS bodies
  FROM questions AS w, json_each(w.i18n_json) AS e WHERE w.id > ?1 GROUP BY w.id) AS v ON v.id = q.id
WHERE q.id > ?1)sql";

}  // namespace

std::string_view question_search_index_sql() { return kIndexQuestions; }
std::string_view question_search_index_after_sql() { return kIndexQuestionsAfter; }

Result<std::int64_t> rebuild_question_search_index(Connection& conn) {
  return in_savepoint(conn, "reindex_search", [&]() -> Result<std::int64_t> {
    HW_CHECK(conn.exec("INSERT INTO questions_fts (questions_fts) VALUES ('delete-all');" + std::string(kIndexQuestions)));
    return conn.changes();
  });
}

}  // namespace hw::store
