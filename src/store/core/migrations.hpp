// The numbered schema steps. Step n turns a database of schema version n - 1 into
// version n; the texts never change once released, because files of every older
// version must come out the same when they are migrated.
#pragma once

#include <cstdint>
#include <string_view>

namespace hw::store {

// The SQL script of step n (1 to kSchemaVersion) as fixed text, without the
// transaction and version bookkeeping around it; an empty view for any other n.
std::string_view migration_script(std::uint32_t n);

// The later step m that redoes what makes step n heavy, when every step in between
// leaves that work's outcome alone; 0 otherwise. Step n rebuilds `questions` and m
// rebuilds it again with the same columns and a check on qtype that admits more (the
// steps between only add columns or touch other tables), or step n builds the search
// index and m empties and builds it again from the same rows. Run in one transaction,
// steps n to m give the same file with step n reduced to script_left_to_later(n): only
// the last rebuild's outcome is ever committed.
std::uint32_t redone_later(std::uint32_t n);

// What step n runs when redone_later(n) runs in the same transaction: nothing for a
// rebuild of `questions`, the rest of the script for a step that also builds the index.
std::string_view script_left_to_later(std::uint32_t n);

}  // namespace hw::store
