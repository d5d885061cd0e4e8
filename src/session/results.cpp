/*
 * Turns the answers to one question into its result JSON, with one tally per kind of question. In
 * a tally, count adds an answer with sign +1 or takes it back with -1, and view renders the
 * current state, so a changed answer costs two counts instead of a full recount. Taking back needs
 * the same payload and answerer that were added. The functions ending in _result feed a whole list
 * of answers through the same tallies. Answers of an unexpected shape are passed over without an
 * error. The last functions check single text answers.
 */
#include "session/results.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "json/access.hpp"
#include "json/lenient.hpp"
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
  // A key that is present with null gives null, not the fallback.
  const json* m = member(options, key);
  return m != nullptr ? *m : fallback;
}

// JSON has no infinity or NaN. budget_total may be 0, and a share divided by it then becomes null.
json double_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The elements of a list option that have a text id: (id, text_md or null).
struct Element {
  std::string id;
  json text_md;
};
// Keeps the list's order but leaves out elements without a text id, so an index here can differ
// from the index in the options.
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

// Counts per step from `lo` on.
using Steps = std::vector<std::uint32_t>;

std::uint64_t total(const Steps& counts) {
  std::uint64_t n = 0;
  for (auto c : counts) n += c;
  return n;
}

// Mean of the step values, weighted by their counts: with lo = 1 and counts 1, 0, 3 the sum is 1 +
// 9 = 10 over 4 answers, so 2.5. Null without answers.
json steps_mean(const Steps& counts, std::int64_t lo) {
  std::uint64_t n = total(counts);
  if (n == 0) return nullptr;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) sum += std::int64_t{counts[i]} * (lo + std::int64_t(i));
  return static_cast<double>(sum) / static_cast<double>(n);
}

// Averages the two middle answers, which are the same one for an odd total. With lo = 1 and counts
// 2, 2 the limits are 1 and 2, the steps found are 0 and 1, and the median is (1 + 2) * 0.5 = 1.5.
json steps_median(const Steps& counts, std::int64_t lo) {
  std::uint64_t n = total(counts);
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

void step(Steps& counts, std::int64_t lo, const json& v, int sign) {
  auto i = json_integer(v);
  // With lo = 1 and five steps, 5 lands on index 4, while 6, 0 and the float 5.0 are ignored.
  if (!i || *i < lo || *i - lo >= static_cast<std::int64_t>(counts.size())) return;
  // A sign of -1 becomes 4294967295, and unsigned addition wraps around, so this subtracts one.
  counts[static_cast<std::size_t>(*i - lo)] += static_cast<std::uint32_t>(sign);
}

// Ids that sort in the order of a list, for the builders that count a list.
std::string ordinal(std::size_t i) {
  std::string d = util::decimal(i);
  // Padded to 20 digits, the length of the largest 64-bit number; without the zeros "10" would
  // sort before "2".
  return std::string(20 - d.size(), '0') + d;
}

template <class Tally, class... View>
json counted(Tally t, const std::vector<json>& answers, const View&... view) {
  for (std::size_t i = 0; i < answers.size(); ++i) t.count(ordinal(i), answers[i], +1);
  return t.view(view...);
}

// Adding overwrites an earlier value of the same key; dropping ignores the value and does nothing
// for an unknown key.
template <class Map, class Key, class Value>
void put_or_drop(Map& m, const Key& key, Value&& v, int sign) {
  if (sign > 0) m.insert_or_assign(std::string(key), std::forward<Value>(v));
  else if (auto it = m.find(key); it != m.end()) m.erase(it);
}

}  // namespace

// Accepts whole numbers only: a float such as 3.0 gives none, and so does an unsigned value above
// the signed 64-bit maximum. is_number_integer is also true for unsigned numbers, hence the extra
// test.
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

ScaleTally::ScaleTally(const json& options) {
  auto [lo, hi] = scale_bounds(options);
  lo_ = lo;
  for (auto& e : elements(options, "statements")) statements_.push_back(std::move(e.id));
  // Without statements there is still one row, counts_[0], for the single value; view also reads
  // the number of steps from it. Bounds 1 to 5 give 5 - 1 + 1 = 5 steps.
  counts_.assign(std::max<std::size_t>(statements_.size(), 1), Steps(static_cast<std::size_t>(hi - lo + 1), 0));
}

