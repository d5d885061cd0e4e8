// The states of a baton: one row of `staffelstab` per shared root, named by the root's uid.
//
//   no row           The root is not shared. The first hand-over or take-over of a package
//                    makes the row; end_baton deletes it again (the history stays).
//   inhaber 'ich'    This installation edits the tree. Handing over with the baton
//                    (record_hand_over, stab) moves the row to 'andere' with the partner;
//                    sending a read copy leaves it here and only raises the run number.
//   inhaber 'andere' The partner edits it, and prepare_hand_over refuses. Taking over the
//                    partner's package with the baton brings it back to 'ich'; a read copy
//                    from the holder updates the tree and the partner but leaves the
//                    holder. take_back returns it to 'ich' without a package.
//
// Why a package is taken over at most once. The run number (`lauf`) counts the packages of
// one root: a hand-over writes the stored number plus one, a row only ever raises it, and a
// package whose number is not above the highest one known (the row or the history,
// last_lauf) is stale: its preview says so and take_over refuses it. A package found twice
// in the exchange folder, or an older one after a newer, therefore changes nothing.
//
// Every change of state appends one history row (weitergegeben, lesefassung, uebernommen,
// lesefassung_erhalten, zurueckgeholt, beendet) in the same store operation as the row's
// change. The pages show a baton that has moved at least once (`stab_gewechselt`) or is
// with the partner.
#include "store/staffelstab/staffelstab.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "i18n.hpp"
#include "store/core/lift.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/transfer/transfer.hpp"
#include "text/text.hpp"

