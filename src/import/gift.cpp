/*
 * Turns one block of GIFT text into a preview row. parse_gift_question drops comment lines, takes
 * off the title, cuts out the braces and tests their content in a fixed order: empty, numeric,
 * true/false, choice, matching, and last an open question with a solution. Answers, weights and
 * feedback are separated while the text is still escaped, and gift_unescape runs on the pieces
 * afterwards; the other way round, an escaped '#' or '=' would act as a separator. The finished
 * parts go to finish_entry, which decides whether the row is valid.
 */
#include "import/gift.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <algorithm>
#include <cmath>

#include "import/quiz_xml.hpp"
#include "text/text.hpp"

namespace hw::import {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The backslash, '#', '=' and '~' are ASCII, so walking bytes never splits a character.
bool after_backslash(std::string_view s, std::size_t i) { return i > 0 && s[i - 1] == '\\'; }

// A number as a standard double parser reads it (a leading '+' too); none when it does
// not parse to the end or is not finite.
std::optional<double> gift_number(std::string_view s) {
  // from_chars takes no leading '+', so it is removed here. The second sign check keeps "+-5" from
  // being read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "5 kg" fails because ptr stops before the end; the isfinite test is needed because from_chars
  // also accepts "inf" and "nan".
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string_view trim_right(std::string_view s) {
  const auto t = text::trim(s);
  // The offset of the trimmed view plus its length is where the trailing space begins, so leading
  // space is kept.
  return t.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

nlohmann::json open_options() { return {{"max_len", 500}}; }

// The section without a general feedback: cut at the first unescaped "####".
std::string_view without_general_feedback(std::string_view section) {
  for (std::size_t i = 0; i < section.size(); ++i) {
    // Has to happen before the answers are split: a '=' or '~' inside the general feedback would
    // otherwise start another answer. "TRUE####Well done" leaves "TRUE".
    if (section[i] == '#' && !after_backslash(section, i) && section.substr(i).starts_with("####")) {
      return trim_right(section.substr(0, i));
    }
  }
  return section;
}

}  // namespace

std::string gift_unescape(std::string_view s) {
  constexpr std::string_view escapable = "#:=\\{}~";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both characters of a pair are consumed at once, so in \\# the second backslash is used up,
    // the '#' is copied as it is and the result is \#.
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos) {
      out += s[++i];
      continue;
    }
    out += s[i];
  }
  return out;
}

std::pair<std::string, std::string> split_gift_feedback(std::string_view s) {
  // Only the first separator counts: "yes#good#really" gives "yes" and "good#really".
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '#' && !after_backslash(s, i)) return {trimmed(s.substr(0, i)), trimmed(s.substr(i + 1))};
  return {trimmed(s), std::string()};
}

std::string strip_gift_weight(std::string_view s) {
  std::string_view t = text::trim(s);
  // "%50%Paris" gives "Paris". Without a second '%' the text stays whole, and what stands between
  // the signs is not examined.
  if (t.starts_with('%')) {
    auto second = t.find('%', 1);
    if (second != std::string_view::npos) return trimmed(t.substr(second + 1));
  }
  return std::string(t);
}

std::vector<GiftAnswer> split_gift_answers(std::string_view section) {
  std::vector<GiftAnswer> out;
  std::optional<char> marker;
  std::string current;
  for (char c : section) {
    // The backslash before an escaped marker stays in current, for gift_unescape to resolve later.
    if ((c == '=' || c == '~') && !(!current.empty() && current.back() == '\\')) {
      // An answer is stored when the next marker comes. At the first marker nothing is stored or
      // cleared, so "x=a~b" gives '=' with "xa" and '~' with "b".
      if (marker) {
        out.push_back({*marker, trimmed(current)});
        current.clear();
      }
      marker = c;
      continue;
    }
    current += c;
  }
  if (marker) out.push_back({*marker, trimmed(current)});
  return out;
}

std::optional<std::pair<std::string, std::string>> gift_matching_pair(std::string_view answer_text) {
  // "%50%cat -> Katze#ok" loses the weight, then the feedback, and ends as "cat" and "Katze". The
  // split is at the first "->"; a later one stays in the right side.
  const std::string line = gift_unescape(split_gift_feedback(strip_gift_weight(answer_text)).first);
  auto arrow = line.find("->");
  if (arrow == std::string::npos) return std::nullopt;
  std::string left = trimmed(std::string_view(line).substr(0, arrow));
  std::string right = trimmed(std::string_view(line).substr(arrow + 2));
  if (left.empty() || right.empty()) return std::nullopt;
  return std::pair{std::move(left), std::move(right)};
}

