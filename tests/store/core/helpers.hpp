// Shared bits of the store tests: a temporary folder and small raw-SQLite helpers.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_dir.hpp"
#include "store/core/migrate.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

namespace hw::testing {

using hw::test::TempDir;

// A plain connection on `path` (created when missing), outside the store.
inline store::Connection raw_open(const std::filesystem::path& path) {
  auto c = store::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

inline void exec_or_throw(const store::Connection& c, const std::string& sql) {
  if (auto r = c.exec(sql); !r) throw std::runtime_error(sql + ": " + r.error().message);
}

inline std::int64_t int_value(const store::Connection& c, const std::string& sql) {
  auto v = c.query_value<std::int64_t>(sql);
  if (!v) throw std::runtime_error(sql + ": " + v.error().message);
  return v->value_or(-1);
}

// True once the real migration steps are in: a new database reaches the current schema.
// Tests of behaviour that only the migration provides (refusing newer files, the
// schema version of a new file) need them.
inline bool migrations_present() {
  auto s = store::Store::open_in_memory();
  if (!s) return false;
  auto v = (*s)->with_lock([](store::Connection& c) { return c.query_value<std::int64_t>("PRAGMA user_version"); });
  return v && v->value_or(0) == static_cast<std::int64_t>(store::kSchemaVersion);
}

// The schema's own tables that some tests use, as the schema defines them.
inline constexpr const char* kEinstellungen =
    "CREATE TABLE IF NOT EXISTS einstellungen (schluessel TEXT PRIMARY KEY, wert TEXT NOT NULL)";
inline constexpr const char* kPapierkorb =
    "CREATE TABLE IF NOT EXISTS papierkorb (id INTEGER PRIMARY KEY, art TEXT NOT NULL, "
    "titel TEXT NOT NULL DEFAULT '', geloescht_am TEXT NOT NULL DEFAULT (datetime('now')), inhalt TEXT NOT NULL)";

}  // namespace hw::testing
