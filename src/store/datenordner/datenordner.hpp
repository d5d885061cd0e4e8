// The data folder: the database and its images may live in a shared folder (a network
// share, a synchronised folder) while the program always works on a local working copy,
// "hallwerk.db" in the application data directory (App). At start the working copy is
// brought in line with the folder (F); saves carry it back every five minutes, at exit
// and on request, under a lock file that names the computer working with F. A folder
// state that moved on behind this computer's back is never overwritten: a conflict copy
// goes beside it instead.
//
// Every file written into F or App goes to a temporary name in the same folder first and
// is renamed onto its target, so a reader (another computer, a synchronisation tool, the
// next start after a crash) sees the old or the complete new file, never a torn one.
//
// Clocks, waits and the names of this computer and user are injected (Uhr, the names in
// DatenordnerZustand), so that tests can run two computers on one folder and move time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace hw::store {
class Connection;
class Store;
}  // namespace hw::store

namespace hw::store::datenordner {

namespace fs = std::filesystem;

// Where the data folder stands, as the pages read it.
enum class Lage { aus, verbunden, unerreichbar, leer, unvollstaendig, gesperrt, konflikt, zwei_staende };
// The names in declaration order ("aus", ..., "zwei_staende").
const std::vector<std::string_view>& lage_names();
std::string_view lage_name(Lage l);

// Where the folder came from: the environment (IT) or the user's choice file.
enum class Quelle { it, eigen };
const std::vector<std::string_view>& quelle_names();

// ---- the records of the small JSON files -----------------------------------------------

// App/datenordner-wahl.json: the user's choice.
struct Wahl {
  std::string ordner;
  bool einrichten = false;
  bool operator==(const Wahl&) const = default;
};
// App/datenordner.json: which folder and saved state the working copy belongs to.
struct Lokal {
  std::string ordner;
  std::optional<std::string> stand;
  bool ungesichert = false;
  bool operator==(const Lokal&) const = default;
};
// F/stand.json: the last save into F.
struct Stand {
  std::string id;
  std::string rechner;
  std::uint64_t zeit = 0;
  std::uint64_t groesse = 0;  // 0: no size recorded
  bool operator==(const Stand&) const = default;
};
// F/sperre.json: the lock of the computer working with F.
struct Sperre {
  std::string rechner;
  std::string benutzer;
  std::uint64_t seit = 0;
  std::uint64_t zuletzt = 0;
  bool operator==(const Sperre&) const = default;
};

// The status the data-folder commands answer. Copies own every text.
struct OrdnerStatus {
  Lage lage = Lage::aus;
  std::optional<std::string> ordner;
  std::optional<Quelle> quelle;
  std::string arbeit;
  std::optional<Sperre> sperre;
  std::optional<std::uint64_t> gesichert;
  std::optional<std::string> konfliktkopie;
  std::optional<std::string> fehler;
  // The path of this computer's own working copy, set aside at this start for the
  // folder's state; it can be merged back.
  std::optional<std::string> beiseite;
  bool operator==(const OrdnerStatus&) const = default;
};

// Readers: a leading UTF-8 byte-order mark is skipped; unknown keys are skipped, a key
// twice, a missing required key, a wrong type or trailing text make the record absent,
// as do a missing or unreadable file.
std::optional<Wahl> read_wahl(const fs::path& file);
std::optional<Lokal> read_lokal(const fs::path& file);
std::optional<Stand> read_stand(const fs::path& file);
std::optional<Sperre> read_sperre(const fs::path& file);

// The indented form of a file (two spaces, one key per line, no newline at the end).
std::string pretty(const Wahl& w);
std::string pretty(const Lokal& l);
std::string pretty(const Stand& s);
std::string pretty(const Sperre& s);

// What most steps give: nothing, or the text of the failure (the system's or the
// database's own words, or one of the messages below).

// Writers: the indented form to "<name>.json.neu" beside the target, flushed, renamed
// onto it. A failure's text is returned and the temporary file stays.
Result<void> write_wahl(const fs::path& file, const Wahl& w);
Result<void> write_lokal(const fs::path& file, const Lokal& l);
Result<void> write_stand(const fs::path& file, const Stand& s);
Result<void> write_sperre(const fs::path& file, const Sperre& s);

// ---- names, clock, places ------------------------------------------------------------

// The clock and the waits of the data folder. `jetzt` is Unix seconds, 0 before 1970.
struct Uhr {
  std::function<std::uint64_t()> jetzt;
  std::function<void(std::chrono::milliseconds)> warten;
};
Uhr system_uhr();

// This computer's name: $COMPUTERNAME when set (even empty), else `hostname`'s trimmed
// output, else "unbekannt". This user's: $USERNAME, else $USER, else "unbekannt".
std::string computer_name();
std::string user_name();

// $HALLWERK_DATA_DIR trimmed, with %NAME% references expanded once; none when unset,
// not UTF-8 or empty.
std::optional<std::string> data_dir_from_env();

// The text of a path as every file here stores and compares it.
std::string path_text(const fs::path& p);

// The folder in use: the environment's (IT), else the choice file's (untrimmed).
std::optional<std::pair<fs::path, Quelle>> chosen_folder(const fs::path& app);
// Where a chosen path really puts the folder: itself when it holds "hallwerk.db" or
// "LIESMICH-HallWerk.txt" or is named hallwerk (any ASCII case), else its sub-folder
// "HallWerk". Refused inside App. Creates nothing.
Result<fs::path> check_folder_location(const fs::path& app, const fs::path& chosen);
// check_folder_location, then the choice file with the resolved path; a failed write gives
// the choice_not_saved text.
Result<fs::path> save_choice(const fs::path& app, const fs::path& chosen, bool einrichten);
// The user's text for a choice file that could not be written.
std::string choice_not_saved(const fs::path& file, const std::string& why);

// Renames onto `to`, retrying every 250 ms for 5 s unless the source is missing.
Result<void> rename_with_retry(const fs::path& from, const fs::path& to, const Uhr& uhr);
// Copies the plain files of `source` that `target` lacks (never replacing, never
// deleting) through "<name>.neu" and a rename: only names of the media folder's stored
// form, and of those only files whose content gives the name and is of the name's kind
// (question::file_fits_name; another is left out and told on standard error). A
// source that cannot be listed is no error.
Result<void> copy_media(const fs::path& source, const fs::path& target);

// ---- the shared state -------------------------------------------------------------------

struct DatenordnerZustand {
  fs::path arbeit;
  std::string rechner;
  std::string benutzer;
  std::optional<fs::path> ordner;
  Uhr uhr = system_uhr();

