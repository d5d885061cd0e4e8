// The row copy of a merge: every taking-part table of `zweit`, parents first, each row
// either matched to a row `main` already has or inserted with an id `main` assigns, and
// every reference rewritten to the ids in `main`. References to rows written later are
// noted and set after the last table.
//
// Two insert triggers are set aside meanwhile and their work done once for all copied
// rows (ids above the table's size before the copy), after the fix-ups: the search
// index's, with which FTS5 wrote the index at the end of every question's statement,
// and the run totals' on answers, whose presence alone gives every answer's insert a
// statement journal. The triggers are then created again from the SQL stored for them,
// so that the schema stays the one the store's open accepts. The copy writes no indexed
// column of a question `main` had. A failure leaves the triggers dropped until the
// caller rolls back its savepoint, which brings them back.
#include <algorithm>
#include <limits>
#include <sqlite3.h>

#include "store/core/rows.hpp"
#include "store/questions/questions.hpp"
#include "store/samples/samples.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

namespace hw::store::zusammenfuehren {

namespace {

using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

// A reference that can be written only once its target row exists.
struct Nachtrag {
  std::string tabelle;
  std::string spalte;
  std::string ziel;
  std::int64_t zeile = 0;
  std::int64_t alte_id = 0;
};

struct Zeile {
  std::optional<std::int64_t> old_id;
  std::vector<Zelle> values;
};

std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string joined_columns(const TabellenAufbau& t) {
  std::string s;
  for (std::size_t i = 0; i < t.spalten.size(); ++i) s += (i ? ", " : "") + ident(t.spalten[i]);
  return s;
}

std::optional<std::size_t> column_index(const TabellenAufbau& t, std::string_view name) {
  for (std::size_t i = 0; i < t.spalten.size(); ++i) {
    if (t.spalten[i] == name) return i;
  }
  return std::nullopt;
}

Result<std::vector<Zeile>> read_rows(const Connection& conn, const TabellenAufbau& t) {
  std::string sql = "SELECT ";
  if (t.hat_id) sql += t.spalten.empty() ? "id" : "id, ";
  sql += joined_columns(t) + " FROM zweit." + ident(t.name);
  if (t.hat_id) sql += " ORDER BY id";
  HW_TRY(st, conn.prepare(sql));
  std::vector<Zeile> rows;
  const int first = t.hat_id ? 1 : 0;
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    Zeile z;
    if (t.hat_id && st.type(0) == ColumnType::integer) z.old_id = st.int64(0);
    z.values.reserve(t.spalten.size());
    for (std::size_t i = 0; i < t.spalten.size(); ++i) z.values.push_back(read_cell(st, first + static_cast<int>(i)));
    rows.push_back(std::move(z));
  }
  return rows;
}

// The processing order: parents before their children. A row's level is one above the
// highest level of the rows its tree columns name; rows on a parent cycle, or below one,
// have no level and come last. Levels are found by an explicit walk, so a hostile chain
// or cycle of any length costs linear time and no recursion.
std::vector<std::size_t> row_order(const TabellenAufbau& t, const std::vector<Zeile>& rows) {
  std::vector<std::size_t> tree;
  for (std::size_t i = 0; i < t.spalten.size(); ++i) {
    const std::string* p = t.parent_of(t.spalten[i]);
    if (p && *p == t.name && !t.spalten[i].starts_with("next_")) tree.push_back(i);
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (tree.empty()) return order;

  std::unordered_map<std::int64_t, std::size_t> by_id;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].old_id) by_id.emplace(*rows[i].old_id, i);
  }
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();  // on or below a cycle
  enum : char { unseen, open, done };
  std::vector<char> state(rows.size(), unseen);
  std::vector<std::size_t> level(rows.size(), 0);
  auto parents = [&](std::size_t r) {
    std::vector<std::size_t> out;
    for (auto c : tree) {
      const Zelle& v = rows[r].values[c];
      if (!v.is_int()) continue;
      if (auto it = by_id.find(v.i); it != by_id.end()) out.push_back(it->second);
    }
    return out;
  };
  for (std::size_t start = 0; start < rows.size(); ++start) {
    if (state[start] == done) continue;
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> stack;
    stack.emplace_back(start, parents(start));
    state[start] = open;
    while (!stack.empty()) {
      auto& [r, ps] = stack.back();
      if (!ps.empty()) {
        const std::size_t p = ps.back();
        ps.pop_back();
        if (state[p] == unseen) {
          state[p] = open;
          auto pp = parents(p);
          stack.emplace_back(p, std::move(pp));
        } else if (state[p] == open) {
          level[r] = kNone;  // a cycle through r
        } else {
          level[r] = (level[p] == kNone || level[r] == kNone) ? kNone : std::max(level[r], level[p] + 1);
        }
        continue;
      }
      const std::size_t finished = r;
      state[finished] = done;
      stack.pop_back();
      if (!stack.empty()) {
        auto& parent_level = level[stack.back().first];
        parent_level = (level[finished] == kNone || parent_level == kNone) ? kNone
                                                                            : std::max(parent_level, level[finished] + 1);
      }
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return level[a] < level[b]; });
  return order;
}

