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

}  // namespace

Result<Zusammenfuehrung> copy_tables(Connection& conn) {
  HW_TRY(tables, table_list(conn));
  NameSet in_zweit;
  {
    HW_TRY(st, conn.prepare("SELECT name FROM zweit.sqlite_master WHERE type = 'table'"));
    HW_CHECK(each_row(st, [&](Row& r) { in_zweit.insert(r.t(0)); }));
  }
  HW_TRY(main_samples, sample_rows(conn, "main"));
  HW_TRY(zweit_samples, sample_rows(conn, "zweit"));
  std::unordered_map<std::string, IdMap> id_map;
  NameSet finished;
  std::unordered_map<std::string, std::int64_t> size_before;
  std::unordered_map<std::string, std::unordered_set<std::int64_t>> uid_copies;
  std::vector<Nachtrag> fixups;
  Zusammenfuehrung result;
  NameSet listed;
  for (const auto& t : tables) listed.insert(t.name);

  HW_TRY(search_index, questions::set_search_index_aside(conn));
  HW_TRY(run_totals, questions::set_triggers_aside(conn, "answers", "hw\\_run\\_scores\\_answer\\_ai"));

  for (const std::size_t pos : table_order(tables)) {
    const TabellenAufbau& t = tables[pos];
    if (!in_zweit.contains(t.name)) continue;
    std::int64_t before = 0;
    if (t.hat_id) {
      HW_TRY(m, conn.query_value<std::int64_t>("SELECT coalesce(max(id), 0) FROM main." + ident(t.name)));
      before = m.value_or(0);
    }
    size_before[t.name] = before;

    // Read whole before the first write: no read of zweit stays open while main changes.
    HW_TRY(rows, read_rows(conn, t));
    std::unordered_set<std::int64_t> old_ids;
    for (const auto& r : rows) {
      if (r.old_id) old_ids.insert(*r.old_id);
    }

    const auto entity = t.name == "sample_sets" ? column_index(t, "entity") : std::nullopt;
    std::optional<SessionColumns> session_cols;
    if (t.name == "sessions") {
      auto a = column_index(t, "suspended_at"), b = column_index(t, "suspend_json"), c = column_index(t, "ended_at"),
           d = column_index(t, "started_at");
      if (a && b && c && d) session_cols = SessionColumns{*a, *b, *c, *d};
    }
    const auto uid = column_index(t, "uid");
    std::optional<Statement> uid_count;
    if (uid) {
      HW_TRY(st, conn.prepare("SELECT count(*) FROM main." + ident(t.name) + " WHERE uid = ?1"));
      uid_count.emplace(std::move(st));
    }
    std::string insert_sql = std::string("INSERT ") + (t.hat_id ? "" : "OR IGNORE ") + "INTO main." + ident(t.name) +
                             " (" + joined_columns(t) + ") VALUES (";
    for (std::size_t i = 0; i < t.spalten.size(); ++i) insert_sql += i ? ", ?" : "?";
    insert_sql += ")";
    HW_TRY(insert, conn.prepare(insert_sql));

    const auto zs = zweit_samples.find(t.name);
    const auto ms = main_samples.find(t.name);
    const std::unordered_set<std::int64_t>* main_sample_ids = ms == main_samples.end() ? nullptr : &ms->second;
    IdMap local;
    std::unordered_set<std::int64_t> claimed;
    std::optional<std::int64_t> sample_offset;
    TabellenZaehlung count;
    MatchCache cache;

    for (const std::size_t ri : row_order(t, rows)) {
      Zeile& row = rows[ri];
      std::vector<Zelle>& v = row.values;
      Mask mask(v.size(), 1);
      std::vector<Nachtrag> pending;
      bool dropped = false;
      for (std::size_t i = 0; i < v.size() && !dropped; ++i) {
        const std::string* ref = referenced_table(t, i, v, entity);
        if (!ref || !v[i].is_int()) continue;
        const std::int64_t val = v[i].i;
        std::optional<std::int64_t> mapped;
        bool defer = false;
        if (*ref != t.name) {
          if (finished.contains(*ref)) {
            const IdMap& m = id_map[*ref];
            if (auto it = m.find(val); it != m.end()) mapped = it->second;
          } else if (listed.contains(*ref)) {
            defer = true;
          }
        } else if (auto it = local.find(val); it != local.end()) {
          mapped = it->second;
        } else {
          const bool tree_column = !t.spalten[i].starts_with("next_");
          defer = !tree_column && old_ids.contains(val);
        }
        if (defer) {
          pending.push_back(Nachtrag{t.name, t.spalten[i], *ref, 0, val});
          v[i] = Zelle{};
          mask[i] = 0;
        } else if (mapped) {
          v[i] = Zelle::integer(*mapped);
        } else if (t.pflicht.contains(t.spalten[i])) {
          dropped = true;
        } else {
          v[i] = Zelle{};
        }
      }
      if (dropped) {
        ++count.uebersprungen;
        continue;
      }

      if (t.hat_id) {
        const bool sample = row.old_id && zs != zweit_samples.end() && zs->second.contains(*row.old_id);
        auto find = [&](const std::vector<Zelle>& values) {
          return find_existing_row(conn, cache,
                                   Suche{t, values, mask, row.old_id, sample, size_before, main_sample_ids, claimed,
                                         sample_offset, &uid_copies});
        };
        std::optional<std::int64_t> found = find(v);
        // A session an earlier merge ended on its way in is found again in its ended form.
        if (!found && session_cols) {
          std::vector<Zelle> ended = v;
          if (end_session(*session_cols, ended)) found = find(ended);
        }
        // `main` holds the row's uid with other values. The same record moved among its
        // siblings or marked in use is still that record: with the uid equal, the
        // columns that change with use are left out. Otherwise it arrives under a fresh
        // uid, which an earlier merge of the same file gave it already: look for that
        // copy without the uid.
        if (!found && uid && mask[*uid] && v[*uid].art == ColumnType::text) {
          uid_count->reset();
          uid_count->bind(1, std::string_view(v[*uid].s));
          HW_TRY(has, uid_count->step());
          const bool held = has && uid_count->int64(0) > 0;
          uid_count->reset();
          if (held) {
            Mask same = sample_compare_mask(mask, t.spalten);
            same[*uid] = 1;
            auto moved = matching_rows(conn, cache, t, before, v, same, false);
            if (moved.empty()) {
              Mask without = mask;
              without[*uid] = 0;
              moved = matching_rows(conn, cache, t, before, v, without, false);
              if (!moved.empty()) uid_copies[t.name].insert(moved.front());
            }
            if (!moved.empty()) found = moved.front();
          }
        }
        if (found && row.old_id) {
          local[*row.old_id] = *found;
          claimed.insert(*found);
          if (sample) sample_offset = *found - *row.old_id;
          ++count.gleich;
          continue;
        }
      }

      if (session_cols) end_session(*session_cols, v);
      if (uid && v[*uid].art == ColumnType::text) {
        uid_count->reset();
        uid_count->bind(1, std::string_view(v[*uid].s));
        HW_TRY(has, uid_count->step());
        const bool taken = has && uid_count->int64(0) > 0;
        uid_count->reset();
        if (taken) v[*uid] = Zelle{};  // the insert trigger gives a fresh one
      }

      insert.reset();  // every parameter is bound again
      for (std::size_t i = 0; i < v.size(); ++i) bind_cell(insert, static_cast<int>(i) + 1, v[i]);
      auto ran = insert.run();
      if (!ran) {
        if ((ran.error().code & 0xff) == SQLITE_CONSTRAINT) {
          ++count.uebersprungen;
          continue;
        }
        return fail(AppError::db(std::move(ran.error())));
      }
      if (conn.changes() == 0) {
        ++count.gleich;
        continue;
      }
      ++count.neu;
      if (t.hat_id) {
        const std::int64_t id = conn.last_insert_rowid();
        if (row.old_id) local[*row.old_id] = id;
        for (auto& n : pending) {
          n.zeile = id;
          fixups.push_back(std::move(n));
        }
      }
    }
    id_map[t.name] = std::move(local);
    finished.insert(t.name);
    result.tabellen[t.name] = count;
  }

  std::map<std::pair<std::string, std::string>, Statement> updates;
  for (const auto& n : fixups) {
    auto m = id_map.find(n.ziel);
    if (m == id_map.end()) continue;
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
  return result;
}

}  // namespace hw::store::zusammenfuehren
