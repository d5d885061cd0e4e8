// Saving the working copy into the data folder, the status read and the watchdog.

#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "store/core/store.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/datenordner/detail.hpp"
#include "util/uuid.hpp"

namespace hw::store::datenordner {

namespace {

bool counter_moved(DatenordnerZustand& st, std::uint64_t current) {
  std::lock_guard lock(st.generation_mutex);
  return !st.generation || *st.generation != current;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// What a save did, for the status.
struct Gesichert {
  std::optional<std::uint64_t> at;  // set when the database was copied
};

// Checks for a conflict first, then copies media, refreshes the lock, replaces the database and
// last records the new id. An error ends it at that step, before the later files are touched.
Result<Gesichert> save_steps(DatenordnerZustand& st, Store& store, bool force, const fs::path& F) {
  const Lokal lokal = read_lokal(st.arbeit / "datenordner.json").value_or(Lokal{});
  const auto stand = read_stand(F / "stand.json");
  const auto lock = read_sperre(F / "sperre.json");

  // Whatever moved in the folder behind this computer's back, however old, is kept.
  const bool conflict = (lock && (lock->rechner != st.rechner || lock->benutzer != st.benutzer)) ||
                        (stand && (!lokal.stand || *lokal.stand != stand->id)) || (!stand && lokal.stand);
  // The ids show whose save is in the folder: a note of "A" against a stand.json of "B", or
  // against none, is a conflict, while neither side having an id is a first save. The work then
  // goes into a file of its own and hallwerk.db stays as it is.
  if (conflict) {
    const std::string name = "hallwerk-konflikt-" + st.rechner + "-" + std::to_string(st.uhr.jetzt()) + ".db";
    remove_quietly(F / name);
    if (auto r = store.backup_to(F / name); !r) return fail(AppError::io(r.error().message));
    mark_unsaved(st.arbeit);
    st.with_status([&](OrdnerStatus& s) {
      // save_to_folder works at Lage::verbunden alone, so later saves do nothing while this state
      // lasts.
      s.lage = Lage::konflikt;
      s.konfliktkopie = name;
    });
    return fail(AppError::invalid(std::string("Konflikt")));
  }

  if (auto r = copy_media(st.arbeit / "media", F / "media"); !r) return std::unexpected(r.error());
  const auto again = read_sperre(F / "sperre.json");
  if (auto r = write_lock_file(st, F, again.has_value(), again ? again->seit : 0); !r)
    return std::unexpected(r.error());

  // Taken before the copy: if 100 is read here and a commit during the backup raises it to 103,
  // the comparison at the end finds the work unsaved and the next save copies again.
  const std::uint64_t current = store.total_changes();
  if (!force && !counter_moved(st, current) && !st.ungesichert && detail::is_file(F / "hallwerk.db"))
    return Gesichert{};

  const fs::path neu = F / "hallwerk.db.neu";
  // A journal left beside an earlier partial copy would be played into the new one.
  detail::remove_partial_save(F);
  if (auto r = store.backup_to(neu); !r) return fail(AppError::io(r.error().message));
  // On disk before the rename: the folder never names a database that is not complete.
  if (auto e = detail::sync_file(neu); !e.empty()) return fail(AppError::io(e));
  std::error_code ec;
  const auto size = fs::file_size(neu, ec);
  if (ec) return fail(AppError::io(ec.message()));
  if (auto r = rename_with_retry(neu, F / "hallwerk.db", st.uhr); !r) return std::unexpected(r.error());
  const std::uint64_t now = st.uhr.jetzt();
  // The same id goes into stand.json and the local note; the next save compares the two.
  const std::string id = util::new_uuid_v4();
  if (auto r = write_stand(F / "stand.json", Stand{id, st.rechner, now, size}); !r) return std::unexpected(r.error());
  if (auto r = write_lokal(st.arbeit / "datenordner.json", Lokal{path_text(F), id, false}); !r)
    return std::unexpected(r.error());
  st.vermerkt = false;
  {
    std::lock_guard lock_g(st.generation_mutex);
    st.generation = current;
  }
  st.ungesichert = false;
  // A commit after the copy began found the old mark in place: it is unsaved again.
  if (store.total_changes() != current && !st.vermerkt.exchange(true)) mark_unsaved(st.arbeit);
  return Gesichert{now};
}

}  // namespace

OrdnerStatus datenordner_status(DatenordnerZustand& state) {
  return state.with_status([](OrdnerStatus& s) { return s; });
}

// Declares the store's present count as saved, so it fits just when the working copy and the
// folder agree.
void remember_generation(DatenordnerZustand& state, Store& store) {
  const std::uint64_t c = store.total_changes();
  std::lock_guard lock(state.generation_mutex);
  state.generation = c;
}

// Keeps the folder and id already noted, since the conflict check needs the id. Returns true when
// the mark is on disk, also when it was there before.
bool mark_unsaved(const fs::path& app) {
  const fs::path file = app / "datenordner.json";
  auto l = read_lokal(file);
  if (l && l->ungesichert) return true;
  Lokal out = l.value_or(Lokal{});
  out.ungesichert = true;
  return write_lokal(file, out).has_value();
}

void guard_changes(const std::shared_ptr<DatenordnerZustand>& state, Store& store) {
  if (datenordner_status(*state).lage == Lage::aus) return;
  if (read_lokal(state->arbeit / "datenordner.json").value_or(Lokal{}).ungesichert) state->vermerkt = true;
  // Runs under the store lock: only files of App are touched, never the status lock.
  store.before_commit([weak = std::weak_ptr<DatenordnerZustand>(state)] {
    auto st = weak.lock();
    // exchange() lets one commit write the mark; later ones return here until a save clears the
    // flag.
    if (!st || st->vermerkt.exchange(true)) return;
    if (!mark_unsaved(st->arbeit)) st->vermerkt = false;  // tried again at the next commit
  });
}

void note_changes(DatenordnerZustand& state, Store& store) {
  if (datenordner_status(state).lage == Lage::aus) return;
  if (counter_moved(state, store.total_changes())) mark_unsaved(state.arbeit);
}

// Takes no lock itself: the callers here hold speicher_sperre, so their saves do not overlap.
// Without a connected folder it succeeds with nothing done.
Result<void> save_to_folder(DatenordnerZustand& state, Store& store, bool force) {
  const OrdnerStatus s = datenordner_status(state);
  if (s.lage != Lage::verbunden || !state.ordner) return {};
  auto r = save_steps(state, store, force, *state.ordner);
  state.with_status([&](OrdnerStatus& st) {
    if (r) {
      if (r->at) st.gesichert = r->at;
      st.fehler.reset();
    } else {
      st.fehler = r.error().message();
    }
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

void periodic_save(DatenordnerZustand& state, Store& store) {
  std::lock_guard lock(state.speicher_sperre);
  // Tested under the lock: close() sets the flag before waiting for it, so a tick that was blocked
  // meanwhile cannot write sperre.json again after its removal.
  if (state.geschlossen) return;
  note_changes(state, store);
  (void)save_to_folder(state, store, false);
}

void close(DatenordnerZustand& state, Store& store) {
  if (state.geschlossen.exchange(true)) return;
  std::lock_guard lock(state.speicher_sperre);
  note_changes(state, store);
  auto r = save_to_folder(state, store, false);
  // The lock file goes after a successful save in a still connected folder; after a conflict or an
  // error it stays.
  if (r && state.ordner && datenordner_status(state).lage == Lage::verbunden) {
    std::error_code ec;
    fs::remove(*state.ordner / "sperre.json", ec);
  }
}

// Forcing skips the test for unchanged data, not the conflict check.
Result<void> save_now(DatenordnerZustand& state, Store& store) {
  std::lock_guard lock(state.speicher_sperre);
  return save_to_folder(state, store, true);
}

void watchdog_tick(DatenordnerZustand& state, Store& store, std::uint64_t& ticks) {
  ticks += 30;
  // With 30 added per call, the tenth reaches 300 and saves; the nine before it stop at 270 and
  // just note changes.
  if (ticks > 299) {
    periodic_save(state, store);
    ticks = 0;
    return;
  }
  note_changes(state, store);
}

// Never returns, so it needs a thread of its own; the shared pointers held by value keep state and
// store alive meanwhile.
void data_folder_watchdog(std::shared_ptr<DatenordnerZustand> state, std::shared_ptr<Store> store) {
  std::uint64_t ticks = 0;
  for (;;) {
    state->uhr.warten(std::chrono::seconds(30));
    watchdog_tick(*state, *store, ticks);
  }
}

}  // namespace hw::store::datenordner
