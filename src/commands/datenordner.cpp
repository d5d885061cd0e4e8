// The data-folder commands: status, choosing, setting up, taking over the lock, leaving,
// deciding between two states, restarting, the own-material count and the backup; and
// the choice reordering, which backs up into the working copy's folder first.
#include "commands/datenordner.hpp"

#include "i18n.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

// Defined here and declared in datenordner.hpp, so other files can write the record too.
// OrdnerStatus below carries one in `sperre`.
HW_JSON_RECORD_DEFINE(store::datenordner::Sperre, "Sperre", put("rechner", &T::rechner),
                      put("benutzer", &T::benutzer), put("seit", &T::seit), put("zuletzt", &T::zuletzt));

// `lage` and `quelle` are enums; their texts come from the EnumNames specialisations in
// datenordner.hpp, so a new value needs its name in the lists these return.
HW_JSON_RECORD_DEFINE(store::datenordner::OrdnerStatus, "OrdnerStatus", put("lage", &T::lage),
                      put("ordner", &T::ordner), put("quelle", &T::quelle), put("arbeit", &T::arbeit),
                      put("sperre", &T::sperre), put("gesichert", &T::gesichert),
                      put("konfliktkopie", &T::konfliktkopie), put("fehler", &T::fehler),
                      put("beiseite", &T::beiseite));

HW_JSON_RECORD(store::datenordner::DatenordnerBestand, "DatenordnerBestand", put("fragen", &T::fragen),
               put("themen", &T::themen), put("kurse", &T::kurse), put("sessions", &T::sessions),
               put("playlists", &T::playlists));

HW_JSON_RECORD(store::questions::UmreihenErgebnis, "UmreihenErgebnis", put("geaendert", &T::geaendert),
               put("sicherung", &T::sicherung));

}  // namespace hw::json

