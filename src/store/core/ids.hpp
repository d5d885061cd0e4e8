// Ids that are never handed out twice. SQLite gives a new row the largest id of its
// table plus one, so deleting the newest topic, question, playlist, ... would give its
// id to the next new row, and a page or tool still holding the old id would act on the
// new one. The stored tables keep their form (no AUTOINCREMENT, so files stay readable
// by every build of this schema version); the store keeps a high-water mark instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

// The side table: per table, the highest id ever deleted (`top`) and the id of the
// stand-in row while an insert is under way (`held`). Bookkeeping only: neither the
// deletion journal nor the trash keep it.
inline constexpr std::string_view kIdMarksTable = "hw_ids";

// The tables whose ids are never reused.
// playlist_items too: an import copied in pieces reserves an id range in each table it
// writes, which another command's new row must not take.
inline constexpr std::string_view kMarkedTables[] = {"topics",       "questions",    "scenarios", "playlists",
                                                     "courses",      "participants", "sessions",  "playlist_items"};

// Creates the side table and its triggers where missing (IF NOT EXISTS): a deletion
// raises the table's mark; an insert that leaves the id to SQLite while the mark lies
// above the table's largest id first puts a stand-in row at the mark (a copy of the new
// row's values), so that SQLite picks the id above it, and removes the stand-in after
// the insert. Inserts with an explicit id (the trash's restore, the sample copy) are
// left alone. One savepoint; on failure nothing is created.
DbResult<void> ensure_id_marks(Connection& conn);

// The largest id `table` (one of kMarkedTables) has ever handed out as far as the store
// knows: its largest live id or its mark, whichever is higher. Code that picks ids
// itself (offsets for copied rows) starts above it.
DbResult<std::int64_t> highest_id(const Connection& conn, std::string_view table);

// not_found ("Eintrag nicht gefunden") unless `table` (a fixed name) holds the row `id`:
// the refusal a user sees for an id that names nothing, where an insert would otherwise
// fail on its foreign key with a bare database error.
Result<void> require_row(const Connection& conn, std::string_view table, std::int64_t id);

}  // namespace hw::store
