// Reading the rows of a prepared statement as records through the connection layer's
// Row: the first refused column fails the whole read, as one row read alone would.
// Both give the database layer's error, which a function returning Result<T> passes on
// as AppError `db` (HW_TRY/HW_CHECK), so every area reads rows the same way.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

// Steps `st` through all its rows, handing each to `fn(Row&)`.
template <class Fn>
DbResult<void> each_row(Statement& st, Fn&& fn) {
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) return {};
    Row row(st);
    fn(row);
    if (!row.ok()) return std::unexpected(row.error());
  }
}

// Steps `st` once and reads that row with `fn(Row&)`, which returns the record;
// nullopt when the statement gives no row.
template <class Fn>
DbResult<std::optional<std::invoke_result_t<Fn&, Row&>>> first_row(Statement& st, Fn&& fn) {
  using T = std::invoke_result_t<Fn&, Row&>;
  HW_TRY(has, st.step());
  if (!has) return std::optional<T>();
  Row row(st);
  T out = fn(row);
  if (!row.ok()) return std::unexpected(row.error());
  return std::optional<T>(std::move(out));
}

}  // namespace hw::store
