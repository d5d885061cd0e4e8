// Store operations of live sessions (the session manager's share of the store).
#pragma once

#include <cstdint>

#include "store/sqlite.hpp"

namespace hw::store {

class Store;

// The session's 64-bit shuffle seed (mischen::session_seed on its row); SQLite's error,
// also when no session has this id.
DbResult<std::uint64_t> session_shuffle_seed(Store& store, std::int64_t session_id);

}  // namespace hw::store
