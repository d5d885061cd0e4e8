/*
 * Reads and writes what the database keeps of a live session, from its creation through suspension
 * to its end or removal. The functions that take a Store hold its lock around their SQL, while
 * those that take a Connection expect the lock to be held already, so several of them can be
 * combined under one hold. session_create builds on insert_session and mark_probe and returns the
 * map from live question numbers to session_questions ids. Ending a session and discarding a
 * suspended one both finish by removing it completely if it was a rehearsal. That removal relies
 * on the basis stored at creation and on the item links of the question rows.
 */
#include "live/session_store.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "question/mischen.hpp"
#include "store/core/store.hpp"
#include "upload/upload.hpp"

namespace hw::live {
namespace {

using store::Connection;

// One session_questions row; shuffle comes from the question itself.
Result<std::int64_t> insert_session_question(Connection& conn, std::int64_t session_id, std::int64_t question_id,
                                             std::int64_t round, std::int64_t sort_order,
                                             std::optional<std::int64_t> item) {
  // json_valid is tested first because json_extract raises an error on malformed text. A JSON true
  // is extracted as 1, so {"shuffle":true} stores 1; missing or broken options store 0, and the
  // outer COALESCE gives 0 when the question itself does not exist.
  HW_CHECK(conn.execute(
      "INSERT INTO session_questions (session_id, question_id, round, sort_order, shuffle) "
      "VALUES (?1, ?2, ?3, ?4, COALESCE((SELECT CASE WHEN json_valid(options_json) "
      "AND json_extract(options_json, '$.shuffle') = 1 THEN 1 ELSE 0 END FROM questions WHERE id = ?2), 0))",
      session_id, question_id, round, sort_order));
  // Taken directly after the INSERT, before another insert on this connection can replace it.
  const std::int64_t row = conn.last_insert_rowid();
  if (item) HW_CHECK(conn.execute("UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", row, *item));
  return row;
}

// The item list may be shorter than the question list, or empty: a position beyond its end means
// the question has no playlist item.
std::optional<std::int64_t> item_at(std::span<const std::optional<std::int64_t>> items, std::size_t i) {
  return i < items.size() ? items[i] : std::nullopt;
}

}  // namespace

// Everything is written under one hold of the lock, so no other user of the store's lock sees the
// session without its questions. The items run parallel to the questions by index.
Result<CreatedSession> session_create(store::Store& store, const SessionRowsInput& in,
                                      std::span<const session::LiveQuestion> questions,
                                      std::span<const std::optional<std::int64_t>> items) {
  return store.with_lock([&](Connection& conn) -> Result<CreatedSession> {
    HW_TRY(id, insert_session(conn, in.course_id, in.join_mode, in.join_code));
    HW_CHECK(conn.execute("UPDATE sessions SET question_lang = ?2 WHERE id = ?1", id, in.question_lang));
    if (in.playlist_id) HW_CHECK(conn.execute("UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", id, *in.playlist_id));
    // The basis is taken here, before the session can create anything, so that later rows get ids
    // above it.
    if (in.probe) HW_CHECK(mark_probe(conn, id));
    CreatedSession out{id, std::make_shared<SqRowMap>()};
    for (std::size_t i = 0; i < questions.size(); ++i) {
      const auto& q = questions[i];
      // sort_order is the position counted from 0, so three questions get 0, 1 and 2. The map key
      // is the question's own sq_id, not this position.
      HW_TRY(row, insert_session_question(conn, id, q.question_id, q.round, static_cast<std::int64_t>(i),
                                          item_at(items, i)));
      out.sq_rows->insert(q.sq_id, row);
    }
    return out;
  });
}

// The savepoint makes the append all or nothing: if the third insert fails, the first two are
// undone and the caller gets only the error. The returned ids stand in the order of the questions.
Result<std::vector<std::int64_t>> session_append_questions(store::Store& store,
                                                           std::span<const session::LiveQuestion> questions,
                                                           std::int64_t session_id,
                                                           std::span<const std::optional<std::int64_t>> items) {
  return store.with_lock([&](Connection& conn) {
    return store::in_savepoint(conn, "append_questions", [&]() -> Result<std::vector<std::int64_t>> {
      std::vector<std::int64_t> rows;
      for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto& q = questions[i];
        // Here the position comes from the live number instead of the loop index, which restarts
        // at 0 for each call: sq_id 4 is stored with sort_order 3, following on from rows 0 to 2.
        HW_TRY(row, insert_session_question(conn, session_id, q.question_id, q.round, q.sq_id - 1, item_at(items, i)));
        rows.push_back(row);
      }
      return rows;
    });
  });
}

