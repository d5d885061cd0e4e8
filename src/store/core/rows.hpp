// Reading every row of a prepared statement as a record through the connection layer's
// Row: the first refused column fails the whole read, as one row read alone would.
#pragma once

#include <utility>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

// Steps `st` through all its rows, handing each to `fn(Row&)`.
template <class Fn>
Result<void> each_row(Statement& st, Fn&& fn) {
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) return {};
    Row row(st);
    fn(row);
    if (!row.ok()) return fail(row.error());
  }
}

}  // namespace hw::store
