// Entries and the bookkeeping after a store operation: what each entry needs from
// outside, the rows gone for good since, and forgetting a purged course's entries.
#include "store/papierkorb/detail.hpp"

#include <algorithm>
#include <unordered_set>

#include "json/json.hpp"
#include "store/core/settings.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::store::papierkorb {
// ---- entries ------------------------------------------------------------------------------

std::string fetch_title(Connection& conn, std::string_view sql, std::int64_t id) {
  auto v = conn.query_value<std::optional<std::string>>(sql, id);
  if (!v || !*v || !**v) return {};
  return ***v;
}

std::int64_t get_frist_tage(Connection& conn) { return read_number_setting(conn, kFristKey, 30, 1, 3650); }

Result<std::int64_t> set_frist_tage(Connection& conn, std::int64_t tage) {
  if (tage < 1 || tage > 3650) {
    return fail(invalid_tr("Die Löschfrist muss zwischen 1 und 3650 Tagen liegen", "The retention period must be between 1 and 3650 days"));
  }
  HW_CHECK(write_setting(conn, kFristKey, util::decimal(tage)));
  return tage;
}

Result<std::vector<Eintrag>> load_entries(Connection& conn, std::optional<std::int64_t> except) {
  HW_TRY(rows, conn.query<std::int64_t, std::string, std::string>(
                   "SELECT id, titel, inhalt FROM papierkorb WHERE ?1 IS NULL OR id <> ?1 ORDER BY id", except));
  std::vector<Eintrag> out;
  for (auto& [id, titel, text] : rows) {
    auto in = read_inhalt(text);
    if (!in) continue;
    out.push_back(Eintrag{id, std::move(titel), std::move(*in)});
  }
  return out;
}

Result<void> update_entry(Connection& conn, std::int64_t id, const Inhalt& inhalt) {
  std::string text;
  try {
    text = inhalt.serialize();
  } catch (const std::exception& e) {
    return fail(AppError::invalid(e.what()));
  }
  HW_CHECK(conn.execute("UPDATE papierkorb SET inhalt = ?2 WHERE id = ?1", id, text));
  return {};
}

Result<std::map<std::string, Verweis>> foreign_keys(Connection& conn, std::string_view table) {
  HW_TRY(st, conn.prepare("PRAGMA foreign_key_list(" + quote_identifier(table) + ")"));
  std::map<std::string, Verweis> out;
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    const std::string action = text::to_lower(st.text(6));
    out.insert_or_assign(st.text(3), Verweis{st.text(2), action == "set null", action == "cascade"});
  }
  return out;
}

Result<bool> row_exists(Connection& conn, std::string_view table, std::int64_t rowid) {
  HW_TRY(v, conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM " + quote_identifier(table) + " WHERE rowid = ?1)",
                                    rowid));
  return v.value_or(false);
}

RowKeySet own_rows(const Inhalt& inhalt) {
  RowKeySet out;
  inhalt.held_rows(out);
  return out;
}

Result<RowKeySet> outside_rows(Connection& conn, const Inhalt& inhalt) {
  Aussen aussen;
  for (const auto& [name, t] : inhalt.tabellen) {
    std::vector<std::int64_t> ids;
    ids.reserve(t.geloescht.size());
    for (const auto& row : t.geloescht) ids.push_back(row.first);
    aussen.own(name, std::move(ids));
  }
  for (const auto& [name, t] : inhalt.tabellen) {
    HW_TRY(fks, foreign_keys(conn, name));
    for (std::size_t c = 0; c < t.spalten.size(); ++c) {
      auto it = fks.find(t.spalten[c]);
      if (it == fks.end()) continue;
      std::unordered_set<std::int64_t> seen;  // a key is built once per value
      for (const auto& [rowid, values] : t.geloescht) {
        if (c < values.size() && values[c].art == Wert::Art::integer && seen.insert(values[c].i).second)
          aussen.key(it->second.tabelle, values[c].i);
      }
    }
    aussen.changed(name, fks, t.geaendert);
  }
  return std::move(aussen.rows);
}

