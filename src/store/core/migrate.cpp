#include "store/core/migrate.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <string>

#include "i18n.hpp"
#include "store/core/migrations.hpp"

namespace hw::store {
namespace {

DbError error_of(sqlite3* db, int rc) {
  return DbError{rc, sqlite3_errmsg(db)};
}

std::expected<void, DbError> exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  DbError e{rc, msg ? msg : sqlite3_errmsg(db)};
  sqlite3_free(msg);
  return std::unexpected(std::move(e));
}

std::expected<std::int64_t, DbError> query_int(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    DbError e = error_of(db, rc);
    sqlite3_finalize(st);
    return std::unexpected(std::move(e));
  }
  std::int64_t v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::expected<std::uint32_t, DbError> read_version(sqlite3* db) {
  auto v = query_int(db, "PRAGMA user_version");
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DbError{
        SQLITE_MISMATCH,
        fmt::format("{} {}", i18n::tr("Ungültige Schemaversion", "Invalid schema version"), *v)});
  }
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::expected<void, DbError> migrate(sqlite3* db) { return migrate_to(db, kSchemaVersion); }

std::expected<void, DbError> migrate_to(sqlite3* db, std::uint32_t target) {
  auto version = read_version(db);
  if (!version) return std::unexpected(version.error());
  const std::uint32_t u = *version;
  if (u > kSchemaVersion) {
    return std::unexpected(DbError{
        SQLITE_MISMATCH,
        fmt::format("{} {}{}",
                    i18n::tr("Dieser Datenbestand stammt von einer neueren HallWerk-Version (Schema",
                             "This data comes from a newer HallWerk version (schema"),
                    u,
                    i18n::tr("). Bitte installieren Sie die aktuelle Version.",
                             "). Please install the current version."))});
  }
  if (target > kSchemaVersion) target = kSchemaVersion;
  if (u >= target) return {};

  // Rebuilding `questions` drops a table that others refer to; the references are
  // checked once, after the last step.
  if (auto r = exec(db, "PRAGMA foreign_keys = OFF"); !r) return r;

  for (std::uint32_t n = u + 1; n <= target; ++n) {
    std::string batch = "BEGIN;\n";
    batch += migration_script(n);
    batch += fmt::format("\nPRAGMA user_version = {};\nCOMMIT;", n);
    if (auto r = exec(db, batch); !r) {
      // The failed step's half is discarded now rather than when the connection
      // closes, so a caller that goes on using the connection is not left inside it.
      if (!sqlite3_get_autocommit(db)) (void)exec(db, "ROLLBACK");
      return r;
    }
  }

  auto k = query_int(db, "SELECT count(*) FROM pragma_foreign_key_check");
  if (!k) return std::unexpected(k.error());
  if (*k > 0) {
    return std::unexpected(
        DbError{SQLITE_CONSTRAINT, fmt::format("Migration hinterließ {} Fremdschlüssel-Verletzungen", *k)});
  }
  return exec(db, "PRAGMA foreign_keys = ON");
}

}  // namespace hw::store