void ScaleTally::count(std::string_view, const json& payload, int sign) {
  if (statements_.empty()) {
    if (const json* v = member(payload, "value")) step(counts_[0], lo_, *v, sign);
    return;
  }
  const json* values = member(payload, "values");
  if (values == nullptr || !values->is_object()) return;
  // Counts answers, not ratings: an object under "values" counts even if none of its entries falls
  // on the scale.
  answers_ += static_cast<std::uint32_t>(sign);
  for (std::size_t i = 0; i < statements_.size(); ++i)
    if (const json* v = member(*values, statements_[i])) step(counts_[i], lo_, *v, sign);
}

// Needs the options the tally was built from, since statements_ and the freshly read elements are
// paired by index. With statements, "count" is the number of answers while "counts" adds up all
// ratings: 2 participants rating 3 statements give count 2 and up to 6 ratings.
json ScaleTally::view(const json& options) const {
  const std::int64_t hi = lo_ + static_cast<std::int64_t>(counts_[0].size()) - 1;
  json out = json::object();
  Steps sum(counts_[0].size(), 0);
  std::uint32_t count = 0;
  if (statements_.empty()) {
    sum = counts_[0];
    count = static_cast<std::uint32_t>(total(sum));
  } else {
    count = answers_;
    std::vector<Element> statements = elements(options, "statements");
    json list = json::array();
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      const Steps& d = counts_[i];
      for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += d[k];
      list.push_back({{"counts", d}, {"id", statements_[i]}, {"mean", steps_mean(d, lo_)}, {"median", steps_median(d, lo_)},
                      {"text_md", statements[i].text_md}});
    }
    out["statements"] = std::move(list);
  }
  out["count"] = count;
  out["counts"] = sum;
  out["kind"] = "scale";
  out["label_max"] = copied(options, "label_max", "");
  out["label_min"] = copied(options, "label_min", "");
  out["max"] = hi;
  out["min"] = lo_;
  out["mean"] = steps_mean(sum, lo_);
  out["median"] = steps_median(sum, lo_);
  return out;
}

json scale_result(const json& options, const std::vector<json>& answers) {
  return counted(ScaleTally(options), answers, options);
}

// ---- Word cloud ----

std::string normalize_term(std::string_view s) {
  static constexpr std::u32string_view kStrip = U".,;:!?\"'\u201E\u201C\u201D\u201A\u2018\u2019\u00AB\u00BB()";
  // Decoded to code points, because the typographic quotes in kStrip take several bytes in UTF-8.
  std::u32string t = text::decode(text::collapse_white_space(s));
  std::size_t b = 0, e = t.size();
  while (b < e && kStrip.find(t[b]) != std::u32string_view::npos) ++b;
  while (e > b && kStrip.find(t[e - 1]) != std::u32string_view::npos) --e;
  std::string cut = text::encode(std::u32string_view(t).substr(b, e - b));
  // Removing marks at the ends can bare a space, so the rest is trimmed again: "( Haus )" becomes
  // " Haus " and then "haus". Marks inside the text stay.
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
    // A term counts once per answer, shown in its first spelling: "Haus" and "haus!" give one
    // entry, "Haus".
    if (std::any_of(out.begin(), out.end(), [&](const WordEntry& x) { return x.key == key; })) continue;
    out.push_back({std::move(key), text::collapse_white_space(s)});
  }
  return out;
}

void WordTally::count(std::string_view answerer, const json& payload, int sign) {
  auto words = wordcloud_words(payload);
  if (words.empty()) return;
  answers_ += static_cast<std::uint32_t>(sign);
  for (auto& w : words) {
    auto term = terms_.try_emplace(std::move(w.key)).first;
    term->second.count += static_cast<std::uint32_t>(sign);
    auto& by = term->second.forms[w.shown];
    if (sign > 0) by.emplace(answerer);
    else if (auto it = by.find(answerer); it != by.end()) by.erase(it);
    // Empty spellings and terms are removed at once, because view reads the first answerer of a
    // spelling and the first spelling of a term without a check.
    if (by.empty()) term->second.forms.erase(w.shown);
    if (term->second.forms.empty()) terms_.erase(term);
  }
}