  // Each held only for a short read or write; never while the store lock is held.
  std::mutex status_mutex;
  OrdnerStatus status;
  std::mutex generation_mutex;
  std::optional<std::uint64_t> generation;
  // Held for a whole save, so two saves never overlap.
  std::mutex speicher_sperre;
  std::atomic<bool> geschlossen{false};
  std::atomic<bool> ungesichert{false};
  // App/datenordner.json says `ungesichert` (or a mark is being written).
  std::atomic<bool> vermerkt{false};

  template <class F>
  auto with_status(F&& fn) {
    std::lock_guard lock(status_mutex);
    return fn(status);
  }
};

// Writes this computer's lock into F: `seit` kept when `keep`, else now; `zuletzt` now.
Result<void> write_lock_file(DatenordnerZustand& state, const fs::path& folder, bool keep, std::uint64_t seit);

// ---- start-up: the working copy ------------------------------------------------------

// Decides what App/hallwerk.db becomes before the store opens it, takes the lock, and
// answers the state with its status. Never fails: every problem is a `lage`.
std::shared_ptr<DatenordnerZustand> open(const std::optional<fs::path>& chosen, std::optional<Quelle> quelle,
                                         const fs::path& app, Uhr uhr = system_uhr());
std::shared_ptr<DatenordnerZustand> open_working_copy(const std::optional<fs::path>& chosen, const fs::path& app,
                                                      std::string rechner, std::string benutzer,
                                                      Uhr uhr = system_uhr());

// ---- saving, status, watchdog -------------------------------------------------------

OrdnerStatus datenordner_status(DatenordnerZustand& state);
// The change counter that matches the folder's state: taken right after the store opens.
void remember_generation(DatenordnerZustand& state, Store& store);
// Sets `ungesichert` in App/datenordner.json; false when it could not be written.
bool mark_unsaved(const fs::path& app);
// From now on the first commit after each save marks the working copy unsaved before the
// commit completes, so that a crash cannot lose the knowledge of an unsaved change.
void guard_changes(const std::shared_ptr<DatenordnerZustand>& state, Store& store);
// mark_unsaved when the change counter moved (not while no folder is in use).
void note_changes(DatenordnerZustand& state, Store& store);
// The save itself; the caller holds speicher_sperre.
Result<void> save_to_folder(DatenordnerZustand& state, Store& store, bool force);
// Every 300 s: note_changes and a save unless closed; the result goes to the status.
void periodic_save(DatenordnerZustand& state, Store& store);
// Once per process: the last save, then the lock goes when it succeeded.
void close(DatenordnerZustand& state, Store& store);
// A forced save under the save lock.
Result<void> save_now(DatenordnerZustand& state, Store& store);
// One 30-second tick of the watchdog: every tenth a save, the others a change check.
void watchdog_tick(DatenordnerZustand& state, Store& store, std::uint64_t& ticks);
// The watchdog thread's loop; never returns.
[[noreturn]] void data_folder_watchdog(std::shared_ptr<DatenordnerZustand> state, std::shared_ptr<Store> store);

// ---- the folder commands' bodies (those without the shell) ---------------------------

inline constexpr std::string_view kReadme = "LIESMICH-HallWerk.txt";

// F when the status is konflikt or zwei_staende and F holds a database.
std::optional<fs::path> diverging_folder(DatenordnerZustand& state);
// Makes the working copy the folder's state (Lokal on F's stand, own lock, forced save).
Result<OrdnerStatus> use_own_state(DatenordnerZustand& state, const fs::path& folder, Store& store);
// Prepares keeping the folder's state at the next start (Lokal with no stand).
Result<void> use_folder_state(DatenordnerZustand& state);
// Removes the user's choice (not an IT folder).
Result<void> clear_choice(DatenordnerZustand& state);
// At start, after the store opened: a pending set-up of an empty folder is done. A choice
// file that could not be written back fails with the choice_not_saved text; the set-up
// itself still runs.
Result<void> complete_setup(DatenordnerZustand& state, Store& store);
// Sets up an empty folder with the working copy as its first state.
Result<OrdnerStatus> einrichten(DatenordnerZustand& state, Store& store);
// Takes over another computer's lock.
Result<OrdnerStatus> uebernehmen(DatenordnerZustand& state);
// Keeps this computer's state: the folder's database is copied aside, then replaced.
Result<OrdnerStatus> diesen_stand(DatenordnerZustand& state, Store& store);

// Own material of the open database, for the set-up dialog.
struct DatenordnerBestand {
  std::int64_t fragen = 0;
  std::int64_t themen = 0;
  std::int64_t kurse = 0;
  std::int64_t sessions = 0;
  std::int64_t playlists = 0;
};
Result<DatenordnerBestand> bestand(Connection& conn);

// A backup folder "HallWerk-Sicherung-<date>[-n]" in `target` with the database, the
// images and a readme; its path.
Result<fs::path> write_backup_folder(Store& store, const fs::path& app, const fs::path& target, const Uhr& uhr);

}  // namespace hw::store::datenordner

namespace hw::store {
// The counts of datenordner::bestand under the lock.
Result<datenordner::DatenordnerBestand> datenordner_bestand(Store& store);
}  // namespace hw::store