namespace {

// The rows outside the entry that it needs and that are not in its `tot` yet.
Result<std::vector<RowKey>> still_needed(Connection& conn, const Inhalt& inhalt) {
  RowKeySet dead(inhalt.tot.begin(), inhalt.tot.end());
  HW_TRY(needed, outside_rows(conn, inhalt));
  std::vector<RowKey> out;
  for (const auto& k : needed)
    if (!dead.contains(k)) out.push_back(k);
  return out;
}

}  // namespace

Result<std::vector<std::int64_t>> referenced_ids(Connection& conn, std::string_view table) {
  // Only an entry that holds rows of `table` itself or of a table with a foreign key to
  // it can need one of its rows; the others are passed over without reading their
  // content. A name of those tables stands in an entry as the key `"name":`, which the
  // content of a cell may also hold: such an entry is read and needs nothing.
  HW_TRY(names, conn.query_column<std::string>(
                    "SELECT m.name FROM sqlite_master m, pragma_foreign_key_list(m.name) f\n"
                    " WHERE m.type = 'table' AND f.\"table\" = ?1\n"
                    "UNION SELECT ?1",
                    table));
  std::string needles = "[";
  for (const auto& name : names) {
    if (needles.size() > 1) needles += ',';
    needles += json::quote(json::quote(name) + ":");
  }
  needles += ']';
  HW_TRY(st, conn.prepare(
                 "SELECT inhalt FROM papierkorb\n"
                 " WHERE EXISTS (SELECT 1 FROM json_each(?1) n WHERE instr(papierkorb.inhalt, n.value) > 0)\n"
                 " ORDER BY id"));
  st.bind(1, needles);
  std::vector<std::int64_t> ids;
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    HW_TRY(text, st.read<std::string>(0));
    auto inhalt = read_inhalt(text);
    if (!inhalt) continue;  // an entry that does not read needs nothing
    HW_TRY(needed, still_needed(conn, *inhalt));
    for (const auto& k : needed)
      if (k.table == table) ids.push_back(k.rowid);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

namespace {

// The content of entry `id`; none when it is gone or does not read.
Result<std::optional<Inhalt>> load_inhalt(Connection& conn, std::int64_t id) {
  HW_TRY(text, conn.query_value<std::string>("SELECT inhalt FROM papierkorb WHERE id = ?1", id));
  if (!text) return std::optional<Inhalt>();
  auto in = read_inhalt(*text);
  if (!in) return std::optional<Inhalt>();
  return std::optional<Inhalt>(std::move(*in));
}

// What entry `id` needs from outside: as kept when this connection stored it and the text
// is still the one written, else read from the entry (nothing when it is gone or does
// not read).
Result<std::vector<RowKey>> entry_needs(Connection& conn, std::int64_t id, std::optional<std::int64_t> version) {
  std::optional<FreshEntry> kept = take_fresh(conn.get(), id);
  if (kept && kept->untouched(conn.get(), version)) return std::move(kept->needed);
  HW_TRY(text, conn.query_value<std::string>("SELECT inhalt FROM papierkorb WHERE id = ?1", id));
  if (!text) return std::vector<RowKey>();
  if (kept && kept->written_as(*text)) return std::move(kept->needed);
  auto inhalt = read_inhalt(*text);
  if (!inhalt) return std::vector<RowKey>();
  return still_needed(conn, *inhalt);
}

// Brings `needed` to the entries stored now: drops the gone, reads the new.
Result<void> refresh(Connection& conn, NeededRows& needed) {
  HW_TRY(version, conn.query_value<std::int64_t>("PRAGMA data_version"));
  if (needed.data_version != version) {
    needed.by_entry.clear();
    needed.data_version = version;
  }
  HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM papierkorb ORDER BY id"));
  std::erase_if(needed.by_entry, [&](const auto& e) { return !std::binary_search(ids.begin(), ids.end(), e.first); });
  // One entry at a time, so that an entry this connection has just stored is taken
  // from what the recording kept instead of being parsed back.
  for (auto id : ids) {
    if (needed.by_entry.contains(id)) continue;
    HW_TRY(rows, entry_needs(conn, id, version));
    needed.by_entry.emplace(id, std::move(rows));
  }
  return {};
}

}  // namespace

Result<void> note_deletions(Connection& conn, std::span<const DeletedRow> rows, bool failed) {
  NeededRows needed;
  return note_deletions(conn, needed, rows, failed);
}

Result<void> note_deletions(Connection& conn, NeededRows& needed, std::span<const DeletedRow> rows, bool failed) {
  if (rows.empty()) return {};
  HW_TRY(any, conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM papierkorb)"));
  if (!any.value_or(false)) {
    needed.by_entry.clear();
    return {};
  }
  HW_CHECK(refresh(conn, needed));

  // Only what the entries need is looked for among the deleted rows, which may be many more.
  RowKeySet all_wanted;
  for (const auto& [id, wanted] : needed.by_entry) all_wanted.insert(wanted.begin(), wanted.end());
  if (all_wanted.empty()) return {};
  // The deleted rows come in runs of one table, and most tables hold no wanted row: only
  // rows of the tables that do are looked up.
  std::unordered_set<std::string_view> wanted_tables;
  for (const auto& k : all_wanted) wanted_tables.insert(k.table);
  RowKeySet hit;
  std::string_view last_table;
  bool last_wanted = wanted_tables.contains(last_table);
  for (const auto& r : rows) {
    if (r.table != last_table) {
      last_table = r.table;
      last_wanted = wanted_tables.contains(last_table);
    }
    if (last_wanted && all_wanted.contains(r)) hit.insert(r);
  }
  if (hit.empty()) return {};

  // All entries or none: a later run must not find some of them noted already.
  std::vector<std::pair<std::int64_t, std::vector<RowKey>>> noted;
  auto done = in_savepoint(conn, "hw_papierkorb_expired", [&]() -> Result<void> {
    for (const auto& [id, wanted] : needed.by_entry) {
      std::vector<RowKey> add;
      for (const auto& k : wanted) {
        if (!hit.contains(k)) continue;
        if (failed) {
          HW_TRY(exists, row_exists(conn, k.table, k.rowid));
          if (exists) continue;
        }
        add.push_back(k);
      }
      if (add.empty()) continue;
      std::sort(add.begin(), add.end(), [](const RowKey& a, const RowKey& b) {
        return a.table != b.table ? a.table < b.table : a.rowid < b.rowid;
      });
      HW_TRY(inhalt, load_inhalt(conn, id));
      if (!inhalt) continue;
      inhalt->tot.insert(inhalt->tot.end(), add.begin(), add.end());
      HW_CHECK(update_entry(conn, id, *inhalt));
      noted.emplace_back(id, std::move(add));
    }
    return {};
  });
  if (!done) return done;
  for (const auto& [id, add] : noted) {
    RowKeySet now_dead(add.begin(), add.end());
    std::erase_if(needed.by_entry[id], [&](const RowKey& k) { return now_dead.contains(k); });
  }
  return {};
}

namespace {

// A removed row of `table` whose `course_id` column holds exactly this integer.
bool holds_course_row(const Inhalt& inhalt, const std::string& table, std::int64_t course_id) {
  auto t = inhalt.tabellen.find(table);
  if (t == inhalt.tabellen.end()) return false;
  const auto& spalten = t->second.spalten;
  auto col = std::find(spalten.begin(), spalten.end(), "course_id");
  if (col == spalten.end()) return false;
  const auto at = static_cast<std::size_t>(col - spalten.begin());
  for (const auto& [rowid, werte] : t->second.geloescht) {
    if (at < werte.size() && werte[at].art == Wert::Art::integer && werte[at].i == course_id) return true;
  }
  return false;
}

}  // namespace

Result<std::int64_t> forget_course(Connection& conn, std::int64_t course_id) {
  HW_TRY(entries, load_entries(conn, std::nullopt));
  return in_savepoint(conn, "hw_papierkorb_forget", [&]() -> Result<std::int64_t> {
    std::int64_t removed = 0;
    for (const auto& e : entries) {
      bool match = false;
      if (auto t = e.inhalt.tabellen.find("courses"); t != e.inhalt.tabellen.end()) {
        for (const auto& row : t->second.geloescht) match = match || row.first == course_id;
      }
      match = match || holds_course_row(e.inhalt, "sessions", course_id) ||
              holds_course_row(e.inhalt, "participants", course_id);
      if (!match) continue;
      HW_TRY(n, conn.execute("DELETE FROM papierkorb WHERE id = ?1", e.id));
      removed += n;
    }
    return removed;
  });
}

}  // namespace hw::store::papierkorb
