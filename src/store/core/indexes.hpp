// Indexes that the stored schema lacks but cascades and lookups need.
#pragma once

#include "store/core/sqlite.hpp"

namespace hw::store {

// Creates every extra index that is missing (IF NOT EXISTS), so that deleting a parent row
// finds its children without scanning the child table. Changes neither the schema version
// nor any named index; a file with these indexes opens unchanged in older builds. Runs in
// one transaction; on failure nothing is created and the error is returned.
DbResult<void> ensure_indexes(Connection& conn);

}  // namespace hw::store
