/*
 * Runs a caller's deletion on the given connection and returns its result as is, and, for a
 * non-empty list of deleted rows, tests whether the trash table can be queried.
 */
#include "store/papierkorb.hpp"

#include "store/sqlite.hpp"

namespace hw::store::papierkorb {

Result<void> note_deletions(Connection& conn, std::span<const DeletedRow> rows, bool) {
  if (rows.empty()) return {};
  auto any = conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM papierkorb)");
  if (!any) return fail(AppError::db(std::move(any.error())));
  return {};
}

Result<void> delete_with_snapshot(Connection& conn, std::string_view, std::string_view,
                                  const std::function<Result<void>(Connection&)>& deletion) {
  return deletion(conn);
}

}  // namespace hw::store::papierkorb
