#include "question/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "question/cloze.hpp"
#include "question/formel.hpp"
#include "question/answer.hpp"
#include "question/types.hpp"
#include "text/text.hpp"

namespace hw::analysis {

using nlohmann::json;

namespace {

using hw::json::member;
using hw::json::text_member;

const json* array_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

std::optional<double> number_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::vector<std::string> strings(const json& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::set<std::string> distinct_strings(const json& array) {
  auto s = strings(array);
  return {s.begin(), s.end()};
}

std::set<std::string> as_set(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

// Gap answers: element i when it is a text, else the empty text.
struct ClozeTally {
  std::size_t gaps = 0;
  std::size_t matched = 0;
};
std::optional<ClozeTally> cloze_tally(std::string_view body, const json& payload) {
  const json* answers = array_member(payload, "gaps");
  if (answers == nullptr) return std::nullopt;
  ClozeTally t;
  auto gaps = cloze::gaps(body);
  t.gaps = gaps.size();
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    std::string answer;
    if (i < answers->size() && (*answers)[i].is_string()) answer = (*answers)[i].get<std::string>();
    if (cloze::answer_matches(answer, gaps[i].solutions)) ++t.matched;
  }
  return t;
}

}  // namespace

std::optional<bool> auto_correct(std::string_view qtype, const json& options, std::string_view cloze_body,
                                 const json& payload) {
  using enum question::QuestionType;
  auto type = question::parse_type(qtype);
  if (!type) return std::nullopt;
  switch (*type) {
    case mc_single: {
      auto picked = question::answer_ids(*type, payload);
      const json* correct = array_member(options, "correct");
      if (!picked || correct == nullptr) return std::nullopt;
      auto keys = strings(*correct);
      return std::find(keys.begin(), keys.end(), picked->front()) != keys.end();
    }
    case mc_multi: {
      auto picked = question::answer_ids(*type, payload);
      const json* correct = array_member(options, "correct");
      if (!picked || correct == nullptr) return std::nullopt;
      return as_set(*picked) == distinct_strings(*correct);
    }
    case numeric: {
      auto value = number_member(payload, "value");
      auto answer = number_member(options, "answer");
      if (!value || !answer) return std::nullopt;
      double tolerance = number_member(options, "tolerance").value_or(0.0);
      return std::abs(*value - *answer) <= tolerance;
    }
    case order: {
      auto given = question::answer_ids(*type, payload);
      const json* correct = array_member(options, "correct_order");
      if (!given || correct == nullptr) return std::nullopt;
      return *given == strings(*correct);
    }
    case matching: {
      const json* assign = member(payload, "assign");
      const json* items = array_member(options, "items");
      if (assign == nullptr || !assign->is_object() || items == nullptr) return std::nullopt;
      bool all = !items->empty();
      for (const auto& item : *items) {
        const std::string* id = text_member(item, "id");
        const std::string* category = text_member(item, "category");
        if (id == nullptr || category == nullptr) return std::nullopt;
        const std::string* given = text_member(*assign, *id);
        if (given == nullptr || *given != *category) all = false;
      }
      return all;
    }
    case cloze: {
      auto t = cloze_tally(cloze_body, payload);
      if (!t) return std::nullopt;
      return t->gaps > 0 && t->matched == t->gaps;
    }
    case hotspot: {
      auto regions = question::hotspot_regions(options);
      if (regions.empty()) return std::nullopt;
      auto click = question::hotspot_point(payload);
      if (!click) return std::nullopt;
      return std::any_of(regions.begin(), regions.end(),
                         [&](const auto& r) { return question::region_contains(r, click->first, click->second); });
    }
    case formula: {
      const std::string* text = text_member(payload, "text");
      if (text == nullptr) return std::nullopt;
      return formel::check_answer(options, *text) == true;
    }
    case info: {
      const json* yes = member(payload, "yes");
      if (yes == nullptr || !yes->is_boolean()) return std::nullopt;
      return yes->get<bool>();
    }
    case open:
    case estimate:
    case poll:
    case poll_multi:
    case scale:
    case wordcloud:
    case ranking:
    case budget:
    case ideas:
    case grid: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> score_fraction(std::string_view qtype, const json& options, std::string_view cloze_body,
                                     const json& payload) {
  using enum question::QuestionType;
  auto type = question::parse_type(qtype);
  if (type == order) {
    auto given = question::answer_ids(*type, payload);
    const json* correct = array_member(options, "correct_order");
    if (!given || correct == nullptr) return std::nullopt;
    auto key = strings(*correct);
    if (key.empty()) return std::nullopt;
    std::size_t hits = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
      if (i < given->size() && (*given)[i] == key[i]) ++hits;
    return static_cast<double>(hits) / static_cast<double>(key.size());
  }
  if (type == cloze) {
    auto t = cloze_tally(cloze_body, payload);
    if (!t || t->gaps == 0) return std::nullopt;
    return static_cast<double>(t->matched) / static_cast<double>(t->gaps);
  }
  if (type == mc_multi) {
    auto picked = question::answer_ids(*type, payload);
    const json* correct = array_member(options, "correct");
    if (!picked || correct == nullptr) return std::nullopt;
    auto key = distinct_strings(*correct);
    if (key.empty()) return std::nullopt;
    const json* aon = member(options, "all_or_nothing");
    auto picks = as_set(*picked);
    if (aon != nullptr && aon->is_boolean() && aon->get<bool>()) return picks == key ? 1.0 : 0.0;
    std::size_t right = 0, wrong = 0;
    for (const auto& p : picks) (key.contains(p) ? right : wrong) += 1;
    double net = right > wrong ? static_cast<double>(right - wrong) : 0.0;
    return net / static_cast<double>(key.size());
  }
  if (type == matching) {
    const json* assign = member(payload, "assign");
    const json* items = array_member(options, "items");
    if (assign == nullptr || !assign->is_object() || items == nullptr || items->empty()) return std::nullopt;
    std::size_t matched = 0;
    for (const auto& item : *items) {
      const std::string* id = text_member(item, "id");
      const std::string* category = text_member(item, "category");
      if (id == nullptr || category == nullptr) continue;
      const std::string* given = text_member(*assign, *id);
      if (given != nullptr && *given == *category) ++matched;
    }
    return static_cast<double>(matched) / static_cast<double>(items->size());
  }
  auto verdict = auto_correct(qtype, options, cloze_body, payload);
  if (!verdict) return std::nullopt;
  return *verdict ? 1.0 : 0.0;
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

std::string option_text_with_image(const nlohmann::json& option) {
  auto text_of = [&](std::string_view key) -> std::string {
    if (!option.is_object()) return {};
    auto it = option.find(key);
    return it != option.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string t = text_of("text_md");
  const std::string image = text_of("image");
  if (image.empty()) return t;
  std::string alt = "Bild";
  if (const std::string collapsed = text::collapse_white_space(text_of("alt")); !collapsed.empty()) {
    alt.clear();
    for (char c : collapsed) {
      if (c == '\\' || c == '[' || c == ']') alt += '\\';
      alt += c;
    }
  }
  std::string out = "![" + alt + "](" + image + " \"hw-option\") " + t;
  const std::string_view kept = text::trim(out);  // starts with "![": only the end is cut
  out.resize(static_cast<std::size_t>(kept.data() + kept.size() - out.data()));
  return out;
}

}  // namespace hw::analysis
