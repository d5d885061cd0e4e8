// Start-up: which state the working copy gets before the store opens it.
#include <sqlite3.h>

#include "i18n.hpp"
#include "store/core/functions.hpp"
#include "store/core/sqlite.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/datenordner/detail.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"
#include "util/files.hpp"

namespace hw::store::datenordner {

namespace {

using detail::exists_entry;
using detail::is_dir;
using detail::is_file;

Lokal read_lokal_or_none(const fs::path& app) {
  return read_lokal(app / "datenordner.json").value_or(Lokal{});
}

bool in_sync(const Lokal& lokal, const std::optional<Stand>& stand, const std::string& s) {
  return lokal.ordner == s && stand && lokal.stand && *lokal.stand == stand->id;
}

// Own material in a database file that the store has not opened: unreadable counts as own.
bool holds_own_material(const fs::path& db) {
  auto conn = Connection::open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return true;
  if (!register_functions(conn->get())) return true;
  auto n = zusammenfuehren::own_content_count(*conn);
  return !n || *n > 0;
}

// Copies a file to "<to>.neu", flushed; removed again when the copy fails.
Result<fs::path> copy_beside(const fs::path& from, const fs::path& to) {
  fs::path temp = to;
  temp += ".neu";
  std::string why;
  if (auto ec = util::copy_file_private(from, temp)) why = ec.message();
  else why = detail::sync_file(temp);
  if (why.empty()) return temp;
  std::error_code ec;
  fs::remove(temp, ec);
  return fail(AppError::io(why));
}

struct Ausgang {
  Lage lage = Lage::aus;
  std::optional<Sperre> sperre;
  std::optional<std::string> fehler;
  std::optional<std::string> beiseite;
};

Ausgang decide(DatenordnerZustand& st, const fs::path& F) {
  const fs::path& app = st.arbeit;
  const std::string s = path_text(F);
  const fs::path folder_db = F / "hallwerk.db";
  const fs::path app_db = app / "hallwerk.db";

  if (is_file(folder_db)) {
    const auto stand = read_stand(F / "stand.json");
    const Lokal lokal = read_lokal_or_none(app);
    if (in_sync(lokal, stand, s)) {
      if (lokal.ungesichert) st.ungesichert = true;
    } else if (lokal.ordner == s && !lokal.ungesichert) {
      // The working copy belongs to this folder and holds nothing unsaved: the folder's
      // state may replace it.
    } else if (is_file(app_db) && holds_own_material(app_db)) {
      (void)copy_media(F / "media", app / "media");
      return {Lage::zwei_staende, {}, {}, {}};
    }
  }
  if (!is_file(folder_db)) {
    // This computer's own set-up, cut off before its first save was through: taken back, so
    // the folder is empty again and the set-up can run anew.
    if (exists_entry(F / kReadme))
      if (auto lock = read_sperre(F / "sperre.json"); lock && lock->rechner == st.rechner && lock->benutzer == st.benutzer)
        detail::undo_setup(F);
    if (exists_entry(F / kReadme)) return {Lage::unvollstaendig, {}, {}, {}};
    if (is_dir(F) || (F.has_parent_path() && is_dir(F.parent_path()))) return {Lage::leer, {}, {}, {}};
    return {Lage::unerreichbar, {}, {}, {}};
  }
  std::optional<std::string> beiseite;
  auto failed = [](std::string e) { return Ausgang{Lage::unerreichbar, {}, std::move(e), {}}; };

  const auto stand = read_stand(F / "stand.json");
  if (!in_sync(read_lokal_or_none(app), stand, s)) {
    if (stand && stand->groesse != 0) {
      std::error_code ec;
      const auto size = fs::file_size(folder_db, ec);
      if ((ec ? 0 : size) != stand->groesse)
        return failed(std::string(i18n::tr("Die Datenbank im Datenordner ist noch nicht vollständig übertragen",
                                           "The database in the data folder has not been fully transferred yet")));
    }
    // Copied before the working copy is set aside: a copy that finds no room leaves the
    // working copy for the store to open, not a missing file it would make anew and empty.
    auto neu = copy_beside(folder_db, app_db);
    if (!neu) return failed(neu.error().message());
    if (exists_entry(app_db)) {
      const std::string seconds = std::to_string(st.uhr.jetzt());
      // A saved copy of this folder is said to the user: it may hold what a crash kept from
      // the folder. One of another folder got here only without own material, and one
      // without a state only when the user chose the folder's.
      if (const Lokal l = read_lokal_or_none(app); l.ordner == s && l.stand)
        beiseite = path_text(app / ("hallwerk.vor-datenordner-" + seconds + ".db"));
      for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path from = app / (std::string("hallwerk.db") + suffix);
        if (!exists_entry(from)) continue;
        const fs::path aside = app / ("hallwerk.vor-datenordner-" + seconds + ".db" + suffix);
        if (auto r = rename_with_retry(from, aside, st.uhr); !r) return failed(r.error().message());
        (void)util::make_private(aside);  // a working copy of an older version may be anyone's to read
      }
    }
    if (auto r = rename_with_retry(*neu, app_db, st.uhr); !r) return failed(r.error().message());
    Lokal l{s, stand ? std::optional(stand->id) : std::nullopt, false};
    if (auto r = write_lokal(app / "datenordner.json", l); !r) return failed(r.error().message());
  }
  if (auto r = copy_media(F / "media", app / "media"); !r) return failed(r.error().message());

  if (auto lock = read_sperre(F / "sperre.json")) {
    const bool other = lock->rechner != st.rechner || lock->benutzer != st.benutzer;
    const std::uint64_t now = st.uhr.jetzt();
    const std::uint64_t age = lock->zuletzt > now ? 0 : now - lock->zuletzt;
    // A lock refreshed within the last 15 minutes belongs to a computer still working.
    if (other && (now == 0 || age <= 899)) return {Lage::gesperrt, std::move(*lock), {}, std::move(beiseite)};
  }
  if (auto r = write_lock_file(st, F, false, 0); !r) return failed(r.error().message());
  // The lock is this computer's now: what a save of it cut short may go.
  detail::remove_partial_save(F);
  return {Lage::verbunden, {}, {}, std::move(beiseite)};
}

}  // namespace

std::shared_ptr<DatenordnerZustand> open_working_copy(const std::optional<fs::path>& chosen, const fs::path& app,
                                                      std::string rechner, std::string benutzer, Uhr uhr) {
  auto st = std::make_shared<DatenordnerZustand>();
  st->arbeit = app;
  st->rechner = std::move(rechner);
  st->benutzer = std::move(benutzer);
  st->ordner = chosen;
  st->uhr = std::move(uhr);
  st->status.arbeit = path_text(app);
  if (chosen) st->status.ordner = path_text(*chosen);
  if (!chosen) return st;  // lage aus: nothing read or written
  Ausgang a = decide(*st, *chosen);
  st->with_status([&](OrdnerStatus& s) {
    s.lage = a.lage;
    s.sperre = std::move(a.sperre);
    s.fehler = std::move(a.fehler);
    s.beiseite = std::move(a.beiseite);
  });
  return st;
}

std::shared_ptr<DatenordnerZustand> open(const std::optional<fs::path>& chosen, std::optional<Quelle> quelle,
                                         const fs::path& app, Uhr uhr) {
  auto st = open_working_copy(chosen, app, computer_name(), user_name(), std::move(uhr));
  st->with_status([&](OrdnerStatus& s) { s.quelle = quelle; });
  return st;
}

}  // namespace hw::store::datenordner
