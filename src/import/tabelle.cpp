/*
 * Turns a CSV question table into preview rows, and also supplies the column titles and the number
 * format for such a table. read_table() guesses the delimiter, maps the first filled record to
 * known columns and collects each later record into TableCells. parse_row() then works out the
 * answers, the type, the time and the options, in that order, since each step builds on the ones
 * before. Cells that do not fit give an error row that names its row number; only a CSV fault or a
 * header without a title or question column fails the whole table. The alias list and the type
 * table hold the accepted spellings in normalised form.
 */
#include "import/tabelle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "i18n.hpp"
#include "tabellen/tabellen.hpp"
#include "text/text.hpp"
#include "util/csv.hpp"
#include "util/fortschritt.hpp"

namespace hw::import {

namespace {

using Kind = TableColumn::Kind;
using question::QuestionType;
using T = question::QuestionType;

// Only exactly "en" selects English; every other language value gets the German texts.
bool english(std::string_view lang) { return lang == "en"; }

std::string tr_s(std::string_view de, std::string_view en) { return std::string(i18n::tr(de, en)); }

// Decimal digits with an optional leading '+', leading zeros allowed; saturates far
// above every bound the callers check.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The bound keeps v * 10 + 9 within 64 bits. Once saturated, v stays at the maximum while the
    // remaining characters are still checked, so a very long number is "too large" but a letter in
    // it still makes it no number.
    v = v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  auto v = parse_unsigned(s);
  // A saturated value is above this bound as well, so it is refused and not cut down to 32 bits.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// A signed 64-bit whole number with an optional '+' or '-'; overflow fails.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  // std::from_chars knows '-' but not '+'. After a '+' has been removed, a '-' must not follow, or
  // "+-3" would be read as -3.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// Each character of `separators` splits on its own. The pieces are trimmed and empty ones dropped:
// "A; ,B" with ",;" gives "A" and "B", and a blank text gives an empty list.
std::vector<std::string> split_trimmed(std::string_view s, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find_first_of(separators, start);
    const auto piece = text::trim(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Folds only the letters A to Z; all other bytes, umlauts included, must be equal as they stand.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Alias {
  std::string_view text;
  Kind kind;
};

// The texts must be written the way column_from_header() normalises a cell: lower case, "oe" for
// "ö", and a single space where the header has '_' or '-'. An entry in any other form could never
// match. Numbered answer columns are handled apart from this list.
constexpr Alias kAliases[] = {
    {"typ", Kind::type},
    {"type", Kind::type},
    {"fragetyp", Kind::type},
    {"question type", Kind::type},
    {"titel", Kind::title},
    {"title", Kind::title},
    {"frage", Kind::question},
    {"question", Kind::question},
    {"fragetext", Kind::question},
    {"question text", Kind::question},
    {"text", Kind::question},
    {"loesung", Kind::solution},
    {"solution", Kind::solution},
    {"richtige antwort", Kind::solution},
    {"correct answer", Kind::solution},
    {"toleranz", Kind::tolerance},
    {"tolerance", Kind::tolerance},
    {"einheit", Kind::unit},
    {"unit", Kind::unit},
    {"musterloesung", Kind::model_answer},
    {"model answer", Kind::model_answer},
    {"erklaerung", Kind::model_answer},
    {"explanation", Kind::model_answer},
    {"feedback", Kind::model_answer},
    {"zeit", Kind::time},
    {"time", Kind::time},
    {"sekunden", Kind::time},
    {"seconds", Kind::time},
    {"zeit (s)", Kind::time},
    {"time (s)", Kind::time},
    {"schlagwoerter", Kind::tags},
    {"schlagworte", Kind::tags},
    {"tags", Kind::tags},
    {"stichwoerter", Kind::tags},
};

// `de` and `en` are the labels that type_label() gives out. `accepted` holds the spellings
// typ_von() understands, in lower case because the label is lowered before it is compared.
struct TypeLabels {
  question::QuestionType type;
  std::string_view de;
  std::string_view en;
  std::vector<std::string_view> accepted;
};

// Built on the first call and shared from then on; the language guarantees that this happens once
// even with several threads. A type without an entry has no label and cannot be named in a table.
// A spelling should stand under one type only, because the first match wins: "multiple choice"
// means mc_single and "multiple" means mc_multi.
const std::vector<TypeLabels>& type_table() {
  static const std::vector<TypeLabels> t = {
      {T::mc_single, "Einfachauswahl", "Single choice",
       {"einfachauswahl", "single choice", "mc_single", "mc", "single", "einzelauswahl", "multiple choice",
        "multiple choice (one correct)", "multiple choice (eine richtig)"}},
      {T::mc_multi, "Mehrfachauswahl", "Multiple select",
       {"mehrfachauswahl", "multiple select", "mc_multi", "multi", "multiple", "multiple response",
        "multiple choice (mehrere richtig)", "multiple choice (several correct)"}},
      {T::poll, "Abstimmung", "Poll", {"abstimmung", "poll", "umfrage"}},
      {T::poll_multi, "Abstimmung+", "Poll+", {"abstimmung+", "poll+", "poll_multi", "abstimmung mehrfach"}},
      {T::open, "Offen", "Open", {"offen", "open", "offene frage", "freitext", "free text", "open question"}},
      {T::numeric, "Zahl", "Numeric", {"zahl", "numeric", "numerical", "zahlenantwort", "number"}},
      {T::estimate, "Schätzung", "Estimate", {"schätzung", "estimate", "schaetzung", "schätzfrage", "estimation"}},
      {T::order, "Reihenfolge", "Order", {"reihenfolge", "order", "sortieren", "ordering", "sequence"}},
      {T::ranking, "Rangfolge", "Ranking", {"rangfolge", "ranking"}},
      {T::budget, "Punktebudget", "Point budget", {"punktebudget", "point budget", "budget", "punkte verteilen"}},
      {T::scale, "Skala", "Scale", {"skala", "scale", "rating", "bewertung"}},
      {T::wordcloud, "Wortwolke", "Word cloud", {"wortwolke", "word cloud", "wordcloud"}},
      {T::ideas, "Ideenwand", "Idea wall", {"ideenwand", "idea wall", "ideas", "ideen", "brainstorming"}},
      {T::formula, "Formel", "Formula", {"formel", "formula", "term", "formeleingabe"}},
  };
  return t;
}

std::string row_prefix(std::int64_t row) { return tr_s("Zeile", "Row") + " " + std::to_string(row); }

// The row number stands in for a missing title, so that the user can still find the row in the
// table.
ImportPreviewRow row_error(std::int64_t row, const std::string& title, std::string_view de, std::string_view en) {
  auto r = invalid_row(title.empty() ? row_prefix(row) : title, row_prefix(row) + ": " + tr_s(de, en));
  r.row = row;
  return r;
}

// One choice after the mark has been removed; `correct` comes from a leading '*' or from the
// Solution cell.
struct Answer {
  std::string text;
  bool correct = false;
};

// Step 3 of reading a row: the Solution cell names the correct choices by text,
// letter or number.
void mark_from_solution(std::vector<Answer>& answers, std::string_view solution) {
  const auto pieces = split_trimmed(solution, ",;");
  const std::size_t n = answers.size();
  // Resolves a letter or a number to a 0-based index. With four answers "C" and "3" both give 2,
  // while "E", "0" and "5" give none.
  auto reference = [&](std::string_view p) -> std::optional<std::size_t> {
    if (p.size() == 1) {
      char c = p[0];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c >= 'A' && c <= 'Z') {
        const std::size_t k = static_cast<std::size_t>(c - 'A') + 1;
        if (k <= n) return k - 1;
        return std::nullopt;
      }
    }
    if (auto k = parse_unsigned(p); k && *k >= 1 && *k <= n) return static_cast<std::size_t>(*k - 1);
    return std::nullopt;
  };
  auto matches = [&](std::string_view p) {
    std::vector<std::size_t> m;
    for (std::size_t i = 0; i < n; ++i)
      if (ascii_iequal(answers[i].text, p)) m.push_back(i);
    return m;
  };
  // Answers that are numbers themselves make a cell ambiguous. With the answers 2, 3, 4 and 5, the
  // Solution "2" is read as the text and marks the first. In "1,2" the 1 matches no text but is a
  // valid position, so the whole cell is read as positions, and the first and second answers (2
  // and 3) are marked.
  bool references_in_use = false;
  for (const auto& p : pieces)
    if (matches(p).empty() && reference(p)) references_in_use = true;
  for (const auto& p : pieces) {
    const auto m = matches(p);
    std::optional<std::size_t> marked;
    // A text that fits exactly one answer wins, unless positions are in use. Next comes the
    // position, and last the first of the fitting answers, which covers repeated texts. A piece
    // that fits nothing marks nothing.
    if (m.size() == 1 && !references_in_use) {
      marked = m[0];
    } else if (auto r = reference(p)) {
      marked = r;
    } else if (!m.empty()) {
      marked = m[0];
    }
    if (marked) answers[*marked].correct = true;
  }
}

// The id follows from the position: 'a' for the first answer, 'b' for the second. row_options()
// derives its `correct` and `correct_order` ids by the same rule, so both places must change
// together.
nlohmann::json elements(const std::vector<Answer>& answers) {
  auto list = nlohmann::json::array();
  for (std::size_t i = 0; i < answers.size(); ++i)
    list.push_back({{"id", std::string(1, static_cast<char>('a' + i))}, {"text_md", answers[i].text}});
  return list;
}

}  // namespace

// Normalises the cell, then tries the numbered answer columns and after them the alias list. "
// Antwort_3 " becomes "antwort 3" and gives answer column 3; an unknown title gives none.
std::optional<TableColumn> column_from_header(std::string_view cell) {
  std::string s = text::to_lower(text::trim(cell));
  s = replace_all(s, "ö", "oe");
  // Must run before the white space is collapsed: "Answer - 3" first turns into a run of spaces
  // and only then into "answer 3".
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
  s = text::collapse_white_space(s);
  for (std::string_view prefix : {"antwort ", "answer ", "option "}) {
    if (!s.starts_with(prefix)) continue;
    // When no number follows the prefix, the search goes on to the alias list.
    if (auto n = parse_unsigned(text::trim(std::string_view(s).substr(prefix.size())))) {
      // Answer columns run from 1 to 12, as header_texts() writes them. "Answer 13" is no known
      // column, so its cells are ignored.
      if (*n >= 1 && *n <= 12) return TableColumn{Kind::answer, static_cast<int>(*n)};
      return std::nullopt;
    }
  }
  for (const auto& a : kAliases)
    if (a.text == s) return TableColumn{a.kind, 0};
  return std::nullopt;
}

// The lowered label must equal a spelling in the table. Umlauts are not rewritten here as they are
// for the headers, which is why "schätzung" and "schaetzung" both have an entry.
std::optional<question::QuestionType> typ_von(std::string_view label) {
  const auto s = text::to_lower(text::trim(label));
  for (const auto& t : type_table())
    for (auto a : t.accepted)
      if (a == s) return t.type;
  return std::nullopt;
}

// The view points into a string literal and stays valid for good. Types that the table does not
// list give none.
std::optional<std::string_view> type_label(question::QuestionType type, std::string_view lang) {
  for (const auto& t : type_table())
    if (t.type == type) return english(lang) ? t.en : t.de;
  return std::nullopt;
}

std::optional<double> parse_decimal(std::string_view raw) {
  std::string s(text::trim(raw));
  if (s.empty()) return std::nullopt;
  // Comma and point both serve as the decimal sign: "3,5" is 3.5. There is no thousands separator,
  // so "1.234,5" turns into "1.234.5", is not read to its end and gives none.
  std::replace(s.begin(), s.end(), ',', '.');
  std::string_view v = s;
  if (v.starts_with('+')) {
    // One '+' is allowed and removed, because std::from_chars does not take it; a second sign is
    // refused.
    v.remove_prefix(1);
    if (v.starts_with('-') || v.starts_with('+')) return std::nullopt;
  }
  // Only decimal notation: the spelled-out infinities and not-a-number are refused.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
      }))
    return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // Refuses trailing characters as well as values outside the range of a double, such as "1e999".
  if (ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

namespace {

// Step 4 of reading a row: the options of its type from the answer and solution cells;
// the fault's texts (German, English) when a cell does not fit the type.
struct RowFault {
  std::string_view de, en;
};
// Expects `answers` without empty texts and with the correct ones already marked. It only builds
// the options; whether they suit the type, for example in the number of choices, is left to the
// check in finish_entry().
std::expected<nlohmann::json, RowFault> row_options(QuestionType type, const TableCells& cells,
                                                   const std::vector<Answer>& answers) {
  const std::string_view solution = text::trim(cells.solution);
  nlohmann::json o = nlohmann::json::object();
  switch (type) {
    case T::mc_single:
    case T::mc_multi: {
      std::vector<std::string> correct;
      // The letters must be those elements() gives the same answers, or the marks would point to
      // other choices.
      for (std::size_t i = 0; i < answers.size(); ++i)
        if (answers[i].correct) correct.emplace_back(1, static_cast<char>('a' + i));
      o = {{"choices", elements(answers)}, {"correct", correct}};
      break;
    }
    case T::poll:
    case T::poll_multi: {
      // A poll has no right answer, so any '*' marks are left out of its options.
      o = {{"choices", elements(answers)}};
      break;
    }
    case T::open: {
      o = {{"max_len", 500}};
      // "accept" is written only when the Solution names at least one text: "Rom | Roma" gives
      // two, an empty cell leaves the key out.
      if (auto accept = split_trimmed(cells.solution, "|"); !accept.empty()) o["accept"] = accept;
      break;
    }
    case T::numeric: {
      const auto answer = parse_decimal(cells.solution);
      if (!answer) return std::unexpected(RowFault{"Lösung: Zahl fehlt", "Solution: number missing"});
      double tolerance = 0;
      // A blank tolerance means 0. Anything else in the cell must be a number from 0, so a typing
      // error is reported instead of silently counting as 0.
      if (!text::is_blank(cells.tolerance)) {
        const auto t = parse_decimal(cells.tolerance);
        if (!t || *t < 0) return std::unexpected(RowFault{"Toleranz: Zahl ab 0 angeben", "Tolerance: give a number from 0"});
        tolerance = *t;
      }
      o = {{"answer", number_value(*answer)}, {"tolerance", number_value(tolerance)}, {"unit", cells.unit}};
      break;
    }
    case T::estimate: {
      // The reference is optional and stays null when the Solution is blank; a filled cell that
      // holds no number is a fault.
      nlohmann::json reference = nullptr;
      if (!solution.empty()) {
        const auto r = parse_decimal(solution);
        if (!r)
          return std::unexpected(RowFault{"Lösung: Referenzwert als Zahl angeben",
                           "Solution: give the reference value as a number"});
        reference = number_value(*r);
      }
      o = {{"reference", reference}, {"unit", cells.unit}};
      break;
    }
    case T::order: {
      std::vector<std::string> ids;
      // The answers are entered in their right order, so three of them give the correct_order a,
      // b, c.
      for (std::size_t i = 0; i < answers.size(); ++i) ids.emplace_back(1, static_cast<char>('a' + i));
      o = {{"items", elements(answers)}, {"correct_order", ids}};
      break;
    }
    case T::ranking: {
      o = {{"items", elements(answers)}};
      break;
    }
    case T::budget: {
      // The total when the Solution is blank.
      std::uint32_t total = 100;
      if (!solution.empty()) {
        const auto v = parse_u32(solution);
        if (!v)
          return std::unexpected(RowFault{"Lösung: Punktzahl als ganze Zahl angeben",
                           "Solution: give the points as a whole number"});
        total = *v;
      }
      o = {{"items", elements(answers)}, {"total", total}};
      break;
    }
    case T::scale: {
      std::int64_t lo = 1, hi = 5;
      if (!solution.empty()) {
        // Spreadsheets and text programs like to replace a hyphen with an en dash or em dash; both
        // are read as '-'.
        const auto s = replace_all(replace_all(solution, "\u2013", "-"), "\u2014", "-");
        // The search starts at the second character, so a minus sign of the lower bound is not
        // taken for the separator: "-5-5" splits into -5 and 5, and "-5--1" into -5 and -1.
        const auto dash = s.size() > 1 ? s.find('-', 1) : std::string::npos;
        std::optional<std::int64_t> a, b;
        if (dash != std::string::npos) {
          a = parse_i64(text::trim(std::string_view(s).substr(0, dash)));
          b = parse_i64(text::trim(std::string_view(s).substr(dash + 1)));
        }
        // Both bounds must be whole numbers. A Solution with no separator, such as "5", leaves
        // them unset and is a fault too.
        if (!a || !b)
          return std::unexpected(RowFault{"Lösung: Spannweite wie \u201E1-5\u201C angeben",
                           "Solution: give the range like \u201C1-5\u201D"});
        lo = *a;
        hi = *b;
      }
      // The first two answers serve as the labels of the two ends, empty when missing; further
      // answers are not used.
      o = {{"min", lo},
           {"max", hi},
           {"label_min", answers.size() > 0 ? answers[0].text : std::string()},
           {"label_max", answers.size() > 1 ? answers[1].text : std::string()}};
      break;
    }
    case T::wordcloud: {
      // Three terms per person unless the Solution says otherwise; the length limit below is
      // fixed.
      std::uint32_t words = 3;
      if (!solution.empty()) {
        const auto v = parse_u32(solution);
        if (!v)
          return std::unexpected(RowFault{"Lösung: Zahl der Begriffe je Person angeben",
                           "Solution: give the number of terms per person"});
        words = *v;
      }
      o = {{"max_words", words}, {"max_len", 30}};
      break;
    }
    case T::ideas: {
      // With a blank Solution the options stay an empty object and carry no limit.
      if (!solution.empty()) {
        const auto v = parse_u32(solution);
        if (!v)
          return std::unexpected(RowFault{"Lösung: Zahl der Ideen je Person angeben",
                           "Solution: give the number of ideas per person"});
        o = {{"max_ideas", *v}};
      }
      break;
    }
    case T::formula: {
      const auto terms = split_trimmed(cells.solution, "|");
      // A formula cannot do without a term, so unlike for an open question an empty list is a
      // fault.
      if (terms.empty()) return std::unexpected(RowFault{"Lösung: Term fehlt", "Solution: term missing"});
      o = {{"answers", terms}};
      break;
    }
    // No label leads to these types, as type_table() has no entry for them, and a blank label
    // gives an open question, a poll or a choice question. They are listed in place of a default
    // so that a compiler can warn about a type added later.
    case T::hotspot:
    case T::matching:
    case T::info:
    case T::cloze:
    case T::grid:
      break;
  }

  return o;
}

}  // namespace

// Expects trimmed cells and answers sorted by column number. Always gives a row: the first fault
// found ends the work with an error row.
ImportPreviewRow parse_row(const TableCells& cells, std::int64_t row) {
  std::string title = !cells.title.empty() ? cells.title : title_from_text(cells.question);

  std::vector<Answer> answers;
  for (const auto& [number, raw] : cells.answers) {
    Answer a;
    if (raw.starts_with('*')) {
      // The mark may be followed by a space: "* Berlin" is the correct answer "Berlin".
      a.text = std::string(text::trim(std::string_view(raw).substr(1)));
      a.correct = true;
    } else {
      a.text = raw;
    }
    // A lone '*' leaves no text and is dropped. The letters and numbers in the Solution count the
    // answers that remain: with only Answer 1 and Answer 3 filled, "B" means Answer 3.
    if (!a.text.empty()) answers.push_back(std::move(a));
  }

  const bool label_blank = text::is_blank(cells.type_label);
  const auto labelled = label_blank ? std::nullopt : typ_von(cells.type_label);
  const bool choice_label = labelled == T::mc_single || labelled == T::mc_multi;
  const bool none_correct = std::none_of(answers.begin(), answers.end(), [](const Answer& a) { return a.correct; });
  // Stars take precedence; the Solution is read for marks only when there are none. For a label
  // that is not a choice type it is left alone, because there it holds something else, such as a
  // point total or a range.
  if ((label_blank || choice_label) && !answers.empty() && none_correct) mark_from_solution(answers, cells.solution);

  QuestionType type{};
  if (label_blank) {
    const auto correct = std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.correct; });
    // Must follow the marking above, since it counts the marks. No answers give an open question,
    // answers without a mark a poll, one mark a single choice and two or more a multiple choice.
    type = answers.empty() ? T::open : correct == 0 ? T::poll : correct == 1 ? T::mc_single : T::mc_multi;
  } else if (labelled) {
    type = *labelled;
  } else {
    const auto label = std::string(text::trim(cells.type_label));
    return row_error(row, title, "Unbekannter Fragetyp \u201E" + label + "\u201C",
                     "Unknown question type \u201C" + label + "\u201D");
  }

  std::optional<std::int64_t> time;
  if (!text::is_blank(cells.time)) {
    std::string_view t = text::trim(cells.time);
    while (t.ends_with('s')) t.remove_suffix(1);
    // Trimmed once more because removing the unit can leave a space: "90 s" becomes "90 " and then
    // 90. Only whole seconds are read, so "1.5" is refused.
    const auto v = parse_i64(text::trim(t));
    if (!v || *v < 1 || *v > 7200)
      return row_error(row, title, "Zeit in Sekunden von 1 bis 7200 angeben", "Give the time in seconds from 1 to 7200");
    time = v;
  }

  auto o = row_options(type, cells, answers);
  if (!o) return row_error(row, title, o.error().de, o.error().en);

  // The title is moved away here, so this must stay behind every row_error() that still needs it.
  auto r = finish_entry(std::string(question::name(type)), std::move(title), cells.question, *o, cells.model_answer);
  // finish_entry() does not know the row, so its message gets the same prefix as those of
  // row_error().
  if (r.error) r.error = row_prefix(row) + ": " + *r.error;
  // finish_entry() leaves time, tags and row unset. They are filled for invalid rows too, so an
  // error can still be traced to its row.
  r.time_budget_s = time;
  r.tags = cells.tags;
  r.row = row;
  return r;
}

