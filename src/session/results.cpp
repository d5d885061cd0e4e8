#include "session/results.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "json/access.hpp"
#include "question/formel.hpp"
#include "session/crypto.hpp"
#include "session/state/state.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::session {

using nlohmann::json;

namespace {

using hw::json::member;
using hw::json::text_member;

// The option value unchanged, or `fallback` when the key is absent.
json copied(const json& options, std::string_view key, const json& fallback) {
  const json* m = member(options, key);
  return m != nullptr ? *m : fallback;
}

json double_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The elements of a list option that have a text id: (id, text_md or null).
struct Element {
  std::string id;
  json text_md;
};
std::vector<Element> elements(const json& options, std::string_view list) {
  std::vector<Element> out;
  const json* l = member(options, list);
  if (l == nullptr || !l->is_array()) return out;
  for (const auto& e : *l) {
    const std::string* id = text_member(e, "id");
    if (id == nullptr) continue;
    const json* t = member(e, "text_md");
    out.push_back({*id, t != nullptr ? *t : json(nullptr)});
  }
  return out;
}

// ---- Scale distribution ----

struct Distribution {
  std::int64_t lo = 1;
  std::vector<std::uint32_t> counts;

  Distribution(std::int64_t lo_, std::int64_t hi) : lo(lo_), counts(static_cast<std::size_t>(hi - lo_ + 1), 0) {}

  void add(const json& v) {
    auto i = json_integer(v);
    if (!i || *i < lo || *i - lo >= static_cast<std::int64_t>(counts.size())) return;
    ++counts[static_cast<std::size_t>(*i - lo)];
  }
  void add_counts(const Distribution& o) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += o.counts[i];
  }
  std::uint64_t total() const {
    std::uint64_t n = 0;
    for (auto c : counts) n += c;
    return n;
  }
  json mean() const {
    std::uint64_t n = total();
    if (n == 0) return nullptr;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) sum += std::int64_t{counts[i]} * (lo + std::int64_t(i));
    return static_cast<double>(sum) / static_cast<double>(n);
  }
  json median() const {
    std::uint64_t n = total();
    if (n == 0) return nullptr;
    auto first_beyond = [&](std::uint64_t limit) {
      std::uint64_t run = 0;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        run += counts[i];
        if (run > limit) return i;
      }
      return counts.size() - 1;
    };
    std::size_t lower = first_beyond((n - 1) / 2), upper = first_beyond(n / 2);
    return static_cast<double>((lo + std::int64_t(lower)) + (lo + std::int64_t(upper))) * 0.5;
  }
};

}  // namespace

