// After the copy: sample sets that both installations put in by themselves exist twice.
// The newer copy of a sample root, and every row that only repeats a row that stays once
// its references point at survivors, is deleted; references are moved to the survivors.
// All matching is done in memory on the rows as read; the database changes only after.
#include <bit>
#include <deque>

#include "store/core/rows.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"
#include "util/decimal.hpp"

namespace hw::store::zusammenfuehren {

namespace {

using RemovalMap = std::unordered_map<std::int64_t, std::int64_t>;

std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

// One value with its storage class, unambiguous by its length prefix: 1, 1.0 and "1"
// never give the same key.
void append_key(std::string& key, const Zelle& z) {
  switch (z.art) {
    case ColumnType::null: key += 'n'; break;
    case ColumnType::integer: key += 'i' + util::decimal(z.i); break;
    case ColumnType::real: key += 'r' + util::decimal(std::bit_cast<std::int64_t>(z.r)); break;
    case ColumnType::text: key += 't' + util::decimal(static_cast<std::int64_t>(z.s.size())) + ':' + z.s; break;
    case ColumnType::blob: key += 'b' + util::decimal(static_cast<std::int64_t>(z.s.size())) + ':' + z.s; break;
  }
  key += '\x1f';
}

std::string list_of(const RemovalMap& m) {
  std::string s;
  for (const auto& [id, _] : m) s += (s.empty() ? "" : ", ") + util::decimal(id);
  return s;
}

struct Eintrag {
  std::string key;
  std::int64_t id = 0;
  bool redirected = false;
  bool root = false;
};

using Removals = std::unordered_map<std::string, RemovalMap>;
using Zeilen = std::vector<std::pair<std::int64_t, std::vector<Zelle>>>;

bool is_root_table(const TabellenAufbau& t) { return t.name == "topics" || t.name == "courses" || t.name == "playlists"; }

// Only a sample root, or a row pointing at a removed row, can be a duplicate: a table
// with neither cannot lose a row and is not read.
bool may_lose_rows(const TabellenAufbau& t, const Removals& removal, const SampleRows& samples) {
  const auto si = samples.find(t.name);
  bool upstream = false;
  for (const auto& [col, parent] : t.fremd) {
    const auto m = removal.find(parent);
    if (parent != t.name && m != removal.end() && !m->second.empty()) upstream = true;
  }
  return upstream || (is_root_table(t) && si != samples.end() && !si->second.empty());
}

Result<Zeilen> read_table(Connection& conn, const TabellenAufbau& t) {
  std::string sql = "SELECT id";
  for (const auto& c : t.spalten) sql += ", " + ident(c);
  sql += " FROM main." + ident(t.name) + " ORDER BY id";
  Zeilen rows;
  HW_TRY(st, conn.prepare(sql));
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    HW_TRY(id, st.read<std::int64_t>(0));
    std::vector<Zelle> v;
    v.reserve(t.spalten.size());
    for (std::size_t i = 0; i < t.spalten.size(); ++i) v.push_back(read_cell(st, static_cast<int>(i) + 1));
    rows.emplace_back(id, std::move(v));
  }
  return rows;
}

// What the table's columns are for the matching.
struct Spalten {
  std::optional<std::size_t> parent_col;
  std::vector<const std::string*> parents;
  std::vector<char> volatile_col;
};

Spalten columns_of(const TabellenAufbau& t) {
  Spalten c;
  c.parents.resize(t.spalten.size());
  c.volatile_col.resize(t.spalten.size());
  for (std::size_t i = 0; i < t.spalten.size(); ++i) {
    if (t.spalten[i] == "parent_id") c.parent_col = i;
    c.parents[i] = t.parent_of(t.spalten[i]);
    c.volatile_col[i] = volatile_column(t.spalten[i]);
  }
  return c;
}

// The rows not yet removed, each with its key: its values with the references moved to
// the survivors (a sample row's volatile columns left out).
std::vector<Eintrag> entries_of(const TabellenAufbau& t, const Zeilen& rows, const Spalten& cols,
                                const std::unordered_set<std::int64_t>& sample_ids, const Removals& removal,
                                const RemovalMap& own) {
  const bool root_table = is_root_table(t);
  std::vector<Eintrag> entries;
  entries.reserve(rows.size());
  for (const auto& [id, v] : rows) {
    if (own.contains(id)) continue;
    Eintrag e;
    e.id = id;
    const bool sample = sample_ids.contains(id);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (sample && cols.volatile_col[i]) continue;
      const Zelle* z = &v[i];
      Zelle moved;
      if (cols.parents[i] && z->is_int()) {
        const RemovalMap* m = nullptr;
        if (*cols.parents[i] == t.name) {
          m = &own;
        } else if (auto it = removal.find(*cols.parents[i]); it != removal.end()) {
          m = &it->second;
        }
        if (m) {
          if (auto r = m->find(z->i); r != m->end()) {
            moved = Zelle::integer(r->second);
            z = &moved;
            e.redirected = true;
          }
        }
      }
      append_key(e.key, *z);
    }
    e.root = sample && root_table && (!cols.parent_col || v[*cols.parent_col].art == ColumnType::null);
    entries.push_back(std::move(e));
  }
  return entries;
}