// Expects session_questions ids, such as session_append_questions returns, not live question
// numbers.
Result<void> session_remove_questions(store::Store& store, std::span<const std::int64_t> rows) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("DELETE FROM session_questions WHERE id IN (" + store::id_list(rows) + ")"));
    return {};
  });
}

// Adds a question in round 1 without a playlist item; session_question_link_item can set the link
// afterwards, using the row id returned here.
Result<std::int64_t> session_add_question(store::Store& store, std::int64_t session_id, std::int64_t question_id,
                                          std::int64_t sq_id) {
  return store.with_lock([&](Connection& conn) {
    return insert_session_question(conn, session_id, question_id, 1, sq_id - 1, std::nullopt);
  });
}

// Besides recording where the question sits, this link is how the removal of a rehearsal finds a
// playlist item created along the way: an unlinked item is not found and stays.
Result<void> session_question_link_item(store::Store& store, std::int64_t session_question_id, std::int64_t item_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", session_question_id,
                          item_id));
    return {};
  });
}

// An unknown id changes no row and still counts as success, since the number of changed rows is
// not checked.
Result<void> session_set_join_code(store::Store& store, std::int64_t session_id, std::string_view code) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE sessions SET join_code = ?2 WHERE id = ?1", session_id, code));
    return {};
  });
}

Result<void> session_set_question_lang(store::Store& store, std::int64_t session_id, std::string_view lang) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE sessions SET question_lang = ?2 WHERE id = ?1", session_id, lang));
    return {};
  });
}

Result<std::uint64_t> session_shuffle_seed(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<std::uint64_t> {
    HW_TRY(seed, mischen::session_seed(conn.get(), session_id));
    return seed;
  });
}

// Every failure comes out as false, so a caller cannot tell an unreadable flag from an ordinary
// session.
bool session_is_probe(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<bool> { return read_probe_flag(conn, session_id); })
      .value_or(false);
}

// Only an unknown id is not_found. A session that exists but is not suspended returns its columns
// empty, so callers have to look at suspended_at themselves.
Result<SuspendColumns> session_suspend_state(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<SuspendColumns> {
    HW_TRY(st, conn.prepare("SELECT suspended_at, suspend_json FROM sessions WHERE id = ?1"));
    st.bind_all(session_id);
    HW_TRY(has, st.step());
    if (!has) return fail(AppError::not_found());
    HW_TRY(row, (st.read_row<std::optional<std::string>, std::optional<std::string>>()));
    return SuspendColumns{std::get<0>(row), std::get<1>(row)};
  });
}

// Discards the stored form along with the time, so the session can no longer be resumed from it;
// ended_at is left as it is.
Result<void> session_clear_suspended(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE sessions SET suspended_at = NULL, suspend_json = NULL WHERE id = ?1", session_id));
    return {};
  });
}

// Stores both columns exactly as passed, which lets a caller put back what session_suspend_state
// returned.
Result<void> session_write_suspended(store::Store& store, std::int64_t session_id, const SuspendColumns& columns) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    // The condition on ended_at keeps a session that has ended in the meantime from becoming
    // suspended again.
    HW_CHECK(conn.execute(
        "UPDATE sessions SET suspended_at = ?2, suspend_json = ?3 WHERE id = ?1 AND ended_at IS NULL", session_id,
        columns.suspended_at, columns.suspend_json));
    // Closes whatever timing row is still open, so that the pause is not counted as playing time.
    HW_CHECK(conn.execute(
        "UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL",
        session_id));
    return {};
  });
}

Result<void> session_discard_suspended(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    // SQLite evaluates the right-hand sides against the old row, so ended_at receives the
    // suspension time although the same statement clears it. A session suspended at 10:30 and
    // discarded the next day ends at 10:30.
    HW_TRY(changed, conn.execute(
        "UPDATE sessions SET ended_at = suspended_at, suspended_at = NULL, suspend_json = NULL "
        "WHERE id = ?1 AND ended_at IS NULL AND suspended_at IS NOT NULL",
        session_id));
    // No changed row means the id is unknown, the session has already ended or it is not
    // suspended; all three are reported alike.
    if (changed == 0) return fail(AppError::not_found());
    if (read_probe_flag(conn, session_id)) HW_CHECK(delete_probe_session(conn, session_id, true));
    return {};
  });
}