std::optional<std::int64_t> json_integer(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> json_non_negative(const json& v) {
  auto i = json_integer(v);
  if (!i || *i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

json scale_result(const json& options, const std::vector<json>& answers) {
  auto [lo, hi] = scale_bounds(options);
  std::vector<Element> statements = elements(options, "statements");
  json out = json::object();
  Distribution sum(lo, hi);
  std::uint32_t count = 0;
  if (statements.empty()) {
    for (const auto& a : answers) {
      if (const json* v = member(a, "value")) sum.add(*v);
    }
    count = static_cast<std::uint32_t>(sum.total());
  } else {
    for (const auto& a : answers) {
      const json* values = member(a, "values");
      if (values != nullptr && values->is_object()) ++count;
    }
    json list = json::array();
    for (const auto& s : statements) {
      Distribution d(lo, hi);
      for (const auto& a : answers) {
        const json* values = member(a, "values");
        if (values == nullptr || !values->is_object()) continue;
        if (const json* v = member(*values, s.id)) d.add(*v);
      }
      sum.add_counts(d);
      list.push_back({{"counts", d.counts}, {"id", s.id}, {"mean", d.mean()}, {"median", d.median()},
                      {"text_md", s.text_md}});
    }
    out["statements"] = std::move(list);
  }
  out["count"] = count;
  out["counts"] = sum.counts;
  out["kind"] = "scale";
  out["label_max"] = copied(options, "label_max", "");
  out["label_min"] = copied(options, "label_min", "");
  out["max"] = hi;
  out["min"] = lo;
  out["mean"] = sum.mean();
  out["median"] = sum.median();
  return out;
}

// ---- Word cloud ----

std::string normalize_term(std::string_view s) {
  static constexpr std::u32string_view kStrip = U".,;:!?\"'\u201E\u201C\u201D\u201A\u2018\u2019\u00AB\u00BB()";
  std::u32string t = text::decode(text::collapse_white_space(s));
  std::size_t b = 0, e = t.size();
  while (b < e && kStrip.find(t[b]) != std::u32string_view::npos) ++b;
  while (e > b && kStrip.find(t[e - 1]) != std::u32string_view::npos) --e;
  std::string cut = text::encode(std::u32string_view(t).substr(b, e - b));
  return text::to_lower(text::trim(cut));
}

std::vector<WordEntry> wordcloud_words(const json& payload) {
  std::vector<WordEntry> out;
  const json* words = member(payload, "words");
  if (words == nullptr || !words->is_array()) return out;
  for (const auto& w : *words) {
    if (!w.is_string()) continue;
    const auto& s = w.get_ref<const std::string&>();
    std::string key = normalize_term(s);
    if (key.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const WordEntry& x) { return x.key == key; })) continue;
    out.push_back({std::move(key), text::collapse_white_space(s)});
  }
  return out;
}

json wordcloud_result(const std::vector<json>& answers) {
  struct Tally {
    std::uint32_t count = 0;
    std::vector<std::pair<std::string, std::uint32_t>> forms;
  };
  std::map<std::string, Tally> tally;
  std::uint32_t count = 0;
  for (const auto& a : answers) {
    auto words = wordcloud_words(a);
    if (words.empty()) continue;
    ++count;
    for (auto& w : words) {
      Tally& t = tally[w.key];
      ++t.count;
      auto it = std::find_if(t.forms.begin(), t.forms.end(), [&](const auto& f) { return f.first == w.shown; });
      if (it != t.forms.end()) ++it->second;
      else t.forms.emplace_back(std::move(w.shown), 1);
    }
  }
  std::vector<std::pair<const std::string*, const Tally*>> order;
  for (const auto& [k, t] : tally) order.emplace_back(&k, &t);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second->count != b.second->count) return a.second->count > b.second->count;
    return *a.first < *b.first;
  });
  json terms = json::array();
  for (const auto& [k, t] : order) {
    const auto* best = &t->forms.front();
    for (const auto& f : t->forms)
      if (f.second > best->second) best = &f;
    terms.push_back({{"count", t->count}, {"key", *k}, {"text", best->first}});
  }
  return {{"count", count}, {"kind", "wordcloud"}, {"terms", std::move(terms)}};
}

// ---- Idea wall ----

std::pair<std::uint32_t, std::uint32_t> ideas_limits(const json& options) {
  auto limit = [&](std::string_view key, std::uint32_t fallback) -> std::uint32_t {
    const json* m = member(options, key);
    auto v = m != nullptr ? json_non_negative(*m) : std::nullopt;
    if (!v) return fallback;
    return *v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(*v);
  };
  return {limit("max_ideas", 3), limit("max_len", 140)};
}

std::string idea_key(std::string_view client_id, std::int64_t sq_id, std::size_t position) {
  std::string data(client_id);
  auto u = static_cast<std::uint64_t>(sq_id);
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  crypto::Digest d = crypto::sha256(data);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 5; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 0xf]);
  }
  out.push_back('-');
  out += util::decimal(position);
  return out;
}

std::vector<std::string> idea_labels(const std::optional<std::string>& clusters, std::size_t n) {
  std::vector<std::string> labels;
  if (clusters) {
    json v = json::parse(*clusters, nullptr, false);
    if (v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); })) {
      for (const auto& e : v) labels.push_back(e.get<std::string>());
    }
  }
  labels.resize(n);
  return labels;
}

