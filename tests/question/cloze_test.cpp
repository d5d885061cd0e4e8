/*
 * Covers gap texts from the author's notation to the marking of answers. A body is split into text
 * and gaps, each gap is parsed into solutions and wrong options, and from these come the
 * validation messages, the body shown to participants and the solutions widened by translations.
 * Matching builds on the same normalising and number reading, which is why validation also finds a
 * wrong option that merely looks different from its solution.
 */
#include "question/cloze.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"

namespace hw::test {
using cloze::ClozeSegment;
using Strings = std::vector<std::string>;

namespace {

const std::string kNoGap = "Mindestens eine Lücke {{…}} in den Fragetext schreiben";
const std::string kWrongEqualsSolution = "Eine falsche Auswahl einer Lücke gleicht ihrer Lösung";
const std::string kNoSolution = "Jede Lücke braucht mindestens eine Lösung (eine Tilde in der Lösung als \\~ schreiben)";

// Turns the result into plain text for the tables: an empty string means valid. It also checks
// that each refusal carries the code for invalid input.
std::string validation_message(std::string_view body) {
  auto r = cloze::validate(body);
  if (r) return "";
  EXPECT_EQ(r.error().code(), ErrorCode::invalid);
  return r.error().message();
}

// The expected messages are German, and one test switches to English midway. Setting the language
// on both sides keeps the tests independent of their order.
class Cloze : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_language("de"); }
  void TearDown() override { i18n::set_language("de"); }
};

}  // namespace

