#include "store/core/migrate.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "i18n.hpp"
#include "log.hpp"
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

std::expected<std::uint32_t, DbError> check_version(sqlite3* db) {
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
  if (u == 0) {
    // Version 0 is a new file; one that already holds tables belongs to some other
    // program, and our steps would write their tables into it. Version and tables are
    // read in one statement: between two, another process could commit its first step.
    auto tables = query_int(db,
                            "SELECT CASE WHEN user_version = 0 THEN (SELECT count(*) FROM sqlite_schema "
                            "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\') ELSE 0 END FROM pragma_user_version");
    if (!tables) return std::unexpected(tables.error());
    if (*tables > 0) {
      return std::unexpected(DbError{
          SQLITE_MISMATCH,
          std::string(i18n::tr("Diese Datei ist keine HallWerk-Datenbank (Schemaversion 0, enthält aber schon "
                               "Tabellen). Sie wurde nicht verändert.",
                               "This file is not a HallWerk database (schema version 0, but it already holds "
                               "tables). It was left unchanged."))});
    }
  }
  return u;
}

std::expected<void, DbError> migrate(sqlite3* db) { return migrate_to(db, kSchemaVersion); }

std::expected<void, DbError> migrate(sqlite3* db, const std::function<void(std::uint32_t, std::uint32_t)>& step) {
  return migrate_to(db, kSchemaVersion, step);
}

std::expected<void, DbError> migrate_to(sqlite3* db, std::uint32_t target,
                                        const std::function<void(std::uint32_t, std::uint32_t)>& step) {
  auto version = check_version(db);
  if (!version) return std::unexpected(version.error());
  if (target > kSchemaVersion) target = kSchemaVersion;
  if (*version >= target) return {};
  // A file with content shows where it stands: a large one takes a while per step.
  const bool report = *version >= 1;

  // Rebuilding `questions` drops a table that others refer to; the references are
  // checked once, inside the last step, so a violation keeps that step from committing.
  if (auto r = exec(db, "PRAGMA foreign_keys = OFF"); !r) return r;

  auto abandon = [db](DbError e) {
    // The failed step's half is discarded now rather than when the connection
    // closes, so a caller that goes on using the connection is not left inside it.
    if (!sqlite3_get_autocommit(db)) (void)exec(db, "ROLLBACK");
    return std::unexpected(std::move(e));
  };
  for (;;) {
    // Each step takes the write lock first and reads the version again inside it:
    // another connection (another process) may have migrated the file meanwhile, and a
    // step must never run on a version other than its own.
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return abandon(std::move(r.error()));
    auto now = check_version(db);
    if (!now) return abandon(std::move(now.error()));
    if (*now >= target) {
      if (auto r = exec(db, "COMMIT"); !r) return abandon(std::move(r.error()));
      break;
    }
    // A rebuild that a later step of this run repeats is left to that step, in the same
    // transaction: a file never holds the state in between.
    const std::uint32_t first = *now + 1;
    std::uint32_t last = first;
    for (std::uint32_t n = first; n <= last; ++n) {
      if (const std::uint32_t later = redone_later(n); later != 0 && later <= target) last = std::max(last, later);
    }
    // A new file holds nothing worth keeping between steps: all of them in one
    // transaction, one commit and one sync instead of one per step.
    if (*now == 0) last = target;
    for (std::uint32_t n = first; n <= last; ++n) {
      if (report && step) step(n, kSchemaVersion);
      if (report) {
        log_line("{} {} {} {}", i18n::tr("Datenbank wird aktualisiert: Schritt", "Updating the database: step"),
                   n, i18n::tr("von", "of"), kSchemaVersion);
      }
      const std::uint32_t later = redone_later(n);
      const std::string_view script = later != 0 && later <= last ? script_left_to_later(n) : migration_script(n);
      if (script.empty()) continue;
      if (auto r = exec(db, std::string(script)); !r) return abandon(std::move(r.error()));
    }
    if (last == target) {
      auto k = query_int(db, "SELECT count(*) FROM pragma_foreign_key_check");
      if (!k) return abandon(std::move(k.error()));
      if (*k > 0) {
        return abandon(
            DbError{SQLITE_CONSTRAINT, fmt::format(fmt::runtime(i18n::tr("Migration hinterließ {} Fremdschlüssel-Verletzungen",
                                                                          "The migration left {} foreign key violations")),
                                                   *k)});
      }
    }
    if (auto r = exec(db, fmt::format("PRAGMA user_version = {};\nCOMMIT;", last)); !r) {
      return abandon(std::move(r.error()));
    }
  }
  return exec(db, "PRAGMA foreign_keys = ON");
}

}  // namespace hw::store