// An existing row is returned untouched: label and participant_id are used only for a new one. The
// lookup and the insert are separate statements, so the caller must hold the lock across both to
// avoid a second row for the same client.
store::DbResult<std::int64_t> upsert_session_participant(Connection& conn, std::int64_t session_id,
                                                         std::string_view client_id, std::string_view label,
                                                         std::optional<std::int64_t> participant_id) {
  HW_TRY(found, conn.query_value<std::int64_t>(
                    "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id,
                    client_id));
  if (found) return *found;
  HW_CHECK(conn.execute(
      "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'))",
      session_id, participant_id, label, client_id));
  return conn.last_insert_rowid();
}

Result<void> record_session_end(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    // Clearing the suspension in the same statement keeps an ended session from also appearing
    // resumable.
    HW_CHECK(conn.execute(
        "UPDATE sessions SET ended_at = datetime('now'), suspended_at = NULL, suspend_json = NULL WHERE id = ?1",
        session_id));
    // Only once the end is recorded; a timing row left open is closed at the next start.
    (void)conn.execute("UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL",
                       session_id);
    // Comes last because the removal deletes the session row that the statements above update.
    if (read_probe_flag(conn, session_id)) HW_CHECK(delete_probe_session(conn, session_id, true));
    return {};
  });
}

}  // namespace hw::live

namespace hw::live {

// Moves a client between the groups of one round by removing it first and then adding it to the
// target. Without a target it is only removed, and a client that has no participant row is left
// alone without an error.
Result<void> session_move_member(store::Store& store, std::int64_t session_id, std::string_view client_id,
                                 std::int64_t round, std::optional<std::int64_t> target) {
  return store.with_lock([&](store::Connection& conn) -> Result<void> {
    HW_TRY(row, conn.query_value<std::int64_t>(
                    "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id,
                    client_id));
    if (!row) return {};
    // Limited to the groups of this session and round, so memberships from other rounds survive.
    HW_CHECK(conn.execute(
        "DELETE FROM session_group_members WHERE session_participant_id = ?1 AND group_id IN "
        "(SELECT id FROM session_groups WHERE session_id = ?2 AND round = ?3)",
        *row, session_id, round));
    if (!target) return {};
    // target counts from 0 while the stored name counts from 1: round 2 with target 0 looks for
    // "group-r2-g1". A group has its own participant row, and this name is its client_id.
    const std::string slot = "group-r" + std::to_string(round) + "-g" + std::to_string(*target + 1);
    HW_TRY(group, conn.query_value<std::int64_t>(
                      "SELECT g.id FROM session_groups g JOIN session_participants sp ON sp.id = g.group_sp_id "
                      "WHERE g.session_id = ?1 AND g.round = ?2 AND sp.client_id = ?3",
                      session_id, round, slot));
    // By now the old membership is gone, so a group that does not exist leaves the client without
    // a group in this round, and the call still succeeds.
    if (!group) return {};
    HW_CHECK(conn.execute("INSERT OR IGNORE INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)",
                          *group, *row));
    return {};
  });
}

Result<nlohmann::json> handout_save_file(store::Store& store, const std::filesystem::path& media_dir,
                                         std::string_view bytes, std::string_view file_name) {
  // 20 * 1024 * 1024 is 20971520 bytes; a file of exactly this size is accepted. The check runs
  // before anything is written to disk.
  constexpr std::size_t kLimit = 20u * 1024 * 1024;
  if (bytes.size() > kLimit) {
    return fail(invalid_tr("Datei größer als 20 MB", "File larger than 20 MB"));
  }
  // Written before the store's lock is taken: the saved hook takes it.
  HW_TRY(file, upload::save_file(media_dir, bytes, "", file_name));
  // Wraps the saved file's description as the member "file", so the reference is recorded from a
  // payload object and not from the bare value.
  const std::string payload = json::dump(nlohmann::json{{"file", file}});
  HW_CHECK(store.with_lock([&](store::Connection& conn) { return upload::record_payload_refs(conn, payload); }));
  return file;
}

}  // namespace hw::live