json ideas_result(std::int64_t sq_id, const std::vector<IdeaInput>& inputs, const std::vector<std::string>& group_names) {
  struct Idea {
    std::string key;
    std::string group;
    const std::string* text;
    std::size_t seq;
  };
  std::uint32_t count = 0;
  std::vector<std::pair<std::string, std::uint32_t>> tally;
  std::vector<Idea> ideas;
  auto bump = [&](const std::string& name, std::uint32_t by) {
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == name; });
    if (it == tally.end()) tally.emplace_back(name, by);
    else it->second += by;
  };
  for (const auto& in : inputs) {
    // The plenum's answers never reach the wall.
    if (in.client_id == "plenum") continue;
    const json* list = member(in.answer, "ideas");
    if (list == nullptr || !list->is_array()) continue;
    std::vector<const std::string*> texts;
    for (const auto& e : *list)
      if (e.is_string()) texts.push_back(&e.get_ref<const std::string&>());
    if (texts.empty()) continue;
    ++count;
    auto labels = idea_labels(in.clusters, texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (!labels[i].empty()) bump(labels[i], 1);
      ideas.push_back({idea_key(in.client_id, sq_id, i), std::move(labels[i]), texts[i], ideas.size()});
    }
  }
  for (const auto& g : group_names) bump(g, 0);
  // Keys repeat only for a repeated author; then the input order stands.
  std::sort(ideas.begin(), ideas.end(),
            [](const Idea& a, const Idea& b) { return a.key != b.key ? a.key < b.key : a.seq < b.seq; });
  std::sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  json groups = json::array(), list = json::array();
  for (const auto& [name, size] : tally) groups.push_back({{"name", name}, {"size", size}});
  for (auto& idea : ideas) list.push_back({{"group", std::move(idea.group)}, {"key", std::move(idea.key)}, {"text", *idea.text}});
  return {{"count", count}, {"groups", std::move(groups)}, {"ideas", std::move(list)}, {"kind", "ideas"}};
}

// ---- Hotspot ----

json hotspot_result(const json& options, const std::vector<json>& answers) {
  auto regions = question::hotspot_regions(options);
  json points = json::array();
  std::uint32_t hits = 0;
  auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
  for (const auto& a : answers) {
    auto p = question::hotspot_point(a);
    if (!p) continue;
    if (std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return question::region_contains(r, p->first, p->second); }))
      ++hits;
    points.push_back({round3(p->first), round3(p->second)});
  }
  json rs = json::array();
  for (const auto& r : regions) rs.push_back({{"h", r.h}, {"w", r.w}, {"x", r.x}, {"y", r.y}});
  return {{"alt", copied(options, "alt", "")},
          {"count", static_cast<std::uint32_t>(points.size())},
          {"hits", regions.empty() ? json(nullptr) : json(hits)},
          {"image", copied(options, "image", "")},
          {"kind", "hotspot"},
          {"points", std::move(points)},
          {"regions", std::move(rs)}};
}

// ---- Grid ----

std::vector<std::string> grid_items(const json& options) {
  std::vector<std::string> out;
  for (auto& e : elements(options, "items")) out.push_back(std::move(e.id));
  if (out.empty()) out.push_back("p");
  return out;
}

