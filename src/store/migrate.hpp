// Schema migrations: brings a database of any older schema version up to the current one.
#pragma once

#include <cstdint>
#include <expected>

#include "error.hpp"

struct sqlite3;

namespace hw::store {

// The schema version this build writes.
inline constexpr std::uint32_t kSchemaVersion = 56;

// Migrates the database on `db` to kSchemaVersion, one committed transaction per step.
// Returns SQLite's error of the failing step; a newer file fails with SQLITE_MISMATCH
// and is left unchanged. Not thread-safe: runs before the connection is shared.
std::expected<void, DbError> migrate(sqlite3* db);

}  // namespace hw::store
