// Internal helpers of the playlist unit: error plumbing and typed column reads.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "store/core/sqlite.hpp"
#include "util/decimal.hpp"

// Early returns for Result (PL_TRY/PL_CHECK) and DbResult (PL_TRY_DB/PL_CHECK_DB).
#define PL_CAT2(a, b) a##b
#define PL_CAT(a, b) PL_CAT2(a, b)
#define PL_TRY(var, ...)                                                  \
  auto PL_CAT(pl_r_, __LINE__) = (__VA_ARGS__);                                   \
  if (!PL_CAT(pl_r_, __LINE__)) return ::hw::fail(std::move(PL_CAT(pl_r_, __LINE__).error())); \
  auto var = std::move(*PL_CAT(pl_r_, __LINE__))
#define PL_CHECK(...)                                                    \
  do {                                                                     \
    auto pl_c_ = (__VA_ARGS__);                                                   \
    if (!pl_c_) return ::hw::fail(std::move(pl_c_.error()));               \
  } while (0)
#define PL_TRY_DB(var, ...)                                               \
  auto PL_CAT(pl_r_, __LINE__) = (__VA_ARGS__);                                   \
  if (!PL_CAT(pl_r_, __LINE__)) return ::hw::fail(::hw::AppError::db(std::move(PL_CAT(pl_r_, __LINE__).error()))); \
  auto var = std::move(*PL_CAT(pl_r_, __LINE__))
#define PL_CHECK_DB(...)                                                  \
  do {                                                                     \
    auto pl_c_ = (__VA_ARGS__);                                                   \
    if (!pl_c_) return ::hw::fail(::hw::AppError::db(std::move(pl_c_.error()))); \
  } while (0)

namespace hw::store::playlists::detail {

// Reads the columns of one row by the kinds a record needs; the first column of another
// kind (a NULL where a value is required, a text where a number is read) is remembered
// and makes the read fail as a database error.
class Row {
 public:
  explicit Row(const Statement& st) : st_(st) {}
  std::int64_t i(int c) {
    if (st_.type(c) != ColumnType::integer) mismatch(c);
    return st_.int64(c);
  }
  std::optional<std::int64_t> oi(int c) {
    if (st_.is_null(c)) return std::nullopt;
    return i(c);
  }
  bool b(int c) { return i(c) != 0; }
  // Integers are taken as reals.
  double r(int c) {
    auto t = st_.type(c);
    if (t != ColumnType::real && t != ColumnType::integer) mismatch(c);
    return st_.real(c);
  }
  std::string t(int c) {
    if (st_.type(c) != ColumnType::text) mismatch(c);
    return st_.text(c);
  }
  std::optional<std::string> ot(int c) {
    if (st_.is_null(c)) return std::nullopt;
    return t(c);
  }
  bool ok() const { return !bad_; }
  AppError error() const {
    return AppError::db(SQLITE_MISMATCH, "column " + util::decimal(bad_col_) + " has an unexpected type");
  }

 private:
  void mismatch(int c) {
    if (!bad_) {
      bad_ = true;
      bad_col_ = c;
    }
  }
  const Statement& st_;
  bool bad_ = false;
  int bad_col_ = 0;
};

// The deepest nesting the editing operations create, the root counted as level 1.
inline constexpr std::int64_t kMaxLevels = 64;

// The subtree of ?1: the node, then every node whose parent is already in it. UNION keeps
// each node once, so a damaged parent loop ends instead of running forever.
inline constexpr std::string_view kSubCte =
    "WITH RECURSIVE sub(id) AS (\n"
    "    SELECT ?1 UNION\n"
    "    SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n";

}  // namespace hw::store::playlists::detail
