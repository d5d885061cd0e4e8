// Store operations of live sessions (the session manager's share of the store).
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/sqlite.hpp"

namespace hw::store {

class Store;

// The session's 64-bit shuffle seed (mischen::session_seed on its row); SQLite's error,
// also when no session has this id.
DbResult<std::uint64_t> session_shuffle_seed(Store& store, std::int64_t session_id);

// Start-up: removes the rehearsals an earlier run left behind, with what they created;
// the number found, or the first error.
DbResult<std::size_t> purge_probe_sessions(Store& store);
// Start-up, after the purge: ends the sessions left open (not suspended); the number ended.
DbResult<std::size_t> close_dangling_sessions(Store& store);

}  // namespace hw::store
