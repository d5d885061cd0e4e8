// Schema migrations: brings a database of any older schema version up to the current one.
#pragma once

#include <cstdint>
#include <expected>

#include "error.hpp"

struct sqlite3;

namespace hw::store {

// The schema version this build writes.
inline constexpr std::uint32_t kSchemaVersion = 56;

// Migrates the database on `db` to kSchemaVersion, one committed transaction per step,
// then checks the foreign keys (foreign_keys is ON again afterwards). Returns SQLite's
// error of the failing step, whose earlier steps stay committed; a newer file fails with
// SQLITE_MISMATCH and is left unchanged; remaining foreign-key violations fail with
// SQLITE_CONSTRAINT. Not thread-safe: runs before the connection is shared.
std::expected<void, DbError> migrate(sqlite3* db);

// The same as migrate, but stops after step `target` (at most kSchemaVersion). For tests
// and benchmarks, which build files of older versions by running our own first steps.
std::expected<void, DbError> migrate_to(sqlite3* db, std::uint32_t target);

}  // namespace hw::store
