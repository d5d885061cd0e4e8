/*
 * Checks the automatic grading of an answer against its question. Rows give a type, the options
 * and the payload as JSON text, and two expected results: a right or wrong verdict and a score
 * between 0 and 1. The two come from separate functions, so a row can have one without the other.
 * An absent value means not graded, which is distinct from wrong with a score of 0. The last test
 * covers the median.
 */
#include "question/analysis.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hw::analysis {
namespace {

using nlohmann::json;

// body carries the solutions of a cloze as {{...}}; for the other types an empty text is enough.
struct Case {
  const char* qtype;
  const char* options;
  const char* payload;
  std::optional<bool> correct;
  std::optional<double> score;
  const char* body = "";
};

constexpr std::optional<bool> kNone = std::nullopt;
constexpr std::optional<double> kNoScore = std::nullopt;

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    json options = json::parse(c.options), payload = json::parse(c.payload);
    std::string where = std::string(c.qtype) + " " + c.options + " " + c.payload;
    // A stored type this build does not know is graded by no one.
    const auto type = question::parse_type(c.qtype);
    EXPECT_EQ(type ? auto_correct(*type, options, c.body, payload) : std::nullopt, c.correct) << where;
    auto score = type ? score_fraction(*type, options, c.body, payload) : std::nullopt;
    // Stops run at the first row that differs here, since the dereference below needs both scores
    // to be present.
    ASSERT_EQ(score.has_value(), c.score.has_value()) << where;
    if (score) {
      EXPECT_DOUBLE_EQ(*score, *c.score) << where;
    }
  }
}

TEST(GradingTest, Numeric) {
  // The tolerance is inclusive at both ends: 9.5 and 10.5 pass for 10 with 0.5. A tolerance given
  // as text counts as 0, and a negative one lets not even the exact value pass.
  run({
      {"numeric", R"({"answer":10,"tolerance":0.5})", R"({"value":10.5})", true, 1.0},
      {"numeric", R"({"answer":10,"tolerance":0.5})", R"({"value":9.5})", true, 1.0},
      {"numeric", R"({"answer":10,"tolerance":0.5})", R"({"value":10.51})", false, 0.0},
      {"numeric", R"({"answer":10})", R"({"value":10.0})", true, 1.0},
      {"numeric", R"({"answer":10})", R"({"value":10.1})", false, 0.0},
      {"numeric", R"({"answer":10,"tolerance":"5"})", R"({"value":11})", false, 0.0},
      {"numeric", R"({"answer":10,"tolerance":-1})", R"({"value":10})", false, 0.0},
      {"numeric", R"({"answer":10})", R"({"value":"10"})", kNone, kNoScore},
      {"numeric", R"({"tolerance":1})", R"({"value":10})", kNone, kNoScore},
  });
}

TEST(GradingTest, SingleChoice) {
  // One match with a text in the list is enough, and an entry that is no text is skipped. An empty
  // list makes the answer wrong, while a value that is no list leaves it ungraded.
  run({
      {"mc_single", R"({"correct":["a"]})", R"({"choice":"a"})", true, 1.0},
      {"mc_single", R"({"correct":[1,"b"]})", R"({"choice":"b"})", true, 1.0},
      {"mc_single", R"({"correct":["a"]})", R"({"choice":"b"})", false, 0.0},
      {"mc_single", R"({"correct":["a","b"]})", R"({"choice":"b"})", true, 1.0},
      {"mc_single", R"({"correct":[]})", R"({"choice":"a"})", false, 0.0},
      {"mc_single", R"({"correct":["1"]})", R"({"choice":1})", kNone, kNoScore},
      {"mc_single", R"({"correct":"a"})", R"({"choice":"a"})", kNone, kNoScore},
      // read through `choice` only: another type's member changes nothing
      {"mc_single", R"({"correct":["a"]})", R"({"choice":"b","choices":["a"]})", false, 0.0},
      {"mc_single", R"({"correct":["a"]})", R"({"choices":["a"]})", kNone, kNoScore},
  });
}

