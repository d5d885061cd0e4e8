// Loading the playlist tree with its results and times, the next-entry search and the
// note targets.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "json/lenient.hpp"
#include "question/analysis.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"
#include "store/playlists/detail.hpp"
#include "store/playlists/playlists.hpp"
#include "text/text.hpp"

namespace hw::store::playlists {


namespace {

// Puts the shared recursive CTE in front of `rest`, which can then join `sub` by id. The
// statements built with it bind the start node as parameter 1, so a further parameter in `rest`
// has to start at ?2.
std::string with_sub(std::string_view rest) {
  std::string s(detail::kSubCte);
  s += rest;
  return s;
}

// Seconds of the log rows, an open entry counted until now.
constexpr std::string_view kLogSeconds =
    "COALESCE(SUM((julianday(COALESCE(l.ended_at, datetime('now'))) - julianday(l.started_at)) * 86400.0), 0.0)";

// Whole percent, halves away from zero, held within the unsigned 32-bit range.
std::uint32_t percent(double share) {
  // A share of 0.125 becomes 12.5 and is stored as 13.
  double v = std::round(share * 100.0);
  // The negated comparison also catches NaN, for which `v > 0.0` is false, so it gives 0 just as a
  // negative share does.
  if (!(v > 0.0)) return 0;
  // Checked before the cast, because converting a double outside the target's range is undefined
  // behaviour.
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// One run of a playlist item. `value` is the run's mean credit as a share in item_scores and its
// length in seconds in item_times; both sort their lists with sort_runs and take back() as the
// latest run.
struct Run {
  std::optional<std::string> opened_at;
  std::int64_t sq_id = 0;
  double value = 0.0;
};

// Oldest first: a run without opened_at before every dated one, then by text, then id.
void sort_runs(std::vector<Run>& runs) {
  // std::sort does not keep equal elements in order, so the id settles runs opened at the same
  // moment and the choice of the latest run stays repeatable. The times compare as text, which
  // matches time order as long as they share one format with the largest unit first.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    if (a.opened_at.has_value() != b.opened_at.has_value()) return !a.opened_at.has_value();
    if (a.opened_at && *a.opened_at != *b.opened_at) return *a.opened_at < *b.opened_at;
    return a.sq_id < b.sq_id;
  });
}

}  // namespace

// Decides whether the variants hold a non-blank English name. The key test comes first and spares
// the parse for a text without "en"; the parse then decides. Text that cannot be parsed becomes
// null and gives false, as do an "en" that is not an object and a name that is not a string.
bool has_en_name(std::string_view i18n_json) {
  if (!json::may_have_key(i18n_json, "en")) return false;
  auto v = ::hw::json::parse_lenient_or(i18n_json, nullptr);
  if (!v.is_object()) return false;
  auto en = v.find("en");
  if (en == v.end() || !en->is_object()) return false;
  auto name = en->find("name");
  if (name == en->end() || !name->is_string()) return false;
  return !text::is_blank(name->get_ref<const std::string&>());
}

// Lists the top-level playlists with figures summed over their whole subtrees. The CTE pairs each
// node with the root it descends from, and the subqueries pick a root's nodes by `s.root = p.id`.
// The outside_pending condition stands both in the CTE and in the outer query: with it missing
// from one of them, roots would be listed without their figures or gathered for nothing.
Result<std::vector<PlaylistRoot>> list_roots(Connection& conn) {
  static const std::string sql = std::string(
      "WITH RECURSIVE sub(id, root) AS (\n"
      "    SELECT id, id FROM playlists WHERE parent_id IS NULL AND ") + outside_pending("playlists", "id") + std::string("\n"
      "    UNION\n"
      "    SELECT p.id, sub.root FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
      "SELECT p.id, p.name, p.semester, p.course_id, c.name, p.topic_id, t.name, p.created_at, p.updated_at,\n"
      "  (SELECT count(*) FROM playlist_items i JOIN sub s ON s.id = i.playlist_id WHERE s.root = p.id),\n"
      "  (SELECT count(*) FROM playlist_items i JOIN sub s ON s.id = i.playlist_id WHERE s.root = p.id\n"
      "      AND EXISTS (SELECT 1 FROM session_questions sq\n"
      "                   WHERE sq.playlist_item_id = i.id AND sq.opened_at IS NOT NULL)),\n"
      "  (SELECT ") + std::string(kLogSeconds) +
      " FROM playlist_time_log l JOIN sub s ON s.id = l.playlist_id WHERE s.root = p.id),\n"
      "  (SELECT SUM(q.time_budget_s) FROM playlist_items i JOIN sub s ON s.id = i.playlist_id\n"
      "      JOIN questions q ON q.id = i.question_id WHERE s.root = p.id),\n"
      "  p.is_sample, p.archived, p.i18n_json, t.i18n_json, c.i18n_json\n"
      "FROM playlists p\n"
      "LEFT JOIN courses c ON c.id = p.course_id\n"
      "LEFT JOIN topics t ON t.id = p.topic_id\n"
      "WHERE p.parent_id IS NULL AND " + outside_pending("playlists", "p.id") + "\n"
      "ORDER BY p.sort_order, p.id";
  HW_TRY(st, conn.prepare_cached(sql));
  std::vector<PlaylistRoot> out;
  HW_CHECK(each_row(st, [&](Row& r) {
    PlaylistRoot x;
    x.id = r.i(0);
    x.name = r.t(1);
    x.semester = r.ot(2);
    x.course_id = r.oi(3);
    x.course_name = r.ot(4);
    x.topic_id = r.oi(5);
    x.topic_name = r.ot(6);
    x.created_at = r.ot(7);
    x.updated_at = r.ot(8);
    // `total` counts the items of the subtree and `used` those opened at least once. EXISTS counts
    // an item once however often it ran, so `used` cannot exceed `total`.
    x.total = r.i(9);
    x.used = r.i(10);
    x.time_s = r.r(11);
    // SUM over no rows, or over budgets that are all NULL, is NULL, so a playlist without a time
    // budget has no value here rather than 0. The logged time above is wrapped in COALESCE and
    // reads as 0.0 instead.
    x.plan_s = r.oi(12);
    x.is_sample = r.b(13);
    x.archived = r.b(14);
    x.i18n_json = r.t(15);
    x.topic_i18n_json = r.ot(16);
    x.course_i18n_json = r.ot(17);
    out.push_back(std::move(x));
  }));
  return out;
}

