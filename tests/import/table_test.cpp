/*
 * Checks how a table row becomes a question, starting with the parts: header cells to columns,
 * type labels to question types, and cells to decimal numbers. parse_row then gets filled
 * TableCells and a row number, and the tests compare type, options and error of the row it
 * returns. Errors begin with the row number in the current language, which the fixture sets to
 * German before each test.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/tabelle.hpp"
#include "support.hpp"

namespace hw::import::test {
namespace {

using nlohmann::json;
using K = TableColumn::Kind;
using QuestionTable = ImportTest;

// Header cells are compared after trimming, ignoring case, with underscores and hyphens read as
// spaces and runs of spaces reduced to one. That is why "TIME  (S)" matches, but "zeit(s)", which
// has no space at all, does not. Answer columns need a number from 1 to 12; leading zeros and a
// plus sign are accepted, so "ANTWORT_07" is answer 7. Trimming also covers Unicode spaces such as
// the no-break space.
TEST_F(QuestionTable, HeaderCellsAndTheirColumns) {
  const std::vector<std::pair<std::string, std::optional<TableColumn>>> cases = {
      {" ANTWORT_07 ", TableColumn{K::answer, 7}},
      {"Answer +3", TableColumn{K::answer, 3}},
      {"option 12", TableColumn{K::answer, 12}},
      {"Antwort 0", std::nullopt},
      {"Antwort 13", std::nullopt},
      {"Antwort x", std::nullopt},
      {"answers", std::nullopt},
      {"option", std::nullopt},
      {"Zeit (s)", TableColumn{K::time}},
      {"TIME  (S)", TableColumn{K::time}},
      {"zeit(s)", std::nullopt},
      {"Lösung", TableColumn{K::solution}},
      {"MUSTERLÖSUNG", TableColumn{K::model_answer}},
      {"Erklaerung", TableColumn{K::model_answer}},
      {"Erklärung", std::nullopt},  // only ö is folded
      {"Schlagwörter", TableColumn{K::tags}},
      {"question-type", TableColumn{K::type}},
      {"Correct_Answer", TableColumn{K::solution}},
      {"\u00A0Frage\u2003", TableColumn{K::question}},
      {"Text", TableColumn{K::question}},
      {"Punkte", std::nullopt},
  };
  for (const auto& [cell, column] : cases) EXPECT_EQ(column_from_header(cell), column) << cell;
}

// Labels ignore case and outer spaces, but unlike header cells they do not treat an underscore as
// a space, so "multiple_choice" is unknown. Alternative spellings are listed one by one:
// "schaetzung" is known and "schaetzfrage" is not. Matching and cloze questions have no label, so
// a table can't ask for them.
TEST_F(QuestionTable, TypeLabels) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"MC", "mc_single"},
      {"Multiple Choice", "mc_single"},
      {"multiple choice (several correct)", "mc_multi"},
      {" Abstimmung+ ", "poll_multi"},
      {"Schätzfrage", "estimate"},
      {"schaetzung", "estimate"},
      {"schaetzfrage", std::nullopt},
      {"Idea wall", "ideas"},
      {"term", "formula"},
      {"matching", std::nullopt},
      {"cloze", std::nullopt},
      {"multiple_choice", std::nullopt},
  };
  for (const auto& [label, qtype] : cases)
    EXPECT_EQ(typ_von(label), qtype ? question::parse_type(*qtype) : std::nullopt) << label;
  EXPECT_EQ(type_label(question::QuestionType::estimate, "en"), "Estimate");
  // The language code is compared exactly: "EN" is not "en" and gets the German label.
  EXPECT_EQ(type_label(question::QuestionType::estimate, "EN"), "Schätzung");
  EXPECT_EQ(type_label(question::QuestionType::matching, "de"), std::nullopt);
}

// A comma is read as the decimal point, never as a thousands separator, so "1,000" is 1.0. A cell
// with both signs is refused instead of guessed at. The whole cell must be one finite decimal
// number, which rules out hexadecimal, "inf", "nan" and a value like 1e999 that does not fit a
// double.
TEST_F(QuestionTable, DecimalCells) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"9,81", 9.81}, {" 9.81 ", 9.81}, {"1,000", 1.0}, {"-0,5", -0.5}, {"+2", 2.0},  {"1.5e3", 1500.0},
      {"1.000,5", std::nullopt}, {"", std::nullopt},  {"1 000", std::nullopt}, {"0x10", std::nullopt},
      {"inf", std::nullopt},     {"nan", std::nullopt}, {"1e999", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const auto& [cell, value] : cases) EXPECT_EQ(parse_decimal(cell), value) << cell;
}

// Fills title and question so that a row does not fail for lacking them, and numbers the answers
// from 1 as their columns would be. Tests that need other fields set them on the returned copy.
TableCells cells(std::string type, std::vector<std::string> answers, std::string solution = "") {
  TableCells c;
  c.type_label = std::move(type);
  c.title = "T";
  c.question = "F?";
  for (std::size_t i = 0; i < answers.size(); ++i) c.answers.emplace_back(static_cast<int>(i + 1), answers[i]);
  c.solution = std::move(solution);
  return c;
}

// Without a type, the other cells decide: no answers give open, answers with one match in the
// solution give mc_single, with two mc_multi, and with none poll. "E" names no position among four
// answers and equals none of them, so that row becomes a poll.
TEST_F(QuestionTable, RowsOfEveryTypeAndTheirReferences) {
  struct Case {
    TableCells cells;
    std::string qtype;
    std::string options;
    // Empty when the row is expected to be valid.
    std::string error;
  };
  // Takes the cells by value and returns the changed copy, so a case can set extra fields such as
  // tolerance or unit inside the initializer list.
  auto with = [](TableCells c, auto f) {
    f(c);
    return c;
  };
  // A leading star marks a correct answer and is cut off. An answer that is then empty is dropped
  // before ids are given out: "*", "x", "*y" leaves x as a and y as b, with b correct. A poll
  // loses the star but stores nothing as correct. For a scale, the first two answers label the
  // lower and upper end and a third is ignored; " -2 - 2 " shows that the minus sign and the dash
  // of the range are told apart.
  const std::vector<Case> cases = {
      {cells("", {}, "a | b|  "), "open", R"({"accept":["a","b"],"max_len":500})", ""},
      {cells("", {"x", "y", "z"}, "B"), "mc_single",
       R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"},{"id":"c","text_md":"z"}],"correct":["b"]})", ""},
      {cells("", {"x", "y", "z"}, "1;3"), "mc_multi",
       R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"},{"id":"c","text_md":"z"}],"correct":["a","c"]})", ""},
      {cells("", {"x", "y"}), "poll", R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}]})", ""},
      {cells("Einfachauswahl", {"*x", "* y", "z"}), "mc_single",
       R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"},{"id":"c","text_md":"z"}],"correct":["a","b"]})",
       "Zeile 7: Genau eine korrekte Option markieren"},
      // Letters as texts: a piece equal to one text marks it by text...
      {cells("", {"B", "A", "C"}, "a"), "mc_single",
       R"({"choices":[{"id":"a","text_md":"B"},{"id":"b","text_md":"A"},{"id":"c","text_md":"C"}],"correct":["b"]})", ""},
      // ...unless another piece only makes sense as a reference; then letters are positions.
      {cells("", {"B", "A", "C"}, "a, 3"), "mc_multi",
       R"({"choices":[{"id":"a","text_md":"B"},{"id":"b","text_md":"A"},{"id":"c","text_md":"C"}],"correct":["a","c"]})", ""},
      {cells("", {"Paris", "Rom"}, "rom"), "mc_single",
       R"({"choices":[{"id":"a","text_md":"Paris"},{"id":"b","text_md":"Rom"}],"correct":["b"]})", ""},
      {cells("", {"w", "x", "y", "z"}, "E"), "poll",
       R"({"choices":[{"id":"a","text_md":"w"},{"id":"b","text_md":"x"},{"id":"c","text_md":"y"},{"id":"d","text_md":"z"}]})", ""},
      {cells("", {"*", "x", "*y"}), "mc_single",
       R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["b"]})", ""},
      {cells("Abstimmung", {"*x", "y"}, "1"), "poll", R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}]})", ""},
      {with(cells("Zahl", {}, "9,81"), [](TableCells& c) { c.tolerance = "0,05"; c.unit = "m/s²"; }), "numeric",
       R"({"answer":9.81,"tolerance":0.05,"unit":"m/s²"})", ""},
      {cells("Zahl", {}, ""), "open", "{}", "Zeile 7: Lösung: Zahl fehlt"},
      {with(cells("Zahl", {}, "1"), [](TableCells& c) { c.tolerance = "-0,5"; }), "open", "{}",
       "Zeile 7: Toleranz: Zahl ab 0 angeben"},
      {cells("Schätzung", {}, ""), "estimate", R"({"reference":null,"unit":""})", ""},
      {cells("Schätzung", {}, "viel"), "open", "{}", "Zeile 7: Lösung: Referenzwert als Zahl angeben"},
      {cells("Reihenfolge", {"p", "q"}), "order",
       R"({"correct_order":["a","b"],"items":[{"id":"a","text_md":"p"},{"id":"b","text_md":"q"}]})", ""},
      {cells("Rangfolge", {"p", "q"}, "egal"), "ranking", R"({"items":[{"id":"a","text_md":"p"},{"id":"b","text_md":"q"}]})", ""},
      {cells("Punktebudget", {"p", "q"}), "budget",
       R"({"items":[{"id":"a","text_md":"p"},{"id":"b","text_md":"q"}],"total":100})", ""},
      {cells("Punktebudget", {"p", "q"}, "abc"), "open", "{}", "Zeile 7: Lösung: Punktzahl als ganze Zahl angeben"},
      {cells("Skala", {"gar nicht", "sehr", "mehr"}, "0–10"), "scale",
       R"({"label_max":"sehr","label_min":"gar nicht","max":10,"min":0})", ""},
      {cells("Skala", {}, " -2 - 2 "), "scale", R"({"label_max":"","label_min":"","max":2,"min":-2})", ""},
      {cells("Skala", {}, "5"), "open", "{}", "Zeile 7: Lösung: Spannweite wie „1-5“ angeben"},
      {cells("Wortwolke", {}, ""), "wordcloud", R"({"max_len":30,"max_words":3})", ""},
      {cells("Wortwolke", {}, "2,5"), "open", "{}", "Zeile 7: Lösung: Zahl der Begriffe je Person angeben"},
      {cells("Ideenwand", {}, ""), "ideas", "{}", ""},
      {cells("Ideenwand", {}, "+4"), "ideas", R"({"max_ideas":4})", ""},
      {cells("Ideenwand", {}, "-4"), "open", "{}", "Zeile 7: Lösung: Zahl der Ideen je Person angeben"},
      {cells("Formel", {}, "x^2 | x*x"), "formula", R"({"answers":["x^2","x*x"]})", ""},
      {cells("Formel", {}, " | "), "open", "{}", "Zeile 7: Lösung: Term fehlt"},
      {cells("Zuordnung", {}), "open", "{}", "Zeile 7: Unbekannter Fragetyp „Zuordnung“"},
  };
  // Two kinds of errors show in the results. A cell that can't be converted gives an open row with
  // options "{}", whereas a row that converts but breaks a rule of its type, like a single choice
  // with two stars, keeps its type and options.
  for (const auto& c : cases) {
    const auto r = parse_row(c.cells, 7);
    EXPECT_EQ(r.qtype, c.qtype) << show(r);
    EXPECT_EQ(r.options_json, c.options) << show(r);
    EXPECT_EQ(r.error.value_or(""), c.error) << show(r);
    EXPECT_EQ(r.row, 7);
  }
}

TEST_F(QuestionTable, TimesTitlesAndErrorRows) {
  // Trailing small letters s are removed together with the space before them, so "90 ss" still
  // means 90. Both ends of the range from 1 to 7200 are allowed, and a blank cell means no time
  // rather than an error.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> good = {
      {"7200", 7200}, {"1", 1}, {"90s", 90}, {"90 s", 90}, {"90 ss", 90}, {"", std::nullopt}};
  for (const auto& [cell, seconds] : good) {
    auto c = cells("Offen", {});
    c.time = cell;
    const auto r = parse_row(c, 2);
    EXPECT_TRUE(r.valid) << cell << ": " << show(r);
    EXPECT_EQ(r.time_budget_s, seconds) << cell;
  }
  // Values just outside the range, a fraction and a capital S all give the same message.
  for (const std::string cell : {"0", "7201", "-5", "1,5", "90S"}) {
    auto c = cells("Offen", {});
    c.time = cell;
    c.tags = "a, b";
    const auto r = parse_row(c, 4);
    EXPECT_EQ(r.error, "Zeile 4: Zeit in Sekunden von 1 bis 7200 angeben") << cell;
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.tags, "") << "an error row carries nothing of the row";
  }
  // No title: the question's first line; an error row without either is named by its row.
  auto untitled = cells("Rangfolge", {"p", "q"});
  // Without a title the first line of the question stands in for it, and the row number is used
  // only once both are empty.
  untitled.title.clear();
  untitled.question = "Erste Zeile\nzweite";
  EXPECT_EQ(parse_row(untitled, 3).title, "Erste Zeile");
  untitled.question.clear();
  // An unknown type forces an error row, the kind that takes its name from the row number.
  untitled.type_label = "Quiz";
  EXPECT_EQ(parse_row(untitled, 3).title, "Zeile 3");
  // A row that fails the entry check keeps what was read.
  auto open = cells("Offen", {});
  // With title and question both empty the cells still convert, and only the final check of the
  // finished row fails. Type, time and tags are therefore kept, in contrast to the error rows
  // above.
  open.title.clear();
  open.question.clear();
  open.time = "60";
  open.tags = "x";
  const auto kept = parse_row(open, 5);
  EXPECT_EQ(kept.error, "Zeile 5: Titel fehlt");
  EXPECT_EQ(kept.qtype, "open");
  EXPECT_EQ(kept.time_budget_s, 60);
  EXPECT_EQ(kept.tags, "x");
  i18n::set_language("en");
  // Prefix and message are both translated, and the label is quoted as it was typed.
  EXPECT_EQ(parse_row(cells("Quiz", {}), 2).error, "Row 2: Unknown question type “Quiz”");
}

}  // namespace
}  // namespace hw::import::test
