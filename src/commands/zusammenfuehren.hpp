// The merge commands: another database file merged into the open one.
#pragma once

#include <filesystem>
#include <string>

#include "commands/table.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

namespace hw::commands {

// Refuses a path that names no file and the open database itself; copies the open
// database to "hallwerk.vor-zusammenfuehren-<seconds>.db" in the data directory before
// anything is written; merges; then copies the images of the file's folder (its `media`)
// that the data directory lacks. A failed image copy is ignored.
Result<store::zusammenfuehren::Zusammenfuehrung> bestand_zusammenfuehren(App& app, store::Store& store,
                                                                         const std::string& pfad);

// The answer of the data-folder merge: the folder's status after it and the report.
struct OrdnerZusammenfuehrung {
  store::datenordner::OrdnerStatus status;
  store::zusammenfuehren::Zusammenfuehrung bericht;
};

// Only while the data folder holds another state (`konflikt`, `zwei_staende`): copies
// the open database aside, merges the folder's database into it, brings the folder's
// images, and makes the merged working copy the folder's state (`verbunden`, this
// computer's lock, a forced save). Every error is `invalid` with its text.
Result<OrdnerZusammenfuehrung> datenordner_zusammenfuehren(store::datenordner::DatenordnerZustand& ordner,
                                                          store::Store& store);

void add_merge_commands(Table& t);

}  // namespace hw::commands
