/*
 * Checks the steps that turn imported text into question rows. finish_entry validates a type,
 * title, body and options and gives back a row that is either valid or carries one error; the
 * helpers for titles, explanations and option ids prepare its input. parse_aiken is tested on
 * whole texts, and its rows are compared in the one-line form that show() gives them. The error
 * messages depend on the global interface language.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace hw::import::test {
namespace {

using nlohmann::json;
using Entries = ImportTest;

// A row has room for a single error, so the order of the checks decides what the user reads.
TEST_F(Entries, TheChecksRunInOrderAndOnlyTheFirstFailureIsReported) {
  struct Case {
    const char* qtype;
    const char* title;
    const char* body;
    json options;
    std::string error;  // empty: valid
  };
  const json two_choices = choice_options({{"a", "x"}, {"b", "y"}}, {"b"});
  // The third case has a blank title and a single option, and the options are reported: they are
  // checked before the title. The cloze case with an empty title and no gap shows the same for the
  // gap check. The open question has {{x}} in its body and passes, with the gap treated as plain
  // text.
  const std::vector<Case> cases = {
      {"mc_single", "Frage", "", two_choices, ""},
      {"mc_single", "   ", "", two_choices, "Titel fehlt"},
      {"mc_single", "   ", "", choice_options({{"a", "x"}}, {"a"}), "Mindestens zwei Antwortoptionen angeben"},
      {"mc_single", "Frage", "", choice_options({{"a", "x"}, {"b", "y"}}, {"c"}),
       "Korrekt-Markierung verweist auf unbekannte Option"},
      // The gap check only runs for cloze, and before the title's.
      {"cloze", "", "kein Lückentext", json::object(), "Mindestens eine Lücke {{…}} in den Fragetext schreiben"},
      {"cloze", "Lücke", "Die Hauptstadt ist {{Paris}}.", json::object(), ""},
      {"open", "Frage", "Lücke? {{x}}", json{{"max_len", 500}}, ""},
  };
  for (const auto& c : cases) {
    const auto r = finish_entry(c.qtype, c.title, c.body, c.options, "Lösung");
    EXPECT_EQ(r.valid, c.error.empty()) << show(r);
    EXPECT_EQ(r.error.value_or(""), c.error) << show(r);
    EXPECT_EQ(r.title, c.title);  // kept untrimmed
    EXPECT_EQ(r.solution_md, "Lösung");
    // finish_entry leaves the time, the row number and the tags unset.
    EXPECT_FALSE(r.time_budget_s);
    EXPECT_FALSE(r.row);
    EXPECT_EQ(r.tags, "");
  }
}

TEST_F(Entries, OptionsAreWrittenCompactWithSortedKeys) {
  EXPECT_EQ(finish_entry("mc_single", "T", "", choice_options({{"a", "A"}, {"b", "B"}}, {"b"}), "").options_json,
            R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["b"]})");
  // The keys go in as unit, answer, tolerance and come out sorted, because nlohmann::json keeps
  // objects ordered by key. The whole number 0 stays 0 and does not become 0.0.
  EXPECT_EQ(finish_entry("numeric", "T", "", json{{"unit", "m"}, {"answer", 2.5}, {"tolerance", 0}}, "").options_json,
            R"({"answer":2.5,"tolerance":0,"unit":"m"})");
  // A row that could not be parsed still needs a type and options, so it gets "open" and an empty
  // object along with its error.
  const auto bad = invalid_row("Titel", "Grund");
  EXPECT_EQ(bad.qtype, "open");
  EXPECT_EQ(bad.options_json, "{}");
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.error, "Grund");
}

TEST_F(Entries, TitlesFromTheFirstLine) {
  const std::string seventy(70, 'x');
  const std::string umlauts70 = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "ä";
    return s;
  }();
  // A title may have 70 characters. One of 71 keeps its first 69 and gets an ellipsis, which makes
  // 70 again. In UTF-8 each ä takes two bytes, so 69 of them are 138 bytes. An empty or blank
  // first line gives an empty title; the second line does not step in for it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Erste Zeile  \nzweite", "Erste Zeile"},
      {"Zeile\r\nzwei", "Zeile"},
      {"\nzweite Zeile", ""},
      {"   \nzweite Zeile", ""},
      {"", ""},
      {seventy, seventy},
      {seventy + "y", std::string(69, 'x') + "…"},
      {umlauts70, umlauts70},  // characters, not bytes
      {umlauts70 + "ö", umlauts70.substr(0, 69 * 2) + "…"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(title_from_text(in), out) << in;
}

TEST_F(Entries, ExplanationsAreTrimmedAndCut) {
  auto o = choice_options({{"a", "A"}, {"b", "B"}, {"c", "C"}}, {"a"});
  std::string long_text;
  for (int i = 0; i < 350; ++i) long_text += "é";
  // Explanations belong to the choices by position. The blank one adds no key, and the third has
  // 350 characters and is cut to 299 plus the ellipsis, 300 in all.
  add_explanations(o, {"  gut  ", "   ", long_text});
  EXPECT_EQ(o["choices"][0]["explain"], "gut");
  EXPECT_FALSE(o["choices"][1].contains("explain"));
  std::string cut;
  for (int i = 0; i < 299; ++i) cut += "é";
  EXPECT_EQ(o["choices"][2]["explain"], cut + "…");
  // Options without choices have nothing to attach an explanation to and stay as they are.
  json plain = {{"max_len", 500}};
  add_explanations(plain, {"x"});
  EXPECT_EQ(plain, (json{{"max_len", 500}}));
}

TEST_F(Entries, PositionIdsEndAtTheLastLetter) {
  EXPECT_EQ(position_id(0), "a");
  EXPECT_EQ(position_id(25), "z");
  // There are 26 ids, one per letter, so callers have to handle the empty result from index 26 on.
  EXPECT_EQ(position_id(26), std::nullopt);
}

TEST_F(Entries, AikenBlocks) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;  // per row: qtype | title | body | options | solution | error
  };
  // Blank lines separate the blocks. Of "BA" just the first letter counts, and a later ANSWER line
  // replaces an earlier one, so an empty one makes the block incomplete. Where a line of spaces
  // joins two questions, the second's options are added to the first's: the ids a, b, a, b are no
  // longer unique and the row is refused.
  const std::vector<Case> cases = {
      {"Welche Farbe hat der Himmel?\nA. Grün\nB) Rot\nC. Blau\nD. Gelb\nANSWER: C",
       {R"(mc_single | Welche Farbe hat der Himmel? | Welche Farbe hat der Himmel? | {"choices":[{"id":"a","text_md":"Grün"},{"id":"b","text_md":"Rot"},{"id":"c","text_md":"Blau"},{"id":"d","text_md":"Gelb"}],"correct":["c"]} |  | valid)"}},
      {"Frage\nA.x\nB.y\nanswer: b",
       {R"(mc_single | Frage | Frage | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["b"]} |  | valid)"}},
      // Mixed case is no answer line, lower-case letters are no options.
      {"Frage\nA. x\nB. y\nAnswer: A",
       {"open | Frage |  | {} |  | Aiken-Block ohne Optionen oder ANSWER"}},
      {"Frage\na) x\nb. y\nA. z\nB. w\nANSWER: A",
       {R"(mc_single | Frage | Frage
a) x
b. y | {"choices":[{"id":"a","text_md":"z"},{"id":"b","text_md":"w"}],"correct":["a"]} |  | valid)"}},
      {"Frage\nA. x\nB. y\nANSWER: E",
       {R"(mc_single | Frage | Frage | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["e"]} |  | Korrekt-Markierung verweist auf unbekannte Option)"}},
      {"Frage\nA. x\nB. y\nANSWER: BA",
       {R"(mc_single | Frage | Frage | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["b"]} |  | valid)"}},
      {"Frage\nA. x\nB. y\nANSWER: A\nANSWER:", {"open | Frage |  | {} |  | Aiken-Block ohne Optionen oder ANSWER"}},
      // One option is no choice.
      {"Frage\nA. x\nANSWER: A", {"open | Frage |  | {} |  | Aiken-Block ohne Optionen oder ANSWER"}},
      {"ANSWER: A", {"open |  |  | {} |  | Aiken-Block ohne Optionen oder ANSWER"}},
      {"A. x\nB. y\nANSWER: A",
       {R"(mc_single |  |  | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["a"]} |  | Titel fehlt)"}},
      // Three line feeds separate like two; a line of spaces joins.
      {"F1\nA. x\nB. y\nANSWER: A\n\n\nF2\nA. u\nB. v\nANSWER: B",
       {R"(mc_single | F1 | F1 | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["a"]} |  | valid)",
        R"(mc_single | F2 | F2 | {"choices":[{"id":"a","text_md":"u"},{"id":"b","text_md":"v"}],"correct":["b"]} |  | valid)"}},
      {"F1\nA. x\nB. y\nANSWER: A\n   \nF2\nA. u\nB. v\nANSWER: B",
       {R"(mc_single | F1 | F1
F2 | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"},{"id":"a","text_md":"u"},{"id":"b","text_md":"v"}],"correct":["b"]} |  | Antwortoptionen brauchen eindeutige IDs)"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Comparing the complete lists also checks the number of rows, down to none for an empty text.
    for (const auto& r : parse_aiken(c.text)) got.push_back(show(r));
    EXPECT_EQ(got, c.rows) << c.text;
  }
  // A long multi-line stem: the body keeps every line, the title the first one, cut.
  const auto r = parse_aiken(std::string(80, 'q') + "\nzweite Zeile\nA. x\nB. y\nANSWER: A");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body_md, std::string(80, 'q') + "\nzweite Zeile");
  EXPECT_EQ(r[0].title, std::string(69, 'q') + "…");
}

TEST_F(Entries, MessagesFollowTheInterfaceLanguage) {
  i18n::set_language("en");
  // The language was changed before the call, and the row's error comes out in English although
  // the text itself is German.
  EXPECT_EQ(parse_aiken("Frage\nA. x").at(0).error, "Aiken block without options or ANSWER");
  EXPECT_EQ(finish_entry("open", " ", "", json{{"max_len", 500}}, "").error, "Title missing");
}

}  // namespace
}  // namespace hw::import::test
