/*
 * Gives a test its own SQLite connection, in memory or on a file in a fresh temporary folder, with
 * short ways to run SQL on it. The constructor picks the path and opens it, and the query methods
 * then share that one handle. exec and rows turn SQL errors into test failures, while try_exec
 * hands the message back so that a test can expect one. Reopening keeps a file's contents, but an
 * in-memory database starts empty again.
 */
#include "test_db.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace hw::test {

TestDb::TestDb(const std::string& name) {
  if (name.empty()) {
    path_ = ":memory:";
  } else {
    static std::atomic<int> counter{0};
    // The random number separates parallel processes, the counter separates objects within one
    // process.
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("hw-migrate-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / name;
  }
  open();
}

TestDb::~TestDb() {
  // Close first, because some platforms refuse to delete an open file.
  close();
  if (!dir_.empty()) {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void TestDb::open() {
  int rc = sqlite3_open_v2(path_.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(db_, 5000);
  // Both settings belong to the connection, not the file, so every reopen has to apply them again.
  exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON;");
}

void TestDb::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TestDb::reopen() {
  close();
  open();
}

void TestDb::exec(const std::string& sql) const {
  std::string err = try_exec(sql);
  ASSERT_EQ(err, "") << sql;
}

std::string TestDb::try_exec(const std::string& sql) const {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  // Copy the message before sqlite3_free releases it.
  std::string out = rc == SQLITE_OK ? "" : (msg ? msg : sqlite3_errmsg(db_));
  sqlite3_free(msg);
  return out;
}

std::vector<std::string> TestDb::rows(const std::string& sql) const {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_) << "\n" << sql;
  if (rc != SQLITE_OK) return out;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) row += '|';
      // NULL has no text pointer to append, so it is caught first.
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        row += "NULL";
      } else {
        row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      }
    }
    out.push_back(std::move(row));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << "\n" << sql;
  sqlite3_finalize(st);
  return out;
}

std::int64_t TestDb::integer(const std::string& sql) const {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db_) << "\n" << sql;
  // Stays -1 when there is no row.
  std::int64_t v = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::optional<std::string> TestDb::text(const std::string& sql) const {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db_) << "\n" << sql;
  std::optional<std::string> v;
  // No row and a NULL value both give nullopt.
  if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return v;
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace hw::test
