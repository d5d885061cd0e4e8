/*
 * Reads the gaps of a cloze body and derives from them what the rest of the program needs: checks,
 * the participants' text, answer matching and a body widened by translations. segments() does the
 * splitting and parse_gap() reads each raw gap; the functions that work on bodies build on these
 * two, so they agree on what a gap is and on its position. Answers and solutions meet in
 * answer_matches(), which validate() also uses, so a wrong option is judged by the same rule as a
 * participant's answer. Segments are views, so the body must outlive them.
 */
#include "question/cloze.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::cloze {

// Scans from left to right and pairs each "{{" with the nearest "}}" after it. "{{{a}}}" therefore
// gives the gap "{a" and then the text "}", and "{{}}" gives an empty gap.
std::vector<ClozeSegment> segments(std::string_view body) {
  std::vector<ClozeSegment> out;
  std::string_view rest = body;
  for (;;) {
    std::size_t open = rest.find("{{");
    // The search starts behind the opening braces and is skipped when there are none; both
    // failures end as npos, and the whole remainder becomes one text piece.
    std::size_t close = open == std::string_view::npos ? open : rest.find("}}", open + 2);
    if (close == std::string_view::npos) {
      if (!rest.empty()) out.push_back({ClozeSegment::Kind::text, rest});
      return out;
    }
    if (open > 0) out.push_back({ClozeSegment::Kind::text, rest.substr(0, open)});
    out.push_back({ClozeSegment::Kind::gap, rest.substr(open + 2, close - open - 2)});
    rest = rest.substr(close + 2);
  }
}

namespace {

void add_trimmed(std::vector<std::string>& out, std::string_view part) {
  std::string_view t = text::trim(part);
  if (!t.empty()) out.emplace_back(t);
}

// Needs `choices` to be filled already. "Paris|Lutetia" gives 7; an empty gap gives the minimum of
// 3.
std::uint32_t width_of(const ClozeGap& g) {
  std::size_t w = 0;
  for (const auto& s : g.solutions) w = std::max(w, text::char_count(s));
  for (const auto& s : g.choices) w = std::max(w, text::char_count(s));
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(w, 3, 16));
}

}  // namespace

ClozeGap parse_gap(std::string_view raw) {
  // Starts with one part so that parts.front() exists even for an empty gap. "a|b~c" gives the
  // parts "a|b" and "c"; only the first is split at "|" later, so a bar in a wrong option is
  // ordinary text.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '~') {
      parts.emplace_back();
    } else if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == '~') {
      parts.back() += '~';
      ++i;
    } else {
      parts.back() += c;
    }
  }

  ClozeGap g;
  std::string_view first = parts.front();
  // `first` is a view into parts.front(), so `parts` must not change from here on. Without a
  // further bar, substr(0, npos) takes the rest as the last solution.
  for (;;) {
    std::size_t bar = first.find('|');
    add_trimmed(g.solutions, first.substr(0, bar));
    if (bar == std::string_view::npos) break;
    first = first.substr(bar + 1);
  }
  for (std::size_t i = 1; i < parts.size(); ++i) add_trimmed(g.wrong, parts[i]);

  // Only the first solution joins the wrong options. Sorting by lower-cased text places it by its
  // spelling and not by its role: "Rot~blau~Gelb" gives blau, Gelb, Rot.
  if (!g.wrong.empty() && !g.solutions.empty()) {
    struct Entry {
      std::string key;
      std::size_t order;
      std::string value;
    };
    std::vector<Entry> list;
    list.push_back({text::to_lower(g.solutions.front()), 0, g.solutions.front()});
    for (const auto& w : g.wrong) list.push_back({text::to_lower(w), list.size(), w});
    // Stable by the written order; std::string compares bytes as unsigned, the shorter
    // first on a common prefix.
    std::sort(list.begin(), list.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.key, a.order) < std::tie(b.key, b.order); });
    std::string last_norm;
    for (auto& e : list) {
      std::string norm = normalize_answer(e.value);
      // Compares with the last entry kept, so of neighbours that normalize alike, such as "Rot"
      // and "rot", the one written first stays. The check for empty `choices` keeps the initial
      // empty `last_norm` from swallowing the first entry.
      if (!g.choices.empty() && norm == last_norm) continue;
      last_norm = std::move(norm);
      g.choices.push_back(std::move(e.value));
    }
  }
  g.width = width_of(g);
  return g;
}

