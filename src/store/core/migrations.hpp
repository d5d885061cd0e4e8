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

// The later step m that rebuilds `questions` again, with the same columns and a check
// on qtype that admits more, when step n only rebuilds it and every step in between is
// light (no other change to `questions`, no rewrite of many rows); 0 otherwise. Run in
// one transaction, steps n to m give the same file without step n's script: only the
// last rebuild's outcome is ever committed.
std::uint32_t questions_rebuilt_again(std::uint32_t n);

}  // namespace hw::store