std::optional<ImportPreviewRow> parse_gift_question(std::string_view block) {
  std::string joined;
  std::size_t start = 0;
  bool first = true;
  while (start <= block.size()) {
    auto lf = block.find('\n', start);
    const auto line = block.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!text::trim(line).starts_with("//")) {
      // The line feed goes between kept lines only, so a removed comment leaves no blank line
      // behind. The flag, unlike a test for empty text, also counts a first line that is empty.
      if (!first) joined += '\n';
      joined += line;
      first = false;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  // From here on t and the section are views into joined, which must not change any more.
  std::string_view t = text::trim(joined);
  if (t.empty()) return std::nullopt;

  std::optional<std::string> title;
  if (t.starts_with("::")) {
    // Searched from index 2 so that the opening colons do not close the title. If no closing pair
    // follows, the colons remain part of the question text.
    if (auto close = t.find("::", 2); close != std::string_view::npos) {
      title = gift_unescape(text::trim(t.substr(2, close - 2)));
      t = t.substr(close + 2);
    }
  }
  const auto open = t.find('{');
  const auto close = t.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    std::string body = gift_unescape(text::trim(t));
    std::string ti = title ? *title : title_from_text(body);
    return finish_entry("open", std::move(ti), std::move(body), open_options(), "");
  }
  std::string body = gift_unescape(text::trim(t.substr(0, open)));
  // Must come before body is moved into finish_entry, since the substitute title is taken from it.
  std::string ti = title ? *title : title_from_text(body);
  std::string_view section = text::trim(t.substr(open + 1, close - open - 1));

  if (section.empty()) return finish_entry("open", std::move(ti), std::move(body), open_options(), "");

  if (section.starts_with('#')) {
    std::string_view num = section.substr(1);
    // "#3.5:0.25" gives the answer 3.5 and the tolerance 0.25; anything from the first '=' on is
    // ignored.
    num = num.substr(0, num.find('='));
    num = text::trim(num);
    const auto colon = num.find(':');
    // Stays null when the answer is no number, whereas an unreadable tolerance becomes 0.
    nlohmann::json answer = nullptr;
    if (auto a = gift_number(text::trim(num.substr(0, colon)))) answer = number_value(*a);
    double tolerance = 0;
    if (colon != std::string_view::npos) {
      if (auto t = gift_number(text::trim(num.substr(colon + 1)))) tolerance = *t;
    }
    nlohmann::json o = {{"answer", std::move(answer)}, {"tolerance", number_value(tolerance)}, {"unit", ""}};
    return finish_entry("numeric", std::move(ti), std::move(body), o, "");
  }

  section = without_general_feedback(section);
  // Tested before the answers are split, as a bare "T" has no marker and would give no answers.
  const auto tf = text::to_upper(split_gift_feedback(section).first);
  if (tf == "T" || tf == "TRUE" || tf == "F" || tf == "FALSE") {
    const auto o = choice_options({{"a", "Wahr"}, {"b", "Falsch"}}, {tf[0] == 'T' ? "a" : "b"});
    return finish_entry("mc_single", std::move(ti), std::move(body), o, "");
  }

  const auto answers = split_gift_answers(section);
  // A single '~' makes the section a choice; with '=' alone it is a matching or an open question.
  const bool choice = std::any_of(answers.begin(), answers.end(), [](const GiftAnswer& a) { return a.marker == '~'; });
  if (choice) {
    // Also protects the unchecked dereference of position_id below, which gives no id from index
    // 26 on.
    if (answers.size() > 26) return invalid_row(std::move(ti), too_many_elements());
    std::vector<IdText> choices;
    std::vector<std::string> correct, explanations;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      auto [answer, feedback] = split_gift_feedback(strip_gift_weight(answers[i].text));
      const auto id = *position_id(i);
      choices.emplace_back(id, gift_unescape(answer));
      // Added even when empty, because add_explanations matches explanations to choices by
      // position.
      explanations.push_back(gift_unescape(feedback));
      if (answers[i].marker == '=') correct.push_back(id);
    }
    auto o = choice_options(choices, correct);
    add_explanations(o, explanations);
    // "=a =b ~c" has two correct answers and becomes mc_multi; one or none gives mc_single.
    return finish_entry(correct.size() >= 2 ? "mc_multi" : "mc_single", std::move(ti), std::move(body), o, "");
  }

  if (answers.size() >= 2) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& a : answers) {
      auto p = gift_matching_pair(a.text);
      // One answer that is no pair is enough to leave fewer pairs than answers, and the section
      // then falls through to the open question.
      if (!p) break;
      pairs.push_back(std::move(*p));
    }
    if (pairs.size() == answers.size()) {
      if (pairs.size() > 26) return invalid_row(std::move(ti), too_many_elements());
      auto categories = nlohmann::json::array();
      auto items = nlohmann::json::array();
      std::vector<std::string> seen;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto at = std::find(seen.begin(), seen.end(), pairs[i].second);
        // Equal right sides share a category: the right sides x, y, x give k1 and k2, and the
        // third item belongs to k1.
        if (at == seen.end()) {
          seen.push_back(pairs[i].second);
          categories.push_back({{"id", "k" + std::to_string(seen.size())}, {"text_md", pairs[i].second}});
          // push_back may move the elements and invalidate the iterator, so it is set anew to the
          // entry just added.
          at = seen.end() - 1;
        }
        items.push_back({{"id", *position_id(i)},
                         {"text_md", pairs[i].first},
                         {"category", "k" + std::to_string(at - seen.begin() + 1)}});
      }
      nlohmann::json o = {{"categories", std::move(categories)}, {"items", std::move(items)}};
      return finish_entry("matching", std::move(ti), std::move(body), o, "");
    }
  }

  // "=Paris =Paname" becomes "Paris / Paname"; a section without markers leaves the solution
  // empty.
  std::string solution;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i) solution += " / ";
    solution += gift_unescape(split_gift_feedback(strip_gift_weight(answers[i].text)).first);
  }
  return finish_entry("open", std::move(ti), std::move(body), open_options(), std::move(solution));
}

}  // namespace hw::import