Result<std::vector<ImportPreviewRow>> read_table(std::string_view text) {
  std::string_view first;
  // Finds the first line that is not blank, normally the one with the column titles. The delimiter
  // guessed from it applies to the whole text, so commas in later question texts have no influence
  // on the choice.
  for (std::size_t start = 0; start <= text.size();) {
    const auto lf = text.find('\n', start);
    const auto line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!text::is_blank(line)) {
      first = line;
      break;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  util::csv::Reader reader(text, guess_delimiter(first));
  auto csv_error = [](const util::csv::CsvError& e) { return AppError::invalid("CSV: " + e.message()); };
  auto all_blank = [](const util::csv::Record& r) {
    return std::all_of(r.begin(), r.end(), [](const std::string& c) { return text::is_blank(c); });
  };

  util::csv::Record record;
  std::vector<std::optional<TableColumn>> header;
  for (;;) {
    auto more = reader.next(record);
    if (!more) return fail(csv_error(more.error()));
    // A text without a filled record gives an empty list, not an error.
    if (!*more) return std::vector<ImportPreviewRow>{};
    if (all_blank(record)) continue;
    // Keeps one entry per column, none for an unknown title, so that the positions still agree
    // with the cells of the later records.
    for (const auto& cell : record) header.push_back(column_from_header(cell));
    break;
  }
  const bool named = std::any_of(header.begin(), header.end(), [](const std::optional<TableColumn>& c) {
    return c && (c->kind == Kind::title || c->kind == Kind::question);
  });
  // Without a title or question column no row could get a title, so the table is refused as a
  // whole with a hint instead of producing an error for each row.
  if (!named)
    return fail(AppError::invalid(tr_s(
        "Die erste Zeile braucht die Spaltennamen \u2014 mindestens \u201EFrage\u201C (oder \u201ETitel\u201C). Die Vorlage "
        "zeigt den Aufbau.",
        "The first row needs the column names \u2014 at least \u201CQuestion\u201D (or \u201CTitle\u201D). The template "
        "shows the layout.")));

  std::vector<ImportPreviewRow> rows;
  for (std::int64_t k = 0;; ++k) {
    if (!util::fortschritt::step(rows.size(), 0)) return rows;
    auto more = reader.next(record);
    if (!more) return fail(csv_error(more.error()));
    if (!*more) return rows;
    if (all_blank(record)) continue;
    TableCells cells;
    // Cells beyond the last header column are ignored, and a short record leaves its remaining
    // fields empty.
    for (std::size_t i = 0; i < record.size() && i < header.size(); ++i) {
      if (!header[i]) continue;
      std::string cell(text::trim(record[i]));
      switch (header[i]->kind) {
        case Kind::answer:
          // Empty answers are skipped, so gaps between the answer columns close up. The column
          // number is kept for the sorting below.
          if (!cell.empty()) cells.answers.emplace_back(header[i]->answer, std::move(cell));
          break;
        case Kind::type: cells.type_label = std::move(cell); break;
        case Kind::title: cells.title = std::move(cell); break;
        case Kind::question: cells.question = std::move(cell); break;
        case Kind::solution: cells.solution = std::move(cell); break;
        case Kind::tolerance: cells.tolerance = std::move(cell); break;
        case Kind::unit: cells.unit = std::move(cell); break;
        case Kind::model_answer: cells.model_answer = std::move(cell); break;
        case Kind::time: cells.time = std::move(cell); break;
        case Kind::tags: cells.tags = std::move(cell); break;
      }
    }
    // The answer columns may stand in any order in the table; the letters follow their numbers.
    // Being stable, the sort keeps columns with the same number in table order.
    std::stable_sort(cells.answers.begin(), cells.answers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The header counts as row 1, so the first record after it is row 2. A skipped blank record
    // still raises k: if the first one is blank, the next question is reported as row 3.
    rows.push_back(parse_row(cells, k + 2));
  }
}

// Each text must be one that column_from_header() recognises, or a table written with these titles
// could not be read back; a change here needs a matching entry in kAliases.
std::vector<std::string> header_texts(std::string_view lang) {
  const bool en = english(lang);
  std::vector<std::string> h = {en ? "Type" : "Typ", en ? "Title" : "Titel", en ? "Question" : "Frage"};
  for (int i = 1; i <= 12; ++i) h.push_back(std::string(en ? "Answer " : "Antwort ") + std::to_string(i));
  for (auto [de, e] : {std::pair{"Lösung", "Solution"}, {"Toleranz", "Tolerance"}, {"Einheit", "Unit"},
                       {"Musterlösung", "Model answer"}, {"Zeit", "Time"}, {"Schlagwörter", "Tags"}})
    h.emplace_back(en ? e : de);
  return h;
}

// German texts get a decimal comma. parse_decimal() accepts both signs, so the cell can be read
// back whatever the language.
std::string number_cell(double v, std::string_view lang) {
  auto s = tabellen::number_text(v);
  if (!english(lang)) std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace hw::import