// The parent of column `i` for this row: its foreign key, or for sample_sets' entity_id
// the table its `entity` names.
const std::string* referenced_table(const TabellenAufbau& t, std::size_t i, const std::vector<Zelle>& values,
                                    std::optional<std::size_t> entity) {
  if (t.name == "sample_sets" && t.spalten[i] == "entity_id") {
    static const std::string kTopics = "topics", kCourses = "courses", kPlaylists = "playlists";
    if (!entity || values[*entity].art != ColumnType::text) return nullptr;
    const std::string& e = values[*entity].s;
    if (e == "topic") return &kTopics;
    if (e == "course") return &kCourses;
    if (e == "playlist") return &kPlaylists;
    return nullptr;
  }
  return t.parent_of(t.spalten[i]);
}

// Copied sessions are ended and none is suspended: a suspended one ends when it was
// suspended, an open one at its start. True when a value changed.
struct SessionColumns {
  std::size_t suspended_at, suspend_json, ended_at, started_at;
};
bool end_session(const SessionColumns& c, std::vector<Zelle>& v) {
  bool changed = false;
  if (v[c.suspended_at].art != ColumnType::null) {
    if (v[c.ended_at].art == ColumnType::null) v[c.ended_at] = v[c.suspended_at];
    v[c.suspended_at] = Zelle{};
    v[c.suspend_json] = Zelle{};
    changed = true;
  }
  if (v[c.ended_at].art == ColumnType::null) {
    v[c.ended_at] = v[c.started_at];
    changed = true;
  }
  return changed;
}

// What the copy keeps from table to table.
struct Kopie {
  SampleRows main_samples;
  SampleRows zweit_samples;
  NameSet listed;
  std::unordered_map<std::string, IdMap> id_map;
  NameSet finished;
  std::unordered_map<std::string, std::int64_t> size_before;
  std::unordered_map<std::string, std::unordered_set<std::int64_t>> uid_copies;
  std::vector<Nachtrag> fixups;
};

// One table's copy: the columns it looks at and what its rows were matched to so far.
struct TabellenKopie {
  explicit TabellenKopie(const TabellenAufbau& table) : t(table) {}
  const TabellenAufbau& t;
  std::int64_t before = 0;
  std::unordered_set<std::int64_t> old_ids;
  std::optional<std::size_t> entity;
  std::optional<SessionColumns> session_cols;
  std::optional<std::size_t> uid;
  std::optional<Statement> uid_count;
  SampleRows::const_iterator zs;
  SampleRows::const_iterator zs_end;
  const std::unordered_set<std::int64_t>* main_sample_ids = nullptr;
  IdMap local;
  std::unordered_set<std::int64_t> claimed;
  std::optional<std::int64_t> sample_offset;
  TabellenZaehlung count;
  MatchCache cache;
};

Result<NameSet> tables_in_zweit(Connection& conn) {
  NameSet in_zweit;
  HW_TRY(st, conn.prepare("SELECT name FROM zweit.sqlite_master WHERE type = 'table'"));
  HW_CHECK(each_row(st, [&](Row& r) { in_zweit.insert(r.t(0)); }));
  return in_zweit;
}

