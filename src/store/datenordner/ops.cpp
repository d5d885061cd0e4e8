// The data folder's decisions that work in place: setting up, taking over the lock,
// keeping one of two states, the pending set-up at start, the backup folder, and the
// count of own material.
#include <ctime>

#include <fmt/core.h>

#include "i18n.hpp"
#include "store/core/pending.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/datenordner/detail.hpp"
#include "util/files.hpp"

namespace hw::store::datenordner {

namespace {

std::string nothing_to_decide() { return "Nichts zu entscheiden"; }

// A text file in one go: "<file>.neu", flushed, renamed (replacing).
Result<void> write_readme(const fs::path& file, std::initializer_list<std::string_view> lines) {
  std::string body;
  for (auto l : lines) {
    body += l;
    body += "\r\n";
  }
  fs::path temp = file;
  temp += ".neu";
  {
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return fail(AppError::io(std::error_code(errno, std::generic_category()).message()));
    const bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // Kept before fclose, which may overwrite errno. fclose stands first in the condition below so
    // that the stream is closed even after a short write; it can itself fail when buffered data
    // does not reach the disk.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) return fail(AppError::io(std::error_code(ok ? errno : err, std::generic_category()).message()));
  }
  // A failure from here on leaves the ".neu" file; for the folder's readme undo_setup removes it,
  // and the next write truncates it anyway.
  if (auto e = detail::sync_file(temp); !e.empty()) return fail(AppError::io(e));
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return fail(AppError::io(ec.message()));
  return {};
}

Result<void> write_folder_readme(const fs::path& folder) {
  // tr returns the text of the current language, so this comparison asks which language is active.
  // The readme keeps the language it was written in.
  if (i18n::tr("de", "en") == "de")
    return write_readme(folder / kReadme, {"Dieser Ordner ist der Datenordner von HallWerk (Datenbank, Bilder).",
                                           "Bitte nicht von Hand ändern. HallWerk arbeitet mit einer lokalen Kopie und",
                                           "sichert hierher beim Beenden und alle fünf Minuten."});
  return write_readme(folder / kReadme, {"This folder is the HallWerk data folder (database, images).",
                                         "Please do not change it by hand. HallWerk works on a local copy and",
                                         "saves here on exit and every five minutes."});
}

std::string it_refusal() {
  return std::string(i18n::tr("Dieser Datenordner ist von der IT vorgegeben", "This data folder is set by IT"));
}

}  // namespace

// The gate for both ways of settling a divergence, use_folder_state and diesen_stand. The file is
// checked afresh because the folder may have become unreachable since the status was set.
std::optional<fs::path> diverging_folder(DatenordnerZustand& state) {
  if (!state.ordner) return std::nullopt;
  const Lage l = datenordner_status(state).lage;
  if ((l == Lage::konflikt || l == Lage::zwei_staende) && detail::is_file(*state.ordner / "hallwerk.db"))
    return state.ordner;
  return std::nullopt;
}

// Gives the working copy priority over the folder's database, which the forced save replaces.
// Whoever needs the old database must copy it aside first, as diesen_stand does.
Result<OrdnerStatus> use_own_state(DatenordnerZustand& state, const fs::path& folder, Store& store) {
  const auto stand = read_stand(folder / "stand.json");
  // In step with the folder's state but not yet saved into it: a kill during the save leaves
  // the mark, so the next start keeps the working copy and its first save copies it.
  Lokal l{path_text(folder), stand ? std::optional(stand->id) : std::nullopt, true};
  // Written before anything else changes: if it fails, lock, flags and status are as before and
  // the user can decide again.
  if (auto r = write_lokal(state.arbeit / "datenordner.json", l); !r) return std::unexpected(r.error());
  // Set only now, because the record on disk really carries the mark from here on.
  state.vermerkt = true;
  state.ungesichert = true;
  // When the lock cannot be written, the status still shows the divergence, so the decision can be
  // repeated; the mark and both flags stay set.
  if (auto r = write_lock_file(state, folder, false, 0); !r) return std::unexpected(r.error());
  state.with_status([](OrdnerStatus& s) {
    s.lage = Lage::verbunden;
    s.sperre.reset();
    s.konfliktkopie.reset();
  });
  // Unlike in einrichten, a failed save is not rolled back here: the folder already held a state,
  // and the working copy is still the one to save.
  if (auto r = save_now(state, store); !r) return std::unexpected(r.error());
  return datenordner_status(state);
}

// Only prepares the swap; the open database is not touched. At the next start decide finds this
// folder's name without a stand and without the mark, so in_sync is false, the working copy is
// renamed aside and the folder's database takes its place.
Result<void> use_folder_state(DatenordnerZustand& state) {
  auto F = diverging_folder(state);
  if (!F) return fail(AppError::invalid(nothing_to_decide()));
  // Changes until the restart belong to the state that is given up: no mark for them.
  state.vermerkt = true;
  return write_lokal(state.arbeit / "datenordner.json", Lokal{path_text(*F), std::nullopt, false});
}

// Only the two records go; the working copy, the folder and its contents stay, and state.ordner is
// not changed in the running program.
Result<void> clear_choice(DatenordnerZustand& state) {
  if (datenordner_status(state).quelle != Quelle::eigen) return fail(AppError::invalid(it_refusal()));
  std::error_code ec;
  fs::remove(state.arbeit / "datenordner-wahl.json", ec);
  // Without this record the working copy belongs to no folder. If a folder with a database is
  // chosen later, own material in the working copy then leads to zwei_staende instead of being
  // replaced silently.
  fs::remove(state.arbeit / "datenordner.json", ec);
  return {};
}

void detail::remove_partial_save(const fs::path& F) {
  // Errors are ignored on purpose of the loop: a missing name is the normal case, and one file
  // that cannot be removed must not keep the others.
  std::error_code ec;
  for (const char* name : {"hallwerk.db.neu", "hallwerk.db.neu-journal", "hallwerk.db.neu-wal", "hallwerk.db.neu-shm"})
    fs::remove(F / name, ec);
}

// Touches neither "hallwerk.db" nor finished images. decide calls it only when the folder has no
// database and the lock names this computer and user; einrichten calls it after its own failed
// step.
void detail::undo_setup(const fs::path& F) {
  remove_partial_save(F);
  std::error_code ec;
  for (const char* name : {"sperre.json", "sperre.json.neu", "stand.json.neu"}) fs::remove(F / name, ec);
  fs::remove(F / kReadme, ec);
  fs::path readme_temp = F / kReadme;
  readme_temp += ".neu";
  fs::remove(readme_temp, ec);
  // A missing media folder sets ec, so the loop does not run at all. Only names ending in ".neu"
  // go, the rests of an image copy cut short.
  for (fs::directory_iterator it(F / "media", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".neu") fs::remove(it->path(), ec);
}

std::string detail::setup_failed(const std::string& why) {
  // Recognises a full drive by the wording of SQLite ("disk is full") and of the system ("No space
  // left"). Any other text gets the general sentence; the original words follow in brackets either
  // way.
  const bool full = why.find("disk is full") != std::string::npos || why.find("No space left") != std::string::npos;
  std::string s(i18n::tr("Einrichten des Datenordners fehlgeschlagen", "Setting up the data folder failed"));
  s += ": ";
  s += full ? i18n::tr("Im Datenordner ist nicht genug Platz für die Datenbank. Schaffen Sie dort Platz oder wählen Sie "
                       "einen anderen Ordner.",
                       "The data folder has not enough space for the database. Free space there or choose another "
                       "folder.")
            : i18n::tr("Die Datenbank ließ sich nicht in den Datenordner schreiben.",
                       "The database could not be written to the data folder.");
  s += " (" + why + ")";
  return s;
}

// Turns an empty folder into a data folder: lock, readme, then a forced save of the working copy.
// In any other lage it changes nothing and answers the current status, not an error.
Result<OrdnerStatus> einrichten(DatenordnerZustand& state, Store& store) {
  if (!state.ordner || datenordner_status(state).lage != Lage::leer) return datenordner_status(state);
  const fs::path& F = *state.ordner;
  std::error_code ec;
  fs::create_directories(F, ec);
  if (ec) return fail(AppError::io(ec.message()));
  // The folder goes back to empty when a step fails: a later set-up starts afresh, and
  // exit leaves nothing there.
  auto failed = [&](const std::string& error) -> Result<OrdnerStatus> {
    // The folder is emptied before the status says leer again, so a set-up started from that
    // status does not meet the remains of this one.
    detail::undo_setup(F);
    const std::string why = detail::setup_failed(error);
    state.with_status([&](OrdnerStatus& s) {
      s.lage = Lage::leer;
      s.fehler = why;
    });
    return fail(AppError::io(why));
  };
  // The lock first: a start after a kill knows the half-made folder as this computer's own.
  if (auto r = write_lock_file(state, F, false, 0); !r) return failed(r.error().message());
  if (auto r = write_folder_readme(F); !r) return failed(r.error().message());
  // A record left from an earlier folder or state must not describe the working copy while the new
  // folder has no saved state yet.
  fs::remove(state.arbeit / "datenordner.json", ec);
  state.with_status([](OrdnerStatus& s) {
    s.lage = Lage::verbunden;
    s.fehler.reset();
  });
  // The status lock is already released here; it is held only for the short change above, never
  // across a save.
  if (auto r = save_now(state, store); !r) return failed(r.error().message());
  return datenordner_status(state);
}

// Acts only on a locked folder; otherwise the current status is the answer. The lock's age is not
// asked again, since taking over is the user's decision.
Result<OrdnerStatus> uebernehmen(DatenordnerZustand& state) {
  if (!state.ordner || datenordner_status(state).lage != Lage::gesperrt) return datenordner_status(state);
  // Replaces the other computer's entry, with both times set to now. If the write fails, the
  // status stays gesperrt with the old lock still shown.
  if (auto r = write_lock_file(state, *state.ordner, false, 0); !r) return std::unexpected(r.error());
  // The lambda returns a copy made under the mutex, so the answer is exactly the status just set.
  return state.with_status([](OrdnerStatus& s) {
    s.lage = Lage::verbunden;
    s.sperre.reset();
    return s;
  });
}

// The folder's database is kept beside it before use_own_state replaces it. The name carries
// computer and second, for example "hallwerk-ersetzt-PC1-1700000000.db", so copies from different
// computers or times stay apart.
Result<OrdnerStatus> diesen_stand(DatenordnerZustand& state, Store& store) {
  auto F = diverging_folder(state);
  if (!F) return fail(AppError::invalid(nothing_to_decide()));
  const fs::path copy = *F / ("hallwerk-ersetzt-" + state.rechner + "-" + std::to_string(state.uhr.jetzt()) + ".db");
  // Renamed once whole: a copy cut short (a full drive) must not pass for the replaced state.
  const fs::path temp = util::temp_path_for(copy);
  std::error_code ec = util::copy_file_private(*F / "hallwerk.db", temp);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  } else {
    ec = util::commit_temp_file(temp, copy);
  }
  // Stops before use_own_state: without a complete copy of the folder's database nothing may
  // overwrite it.
  if (ec) return fail(AppError::io(ec.message()));
  return use_own_state(state, *F, store);
}

// Works off the einrichten flag that save_choice stored. Unreachable keeps the flag; an empty
// folder of the user's own choice is set up; in every other lage the flag is just cleared, for
// example when the folder already holds a database.
Result<void> complete_setup(DatenordnerZustand& state, Store& store) {
  const fs::path file = state.arbeit / "datenordner-wahl.json";
  auto w = read_wahl(file);
  if (!w || !w->einrichten) return {};
  const OrdnerStatus s = datenordner_status(state);
  if (s.lage == Lage::unerreichbar) return {};  // stays pending for a start that reaches it
  // Pending until the set-up is through: a kill during the copy leaves it to the next start,
  // which finds the folder empty again (see undo_setup).
  // A set-up that failed says so in the status and is the user's to ask for again.
  if (s.quelle == Quelle::eigen && s.lage == Lage::leer) (void)einrichten(state, store);
  // Cleared even after a failed set-up, so that it is not tried again at each start.
  w->einrichten = false;
  Result<void> written = write_wahl(file, *w);
  if (!written) written = fail(AppError::io(choice_not_saved(file, written.error().message())));
  return written;
}

Result<DatenordnerBestand> bestand(Connection& conn) {
  // The sample topics and everything below them, at any depth: a topic the user added under a
  // sample topic counts as sample too. UNION drops repeated ids, so the recursion ends even if
  // parent_id formed a circle.
  static constexpr std::string_view kSampleTopics =
      "WITH RECURSIVE ast(id) AS (SELECT id FROM topics WHERE is_sample = 1\n"
      "  UNION SELECT t.id FROM topics t JOIN ast ON t.parent_id = ast.id)\n";
  DatenordnerBestand b;
  // A question with a topic is judged by that topic alone; one without is own unless a session of
  // a sample course uses it. The IS NOT NULL inside matters: a single NULL in the list would make
  // NOT IN never true, and no question without a topic would be counted.
  HW_TRY(fragen, conn.query_value<std::int64_t>(
                     std::string(kSampleTopics) +
                     "SELECT count(*) FROM questions q\n"
                     " WHERE CASE WHEN q.topic_id IS NOT NULL THEN q.topic_id NOT IN (SELECT id FROM ast)\n"
                     "            ELSE q.id NOT IN (SELECT sq.question_id FROM session_questions sq\n"
                     "                                JOIN sessions s ON s.id = sq.session_id\n"
                     "                                JOIN courses k ON k.id = s.course_id\n"
                     "                               WHERE k.is_sample = 1 AND sq.question_id IS NOT NULL) END\n"
                     "   AND " + outside_pending("questions", "q.id")));
  HW_TRY(themen, conn.query_value<std::int64_t>(std::string(kSampleTopics) +
                                                "SELECT count(*) FROM topics WHERE id NOT IN (SELECT id FROM ast) AND " +
                                                outside_pending("topics", "id")));
  HW_TRY(kurse, conn.query_value<std::int64_t>("SELECT count(*) FROM courses WHERE is_sample = 0 AND " +
                                               outside_pending("courses", "id")));
  // The LEFT JOIN keeps sessions without a course; their is_sample is NULL, which coalesce turns
  // into 0, so they count as own.
  HW_TRY(sessions, conn.query_value<std::int64_t>("SELECT count(*) FROM sessions s LEFT JOIN courses k ON k.id = s.course_id\n"
                                                  " WHERE coalesce(k.is_sample, 0) = 0"));
  // Only top-level playlists are counted: one with three nested below it adds 1, not 4.
  HW_TRY(playlists,
         conn.query_value<std::int64_t>("SELECT count(*) FROM playlists WHERE is_sample = 0 AND parent_id IS NULL AND " +
                                        outside_pending("playlists", "id")));
  b.fragen = fragen.value_or(0);
  b.themen = themen.value_or(0);
  b.kurse = kurse.value_or(0);
  b.sessions = sessions.value_or(0);
  b.playlists = playlists.value_or(0);
  return b;
}

// Goes in the order database, images, readme. A step that fails ends the backup and leaves the
// folder as it is; the next attempt finds the name taken and uses the following number.
Result<fs::path> write_backup_folder(Store& store, const fs::path& app, const fs::path& target, const Uhr& uhr) {
  const auto secs = static_cast<std::time_t>(uhr.jetzt());
  std::tm tm{};
  // The date is in UTC, so around midnight it can differ from the local day.
  gmtime_r(&secs, &tm);
  const std::string base =
      fmt::format("HallWerk-Sicherung-{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  fs::path folder = target / base;
  // The first backup of a day has no number, the next gets "-2", then "-3". An existing entry of
  // any kind is passed over, so no earlier backup is written into.
  for (int n = 2; detail::exists_entry(folder); ++n) folder = target / (base + "-" + std::to_string(n));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  if (auto r = store.backup_to(folder / "hallwerk.db"); !r) return fail(AppError::io(r.error().message));
  if (auto r = copy_media(app / "media", folder / "media"); !r) return std::unexpected(r.error());
  // Written last, so a folder with this file has its database and image copy behind it.
  Result<void> readme = i18n::tr("de", "en") == "de"
                        ? write_readme(folder / "LIESMICH.txt",
                                       {"Sicherung des HallWerk-Bestands (Datenbank, Bilder).",
                                        "Zurückholen: HallWerk → Einstellungen → Datenbank → „Bestand zusammenführen…“",
                                        "und hier die Datei hallwerk.db wählen. Bilder kommen mit."})
                        : write_readme(folder / "LIESMICH.txt",
                                       {"Backup of a HallWerk database (database, images).",
                                        "To restore: HallWerk → Settings → Database → “Merge database…”",
                                        "and pick the file hallwerk.db here. Images come along."});
  if (!readme) return std::unexpected(readme.error());
  return folder;
}

}  // namespace hw::store::datenordner

namespace hw::store {

Result<datenordner::DatenordnerBestand> datenordner_bestand(Store& store) {
  // All five counts run within one with_lock call, so they describe the same state of the
  // database.
  return store.with_lock([](Connection& c) { return datenordner::bestand(c); });
}

}  // namespace hw::store
