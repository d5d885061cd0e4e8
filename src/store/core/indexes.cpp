#include "store/core/indexes.hpp"

#include <string>
#include <string_view>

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

}  // namespace

DbResult<void> ensure_indexes(Connection& conn) {
  // Names and columns come from the fixed list above, never from outside.
  std::string sql = "SAVEPOINT hw_indexes;\n";
  for (const auto& [table, column] : kChildColumns) {
    std::string name = "hw_fk_";
    name += table;
    name += '_';
    name += column;
    sql += "CREATE INDEX IF NOT EXISTS " + quote_identifier(name) + " ON " + quote_identifier(table) + "(" +
           quote_identifier(column) + ");\n";
  }
  sql += "RELEASE hw_indexes;";
  auto r = conn.exec(sql);
  if (!r) (void)conn.exec("ROLLBACK TO hw_indexes; RELEASE hw_indexes");
  return r;
}

}  // namespace hw::store
