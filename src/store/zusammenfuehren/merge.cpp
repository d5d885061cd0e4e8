// The frame of a merge: the other file's private copy, its checks and migration, the
// read-only attachment, the two savepoints, and the clean-up on every way out.
#include <fmt/format.h>
#include <sqlite3.h>

#include "i18n.hpp"
#include "store/core/lift.hpp"
#include "store/core/migrate.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/core/text_limits.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"
#include "util/files.hpp"

namespace hw::store {
namespace zusammenfuehren {

namespace fs = std::filesystem;

namespace {

AppError newer_version(std::int64_t other, std::int64_t ours) {
  return AppError::invalid(fmt::format("{} ({} ≠ {})",
                                       i18n::tr("Die andere Datenbank stammt aus einer neueren HallWerk-Fassung",
                                                "The other database comes from a newer HallWerk version"),
                                       other, ours));
}

// A fresh version-4 UUID from SQLite's generator (the operating system's randomness).
Result<std::string> new_uuid(const Connection& conn) {
  HW_TRY(hex, conn.query_value<std::string>("SELECT lower(hex(randomblob(16)))"));
  std::string h = hex.value_or("");
  if (h.size() != 32) return fail(AppError::db(SQLITE_ERROR, "randomblob"));
  h[12] = '4';
  h[16] = "89ab"[(h[16] >= 'a' ? h[16] - 'a' + 10 : h[16] - '0') & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// The copy as an SQLite URI that opens it read-only.
std::string read_only_uri(const fs::path& p) {
  std::string out = "file:";
  for (unsigned char c : p.native()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out + "?mode=ro";
}

AppError damaged(std::string_view why) {
  return invalid_tr("Die andere Datenbank ist beschädigt", "The other database is damaged", text::make_valid(why));
}

// The checks before the copy is opened for writing even once: a newer schema, damage,
// and generated columns (expressions that would run when `main`'s connection reads the
// attached tables) are refused. The connection is read-only, defensive and does not
// trust the file's schema. A damaged file may fail any read rather than the check.
Result<std::int64_t> check_copy(const fs::path& copy) {
  auto checked = [&]() -> Result<std::int64_t> {
    HW_TRY(c, open_read_only(copy));
    HW_TRY(version, c.query_value<std::int64_t>("PRAGMA user_version"));
    const std::int64_t v = version.value_or(0);
    if (v > static_cast<std::int64_t>(kSchemaVersion)) return fail(newer_version(v, kSchemaVersion));
    HW_TRY(check, c.query_column<std::string>("PRAGMA integrity_check(1)"));
    if (check.empty() || check.front() != "ok") return fail(damaged(check.empty() ? "?" : check.front()));
    HW_TRY(generated, c.query_column<std::string>(
                          "SELECT s.name || '.' || x.name FROM sqlite_schema s, pragma_table_xinfo(s.name) x"
                          " WHERE s.type = 'table' AND x.hidden IN (2, 3)"));
    if (!generated.empty()) {
      return fail(AppError::invalid(
          std::string(i18n::tr("Die andere Datenbank enthält berechnete Spalten, die HallWerk nicht angelegt hat",
                               "The other database holds generated columns that HallWerk did not create")) +
          " (" + text::make_valid(generated.front()) + ")"));
    }
    return v;
  }();
  if (!checked && checked.error().code() == ErrorCode::db && (checked.error().db_code() & 0xff) == SQLITE_CORRUPT) {
    return fail(damaged(checked.error().text()));
  }
  return checked;
}

// The names and texts of the other file within the bounds the store takes from files.
Result<void> check_lengths(Connection& conn) {
  struct Column {
    const char* table;
    const char* column;
    std::size_t max;
  };
  static constexpr Column kColumns[] = {
      {"topics", "name", kMaxNameBytes},          {"topics", "note", kMaxTextBytes},
      {"topics", "i18n_json", kMaxTextBytes},     {"scenarios", "title", kMaxNameBytes},
      {"scenarios", "body_md", kMaxTextBytes},    {"questions", "title", kMaxNameBytes},
      {"questions", "body_md", kMaxTextBytes},    {"questions", "solution_md", kMaxTextBytes},
      {"questions", "options_json", kMaxTextBytes}, {"questions", "note", kMaxTextBytes},
      {"questions", "tags", kMaxNameBytes},       {"questions", "i18n_json", kMaxTextBytes},
      {"playlists", "name", kMaxNameBytes},       {"playlists", "preamble_md", kMaxTextBytes},
      {"playlists", "note", kMaxTextBytes},       {"courses", "name", kMaxNameBytes},
      {"courses", "description", kMaxTextBytes},  {"participants", "display_name", kMaxNameBytes},
  };
  for (const auto& c : kColumns) {
    HW_TRY(found, conn.query_value<std::int64_t>(std::string("SELECT 1 FROM zweit.") + c.table + " WHERE length(CAST(" +
                                                     c.column + " AS BLOB)) > ?1 LIMIT 1",
                                                 static_cast<std::int64_t>(c.max)));
    if (found) return fail(too_long(std::string(c.table) + "." + c.column));
  }
  return {};
}

// Every file of this merge in the temporary folder: the copy, its -wal, -shm and
// -journal, and what the migration writes beside it (its backup and marker).
void remove_temp_files(const fs::path& copy) {
  const std::string stem = copy.stem().string();
  std::error_code ec;
  for (const auto& suffix : {"", "-wal", "-shm", "-journal", "-migration"}) {
    fs::path p = copy;
    p += suffix;
    fs::remove(p, ec);
  }
  for (fs::directory_iterator it(copy.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(stem)) fs::remove(it->path(), ec);
  }
}

Result<std::uint32_t> user_version(const Connection& conn, std::string_view schema) {
  HW_TRY(st, conn.prepare("PRAGMA " + std::string(schema) + ".user_version"));
  HW_TRY(v, first_row(st, [](Row& r) { return r.i(0); }));
  return static_cast<std::uint32_t>(v.value_or(0));
}

}  // namespace

namespace {

bool out_of_room(const AppError& e) { return e.code() == ErrorCode::db && (e.db_code() & 0xff) == SQLITE_FULL; }

// A merge that did not fit, in the user's words and with the place that is full.
AppError no_room(const fs::path& where) {
  return AppError::io(fmt::format(
      fmt::runtime(i18n::tr("Für die Zusammenführung ist nicht genug Platz auf dem Laufwerk von „{}“. Schaffen Sie "
                            "dort Platz und versuchen Sie es erneut; am Bestand hat sich nichts geändert.",
                            "There is not enough room for the merge on the drive of “{}”. Free space there and try "
                            "again; nothing in the database has changed.")),
      text::make_valid(where.native())));
}

Result<Zusammenfuehrung> merge_into(Connection& conn, const fs::path& path) {
  HW_TRY(uuid, new_uuid(conn));
  const fs::path copy = fs::temp_directory_path() / ("hallwerk-zusammenfuehren-" + uuid + ".db");

  std::error_code ec;
  // The temporary folder is everyone's: the copy is the user's only from its first byte.
  if ((ec = util::copy_file_private(path, copy))) {
    remove_temp_files(copy);
    if (ec == std::errc::no_space_on_device) return fail(no_room(copy.parent_path()));
    return fail(AppError::invalid(ec.message()));
  }
  struct Cleanup {
    fs::path copy;
    bool attached = false;
    const Connection* conn = nullptr;
    std::optional<std::int64_t> temp_store;
    ~Cleanup() {
      if (attached) (void)conn->exec("DETACH DATABASE zweit");
      if (temp_store) (void)conn->exec("PRAGMA temp_store = " + util::decimal(*temp_store));
      remove_temp_files(copy);
    }
  } cleanup{copy, false, &conn, std::nullopt};

  fs::path wal = path;
  wal += "-wal";
  if (fs::exists(wal, ec)) {
    fs::path target = copy;
    target += "-wal";
    if ((ec = util::copy_file_private(wal, target))) {
      if (ec == std::errc::no_space_on_device) return fail(no_room(copy.parent_path()));
      return fail(AppError::invalid(ec.message()));
    }
  }

  HW_TRY(checked_version, check_copy(copy));
  (void)checked_version;
  {
    // Migrates the copy exactly as the program's own file is migrated at start, and
    // refuses triggers and views we did not create.
    auto opened = Store::open(copy);
    if (!opened && (opened.error().code & 0xff) == SQLITE_FULL) return fail(no_room(copy.parent_path()));
    if (!opened) return fail(AppError::db(std::move(opened.error())));
  }

  HW_TRY(ours, user_version(conn, "main"));
  {
    HW_TRY(attach, conn.prepare("ATTACH DATABASE ?1 AS zweit"));
    attach.bind(1, read_only_uri(copy));
    HW_CHECK(attach.run());
  }
  cleanup.attached = true;
  HW_TRY(theirs, user_version(conn, "zweit"));
  if (theirs != ours) return fail(newer_version(theirs, ours));
  HW_CHECK(check_lengths(conn));

  // Opened outside any transaction, the savepoint is the merge's transaction. Undone, it
  // ends with ROLLBACK: releasing a rolled-back savepoint still commits, which rewrites
  // the file's header, and a failed merge leaves the file exactly as it was.
  // Every row is its own statement inside one transaction, each with a statement journal
  // (triggers, foreign keys): in memory rather than in a temporary file, the copy runs in
  // half the time. Changing the setting drops every temporary object: only while the
  // connection holds none but the selections' tables and the trash's deletion triggers,
  // both made afresh at each use.
  auto others = conn.query_value<std::int64_t>(
      "SELECT count(*) FROM sqlite_temp_master\n"
      " WHERE name NOT LIKE 'aw\\_%' ESCAPE '\\' AND name NOT LIKE 'hw\\_papierkorb\\_%' ESCAPE '\\'");
  if (auto ts = conn.query_value<std::int64_t>("PRAGMA temp_store");
      others && others->value_or(1) == 0 && ts && *ts && **ts != 2) {
    if (conn.exec("PRAGMA temp_store = MEMORY")) cleanup.temp_store = **ts;
  }
  const bool outermost = conn.autocommit();
  auto undo = [&] {
    (void)conn.exec(outermost ? "ROLLBACK" : "ROLLBACK TO zusammenfuehren; RELEASE zusammenfuehren");
  };
  HW_CHECK(conn.exec("SAVEPOINT zusammenfuehren"));
  // The copy got the German variants that every open adds; rows written here since this
  // store opened lack them until the next start. Without them too, an unchanged row of
  // the other file would not be found equal.
  if (auto lifted = lift::add_german_variants(conn); !lifted) {
    undo();
    return fail(AppError::db(std::move(lifted.error())));
  }
  auto copied = copy_tables(conn);
  if (!copied) {
    undo();
    return copied;
  }
  Zusammenfuehrung result = std::move(*copied);

  if (auto sp = conn.exec("SAVEPOINT entdoppeln"); !sp) {
    undo();
    return fail(AppError::db(std::move(sp.error())));
  }
  if (auto removed = deduplicate(conn); removed) {
    if (auto rel = conn.exec("RELEASE entdoppeln"); !rel) {
      undo();
      return fail(AppError::db(std::move(rel.error())));
    }
    result.entdoppelt = *removed;
  } else {
    // Only the de-duplication is undone; the copied rows stay.
    (void)conn.exec("ROLLBACK TO entdoppeln; RELEASE entdoppeln");
  }
  if (auto rel = conn.exec("RELEASE zusammenfuehren"); !rel) {
    undo();
    return fail(AppError::db(std::move(rel.error())));
  }
  return result;
}

}  // namespace

Result<Zusammenfuehrung> merge_database(Connection& conn, const fs::path& path) {
  auto merged = merge_into(conn, path);
  if (merged || !conn.autocommit()) return merged;
  // The rolled-back rows stay in the write-ahead log, as large as the merge got, until a
  // checkpoint: on a full disk that would be the exit's, which then has no room either.
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (out_of_room(merged.error())) {
    auto file = main_file(conn);
    if (file && !file->empty()) return fail(no_room(file->parent_path()));
  }
  return merged;
}

}  // namespace zusammenfuehren

Result<zusammenfuehren::Zusammenfuehrung> bestand_zusammenfuehren(Store& store, const std::filesystem::path& path) {
  // The copy of the other file is opened as a store first, which deletes an import a
  // kill cut off there; one pending here is waited for.
  return store.with_lock([&](Connection& c) -> Result<zusammenfuehren::Zusammenfuehrung> {
    HW_CHECK(refuse_while_import_pending(c));
    return zusammenfuehren::merge_database(c, path);
  });
}

Result<zusammenfuehren::Zusammenfuehrung> datenordner_zusammenfuehren(Store& store, const std::filesystem::path& folder) {
  return bestand_zusammenfuehren(store, folder / "hallwerk.db");
}

}  // namespace hw::store