// Whether `main` holds a row of the table with this uid.
Result<bool> uid_held(Statement& uid_count, const std::string& uid) {
  uid_count.reset();
  uid_count.bind(1, std::string_view(uid));
  HW_TRY(has, uid_count.step());
  const bool held = has && uid_count.int64(0) > 0;
  uid_count.reset();
  return held;
}

// Rewrites the row's references to the ids in `main`, deferring those to rows not written
// yet. False when a required reference has no target: the row is not copied.
bool rewrite_references(Kopie& k, TabellenKopie& c, std::vector<Zelle>& v, Mask& mask, std::vector<Nachtrag>& pending) {
  const TabellenAufbau& t = c.t;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string* ref = referenced_table(t, i, v, c.entity);
    if (!ref || !v[i].is_int()) continue;
    const std::int64_t val = v[i].i;
    std::optional<std::int64_t> mapped;
    bool defer = false;
    if (*ref != t.name) {
      if (k.finished.contains(*ref)) {
        const IdMap& m = k.id_map[*ref];
        if (auto it = m.find(val); it != m.end()) mapped = it->second;
      } else if (k.listed.contains(*ref)) {
        defer = true;
      }
    } else if (auto it = c.local.find(val); it != c.local.end()) {
      mapped = it->second;
    } else {
      const bool tree_column = !t.spalten[i].starts_with("next_");
      defer = !tree_column && c.old_ids.contains(val);
    }
    if (defer) {
      pending.push_back(Nachtrag{t.name, t.spalten[i], *ref, 0, val});
      v[i] = Zelle{};
      mask[i] = 0;
    } else if (mapped) {
      v[i] = Zelle::integer(*mapped);
    } else if (t.pflicht.contains(t.spalten[i])) {
      return false;
    } else {
      v[i] = Zelle{};
    }
  }
  return true;
}

// The row of `main` that the row already is, or none.
Result<std::optional<std::int64_t>> find_in_main(Connection& conn, Kopie& k, TabellenKopie& c, const Zeile& row,
                                                 const Mask& mask, bool sample) {
  const TabellenAufbau& t = c.t;
  const std::vector<Zelle>& v = row.values;
  auto find = [&](const std::vector<Zelle>& values) {
    return find_existing_row(conn, c.cache,
                             Suche{t, values, mask, row.old_id, sample, k.size_before, c.main_sample_ids, c.claimed,
                                   c.sample_offset, &k.uid_copies});
  };
  std::optional<std::int64_t> found = find(v);
  // A session an earlier merge ended on its way in is found again in its ended form.
  if (!found && c.session_cols) {
    std::vector<Zelle> ended = v;
    if (end_session(*c.session_cols, ended)) found = find(ended);
  }
  // `main` holds the row's uid with other values. The same record moved among its
  // siblings or marked in use is still that record: with the uid equal, the
  // columns that change with use are left out. Otherwise it arrives under a fresh
  // uid, which an earlier merge of the same file gave it already: look for that
  // copy without the uid.
  if (!found && c.uid && mask[*c.uid] && v[*c.uid].art == ColumnType::text) {
    HW_TRY(held, uid_held(*c.uid_count, v[*c.uid].s));
    if (held) {
      Mask same = sample_compare_mask(mask, t.spalten);
      same[*c.uid] = 1;
      auto moved = matching_rows(conn, c.cache, t, c.before, v, same, false);
      if (moved.empty()) {
        Mask without = mask;
        without[*c.uid] = 0;
        moved = matching_rows(conn, c.cache, t, c.before, v, without, false);
        if (!moved.empty()) k.uid_copies[t.name].insert(moved.front());
      }
      if (!moved.empty()) found = moved.front();
    }
  }
  return found;
}

