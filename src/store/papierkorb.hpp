// The trash bookkeeping that the lock wrapper feeds with the rows each store operation
// deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace hw::store {

class Connection;

// One row reported deleted by the deletion journal.
struct DeletedRow {
  std::string table;
  std::int64_t rowid = 0;
  bool operator==(const DeletedRow&) const = default;
};

namespace papierkorb {

// Records `rows` (at least one, in deletion order) in the stored trash entries they
// concern, on the locked read-write connection; `failed` tells whether the operation
// that deleted them returned an error. Returns at once when the trash is empty. The lock
// wrapper discards the result. (For now it only makes that check: the trash entries'
// bookkeeping arrives with the trash itself.)
Result<void> note_deletions(Connection& conn, std::span<const DeletedRow> rows, bool failed);

// Runs `deletion` on the locked connection and, when it succeeded and removed or changed
// rows, stores one trash entry of kind `art` titled `title` holding those rows. A failed
// deletion stores nothing and returns its error. (For now the deletion runs without a
// snapshot; the trash itself replaces this.)
Result<void> delete_with_snapshot(Connection& conn, std::string_view art, std::string_view title,
                                  const std::function<Result<void>(Connection&)>& deletion);

}  // namespace papierkorb
}  // namespace hw::store
