// Restoring a trash entry, the trash list and the removal of entries, with the tidy-up of
// courses that only stayed for sessions now gone.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "store/core/ids.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "text/text.hpp"

namespace hw::store::papierkorb {

namespace {

using Renumbering = std::unordered_map<RowKey, std::int64_t, RowKeyHash>;

// Only this kind can name a row. Integers past the signed 64-bit range and booleans read from an
// entry are Art::json, so every lookup below passes them by.
bool is_int(const Wert& v) { return v.art == Wert::Art::integer; }

// Gives the value to write in any case: with topics 5 now 12, an integer 5 pointing to topics
// becomes 12, while NULL, text and ids that kept their number come back as they are.
Wert remap_value(const Renumbering& renum, const std::string& table, const Wert& v) {
  if (!is_int(v)) return v;
  auto it = renum.find(RowKey{table, v.i});
  return it == renum.end() ? v : Wert::integer(it->second);
}

// The same lookup as remap_value, but it tells "not moved" apart from a value, so that
// rewrite_entry_ids overwrites only the cells that really change.
std::optional<Wert> moved_id(const Renumbering& renum, const std::string& table, const Wert& v) {
  if (!is_int(v)) return std::nullopt;
  auto it = renum.find(RowKey{table, v.i});
  if (it == renum.end()) return std::nullopt;
  return Wert::integer(it->second);
}

// Every whole number at any depth of nested arrays is a participant id.
void remap_participants(nlohmann::json& v, const Renumbering& renum) {
  // Only arrays are descended into; objects, strings, fractions and booleans stay as they are.
  if (v.is_array()) {
    for (auto& e : v) remap_participants(e, renum);
  } else if (v.is_number_integer()) {
    const auto id = v.get<std::int64_t>();
    // Above INT64_MAX the conversion to `id` wraps (2^64 - 1 becomes -1) and could match a real
    // key, so such numbers are left alone before `id` is used.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return;
    auto it = renum.find(RowKey{"participants", id});
    if (it != renum.end()) v = it->second;
  }
}

// The column that carries the rowid (a single INTEGER primary key), or none.
Result<std::optional<std::string>> rowid_column(Connection& conn, const std::string& table) {
  // One line comes back per primary-key column, so exactly one means a key that is not composite.
  // Only the declared type INTEGER, in any letter case, makes such a column the rowid itself; INT,
  // for example, does not, and insert_of then has to name the rowid separately.
  HW_TRY(cols, conn.query<std::string, std::string, std::int64_t>(
                   "SELECT name, type, pk FROM pragma_table_info(?1) WHERE pk > 0", table));
  if (cols.size() == 1 && text::to_lower(std::get<1>(cols[0])) == "integer") return std::get<0>(cols[0]);
  return std::optional<std::string>();
}

std::string restore_first(const std::string& titel) {
  return std::string(i18n::tr("stellen Sie zuerst", "restore")) + " „" + titel + "“ " +
         std::string(i18n::tr("aus dem Papierkorb wieder her", "from the recycle bin first"));
}

// The first other entry (ascending id) whose removed rows hold `key`.
const Eintrag* holder_of(const std::vector<Eintrag>& others, const RowKey& key) {
  // Each call collects the removed rows of the entries anew. That is acceptable because row_values
  // asks only when a reference to a dead row can be neither cleared nor followed by dropping the
  // row.
  for (const auto& e : others) {
    if (own_rows(e.inhalt).contains(key)) return &e;
  }
  return nullptr;
}

// An old value that cannot go back into the live table because its row is itself in the entry's
// `tot`. `value` already carries the new rowids, so update_other_entries can store it as it is.
struct Pending {
  std::string table;
  std::int64_t rowid;
  std::string column;
  Wert value;
};

// Renumbers the references another entry holds to rows restored under new rowids.
Result<void> rewrite_entry_ids(Connection& conn, Inhalt& inhalt, const Renumbering& subset) {
  for (auto& [name, t] : inhalt.tabellen) {
    HW_TRY(fks, foreign_keys(conn, name));
    for (auto& [rowid, values] : t.geloescht) {
      // A stored row may hold fewer values than there are columns, so both lengths bound the loop.
      for (std::size_t i = 0; i < values.size() && i < t.spalten.size(); ++i) {
        auto fk = fks.find(t.spalten[i]);
        if (fk == fks.end()) continue;
        if (auto moved = moved_id(subset, fk->second.tabelle, values[i])) values[i] = *moved;
      }
    }
    for (auto& [rowid, changed] : t.geaendert) {
      // The changed row may itself be one that came back under a new number; without this the
      // entry would later apply its old value to whichever row now has the old number.
      if (auto it = subset.find(RowKey{name, rowid}); it != subset.end()) rowid = it->second;
      for (auto& [col, pair] : changed) {
        auto fk = fks.find(col);
        if (fk == fks.end()) continue;
        // Only the value before the deletion is renumbered. The second of the pair is what
        // put_changes_back compares with the live column, and it stays as recorded.
        if (auto moved = moved_id(subset, fk->second.tabelle, pair.first)) pair.first = *moved;
      }
    }
  }
  return {};
}

// New rowids for the removed rows whose rowid is taken now.
struct Renumbered {
  // Keyed by table and old rowid, giving the new rowid. A row that gets its old number back has no
  // key here, so a failed lookup means "unchanged".
  Renumbering renum;
  // Lets row_values leave `rounds_json` unparsed, and its text exactly as stored, when no
  // participant got a new number.
  bool participants_moved = false;
};

// 1. New rowids above both the live rows and every removed row of the table.
Result<Renumbered> new_rowids(Connection& conn, const Inhalt& inhalt) {
  Renumbered out;
  Renumbering& renum = out.renum;
  for (const auto& [name, t] : inhalt.tabellen) {
    HW_TRY(live_max, conn.query_value<std::int64_t>("SELECT COALESCE(MAX(rowid), 0) FROM " + quote_identifier(name)));
    std::int64_t next = live_max.value_or(0);
    // Nor an id the table handed out before and lost since.
    if (std::find(std::begin(kMarkedTables), std::end(kMarkedTables), name) != std::end(kMarkedTables)) {
      HW_TRY(top, highest_id(conn, name));
      next = std::max(next, top);
    }
    // All removed rows count before the first number is given out. Say the live rows reach 7, rows
    // 5 and 8 were removed and 5 is taken: `next` becomes 8 and row 5 gets 9. Without this pass it
    // would get 8 and collide with the other returning row.
    for (const auto& row : t.geloescht) next = std::max(next, row.first);
    for (const auto& row : t.geloescht) {
      HW_TRY(taken, row_exists(conn, name, row.first));
      if (!taken) continue;
      // Past the largest rowid lies no id above all others: refused, the rows stay in the trash.
      if (next == std::numeric_limits<std::int64_t>::max()) {
        return fail(invalid_tr("Papierkorb: keine freie Nummer mehr in " + name + ", nichts wiederhergestellt",
                               "Trash: no free id left in " + name + ", nothing restored"));
      }
      renum[RowKey{name, row.first}] = ++next;
      out.participants_moved = out.participants_moved || name == "participants";
    }
  }
  return out;
}

// How one table's removed rows are inserted again.
struct Einfuegen {
  // `name` and `t` refer into the Inhalt being restored, and the two iterators point into
  // `t.spalten`, so this must not outlive that Inhalt or see its columns changed.
  const std::string& name;
  const Tabelle& t;
  std::map<std::string, Verweis> fks;
  std::optional<std::string> rowid_col;
  std::vector<std::string>::const_iterator entity_at;
  // Set when `entity_id` has to be renumbered by the table that the row's own `entity` value
  // names.
  bool entity_rule = false;
  std::vector<std::string>::const_iterator uid_at;
  bool uid_rule = false;
  std::string sql;
  // Number of placeholders in `sql`: one per column, plus one when the rowid is written
  // separately. insert_removed checks each row against it before binding.
  std::size_t params = 0;
};

Result<Einfuegen> insert_of(Connection& conn, const std::string& name, const Tabelle& t) {
  HW_TRY(fks, foreign_keys(conn, name));
  HW_TRY(rowid_col, rowid_column(conn, name));
  Einfuegen e{name, t, std::move(fks), std::move(rowid_col), {}, false, {}, false, {}, 0};
  // A sample_sets row that would clash with one already there is skipped, where in another table
  // the clash would fail the whole restore.
  const bool or_ignore = name == "sample_sets";
  e.entity_at = std::find(t.spalten.begin(), t.spalten.end(), "entity");
  e.entity_rule = or_ignore && e.entity_at != t.spalten.end();
  e.uid_at = std::find(t.spalten.begin(), t.spalten.end(), "uid");
  e.uid_rule = e.uid_at != t.spalten.end() &&
               (name == "topics" || name == "scenarios" || name == "questions" || name == "playlists");

  std::string& sql = e.sql;
  sql = or_ignore ? "INSERT OR IGNORE INTO " : "INSERT INTO ";
  sql += quote_identifier(name) + " (";
  e.params = t.spalten.size();
  // Without a column that carries the rowid SQLite would pick a number itself, and the one settled
  // by new_rowids would be lost. It goes first, which is why insert_removed puts its value at the
  // front.
  if (!e.rowid_col) {
    sql += "\"rowid\"";
    ++e.params;
  }
  for (std::size_t i = 0; i < t.spalten.size(); ++i) {
    // The first column needs a comma only when "rowid" stands before it: columns a, b give ("a",
    // "b") or ("rowid", "a", "b").
    if (i || !e.rowid_col) sql += ", ";
    sql += quote_identifier(t.spalten[i]);
  }
  sql += ") VALUES (";
  for (std::size_t i = 0; i < e.params; ++i) sql += i ? ", ?" : "?";
  sql += ")";
  return e;
}

// The values a removed row is inserted with, its references moved to the new rowids; none
// when it goes with a row deleted for good since.
Result<std::optional<std::vector<Wert>>> row_values(const Einfuegen& e, const std::vector<Wert>& stored,
                                                    std::int64_t rowid, const RowKeySet& dead,
                                                    const std::vector<Eintrag>& others, const Renumbered& r) {
  const std::string& name = e.name;
  const Tabelle& t = e.t;
  const Renumbering& renum = r.renum;
  std::vector<Wert> values;
  const std::size_t n = std::min(stored.size(), t.spalten.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& c = t.spalten[i];
    const Wert& v = stored[i];
    if (e.rowid_col && c == *e.rowid_col) {
      values.push_back(Wert::integer(rowid));
    } else if (auto fk = e.fks.find(c); fk != e.fks.end()) {
      const Verweis& ref = fk->second;
      // The key's own action is tried first: SET NULL clears the reference, CASCADE drops the row
      // as the later deletion would have done. Only for other keys does it matter whether another
      // entry still holds the target, since then restoring that entry first can help.
      if (is_int(v) && dead.contains(RowKey{ref.tabelle, v.i})) {
        const RowKey target{ref.tabelle, v.i};
        if (ref.set_null) {
          values.push_back(Wert::null());
        } else if (ref.cascade) {
          return std::optional<std::vector<Wert>>();
        } else if (const Eintrag* holder = holder_of(others, target)) {
          return fail(AppError::invalid(restore_first(holder->titel)));
        } else if ((name == "sessions" && c == "playlist_id") ||
                   (name == "session_questions" && c == "playlist_item_id")) {
          // These two references are given up instead of blocking the restore, but only once no
          // other entry holds the target.
          values.push_back(Wert::null());
        } else {
          return fail(invalid_tr("es wurde inzwischen endgültig gelöscht", "it has since been deleted permanently"));
        }
      } else {
        values.push_back(remap_value(renum, ref.tabelle, v));
      }
    } else if (e.entity_rule && c == "entity_id" &&
               static_cast<std::size_t>(e.entity_at - t.spalten.begin()) < stored.size()) {
      // `entity_id` is handled here only when it is no declared foreign key, so the target table
      // comes from the same row: entity "course" with entity_id 4, and courses 4 now 12, gives 12.
      // An entity not listed keeps its id.
      const Wert& entity = stored[static_cast<std::size_t>(e.entity_at - t.spalten.begin())];
      const std::string target = entity.art != Wert::Art::text ? ""
                                 : entity.s == "topic"         ? "topics"
                                 : entity.s == "course"        ? "courses"
                                 : entity.s == "playlist"      ? "playlists"
                                                               : "";
      values.push_back(target.empty() ? v : remap_value(renum, target, v));
    } else if (name == "course_group_sets" && c == "rounds_json" && r.participants_moved &&
               v.art == Wert::Art::text) {
      auto parsed = ::hw::json::parse_lenient(v.s);
      if (!parsed) {
        // Text that does not parse goes back as stored, so a damaged value does not stop the
        // restore.
        values.push_back(v);
      } else {
        remap_participants(*parsed, renum);
        values.push_back(Wert::text(json::dump(*parsed)));
      }
    } else {
      values.push_back(v);
    }
  }
  return std::optional(std::move(values));
}

// 2. The removed rows.
Result<void> insert_removed(Connection& conn, const Inhalt& inhalt, const RowKeySet& dead,
                            const std::vector<Eintrag>& others, const Renumbered& r) {
  // Tables come in name order, not parents first, so a row may be inserted before the one it
  // refers to. This relies on the deferred foreign keys that restore() switches on.
  for (const auto& [name, t] : inhalt.tabellen) {
    if (t.geloescht.empty()) continue;
    HW_TRY(e, insert_of(conn, name, t));
    for (const auto& [old_rowid, stored] : t.geloescht) {
      const auto renumbered = r.renum.find(RowKey{name, old_rowid});
      const std::int64_t rowid = renumbered == r.renum.end() ? old_rowid : renumbered->second;
      HW_TRY(kept, row_values(e, stored, rowid, dead, others, r));
      if (!kept) continue;
      std::vector<Wert>& values = *kept;
      if (e.uid_rule) {
        const auto u = static_cast<std::size_t>(e.uid_at - t.spalten.begin());
        if (u < values.size() && values[u].art == Wert::Art::text) {
          // The count also sees rows inserted earlier in this restore, so two returning rows
          // cannot end up with the same uid either.
          HW_TRY(used, conn.query_value<std::int64_t>("SELECT count(*) FROM " + quote_identifier(name) +
                                                          " WHERE uid = ?1",
                                                      values[u].s));
          if (used.value_or(0) > 0) values[u] = Wert::null();  // the insert trigger gives a fresh one
        }
      }
      if (!e.rowid_col) values.insert(values.begin(), Wert::integer(rowid));
      // Reached when the entry holds fewer values for a row than its column list has names.
      // Binding such a row would leave placeholders unset, which SQLite reads as NULL.
      if (values.size() != e.params) return fail(AppError::db(SQLITE_RANGE, "wrong parameter count"));
      HW_TRY(st, conn.prepare_cached(e.sql));
      for (std::size_t i = 0; i < values.size(); ++i) bind_value(st, static_cast<int>(i + 1), json_to_value(values[i]));
      HW_CHECK(st.run());
    }
  }
  return {};
}

// 3. Changed values back where the column still holds what the deletion left. Those of
// rows not restored are returned for the entries that hold them.
Result<std::vector<Pending>> put_changes_back(Connection& conn, const Inhalt& inhalt, const RowKeySet& dead,
                                              const Renumbering& renum) {
  std::vector<Pending> pending;
  for (const auto& [name, t] : inhalt.tabellen) {
    HW_TRY(fks, foreign_keys(conn, name));
    for (const auto& [rowid, changed] : t.geaendert) {
      for (const auto& [c, pair] : changed) {
        const auto& [old_value, new_value] = pair;
        auto fk = fks.find(c);
        // The old target is gone, so the column keeps what the deletion left in it.
        if (fk != fks.end() && is_int(old_value) && dead.contains(RowKey{fk->second.tabelle, old_value.i})) continue;
        Wert value = fk != fks.end() ? remap_value(renum, fk->second.tabelle, old_value) : old_value;
        // The changed row was deleted later itself, so there is no live row to update, and its
        // number may belong to a different row by now.
        if (dead.contains(RowKey{name, rowid})) {
          pending.push_back(Pending{name, rowid, c, std::move(value)});
          continue;
        }
        // IS also matches NULL with NULL, which `=` does not. If the deletion turned 4 into NULL
        // and row 4 is back as 12, the column becomes 12 while it is still NULL; if someone has
        // set it to 7 since, no row matches and 7 stays.
        HW_TRY(st, conn.prepare_cached("UPDATE " + quote_identifier(name) + " SET " + quote_identifier(c) +
                                       " = ?1 WHERE rowid = ?2 AND " + quote_identifier(c) + " IS ?3"));
        bind_value(st, 1, json_to_value(value));
        st.bind(2, rowid);
        bind_value(st, 3, json_to_value(new_value));
        HW_CHECK(st.run());
      }
    }
  }
  return pending;
}

// 4. The entry goes; the others follow what came back.
Result<void> update_other_entries(Connection& conn, const Inhalt& inhalt, const std::vector<Eintrag>& others,
                                  const Renumbering& renum, const std::vector<Pending>& pending, std::int64_t id) {
  HW_CHECK(conn.execute("DELETE FROM papierkorb WHERE id = ?1", id));
  const RowKeySet restored = own_rows(inhalt);
  for (const auto& other : others) {
    Inhalt copy = other.inhalt;
    bool changed = false;
    // Holds only the moves of rows in this entry's own `tot`. If the entry refers to number 5
    // without listing it there, it means the live row 5, not the returning one that had to give
    // way to it.
    Renumbering subset;
    const auto before = copy.tot.size();
    std::erase_if(copy.tot, [&](const RowKey& k) {
      if (!restored.contains(k)) return false;
      if (auto it = renum.find(k); it != renum.end()) subset.insert(*it);
      return true;
    });
    if (copy.tot.size() != before) {
      changed = true;
      if (!subset.empty()) HW_CHECK(rewrite_entry_ids(conn, copy, subset));
    }
    // Example: entry A changed a column of row 9 from 3 to NULL, then row 9 went into entry B with
    // that NULL. Restoring A writes 3 into B's stored row, so a later restore of B brings row 9
    // back with its reference.
    for (const auto& p : pending) {
      auto t = copy.tabellen.find(p.table);
      if (t == copy.tabellen.end()) continue;
      auto col = std::find(t->second.spalten.begin(), t->second.spalten.end(), p.column);
      if (col == t->second.spalten.end()) continue;
      const auto k = static_cast<std::size_t>(col - t->second.spalten.begin());
      for (auto& [rowid, values] : t->second.geloescht) {
        if (rowid != p.rowid || k >= values.size()) continue;
        values[k] = p.value;
        changed = true;
      }
    }
    // Entries that neither listed a returning row nor hold a pending one are not written again.
    if (changed) HW_CHECK(update_entry(conn, other.id, copy));
  }
  return {};
}

// The order matters. All new numbers are settled before the first insert, because a row just put
// back under its old number would otherwise count as taken, and because references between tables
// need the complete map.
Result<void> restore_rows(Connection& conn, const Inhalt& inhalt, const RowKeySet& dead,
                          const std::vector<Eintrag>& others, std::int64_t id) {
  HW_TRY(r, new_rowids(conn, inhalt));
  HW_CHECK(insert_removed(conn, inhalt, dead, others, r));
  HW_TRY(pending, put_changes_back(conn, inhalt, dead, r.renum));
  return update_other_entries(conn, inhalt, others, r.renum, pending, id);
}

}  // namespace

// Reading the entry and loading the others happens before the savepoint, so a failure up to there
// has nothing to undo. From the savepoint on, every error ends in the same rollback and the same
// headline, with the cause attached.
Result<void> restore(Connection& conn, std::int64_t id) {
  HW_TRY(text, conn.query_value<std::optional<std::string>>("SELECT inhalt FROM papierkorb WHERE id = ?1", id));
  // The outer optional is empty when no such entry exists, the inner one when its content is NULL;
  // both are reported as gone.
  if (!text || !*text) return fail(invalid_tr("Nicht mehr im Papierkorb", "No longer in the recycle bin"));
  auto inhalt = read_inhalt(**text);
  if (!inhalt) return fail(AppError::invalid(inhalt.error().message()));
  const RowKeySet dead(inhalt->tot.begin(), inhalt->tot.end());
  HW_TRY(others, load_entries(conn, id));
  HW_CHECK(conn.exec("SAVEPOINT restore_entry; PRAGMA defer_foreign_keys = ON"));
  auto r = restore_rows(conn, *inhalt, dead, others, id);
  if (r) {
    // Deferred foreign-key violations surface here.
    if (auto rel = conn.exec("RELEASE restore_entry"); !rel) r = fail(AppError::db(std::move(rel.error())));
  }
  // Past this point the savepoint is still open, even when the RELEASE itself failed. ROLLBACK TO
  // undoes the work but keeps the savepoint, so a RELEASE has to close it. Their own result is
  // dropped in favour of the first error.
  if (r) return {};
  (void)conn.exec("ROLLBACK TO restore_entry; RELEASE restore_entry");
  return fail(invalid_tr("Wiederherstellen nicht möglich — inzwischen fehlt etwas, worauf der Eintrag verweist",
                         "Cannot restore — something the entry refers to no longer exists", r.error().message()));
}

Result<std::vector<Papierkorbeintrag>> list(Connection& conn) {
  // The expiry is worked out at each listing from the current retention, such as "+30 days", so
  // changing the retention moves the end of every entry.
  const std::string modifier = "+" + std::to_string(get_frist_tage(conn)) + " days";
  HW_TRY(rows, conn.query<std::int64_t, std::string, std::string, std::string, std::optional<std::string>, std::string>(
                   "SELECT id, art, titel, geloescht_am, inhalt, datetime(geloescht_am, ?1)\n"
                   "  FROM papierkorb ORDER BY id DESC",
                   modifier));
  std::vector<Papierkorbeintrag> out;
  out.reserve(rows.size());
  for (auto& [id, art, titel, am, inhalt, endet] : rows) {
    // An entry whose content is NULL or does not read stays in the list with 0 rows, so it can
    // still be seen and removed.
    std::int64_t zeilen = 0;
    if (inhalt) {
      if (auto in = read_inhalt(*inhalt)) zeilen = count_rows(*in);
    }
    out.push_back(Papierkorbeintrag{id, std::move(art), std::move(titel), std::move(am), std::move(endet), zeilen});
  }
  return out;
}

Result<std::int64_t> purge_expired(Connection& conn) {
  const std::string modifier = "-" + std::to_string(get_frist_tage(conn)) + " days";
  // The comparison is between texts and follows time only while `geloescht_am` has the form
  // datetime() gives. It is strict: an entry exactly as old as the retention stays.
  HW_TRY(n, conn.execute("DELETE FROM papierkorb WHERE geloescht_am < datetime('now', ?1)", modifier));
  // Comes after the deletion, since an entry just dropped may have been the last thing keeping a
  // course. The courses removed here are not part of the returned number.
  HW_CHECK(prune_taken_over_courses(conn));
  return n;
}

}  // namespace hw::store::papierkorb