namespace {

// The sum and the count are kept apart so that the caller can tell a run without counted answers
// (0 of 0) from one where the answers earned nothing (0 of 5).
struct RunTotal {
  double sum = 0.0;          // credit over the counted answers
  std::int64_t credited = 0;  // counted answers
};

// Totals the runs `sq_ids` from their answers and stores them in hw_run_scores (one
// savepoint). The plenum's and excluded answers do not count; equal answers to one run
// are graded once, a manual grade beats the automatic credit, an answer without credit
// does not count.
Result<std::unordered_map<std::int64_t, RunTotal>> total_runs(Connection& conn, std::span<const std::int64_t> sq_ids) {
  std::unordered_map<std::int64_t, RunTotal> totals;
  // Enters each requested run with a zero total. A run without a countable answer yields no row
  // below, yet it still gets a stored row and is not graded again at the next load.
  for (std::int64_t id : sq_ids) totals[id];
  // The ids are written into the SQL text, which therefore changes from call to call, so this uses
  // plain prepare and not the cached one. Grouping by run, payload and grade folds equal answers
  // into one row with their number. The question columns need no grouping, since a run belongs to
  // one item and that to one question.
  HW_TRY(st, conn.prepare(
      "SELECT sq.id, q.id, q.qtype, q.options_json, q.body_md, a.payload_json, a.grade, count(*)\n"
      "  FROM session_questions sq\n"
      "  JOIN playlist_items i ON i.id = sq.playlist_item_id\n"
      "  JOIN questions q ON q.id = i.question_id\n"
      "  JOIN answers a ON a.session_question_id = sq.id\n"
      "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE sq.id IN (" + id_list(sq_ids) + ") AND sp.client_id <> 'plenum' AND a.excluded_at IS NULL\n"
      " GROUP BY sq.id, a.payload_json, a.grade"));
  // Options are the same text for every answer to one question: parse each text once.
  std::unordered_map<std::string, nlohmann::json> options_cache;
  // A payload to one question gets one credit, whichever run it was given in.
  std::unordered_map<std::string, std::optional<double>> credit_cache;
  HW_CHECK(each_row(st, [&](Row& r) {
    std::int64_t sq = r.i(0);
    std::int64_t question = r.i(1);
    std::string qtype = r.t(2);
    std::string options_text = r.t(3);
    std::string body = r.t(4);
    std::string payload_text = r.t(5);
    auto grade = r.oi(6);
    std::int64_t n = r.i(7);
    // Leaves before the values reach the caches or the totals, so a row that could not be read
    // properly adds nothing.
    if (!r.ok() || n <= 0) return;
    std::optional<double> credit;
    if (grade) {
      // Manual grades are whole percent: 75 becomes a credit of 0.75.
      credit = static_cast<double>(*grade) / 100.0;
    } else {
      // The line break ends the digits of the id, so question 1 with payload "23" and question 12
      // with payload "3" get different keys.
      std::string key = std::to_string(question);
      key += '\n';
      key += payload_text;
      // A missing credit is cached too, so a payload that cannot be scored is not parsed again
      // when it turns up in another run.
      auto c = credit_cache.find(key);
      if (c == credit_cache.end()) {
        auto it = options_cache.find(options_text);
        if (it == options_cache.end())
          it = options_cache.emplace(options_text, hw::json::parse_lenient_or(options_text, nullptr)).first;
        const auto payload = hw::json::parse_lenient_or(payload_text, nullptr);
        const auto type = question::parse_type(qtype);
        // A question type that parse_type does not know gives no credit, and its answers drop out
        // of the count instead of counting as wrong.
        c = credit_cache
                .emplace(std::move(key), type ? analysis::score_fraction(*type, it->second, body, payload) : std::nullopt)
                .first;
      }
      credit = c->second;
    }
    if (!credit) return;
    RunTotal& t = totals[sq];
    // The credit is weighted by the number of equal answers: three answers at 0.5 add 1.5 to the
    // sum and 3 to the count.
    t.sum += *credit * static_cast<double>(n);
    t.credited += n;
  }));
  // Writes the totals, zero ones included, over whatever is stored for the same run. In the upsert
  // `excluded` is SQLite's name for the row that was to be inserted; it has nothing to do with the
  // excluded_at columns.
  HW_CHECK(in_savepoint(conn, "hw_run_scores", [&]() -> Result<void> {
    for (const auto& [sq, t] : totals) {
      HW_CHECK(conn.execute(
          "INSERT INTO hw_run_scores (sq_id, credit_sum, credited) VALUES (?1, ?2, ?3)\n"
          "  ON CONFLICT (sq_id) DO UPDATE SET credit_sum = excluded.credit_sum, credited = excluded.credited",
          sq, t.sum, t.credited));
    }
    return {};
  }));
  return totals;
}

}  // namespace

