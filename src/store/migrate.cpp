#include "store/migrate.hpp"

// Placeholder until the migration steps land.
namespace hw::store {
std::expected<void, DbError> migrate(sqlite3*) { return {}; }
}  // namespace hw::store