namespace hw::commands {

namespace dn = store::datenordner;
using dn::DatenordnerZustand;
using dn::OrdnerStatus;
using store::Store;

namespace {

// Shared by choosing and leaving, which both refuse before they have changed anything.
AppError session_runs() {
  return invalid_tr(
      "Gerade läuft eine Session. Der Datenordner lässt sich erst ändern, wenn sie beendet oder unterbrochen ist "
      "(Live-Session → „Beenden“ oder „Unterbrechen“).",
      "A session is running right now. The data folder can only be changed once it has been ended or paused "
      "(Live session → “End” or “Pause session”).");
}

// Choosing answers this for the source `it`, leaving for any source other than `eigen`.
AppError set_by_it() {
  return invalid_tr("Dieser Datenordner ist von der IT vorgegeben", "This data folder is set by IT");
}

// An unset `running_session_id` counts as no session; testing it first keeps an empty function
// from being called.
bool session_running(SessionQuery& mgr) { return mgr.running_session_id && mgr.running_session_id().has_value(); }

// The session ends first, so that what its ending writes to the store is there when `dn::close`
// makes the last save and releases the lock. `end_running_session` may be unset and is then
// skipped.
void end_session_and_close(Neustart& app, DatenordnerZustand& ordner, Store& store) {
  if (app.end_running_session) app.end_running_session();
  dn::close(ordner, store);
}

// The folder's steps fail with `io` or `invalid`; the pages get every such failure as `invalid`.
Result<OrdnerStatus> as_result(Result<OrdnerStatus> r) {
  // Only the message survives; the original kind of the error is dropped.
  if (!r) return fail(AppError::invalid(r.error().message()));
  return std::move(*r);
}

// Moves the program to another data folder. It never returns success: each return carries a
// failure, because a choice that works ends in the restart, which does not come back. The order is
// refusals, saving the choice, closing the old folder, restart.
Result<void> waehlen(Neustart& app, SessionQuery& mgr, DatenordnerZustand& ordner, Store& store, const std::string& pfad,
                     bool einrichten) {
  if (session_running(mgr)) return fail(session_runs());
  // One status serves both the source check and the path of the working folder, in which the
  // choice is kept.
  const OrdnerStatus s = dn::datenordner_status(ordner);
  if (s.quelle == dn::Quelle::it) return fail(set_by_it());
  const std::filesystem::path app_dir(s.arbeit);
  // The place is checked before `save_choice`, so an unsuitable path is never written down.
  if (auto where = dn::check_folder_location(app_dir, pfad); !where) return fail(AppError::invalid(where.error().message()));
  // Written before anything closes: a choice that cannot be kept leaves the program as it was.
  if (auto w = dn::save_choice(app_dir, pfad, einrichten); !w)
    return fail(AppError::io(w.error().message() + std::string(i18n::tr(". Es bleibt beim bisherigen Ordner.",
                                                               ". The current folder stays in use."))));
  // `restart_sequence` runs the same helper again, so ending the session and `dn::close` must both
  // bear a second call.
  end_session_and_close(app, ordner, store);
  // Reached with the choice already saved: if the restart fails, the page gets that failure and
  // the saved choice stays.
  return fail(restart_sequence(app, ordner, store));
}

// Gives up the chosen folder. As in `waehlen`, success shows only as the restart, and each return
// is a failure.
Result<void> verlassen(Neustart& app, SessionQuery& mgr, DatenordnerZustand& ordner, Store& store) {
  if (session_running(mgr)) return fail(session_runs());
  const OrdnerStatus s = dn::datenordner_status(ordner);
  if (s.quelle != dn::Quelle::eigen) return fail(set_by_it());
  // Closing saves the last state into the folder, which needs the connection; leaving without it
  // would lose that save.
  if (s.lage != dn::Lage::verbunden)
    return fail(invalid_tr(
        "Der Datenordner ist gerade nicht verbunden — der Stand dieses Rechners ließe sich nicht mehr hineinsichern. "
        "Klären Sie zuerst die Lage über den Knopf „Datenordner“ oder sichern Sie den Bestand.",
        "The data folder is not connected right now — this computer's state could not be saved into it. Resolve "
        "the status via the \"Data folder\" button first, or back up the database."));
  // Must come before the status is read again, since only the close shows whether the last save
  // arrived.
  end_session_and_close(app, ordner, store);
  // Only a folder that received the last state is left; otherwise it comes back.
  const OrdnerStatus after = dn::datenordner_status(ordner);
  // Example: the folder was connected at the first check, but the save during the close sets
  // `fehler`. The choice is then kept, and the restarted program still has this folder. With no
  // error and `lage` still `verbunden`, the choice is cleared.
  if (!after.fehler && after.lage == dn::Lage::verbunden) (void)dn::clear_choice(ordner);
  return fail(restart_sequence(app, ordner, store));
}

// Takes the folder's state in place of this computer's. A running session is not refused here;
// `restart_sequence` ends it.
Result<void> ordner_stand(Neustart& app, DatenordnerZustand& ordner, Store& store) {
  // A failure returns before anything is closed, so the program goes on running.
  if (auto r = dn::use_folder_state(ordner); !r) return fail(AppError::invalid(r.error().message()));
  return fail(restart_sequence(app, ordner, store));
}

// Writes a backup folder at `ziel` and answers its path as text. It neither closes the data folder
// nor restarts, and failures reach the page as `invalid` with their message.
Result<std::string> bestand_sichern(DatenordnerZustand& ordner, Store& store, const std::string& ziel) {
  const OrdnerStatus s = dn::datenordner_status(ordner);
  auto r = dn::write_backup_folder(store, std::filesystem::path(s.arbeit), ziel, ordner.uhr);
  if (!r) return fail(AppError::invalid(r.error().message()));
  return dn::path_text(*r);
}

}  // namespace

// The order matters: ending the session and closing the folder still use the store, so the
// checkpoint comes after them and the restart last.
AppError restart_sequence(Neustart& app, DatenordnerZustand& ordner, Store& store) {
  end_session_and_close(app, ordner, store);
  store.checkpoint_on_exit();
  // Without a registered `restart` the reason is the fixed text "no restart", so the caller still
  // gets a failure to pass on.
  std::string why = app.restart ? app.restart() : std::string("no restart");
  return invalid_tr("Neustart nicht möglich", "Cannot restart", why);
}

// `app`, `mgr`, `ordner` and `store` are states injected by name; `pfad`, `einrichten`, `ziel` and
// `aenderungen` come from the page.
void add_datenordner_commands(Table& t) {
  using U = std::vector<store::questions::Umreihung>;
  t.add(sync("datenordner_status", {"ordner"}, [](DatenordnerZustand& o) { return dn::datenordner_status(o); }));
  t.add(sync("datenordner_waehlen", {"app", "mgr", "ordner", "store", "pfad", "einrichten"},
             [](Neustart& app, SessionQuery& mgr, DatenordnerZustand& o, Store& s, std::string pfad, bool einrichten) {
               return waehlen(app, mgr, o, s, pfad, einrichten);
             }));
  // Setting up, taking over and `datenordner_diesen_stand` go on without a restart and answer the
  // new status, which the page can show at once.
  t.add(sync("datenordner_einrichten", {"ordner", "store"},
             [](DatenordnerZustand& o, Store& s) { return as_result(dn::einrichten(o, s)); }));
  t.add(sync("datenordner_uebernehmen", {"ordner"},
             [](DatenordnerZustand& o) { return as_result(dn::uebernehmen(o)); }));
  t.add(sync("datenordner_verlassen", {"app", "mgr", "ordner", "store"},
             [](Neustart& app, SessionQuery& mgr, DatenordnerZustand& o, Store& s) { return verlassen(app, mgr, o, s); }));
  t.add(sync("datenordner_diesen_stand", {"ordner", "store"},
             [](DatenordnerZustand& o, Store& s) { return as_result(dn::diesen_stand(o, s)); }));
  t.add(sync("datenordner_ordner_stand", {"app", "ordner", "store"},
             [](Neustart& app, DatenordnerZustand& o, Store& s) { return ordner_stand(app, o, s); }));
  // The bare restart, with no session check: a running session is ended by the sequence.
  t.add(sync("datenordner_neustart", {"app", "ordner", "store"}, [](Neustart& app, DatenordnerZustand& o, Store& s) -> Result<void> {
    return fail(restart_sequence(app, o, s));
  }));
  t.add(sync("datenordner_bestand", {"store"}, [](Store& s) { return store::datenordner_bestand(s); }));
  t.add(sync("bestand_sichern", {"ordner", "store", "ziel"},
             [](DatenordnerZustand& o, Store& s, std::string ziel) { return bestand_sichern(o, s, ziel); }));
  t.add(sync("questions_reorder_choices", {"ordner", "store", "aenderungen"},
             [](DatenordnerZustand& o, Store& s, U aenderungen) {
               // The working folder is asked for on each call, as the backup made before the
               // reordering goes there.
               const std::filesystem::path folder(dn::datenordner_status(o).arbeit);
               return store::questions_reorder_choices_body(s, folder, aenderungen);
             }));
}

}  // namespace hw::commands