TEST(GradingTest, MultipleChoice) {
  // Repeated choices count once. The score is hits minus wrong choices over the number of correct
  // ones, but not below 0: a, b, d against a, b, c gives (2 - 1) / 3. Only the boolean true turns
  // on all_or_nothing. With nothing marked correct there is nothing to divide by, hence a verdict
  // but no score.
  run({
      {"mc_multi", R"({"correct":["a","b"]})", R"({"choices":["b","a"]})", true, 1.0},
      {"mc_multi", R"({"correct":["a","b"]})", R"({"choices":["a","a","b"]})", true, 1.0},
      {"mc_multi", R"({"correct":["a","b"]})", R"({"choices":["a","a"]})", false, 0.5},
      {"mc_multi", R"({"correct":["a","b"]})", R"({"choices":["a","a","a"]})", false, 0.5},
      {"mc_multi", R"({"correct":["a","b","c"]})", R"({"choices":["a","b","d"]})", false, 1.0 / 3},
      {"mc_multi", R"({"correct":["a","b","c"]})", R"({"choices":["d","e"]})", false, 0.0},
      {"mc_multi", R"({"correct":["a","b","c"]})", R"({"choices":[]})", false, 0.0},
      {"mc_multi", R"({"correct":["a","b","c"],"all_or_nothing":true})", R"({"choices":["a","b"]})", false, 0.0},
      {"mc_multi", R"({"correct":["a","b"],"all_or_nothing":true})", R"({"choices":["b","a"]})", true, 1.0},
      {"mc_multi", R"({"correct":["a","b","c"],"all_or_nothing":"yes"})", R"({"choices":["a","b"]})", false, 2.0 / 3},
      {"mc_multi", R"({"correct":[]})", R"({"choices":[]})", true, kNoScore},
      {"mc_multi", R"({"correct":[],"all_or_nothing":true})", R"({"choices":[]})", true, kNoScore},
      {"mc_multi", R"({"correct":["a"]})", R"({"choices":"a"})", kNone, kNoScore},
      {"mc_multi", R"({"correct":["a"]})", R"({"choice":"a"})", kNone, kNoScore},
  });
}

TEST(GradingTest, Order) {
  // The score is the share of positions that agree: a, c, b against a, b, c gives 1/3. A surplus d
  // leaves the score at 1.0 but makes the verdict wrong. The number 5 is dropped before positions
  // are compared.
  run({
      {"order", R"({"correct_order":["a","b","c"]})", R"({"order":["a","b","c"]})", true, 1.0},
      {"order", R"({"correct_order":["a","b","c"]})", R"({"order":["a","c","b"]})", false, 1.0 / 3},
      {"order", R"({"correct_order":["a","b","c"]})", R"({"order":["a","b"]})", false, 2.0 / 3},
      {"order", R"({"correct_order":["a","b","c"]})", R"({"order":["a","b","c","d"]})", false, 1.0},
      {"order", R"({"correct_order":["a","b","c"]})", R"({"order":["a",5,"b","c"]})", true, 1.0},
      {"order", R"({"correct_order":[]})", R"({"order":[]})", true, kNoScore},
      {"order", R"({"correct_order":[]})", R"({"order":["a"]})", false, kNoScore},
      {"order", R"({})", R"({"order":["a"]})", kNone, kNoScore},
      // an order naming an id twice is no order
      {"order", R"({"correct_order":["a","b","c"]})", R"({"order":["a","a","b","c"]})", kNone, kNoScore},
  });
}

TEST(GradingTest, Matching) {
  const char* items = R"({"items":[{"id":"i1","category":"k1"},{"id":"i2","category":"k2"}]})";
  // An item without a category withholds the verdict yet still counts in the score: one hit out of
  // two items is 0.5.
  run({
      {"matching", items, R"({"assign":{"i1":"k1","i2":"k2"}})", true, 1.0},
      {"matching", items, R"({"assign":{"i1":"k1","i2":"k1"}})", false, 0.5},
      {"matching", items, R"({"assign":{"i1":"k1","i2":2}})", false, 0.5},
      {"matching", items, R"({"assign":["k1"]})", kNone, kNoScore},
      {"matching", R"({"items":[{"id":"i1","category":"k1"},{"id":"i2"}]})", R"({"assign":{"i1":"k1"}})", kNone, 0.5},
      {"matching", R"({"items":[{"id":"i2"},{"id":"i1","category":"k1"}]})", R"({"assign":{"i1":"x"}})", kNone, 0.0},
      {"matching", R"({"items":[]})", R"({"assign":{}})", false, kNoScore},
  });
}

TEST(GradingTest, Cloze) {
  // Texts match regardless of case and surrounding blanks, numbers by value with comma or point.
  // The gaps in the body set the divisor, so a missing or non-text entry, or a blank solution,
  // costs a share: 2/3.
  run({
      {"cloze", "{}", R"({"gaps":["3,5"]})", true, 1.0, "Wert {{3.5}}"},
      {"cloze", "{}", R"({"gaps":[" Berlin "]})", true, 1.0, "{{berlin}}"},
      {"cloze", "{}", R"({"gaps":["7.0"]})", true, 1.0, "{{7}}"},
      {"cloze", "{}", R"({"gaps":["a","b"]})", false, 2.0 / 3, "{{a}} {{b}} {{c}}"},
      {"cloze", "{}", R"({"gaps":["a",3,"c"]})", false, 2.0 / 3, "{{a}} {{b}} {{c}}"},
      {"cloze", "{}", R"({"gaps":["a","b"]})", false, 2.0 / 3, "{{a}} {{b}} {{  }}"},
      {"cloze", "{}", R"({"gaps":[]})", false, kNoScore, "ohne Lücke"},
      {"cloze", "{}", R"({"gaps":"a"})", kNone, kNoScore, "{{a}}"},
  });
}