json grid_result(const json& options, const std::vector<json>& answers) {
  std::vector<Element> items = elements(options, "items");
  if (items.empty()) items.push_back({"p", nullptr});
  struct Sum {
    double x = 0, y = 0;
    std::uint32_t n = 0;
  };
  std::vector<Sum> sums(items.size());
  std::uint32_t quadrants[4] = {0, 0, 0, 0};
  std::uint32_t count = 0;
  json points = json::array();
  for (const auto& a : answers) {
    const json* pts = member(a, "points");
    if (pts == nullptr || !pts->is_object()) continue;
    bool used = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const json* e = member(*pts, items[i].id);
      if (e == nullptr || !e->is_array() || e->size() < 2 || !(*e)[0].is_number() || !(*e)[1].is_number()) continue;
      double x = (*e)[0].get<double>(), y = (*e)[1].get<double>();
      points.push_back({x, y, i});
      sums[i].x += x;
      sums[i].y += y;
      ++sums[i].n;
      ++quadrants[2 * (y < 0.5 ? 1 : 0) + (x >= 0.5 ? 1 : 0)];
      used = true;
    }
    if (used) ++count;
  }
  json item_results = json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    json mean = nullptr;
    if (sums[i].n > 0) mean = {sums[i].x / sums[i].n, sums[i].y / sums[i].n};
    item_results.push_back({{"id", items[i].id}, {"mean", mean}, {"n", sums[i].n}, {"text_md", items[i].text_md}});
  }
  json labels = {{"items", copied(options, "items", json::array())},
                 {"quadrants", copied(options, "quadrants", json::array())},
                 {"x_max", copied(options, "x_max", "")},
                 {"x_min", copied(options, "x_min", "")},
                 {"y_max", copied(options, "y_max", "")},
                 {"y_min", copied(options, "y_min", "")}};
  return {{"count", count},
          {"items", std::move(item_results)},
          {"kind", "grid"},
          {"labels", std::move(labels)},
          {"points", std::move(points)},
          {"quadrants", {quadrants[0], quadrants[1], quadrants[2], quadrants[3]}}};
}

// ---- Ranking and budget ----

std::vector<std::string> option_items(const json& options) {
  std::vector<std::string> out;
  for (auto& e : elements(options, "items")) out.push_back(std::move(e.id));
  return out;
}

std::uint32_t budget_total(const json& options) {
  const json* t = member(options, "total");
  auto v = t != nullptr ? json_non_negative(*t) : std::nullopt;
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return 100;
  return static_cast<std::uint32_t>(*v);
}

json order_result(const json& options, const std::vector<json>& answers) {
  std::vector<Element> items = elements(options, "items");
  std::size_t n = items.size();
  std::vector<std::vector<std::uint32_t>> table(n, std::vector<std::uint32_t>(n, 0));
  auto position_of = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < n; ++i)
      if (items[i].id == id) return i;
    return std::nullopt;
  };
  std::uint32_t count = 0;
  for (const auto& a : answers) {
    auto order = question::answer_ids(question::QuestionType::ranking, a);
    if (!order) continue;
    std::size_t p = 0;
    bool counted = false;
    for (const auto& e : *order) {
      if (auto i = position_of(e); i && p < n) {
        ++table[*i][p];
        counted = true;
      }
      ++p;
    }
    if (counted) ++count;
  }
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t total = 0, weighted = 0;
    for (std::size_t p = 0; p < n; ++p) {
      total += table[i][p];
      weighted += std::uint64_t{table[i][p]} * (p + 1);
    }
    json mean = total == 0 ? json(nullptr) : json(static_cast<double>(weighted) / static_cast<double>(total));
    list.push_back({{"id", items[i].id}, {"mean_rank", mean}, {"pos", i}, {"ranks", table[i]}, {"text_md", items[i].text_md}});
  }
  std::sort(list.begin(), list.end(), rank_item_order);
  return {{"count", count}, {"items", std::move(list)}, {"kind", "ranking"}};
}

json budget_result(const json& options, const std::vector<json>& answers) {
  std::vector<Element> items = elements(options, "items");
  std::uint32_t total = budget_total(options);
  std::vector<std::uint64_t> sums(items.size(), 0);
  std::uint32_t count = 0;
  for (const auto& a : answers) {
    const json* points = member(a, "points");
    if (items.empty() || points == nullptr || !points->is_object() || points->empty()) continue;
    bool counted = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const json* v = member(*points, items[i].id);
      auto pts = v != nullptr ? json_non_negative(*v) : std::nullopt;
      if (!pts) continue;
      sums[i] = *pts > std::numeric_limits<std::uint64_t>::max() - sums[i] ? std::numeric_limits<std::uint64_t>::max()
                                                                          : sums[i] + *pts;
      counted = true;
    }
    if (counted) ++count;
  }
  json list = json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    json mean = nullptr, share = nullptr;
    if (count > 0) {
      mean = double_or_null(static_cast<double>(sums[i]) / count);
      share = double_or_null(static_cast<double>(sums[i]) / (static_cast<double>(total) * count));
    }
    list.push_back({{"id", items[i].id}, {"mean", mean}, {"pos", i}, {"share", share}, {"sum", sums[i]},
                    {"text_md", items[i].text_md}});
  }
  std::sort(list.begin(), list.end(), budget_item_order);
  return {{"count", count}, {"items", std::move(list)}, {"kind", "budget"}, {"total", total}};
}