// Gives the latest and the mean result of the subtree's items in percent. A run with a stored
// total is not graded again here, so code that changes answers, grades or exclusions has to see to
// the row in hw_run_scores itself. An item without a run that has counted answers is absent from
// the map.
Result<std::unordered_map<std::int64_t, ItemScore>> item_scores(Connection& conn, std::int64_t node_id) {
  // The subtree's runs with their stored totals; the runs without one are totalled now.
  static const std::string sql = with_sub(
      "SELECT i.id, sq.id, sq.opened_at, r.credit_sum, r.credited\n"
      "  FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
      "  LEFT JOIN hw_run_scores r ON r.sq_id = sq.id\n"
      " WHERE sq.excluded_at IS NULL");
  // A run as read from the database. `total` stays empty until the stored row or total_runs has
  // supplied it.
  struct Found {
    std::int64_t item = 0;
    std::int64_t sq = 0;
    std::optional<std::string> opened_at;
    std::optional<RunTotal> total;
  };
  std::vector<Found> found;
  std::vector<std::int64_t> missing;
  {
    // The statement lives in its own block and is gone before total_runs writes to hw_run_scores,
    // the table it reads from.
    HW_TRY(st, conn.prepare_cached(sql));
    st.bind(1, node_id);
    HW_CHECK(each_row(st, [&](Row& r) {
      Found f{r.i(0), r.i(1), r.ot(2), std::nullopt};
      // NULL in credit_sum means that the LEFT JOIN met no stored row. A run stored without
      // counted answers has 0 there and is not taken for a missing one.
      if (!st.is_null(3)) f.total = RunTotal{r.r(3), r.i(4)};
      if (!f.total) missing.push_back(f.sq);
      found.push_back(std::move(f));
    }));
  }
  if (!missing.empty()) {
    HW_TRY(totals, total_runs(conn, missing));
    for (auto& f : found) {
      // total_runs returns an entry for each id it was given, so after this loop no run is left
      // without a total and the loop below may dereference it.
      if (!f.total) f.total = totals[f.sq];
    }
  }

  std::unordered_map<std::int64_t, std::vector<Run>> per_item;
  for (auto& f : found) {
    // Skips runs without counted answers; this also keeps the division in the next line from
    // dividing by zero.
    if (f.total->credited <= 0) continue;
    // The run's value is its mean credit: a sum of 1.5 over 3 answers gives 0.5.
    per_item[f.item].push_back(Run{std::move(f.opened_at), f.sq, f.total->sum / static_cast<double>(f.total->credited)});
  }
  std::unordered_map<std::int64_t, ItemScore> out;
  for (auto& [item, list] : per_item) {
    // The lists come into being through push_back and so hold at least one run, which back() and
    // the division by size() rely on.
    sort_runs(list);
    double total = 0.0;
    for (const auto& run : list) total += run.value;
    // Runs weigh the same in the overall mean, however many answers they had. With an older run at
    // 0.5 and a later one at 0.8 the item gets 80 as its latest result, 65 as its mean and 2 runs.
    out[item] = ItemScore{percent(list.back().value), percent(total / static_cast<double>(list.size())),
                          static_cast<std::uint32_t>(list.size())};
  }
  return out;
}

