/*
 * Reduces a question to one compact JSON text and compares questions by comparing those texts. The
 * options are parsed and normalised first, and only then are their choice and correct lists
 * sorted, so that neither spelling nor order shows in the result. Gap texts are added for cloze
 * questions alone, from the body and then from its language variants. The work is done on copies,
 * and no state is kept between calls.
 */
#include "question/wertung.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "question/types.hpp"
#include "text/text.hpp"

namespace hw::wertung {
namespace {

// Matched at every depth, so a name listed here also vanishes from nested objects. Changing the
// list changes the fingerprint of each question that uses the key.
constexpr std::array<std::string_view, 22> kDropped = {
    "text_md", "explain",     "free_text",    "shuffle",       "live_result",      "confidence",
    "segment", "unit",        "accept",       "number_only",   "sketch",           "upload",
    "upload_types", "upload_max_mb", "upload_max_files", "url", "url_label", "ack_yes",
    "ack_no",  "label_min",   "label_max",    "max_terms"};

bool dropped(std::string_view key) { return std::find(kDropped.begin(), kDropped.end(), key) != kDropped.end(); }

using hw::json::dump;

// Sorts `list` by `key`, equal keys keeping their order.
void sort_by(nlohmann::json& list, const std::function<std::string(const nlohmann::json&)>& key) {
  // The keys are computed before any element is moved, each paired with its old position.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t k = 0; k < list.size(); ++k) keys.emplace_back(key(list[k]), k);
  std::sort(keys.begin(), keys.end());  // the index breaks ties: stable
  nlohmann::json sorted = nlohmann::json::array();
  for (const auto& [k, index] : keys) sorted.push_back(std::move(list[index]));
  list = std::move(sorted);
}

std::string id_key(const nlohmann::json& element) {
  // Elements without an id share one sort key and so keep their order. Ids that are not strings
  // sort by their JSON text, which puts 10 before 9.
  if (!element.is_object()) return "undefined";
  auto id = element.find("id");
  if (id == element.end()) return "undefined";
  return id->is_string() ? id->get<std::string>() : dump(*id);
}

std::string entry_text(const nlohmann::json& entry) { return entry.is_string() ? entry.get<std::string>() : dump(entry); }

// The gap contents of one text: "{{" up to the first "}", when a second "}" follows.
nlohmann::json gaps(std::string_view s) {
  nlohmann::json out = nlohmann::json::array();
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] == '{' && s[i + 1] == '{') {
      const std::size_t start = i + 2;
      const std::size_t close = s.find('}', start);
      // "a {{x}} {{y}" gives only "x": the second opening lacks its closing pair.
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '}') {
        out.push_back(std::string(s.substr(start, close - start)));
        i = close + 2;
        continue;
      }
    }
    // After a failed opening the scan moves on by one character, so "{{a}b {{c}}" still finds "c".
    ++i;
  }
  return out;
}

}  // namespace

nlohmann::json canonical_value(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // JSON objects keep their keys sorted, so the key order of the source text is lost here too.
    for (const auto& [key, v] : value.items())
      if (!dropped(key)) out[key] = canonical_value(v);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : value) out.push_back(canonical_value(v));
    return out;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2.0 becomes 2, while 2.5 and 1e16 stay floats. The bound also keeps the cast inside the
    // range of int64.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return value;
}

std::string fingerabdruck(std::string_view qtype, std::string_view options_json, std::string_view body_md,
                          std::string_view i18n_json) {
  auto parsed = json::parse(options_json);
  nlohmann::json o = parsed ? canonical_value(*parsed) : nlohmann::json();
  if (o.is_object()) {
    // Only these two top-level lists are sorted. The order of any other list, such as items,
    // remains part of the fingerprint.
    if (auto c = o.find("choices"); c != o.end() && c->is_array()) sort_by(*c, id_key);
    if (auto c = o.find("correct"); c != o.end() && c->is_array()) sort_by(*c, entry_text);
  }
  nlohmann::json luecken = nlohmann::json::array();
  // For other types the list stays empty, so editing their body leaves the fingerprint alone.
  if (question::is(qtype, question::QuestionType::cloze)) {
    luecken.push_back(gaps(body_md));
    auto variants = json::parse(i18n_json);
    if (variants && variants->is_object()) {
      for (const auto& [lang, variant] : variants->items()) {
        if (!variant.is_object()) continue;
        auto body = variant.find("body_md");
        if (body == variant.end() || !body->is_string()) continue;
        const auto& text = body->get_ref<const std::string&>();
        // A blank variant adds no list, just like an absent one.
        if (text::is_blank(text)) continue;
        luecken.push_back(gaps(text));
      }
    }
  }
  nlohmann::json out = nlohmann::json::object();
  out["luecken"] = std::move(luecken);
  out["o"] = std::move(o);
  out["qtype"] = std::string(qtype);
  return dump(out);
}

bool match_fingerabdruck(const QuestionTexts& a, const QuestionTexts& b) {
  return fingerabdruck(a.qtype, a.options_json, a.body_md, a.i18n_json) ==
         fingerabdruck(b.qtype, b.options_json, b.body_md, b.i18n_json);
}

}  // namespace hw::wertung
