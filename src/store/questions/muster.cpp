#include "store/questions/muster.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"

namespace hw::store::muster {
namespace {

// The columns of a question as the view takes them, after its id.
constexpr std::string_view kColumns =
    "SELECT q.id, q.title, coalesce(t.name, ''), q.qtype, q.body_md, q.options_json, q.solution_md,\n"
    "coalesce(q.i18n_json, '{}'), q.time_budget_s,\n"
    "coalesce(t.i18n_json, '{}'), q.hinweise_ok\n"
    "FROM questions q LEFT JOIN topics t ON t.id = q.topic_id\n";
const std::string kPerQuestion = std::string(kColumns) + "WHERE q.id = ?1 AND q.archived = 0";
// Every live question in the table's own order (by id: no sort).
const std::string kEveryQuestion =
    std::string(kColumns) + "WHERE q.archived = 0 AND " + outside_pending("questions", "q.id") + " ORDER BY q.id";

// From a list of a quarter of the table's ids on, one pass over the table beats a
// look-up per question.
constexpr std::int64_t kOnePassFrom = 4;

PatternQuestion read_question(Row& r) {
  PatternQuestion q;
  q.id = r.i(0);
  q.title = r.t(1);
  q.topic = r.t(2);
  q.qtype = r.t(3);
  q.body_md = r.t(4);
  q.options_json = r.t(5);
  q.solution_md = r.t(6);
  q.i18n_json = r.t(7);
  q.time_budget_s = r.oi(8);
  q.topic_i18n_json = r.t(9);
  q.hinweise_ok = r.t(10);
  return q;
}

// The live ones of `ids`, in their order, from one pass over the table: for a list of
// a good share of the bank, looking each one up in the list's order reads a page
// elsewhere in the table every time (and each statement takes and drops its lock).
Result<std::vector<PatternQuestion>> in_one_pass(Connection& conn, const std::vector<std::int64_t>& ids) {
  // (id, place in the list), by id: the pass meets the ids in that order.
  std::vector<std::pair<std::int64_t, std::size_t>> wanted(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) wanted[k] = {ids[k], k};
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::optional<PatternQuestion>> placed(ids.size());
  HW_TRY(st, conn.prepare(kEveryQuestion));
  std::size_t at = 0;
  HW_CHECK(each_row(st, [&](Row& r) {
    const std::int64_t id = r.i(0);
    while (at < wanted.size() && wanted[at].first < id) ++at;
    if (at == wanted.size() || wanted[at].first != id) return;
    PatternQuestion q = read_question(r);
    // A question named twice in the list is there twice.
    for (; at + 1 < wanted.size() && wanted[at + 1].first == id; ++at) placed[wanted[at].second] = q;
    placed[wanted[at++].second] = std::move(q);
  }));
  std::vector<PatternQuestion> out;
  out.reserve(ids.size());
  for (auto& q : placed)
    if (q) out.push_back(std::move(*q));
  return out;
}

constexpr std::string_view kTopicTree =
    "WITH RECURSIVE sub(id, pfad) AS (\n"
    "SELECT id, printf('%08d', sort_order) FROM topics WHERE id = ?1\n"
    "UNION ALL\n"
    "SELECT t.id, sub.pfad || '/' || printf('%08d', t.sort_order) || printf('%08d', t.id)\n"
    "FROM topics t JOIN sub ON t.parent_id = sub.id)\n"
    "SELECT q.id FROM questions q JOIN sub ON sub.id = q.topic_id\n"
    "ORDER BY sub.pfad, q.sort_order, q.id";

Result<std::vector<std::int64_t>> playlist_ids(Connection& conn, std::int64_t node) {
  HW_TRY(archived, conn.query_value<std::int64_t>("SELECT archived FROM playlists WHERE id = ?1", node));
  if (!archived || *archived != 0) return std::vector<std::int64_t>{};

  HW_TRY(nodes, conn.query<std::int64_t, std::int64_t, std::int64_t>(
      "SELECT id, parent_id, sort_order FROM playlists WHERE archived = 0 AND parent_id IS NOT NULL"));
  HW_TRY(items, conn.query<std::int64_t, std::int64_t, std::int64_t>(
      "SELECT playlist_id, question_id, sort_order FROM playlist_items ORDER BY sort_order, id"));

  // Per node its entries: (sort_order, 0 = item / 1 = node, question or node id).
  using Entry = std::tuple<std::int64_t, int, std::int64_t>;
  std::unordered_map<std::int64_t, std::vector<Entry>> children;
  for (const auto& [id, parent, sort] : nodes) children[parent].emplace_back(sort, 1, id);
  for (const auto& [pl, question, sort] : items) children[pl].emplace_back(sort, 0, question);
  for (auto& [id, list] : children) std::sort(list.begin(), list.end());

  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  std::unordered_set<std::int64_t> visited;  // a damaged tree with a cycle ends here
  std::vector<std::pair<std::int64_t, std::size_t>> stack{{node, 0}};
  visited.insert(node);
  while (!stack.empty()) {
    auto& [current, pos] = stack.back();
    auto it = children.find(current);
    if (it == children.end() || pos >= it->second.size()) {
      stack.pop_back();
      continue;
    }
    const auto [sort, kind, id] = it->second[pos++];
    if (kind == 0) {
      if (seen.insert(id).second) out.push_back(id);
    } else if (visited.insert(id).second) {
      stack.emplace_back(id, 0);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<PatternQuestion>> pattern_questions(Connection& conn, std::optional<std::int64_t> topic_id,
                                                       std::optional<std::int64_t> playlist_id) {
  std::vector<std::int64_t> ids;
  if (playlist_id) {
    HW_TRY(r, playlist_ids(conn, *playlist_id));
    ids = std::move(r);
  } else {
    HW_TRY(r, topic_id ? conn.query_column<std::int64_t>(kTopicTree, *topic_id)
                      : conn.query_column<std::int64_t>(
                            "SELECT id FROM questions WHERE ?1 IS NULL AND " + outside_pending("questions", "id") +
                                " ORDER BY topic_id, sort_order, id",
                            nullptr));
    ids = std::move(r);
  }
  if (ids.empty()) return std::vector<PatternQuestion>{};

  HW_TRY(top, conn.query_value<std::int64_t>("SELECT coalesce(max(id), 0) FROM questions"));
  if (top && static_cast<std::int64_t>(ids.size()) * kOnePassFrom >= *top) return in_one_pass(conn, ids);

  HW_TRY(per_question, conn.prepare(kPerQuestion));
  std::vector<PatternQuestion> out;
  for (auto id : ids) {
    per_question.reset();
    per_question.bind(1, id);
    HW_TRY(q, first_row(per_question, read_question));
    // An archived question is left out.
    if (q) out.push_back(std::move(*q));
  }
  return out;
}

std::string to_json(const PatternQuestion& q) {
  nlohmann::ordered_json j;
  j["id"] = q.id;
  j["title"] = q.title;
  j["topic"] = q.topic;
  j["topic_i18n_json"] = q.topic_i18n_json;
  j["qtype"] = q.qtype;
  j["body_md"] = q.body_md;
  j["options_json"] = q.options_json;
  j["solution_md"] = q.solution_md;
  j["i18n_json"] = q.i18n_json;
  j["time_budget_s"] = q.time_budget_s ? nlohmann::ordered_json(*q.time_budget_s) : nlohmann::ordered_json();
  j["hinweise_ok"] = q.hinweise_ok;
  return json::dump(j);
}

std::string to_json(std::span<const PatternQuestion> list) {
  std::string out = "[";
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) out += ',';
    out += to_json(list[k]);
  }
  return out + "]";
}

bool reorder_by_ids(nlohmann::json& value, std::span<const std::string> ids) {
  if (!value.is_array()) return false;
  std::map<std::string, nlohmann::json, std::less<>> by_id;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    by_id.insert_or_assign(id->get<std::string>(), element);
  }
  if (value.size() != by_id.size() || by_id.size() != ids.size()) return false;
  nlohmann::json reordered = nlohmann::json::array();
  for (const auto& id : ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return false;
    reordered.push_back(std::move(it->second));
    by_id.erase(it);
  }
  value = std::move(reordered);
  return true;
}

}  // namespace hw::store::muster