// Measures how long the items stayed open, from opened_at to closed_at, so a run still open does
// not count yet. Unlike item_scores it does not look at excluded_at or at answers, so an item may
// have a time without a score.
Result<std::unordered_map<std::int64_t, ItemTime>> item_times(Connection& conn, std::int64_t node_id) {
  static const std::string sql = with_sub(
      "SELECT i.id, sq.id, sq.opened_at, (julianday(sq.closed_at) - julianday(sq.opened_at)) * 86400.0\n"
      "  FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
      " WHERE sq.opened_at IS NOT NULL AND sq.closed_at IS NOT NULL\n"
      " ORDER BY sq.opened_at, sq.id");
  HW_TRY(st, conn.prepare_cached(sql));
  st.bind(1, node_id);
  std::unordered_map<std::int64_t, std::vector<Run>> per_item;
  HW_CHECK(each_row(st, [&](Row& r) {
    std::int64_t item = r.i(0);
    std::int64_t sq = r.i(1);
    auto opened = r.ot(2);
    double d = r.r(3);
    // Drops runs closed at or before their opening; a zero or negative length would pull the mean
    // down.
    if (!r.ok() || !(d > 0.0)) return;
    per_item[item].push_back(Run{std::move(opened), sq, d});
  }));
  std::unordered_map<std::int64_t, ItemTime> out;
  for (auto& [item, list] : per_item) {
    sort_runs(list);
    double total = 0.0;
    for (const auto& run : list) total += run.value;
    // Runs of 60 s and then 120 s give 120 as the latest time, 90 as the mean and 2 runs.
    out[item] = ItemTime{list.back().value, total / static_cast<double>(list.size()),
                         static_cast<std::uint32_t>(list.size())};
  }
  return out;
}

// Loads the subtree in separate queries for nodes, items and progress, and then adds scores and
// times to the items by id. Nodes and items come out as flat lists ordered by parent and position,
// not in plan order; parent_id and playlist_id link them.
Result<PlaylistTreeData> load_tree(Connection& conn, std::int64_t node_id) {
  // Comes first so that a failed check ends the load before a query can return an empty tree.
  HW_CHECK(require_node(conn, node_id));
  PlaylistTreeData data;

  static const std::string nodes_sql = with_sub(
      "SELECT p.id, p.parent_id, p.kind, p.name, p.topic_id, p.preamble_md, p.scenario_id,\n"
      "       s.title, s.body_md, p.i18n_json, COALESCE(s.i18n_json, '{}'), p.skipped, p.pool_n,\n"
      "       p.sort_order, p.note, p.next_node_id, p.next_item_id\n"
      "  FROM playlists p\n"
      "  JOIN sub ON sub.id = p.id\n"
      "  LEFT JOIN scenarios s ON s.id = p.scenario_id\n"
      " ORDER BY p.parent_id, p.sort_order, p.id");
  {
    // The LEFT JOIN keeps nodes without a scenario. Their title and text stay empty, while the
    // scenario's variants read as '{}', since that column is fetched as plain text. The columns
    // are read by position, so a change to the SELECT list has to be matched below.
    HW_TRY(st, conn.prepare_cached(nodes_sql));
    st.bind(1, node_id);
    HW_CHECK(each_row(st, [&](Row& r) {
      PlaylistNode n;
      n.id = r.i(0);
      n.parent_id = r.oi(1);
      n.kind = r.t(2);
      n.name = r.t(3);
      n.topic_id = r.oi(4);
      n.preamble_md = r.ot(5);
      n.scenario_id = r.oi(6);
      n.scenario_title = r.ot(7);
      n.scenario_md = r.ot(8);
      n.i18n_json = r.t(9);
      n.scenario_i18n = r.t(10);
      n.has_en = has_en_name(n.i18n_json);
      n.skipped = r.b(11);
      n.pool_n = r.i(12);
      n.sort_order = r.i(13);
      n.note = r.t(14);
      n.next_node_id = r.oi(15);
      n.next_item_id = r.oi(16);
      data.nodes.push_back(std::move(n));
    }));
  }

  // A variant that is not an object contributes a null title rather than failing.
  static const std::string items_sql = with_sub(
      "SELECT i.id, i.playlist_id, i.question_id, q.title,\n"
      "       (SELECT COALESCE(json_group_object(j.key,\n"
      "                 CASE WHEN j.type = 'object' THEN json_extract(j.value, '$.title') END), '{}')\n"
      "          FROM json_each(q.i18n_json) j),\n"
      "       q.qtype, i.sort_order, i.peer_instruction, i.priority, q.archived, q.time_budget_s,\n"
      "       q.note, q.scenario_id\n"
      "  FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN questions q ON q.id = i.question_id\n"
      " ORDER BY i.playlist_id, i.sort_order, i.id");
  {
    HW_TRY(st, conn.prepare_cached(items_sql));
    st.bind(1, node_id);
    HW_CHECK(each_row(st, [&](Row& r) {
      PlaylistItem it;
      it.id = r.i(0);
      it.playlist_id = r.i(1);
      it.question_id = r.i(2);
      it.title = r.t(3);
      // Language to title, cut down from the full variants: {"en":{"title":"A"},"fr":3} becomes
      // {"en":"A","fr":null}.
      it.titles_json = r.t(4);
      it.qtype = r.t(5);
      it.sort_order = r.i(6);
      it.peer_instruction = r.b(7);
      it.priority = r.i(8);
      it.archived = r.b(9);
      it.time_budget_s = r.oi(10);
      it.note = r.t(11);
      it.scenario_id = r.oi(12);
      data.items.push_back(std::move(it));
    }));
  }

  HW_TRY(scores, item_scores(conn, node_id));
  // Items without a scored run are not in the map and keep the defaults of PlaylistItem.
  for (auto& it : data.items) {
    if (auto f = scores.find(it.id); f != scores.end()) {
      it.score = f->second.score;
      it.score_all = f->second.score_all;
      it.score_runs = f->second.runs;
    }
  }
  // Looked up apart from the scores, because either map may hold an item that the other lacks.
  HW_TRY(times, item_times(conn, node_id));
  for (auto& it : data.items) {
    if (auto f = times.find(it.id); f != times.end()) {
      it.used_time_s = f->second.latest_s;
      it.used_time_avg_s = f->second.mean_s;
      it.time_runs = f->second.runs;
    }
  }

  // Progress is counted per node from its own items and log rows, without its descendants, whereas
  // list_roots sums whole subtrees. The fourth column is the highest number of openings among the
  // node's items: items opened 3 times and once give 3. MAX over no rows is NULL, hence the
  // COALESCE to 0.
  static const std::string progress_sql = with_sub(
      "SELECT s.id,\n"
      "  (SELECT count(*) FROM playlist_items i WHERE i.playlist_id = s.id),\n"
      "  (SELECT count(*) FROM playlist_items i WHERE i.playlist_id = s.id\n"
      "      AND EXISTS (SELECT 1 FROM session_questions sq\n"
      "                   WHERE sq.playlist_item_id = i.id AND sq.opened_at IS NOT NULL)),\n"
      "  (SELECT COALESCE(MAX(c), 0) FROM (\n"
      "      SELECT count(*) AS c FROM playlist_items i\n"
      "        JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
      "       WHERE i.playlist_id = s.id AND sq.opened_at IS NOT NULL\n"
      "       GROUP BY i.id)),\n"
      "  (SELECT " + std::string(kLogSeconds) + " FROM playlist_time_log l WHERE l.playlist_id = s.id)\n"
      "FROM sub s");
  {
    HW_TRY(st, conn.prepare_cached(progress_sql));
    st.bind(1, node_id);
    HW_CHECK(each_row(st, [&](Row& r) {
      // Filled by position: node id, items, opened items, most openings, logged seconds. The order
      // has to match both the SELECT list and the fields of PlaylistProgress.
      data.progress.push_back(PlaylistProgress{r.i(0), r.i(1), r.i(2), r.i(3), r.r(4)});
    }));
  }
  return data;
}

