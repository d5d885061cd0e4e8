// Raw SQLite for the benchmarks: building files by hand, the bare-SQL references the
// store's figures are compared with, and the folder and store a run measures on. Every
// failure ends the program with its message, since a benchmark on a broken file
// measures nothing.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "smoke.hpp"
#include "store/core/migrate.hpp"
#include "store/core/store.hpp"

namespace hw::bench {

[[noreturn]] inline void die(std::string_view what) {
  fmt::print(stderr, "{}\n", what);
  std::exit(1);
}
[[noreturn]] inline void die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

// A new empty folder "<prefix>-<pid>-<random>" under the temporary directory, so that
// two runs of one benchmark at once never share (or delete) each other's files. It is
// removed with its contents when the process ends, by exit() too (a die() included),
// but not by a forked child's exit.
inline std::filesystem::path fresh_dir(std::string_view prefix) {
  struct Made {
    pid_t owner = ::getpid();
    std::vector<std::filesystem::path> dirs;
    ~Made() {
      if (::getpid() != owner) return;
      for (const auto& d : dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    }
  };
  static Made made;
  std::random_device random;
  for (;;) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("{}-{}-{:08x}", prefix, ::getpid(), random());
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      made.dirs.push_back(dir);
      return dir;
    }
    if (ec) die("fresh_dir " + dir.string(), ec.message());
  }
}

// The store on the file database `file`, opened as the process opens it.
inline std::shared_ptr<store::Store> open_store(const std::filesystem::path& file) {
  auto opened = store::Store::open(file);
  if (!opened) die("open " + file.string(), opened.error().message);
  return std::shared_ptr<store::Store>(std::move(*opened));
}

// Runs the SQL batch `sql` on the store's connection.
inline void exec_or_die(store::Store& s, std::string_view sql) {
  auto r = s.with_lock([&](store::Connection& c) { return c.exec(sql); });
  if (!r) die("sql", r.error().message);
}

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

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The fastest of `n` runs of `fn()`, in milliseconds.
template <class F>
double best_ms(int n, F&& fn) {
  double best = 1e300;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, ms_since(t0));
  }
  return best;
}

inline void bind_one(sqlite3_stmt* st, int i, std::int64_t v) { sqlite3_bind_int64(st, i, v); }
inline void bind_one(sqlite3_stmt* st, int i, int v) { sqlite3_bind_int64(st, i, v); }
inline void bind_one(sqlite3_stmt* st, int i, std::string_view v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Steps `sql` to its end with the arguments (integers or text) bound to ?1, ?2, ... and
// reads the first column of every row; returns the number of rows. The bare form of a
// store query.
template <class... Args>
std::size_t rows_of(sqlite3* db, const char* sql, const Args&... args) {
  sqlite3_stmt* st = nullptr;
  check(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
  int i = 0;
  (bind_one(st, ++i, args), ...);
  std::size_t rows = 0;
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    (void)sqlite3_column_int64(st, 0);
    ++rows;
  }
  check(db, rc);
  sqlite3_finalize(st);
  return rows;
}

// Numbered copies of one file in its folder, so that every figure starts from the same
// state.
class Copies {
 public:
  explicit Copies(std::filesystem::path source) : source_(std::move(source)) {}
  std::filesystem::path next() {
    const auto p = source_.parent_path() / ("copy" + std::to_string(++n_) + ".db");
    std::filesystem::copy_file(source_, p);
    return p;
  }

 private:
  std::filesystem::path source_;
  int n_ = 0;
};

// The bare DELETE of one session (its cascades included) on a connection of its own;
// milliseconds.
inline double bare_session_delete(const std::filesystem::path& p, std::int64_t session) {
  sqlite3* db = open_db(p);
  const auto t0 = Clock::now();
  rows_of(db, "DELETE FROM sessions WHERE id = ?1", session);
  const double ms = ms_since(t0);
  if (sqlite3_changes(db) != 1) die("bare delete removed no session");
  sqlite3_close(db);
  return ms;
}

}  // namespace hw::bench