// ---- Formula ----

std::string formula_normal_form(std::string_view s) {
  std::u32string out;
  for (char32_t c : text::decode(s)) {
    if (text::is_white_space(c)) continue;
    switch (c) {
      case U',': out.push_back(U'.'); break;
      case U':': case U'\u00F7': out.push_back(U'/'); break;
      case U'\u00B7': case U'\u00D7': case U'\u22C5': out.push_back(U'*'); break;
      case U'\u2013': case U'\u2212': out.push_back(U'-'); break;
      default: out.push_back(c);
    }
  }
  return text::encode(out);
}

std::string formula_answer_key(std::string_view s) {
  std::string n = formula_normal_form(s), out;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (n[i] == '*' && i + 1 < n.size() && n[i + 1] == '*') {
      out.push_back('^');
      ++i;
    } else {
      out.push_back(n[i]);
    }
  }
  return out;
}

json formula_result(const json& options, const std::vector<json>& answers) {
  struct Group {
    std::string key;
    std::uint32_t count = 0;
    std::optional<bool> verdict;  // none: unreadable
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  std::uint32_t count = 0, correct = 0;
  for (const auto& a : answers) {
    const std::string* t = text_member(a, "text");
    if (t == nullptr || text::is_blank(*t)) continue;
    std::string key = formula_answer_key(*t);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, groups.size()).first;
      groups.push_back({key, 0, formel::check_answer(options, *t)});
    }
    Group& g = groups[it->second];
    ++g.count;
    ++count;
    if (g.verdict == true) ++correct;
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
  json list = json::array();
  for (const auto& g : groups)
    list.push_back({{"count", g.count}, {"correct", g.verdict == true}, {"readable", g.verdict.has_value()}, {"text", g.key}});
  json vars = json::array();
  for (const auto& v : formel::prepare_solutions(options)) vars.push_back(v);
  return {{"correct", correct}, {"count", count}, {"groups", std::move(list)}, {"kind", "formula"}, {"variables", vars}};
}

// ---- Answer text checks ----

bool text_matches_accept(const json& options, const json& payload) {
  const std::string* t = text_member(payload, "text");
  if (t == nullptr) return false;
  std::string answer = normalize_term(*t);
  if (answer.empty()) return false;
  const json* accept = member(options, "accept");
  if (accept == nullptr || !accept->is_array()) return false;
  for (const auto& e : *accept)
    if (e.is_string() && normalize_term(e.get_ref<const std::string&>()) == answer) return true;
  return false;
}

bool other_text_ok(const json& options, const json& payload) {
  const json* other = member(payload, "other_text");
  if (other == nullptr) return true;
  if (!other->is_string()) return false;
  std::vector<std::string> free_ids;
  if (const json* choices = member(options, "choices"); choices != nullptr && choices->is_array()) {
    for (const auto& c : *choices) {
      const json* f = member(c, "free_text");
      const std::string* id = text_member(c, "id");
      if (id != nullptr && f != nullptr && f->is_boolean() && f->get<bool>()) free_ids.push_back(*id);
    }
  }
  auto is_free = [&](const std::string& id) { return std::find(free_ids.begin(), free_ids.end(), id) != free_ids.end(); };
  bool beside_free = false;
  if (const std::string* c = text_member(payload, "choice"); c != nullptr && is_free(*c)) beside_free = true;
  if (const json* cs = member(payload, "choices"); !beside_free && cs != nullptr && cs->is_array()) {
    for (const auto& c : *cs)
      if (c.is_string() && is_free(c.get_ref<const std::string&>())) beside_free = true;
  }
  return beside_free && text::char_count(other->get_ref<const std::string&>()) <= 200;
}

}  // namespace hw::session