// Lists the nodes of the top-level playlists that pass outside_pending, grouped by root. SQLite
// sorts NULL first, so a root precedes its descendants; these follow grouped by parent, which is
// not the plan order.
Result<std::vector<PlaylistNodeRef>> all_nodes(Connection& conn) {
  HW_TRY(st, conn.prepare_cached(
                    "WITH RECURSIVE sub(id, root) AS (\n"
                    "    SELECT id, id FROM playlists WHERE parent_id IS NULL AND " + outside_pending("playlists", "id") + "\n"
                    "    UNION\n"
                    "    SELECT p.id, sub.root FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
                    "SELECT p.id, p.parent_id, s.root, p.kind, p.name, p.sort_order, p.i18n_json\n"
                    "  FROM playlists p JOIN sub s ON s.id = p.id\n"
                    " ORDER BY s.root, p.parent_id, p.sort_order"));
  std::vector<PlaylistNodeRef> out;
  HW_CHECK(each_row(st, [&](Row& r) {
    out.push_back(PlaylistNodeRef{r.i(0), r.oi(1), r.i(2), r.t(3), r.t(4), r.i(5), r.t(6)});
  }));
  return out;
}

// Ids of the subtree's items that have been opened in some session. An item that ran several times
// appears once, and one that was put into a session but not yet opened does not appear.
Result<std::vector<std::int64_t>> used_items(Connection& conn, std::int64_t node_id) {
  static const std::string sql = with_sub(
      "SELECT DISTINCT i.id FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
      " WHERE sq.opened_at IS NOT NULL");
  HW_TRY(ids, conn.query_column<std::int64_t>(sql, node_id));
  return ids;
}

namespace {

// The plan order of a loaded tree: items and child nodes merged by sort_order (an item
// first on equal positions), child nodes walked in place, skipped ones left out.
struct Walk {
  // Both maps are keyed by the id of the containing node. Their lists must already be sorted by
  // sort_order, because the walk merges them without sorting; the queries of load_tree and
  // load_structure deliver them that way.
  std::unordered_map<std::int64_t, std::vector<const PlaylistNode*>> children;
  std::unordered_map<std::int64_t, std::vector<const PlaylistItem*>> items;
  // The result. The pointers lead into the tree that was passed to group_children, so that tree
  // has to outlive them and its item vector must not change meanwhile.
  std::vector<const PlaylistItem*> order;