// One round: each redirected row or sample root that repeats a row that stays is matched
// to it. The number of rows matched.
std::size_t match_round(const std::vector<Eintrag>& entries, const std::unordered_set<std::int64_t>& held,
                        std::unordered_set<std::int64_t>& claimed, RemovalMap& own) {
  std::unordered_map<std::string, std::deque<std::int64_t>> groups;
  for (const auto& e : entries) {
    if (!e.redirected && !claimed.contains(e.id)) groups[e.key].push_back(e.id);
  }
  std::size_t matched = 0;
  for (const auto& e : entries) {
    if (!e.redirected && !e.root) continue;
    if (held.contains(e.id) || claimed.contains(e.id)) continue;
    auto g = groups.find(e.key);
    if (g == groups.end() || g->second.empty()) continue;
    // The oldest of twin roots is never removed in favour of a newer one.
    if (!e.redirected && g->second.front() >= e.id) continue;
    const std::int64_t survivor = g->second.front();
    g->second.pop_front();
    own[e.id] = survivor;
    claimed.insert(survivor);
    ++matched;
  }
  return matched;
}

// A later twin may have been given a row removed in the same pass: point it at the
// row that stays. The walk is capped by the map's size.
void follow_chains(RemovalMap& own) {
  for (auto& [id, survivor] : own) {
    for (std::size_t n = 0; n < own.size(); ++n) {
      auto next = own.find(survivor);
      if (next == own.end() || next->first == id) break;
      survivor = next->second;
    }
  }
}

// The table's rows to remove, each with the row that stays in its place.
Result<RemovalMap> twins_in(Connection& conn, const TabellenAufbau& t, const Removals& removal,
                            const SampleRows& samples) {
  HW_TRY(rows, read_table(conn, t));
  HW_TRY(held_list, papierkorb::referenced_ids(conn, t.name));
  const std::unordered_set<std::int64_t> held(held_list.begin(), held_list.end());
  static const std::unordered_set<std::int64_t> kNone;
  const auto si = samples.find(t.name);
  const auto& sample_ids = si == samples.end() ? kNone : si->second;
  const Spalten cols = columns_of(t);

  RemovalMap own;
  std::unordered_set<std::int64_t> claimed;
  for (;;) {
    const auto entries = entries_of(t, rows, cols, sample_ids, removal, own);
    if (match_round(entries, held, claimed, own) == 0) break;
  }
  follow_chains(own);
  return own;
}

// References to removed rows are moved to their survivors.
Result<void> redirect_references(Connection& conn, const std::vector<TabellenAufbau>& tables, const Removals& removal) {
  for (const auto& t : tables) {
    const auto own = removal.find(t.name);
    const std::string exclusion = own != removal.end() && !own->second.empty() && t.hat_id
                                      ? " AND id NOT IN (" + list_of(own->second) + ")"
                                      : "";
    for (const auto& [c, r] : t.fremd) {
      const auto target = removal.find(r);
      if (target == removal.end() || target->second.empty()) continue;
      HW_TRY(st, conn.prepare("UPDATE OR IGNORE main." + ident(t.name) + " SET " + ident(c) + " = ?1 WHERE " +
                              ident(c) + " = ?2" + exclusion));
      for (const auto& [gone, survivor] : target->second) {
        st.reset();
        st.bind(1, survivor).bind(2, gone);
        HW_CHECK(st.run());
      }
    }
  }
  return {};
}

// The sample sets of removed roots, then the removed rows, children first.
Result<void> delete_twins(Connection& conn, const std::vector<TabellenAufbau>& tables,
                          const std::vector<std::size_t>& order, const Removals& removal) {
  for (const auto& [entity, table] : {std::pair{"topic", "topics"}, {"course", "courses"}, {"playlist", "playlists"}}) {
    const auto m = removal.find(table);
    if (m == removal.end() || m->second.empty()) continue;
    HW_CHECK(conn.execute("DELETE FROM main.sample_sets WHERE entity = ?1 AND entity_id IN (" + list_of(m->second) + ")",
                          std::string_view(entity)));
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto m = removal.find(tables[*it].name);
    if (m == removal.end() || m->second.empty()) continue;
    HW_CHECK(conn.exec("DELETE FROM main." + ident(tables[*it].name) + " WHERE id IN (" + list_of(m->second) + ")"));
  }
  return {};
}

}  // namespace

Result<std::uint64_t> deduplicate(Connection& conn) {
  HW_TRY(tables, table_list(conn));
  const auto order = table_order(tables);
  HW_TRY(samples, sample_rows(conn, "main"));
  Removals removal;

  for (const std::size_t pos : order) {
    const TabellenAufbau& t = tables[pos];
    if (!t.hat_id || t.name == "sample_sets") continue;
    if (!may_lose_rows(t, removal, samples)) {
      removal[t.name] = {};
      continue;
    }
    HW_TRY(own, twins_in(conn, t, removal, samples));
    removal[t.name] = std::move(own);
  }

  std::uint64_t count = 0;
  for (const auto& [_, m] : removal) count += m.size();
  if (count == 0) return 0;

  HW_CHECK(redirect_references(conn, tables, removal));
  HW_CHECK(delete_twins(conn, tables, order, removal));
  return count;
}

}  // namespace hw::store::zusammenfuehren