namespace hw::store::staffelstab {

namespace {

// The getter and the setter of the exchange folder share this key in `einstellungen`; with another
// value, a folder already stored would no longer be found.
constexpr std::string_view kOrdnerKey = "austausch.ordner";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

// Appends only and opens no transaction of its own: a caller that needs the history row and the
// baton's row to land together brings one, as record_hand_over does. The time is the database's
// UTC clock in whole seconds.
Result<void> record_event(Connection& conn, std::string_view wurzel_uid, std::string_view ereignis,
                          std::string_view partner, std::int64_t lauf) {
  HW_CHECK(conn.execute(
      "INSERT INTO staffelstab_verlauf (wurzel_uid, zeit, ereignis, partner, lauf) "
      "VALUES (?1, datetime('now'), ?2, ?3, ?4)",
      wurzel_uid, ereignis, trimmed(partner), lauf));
  return {};
}

// Newest entries first. Several events can fall into the same second, so the row id decides among
// equal times. A `limit` of 0 asks for the whole history.
Result<std::vector<VerlaufEintrag>> list_verlauf(Connection& conn, std::string_view wurzel_uid, std::int64_t limit) {
  // LIMIT -1 is SQLite's "no limit".
  HW_TRY(rows, conn.query<std::string, std::string, std::string, std::int64_t>(
                   "SELECT zeit, ereignis, partner, lauf FROM staffelstab_verlauf "
                   "WHERE wurzel_uid = ?1 ORDER BY zeit DESC, id DESC LIMIT ?2",
                   wurzel_uid, limit == 0 ? std::int64_t{-1} : limit));
  std::vector<VerlaufEintrag> out;
  out.reserve(rows.size());
  for (auto& [zeit, ereignis, partner, lauf] : rows)
    out.push_back({std::move(zeit), std::move(ereignis), std::move(partner), lauf});
  return out;
}

// Gives the same text form as datetime('now') inside a statement, so values written either way
// sort and compare together.
Result<std::string> db_now(Connection& conn) {
  HW_TRY(now, conn.query_value<std::string>("SELECT datetime('now')"));
  return now.value_or("");
}

// A uid without a match is an empty optional, not an error, because a baton can outlive its root.
// Topics match at any depth, playlists only at the top level. Any `art` other than "topic" is
// looked up as a playlist, so package_info checks the word before it calls this.
Result<std::optional<std::pair<std::int64_t, std::string>>> root_by_uid(Connection& conn, std::string_view art,
                                                                       std::string_view uid) {
  const char* sql = art == "topic" ? "SELECT id, name FROM topics WHERE uid = ?1"
                                   : "SELECT id, name FROM playlists WHERE uid = ?1 AND parent_id IS NULL";
  HW_TRY(rows, conn.query<std::int64_t, std::string>(sql, uid));
  if (rows.empty()) return std::optional<std::pair<std::int64_t, std::string>>();
  auto& [id, name] = rows.front();
  return std::optional(std::pair(id, std::move(name)));
}

Result<std::string> root_uid(Connection& conn, std::string_view art, std::int64_t id) {
  const char* sql = art == "topic" ? "SELECT uid FROM topics WHERE id = ?1" : "SELECT uid FROM playlists WHERE id = ?1";
  // Two layers of optional: the outer one is empty when no row has this id, the inner one when the
  // row's uid is NULL. Both end as not_found, so callers that get a value can use it as a key.
  HW_TRY(uid, conn.query_value<std::optional<std::string>>(sql, id));
  if (!uid || !*uid) return fail(AppError::not_found());
  return std::move(**uid);
}

// Sorted by the latest `seit` first. Each baton costs one root lookup and one history query on top
// of the list. A baton whose root no longer exists here stays in the list, without `lokal_id` and
// name from the lookup.
Result<std::vector<Staffelstab>> list_batons(Connection& conn) {
  HW_TRY(rows, conn.query<std::string, std::string, std::string, std::string, std::string, std::int64_t, std::int64_t>(
                   "SELECT wurzel_uid, art, inhaber, partner, seit, lauf, stab_gewechselt FROM staffelstab "
                   "ORDER BY seit DESC"));
  std::vector<Staffelstab> out;
  out.reserve(rows.size());
  for (auto& [uid, art, inhaber, partner, seit, lauf, gewechselt] : rows) {
    Staffelstab s;
    HW_TRY(root, root_by_uid(conn, art, uid));
    if (root) {
      s.lokal_id = root->first;
      s.name = std::move(root->second);
    }
    HW_TRY(kurz, list_verlauf(conn, uid, 3));
    // Has to stand before the moves below, since it still reads `inhaber`; the two lookups above
    // need `uid` in the same way. A row with `stab_gewechselt` 0 and holder 'ich', for example,
    // comes out as not visible.
    s.sichtbar = gewechselt != 0 || inhaber == "andere";
    s.wurzel_uid = std::move(uid);
    s.art = std::move(art);
    s.inhaber = std::move(inhaber);
    s.partner = std::move(partner);
    s.seit = std::move(seit);
    s.lauf = lauf;
    s.verlauf_kurz = std::move(kurz);
    out.push_back(std::move(s));
  }
  return out;
}

// Tells two cases apart: an item that does not exist or has no uid fails with not_found, while an
// existing item that is not shared gives an empty optional. Only the item itself counts;
// baton_for_topic also looks at the topics above.
Result<std::optional<Staffelstab>> baton_state(Connection& conn, std::string_view art, std::int64_t id) {
  HW_TRY(uid, root_uid(conn, art, id));
  HW_TRY(all, list_batons(conn));
  for (auto& s : all)
    if (s.wurzel_uid == uid) return std::optional(std::move(s));
  return std::optional<Staffelstab>();
}

// Walks from the topic up through its parents and returns the first baton met, so the nearest
// shared root wins. With a baton on topic 1 and the chain 1 > 5 > 9, a call for 9 tests 9, then 5,
// then finds 1. An unknown id has no parent row and ends as "no baton".
Result<std::optional<Staffelstab>> baton_for_topic(Connection& conn, std::int64_t topic_id) {
  HW_TRY(all, list_batons(conn));
  std::vector<std::int64_t> visited;
  std::int64_t current = topic_id;
  // `all` does not change during the walk; the condition only saves the parent queries when
  // nothing is shared.
  while (!all.empty()) {
    for (auto& s : all)
      if (s.art == "topic" && s.lokal_id == current) return std::optional(std::move(s));
    // A damaged tree with a cycle ends the walk instead of looping.
    visited.push_back(current);
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM topics WHERE id = ?1", current));
    if (!parent || !*parent || std::ranges::find(visited, **parent) != visited.end()) break;
    current = **parent;
  }
  return std::optional<Staffelstab>();
}

// Leaves `partner` and `lauf` in the row as they are, so the next hand-over continues the
// numbering. An item without a baton row is not_found, in contrast to end_baton, which accepts
// that case.
Result<void> take_back(Connection& conn, std::string_view art, std::int64_t id) {
  HW_TRY(uid, root_uid(conn, art, id));
  HW_TRY(changed, conn.execute(
                      "UPDATE staffelstab SET inhaber = 'ich', weitergegeben_am = NULL, seit = datetime('now'), "
                      "stab_gewechselt = 1 WHERE wurzel_uid = ?1",
                      uid));
  if (changed == 0) return fail(AppError::not_found());
  // Run number 0 marks an event without a package; last_lauf takes the maximum, so this entry
  // cannot lower or raise the highest known number.
  return record_event(conn, uid, "zurueckgeholt", "", 0);
}

// Ending a baton that does not exist succeeds and writes no history, so a repeated call is
// harmless and leaves a single "beendet" entry.
Result<void> end_baton(Connection& conn, std::string_view art, std::int64_t id) {
  HW_TRY(uid, root_uid(conn, art, id));
  // Read before the DELETE: the closing history row carries the number on, and last_lauf still
  // finds it there once the baton's row is gone.
  HW_TRY(lauf, conn.query_value<std::int64_t>("SELECT lauf FROM staffelstab WHERE wurzel_uid = ?1", uid));
  if (!lauf) return {};
  HW_CHECK(conn.execute("DELETE FROM staffelstab WHERE wurzel_uid = ?1", uid));
  return record_event(conn, uid, "beendet", "", *lauf);
}

// SQLite's two-argument max gives NULL as soon as one argument is NULL, hence a COALESCE around
// each side. With no baton row and a history up to 4 the result is max(0, 4) = 4; a root never
// seen gives 0.
Result<std::int64_t> last_lauf(Connection& conn, std::string_view wurzel_uid) {
  HW_TRY(v, conn.query_value<std::int64_t>(
                "SELECT max(COALESCE((SELECT lauf FROM staffelstab WHERE wurzel_uid = ?1), 0), "
                "COALESCE((SELECT max(lauf) FROM staffelstab_verlauf WHERE wurzel_uid = ?1), 0))",
                wurzel_uid));
  return v.value_or(0);
}

// The name in the package comes first, then the partner stored with the baton. An empty string
// means that no usable name is known; partner_label turns it into a phrase for display.
Result<std::string> partner_of(Connection& conn, const transfer::StaffelstabX& package) {
  if (!text::is_blank(package.von_name)) return trimmed(package.von_name);
  HW_TRY(known, conn.query_value<std::string>("SELECT partner FROM staffelstab WHERE wurzel_uid = ?1", package.wurzel));
  if (known) {
    std::string p = trimmed(*known);
    // A stored partner equal to the package's `von` is not accepted as a name and falls through to
    // the empty result.
    if (p != package.von) return p;
  }
  return std::string();
}

Result<std::string> partner_label(Connection& conn, const transfer::StaffelstabX& package) {
  HW_TRY(p, partner_of(conn, package));
  if (p.empty()) return std::string(i18n::tr("einer anderen HallWerk-Installation", "another HallWerk installation"));
  return p;
}

// The result contains the topic itself. UNION, unlike UNION ALL, drops ids already found, so the
// recursion also ends in a tree with a cycle. The start id is not checked for existence.
Result<std::vector<std::int64_t>> topic_subtree(Connection& conn, std::int64_t topic_id) {
  HW_TRY(ids, conn.query_column<std::int64_t>(
                  "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION "
                  "SELECT t.id FROM topics t JOIN sub s ON t.parent_id = s.id) SELECT id FROM sub",
                  topic_id));
  return ids;
}

// Builds a file name from the item's name, the first eight characters of the uid and the run
// number. "Brüche & Terme 1/2" with uid "a1b2c3d4e5" and run 3 becomes "Brüche - Terme
// 1-2-a1b2c3d4-3.hwx". The number keeps successive packages of one root apart.
std::string package_file_name(std::string_view name, std::string_view wurzel_uid, std::int64_t lauf) {
  std::string mapped;
  for (char32_t c : text::decode(name)) {
    bool keep;
    // Within ASCII only letters, digits, blank, '-' and '_' pass. Path separators, dots and quotes
    // turn into '-', so a name cannot lead into another folder or bring its own extension.
    if (c < 0x80) {
      const char a = static_cast<char>(c);
      keep = (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == ' ' || a == '-' ||
             a == '_';
    } else {
      // Letters and digits of other scripts stay, so umlauts survive; other characters beyond
      // ASCII become '-' too.
      keep = text::is_alphabetic(c) || text::is_numeric(c);
    }
    text::append_utf8(mapped, keep ? c : U'-');
  }
  // Only the blank is white space after the mapping.
  std::string joined = text::collapse_white_space(mapped);
  // Shortened before the suffix is added, so a long name never cuts into the uid or the run
  // number.
  joined = text::truncate_chars(joined, 60);
  if (joined.empty()) joined = "Paket";
  return joined + "-" + std::string(wurzel_uid.substr(0, 8)) + "-" + std::to_string(lauf) + ".hwx";
}

// Builds the bundle and its baton header, while its own statements only read. The run number is a
// proposal until record_hand_over stores it: two preparations without a recording in between get
// the same one. An `art` other than "topic" or "playlist" is refused.
Result<HandOver> prepare_hand_over(Connection& conn, std::string_view art, std::int64_t id, std::string_view partner,
                                   bool stab, std::string_view von, std::string_view von_name) {
  HandOver out;
  if (art == "topic") {
    HW_TRY(b, transfer::export_topic(conn, id));
    out.bundle = std::move(b);
    HW_TRY(name, conn.query_value<std::string>("SELECT name FROM topics WHERE id = ?1", id));
    if (!name) return fail(AppError::not_found());
    out.name = std::move(*name);
  } else if (art == "playlist") {
    HW_TRY(b, transfer::export_playlists(conn, {id}));
    out.bundle = std::move(b);
    HW_TRY(name, conn.query_value<std::string>("SELECT name FROM playlists WHERE id = ?1", id));
    if (!name) return fail(AppError::not_found());
    out.name = std::move(*name);
  } else {
    return fail(AppError::invalid("art"));
  }
  HW_TRY(uid, root_uid(conn, art, id));

  HW_TRY(row, conn.query<std::string, std::string>("SELECT inhaber, partner FROM staffelstab WHERE wurzel_uid = ?1", uid));
  // Does not look at `stab`, so while the partner holds the baton, even a read copy is refused.
  if (!row.empty() && std::get<0>(row.front()) == "andere")
    return fail(AppError::invalid(std::string(i18n::tr("Der Staffelstab liegt bei", "The baton is with")) + " " +
                                  std::get<1>(row.front()) +
                                  std::string(i18n::tr(" — holen Sie ihn zuerst zurück, bevor Sie weitergeben.",
                                                       " — take it back before handing over."))));

  // Two shared roots must not contain the same topic, or it would have two holders and two run
  // numbers. If topic 5 is shared and lies below 2, handing over 2 finds 5 in the subtree, and
  // handing over 9 below 5 finds it among the ancestors; a sibling of 5 passes. Who holds the
  // other baton does not matter.
  if (art == "topic") {
    std::vector<std::int64_t> ancestors;
    std::int64_t at = id;
    while (true) {
      HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM topics WHERE id = ?1", at));
      // Stops at the top level, at a missing row, or when a parent turns up a second time, which
      // only a cycle can cause.
      if (!parent || !*parent || std::ranges::find(ancestors, **parent) != ancestors.end()) break;
      ancestors.push_back(**parent);
      at = **parent;
    }
    HW_TRY(subtree, topic_subtree(conn, id));
    HW_TRY(batons, list_batons(conn));
    for (const auto& b : batons) {
      // The root's own baton is skipped, otherwise no root could be handed over twice. Batons
      // without a local topic cannot overlap with anything here.
      if (b.art != "topic" || b.wurzel_uid == uid || !b.lokal_id) continue;
      if (std::ranges::find(ancestors, *b.lokal_id) == ancestors.end() &&
          std::ranges::find(subtree, *b.lokal_id) == subtree.end())
        continue;
      return fail(AppError::invalid(
          std::string(i18n::tr("Überschneidet sich mit dem geteilten Thema", "Overlaps with the shared topic")) +
          " „" + b.name + "“" +
          std::string(i18n::tr(" — geben Sie den ganzen geteilten Ast weiter.",
                               " — hand over the whole shared branch instead."))));
    }
  }

  HW_TRY(stored, conn.query_value<std::int64_t>("SELECT lauf FROM staffelstab WHERE wurzel_uid = ?1", uid));
  out.lauf = stored ? *stored + 1 : 1;
  // The package carries UTC in ISO form with 'T' and 'Z', unlike the table columns, which hold the
  // form of datetime('now') with a blank.
  HW_TRY(gesendet, conn.query_value<std::string>("SELECT strftime('%Y-%m-%dT%H:%M:%SZ','now')"));
  // Copies `uid`, since the line after it moves the string into the result. The two names are
  // trimmed; `von` goes in as given.
  out.bundle.staffelstab = transfer::StaffelstabX{uid,  std::string(art), std::string(von), trimmed(von_name),
                                                  trimmed(partner), stab, out.lauf, gesendet.value_or("")};
  out.wurzel_uid = std::move(uid);
  return out;
}

// Stores what prepare_hand_over proposed. The baton's row and its history entry share one
// transaction, and an error in either returns before the commit.
Result<void> record_hand_over(Connection& conn, std::string_view wurzel_uid, std::string_view art,
                              std::string_view partner, std::int64_t lauf, bool stab) {
  HW_TRY(tx, Transaction::begin(conn));
  HW_TRY(seit, db_now(conn));
  const std::string p = trimmed(partner);
  if (stab) {
    // One time value fills both `seit` and `weitergegeben_am`. max() keeps the run number from
    // falling: with 5 stored and 4 recorded, the row stays at 5, while the history entry still
    // shows 4.
    HW_CHECK(conn.execute(
        "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, stab_gewechselt) "
        "VALUES (?1, ?2, 'andere', ?3, ?4, ?5, ?4, 1) "
        "ON CONFLICT(wurzel_uid) DO UPDATE SET inhaber = 'andere', partner = excluded.partner, "
        "seit = excluded.seit, lauf = max(lauf, excluded.lauf), "
        "weitergegeben_am = excluded.weitergegeben_am, stab_gewechselt = 1",
        wurzel_uid, art, p, seit, lauf));
  } else {
    // On an existing row only `lauf` changes; holder, partner and `seit` stay, and the recipient
    // of this copy appears in the history alone. Without a row, the first read copy creates one
    // held by 'ich'.
    HW_CHECK(conn.execute(
        "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am) "
        "VALUES (?1, ?2, 'ich', ?3, ?4, ?5, NULL) "
        "ON CONFLICT(wurzel_uid) DO UPDATE SET lauf = max(lauf, excluded.lauf)",
        wurzel_uid, art, p, seit, lauf));
  }
  HW_CHECK(record_event(conn, wurzel_uid, stab ? "weitergegeben" : "lesefassung", p, lauf));
  HW_CHECK(tx.commit());
  return {};
}

// Gives a folder only if it is set, not blank and a directory right now. The setting itself is not
// deleted, so a drive that comes back is found again without being set anew.
Result<std::optional<std::string>> get_austausch_ordner(Connection& conn) {
  HW_TRY(wert, conn.query_value<std::string>("SELECT wert FROM einstellungen WHERE schluessel = ?1", kOrdnerKey));
  if (!wert || text::is_blank(*wert)) return std::optional<std::string>();
  // The overload with an error code does not throw for a path that cannot be queried; it returns
  // false, which counts as no folder.
  std::error_code ec;
  // A folder that has gone away counts as no folder.
  if (!std::filesystem::is_directory(std::filesystem::path(trimmed(*wert)), ec)) return std::optional<std::string>();
  return std::optional(std::move(*wert));
}

// No value and a blank one both delete the setting. Whether the folder exists is not checked here
// but on each read.
Result<void> set_austausch_ordner(Connection& conn, std::optional<std::string_view> folder) {
  if (folder && !text::is_blank(*folder)) {
    HW_CHECK(conn.execute(
        "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, ?2) "
        "ON CONFLICT(schluessel) DO UPDATE SET wert = excluded.wert",
        kOrdnerKey, trimmed(*folder)));
  } else {
    HW_CHECK(conn.execute("DELETE FROM einstellungen WHERE schluessel = ?1", kOrdnerKey));
  }
  return {};
}

// Describes a package before it is taken over and changes nothing. The name shown is the local
// root's, else `source_name`, else the file name.
Result<PaketInfo> package_info(Connection& conn, const transfer::StaffelstabX& package,
                               const std::optional<std::string>& source_name, std::string_view file_name) {
  std::optional<std::string> local;
  // The values come from a package, so a malformed uid or an unknown `art` is not looked up and
  // the root simply counts as not known here.
  if (transfer::is_valid_uid(package.wurzel) && (package.art == "topic" || package.art == "playlist")) {
    HW_TRY(root, root_by_uid(conn, package.art, package.wurzel));
    if (root) local = std::move(root->second);
  }
  HW_TRY(highest, last_lauf(conn, package.wurzel));
  HW_TRY(label, partner_label(conn, package));
  PaketInfo out;
  out.name = local ? *local : source_name ? *source_name : std::string(file_name);
  out.von_name = std::move(label);
  out.bekannt = local.has_value();
  // With 4 as the highest known number, packages 3 and 4 are stale and 5 is new. A highest number
  // of 0 means the root has no count yet, so nothing is stale.
  out.veraltet = highest > 0 && highest >= package.lauf;
  return out;
}

}  // namespace hw::store::staffelstab

namespace hw::store {

namespace sb = staffelstab;

// The operations from here on run in one with_lock each, so a lookup and the write that relies on
// it, as in take_back, belong to the same hold of the lock.
Result<std::vector<sb::Staffelstab>> staffelstab_liste(Store& store) {
  return store.with_lock([&](Connection& c) { return sb::list_batons(c); });
}
Result<std::optional<sb::Staffelstab>> staffelstab_zustand(Store& store, std::string_view art, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return sb::baton_state(c, art, id); });
}
Result<std::optional<sb::Staffelstab>> staffelstab_fuer_thema(Store& store, std::int64_t topic_id) {
  return store.with_lock([&](Connection& c) { return sb::baton_for_topic(c, topic_id); });
}
// Returns the full history, where list_batons attaches just the latest three entries. It goes
// through the item's id, so the item has to exist locally.
Result<std::vector<sb::VerlaufEintrag>> staffelstab_verlauf(Store& store, std::string_view art, std::int64_t id) {
  return store.with_lock([&](Connection& c) -> Result<std::vector<sb::VerlaufEintrag>> {
    HW_TRY(uid, sb::root_uid(c, art, id));
    return sb::list_verlauf(c, uid, 0);
  });
}
Result<void> staffelstab_zurueckholen(Store& store, std::string_view art, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return sb::take_back(c, art, id); });
}
Result<void> staffelstab_beenden(Store& store, std::string_view art, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return sb::end_baton(c, art, id); });
}
Result<sb::HandOver> staffelstab_prepare_handover(Store& store, std::string_view art, std::int64_t id,
                                                  std::string_view partner, bool stab, std::string_view von,
                                                  std::string_view von_name) {
  return store.with_lock([&](Connection& c) -> Result<sb::HandOver> {
    // Has to precede the export, which then reads the content with the variants in place. It also
    // means that preparing can write to the database; if this step fails, no package is built.
    HW_CHECK(lift::add_german_variants(c));
    return sb::prepare_hand_over(c, art, id, partner, stab, von, von_name);
  });
}
// Takes its arguments in another order than record_hand_over. `art`, `wurzel_uid` and `partner`
// share one type, so a mix-up would compile without a word.
Result<void> staffelstab_record_handover(Store& store, std::string_view art, std::string_view wurzel_uid,
                                         std::int64_t lauf, std::string_view partner, bool stab) {
  return store.with_lock([&](Connection& c) { return sb::record_hand_over(c, wurzel_uid, art, partner, lauf, stab); });
}
Result<std::optional<std::string>> austausch_ordner(Store& store) {
  return store.with_lock([&](Connection& c) { return sb::get_austausch_ordner(c); });
}
Result<void> austausch_ordner_set(Store& store, std::optional<std::string_view> folder) {
  return store.with_lock([&](Connection& c) { return sb::set_austausch_ordner(c, folder); });
}
// Handles one package per call; a caller with several takes the lock anew for each.
Result<sb::PaketInfo> austausch_pakete(Store& store, const transfer::StaffelstabX& package,
                                       const std::optional<std::string>& source_name, std::string_view file_name) {
  return store.with_lock([&](Connection& c) { return sb::package_info(c, package, source_name, file_name); });
}

}  // namespace hw::store