// Inserts the row into `main`; a row a constraint refuses is skipped.
Result<void> insert_row(Connection& conn, Kopie& k, TabellenKopie& c, Statement& insert, Zeile& row,
                        std::vector<Nachtrag>& pending) {
  std::vector<Zelle>& v = row.values;
  if (c.session_cols) end_session(*c.session_cols, v);
  if (c.uid && v[*c.uid].art == ColumnType::text) {
    HW_TRY(taken, uid_held(*c.uid_count, v[*c.uid].s));
    if (taken) v[*c.uid] = Zelle{};  // the insert trigger gives a fresh one
  }

  insert.reset();  // every parameter is bound again
  for (std::size_t i = 0; i < v.size(); ++i) bind_cell(insert, static_cast<int>(i) + 1, v[i]);
  auto ran = insert.run();
  if (!ran) {
    if ((ran.error().code & 0xff) == SQLITE_CONSTRAINT) {
      ++c.count.uebersprungen;
      return {};
    }
    return fail(AppError::db(std::move(ran.error())));
  }
  if (conn.changes() == 0) {
    ++c.count.gleich;
    return {};
  }
  ++c.count.neu;
  if (c.t.hat_id) {
    const std::int64_t id = conn.last_insert_rowid();
    if (row.old_id) c.local[*row.old_id] = id;
    for (auto& n : pending) {
      n.zeile = id;
      k.fixups.push_back(std::move(n));
    }
  }
  return {};
}

// One row: matched to the row `main` has, or inserted.
Result<void> copy_row(Connection& conn, Kopie& k, TabellenKopie& c, Statement& insert, Zeile& row) {
  std::vector<Zelle>& v = row.values;
  Mask mask(v.size(), 1);
  std::vector<Nachtrag> pending;
  if (!rewrite_references(k, c, v, mask, pending)) {
    ++c.count.uebersprungen;
    return {};
  }

  if (c.t.hat_id) {
    const bool sample = row.old_id && c.zs != c.zs_end && c.zs->second.contains(*row.old_id);
    HW_TRY(found, find_in_main(conn, k, c, row, mask, sample));
    if (found && row.old_id) {
      c.local[*row.old_id] = *found;
      c.claimed.insert(*found);
      if (sample) c.sample_offset = *found - *row.old_id;
      ++c.count.gleich;
      return {};
    }
  }
  return insert_row(conn, k, c, insert, row, pending);
}

Result<void> copy_table(Connection& conn, Kopie& k, const TabellenAufbau& t, Zusammenfuehrung& result) {
  TabellenKopie c(t);
  if (t.hat_id) {
    HW_TRY(m, conn.query_value<std::int64_t>("SELECT coalesce(max(id), 0) FROM main." + ident(t.name)));
    c.before = m.value_or(0);
  }
  k.size_before[t.name] = c.before;

  // Read whole before the first write: no read of zweit stays open while main changes.
  HW_TRY(rows, read_rows(conn, t));
  for (const auto& r : rows) {
    if (r.old_id) c.old_ids.insert(*r.old_id);
  }

  c.entity = t.name == "sample_sets" ? column_index(t, "entity") : std::nullopt;
  if (t.name == "sessions") {
    auto a = column_index(t, "suspended_at"), b = column_index(t, "suspend_json"), d1 = column_index(t, "ended_at"),
         d = column_index(t, "started_at");
    if (a && b && d1 && d) c.session_cols = SessionColumns{*a, *b, *d1, *d};
  }
  c.uid = column_index(t, "uid");
  if (c.uid) {
    HW_TRY(st, conn.prepare("SELECT count(*) FROM main." + ident(t.name) + " WHERE uid = ?1"));
    c.uid_count.emplace(std::move(st));
  }
  std::string insert_sql = std::string("INSERT ") + (t.hat_id ? "" : "OR IGNORE ") + "INTO main." + ident(t.name) +
                           " (" + joined_columns(t) + ") VALUES (";
  for (std::size_t i = 0; i < t.spalten.size(); ++i) insert_sql += i ? ", ?" : "?";
  insert_sql += ")";
  HW_TRY(insert, conn.prepare(insert_sql));

  c.zs = k.zweit_samples.find(t.name);
  c.zs_end = k.zweit_samples.end();
  const auto ms = k.main_samples.find(t.name);
  c.main_sample_ids = ms == k.main_samples.end() ? nullptr : &ms->second;

  for (const std::size_t ri : row_order(t, rows)) HW_CHECK(copy_row(conn, k, c, insert, rows[ri]));
  k.id_map[t.name] = std::move(c.local);
  k.finished.insert(t.name);
  result.tabellen[t.name] = c.count;
  return {};
}