json WordTally::view() const {
  std::vector<std::pair<const std::string*, const Term*>> order;
  for (const auto& [k, t] : terms_) order.emplace_back(&k, &t);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second->count != b.second->count) return a.second->count > b.second->count;
    return *a.first < *b.first;
  });
  json terms = json::array();
  for (const auto& [k, t] : order) {
    // Shows the spelling used by the most answerers; at a tie, the one whose first answerer
    // compares lower. With "Haus" from a and c and "HAUS" from b and d, it is "Haus".
    const auto* best = &*t->forms.begin();
    for (const auto& f : t->forms)
      if (f.second.size() > best->second.size() ||
          (f.second.size() == best->second.size() && *f.second.begin() < *best->second.begin()))
        best = &f;
    terms.push_back({{"count", t->count}, {"key", *k}, {"text", best->first}});
  }
  return {{"count", answers_}, {"kind", "wordcloud"}, {"terms", std::move(terms)}};
}

json wordcloud_result(const std::vector<json>& answers) { return counted(WordTally(), answers); }

// ---- Idea wall ----

std::pair<std::uint32_t, std::uint32_t> ideas_limits(const json& options) {
  // Absent, negative or fractional values take the fallback, too large ones the 32-bit maximum:
  // for max_ideas, -1 gives 3 and 5000000000 gives 4294967295.
  auto limit = [&](std::string_view key, std::uint32_t fallback) -> std::uint32_t {
    const json* m = member(options, key);
    auto v = m != nullptr ? json_non_negative(*m) : std::nullopt;
    if (!v) return fallback;
    return *v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(*v);
  };
  return {limit("max_ideas", 3), limit("max_len", 140)};
}

// The same client id, sq_id and position give the same key again, so a withdrawal can find what
// was added. The client id enters only through the hash: the first 5 bytes make ten hex digits,
// followed by the position, such as "-2" for the third idea.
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
    json v = ::hw::json::parse_lenient_or(*clusters, nullptr);
    if (v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); })) {
      for (const auto& e : v) labels.push_back(e.get<std::string>());
    }
  }
  // Brings the list to one label per idea: two labels for three ideas gain an empty one, surplus
  // labels are cut.
  labels.resize(n);
  return labels;
}

void IdeasTally::count(std::string_view answerer, std::string_view client_id, const json& payload, int sign) {
  // The plenum's answers never reach the wall.
  if (client_id == "plenum") return;
  const json* list = member(payload, "ideas");
  if (list == nullptr || !list->is_array()) return;
  std::vector<const std::string*> texts;
  // Positions count only the text entries: in ["a", 5, "b"] the idea "b" has position 1.
  for (const auto& e : *list)
    if (e.is_string()) texts.push_back(&e.get_ref<const std::string&>());
  if (texts.empty()) return;
  answers_ += static_cast<std::uint32_t>(sign);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string key = idea_key(client_id, sq_id_, i);
    if (sign > 0) {
      ideas_.emplace(std::move(key), Idea{std::string(answerer), *texts[i], i, texts.size()});
      continue;
    }
    // A shortened hash can collide, so several ideas may share a key; answerer and position pick
    // the one to remove.
    auto [b, e] = ideas_.equal_range(key);
    for (auto it = b; it != e; ++it)
      if (it->second.answerer == answerer && it->second.position == i) {
        ideas_.erase(it);
        break;
      }
  }
}

// labels needs an entry for each answerer in ideas_, with a label at each of its positions: at()
// throws for a missing answerer, while the index behind it is unchecked.
json IdeasTally::render(const std::vector<std::string>& group_names,
                        const std::map<std::string_view, std::vector<std::string>>& labels) const {
  std::vector<std::pair<std::string, std::uint32_t>> tally;
  auto bump = [&](const std::string& name, std::uint32_t by) {
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == name; });
    if (it == tally.end()) tally.emplace_back(name, by);
    else it->second += by;
  };
  json list = json::array();
  for (const auto& [key, idea] : ideas_) {
    const std::string& label = labels.at(idea.answerer)[idea.position];
    if (!label.empty()) bump(label, 1);
    list.push_back({{"group", label}, {"key", key}, {"text", idea.text}});
  }
  // Adding 0 lists a named group that has no idea yet with size 0 and leaves the sizes of the
  // others unchanged.
  for (const auto& g : group_names) bump(g, 0);
  std::sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  json groups = json::array();
  for (const auto& [name, size] : tally) groups.push_back({{"name", name}, {"size", size}});
  return {{"count", answers_}, {"groups", std::move(groups)}, {"ideas", std::move(list)}, {"kind", "ideas"}};
}