TEST(GradingTest, HotspotFormulaInfo) {
  const char* region = R"({"regions":[{"x":0.2,"y":0.2,"w":0.3,"h":0.3}]})";
  // The region spans 0.2 to 0.5 both ways and its edges belong to it. A point outside the picture,
  // x = 1.2, is ungraded rather than wrong. An unreadable formula, by contrast, is graded as wrong
  // with 0, although formel::check_answer reports no value for such a text.
  run({
      {"hotspot", region, R"({"x":0.5,"y":0.5})", true, 1.0},
      {"hotspot", region, R"({"x":0.2,"y":0.35})", true, 1.0},
      {"hotspot", region, R"({"x":0.35,"y":0.2})", true, 1.0},
      {"hotspot", region, R"({"x":0.35,"y":0.1999})", false, 0.0},
      {"hotspot", region, R"({"x":0.6,"y":0.3})", false, 0.0},
      {"hotspot", region, R"({"x":1.2,"y":0.3})", kNone, kNoScore},
      {"hotspot", "{}", R"({"x":0.3,"y":0.3})", kNone, kNoScore},
      {"hotspot", R"({"regions":[{"x":0.2,"y":0.2,"w":0.3,"h":0.3},{"x":0.7,"y":0.7,"w":0.1,"h":0.1}]})",
       R"({"x":0.75,"y":0.75})", true, 1.0},
      {"formula", R"({"variables":["x"],"answers":["2x+1"]})", R"({"text":"1 + 2·x"})", true, 1.0},
      {"formula", R"({"variables":["x"],"answers":["2x+1"]})", R"({"text":"2x"})", false, 0.0},
      {"formula", R"({"variables":["x"],"answers":["2x+1"]})", R"({"text":"(("})", false, 0.0},
      {"formula", R"({"variables":["x"],"answers":["2x+1"]})", R"({"text":2})", kNone, kNoScore},
      {"info", "{}", R"({"yes":true})", true, 1.0},
      {"info", "{}", R"({"yes":false})", false, 0.0},
      {"info", "{}", R"({})", kNone, kNoScore},
  });
}

TEST(GradingTest, UngradedTypesAndPayloads) {
  // Holds solution keys of several types, so it is the question type that prevents grading here
  // and not a missing key.
  const char* everything = R"({"correct":["a"],"accept":["x"],"reference":3,"answer":3,"correct_order":["a"]})";
  for (const char* qtype : {"open", "poll", "scale", "wordcloud", "ideas", "grid", "budget", "ranking", "estimate",
                            "poll_multi", "unknown"}) {
    for (const char* payload : {R"({"text":"x","choice":"a","value":3,"order":["a"]})", "null", "[]"}) {
      run({{qtype, everything, payload, kNone, kNoScore}});
    }
  }
  for (const char* qtype : {"mc_single", "mc_multi", "numeric", "order", "matching", "cloze", "hotspot", "formula",
                            "info"}) {
    // These types can be graded, but a payload that is no object leaves both results absent.
    for (const char* payload : {"null", R"("text")"})
      run({{qtype, R"({"correct":["a"],"answer":1,"regions":[{"x":0,"y":0,"w":1,"h":1}]})", payload, kNone, kNoScore,
            "{{a}}"}});
  }
}

// The middle of unsorted times: odd and even counts, repeated values, a single value.
TEST(Median, TakesTheMiddleOrTheMeanOfTheTwoMiddleValuesOfUnsortedInput) {
  // Sorted, the last row is 0.5, 0.5, 3.5, 3.5, 7, 8, 10, 12, so the middle pair gives (3.5 + 7) /
  // 2 = 5.25. The expected values are exact in binary, which lets EXPECT_EQ compare them.
  const std::vector<std::pair<std::vector<double>, std::optional<double>>> cases{
      {{}, std::nullopt},
      {{4.0}, 4.0},
      {{9.0, 1.0}, 5.0},
      {{7.0, 3.0, 5.0}, 5.0},
      {{8.0, 1.0, 6.0, 3.0}, 4.5},
      {{2.0, 2.0, 9.0, 2.0, 1.0, 9.0}, 2.0},
      {{10.0, 0.5, 3.5, 7.0, 0.5, 12.0, 3.5, 8.0}, 5.25},
  };
  for (const auto& [values, expected] : cases) EXPECT_EQ(median(values), expected) << values.size() << " values";
}

}  // namespace
}  // namespace hw::analysis