TEST_F(Cloze, SegmentsSplitAtMatchedBracesOnly) {
  using K = ClozeSegment::Kind;
  struct Case {
    std::string body;
    std::vector<ClozeSegment> want;
  };
  // Braces without a partner stay ordinary text, and no empty text segments are made. In the last
  // case the gap opens at the first two braces and closes at the first "}}", so one brace goes
  // into the gap and one stays behind it.
  const Case cases[] = {
      {"kein Lückentext", {{K::text, "kein Lückentext"}}},
      {"", {}},
      {"{{a", {{K::text, "{{a"}}},
      {"a}}b", {{K::text, "a}}b"}}},
      {"{{}}", {{K::gap, ""}}},
      {"Die {{Hauptstadt}} von {{x}}.", {{K::text, "Die "}, {K::gap, "Hauptstadt"}, {K::text, " von "}, {K::gap, "x"}, {K::text, "."}}},
      {"{{a}} und {{b", {{K::gap, "a"}, {K::text, " und {{b"}}},
      {"{{{a}}}", {{K::gap, "{a"}, {K::text, "}"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cloze::segments(c.body), c.want) << c.body;
}

TEST_F(Cloze, ParseGapReadsSolutionsWrongOptionsChoicesAndWidth) {
  struct Case {
    std::string raw;
    Strings solutions, choices, wrong;
    std::uint32_t width;
  };
  // Solutions stand before the first bare tilde, separated by "|"; each tilde after that starts a
  // wrong option. The choice list holds the first solution and the wrong options, so "paris" is
  // accepted but not offered. Width stays between 3 and 16: "ab" gives 3 and forty letters give
  // 16.
  const Case cases[] = {
      {" Paris | paris ~ Rom ~ Lyon ", {"Paris", "paris"}, {"Lyon", "Paris", "Rom"}, {"Rom", "Lyon"}, 5},
      {"a\\~b", {"a~b"}, {}, {}, 3},
      {"a~", {"a"}, {}, {}, 3},  // an empty wrong option is dropped: a typing gap
      {"~x", {}, {}, {"x"}, 3},  // no solution: no choice list either
      {"Birne~Apfel~apfel", {"Birne"}, {"Apfel", "Birne"}, {"Apfel", "apfel"}, 5},
      {"", {}, {}, {}, 3},
      {"a\\\\~b", {"a\\~b"}, {}, {}, 4},  // backslash, then an escaped tilde
      {"x\\", {"x\\"}, {}, {}, 3},        // a trailing backslash stays
      {"a||b| ", {"a", "b"}, {}, {}, 3},
      {std::string(40, 'x'), {std::string(40, 'x')}, {}, {}, 16},
      {"ab", {"ab"}, {}, {}, 3},
      {"Äpfelbäume~Öl", {"Äpfelbäume"}, {"Äpfelbäume", "Öl"}, {"Öl"}, 10},  // width counts characters
  };
  for (const auto& c : cases) {
    auto g = cloze::parse_gap(c.raw);
    EXPECT_EQ(g.solutions, c.solutions) << c.raw;
    EXPECT_EQ(g.choices, c.choices) << c.raw;
    EXPECT_EQ(g.wrong, c.wrong) << c.raw;
    EXPECT_EQ(g.width, c.width) << c.raw;
  }
}

TEST_F(Cloze, ChoiceListSortsByLowerCaseAndKeepsFirstOfEqualNeighbours) {
  // Of "apfel" and "APFEL" the one written first stays, so sorting must keep equal entries in
  // their order. "Ähre" ends up last because the UTF-8 form of "ä" starts with byte C3, above the
  // 7A of "z".
  auto g = cloze::parse_gap("zebra~Ähre~apfel~APFEL~ab");
  // Bytewise on the lower-cased forms: "ab" < "apfel" = "apfel" < "zebra" < "ähre".
  EXPECT_EQ(g.choices, (Strings{"ab", "apfel", "zebra", "Ähre"}));
}

TEST_F(Cloze, ValidateReportsTheFirstFailingCheck) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Wrong options are compared as answers are, not letter by letter: "3,5" equals "3.5" as a
  // number, and " paris " equals "Paris" after trimming and lower-casing.
  const Case cases[] = {
      {"", kNoGap},
      {"nur Text {{ offen", kNoGap},
      {"{{}}", kNoSolution},
      {"{{3,5~3.5}}", kWrongEqualsSolution},
      {"{{~x}}", kNoSolution},
      {"{{Paris~ paris }}", kWrongEqualsSolution},
      {"{{~x}} {{a~a}}", kWrongEqualsSolution},  // the second check runs over all gaps first
      {"{{Paris~Rom}} und {{a\\~b}}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.body), c.message) << c.body;

  i18n::set_language("en");
  EXPECT_EQ(validation_message("{{}}"), "Every gap needs at least one solution (write a tilde in the solution as \\~)");
  EXPECT_EQ(validation_message("x"), "Write at least one gap {{…}} into the question text");
  EXPECT_EQ(validation_message("{{1~1.0}}"), "A wrong option of a gap equals its solution");
}

TEST_F(Cloze, ParticipantBodyReplacesGapsByMarkers) {
  struct Case {
    std::string body, want;
  };
  // A marker holds the gap's number, its width and, for a choice gap, "c" with the sorted list. A
  // typing gap ends after the width, so its solution is not sent. Width follows the longest
  // choice: "rot, blau" gives 9. Commas separate the choices, so one inside a choice must become
  // %2C.
  const Case cases[] = {
      {"{{}}", "⟦g1:3⟧"},
      {"A {{x}} B {{Birne~Apfel}}", "A ⟦g1:3⟧ B ⟦g2:5:c:Apfel,Birne⟧"},
      {"{{ Paris | paris ~ Rom ~ Lyon }}!", "⟦g1:5:c:Lyon,Paris,Rom⟧!"},
      {"{{grün 2~rot, blau}}", "⟦g1:9:c:gr%C3%BCn%202,rot%2C%20blau⟧"},
      {"ohne Lücke {{", "ohne Lücke {{"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloze::participant_body(c.body), c.want) << c.body;
  EXPECT_EQ(cloze::escape_choice("grün 2"), "gr%C3%BCn%202");
  // Even the hyphen, underscore, dot and tilde are escaped, which ordinary URL encoding leaves
  // alone.
  EXPECT_EQ(cloze::escape_choice("a-b_c.d~"), "a%2Db%5Fc%2Ed%7E");
}

TEST_F(Cloze, NumbersAndNormalisation) {
  // The no-break space counts as white space too, and inner runs shrink to one blank.
  EXPECT_EQ(cloze::normalize_answer("  New \t  York\u00A0"), "new york");
  EXPECT_EQ(cloze::normalize_answer("STRASSE"), "strasse");

  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // The whole text must be a number, with a comma or a point as decimal sign and no blanks, not
  // even in front. Too small a value such as 1e-400 becomes 0, but 1e400 is refused because it has
  // no finite value.
  const Case cases[] = {
      {"2,50", 2.5}, {"1e3", 1000}, {"-.5", -0.5}, {"+5.", 5}, {"1E-2", 0.01}, {"1e-400", 0.0},
      {"1 000", std::nullopt}, {".", std::nullopt}, {"", std::nullopt}, {"1e", std::nullopt},
      {"1.2.3", std::nullopt}, {"1,2,3", std::nullopt}, {"inf", std::nullopt}, {"NaN", std::nullopt},
      {"1e400", std::nullopt}, {" 1", std::nullopt}, {"0x10", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloze::parse_number(c.text), c.want) << c.text;
}

TEST_F(Cloze, AnswerMatching) {
  struct Case {
    std::string answer;
    Strings solutions;
    bool want;
  };
  // Numbers are compared by value, so "10" matches "1e1". "1 000" is no number because of its
  // blank and is compared as text, which differs from "1000". Without solutions nothing matches.
  const Case cases[] = {
      {"  New   York", {"new york"}, true},
      {"2,50", {"2.5"}, true},
      {"1e3", {"1000"}, true},
      {"1 000", {"1000"}, false},
      {"10", {"1e1", "zehn"}, true},
      {"Zehn", {"1e1", "zehn"}, true},
      {"3.50", {"3.5"}, true},
      {"x", {}, false},
      {"", {""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloze::answer_matches(c.answer, c.solutions), c.want) << c.answer;
  }
}

TEST_F(Cloze, ClozeBodyWidensSolutionsByMatchingVariants) {
  using nlohmann::json;
  struct Case {
    std::string body;
    json variants;
    std::string want;
  };
  // Translations add their solutions gap by gap, but only if they have as many gaps as the body;
  // otherwise it stays unchanged. When they are merged, the wrong options disappear. Repeats are
  // dropped by exact spelling: "x|X" adds only "X" to "x". Tildes are escaped again on writing,
  // and variants of another shape are passed over.
  const Case cases[] = {
      {"{{Rom~Paris}}", json::parse(R"({"en":{"body_md":"{{Rome}}"}})"), "{{Rom|Rome}}"},
      {"{{Rom~Paris}}", json::parse(R"({"en":{"body_md":"{{Rome}} {{x}}"}})"), "{{Rom~Paris}}"},
      {"{{Rom~Paris}}", nullptr, "{{Rom~Paris}}"},
      {"A {{a\\~b ~ c}} B {{x}}",
       json::parse(R"({"fr":{"body_md":"{{z|a\\~b}} {{y}}"},"en":{"body_md":"{{q}} {{x|X}}"},"it":{"title":"t"}})"),
       "A {{a\\~b|q|z}} B {{x|X|y}}"},  // members in key order: en, then fr
      {"{{}} und {{b}}", json::parse(R"({"en":{"body_md":"{{}} {{c}}"}})"), "{{}} und {{b|c}}"},
      {"{{a}}", json::parse(R"({"en":{"body_md":7},"de":"x"})"), "{{a}}"},
      {"{{a}}", json::parse(R"(["x"])"), "{{a}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloze::cloze_body(c.body, c.variants), c.want) << c.body;

  auto tg = cloze::translation_gaps(json::parse(R"({"en":{"body_md":"{{a}}{{b~c}}"},"de":{"body_md":"x"}})"));
  ASSERT_EQ(tg.size(), 2u);
  // A translation without gaps still takes its place as an empty list, so positions follow the
  // member order.
  EXPECT_TRUE(tg[0].empty());  // "de" first
  ASSERT_EQ(tg[1].size(), 2u);
  EXPECT_EQ(tg[1][1].choices, (Strings{"b", "c"}));
}

}  // namespace hw::test
