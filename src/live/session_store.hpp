// The store operations of live sessions: the rows a prepared session gets, questions
// added while it runs, join code and question language, the shuffle seed, the rehearsal
// flag and the suspend columns around a resume: each of these is one hold of the store's
// lock and opens no transaction (every statement commits by itself). Below them, the
// sessions table's rows on the locked connection: creation, rehearsals, start-up sweeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "live/store_writer.hpp"
#include "session/state/state.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {
class Store;
}

namespace hw::live {

struct CreatedSession {
  std::int64_t session_id = 0;
  std::shared_ptr<SqRowMap> sq_rows;  // live number -> session_questions.id
};

// What a new session's rows say.
struct SessionRowsInput {
  std::optional<std::int64_t> course_id;
  std::string join_mode;
  std::string join_code;
  std::string question_lang = "de";
  std::optional<std::int64_t> playlist_id;
  bool probe = false;
};

// The session row, its settings and one session_questions row per question (sort_order
// its position, shuffle from the question's options), each linked to the item at its
// position in `items` when there is one. The first failing statement ends it; what was
// written before stays.
Result<CreatedSession> session_create(store::Store& store, const SessionRowsInput& in,
                                      std::span<const session::LiveQuestion> questions,
                                      std::span<const std::optional<std::int64_t>> items);
// Rows for questions added to a running session (sort_order = live number - 1), all in
// one savepoint: every row or none. Their ids, in order.
Result<std::vector<std::int64_t>> session_append_questions(store::Store& store,
                                                           std::span<const session::LiveQuestion> questions,
                                                           std::int64_t session_id,
                                                           std::span<const std::optional<std::int64_t>> items);
// Takes such rows out again (a session that did not take its new questions).
Result<void> session_remove_questions(store::Store& store, std::span<const std::int64_t> rows);
// One row of round 1 for an instant question; its id.
Result<std::int64_t> session_add_question(store::Store& store, std::int64_t session_id, std::int64_t question_id,
                                          std::int64_t sq_id);
Result<void> session_question_link_item(store::Store& store, std::int64_t session_question_id, std::int64_t item_id);
Result<void> session_set_join_code(store::Store& store, std::int64_t session_id, std::string_view code);
Result<void> session_set_question_lang(store::Store& store, std::int64_t session_id, std::string_view lang);
Result<std::uint64_t> session_shuffle_seed(store::Store& store, std::int64_t session_id);
// False for an unknown session or a failed read.
bool session_is_probe(store::Store& store, std::int64_t session_id);

struct SuspendColumns {
  std::optional<std::string> suspended_at;
  std::optional<std::string> suspend_json;
};
// A `not_found` error for an unknown session.
Result<SuspendColumns> session_suspend_state(store::Store& store, std::int64_t session_id);
Result<void> session_clear_suspended(store::Store& store, std::int64_t session_id);
// Puts the columns back (only while the session has not ended), then closes the
// session's open timing rows.
Result<void> session_write_suspended(store::Store& store, std::int64_t session_id, const SuspendColumns& columns);
// Ends a suspended session at its suspension time; a rehearsal goes with what it made.
// `not_found` when the session is not suspended.
Result<void> session_discard_suspended(store::Store& store, std::int64_t session_id);

// The row of `client_id` in the session, inserted (joined now) when it has none.
store::DbResult<std::int64_t> upsert_session_participant(store::Connection& conn, std::int64_t session_id,
                                                         std::string_view client_id, std::string_view label,
                                                         std::optional<std::int64_t> participant_id);

// Records the session's end at once: ended_at now, its open timing rows closed, and a
// rehearsal removed with what it made. For ends that cannot wait for the engine.
Result<void> record_session_end(store::Store& store, std::int64_t session_id);

}  // namespace hw::live

