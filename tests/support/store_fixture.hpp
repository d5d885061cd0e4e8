// The store fixture every store-backed test folder shares: a fresh store migrated by the
// real code (in memory, or as a file in its own temporary folder) and one-line SQL helpers.
// A query that fails reports a test failure and reads as "no row".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

namespace hw::test {

class StoreFixture : public ::testing::Test {
 protected:
  // German texts unless a test switches; the next test starts in German again.
  void SetUp() override {
    i18n::set_language("de");
    auto s = store::Store::open_in_memory();
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::move(*s);
  }
  void TearDown() override {
    store_.reset();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    i18n::set_language("de");
  }
  // Replaces the in-memory store with a database file `hallwerk.db` in a fresh folder
  // (tests that need WAL, a second connection or the file itself).
  void open_file(const std::string& prefix) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    store_.reset();
    auto s = store::Store::open(dir_ / "hallwerk.db");
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::move(*s);
  }

  store::Store& store() { return *store_; }
  // Runs `fn(Connection&)` under the store's lock and returns its result.
  template <class F>
  auto locked(F&& fn) {
    return store_->with_lock(std::forward<F>(fn));
  }

  // Runs a batch of statements; a failure fails the test.
  void exec(const std::string& sql) {
    auto r = locked([&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  // The first column of the first row, arguments bound to ?1, ?2, ...; nullopt for NULL
  // and without a row.
  template <class T = std::int64_t, class... Args>
  std::optional<T> value(const std::string& sql, const Args&... args) {
    return first<std::optional<T>>(sql, args...).value_or(std::nullopt);
  }
  // The first column as an integer (NULL reads as 0); -1 without a row.
  template <class... Args>
  std::int64_t integer(const std::string& sql, const Args&... args) {
    return first<std::int64_t>(sql, args...).value_or(-1);
  }
  // The first column as text (NULL reads as ""); "<none>" without a row.
  template <class... Args>
  std::string text(const std::string& sql, const Args&... args) {
    return first<std::string>(sql, args...).value_or("<none>");
  }
  // Runs one statement and returns the new row's id.
  std::int64_t insert(const std::string& sql) {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      if (auto e = c.exec(sql); !e) return std::unexpected(e.error());
      return c.last_insert_rowid();
    });
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message;
      return -1;
    }
    return *r;
  }
  // Every row of the result, columns joined by '|', NULL as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::vector<std::string>> {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      std::vector<std::string> out;
      for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return out;
        std::string line;
        for (int i = 0; i < st->column_count(); ++i) {
          if (i) line += '|';
          line += st->is_null(i) ? std::string("NULL") : st->text(i);
        }
        out.push_back(std::move(line));
      }
    });
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message;
      return {};
    }
    return *r;
  }

  std::shared_ptr<store::Store> store_;
  std::filesystem::path dir_;

 private:
  // Tests compare values, not column types: the helpers read with SQLite's own
  // conversions (a count as text, NULL as 0 or ""), not through the store's strict reader.
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <class T>
  static T loose(const store::Statement& st) {
    if constexpr (is_optional<T>::value) {
      if (st.is_null(0)) return std::nullopt;
      return loose<typename T::value_type>(st);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return st.text(0);
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(st.real(0));
    } else {
      return static_cast<T>(st.int64(0));
    }
  }
  template <class T, class... Args>
  std::optional<T> first(const std::string& sql, const Args&... args) {
    auto r = locked([&](store::Connection& c) -> store::DbResult<std::optional<T>> {
      HW_TRY(st, c.prepare(sql));
      st.bind_all(args...);
      HW_TRY(has, st.step());
      if (!has) return std::optional<T>();
      return std::optional<T>(loose<T>(st));
    });
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message;
      return std::nullopt;
    }
    return *r;
  }
};

}  // namespace hw::test
