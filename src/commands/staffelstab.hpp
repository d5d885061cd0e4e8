// The baton commands' bodies, callable from tests without the command table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

#include "store/staffelstab/staffelstab.hpp"

namespace hw::store {
class Store;
}

namespace hw::commands {

class App;
class Table;
struct SessionQuery;

// What a hand-over wrote.
struct Weitergabe {
  std::string name{};
  std::int64_t lauf = 0;
  std::string pfad{};
  std::uint64_t topics = 0;
  std::uint64_t questions = 0;
  std::uint64_t media = 0;
  std::vector<std::string> missing_media{};
};

struct HandOverArgs {
  std::string art{};
  std::int64_t id = 0;
  std::string partner{};
  bool stab = false;
  std::optional<std::string> path{};
  std::optional<bool> notes{};
  std::optional<std::string> ziel{};
  std::string von_name{};  // the sender's display name; may be empty
};

// One package of the exchange folder.
struct StaffelstabPaket {
  std::string pfad{};
  std::string datei{};
  std::string name{};
  std::string art{};
  std::string von_name{};
  std::string gesendet{};
  std::int64_t lauf = 0;
  bool stab = false;
  bool bekannt = false;
  bool veraltet = false;
};

// Writes the package (to `path`, the downloads folder for `ziel` "mail", else the exchange
// folder under a free name) and records the hand-over; a failed write or record removes
// the file again. Refusals of the preparation come before anything is written.
Result<Weitergabe> staffelstab_weitergeben(App& app, store::Store& store, const HandOverArgs& args);
// Shows the package's folder and opens a new mail with subject and text.
Result<void> staffelstab_mail(const std::string& pfad, const std::string& betreff, const std::string& text);
// `invalid` "Der Ordner existiert nicht" for a non-blank path that is no directory.
Result<void> austausch_ordner_set(store::Store& store, const std::optional<std::string>& pfad);
// Other installations' packages in the exchange folder, newest first. Only reading the
// setting can fail; unreadable files and folders leave entries out.
Result<std::vector<StaffelstabPaket>> austausch_pakete(App& app, store::Store& store);
// Moves a package of the exchange folder into its sub-folder "erledigt" and answers the
// new path; a file elsewhere stays and its path is answered unchanged.
Result<std::string> austausch_erledigt(store::Store& store, const std::string& pfad);

// The preview of a baton package; none for a file without baton record or whose root
// does not exist here. Changes nothing.
Result<std::optional<store::staffelstab::Uebernahme>> staffelstab_pruefen(store::Store& store, const std::string& path);
// Refused while a live session runs (nothing read or written); otherwise the package's
// media are stored and the package taken over.
Result<store::staffelstab::UebernahmeErgebnis> staffelstab_uebernehmen(App& app, store::Store& store,
                                                                       const SessionQuery& mgr, const std::string& path,
                                                                       const store::staffelstab::Entscheidungen& d);

void add_staffelstab_commands(Table& t);

}  // namespace hw::commands