std::vector<ClozeGap> gaps(std::string_view body) {
  std::vector<ClozeGap> out;
  for (const auto& s : segments(body)) {
    if (s.kind == ClozeSegment::Kind::gap) out.push_back(parse_gap(s.text));
  }
  return out;
}

Result<void> validate(std::string_view body) {
  const auto all = gaps(body);
  if (all.empty()) {
    return fail(invalid_tr("Mindestens eine Lücke {{…}} in den Fragetext schreiben",
                           "Write at least one gap {{…}} into the question text"));
  }
  // Runs over the whole body before the check for missing solutions, so a body with both problems
  // reports the matching option. The match is numeric where possible: "1~1,0" is refused.
  for (const auto& g : all) {
    for (const auto& w : g.wrong) {
      for (const auto& s : g.solutions) {
        if (answer_matches(w, std::span<const std::string>(&s, 1))) {
          return fail(invalid_tr("Eine falsche Auswahl einer Lücke gleicht ihrer Lösung",
                                 "A wrong option of a gap equals its solution"));
        }
      }
    }
  }
  for (const auto& g : all) {
    if (g.solutions.empty()) {
      return fail(AppError::invalid(std::string(
          i18n::tr("Jede Lücke braucht mindestens eine Lösung (eine Tilde in der Lösung als \\~ schreiben)",
                   "Every gap needs at least one solution (write a tilde in the solution as \\~)"))));
    }
  }
  return {};
}

