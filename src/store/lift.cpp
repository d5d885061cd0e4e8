/*
 * Reports success at once and leaves the connection it receives untouched.
 */
#include "store/lift.hpp"

namespace hw::store::lift {

std::expected<void, DbError> add_german_variants(sqlite3*) { return {}; }

}  // namespace hw::store::lift
