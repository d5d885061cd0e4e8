// An exchange import copied into the store in pieces, each its own transaction, so that
// other commands get the lock between them. Until its last piece the import's rows sit
// in the store under a mark: one id range per table, reserved before the first piece
// (the id marks are raised to its end, so no other command's row takes an id inside
// it), with how far the copy has come. The publish deletes the mark in the same commit
// that makes the rows whole; a failure or a stop deletes the rows again in pieces, and
// a kill leaves the mark for the next open, which deletes them before anything reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

// One row per table the import writes: the reserved ids low..high and `upto`, the
// highest id copied so far (low - 1: none). The search index's row (kPendingSearchIndex)
// counts by question id. Bookkeeping only: neither the deletion journal nor the trash
// keep it.
inline constexpr std::string_view kImportPendingTable = "hw_import_pending";
inline constexpr std::string_view kPendingSearchIndex = "questions_fts";
// The row that names the target topic (low = high = its id, nothing to undo), when the
// import goes into one.
inline constexpr std::string_view kPendingTarget = "target";

// Creates the mark table where missing.
DbResult<void> ensure_import_marks(Connection& conn);

// Whether an import is pending (a mark exists).
DbResult<bool> import_pending(const Connection& conn);

// A condition that leaves out the rows of `table` a pending import reserved, for readers
// that list rows: `id_expr` NOT BETWEEN the range's ends, read once per statement (one
// import at a time, so one range per table), true for every row when none is pending.
// `table` is a fixed name.
std::string outside_pending(std::string_view table, std::string_view id_expr);

// Refused ("Ein anderer Import läuft noch") while an import is pending: another import,
// and a baton package, which looks up rows by uid and would change the pending ones.
Result<void> refuse_while_import_pending(const Connection& conn);

// Refused ("Ein Import in dieses Thema läuft noch") while a pending import goes into the
// topic `id` (with `with_subtree`, into it or a topic below it): its removal would take
// the import's rows along into the trash, its move or removal would pull the place the
// import's publish puts them.
Result<void> refuse_for_import_target(const Connection& conn, std::int64_t id, bool with_subtree);

// While an import is pending, its rows are not there for any other write: temporary
// triggers on the store's connection abort, with kPendingRowError, an update or deletion
// of a pending row (a change of nothing but its place excepted: the make-room shifts of
// other commands' new rows, which the publish puts right) and a row that would refer to
// one (a question into a pending topic, a session of a pending course, ...). An id taken
// from outside thus fails as if missing, without a check in every command. Created in
// the import's first hold, dropped in the commit that deletes the mark; a new connection
// has none, and its open sweeps any mark before anything writes.
Result<void> guard_pending_rows(Connection& conn);
DbResult<void> drop_pending_guards(Connection& conn);

// The import's own writes pass the guards: `on` before them, off again inside the same
// transaction (a rollback takes both back).
DbResult<void> own_import_writes(Connection& conn, bool on);

// not_found when `id` is a row of `table` that a pending import holds: what each table's
// existence check adds, so that a command given such an id (a guessed or stale one, from
// a page, the read API or the MCP) finds nothing to start, copy or export.
Result<void> require_published(const Connection& conn, std::string_view table, std::int64_t id);

// Lives while an import of this process is between its reservation and its publish or
// undo; made and checked under the store lock. A mark that stands while none lives was
// left by an undo that found no room (a full drive): the next import deletes it first,
// so freeing the drive is enough, without a restart.
class ImportUnderWay {
 public:
  ImportUnderWay();
  ~ImportUnderWay();
  ImportUnderWay(const ImportUnderWay&) = delete;
  ImportUnderWay& operator=(const ImportUnderWay&) = delete;
  // Whether no import of this process is under way.
  static bool none();
};

// Deletes up to `rows` of the pending import's copied rows in one transaction of its
// own (the caller is in none): the search index's entries first, then the tables from
// the last copied to the first, each from its highest id down. Once none is left the
// mark goes too. Returns whether the mark is gone (true also when there was none).
DbResult<bool> undo_import_piece(Connection& conn, std::int64_t rows);

}  // namespace hw::store