namespace hw::live {

// ---- The sessions table's rows, on the locked connection ----

namespace {

using store::Connection;
using store::DbResult;


// Highest ids at the moment the rehearsal was marked. The comparisons use "greater than", so a row
// whose id equals the stored value is an old one and is kept.
struct ProbeBasis {
  std::int64_t items = 0;
  std::int64_t nodes = 0;
  std::int64_t questions = 0;
};

// Accepts whole numbers that fit into int64 and nothing else. The range check comes before the
// cast, since a larger unsigned value would turn into a negative id, and a negative basis would
// make every linked row look new.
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

// Text that cannot be parsed falls back to JSON null, which fails the object test, so damaged and
// missing text both give nullopt. All three numbers are required, because the removal compares
// against each of them.
std::optional<ProbeBasis> parse_basis(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = ::hw::json::parse_lenient_or(*text, nullptr);
  if (!v.is_object()) return std::nullopt;
  auto items = int64_member(v, "items");
  auto nodes = int64_member(v, "nodes");
  auto questions = int64_member(v, "questions");
  if (!items || !nodes || !questions) return std::nullopt;
  return ProbeBasis{*items, *nodes, *questions};
}

// Walks up from a created item's node, deleting created nodes it leaves empty.
DbResult<void> prune_created_nodes(Connection& conn, std::int64_t node, std::int64_t nodes_basis) {
  // Each round moves one level up, so a nested chain disappears from the inside out. With basis
  // 20, an item in node 23 under node 21 under node 8 lets 23 and then 21 go, if both are empty; 8
  // is not above the basis and ends the loop.
  while (node > nodes_basis) {
    // The outer optional is empty when the row does not exist, the inner one when parent_id is
    // NULL; either way there is nowhere to go on to.
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM playlists WHERE id = ?1", node));
    const bool has_parent = parent && *parent;
    const std::int64_t up = has_parent ? **parent : 0;
    HW_TRY(deleted, conn.execute(
        "DELETE FROM playlists WHERE id = ?1 AND kind <> 'root' AND parent_id IS NOT NULL "
        "AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE playlist_id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM playlists WHERE parent_id = ?1)",
        node));
    // A node that was not deleted still has a use, and it keeps its ancestors from being empty, so
    // going higher would achieve nothing.
    if (deleted == 0 || !has_parent) break;
    node = up;
  }
  return {};
}

}  // namespace

DbResult<std::int64_t> insert_session(Connection& conn, std::optional<std::int64_t> course_id,
                                      std::string_view join_mode, std::string_view join_code) {
  // The mode is split over two columns: "verified" becomes join_mode "named" with join_verified 1.
  // Code that reads only join_mode cannot tell the two apart.
  const bool verified = join_mode == "verified";
  HW_CHECK(conn.execute(
      "INSERT INTO sessions (course_id, join_mode, join_code, started_at, join_verified) "
      "VALUES (?1, ?2, ?3, datetime('now'), ?4)",
      course_id, verified ? std::string_view("named") : join_mode, join_code, std::int64_t{verified ? 1 : 0}));
  return conn.last_insert_rowid();
}

DbResult<std::int64_t> max_row_id(Connection& conn, RowTable table) {
  // Stays empty for a value outside the enum, so a new RowTable entry needs its own case here.
  std::string_view sql;
  switch (table) {
    case RowTable::playlist_items: sql = "SELECT COALESCE(MAX(id), 0) FROM playlist_items"; break;
    case RowTable::playlists: sql = "SELECT COALESCE(MAX(id), 0) FROM playlists"; break;
    case RowTable::questions: sql = "SELECT COALESCE(MAX(id), 0) FROM questions"; break;
  }
  HW_TRY(v, conn.query_value<std::int64_t>(sql));
  return v.value_or(0);
}

// The three maxima and the update should run under one hold of the lock; a row added by someone
// else in between could otherwise be counted as the rehearsal's.
DbResult<void> mark_probe(Connection& conn, std::int64_t session_id) {
  HW_TRY(items, max_row_id(conn, RowTable::playlist_items));
  HW_TRY(nodes, max_row_id(conn, RowTable::playlists));
  HW_TRY(questions, max_row_id(conn, RowTable::questions));
  nlohmann::json basis = {{"items", items}, {"nodes", nodes}, {"questions", questions}};
  HW_CHECK(conn.execute("UPDATE sessions SET probe = 1, probe_basis = ?2 WHERE id = ?1", session_id, json::dump(basis)));
  return {};
}

// Returns a plain bool, so an error is swallowed here. The callers delete on true, which makes
// false the answer that keeps data.
bool read_probe_flag(Connection& conn, std::int64_t session_id) {
  auto v = conn.query_value<std::int64_t>("SELECT probe FROM sessions WHERE id = ?1", session_id);
  return v && *v && **v != 0;
}

namespace {

// Works in a fixed order: timing rows, group sets, collecting the created rows, the session, then
// the created rows themselves. It opens no savepoint, so an error part-way leaves the earlier
// deletions in place until the caller rolls back.
DbResult<void> delete_probe_session_steps(Connection& conn, std::int64_t session_id, bool full) {
  HW_CHECK(conn.execute("DELETE FROM playlist_time_log WHERE session_id = ?1", session_id));

  std::vector<std::tuple<std::int64_t, std::int64_t>> created_items;
  std::vector<std::int64_t> created_questions;
  std::optional<ProbeBasis> basis;
  if (full) {
    HW_CHECK(conn.execute("DELETE FROM course_group_sets WHERE session_id = ?1", session_id));
    HW_TRY(text, conn.query_value<std::optional<std::string>>("SELECT probe_basis FROM sessions WHERE id = ?1",
                                                             session_id));
    // A missing row and a NULL column both end up as nullopt. The session is then still deleted,
    // but no playlist item, node or question is.
    basis = parse_basis(text ? *text : std::nullopt);
    if (basis) {
      // An item can be linked from several question rows of the session, for example one per
      // round; DISTINCT lists it once. Its node is fetched too, because it cannot be looked up
      // once the item is deleted.
      HW_TRY(items, conn.query<std::int64_t, std::int64_t>(
          "SELECT DISTINCT pi.id, pi.playlist_id FROM session_questions sq "
          "JOIN playlist_items pi ON pi.id = sq.playlist_item_id "
          "WHERE sq.session_id = ?1 AND pi.id > ?2 ORDER BY pi.id",
          session_id, basis->items));
      created_items = std::move(items);
      // Being newer than the basis is not enough: the question must also have been used in this
      // session, have no topic and carry exactly the tag 'sofort'.
      HW_TRY(questions, conn.query_column<std::int64_t>(
          "SELECT DISTINCT q.id FROM session_questions sq JOIN questions q ON q.id = sq.question_id "
          "WHERE sq.session_id = ?1 AND q.id > ?2 AND q.topic_id IS NULL AND q.tags = 'sofort' ORDER BY q.id",
          session_id, basis->questions));
      created_questions = std::move(questions);
    }
  }

  HW_CHECK(conn.execute("DELETE FROM sessions WHERE id = ?1", session_id));

  // Pruning after every item is enough for shared nodes: while a second created item remains in
  // the node, the node stays, and the pass for that second item removes it.
  for (const auto& [item, node] : created_items) {
    HW_CHECK(conn.execute("DELETE FROM playlist_items WHERE id = ?1", item));
    HW_CHECK(prune_created_nodes(conn, node, basis->nodes));
  }
  for (std::int64_t q : created_questions) {
    // The two NOT EXISTS conditions keep a question that another playlist or another session has
    // picked up in the meantime.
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

// For callers that already run inside a savepoint of their own; without one, a failure would leave
// the session half removed.
DbResult<void> delete_probe_session_in_savepoint(Connection& conn, std::int64_t session_id, bool full) {
  return delete_probe_session_steps(conn, session_id, full);
}

// True means the stored basis is readable, so a full removal would also look for created items,
// nodes and questions. It does not tell whether there are any. An unknown session gives false, a
// failed read gives the error.
DbResult<bool> probe_session_deletes_more(Connection& conn, std::int64_t session_id) {
  HW_TRY(text, conn.query_value<std::optional<std::string>>("SELECT probe_basis FROM sessions WHERE id = ?1", session_id));
  return parse_basis(text ? *text : std::nullopt).has_value();
}

// Returns the count, not the ids, and deletes as it goes. Without any rehearsal it returns 0.
DbResult<std::size_t> probe_session_ids(Connection& conn) {
  return store::in_savepoint(conn, "hw_probe_purge", [&]() -> DbResult<std::size_t> {
    HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM sessions WHERE probe = 1"));
    for (std::int64_t id : ids) HW_CHECK(delete_probe_session(conn, id, true));
    return ids.size();
  });
}

DbResult<std::size_t> end_dangling_sessions(Connection& conn) {
  // Takes the latest of two times: the newest answer, where an update outranks the submission, and
  // the newest question event, where per question a reveal outranks closing and closing outranks
  // opening. Suspended sessions are left out because ending them would make them impossible to
  // resume.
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