json ideas_result(std::int64_t sq_id, const std::vector<IdeaInput>& inputs, const std::vector<std::string>& group_names) {
  IdeasTally t(sq_id);
  for (std::size_t i = 0; i < inputs.size(); ++i) t.count(ordinal(i), inputs[i].client_id, inputs[i].answer, +1);
  return t.view(group_names, [&](std::string_view answerer) {
    // The answerer is the ordinal given above; stoull reads it as decimal despite the leading
    // zeros, so it leads back to the input.
    return inputs[static_cast<std::size_t>(std::stoull(std::string(answerer)))].clusters;
  });
}

// ---- Hotspot ----

HotspotTally::HotspotTally(const json& options) : regions_(question::hotspot_regions(options)) {}

void HotspotTally::count(std::string_view answerer, const json& payload, int sign) {
  auto p = question::hotspot_point(payload);
  if (!p) return;
  // Tested with the exact point, before rounding; overlapping regions still give one hit.
  if (std::any_of(regions_.begin(), regions_.end(), [&](const auto& r) { return question::region_contains(r, p->first, p->second); }))
    hits_ += static_cast<std::uint32_t>(sign);
  auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
  // An old point is replaced here, but hits_ would keep the old hit, so a changed answer has to be
  // taken back before the new one is added.
  put_or_drop(points_, answerer, std::pair(round3(p->first), round3(p->second)), sign);
}

json HotspotTally::view(const json& options) const {
  json points = json::array();
  for (const auto& [who, p] : points_) points.push_back({p.first, p.second});
  json rs = json::array();
  for (const auto& r : regions_) rs.push_back({{"h", r.h}, {"w", r.w}, {"x", r.x}, {"y", r.y}});
  return {{"alt", copied(options, "alt", "")},
          {"count", static_cast<std::uint32_t>(points.size())},
          {"hits", regions_.empty() ? json(nullptr) : json(hits_)},
          {"image", copied(options, "image", "")},
          {"kind", "hotspot"},
          {"points", std::move(points)},
          {"regions", std::move(rs)}};
}

json hotspot_result(const json& options, const std::vector<json>& answers) {
  return counted(HotspotTally(options), answers, options);
}

// ---- Grid ----

std::vector<std::string> grid_items(const json& options) {
  std::vector<std::string> out;
  for (auto& e : elements(options, "items")) out.push_back(std::move(e.id));
  // Without items the whole grid is one item under the id "p"; view adds the same one, so the
  // indexes agree.
  if (out.empty()) out.push_back("p");
  return out;
}

void GridTally::count(std::string_view answerer, const json& payload, int sign) {
  const json* pts = member(payload, "points");
  if (pts == nullptr || !pts->is_object()) return;
  std::vector<Point> used;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const json* e = member(*pts, items_[i]);
    // Elements after the first two are ignored; an item without two numbers is left out and the
    // other items still count.
    if (e == nullptr || !e->is_array() || e->size() < 2 || !(*e)[0].is_number() || !(*e)[1].is_number()) continue;
    used.push_back({(*e)[0].get<double>(), (*e)[1].get<double>(), i});
  }
  if (!used.empty()) put_or_drop(points_, answerer, std::move(used), sign);
}

json GridTally::view(const json& options) const {
  std::vector<Element> items = elements(options, "items");
  if (items.empty()) items.push_back({"p", nullptr});
  struct Sum {
    double x = 0, y = 0;
    std::uint32_t n = 0;
  };
  std::vector<Sum> sums(items_.size());
  std::uint32_t quadrants[4] = {0, 0, 0, 0};
  json points = json::array();
  for (const auto& [who, list] : points_)
    for (const Point& p : list) {
      points.push_back({p.x, p.y, p.item});
      sums[p.item].x += p.x;
      sums[p.item].y += p.y;
      ++sums[p.item].n;
      // Index 0 is low x and high y, 1 is high x and high y, 2 and 3 are the same with low y. The
      // point (0.7, 0.2) gives 2 * 1 + 1 = 3; exactly 0.5 counts as high.
      ++quadrants[2 * (p.y < 0.5 ? 1 : 0) + (p.x >= 0.5 ? 1 : 0)];
    }
  json item_results = json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    json mean = nullptr;
    // Stays null for an item nobody placed, which also avoids dividing by 0.
    if (sums[i].n > 0) mean = {sums[i].x / sums[i].n, sums[i].y / sums[i].n};
    item_results.push_back({{"id", items[i].id}, {"mean", mean}, {"n", sums[i].n}, {"text_md", items[i].text_md}});
  }
  json labels = {{"items", copied(options, "items", json::array())},
                 {"quadrants", copied(options, "quadrants", json::array())},
                 {"x_max", copied(options, "x_max", "")},
                 {"x_min", copied(options, "x_min", "")},
                 {"y_max", copied(options, "y_max", "")},
                 {"y_min", copied(options, "y_min", "")}};
  return {{"count", static_cast<std::uint32_t>(points_.size())},
          {"items", std::move(item_results)},
          {"kind", "grid"},
          {"labels", std::move(labels)},
          {"points", std::move(points)},
          {"quadrants", {quadrants[0], quadrants[1], quadrants[2], quadrants[3]}}};
}

