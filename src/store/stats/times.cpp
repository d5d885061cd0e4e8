// Planned against actual time: per question (median answer time) and per main playlist
// (time its questions were open).
#include <algorithm>

#include "store/core/rows.hpp"
#include "store/stats/detail.hpp"

namespace hw::store::stats {

// A plan of 600 s is exceeded at 721 s open but not at 720; an absent or zero plan is not counted.
std::int64_t count_over_plan(const std::vector<StatsPlaylistTime>& playlists) {
  std::int64_t n = 0;
  for (const auto& p : playlists)
    if (p.plan_s && *p.plan_s > 0 && p.stand_s > 1.2 * static_cast<double>(*p.plan_s)) ++n;
  return n;
}

Result<StatsTimesData> times(Connection& conn, const StatsFilter& f) {
  HW_TRY(base, shared_base(conn, f));
  return times_of(conn, f, base->answers);
}

// Collects one entry per question, fills in the titles, then derives median and ratio and sorts.
// Playlist times are read separately, from the sessions instead of `answers`.
Result<StatsTimesData> times_of(Connection& conn, const StatsFilter& f, const StatsAnswers& answers) {
  StatsTimesData out;

  struct Acc {
    StatsTimeRow row;
    std::vector<double> times;
  };
  std::vector<Acc> entries;
  // Holds positions, not pointers, because `entries` moves its elements when it grows.
  std::unordered_map<std::int64_t, std::size_t> index;
  // The answers of one asked question come together: its entry is looked up once for them.
  const StatsAsked* last = nullptr;
  std::size_t at = 0;
  for (const auto& a : answers) {
    if (a.asked != last) {
      // The size is taken before the push_back below, so it is the position the new entry gets. A
      // question asked in two sessions has two StatsAsked but lands in the same entry.
      auto [it, fresh] = index.try_emplace(a.question_id(), entries.size());
      if (fresh) {
        Acc e;
        e.row.question_id = a.question_id();
        e.row.qtype = a.qtype();
        e.row.topic_id = a.topic_id();
        e.row.soll_s = a.time_budget_s();
        entries.push_back(std::move(e));
      }
      at = it->second;
      last = a.asked;
    }
    Acc& e = entries[at];
    ++e.row.n;
    // Every answer counts in `n`, but the median takes just positive times of non-group answers:
    // of five answers, one by a group and one without a time, n is 5 and n_times 3.
    if (const auto t = a.time_taken_s(); t && *t > 0 && !a.is_group()) e.times.push_back(*t);
  }
  {
    // The titles of the questions answered only: a bank has many more.
    HW_TRY(st, conn.prepare("SELECT id, title FROM questions"));
    HW_CHECK(each_row(st, [&](Row& r) {
      if (auto it = index.find(r.i(0)); it != index.end()) entries[it->second].row.title = r.t(1);
    }));
  }
  for (auto& e : entries) {
    // Must come before the next line, which moves the times away.
    e.row.n_times = static_cast<std::int64_t>(e.times.size());
    e.row.ist_median_s = median(std::move(e.times));
    // A median of 45 s against a budget of 30 s gives 150.0. Without a positive budget or a median
    // the ratio stays empty.
    if (e.row.soll_s && *e.row.soll_s > 0 && e.row.ist_median_s)
      e.row.ratio_pct = pct1(*e.row.ist_median_s / static_cast<double>(*e.row.soll_s));
    out.rows.push_back(std::move(e.row));
  }
  std::sort(out.rows.begin(), out.rows.end(),
            [](const auto& a, const auto& b) { return title_less(a.title, a.question_id, b.title, b.question_id); });
  HW_TRY(playlists, playlist_times(conn, f));
  out.playlists = std::move(playlists);
  return out;
}

// Finds the nodes the selected sessions were held with, gathers them under their root playlists,
// then works out plan and open time for each root.
Result<std::vector<StatsPlaylistTime>> playlist_times(Connection& conn, const StatsFilter& f) {
  std::vector<StatsPlaylistTime> out;
  // The playlist node each selected session was held with, and how many.
  std::vector<std::pair<std::int64_t, std::int64_t>> held;
  {
    std::string body = "SELECT s.playlist_id, count(*) FROM sessions s WHERE s.playlist_id IS NOT NULL AND";
    body += sql::sessions;
    body += "GROUP BY s.playlist_id";
    HW_TRY(st, prepare_filtered(conn, body, f));
    HW_CHECK(each_row(st, [&](Row& r) {
      const auto id = r.i(0);
      held.emplace_back(id, r.i(1));
    }));
  }
  struct Main {
    std::int64_t sessions = 0;
    std::vector<std::int64_t> nodes;
    std::optional<std::string> stored_name;  // the session's own copy, for a node that is gone
  };
  std::map<std::int64_t, Main> mains;
  // Climbs to the ancestor without a parent. A cycle or a missing ancestor also yields no root,
  // and the node then stands as its own main playlist.
  for (const auto& [node, n] : held) {
    // UNION: a damaged tree with a parent cycle ends instead of looping.
    HW_TRY(root, conn.query_value<std::int64_t>(
                     "WITH RECURSIVE up(id, parent_id) AS (SELECT id, parent_id FROM playlists WHERE id = ?1 "
                     "UNION SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id) "
                     "SELECT id FROM up WHERE parent_id IS NULL",
                     node));
    std::int64_t main_id = node;
    Main* m = nullptr;
    if (root) {
      main_id = *root;
      m = &mains[main_id];
    } else {
      // The node's row is gone: the sessions count under the name they stored.
      m = &mains[main_id];
      HW_TRY(name, conn.query_value<std::optional<std::string>>(
                       "SELECT playlist_name FROM sessions WHERE playlist_id = ?1 AND playlist_name IS NOT NULL "
                       "ORDER BY started_at DESC, id DESC LIMIT 1",
                       node));
      // The outer optional is the row, the inner one its value. The name is set even if none was
      // found, because its presence keeps the loop below from reading the playlist's name, which
      // is NULL for a deleted row.
      if (name && *name) m->stored_name = **name;
      else m->stored_name = std::string();
    }
    m->sessions += n;
    m->nodes.push_back(node);
  }

  // julianday counts days, hence the factor 86400. Questions never opened or never closed add
  // nothing, and no match gives 0.0. Parameter 6 is bound to the node after the filter is
  // prepared.
  std::string stand_body =
      "SELECT COALESCE(SUM((julianday(sq.closed_at) - julianday(sq.opened_at)) * 86400.0), 0.0) FROM "
      "session_questions sq JOIN sessions s ON s.id = sq.session_id WHERE s.playlist_id = ?6 AND sq.opened_at IS "
      "NOT NULL AND sq.closed_at IS NOT NULL AND";
  stand_body += sql::sessions;
  for (const auto& [id, m] : mains) {
    StatsPlaylistTime row;
    row.playlist_id = id;
    row.sessions = m.sessions;
    // The plan sums the budgets over the whole subtree, whether or not its nodes were played: 60
    // s, 90 s and a question without a budget make 150. A question listed twice counts twice, and
    // with no budget at all the plan is NULL.
    HW_TRY(st, conn.prepare("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON "
                            "p.parent_id = sub.id) SELECT (SELECT name FROM playlists WHERE id = ?1), "
                            "(SELECT SUM(q.time_budget_s) FROM playlist_items i JOIN sub ON sub.id = i.playlist_id "
                            "JOIN questions q ON q.id = i.question_id)"));
    st.bind(1, id);
    HW_TRY(has, st.step());
    if (!has) return fail(AppError::db(DbError{101, "query returned no rows"}));
    if (m.stored_name) {
      row.name = *m.stored_name;
    } else {
      HW_TRY(name, st.read<std::string>(0));
      row.name = std::move(name);
    }
    HW_TRY(plan, st.read<std::optional<std::int64_t>>(1));
    row.plan_s = plan;
    // A session names one playlist node, so adding up the nodes counts no session twice.
    for (auto node : m.nodes) {
      HW_TRY(s2, prepare_filtered(conn, stand_body, f));
      s2.bind(6, node);
      HW_TRY(has2, s2.step());
      if (!has2) continue;
      HW_TRY(sec, s2.read<double>(0));
      row.stand_s += sec;
    }
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return title_less(a.name, a.playlist_id, b.name, b.playlist_id); });
  return out;
}

}  // namespace hw::store::stats