std::string escape_choice(std::string_view choice) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(choice.size());
  for (char ch : choice) {
    // char may be signed; without the conversion a byte above 0x7F could give a negative index
    // into kHex. "ä" becomes %C3%A4, and a comma becomes %2C, which keeps the joined list
    // separable.
    auto b = static_cast<unsigned char>(ch);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// "{{Rot~blau}}" becomes ⟦g1:4:c:blau,Rot⟧. The width is that of "blau", and the number counts
// gaps only, not text pieces.
std::string participant_body(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  unsigned number = 0;
  for (const auto& s : segments(body)) {
    if (s.kind == ClozeSegment::Kind::text) {
      out += s.text;
      continue;
    }
    ClozeGap g = parse_gap(s.text);
    out += "⟦g";
    out += util::decimal(++number);
    out += ':';
    out += util::decimal(g.width);
    if (!g.choices.empty()) {
      out += ":c:";
      for (std::size_t i = 0; i < g.choices.size(); ++i) {
        if (i > 0) out += ',';
        out += escape_choice(g.choices[i]);
      }
    }
    out += "⟧";
  }
  return out;
}

std::string normalize_answer(std::string_view s) { return text::to_lower(text::collapse_white_space(s)); }

std::optional<double> parse_number(std::string_view s) {
  std::string t(s);
  std::replace(t.begin(), t.end(), ',', '.');
  std::size_t i = 0;
  // Takes a possibly empty run of digits and moves `i` past it. The result is a view into `t`,
  // which therefore must not change any more.
  auto digits = [&] {
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return std::string_view(t).substr(start, i - start);
  };
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string_view whole = digits();
  std::string_view frac;
  if (i < t.size() && t[i] == '.') {
    ++i;
    frac = digits();
  }
  if (whole.empty() && frac.empty()) return std::nullopt;
  bool exp_negative = false;
  std::string_view exp;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    exp = digits();
    if (exp.empty()) return std::nullopt;
  }
  // Leftover characters mean this is no number: "1.000,5" becomes "1.000.5" and stops at the
  // second point.
  if (i != t.size()) return std::nullopt;

  // from_chars wants no '+' and digits on both sides of the point.
  std::string canon = negative ? "-" : "";
  canon += whole.empty() ? std::string_view("0") : whole;
  canon += '.';
  canon += frac.empty() ? std::string_view("0") : frac;
  if (!exp.empty()) {
    canon += exp_negative ? "e-" : "e";
    canon += exp;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(canon.data(), canon.data() + canon.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero and is a finite number; too large is not.
    std::string mantissa = std::string(whole) + std::string(frac);
    // Estimates the decimal magnitude, as from_chars uses one error code for both directions.
    // 1e-400 gives -400 + 1 - 0 = -399 and so zero, while 1e400 gives 401 and so none.
    std::size_t first = mantissa.find_first_not_of('0');
    if (first == std::string::npos) return negative ? -0.0 : 0.0;
    long long e = 0;
    // The cap keeps a very long exponent from overflowing `e`.
    for (char c : exp) e = std::min<long long>(e * 10 + (c - '0'), 1'000'000);
    if (exp_negative) e = -e;
    long long magnitude = e + static_cast<long long>(whole.size()) - static_cast<long long>(first);
    if (magnitude <= 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != canon.data() + canon.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool answer_matches(std::string_view answer, std::span<const std::string> solutions) {
  const std::string a = normalize_answer(answer);
  const auto na = parse_number(a);
  for (const auto& sol : solutions) {
    const std::string b = normalize_answer(sol);
    if (na) {
      if (auto nb = parse_number(b)) {
        if (*na == *nb) return true;
        // Two unequal numbers need no text comparison. "1,50" matches "1.5" as a number, while a
        // solution that is not a number falls through to the text comparison.
        continue;
      }
    }
    if (a == b) return true;
  }
  return false;
}

std::vector<std::vector<ClozeGap>> translation_gaps(const nlohmann::json& variants) {
  std::vector<std::vector<ClozeGap>> out;
  if (!variants.is_object()) return out;
  // nlohmann::json keeps object members sorted by key, bytewise.
  for (const auto& [lang, v] : variants.items()) {
    if (!v.is_object()) continue;
    auto it = v.find("body_md");
    if (it == v.end() || !it->is_string()) continue;
    // A variant without gaps still adds an empty list, so cloze_body() can compare its gap count.
    out.push_back(gaps(it->get_ref<const std::string&>()));
  }
  return out;
}

std::string cloze_body(std::string_view body, const nlohmann::json& variants) {
  const auto pieces = segments(body);
  const auto count = static_cast<std::size_t>(
      std::count_if(pieces.begin(), pieces.end(), [](const auto& s) { return s.kind == ClozeSegment::Kind::gap; }));
  std::vector<std::vector<ClozeGap>> usable;
  for (auto& v : translation_gaps(variants)) {
    // Equal counts make the index v[k] below valid for each gap of the body.
    if (v.size() == count) usable.push_back(std::move(v));
  }
  if (usable.empty()) return std::string(body);

  std::string out;
  out.reserve(body.size());
  std::size_t k = 0;
  for (const auto& s : pieces) {
    if (s.kind == ClozeSegment::Kind::text) {
      out += s.text;
      continue;
    }
    // Starts with the body's own solutions, so they stay first; wrong options are dropped. The
    // comparison is exact, so "Rot" and "rot" both remain. "{{rot}}" with the variant
    // "{{red|rot}}" gives "{{rot|red}}".
    std::vector<std::string> list = parse_gap(s.text).solutions;
    for (const auto& v : usable) {
      for (const auto& sol : v[k].solutions) {
        if (std::find(list.begin(), list.end(), sol) == list.end()) list.push_back(sol);
      }
    }
    ++k;
    out += "{{";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += '|';
      for (char c : list[i]) {
        // parse_gap() has already turned "\~" into "~"; written back bare, the tilde would start a
        // wrong option.
        if (c == '~') out += '\\';
        out += c;
      }
    }
    out += "}}";
  }
  return out;
}

}  // namespace hw::cloze
