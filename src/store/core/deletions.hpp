// What the store hands on after every operation: the rows it deleted, and the trash's
// reading of its entries that it keeps between operations. The trash (store/papierkorb)
// implements the bookkeeping; the store only calls it, so the core names no data area.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace hw::store {

class Connection;

// One row reported deleted by the deletion journal; also the trash's row key (table
// name, rowid), compared byte for byte.
struct DeletedRow {
  std::string table;
  std::int64_t rowid = 0;
  bool operator==(const DeletedRow&) const = default;
};

namespace papierkorb {

using RowKey = DeletedRow;

// What the stored entries still need from outside (outside_rows less each entry's
// `tot`), by entry id: all that note_deletions reads of an entry, kept between calls so
// that a deletion does not parse the whole trash. An entry is read again after a write
// of its row on this connection (forget, fed by the update hook through the deletion
// journal), all of them after another connection committed (PRAGMA data_version).
// Nothing of it is stored: the entries' content stays the one source.
struct NeededRows {
  std::map<std::int64_t, std::vector<RowKey>> by_entry;
  std::optional<std::int64_t> data_version;

  void forget(std::span<const std::int64_t> ids) {
    for (auto id : ids) by_entry.erase(id);
  }
  void clear() {
    by_entry.clear();
    data_version.reset();
  }
};

// Adds `rows` (at least one, in deletion order) to the `tot` of every stored entry that
// needs them; with `failed`, a row that still exists is not added. Returns at once when
// the trash is empty. In one savepoint: on an error no entry is changed. `needed` is
// brought up to date first and changed only when the call succeeds. Defined with the
// trash (store/papierkorb/papierkorb.cpp).
Result<void> note_deletions(Connection& conn, NeededRows& needed, std::span<const DeletedRow> rows, bool failed);

}  // namespace papierkorb
}  // namespace hw::store