  // With its own stack rather than recursion: a damaged file may nest far deeper than
  // the call stack allows; a node met twice (a damaged loop) is not walked again.
  void walk_node(std::int64_t root) {
    static const std::vector<const PlaylistNode*> no_nodes;
    static const std::vector<const PlaylistItem*> no_items;
    // One node being walked: `a` is the next item and `b` the next child. The lists are held by
    // pointer, which stays valid because the maps do not change during the walk.
    struct Frame {
      const std::vector<const PlaylistItem*>* is;
      const std::vector<const PlaylistNode*>* ns;
      std::size_t a = 0, b = 0;
    };
    std::unordered_set<std::int64_t> seen;
    std::vector<Frame> stack;
    // Opens a node unless it was met before. A node without items or children gets the shared
    // empty list, so the loop needs no null check. The skipped flag is tested by the loop and not
    // here, so the start node is walked even if it is skipped itself.
    auto enter = [&](std::int64_t id) {
      if (!seen.insert(id).second) return;
      auto cn = children.find(id);
      auto ci = items.find(id);
      stack.push_back(Frame{ci == items.end() ? &no_items : &ci->second, cn == children.end() ? &no_nodes : &cn->second});
    };
    enter(root);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& is = *f.is;
      const auto& ns = *f.ns;
      if (f.a >= is.size() && f.b >= ns.size()) {
        // Both lists are used up; the parent's frame is on top again and goes on after this child.
        stack.pop_back();
      } else if (f.a < is.size() && (f.b >= ns.size() || is[f.a]->sort_order <= ns[f.b]->sort_order)) {
        // Items at positions 1 and 3 with a child at 2 give item 1, then the child's entries, then
        // item 3. With an item and a child both at 1, the item goes first.
        order.push_back(is[f.a++]);
      } else {
        // The position moves on before the child is entered, so the parent resumes behind it, and
        // a skipped child is passed over together with its whole subtree.
        const PlaylistNode* child = ns[f.b++];
        if (!child->skipped) enter(child->id);  // may move the stack: `f` is not used after
      }
    }
  }
};

// Returns the items below `root` in plan order as pointers into `tree`. Pushing in list order
// keeps the sorting of the queries, which the merge in walk_node depends on.
std::vector<const PlaylistItem*> group_children(const PlaylistTreeData& tree, std::int64_t root) {
  Walk w;
  for (const auto& n : tree.nodes) {
    if (n.parent_id) w.children[*n.parent_id].push_back(&n);
  }
  for (const auto& it : tree.items) w.items[it.playlist_id].push_back(&it);
  w.walk_node(root);
  return std::move(w.order);
}

}  // namespace

// Only what the plan order needs: no texts, results or times.
Result<PlaylistTreeData> load_structure(Connection& conn, std::int64_t node_id) {
  // Fields that the queries below do not fill keep their defaults, so a reader of this result must
  // not take an empty note, kind or title for the stored value.
  PlaylistTreeData data;
  static const std::string nodes_sql = with_sub(
      "SELECT p.id, p.parent_id, p.name, p.skipped, p.pool_n, p.sort_order FROM playlists p\n"
      "  JOIN sub ON sub.id = p.id\n"
      " ORDER BY p.parent_id, p.sort_order, p.id");
  {
    HW_TRY(st, conn.prepare_cached(nodes_sql));
    st.bind(1, node_id);
    HW_CHECK(each_row(st, [&](Row& r) {
      PlaylistNode n;
      n.id = r.i(0);
      n.parent_id = r.oi(1);
      n.name = r.t(2);
      n.skipped = r.b(3);
      n.pool_n = r.i(4);
      n.sort_order = r.i(5);
      data.nodes.push_back(std::move(n));
    }));
  }
  static const std::string items_sql = with_sub(
      "SELECT i.id, i.playlist_id, i.question_id, i.sort_order, i.peer_instruction, q.archived\n"
      "  FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN questions q ON q.id = i.question_id\n"
      " ORDER BY i.playlist_id, i.sort_order, i.id");
  HW_TRY(st, conn.prepare_cached(items_sql));
  st.bind(1, node_id);
  HW_CHECK(each_row(st, [&](Row& r) {
    PlaylistItem it;
    it.id = r.i(0);
    it.playlist_id = r.i(1);
    it.question_id = r.i(2);
    it.sort_order = r.i(3);
    it.peer_instruction = r.b(4);
    it.archived = r.b(5);
    data.items.push_back(std::move(it));
  }));
  return data;
}

