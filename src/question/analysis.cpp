/*
 * Compares an answer payload with the key in a question's options and yields a verdict, a share of
 * credit, or neither. grade holds the rule for each type; auto_correct and score_fraction return
 * one half of its result, so the two cannot drift apart. Missing or mistyped JSON generally leaves
 * the grade empty instead of raising an error. The helpers at the top read that JSON, and
 * cloze_tally does the counting for gap texts. median and option_text_with_image stand apart from
 * the grading.
 */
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

// Null covers both a missing member and one of another type, so callers need a single test.
const json* array_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

// Integers and fractions both count, but a number written as a JSON string does not.
std::optional<double> number_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// Elements that are no strings are dropped without notice: ["a", 7] counts as a key of one id.
std::vector<std::string> strings(const json& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Repeated ids collapse, so the size used as a denominator counts distinct ids: ["a", "a", "b"]
// gives 2.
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
// None only when the payload has no "gaps" array. A body without gaps gives 0 of 0, which the
// caller must check before dividing.
std::optional<ClozeTally> cloze_tally(std::string_view body, const json& payload) {
  const json* answers = array_member(payload, "gaps");
  if (answers == nullptr) return std::nullopt;
  ClozeTally t;
  auto gaps = cloze::gaps(body);
  t.gaps = gaps.size();
  // Runs over the gaps of the body, not over the answers: surplus answers are ignored, and with
  // three gaps and two answers the third is tested as empty text.
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    std::string answer;
    if (i < answers->size() && (*answers)[i].is_string()) answer = (*answers)[i].get<std::string>();
    if (cloze::answer_matches(answer, gaps[i].solutions)) ++t.matched;
  }
  return t;
}

}  // namespace

bool grades_automatically(question::QuestionType type) {
  using enum question::QuestionType;
  // Lists each type without a default, so that a compiler with switch warnings can point out a new
  // one. It must agree with the cases in grade.
  switch (type) {
    case mc_single:
    case mc_multi:
    case numeric:
    case order:
    case matching:
    case cloze:
    case hotspot:
    case formula:
    case info: return true;
    case open:
    case estimate:
    case poll:
    case poll_multi:
    case scale:
    case wordcloud:
    case ranking:
    case budget:
    case ideas:
    case grid: return false;
  }
  return false;
}

