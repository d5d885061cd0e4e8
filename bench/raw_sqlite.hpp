// Raw SQLite for the benchmarks that build old-version files by hand: every failure ends
// the program with SQLite's message, since a benchmark on a broken file measures nothing.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "store/core/migrate.hpp"

namespace hw::bench {

inline sqlite3* open_db(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fmt::print(stderr, "cannot open {}: {}\n", p.string(), sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  return db;
}

inline void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fmt::print(stderr, "sqlite: {}\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

inline void run(sqlite3* db, const char* sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

inline void migrate_or_die(sqlite3* db, std::uint32_t target) {
  auto r = hw::store::migrate_to(db, target);
  if (!r) {
    fmt::print(stderr, "migration failed: {} {}\n", r.error().code, r.error().message);
    std::exit(1);
  }
}

// Runs `sql` once for every i in [0, n) with ?1 = i.
inline void insert_n(sqlite3* db, const char* sql, int n) {
  sqlite3_stmt* st = nullptr;
  check(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(st, 1, i);
    check(db, sqlite3_step(st));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

}  // namespace hw::bench