// Proposes what the session should ask next: the first eligible item in plan order, together with
// the eligible items that follow it directly in the same node. An empty optional means that there
// is nothing to propose: no such session, a session without a playlist, no root found or no
// eligible item left.
Result<std::optional<NextPlaylistEntry>> next_entries(Connection& conn, std::int64_t session_id) {
  HW_TRY(row, conn.query_value<std::optional<std::int64_t>>("SELECT playlist_id FROM sessions WHERE id = ?1",
                                                               session_id));
  // The outer optional is empty when the session does not exist, the inner one when its
  // playlist_id is NULL.
  if (!row || !*row) return std::optional<NextPlaylistEntry>();
  // The search covers the whole tree from the root, even if the session points at a node further
  // down.
  HW_TRY(root, root_of(conn, **row));
  if (!root) return std::optional<NextPlaylistEntry>();
  HW_TRY(tree, load_structure(conn, *root));
  HW_TRY(used_list, used_items(conn, *root));
  // Two different sets: `used` holds items opened in some session, `in_session` those placed in
  // this session, opened or not. Both rule an item out, but just the second one uses up a pool.
  std::unordered_set<std::int64_t> used(used_list.begin(), used_list.end());
  HW_TRY(in_session_list,
            conn.query_column<std::int64_t>("SELECT DISTINCT playlist_item_id FROM session_questions\n"
                                            " WHERE session_id = ?1 AND playlist_item_id IS NOT NULL",
                                            session_id));
  std::unordered_set<std::int64_t> in_session(in_session_list.begin(), in_session_list.end());

  auto walk = group_children(tree, *root);

  // Items of this session per node, taken from the walk, so those in skipped nodes are not
  // counted.
  std::unordered_map<std::int64_t, std::int64_t> taken;
  for (const auto* it : walk) {
    if (in_session.contains(it->id)) ++taken[it->playlist_id];
  }
  // How many more items a pool node may still give to this session. With pool_n 3 and one taken, 2
  // are left; with 5 taken the result is held at 0. A node with pool_n of 0 or less gets no entry,
  // which `eligible` reads as no limit.
  std::unordered_map<std::int64_t, std::int64_t> room;
  for (const auto& n : tree.nodes) {
    if (n.pool_n <= 0) continue;
    room[n.id] = std::max<std::int64_t>(n.pool_n - taken[n.id], 0);
  }
  auto eligible = [&](const PlaylistItem* it) {
    if (it->archived || used.contains(it->id) || in_session.contains(it->id)) return false;
    auto r = room.find(it->playlist_id);
    return r == room.end() || r->second > 0;
  };

  auto first = std::find_if(walk.begin(), walk.end(), eligible);
  if (first == walk.end()) return std::optional<NextPlaylistEntry>();
  std::int64_t node = (*first)->playlist_id;
  std::vector<const PlaylistItem*> block;
  // Ineligible items of the node are stepped over, but the first item of another node ends the
  // block. With items 1 and 2, then a child node with items, then item 3, the block stops after 2
  // and item 3 waits for a later call.
  for (auto it = first; it != walk.end() && (*it)->playlist_id == node; ++it) {
    if (eligible(*it)) block.push_back(*it);
  }
  if (auto r = room.find(node); r != room.end() && static_cast<std::int64_t>(block.size()) > r->second) {
    // `eligible` tests for some room, not for enough, so four eligible items with room for two are
    // cut to the first two. The room is at least 1 here, because `first` passed the test, and the
    // block cannot become empty.
    block.resize(static_cast<std::size_t>(r->second));
  }
  auto n = std::find_if(tree.nodes.begin(), tree.nodes.end(), [&](const PlaylistNode& x) { return x.id == node; });
  if (n == tree.nodes.end()) return fail(AppError::not_found());

  NextPlaylistEntry e;
  e.node_id = node;
  e.node_name = n->name;
  // question_ids and item_ids run in parallel, with the same index for the same entry.
  // pi_question_ids is a subset and shares no index with them.
  for (const auto* it : block) {
    e.question_ids.push_back(it->question_id);
    e.item_ids.push_back(it->id);
    if (it->peer_instruction) e.pi_question_ids.push_back(it->question_id);
  }
  return std::optional<NextPlaylistEntry>(std::move(e));
}