namespace hw::store {

Result<std::vector<papierkorb::Papierkorbeintrag>> papierkorb_list(Store& store) {
  return store.with_lock([](Connection& c) { return papierkorb::list(c); });
}

Result<void> papierkorb_restore(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return papierkorb::restore(c, id); });
}

// An unknown id is no error, unlike in restore: the DELETE matches nothing and the tidy-up still
// runs.
Result<void> papierkorb_delete(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    HW_CHECK(c.execute("DELETE FROM papierkorb WHERE id = ?1", id));
    HW_CHECK(papierkorb::prune_taken_over_courses(c));
    return {};
  });
}

// Returns the number of entries removed, without the courses that the tidy-up takes along.
Result<std::int64_t> papierkorb_empty(Store& store) {
  return store.with_lock([](Connection& c) -> Result<std::int64_t> {
    HW_TRY(n, c.execute("DELETE FROM papierkorb"));
    HW_CHECK(papierkorb::prune_taken_over_courses(c));
    return n;
  });
}

Result<std::int64_t> papierkorb_frist(Store& store) {
  // The return type is spelled out because get_frist_tage gives a plain number, not a Result.
  return store.with_lock([](Connection& c) -> Result<std::int64_t> { return papierkorb::get_frist_tage(c); });
}

// Entries are not touched here; a shorter retention takes effect on them at the next
// purge_expired.
Result<std::int64_t> papierkorb_frist_set(Store& store, std::int64_t tage) {
  return store.with_lock([&](Connection& c) { return papierkorb::set_frist_tage(c, tage); });
}

Result<std::int64_t> papierkorb_purge_expired(Store& store) {
  return store.with_lock([](Connection& c) { return papierkorb::purge_expired(c); });
}

}  // namespace hw::store
