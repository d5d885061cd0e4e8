// Which tables take part in a merge, how they are built, in which order they are copied,
// and which of their rows are sample data.
#include <algorithm>
#include <limits>

#include "store/core/rows.hpp"
#include "store/samples/samples.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

namespace hw::store::zusammenfuehren {

// Prepares a merge by working out what `main` contains. table_list reads the taking-part tables
// and their columns and foreign keys from the catalogue, and table_order sorts them by asking
// open_parent_count, again after each placement, which tables still wait for a parent. sample_rows
// collects the ids of sample data per table for a given schema, own_content_count counts the
// material that is not sample data, and main_file names the file behind the connection. The
// ordering works on the structures alone; the other steps query the connection and pass a failure
// up at once.
const std::string* TabellenAufbau::parent_of(std::string_view column) const {
  for (const auto& [c, p] : fremd) {
    // The pointer leads into `fremd`, so it is valid only while this object lives and that list is
    // not changed.
    if (c == column) return &p;
  }
  return nullptr;
}

Result<std::vector<TabellenAufbau>> table_list(const Connection& conn) {
  // The helper tables the store rebuilds at every open are ours alone: copying the id
  // marks or run totals of another file would corrupt this one's bookkeeping.
  HW_TRY(names, conn.prepare(
                    "SELECT name FROM main.sqlite_master WHERE type = 'table'"
                    " AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'questions_fts%'"
                    " AND name NOT LIKE 'hw\\_%' ESCAPE '\\'"
                    " AND name NOT IN ('sample_stand', 'papierkorb', 'einstellungen', 'staffelstab',"
                    " 'staffelstab_verlauf')"
                    " AND coalesce(sql, '') NOT LIKE 'CREATE VIRTUAL%' ORDER BY name"));
  std::vector<std::string> list;
  HW_CHECK(each_row(names, [&](Row& r) {
    if (auto n = r.ot(0)) list.push_back(std::move(*n));
  }));

  std::vector<TabellenAufbau> out;
  out.reserve(list.size());
  for (auto& name : list) {
    TabellenAufbau t;
    t.name = std::move(name);
    const std::string q = "\"" + t.name + "\"";
    HW_TRY(info, conn.prepare("PRAGMA main.table_info(" + q + ")"));
    HW_CHECK(each_row(info, [&](Row& r) {
      std::string col = r.t(1);
      const bool notnull = r.i(3) != 0;
      const std::int64_t pk = r.i(5);
      if (col == "id" && pk == 1) {
        t.hat_id = true;
        return;
      }
      // The name is copied into `pflicht` before the next line moves it away; in the other order
      // the set would receive a moved-from string.
      if (notnull) t.pflicht.insert(col);
      t.spalten.push_back(std::move(col));
    }));
    HW_TRY(fks, conn.prepare("PRAGMA main.foreign_key_list(" + q + ")"));
    HW_CHECK(each_row(fks, [&](Row& r) {
      std::string parent = r.t(2);
      std::string child = r.t(3);
      for (auto& [c, p] : t.fremd) {
        if (c == child) {
          p = std::move(parent);
          return;
        }
      }
      t.fremd.emplace_back(std::move(child), std::move(parent));
    }));
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// A reference to the table itself never counts, or a tree such as topics under topics could never
// become ready. Parents outside the list do not count either, as they will never be placed.
bool open_parent(const TabellenAufbau& t, const std::string& parent, const NameSet& all, const NameSet& placed) {
  return parent != t.name && all.contains(parent) && !placed.contains(parent);
}

// Counts only the waiting references in NOT NULL columns. A nullable column can hold null until
// its parent exists, so these are the ones that hurt most when a cycle has to be broken.
std::size_t required_open(const TabellenAufbau& t, const NameSet& all, const NameSet& placed) {
  std::size_t n = 0;
  for (const auto& [c, p] : t.fremd) {
    if (t.pflicht.contains(c) && open_parent(t, p, all, placed)) ++n;
  }
  return n;
}

}  // namespace

// Counts references, not distinct parents: two columns pointing at the same unplaced table give 2.
// Zero means that the table can be copied now.
std::size_t open_parent_count(const TabellenAufbau& t, const NameSet& all, const NameSet& placed) {
  std::size_t n = 0;
  for (const auto& [c, p] : t.fremd) {
    if (open_parent(t, p, all, placed)) ++n;
  }
  if (t.name == "sample_sets") {
    for (const std::string p : {"topics", "courses", "playlists"}) {
      if (open_parent(t, p, all, placed)) ++n;
    }
  }
  return n;
}

// Places one table per round and rescans from the front, so ties fall to the earlier position and
// the same input gives the same order. For a (refers to b), b and c, the first round takes b, the
// next a, then c: the result is 1, 0, 2.
std::vector<std::size_t> table_order(const std::vector<TabellenAufbau>& tables) {
  std::vector<std::size_t> pending(tables.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  NameSet all, placed;
  for (const auto& t : tables) all.insert(t.name);
  std::vector<std::size_t> out;
  out.reserve(tables.size());
  while (!pending.empty()) {
    // The size of `pending` stands for "none ready yet", as it is no valid position.
    std::size_t take = pending.size();
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (open_parent_count(tables[pending[k]], all, placed) == 0) {
        take = k;
        break;
      }
    }
    if (take == pending.size()) {
      // A cycle: the table whose missing parents are least needed goes first.
      std::size_t best_req = std::numeric_limits<std::size_t>::max(), best_open = best_req;
      for (std::size_t k = 0; k < pending.size(); ++k) {
        const auto& t = tables[pending[k]];
        const std::size_t req = required_open(t, all, placed), open = open_parent_count(t, all, placed);
        // Fewest required parents win, then fewest open ones, then the earlier position: a table
        // with 0 required and 2 open goes before one with 1 and 1. Both bests start at the
        // maximum, so some table is chosen and each round shortens `pending`.
        if (req < best_req || (req == best_req && open < best_open)) {
          best_req = req;
          best_open = open;
          take = k;
        }
      }
    }
    // Read before the erase, which shifts the later entries down.
    const std::size_t pos = pending[take];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(take));
    placed.insert(tables[pos].name);
    out.push_back(pos);
  }
  return out;
}

Result<SampleRows> sample_rows(Connection& conn, std::string_view schema) {
  // Must come first, since the queries below read the `aw_` tables for the selected schema.
  HW_CHECK(samples::select_set(conn, schema, std::nullopt));
  // A schema name cannot be bound as a parameter, so it becomes part of the SQL text; callers may
  // pass only a fixed name such as "main" or "zweit".
  const std::string s(schema);
  struct Query {
    const char* table;
    std::string sql;
  };
  // Dependent rows are sample data when their topic, course, playlist or session is. A question
  // with a topic is judged by that topic alone; only one without a topic counts through a sample
  // session that asked it.
  const std::vector<Query> queries = {
      {"topics", "SELECT id FROM aw_topics"},
      {"courses", "SELECT id FROM aw_courses"},
      {"playlists", "SELECT id FROM aw_playlists"},
      {"sessions", "SELECT id FROM aw_sessions"},
      {"scenarios", "SELECT id FROM " + s + ".scenarios WHERE topic_id IN (SELECT id FROM aw_topics)"},
      {"questions", "SELECT id FROM " + s + ".questions WHERE topic_id IN (SELECT id FROM aw_topics)"
                    " OR (topic_id IS NULL AND id IN (SELECT question_id FROM " + s +
                    ".session_questions WHERE session_id IN (SELECT id FROM aw_sessions)))"},
      {"participants", "SELECT id FROM " + s + ".participants WHERE course_id IN (SELECT id FROM aw_courses)"},
      {"course_group_sets",
       "SELECT id FROM " + s + ".course_group_sets WHERE course_id IN (SELECT id FROM aw_courses)"},
      {"playlist_items", "SELECT id FROM " + s + ".playlist_items WHERE playlist_id IN (SELECT id FROM aw_playlists)"},
      {"playlist_time_log",
       "SELECT id FROM " + s + ".playlist_time_log WHERE playlist_id IN (SELECT id FROM aw_playlists)"},
      {"session_participants",
       "SELECT id FROM " + s + ".session_participants WHERE session_id IN (SELECT id FROM aw_sessions)"},
      {"session_questions",
       "SELECT id FROM " + s + ".session_questions WHERE session_id IN (SELECT id FROM aw_sessions)"},
      {"session_groups", "SELECT id FROM " + s + ".session_groups WHERE session_id IN (SELECT id FROM aw_sessions)"},
      {"session_qa", "SELECT id FROM " + s + ".session_qa WHERE session_id IN (SELECT id FROM aw_sessions)"},
  };
  SampleRows out;
  for (const auto& q : queries) {
    HW_TRY(st, conn.prepare(q.sql));
    // Creates the entry even when the query finds nothing, so each table listed above has a set in
    // the result, possibly an empty one.
    auto& set = out[q.table];
    HW_CHECK(each_row(st, [&](Row& r) { set.insert(r.i(0)); }));
  }
  return out;
}

// Descendants of a sample topic count as sample data whatever their own flag says. With sample
// topic 1, its child 2 and a separate topic 3, `ast` holds 1 and 2, so the topics add 1 to the
// sum.
Result<std::int64_t> own_content_count(const Connection& conn) {
  // UNION, not UNION ALL: a parent cycle in a damaged or foreign file must not loop.
  HW_TRY(n, conn.query_value<std::int64_t>(
                "WITH RECURSIVE ast(id) AS (SELECT id FROM topics WHERE is_sample = 1"
                " UNION SELECT t.id FROM topics t JOIN ast ON t.parent_id = ast.id)"
                " SELECT (SELECT count(*) FROM topics WHERE id NOT IN (SELECT id FROM ast))"
                " + (SELECT count(*) FROM courses WHERE is_sample = 0)"
                " + (SELECT count(*) FROM playlists WHERE is_sample = 0 AND parent_id IS NULL)"));
  return n.value_or(0);
}

Result<std::filesystem::path> main_file(const Connection& conn) {
  HW_TRY(st, conn.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  // A null file name and a missing row both end as the empty path.
  HW_TRY(f, first_row(st, [](Row& r) { return r.ot(0).value_or(""); }));
  return std::filesystem::path(f.value_or(""));
}

}  // namespace hw::store::zusammenfuehren
