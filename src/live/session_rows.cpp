/*
 * Holds the SQL for session rows: inserting a session, flagging it as a rehearsal, removing
 * rehearsals and ending sessions left open. mark_probe stores the highest ids of three tables in
 * probe_basis, and the removal later treats linked rows with a greater id as the rehearsal's own.
 * Removal collects those rows first, deletes the session, and only then deletes items, nodes and
 * questions. The two functions taking a Store only add the lock around the functions that work on
 * a Connection.
 */
#include "live/session_rows.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "store/core/store.hpp"

namespace hw::live {
namespace {

using store::Connection;
using store::DbResult;


// A row counts as created during the rehearsal only when its id is strictly greater than the value
// here, so 0 (an empty table at the start) makes every linked row count.
struct ProbeBasis {
  std::int64_t items = 0;
  std::int64_t nodes = 0;
  std::int64_t questions = 0;
};

// Parsed non-negative integers are held as unsigned by nlohmann::json, so ordinary ids take the
// unsigned branch. 42 gives 42; 9223372036854775808 is one above the int64 maximum and gives
// nullopt, as do 4.0 and "4".
std::optional<std::int64_t> int64_member(const nlohmann::json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

// All or nothing: a basis with one member missing is dropped, because filling the gap with 0 would
// make old rows look newly created.
std::optional<ProbeBasis> parse_basis(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto items = int64_member(v, "items");
  auto nodes = int64_member(v, "nodes");
  auto questions = int64_member(v, "questions");
  if (!items || !nodes || !questions) return std::nullopt;
  return ProbeBasis{*items, *nodes, *questions};
}

// Walks up from a created item's node, deleting created nodes it leaves empty.
DbResult<void> prune_created_nodes(Connection& conn, std::int64_t node, std::int64_t nodes_basis) {
  // Nodes at or below the basis existed before the rehearsal and end the walk. With basis 10 and
  // the chain 12 -> 11 -> 4, nodes 12 and 11 can go and 4 stays.
  while (node > nodes_basis) {
    // Read before the DELETE, since the link upwards disappears with the row.
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM playlists WHERE id = ?1", node));
    const bool has_parent = parent && *parent;
    const std::int64_t up = has_parent ? **parent : 0;
    HW_TRY(deleted, conn.execute(
        "DELETE FROM playlists WHERE id = ?1 AND kind <> 'root' AND parent_id IS NOT NULL "
        "AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE playlist_id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM playlists WHERE parent_id = ?1)",
        node));
    // Nothing deleted means the node is a root, still holds items or children, or is already gone.
    // A node that stays is itself a child of its parent, so no ancestor can be empty either.
    if (deleted == 0 || !has_parent) break;
    node = up;
  }
  return {};
}

}  // namespace

DbResult<std::int64_t> insert_session(Connection& conn, std::optional<std::int64_t> course_id,
                                      std::string_view join_mode, std::string_view join_code) {
  const bool verified = join_mode == "verified";
  HW_CHECK(conn.execute(
      "INSERT INTO sessions (course_id, join_mode, join_code, started_at, join_verified) "
      "VALUES (?1, ?2, ?3, datetime('now'), ?4)",
      course_id, verified ? std::string_view("named") : join_mode, join_code, std::int64_t{verified ? 1 : 0}));
  return conn.last_insert_rowid();
}

// A table name cannot be bound as a parameter, so each enum value picks a fixed statement.
DbResult<std::int64_t> max_row_id(Connection& conn, RowTable table) {
  std::string_view sql;
  switch (table) {
    case RowTable::playlist_items: sql = "SELECT COALESCE(MAX(id), 0) FROM playlist_items"; break;
    case RowTable::playlists: sql = "SELECT COALESCE(MAX(id), 0) FROM playlists"; break;
    case RowTable::questions: sql = "SELECT COALESCE(MAX(id), 0) FROM questions"; break;
  }
  HW_TRY(v, conn.query_value<std::int64_t>(sql));
  return v.value_or(0);
}

DbResult<void> mark_probe(Connection& conn, std::int64_t session_id) {
  HW_TRY(items, max_row_id(conn, RowTable::playlist_items));
  HW_TRY(nodes, max_row_id(conn, RowTable::playlists));
  HW_TRY(questions, max_row_id(conn, RowTable::questions));
  nlohmann::json basis = {{"items", items}, {"nodes", nodes}, {"questions", questions}};
  HW_CHECK(conn.execute("UPDATE sessions SET probe = 1, probe_basis = ?2 WHERE id = ?1", session_id, json::dump(basis)));
  return {};
}

// Three things must hold: the query succeeded, a row came back, and its value is not 0. A failed
// read therefore counts as an ordinary session, which callers do not delete.
bool read_probe_flag(Connection& conn, std::int64_t session_id) {
  auto v = conn.query_value<std::int64_t>("SELECT probe FROM sessions WHERE id = ?1", session_id);
  return v && *v && **v != 0;
}

namespace {

DbResult<void> delete_probe_session_steps(Connection& conn, std::int64_t session_id, bool full) {
  HW_CHECK(conn.execute("DELETE FROM playlist_time_log WHERE session_id = ?1", session_id));

  std::vector<std::tuple<std::int64_t, std::int64_t>> created_items;
  std::vector<std::int64_t> created_questions;
  std::optional<ProbeBasis> basis;
  // This block has to run before the session row is deleted: probe_basis is a column of that row,
  // and both lookups start from its session_questions.
  if (full) {
    HW_CHECK(conn.execute("DELETE FROM course_group_sets WHERE session_id = ?1", session_id));
    HW_TRY(text, conn.query_value<std::optional<std::string>>("SELECT probe_basis FROM sessions WHERE id = ?1",
                                                             session_id));
    basis = parse_basis(text ? *text : std::nullopt);
    if (basis) {
      HW_TRY(items, conn.query<std::int64_t, std::int64_t>(
          "SELECT DISTINCT pi.id, pi.playlist_id FROM session_questions sq "
          "JOIN playlist_items pi ON pi.id = sq.playlist_item_id "
          "WHERE sq.session_id = ?1 AND pi.id > ?2 ORDER BY pi.id",
          session_id, basis->items));
      created_items = std::move(items);
      // Only questions without a topic and tagged exactly 'sofort' qualify; one that has since
      // been given a topic or another tag is kept.
      HW_TRY(questions, conn.query_column<std::int64_t>(
          "SELECT DISTINCT q.id FROM session_questions sq JOIN questions q ON q.id = sq.question_id "
          "WHERE sq.session_id = ?1 AND q.id > ?2 AND q.topic_id IS NULL AND q.tags = 'sofort' ORDER BY q.id",
          session_id, basis->questions));
      created_questions = std::move(questions);
    }
  }

  HW_CHECK(conn.execute("DELETE FROM sessions WHERE id = ?1", session_id));

  // The list is filled only when a basis was parsed, so basis is set whenever the loop body runs.
  // The item goes first, as its node counts as empty only without it.
  for (const auto& [item, node] : created_items) {
    HW_CHECK(conn.execute("DELETE FROM playlist_items WHERE id = ?1", item));
    HW_CHECK(prune_created_nodes(conn, node, basis->nodes));
  }
  // Runs after the items are gone, because a remaining playlist item would keep its question
  // alive.
  for (std::int64_t q : created_questions) {
    HW_CHECK(conn.execute(
        "DELETE FROM questions WHERE id = ?1 "
        "AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE question_id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM session_questions WHERE question_id = ?1)",
        q));
  }
  return {};
}

}  // namespace

DbResult<void> delete_probe_session(Connection& conn, std::int64_t session_id, bool full) {
  return store::in_savepoint(conn, "hw_probe_delete", [&] { return delete_probe_session_steps(conn, session_id, full); });
}

// The ids are read in full before the first deletion. Each session's own savepoint nests inside
// this one, so an error in the third session also restores the first two.
DbResult<std::size_t> probe_session_ids(Connection& conn) {
  return store::in_savepoint(conn, "hw_probe_purge", [&]() -> DbResult<std::size_t> {
    HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM sessions WHERE probe = 1"));
    for (std::int64_t id : ids) HW_CHECK(delete_probe_session(conn, id, true));
    return ids.size();
  });
}

DbResult<std::size_t> end_dangling_sessions(Connection& conn) {
  // An aggregate without matching rows yields NULL, which the outer MAX ignores. Last answer 10:05
  // and last reveal 10:07 give 10:07; without answers the question times decide, and without
  // either started_at is used.
  HW_TRY(n, conn.execute(
      "UPDATE sessions\n"
      "   SET ended_at = COALESCE((SELECT MAX(x.t) FROM (\n"
      "         SELECT MAX(COALESCE(a.updated_at, a.submitted_at)) AS t\n"
      "           FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id\n"
      "          WHERE sq.session_id = sessions.id\n"
      "         UNION ALL\n"
      "         SELECT MAX(COALESCE(sq.revealed_at, sq.closed_at, sq.opened_at))\n"
      "           FROM session_questions sq WHERE sq.session_id = sessions.id) x),\n"
      "       started_at)\n"
      " WHERE ended_at IS NULL AND suspended_at IS NULL"));
  return static_cast<std::size_t>(n);
}

store::DbResult<std::size_t> purge_probe_sessions(store::Store& store) {
  return store.with_lock([](store::Connection& c) { return probe_session_ids(c); });
}

store::DbResult<std::size_t> close_dangling_sessions(store::Store& store) {
  return store.with_lock([](store::Connection& c) { return end_dangling_sessions(c); });
}

}  // namespace hw::live
