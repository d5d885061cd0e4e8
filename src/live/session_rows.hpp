// The rows of a live session: creating it, marking and removing rehearsal runs, and the
// start-up sweeps over sessions an earlier run left behind. Every function takes the
// locked connection (run it inside Store::with_lock) and returns SQLite's first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/core/sqlite.hpp"

namespace hw::store {
class Store;
}

namespace hw::live {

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