namespace hw::live {

// Moves the device into group place `target` (counted from 0) of `round`, out of every
// other group of that round; without a target only out. A device without a row, or a
// place without a group, changes nothing more.
Result<void> session_move_member(store::Store& store, std::int64_t session_id, std::string_view client_id,
                                 std::int64_t round, std::optional<std::int64_t> target);

// A hand-out file of at most 20 MiB stored in the media folder and recorded as an
// upload; its file object {ref, name, mime, size}.
Result<nlohmann::json> handout_save_file(store::Store& store, const std::filesystem::path& media_dir,
                                         std::string_view bytes, std::string_view file_name);

}  // namespace hw::live

namespace hw::live {

// ---- The sessions table's rows ----
// Creating a session, marking and removing rehearsal runs, and the start-up sweeps over
// sessions an earlier run left behind. These take the locked connection (run them inside
// Store::with_lock, or in the store writer's transaction) and return SQLite's first error.

// Inserts the `sessions` row (started now) and returns its id. The join mode "verified"
// is stored as "named" with join_verified = 1; every other mode as it is.
store::DbResult<std::int64_t> insert_session(store::Connection& conn, std::optional<std::int64_t> course_id,
                                             std::string_view join_mode, std::string_view join_code);

// The tables whose largest id a rehearsal remembers; the only names max_row_id puts
// into SQL.
enum class RowTable { playlist_items, playlists, questions };

// The largest id of the table, 0 when it is empty.
store::DbResult<std::int64_t> max_row_id(store::Connection& conn, RowTable table);

// Marks the session as a rehearsal and stores its basis, the largest ids of items, nodes
// and questions right now: rows above them were made during the rehearsal.
store::DbResult<void> mark_probe(store::Connection& conn, std::int64_t session_id);

// The session's rehearsal flag; false when it cannot be read (missing row included).
bool read_probe_flag(store::Connection& conn, std::int64_t session_id);

// Deletes the session with its timing rows. With `full`, also its group arrangements and
// what it created after its basis (its new playlist items, the created nodes they leave
// empty, its instant questions nothing else uses); a missing or unreadable basis skips
// only the created rows. In one savepoint: a failure leaves nothing deleted.
store::DbResult<void> delete_probe_session(store::Connection& conn, std::int64_t session_id, bool full);
// The same steps for a caller whose own savepoint already takes everything back on a
// failure: a savepoint nested in another copies every page it changes into the statement
// journal first, a sixth of a large deletion's time.
store::DbResult<void> delete_probe_session_in_savepoint(store::Connection& conn, std::int64_t session_id, bool full);
// What delete_probe_session(conn, id, true) runs before the session's row goes, as the
// body of a trigger on `sessions` (OLD: the session's row), for the deletion that runs as
// one statement of its own (commands/archive.cpp); when probe_session_deletes_more says
// no, that and the row's own cascades are all it does.
inline constexpr std::string_view kSessionDeleteBefore =
    "DELETE FROM playlist_time_log WHERE session_id = OLD.id; "
    "DELETE FROM course_group_sets WHERE session_id = OLD.id;";
// Whether delete_probe_session(conn, id, true) also deletes what the session created
// after its basis (a rehearsal with a basis that reads).
store::DbResult<bool> probe_session_deletes_more(store::Connection& conn, std::int64_t session_id);

// Deletes every rehearsal session with full clean-up; the number of rehearsals found, or
// the first error, which ends the purge and undoes it (one savepoint).
store::DbResult<std::size_t> probe_session_ids(store::Connection& conn);

// Ends every session that is neither ended nor suspended at its last answer or question
// time (started_at when it has none); the number of sessions ended.
store::DbResult<std::size_t> end_dangling_sessions(store::Connection& conn);

// The two start-up sweeps under the store lock, in the order the start-up runs them:
// rehearsals first, so that the sweep of left-open sessions sees real sessions only.
store::DbResult<std::size_t> purge_probe_sessions(store::Store& store);
store::DbResult<std::size_t> close_dangling_sessions(store::Store& store);

}  // namespace hw::live
