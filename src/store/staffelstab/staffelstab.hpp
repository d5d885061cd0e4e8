// Batons: which of two installations sharing a topic tree or a main playlist tree may edit
// it, the history of its hand-overs, writing a hand-over, and the exchange folder through
// which packages travel. A shared tree is named on both sides by its root's uid.
//
// The functions in namespace staffelstab take the locked connection; the store operations
// at the end (hw::store::staffelstab_*, austausch_*) are the lock wrappers the commands
// call. Errors are AppError: `not_found` for a root id without row or uid, `invalid` for
// refusals, `db` for database failures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "store/transfer/bundle.hpp"

namespace hw::store {

class Connection;
class Store;

namespace staffelstab {

// One history entry.
struct VerlaufEintrag {
  std::string zeit{};
  std::string ereignis{};
  std::string partner{};
  std::int64_t lauf = 0;
};

// A baton as the pages see it. `lokal_id` and `name` describe the local root with the
// baton's uid (none and "" when this database has no such root); `verlauf_kurz` holds the
// three newest history entries, newest first.
struct Staffelstab {
  std::string wurzel_uid{};
  std::string art{};
  std::optional<std::int64_t> lokal_id{};
  std::string name{};
  std::string inhaber{};
  std::string partner{};
  std::string seit{};
  std::int64_t lauf = 0;
  bool sichtbar = false;
  std::vector<VerlaufEintrag> verlauf_kurz{};
};

// Appends one history row; `partner` is stored without surrounding white space.
Result<void> record_event(Connection& conn, std::string_view wurzel_uid, std::string_view ereignis,
                          std::string_view partner, std::int64_t lauf);
// The root's history, newest first (equal times: newest insertion first); limit 0 = all.
Result<std::vector<VerlaufEintrag>> list_verlauf(Connection& conn, std::string_view wurzel_uid, std::int64_t limit);
// The database's datetime('now'), one text for several columns.
Result<std::string> db_now(Connection& conn);
// The local root with `uid`: any topic for "topic", a main playlist for any other art.
Result<std::optional<std::pair<std::int64_t, std::string>>> root_by_uid(Connection& conn, std::string_view art,
                                                                       std::string_view uid);
// The uid of topic or playlist `id` (any node); `not_found` without row or uid.
Result<std::string> root_uid(Connection& conn, std::string_view art, std::int64_t id);

// Every baton, most recently changed holder first.
Result<std::vector<Staffelstab>> list_batons(Connection& conn);
Result<std::optional<Staffelstab>> baton_state(Connection& conn, std::string_view art, std::int64_t id);
// The nearest shared topic at or above `topic_id`.
Result<std::optional<Staffelstab>> baton_for_topic(Connection& conn, std::int64_t topic_id);
// The baton comes back here without a package; `not_found` when the root has no baton row.
Result<void> take_back(Connection& conn, std::string_view art, std::int64_t id);
// Ends the sharing: the row goes, the history stays. No row: nothing happens.
Result<void> end_baton(Connection& conn, std::string_view art, std::int64_t id);
// The highest run number recorded for the root in its row or its history, 0 when none.
Result<std::int64_t> last_lauf(Connection& conn, std::string_view wurzel_uid);

// The name a package's sender is shown and recorded under: its display name, else the
// partner recorded here unless that is the sender's installation id, else "".
Result<std::string> partner_of(Connection& conn, const transfer::StaffelstabX& package);
// partner_of, or "another installation" in the interface language when that is empty.
Result<std::string> partner_label(Connection& conn, const transfer::StaffelstabX& package);

// The topic and every topic below it.
Result<std::vector<std::int64_t>> topic_subtree(Connection& conn, std::int64_t topic_id);

// "<name>-<first 8 of uid>-<lauf>.hwx": the name reduced to letters, digits, blanks, "-"
// and "_" (anything else becomes "-"), blanks collapsed, at most 60 characters, "Paket"
// when nothing is left.
std::string package_file_name(std::string_view name, std::string_view wurzel_uid, std::int64_t lauf);

// A package ready to be written: the document with its baton record, the root's uid and
// name and the package's run number. Nothing is written to the database.
struct HandOver {
  transfer::Bundle bundle{};
  std::string wurzel_uid{};
  std::string name{};
  std::int64_t lauf = 0;
};
// `invalid` "art" for an art other than "topic" or "playlist"; `invalid` while the baton
// is with the partner, and for a topic inside or above another shared topic.
Result<HandOver> prepare_hand_over(Connection& conn, std::string_view art, std::int64_t id, std::string_view partner,
                                   bool stab, std::string_view von, std::string_view von_name);
// Records a written package in one transaction: with the baton, the partner holds it;
// a read copy only raises the run number of an existing row.
Result<void> record_hand_over(Connection& conn, std::string_view wurzel_uid, std::string_view art,
                              std::string_view partner, std::int64_t lauf, bool stab);

// The exchange folder: the stored setting when it names an existing directory, else none.
Result<std::optional<std::string>> get_austausch_ordner(Connection& conn);
// Stores the folder trimmed; none or a blank text clears the setting.
Result<void> set_austausch_ordner(Connection& conn, std::optional<std::string_view> folder);

// What the package list shows of one package beside its baton record.
struct PaketInfo {
  std::string name{};
  std::string von_name{};
  bool bekannt = false;
  bool veraltet = false;
};
Result<PaketInfo> package_info(Connection& conn, const transfer::StaffelstabX& package,
                               const std::optional<std::string>& source_name, std::string_view file_name);

// ---- comparing and taking over packages ----------------------------------------------

struct WertungEintrag {
  std::string uid{};
  std::string titel{};
  std::int64_t sessions = 0;
};

struct LokalEintrag {
  std::string uid{};
  std::string art{};  // "topic", "scenario", "question" or "node"
  std::string titel{};
  std::string lage{};  // "geaendert" or "neu"
};

// The preview of a package: its header, the counts of what it brings, and the items that
// need a decision.
struct Uebernahme {
  std::string wurzel_uid{};
  std::string art{};
  std::int64_t lokal_id = 0;
  std::string name{};
  std::string von_name{};
  std::string gesendet{};
  std::int64_t lauf = 0;
  bool stab = false;
  bool veraltet = false;
  std::int64_t neu = 0;
  std::int64_t geaendert = 0;
  std::int64_t gleich = 0;
  std::int64_t entfernt = 0;
  std::int64_t verschoben = 0;
  std::vector<WertungEintrag> wertung{};
  std::vector<LokalEintrag> lokal{};
  bool vorgabe_behalten = false;
};

// The lecturer's answers by item uid: `wertung` "auslassen", "kopie" (default) or
// "uebernehmen"; `lokal` "behalten" (keep a local edit) or "eingehend" (drop a local
// addition).
struct Entscheidungen {
  std::map<std::string, std::string> wertung{};
  std::map<std::string, std::string> lokal{};
};

struct UebernahmeErgebnis {
  std::int64_t neu = 0;
  std::int64_t geaendert = 0;
  std::int64_t entfernt = 0;
  std::int64_t kopien = 0;
  std::int64_t ausgelassen = 0;
  std::int64_t lokal_id = 0;
  std::string art{};
};

// The local root of a baton package: (art, id, name), none when the package has no valid
// baton record or its root does not exist here.
struct LocalRoot {
  std::string art{};
  std::int64_t id = 0;
  std::string name{};
};
Result<std::optional<LocalRoot>> find_local_root(Connection& conn, const transfer::Bundle& bundle);

// The preview, computed inside a transaction that is always rolled back: the database is
// left exactly as it was.
Result<Uebernahme> check_package(Connection& conn, const transfer::Bundle& bundle);
// Applies the package in one transaction: all of it or, on any refusal, nothing. Refuses
// a package that is not newer than the last one known for its root. Everything the walk
// changed or removed goes into one trash entry of kind "uebernahme".
Result<UebernahmeErgebnis> take_over(Connection& conn, const transfer::Bundle& bundle, const Entscheidungen& decisions,
                                     const std::optional<std::string>& file_name);

}  // namespace staffelstab

// --- Store operations (each one hold of the store lock) --------------------------------

Result<std::vector<staffelstab::Staffelstab>> staffelstab_liste(Store& store);
Result<std::optional<staffelstab::Staffelstab>> staffelstab_zustand(Store& store, std::string_view art, std::int64_t id);
Result<std::optional<staffelstab::Staffelstab>> staffelstab_fuer_thema(Store& store, std::int64_t topic_id);
Result<std::vector<staffelstab::VerlaufEintrag>> staffelstab_verlauf(Store& store, std::string_view art, std::int64_t id);
Result<void> staffelstab_zurueckholen(Store& store, std::string_view art, std::int64_t id);
Result<void> staffelstab_beenden(Store& store, std::string_view art, std::int64_t id);
// The German variant lift, then prepare_hand_over, in one hold.
Result<staffelstab::HandOver> staffelstab_prepare_handover(Store& store, std::string_view art, std::int64_t id,
                                                           std::string_view partner, bool stab, std::string_view von,
                                                           std::string_view von_name);
Result<void> staffelstab_record_handover(Store& store, std::string_view art, std::string_view wurzel_uid,
                                         std::int64_t lauf, std::string_view partner, bool stab);
Result<std::optional<std::string>> austausch_ordner(Store& store);
Result<void> austausch_ordner_set(Store& store, std::optional<std::string_view> folder);
Result<staffelstab::PaketInfo> austausch_pakete(Store& store, const transfer::StaffelstabX& package,
                                                const std::optional<std::string>& source_name,
                                                std::string_view file_name);
// None when the package's root does not exist here.
Result<std::optional<staffelstab::Uebernahme>> staffelstab_pruefen(Store& store, const transfer::Bundle& bundle);
Result<staffelstab::UebernahmeErgebnis> staffelstab_uebernehmen(Store& store, const transfer::Bundle& bundle,
                                                                const staffelstab::Entscheidungen& decisions,
                                                                const std::optional<std::string>& file_name);

}  // namespace hw::store
