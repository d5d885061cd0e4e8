// Small helpers for the migration tests: a database file in a fresh temporary folder,
// opened the way the store opens its connection, and one-line queries.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hw::test {

class TestDb {
 public:
  // Opens (creating) `name` in a new temporary folder, or ":memory:" when name is empty.
  explicit TestDb(const std::string& name = "hallwerk.db");
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  sqlite3* get() const { return db_; }
  const std::filesystem::path& path() const { return path_; }
  void close();
  void reopen();

  // Runs statements; fails the current test on an error.
  void exec(const std::string& sql) const;
  // Runs statements and returns SQLite's message, or "" on success.
  std::string try_exec(const std::string& sql) const;
  std::int64_t integer(const std::string& sql) const;
  std::optional<std::string> text(const std::string& sql) const;
  // Every row of the result, columns joined by '|', NULL shown as "NULL".
  std::vector<std::string> rows(const std::string& sql) const;
  std::uint32_t version() const { return static_cast<std::uint32_t>(integer("PRAGMA user_version")); }

 private:
  void open();
  std::filesystem::path dir_;
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// Reads a whole file; empty when it does not exist.
std::string file_bytes(const std::filesystem::path& p);

}  // namespace hw::test
