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

}  // namespace hw::store
