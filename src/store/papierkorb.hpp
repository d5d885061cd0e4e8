// The trash bookkeeping that the lock wrapper feeds with the rows each store operation
// deleted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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

}  // namespace papierkorb
}  // namespace hw::store