Grade grade(question::QuestionType type, const json& options, std::string_view cloze_body, const json& payload) {
  using enum question::QuestionType;
  // The types without partial credit: a right answer has it all.
  auto whole = [](std::optional<bool> verdict) -> Grade {
    // An open verdict leaves the score empty too, so "not gradable" is never mistaken for 0
    // points.
    if (!verdict) return {};
    return {*verdict ? 1.0 : 0.0, verdict};
  };
  switch (type) {
    case mc_single: {
      auto picked = question::answer_ids(type, payload);
      const json* correct = array_member(options, "correct");
      if (!picked || correct == nullptr) return {};
      auto keys = strings(*correct);
      // Any id in the key is right, so several may be accepted. An empty key makes each pick
      // wrong, not ungraded. front() needs answer_ids to deliver at least one id here.
      return whole(std::find(keys.begin(), keys.end(), picked->front()) != keys.end());
    }
    case mc_multi: {
      auto picked = question::answer_ids(type, payload);
      const json* correct = array_member(options, "correct");
      if (!picked || correct == nullptr) return {};
      auto key = distinct_strings(*correct);
      auto picks = as_set(*picked);
      // Comparing sets makes the order of the picks and repeated picks irrelevant.
      Grade g{std::nullopt, picks == key};
      // Without a key there is nothing to divide by: the verdict stands and the score stays empty.
      if (key.empty()) return g;
      const json* aon = member(options, "all_or_nothing");
      // Only a JSON true switches partial credit off; a missing or mistyped option leaves it on.
      if (aon != nullptr && aon->is_boolean() && aon->get<bool>()) {
        g.score = *g.correct ? 1.0 : 0.0;
        return g;
      }
      std::size_t right = 0, wrong = 0;
      for (const auto& p : picks) (key.contains(p) ? right : wrong) += 1;
      // Each wrong pick cancels a right one. With the key {a, b, c} and the picks {a, b, d} the
      // net is 2 - 1 = 1 and the score 1/3. Testing right > wrong first keeps the unsigned
      // subtraction from wrapping.
      double net = right > wrong ? static_cast<double>(right - wrong) : 0.0;
      g.score = net / static_cast<double>(key.size());
      return g;
    }
    case numeric: {
      auto value = number_member(payload, "value");
      auto answer = number_member(options, "answer");
      if (!value || !answer) return {};
      double tolerance = number_member(options, "tolerance").value_or(0.0);
      // The limit itself is included: with answer 10 and tolerance 0.5, 10.5 is right. Without a
      // tolerance the values must be equal.
      return whole(std::abs(*value - *answer) <= tolerance);
    }
    case order: {
      auto given = question::answer_ids(type, payload);
      const json* correct = array_member(options, "correct_order");
      if (!given || correct == nullptr) return {};
      auto key = strings(*correct);
      Grade g{std::nullopt, *given == key};
      if (key.empty()) return g;
      std::size_t hits = 0;
      // Credit goes by position, not by neighbours: for the key a, b, c, d the answer a, c, b, d
      // scores 2/4. The bounds test lets a short answer lose only the places it lacks.
      for (std::size_t i = 0; i < key.size(); ++i)
        if (i < given->size() && (*given)[i] == key[i]) ++hits;
      g.score = static_cast<double>(hits) / static_cast<double>(key.size());
      return g;
    }
    case matching: {
      const json* assign = member(payload, "assign");
      const json* items = array_member(options, "items");
      if (assign == nullptr || !assign->is_object() || items == nullptr) return {};
      // An item without id or category leaves the verdict open but still counts in the
      // share's denominator.
      bool complete = true;
      std::size_t matched = 0;
      for (const auto& item : *items) {
        const std::string* id = text_member(item, "id");
        const std::string* category = text_member(item, "category");
        if (id == nullptr || category == nullptr) {
          complete = false;
          continue;
        }
        // An item the answer leaves out simply does not match; it does not make the verdict open.
        const std::string* given = text_member(*assign, *id);
        if (given != nullptr && *given == *category) ++matched;
      }
      Grade g;
      // With four items, one lacking its category and three matched, the score is 0.75 and the
      // verdict none. An empty item list is the reverse: verdict false, no score.
      if (complete) g.correct = !items->empty() && matched == items->size();
      if (!items->empty()) g.score = static_cast<double>(matched) / static_cast<double>(items->size());
      return g;
    }
    case cloze: {
      auto t = cloze_tally(cloze_body, payload);
      if (!t) return {};
      // A text without gaps is false, not right by default, and has no score. Four of five gaps
      // give 0.8 and false.
      Grade g{std::nullopt, t->gaps > 0 && t->matched == t->gaps};
      if (t->gaps > 0) g.score = static_cast<double>(t->matched) / static_cast<double>(t->gaps);
      return g;
    }
    case hotspot: {
      auto regions = question::hotspot_regions(options);
      // A question without regions cannot be graded, and neither can a payload without a point. A
      // click that misses every region is wrong.
      if (regions.empty()) return {};
      auto click = question::hotspot_point(payload);
      if (!click) return {};
      return whole(std::any_of(regions.begin(), regions.end(), [&](const auto& r) {
        return question::region_contains(r, click->first, click->second);
      }));
    }
    case formula: {
      const std::string* text = text_member(payload, "text");
      if (text == nullptr) return {};
      // Anything but a true result counts as wrong, so an answer that has a text always gets a
      // verdict.
      return whole(formel::check_answer(options, *text) == true);
    }
    case info: {
      // The answer's own "yes" is the verdict; the options play no part.
      const json* yes = member(payload, "yes");
      if (yes == nullptr || !yes->is_boolean()) return {};
      return whole(yes->get<bool>());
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
    case grid: return {};
  }
  // Reached only by a value outside the listed types.
  return {};
}

std::optional<bool> auto_correct(question::QuestionType type, const json& options, std::string_view cloze_body,
                                 const json& payload) {
  return grade(type, options, cloze_body, payload).correct;
}

std::optional<double> score_fraction(question::QuestionType type, const json& options, std::string_view cloze_body,
                                     const json& payload) {
  return grade(type, options, cloze_body, payload).score;
}

// Takes the list by value because the selection below reorders it.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // Only the middle is needed: a partial selection instead of a sort of every answer time.
  const std::size_t n = values.size();
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  // Afterwards nothing before `mid` is greater than *mid, so for an even count the largest of that
  // part is the lower middle. {9, 1, 4, 6} has 6 at `mid` and 4 as the largest before it, giving
  // 5.
  std::nth_element(values.begin(), mid, values.end());
  if (n % 2 == 1) return *mid;
  return (*std::max_element(values.begin(), mid) + *mid) * 0.5;
}

std::string option_text_with_image(const nlohmann::json& option) {
  auto text_of = [&](std::string_view key) -> std::string {
    if (!option.is_object()) return {};
    auto it = option.find(key);
    return it != option.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string t = text_of("text_md");
  const std::string image = text_of("image");
  // Without an image the text is returned as it stands, trailing white space included.
  if (image.empty()) return t;
  std::string alt = "Bild";
  if (const std::string collapsed = text::collapse_white_space(text_of("alt")); !collapsed.empty()) {
    alt.clear();
    for (char c : collapsed) {
      // Escaped so that a bracket in the description cannot end the alt text early: "a]b" becomes
      // "a\]b".
      if (c == '\\' || c == '[' || c == ']') alt += '\\';
      alt += c;
    }
  }
  std::string out = "![" + alt + "](" + image + " \"hw-option\") " + t;
  const std::string_view kept = text::trim(out);  // starts with "![": only the end is cut
  // `kept` points into `out`, so the new length is worked out from it before resize changes the
  // string. With an empty text this removes the space after the closing parenthesis.
  out.resize(static_cast<std::size_t>(kept.data() + kept.size() - out.data()));
  return out;
}

}  // namespace hw::analysis
