// Schema migrations: brings a database of any older schema version up to the current one.
#pragma once

#include <cstdint>
#include <functional>
#include <expected>

#include "error.hpp"

struct sqlite3;

namespace hw::store {

// The schema version this build writes.
inline constexpr std::uint32_t kSchemaVersion = 56;

// Reads the schema version and refuses, without changing anything, what must not be
// migrated: a file of a newer schema (SQLITE_MISMATCH, the newer-version message) and a
// version-0 file that already holds tables, a foreign file (SQLITE_MISMATCH). Returns
// the version otherwise; an unreadable or out-of-range version is SQLite's error.
std::expected<std::uint32_t, DbError> check_version(sqlite3* db);

// Migrates the database on `db` to kSchemaVersion, one committed transaction per step
// (a rebuild of `questions` or of the search index that a later step of the same run
// repeats shares that step's transaction, and is left out of its own script: see
// redone_later).
// Each step begins with BEGIN IMMEDIATE and reads the version again under the write
// lock, so connections of other processes migrating the same file at once never run a
// step twice: a second opener waits (busy timeout) and finds the steps done, or fails
// with SQLite's busy error. The foreign keys are checked inside the last step, before
// it commits: remaining violations fail with SQLITE_CONSTRAINT and leave that step
// undone, so the next open fails the same way. Returns SQLite's error of the failing
// step, which is rolled back while earlier steps stay committed; refusals as
// check_version. A file that had content (version 1 or more) reports each step on
// standard error. foreign_keys is ON again after success. Runs before the connection
// is shared.
std::expected<void, DbError> migrate(sqlite3* db);
// The same, telling `step` of each step as it begins (`n` of kSchemaVersion).
std::expected<void, DbError> migrate(sqlite3* db, const std::function<void(std::uint32_t n, std::uint32_t of)>& step);

// The same as migrate, but stops after step `target` (at most kSchemaVersion). For tests
// and benchmarks, which build files of older versions by running our own first steps.
std::expected<void, DbError> migrate_to(sqlite3* db, std::uint32_t target,
                                        const std::function<void(std::uint32_t n, std::uint32_t of)>& step = {});

}  // namespace hw::store