// The references to rows written after their own.
Result<void> apply_fixups(Connection& conn, const Kopie& k) {
  std::map<std::pair<std::string, std::string>, Statement> updates;
  for (const auto& n : k.fixups) {
    auto m = k.id_map.find(n.ziel);
    if (m == k.id_map.end()) continue;
    auto target = m->second.find(n.alte_id);
    if (target == m->second.end()) continue;
    auto key = std::make_pair(n.tabelle, n.spalte);
    auto it = updates.find(key);
    if (it == updates.end()) {
      HW_TRY(st, conn.prepare("UPDATE main." + ident(n.tabelle) + " SET " + ident(n.spalte) + " = ?1 WHERE id = ?2"));
      it = updates.emplace(std::move(key), std::move(st)).first;
    }
    it->second.reset();
    it->second.bind(1, target->second).bind(2, n.zeile);
    HW_CHECK(it->second.run());
  }
  return {};
}

// The work of the triggers set aside, done once for the copied rows, and the triggers back.
Result<void> finish_triggers(Connection& conn, const questions::TriggersAside& search_index,
                             const questions::TriggersAside& run_totals) {
  if (!search_index.sql.empty()) HW_CHECK(questions::index_questions_after(conn, search_index.before));
  if (!run_totals.sql.empty()) {
    // The totals of the runs that copied answers joined are out of date.
    HW_TRY(st, conn.prepare("DELETE FROM main.hw_run_scores WHERE sq_id IN"
                            " (SELECT session_question_id FROM main.answers WHERE id > ?1)"));
    st.bind(1, run_totals.before);
    HW_CHECK(st.run());
  }
  HW_CHECK(questions::put_triggers_back(conn, search_index));
  HW_CHECK(questions::put_triggers_back(conn, run_totals));
  return {};
}

}  // namespace

Result<Zusammenfuehrung> copy_tables(Connection& conn) {
  HW_TRY(tables, table_list(conn));
  HW_TRY(in_zweit, tables_in_zweit(conn));
  Kopie k;
  // Which rows came with the samples is decided on each side before anything is copied:
  // once the other file's rows are in, this file's old rule would count them as its own
  // samples, and theirs as the lecturer's material.
  HW_TRY(their_samples, samples::provenance(conn, "zweit"));
  const bool brings_samples = std::any_of(their_samples.begin(), their_samples.end(),
                                          [](const auto& table) { return !table.second.empty(); });
  if (brings_samples) HW_CHECK(samples::ensure_provenance(conn));
  HW_TRY(main_samples, sample_rows(conn, "main"));
  HW_TRY(zweit_samples, sample_rows(conn, "zweit"));
  k.main_samples = std::move(main_samples);
  k.zweit_samples = std::move(zweit_samples);
  Zusammenfuehrung result;
  for (const auto& t : tables) k.listed.insert(t.name);

  HW_TRY(search_index, questions::set_search_index_aside(conn));
  HW_TRY(run_totals, questions::set_triggers_aside(conn, "answers", "hw\\_run\\_scores\\_answer\\_ai"));

  for (const std::size_t pos : table_order(tables)) {
    const TabellenAufbau& t = tables[pos];
    if (!in_zweit.contains(t.name)) continue;
    HW_CHECK(copy_table(conn, k, t, result));
  }

  HW_CHECK(apply_fixups(conn, k));
  // The other file's sample rows that came in as new rows are samples here too; one
  // found equal to a row of this file keeps what that row is.
  for (const auto& [table, ids] : their_samples) {
    if (ids.empty()) continue;
    const auto& map = k.id_map[table];
    const std::int64_t before = k.size_before[table];
    std::vector<std::int64_t> added;
    for (const auto id : ids) {
      const auto to = map.find(id);
      if (to != map.end() && to->second > before) added.push_back(to->second);
    }
    HW_CHECK(samples::record_provenance(conn, table, added));
  }
  HW_CHECK(finish_triggers(conn, search_index, run_totals));
  return result;
}

}  // namespace hw::store::zusammenfuehren