// Collects the places whose notes matter for a node: the node itself, its ancestors from the
// nearest up, its descendants, and then the topics of the questions in its subtree along with the
// topics above those.
Result<std::vector<NoteTarget>> note_targets(Connection& conn, std::int64_t node_id) {
  HW_CHECK(require_node(conn, node_id));
  std::vector<NoteTarget> out;
  // Both walks are bounded by the nesting limit; a damaged parent loop would list a
  // node again, so each is taken once.
  std::unordered_set<std::int64_t> listed;
  {
    // Climbs by parent_id and counts the steps in `hoch`, 0 being the node itself, so the order
    // runs from the node to the root. UNION ALL does not drop repeated rows, so the bound in ?2 is
    // what ends the recursion in a parent loop.
    HW_TRY(st, conn.prepare_cached(
                      "WITH RECURSIVE kette(id, parent_id, kind, name, i18n_json, note, hoch) AS (\n"
                      "    SELECT id, parent_id, kind, name, i18n_json, note, 0 FROM playlists WHERE id = ?1\n"
                      "    UNION ALL\n"
                      "    SELECT p.id, p.parent_id, p.kind, p.name, p.i18n_json, p.note, k.hoch + 1\n"
                      "      FROM playlists p JOIN kette k ON p.id = k.parent_id WHERE k.hoch < ?2)\n"
                      "SELECT id, kind, name, i18n_json, note FROM kette ORDER BY hoch"));
    st.bind(1, node_id);
    st.bind(2, detail::kMaxLevels);
    HW_CHECK(each_row(st, [&](Row& r) {
      std::int64_t id = r.i(0);
      // The node and its ancestors get depth 0; the descendants below start at 1.
      if (listed.insert(id).second) out.push_back(NoteTarget{"node", id, r.t(1), r.t(2), r.t(3), r.t(4), 0});
    }));
  }
  {
    // `pfad` joins the positions from the top down, padded with zeros so that text order equals
    // number order: 00000002 sorts before 00000010, while "10" would sort before "2". A parent's
    // path is the beginning of its child's, as in 00000001 and 00000001/00000002, and so sorts
    // ahead of it.
    HW_TRY(st, conn.prepare_cached(
                      "WITH RECURSIVE sub(id, kind, name, i18n_json, note, tiefe, pfad) AS (\n"
                      "    SELECT id, kind, name, i18n_json, note, 1, printf('%08d', sort_order)\n"
                      "      FROM playlists WHERE parent_id = ?1\n"
                      "    UNION ALL\n"
                      "    SELECT p.id, p.kind, p.name, p.i18n_json, p.note, s.tiefe + 1,\n"
                      "           s.pfad || '/' || printf('%08d', p.sort_order)\n"
                      "      FROM playlists p JOIN sub s ON p.parent_id = s.id WHERE s.tiefe < ?2)\n"
                      "SELECT id, kind, name, i18n_json, note, tiefe FROM sub ORDER BY pfad"));
    st.bind(1, node_id);
    st.bind(2, detail::kMaxLevels);
    HW_CHECK(each_row(st, [&](Row& r) {
      std::int64_t id = r.i(0);
      if (listed.insert(id).second) out.push_back(NoteTarget{"node", id, r.t(1), r.t(2), r.t(3), r.t(4), r.i(5)});
    }));
  }
  static const std::string topics_sql = with_sub(
      "SELECT DISTINCT q.topic_id FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN questions q ON q.id = i.question_id\n"
      " WHERE q.topic_id IS NOT NULL");
  HW_TRY(topic_ids, conn.query_column<std::int64_t>(topics_sql, node_id));
  // Without topics the node targets are the whole result, and the topics table need not be read.
  if (topic_ids.empty()) return out;

  struct Topic {
    std::optional<std::int64_t> parent;
    std::string name, i18n, note;
    std::int64_t sort_order = 0;
  };
  // The whole table is read at once, so climbing from a topic to its ancestors needs no query per
  // step.
  std::unordered_map<std::int64_t, Topic> topics;
  {
    HW_TRY(st, conn.prepare_cached("SELECT id, parent_id, name, i18n_json, note, sort_order FROM topics"));
    HW_CHECK(each_row(st, [&](Row& r) {
      std::int64_t id = r.i(0);
      topics[id] = Topic{r.oi(1), r.t(2), r.t(3), r.t(4), r.i(5)};
    }));
  }
  using Path = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (sort_order, id)
  std::vector<Path> paths;
  std::set<Path> seen;
  for (std::int64_t tid : topic_ids) {
    Path chain;
    std::optional<std::int64_t> at = tid;
    // The bound on the length ends the climb in a parent loop, and an id without a row ends it as
    // well.
    while (at && chain.size() < 64) {
      auto f = topics.find(*at);
      if (f == topics.end()) break;
      chain.emplace_back(f->second.sort_order, *at);
      at = f->second.parent;
    }
    // The climb collected the chain from the topic upwards; the paths have to start at the top to
    // sort as a tree.
    std::reverse(chain.begin(), chain.end());
    // Adds the path of each ancestor too, so a parent topic is listed even if no question uses it
    // directly. Topic 7 at position 2 under topic 3 at position 1 gives the paths (1,3) and
    // (1,3)(2,7). `seen` keeps an ancestor shared by several topics from being added twice.
    for (std::size_t k = 1; k <= chain.size(); ++k) {
      Path prefix(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(k));
      if (seen.insert(prefix).second) paths.push_back(std::move(prefix));
    }
  }
  // Pair by pair, a prefix first: the topic tree in pre-order.
  std::stable_sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    // at() finds the topic, because the chains took in ids present in the map and nothing else.
    const auto& t = topics.at(p.back().second);
    // The depth is the number of ancestors on the path, so a topic at the top has 0.
    out.push_back(NoteTarget{"topic", p.back().second, "topic", t.name, t.i18n, t.note,
                             static_cast<std::int64_t>(p.size()) - 1});
  }
  return out;
}

// Stores the trimmed note, replacing the old one; a blank text clears it.
Result<void> set_note(Connection& conn, std::int64_t node_id, std::string_view note) {
  HW_TRY(n, conn.execute("UPDATE playlists SET note = ?2 WHERE id = ?1", node_id, text::trim(note)));
  // No row updated means that there is no node with this id.
  if (n == 0) return fail(AppError::not_found());
  return {};
}

}  // namespace hw::store::playlists
