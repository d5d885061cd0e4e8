// Deleting a finished session into the trash: the body of `session_delete`, shared with
// the benchmark.
#pragma once

#include <cstdint>

#include "error.hpp"

namespace hw::store {
class Store;
}

namespace hw::commands {

// Refuses a session that is running or paused; else deletes it with its time log, its
// group arrangements and (for a rehearsal) what the rehearsal created, into one trash
// entry titled "<playlist, kept name, course or Session> · <local start>".
Result<void> session_delete(store::Store& store, std::int64_t id);

}  // namespace hw::commands