json grid_result(const json& options, const std::vector<json>& answers) {
  return counted(GridTally(options), answers, options);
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

RankingTally::RankingTally(const json& options) : items_(option_items(options)) {
  // table_[item][place] counts how often an item was put at a place, both numbered from 0.
  table_.assign(items_.size(), std::vector<std::uint32_t>(items_.size(), 0));
}

void RankingTally::count(std::string_view, const json& payload, int sign) {
  auto order = question::answer_ids(question::QuestionType::ranking, payload);
  if (!order) return;
  const std::size_t n = items_.size();
  std::size_t p = 0;
  bool counted = false;
  for (const auto& e : *order) {
    auto at = std::find(items_.begin(), items_.end(), e);
    if (at != items_.end() && p < n) {
      table_[static_cast<std::size_t>(at - items_.begin())][p] += static_cast<std::uint32_t>(sign);
      counted = true;
    }
    // Advances for unknown ids too, so the items behind them keep their place: with items a and b,
    // the order x, a puts a at place 1, not 0.
    ++p;
  }
  if (counted) answers_ += static_cast<std::uint32_t>(sign);
}

json RankingTally::view(const json& options) const {
  std::vector<Element> items = elements(options, "items");
  const std::size_t n = items_.size();
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t total = 0, weighted = 0;
    for (std::size_t p = 0; p < n; ++p) {
      total += table_[i][p];
      // Ranks are shown from 1: an item put first twice and second once has (2 * 1 + 1 * 2) / 3 =
      // 1.33.
      weighted += std::uint64_t{table_[i][p]} * (p + 1);
    }
    json mean = total == 0 ? json(nullptr) : json(static_cast<double>(weighted) / static_cast<double>(total));
    list.push_back({{"id", items[i].id}, {"mean_rank", mean}, {"pos", i}, {"ranks", table_[i]}, {"text_md", items[i].text_md}});
  }
  std::sort(list.begin(), list.end(), rank_item_order);
  return {{"count", answers_}, {"items", std::move(list)}, {"kind", "ranking"}};
}

json order_result(const json& options, const std::vector<json>& answers) {
  return counted(RankingTally(options), answers, options);
}

BudgetTally::BudgetTally(const json& options) : items_(option_items(options)), sums_(items_.size(), 0) {}

void BudgetTally::count(std::string_view, const json& payload, int sign) {
  const json* points = member(payload, "points");
  if (items_.empty() || points == nullptr || !points->is_object() || points->empty()) return;
  bool counted = false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const json* v = member(*points, items_[i]);
    auto pts = v != nullptr ? json_non_negative(*v) : std::nullopt;
    // An amount that is negative or not whole is skipped; the answer counts if at least one usable
    // amount remains.
    if (!pts) continue;
    if (sign > 0) sums_[i] += *pts;
    else sums_[i] -= *pts;
    counted = true;
  }
  if (counted) answers_ += static_cast<std::uint32_t>(sign);
}

json BudgetTally::view(const json& options) const {
  std::vector<Element> items = elements(options, "items");
  const std::uint32_t total = budget_total(options);
  const std::uint32_t count = answers_;
  json list = json::array();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // A sum beyond 64 bits is shown as the largest 64-bit number instead of wrapping.
    const std::uint64_t sum = sums_[i] > std::numeric_limits<std::uint64_t>::max()
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(sums_[i]);
    json mean = nullptr, share = nullptr;
    if (count > 0) {
      mean = double_or_null(static_cast<double>(sum) / count);
      // The part of all points that could be given: a sum of 120 from 4 answers with total 100 is
      // a mean of 30 and a share of 120 / 400 = 0.3. The product is taken in double, as it can
      // exceed 32 bits.
      share = double_or_null(static_cast<double>(sum) / (static_cast<double>(total) * count));
    }
    list.push_back({{"id", items[i].id}, {"mean", mean}, {"pos", i}, {"share", share}, {"sum", sum},
                    {"text_md", items[i].text_md}});
  }
  std::sort(list.begin(), list.end(), budget_item_order);
  return {{"count", count}, {"items", std::move(list)}, {"kind", "budget"}, {"total", total}};
}

json budget_result(const json& options, const std::vector<json>& answers) {
  return counted(BudgetTally(options), answers, options);
}

// ---- Formula ----

std::string formula_normal_form(std::string_view s) {
  // Brings spellings of one formula together: "3,5 : 2" becomes "3.5/2". Characters are only
  // replaced or dropped; nothing is evaluated or reordered.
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
    // The normal form has no white space and writes the multiplication signs as one character, so
    // "x**2" and "x* *2" both become "x^2".
    if (n[i] == '*' && i + 1 < n.size() && n[i + 1] == '*') {
      out.push_back('^');
      ++i;
    } else {
      out.push_back(n[i]);
    }
  }
  return out;
}

void FormulaTally::count(std::string_view answerer, const json& payload, int sign) {
  const std::string* t = text_member(payload, "text");
  if (t == nullptr || text::is_blank(*t)) return;
  std::string key = formula_answer_key(*t);
  if (sign > 0) {
    // Keeps the text as typed for each answerer; view checks one of them for the whole group.
    groups_[key].texts.insert_or_assign(std::string(answerer), *t);
    return;
  }
  auto g = groups_.find(key);
  if (g == groups_.end()) return;
  if (auto it = g->second.texts.find(answerer); it != g->second.texts.end()) g->second.texts.erase(it);
  // view takes the first text of each group, so an empty group must not stay.
  if (g->second.texts.empty()) groups_.erase(g);
}

json FormulaTally::view(const json& options) const {
  struct Shown {
    const std::string* key;
    std::uint32_t count;
    std::optional<bool> verdict;  // none: unreadable
  };
  std::vector<Shown> shown;
  std::uint32_t count = 0, correct = 0;
  for (const auto& [key, g] : groups_) {
    const std::string& first = g.texts.begin()->second;
    // Checks only the first text of a group and remembers the verdict beside it until another text
    // comes first. The options are not remembered, so every view of one tally has to pass the same
    // ones. This writes to the group although view is const.
    if (!g.verdict || g.verdict->first != first) g.verdict.emplace(first, formel::check_answer(options, first));
    const auto n = static_cast<std::uint32_t>(g.texts.size());
    shown.push_back({&key, n, g.verdict->second});
    count += n;
    if (g.verdict->second == true) correct += n;
  }
  std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
    if (a.count != b.count) return a.count > b.count;
    return *a.key < *b.key;
  });
  json list = json::array();
  for (const auto& g : shown)
    list.push_back({{"count", g.count}, {"correct", g.verdict == true}, {"readable", g.verdict.has_value()}, {"text", *g.key}});
  json vars = json::array();
  for (const auto& v : formel::prepare_solutions(options)) vars.push_back(v);
  return {{"correct", correct}, {"count", count}, {"groups", std::move(list)}, {"kind", "formula"}, {"variables", vars}};
}

json formula_result(const json& options, const std::vector<json>& answers) {
  return counted(FormulaTally(), answers, options);
}

// ---- Answer text checks ----

bool text_matches_accept(const json& options, const json& payload) {
  const std::string* t = text_member(payload, "text");
  if (t == nullptr) return false;
  // Both sides are normalised alike, so "Haus!" matches an accepted "haus". An answer of marks
  // only ends up empty and is refused even if accept holds such an entry.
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
  // Looks at both forms of a selection, one id under "choice" or a list under "choices"; one
  // free-text choice among them is enough.
  bool beside_free = false;
  if (const std::string* c = text_member(payload, "choice"); c != nullptr && is_free(*c)) beside_free = true;
  if (const json* cs = member(payload, "choices"); !beside_free && cs != nullptr && cs->is_array()) {
    for (const auto& c : *cs)
      if (c.is_string() && is_free(c.get_ref<const std::string&>())) beside_free = true;
  }
  // Counts characters, not bytes: 200 are allowed, 201 are not.
  return beside_free && text::char_count(other->get_ref<const std::string&>()) <= 200;
}

}  // namespace hw::session
