/*
 * Checks that strip_solution removes from a question's options what would give the answer away and
 * keeps the rest. The function edits the JSON in place and chooses what to remove by question
 * type, so each row pairs a type with options before and after.
 */
#include "question/solution.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hw::question {
namespace {

using nlohmann::json;

TEST(SolutionTest, KeysGoUnderEveryTypeTheRestUnderItsOwn) {
  struct Case {
    const char* qtype;
    const char* options;
    const char* kept;
  };
  // Explanations go from choices, but the one inside a matching category stays. The same member
  // can fare differently by type: regions goes from hotspot and stays in scale, and an item's
  // category goes from matching and stays in order. Options that are an array pass through
  // unchanged.
  const Case cases[] = {
      {"mc_single", R"({"choices":[{"id":"a","explain":"x","text_md":"A"}],"correct":["a"],"shuffle":true})",
       R"({"choices":[{"id":"a","text_md":"A"}],"shuffle":true})"},
      {"poll_multi", R"({"choices":[{"id":"a","explain":"x"}]})", R"({"choices":[{"id":"a"}]})"},
      {"numeric", R"({"answer":3,"tolerance":0.5,"unit":"m"})", R"({"unit":"m"})"},
      {"estimate", R"({"reference":7,"unit":"kg"})", R"({"unit":"kg"})"},
      {"order", R"({"correct_order":["b","a"],"items":[{"id":"a"},{"id":"b"}]})", R"({"items":[{"id":"a"},{"id":"b"}]})"},
      {"open", R"({"accept":["x"],"max_len":20})", R"({"max_len":20})"},
      {"hotspot", R"({"image":"i","regions":[{"x":0,"y":0,"w":1,"h":1}]})", R"({"image":"i"})"},
      {"formula", R"({"answers":["x^2"],"variables":["x"]})", R"({"variables":["x"]})"},
      {"matching", R"({"items":[{"id":"i","category":"c"},"odd"],"categories":[{"id":"c","explain":"e"}]})",
       R"({"items":[{"id":"i"},"odd"],"categories":[{"id":"c","explain":"e"}]})"},
      // keys go under every type; regions, answers and categories only under their own
      {"scale", R"({"min":1,"answer":3,"correct":["a"],"regions":[],"answers":[]})", R"({"min":1,"regions":[],"answers":[]})"},
      {"order", R"({"items":[{"id":"a","category":"c"}]})", R"({"items":[{"id":"a","category":"c"}]})"},
      // an unknown type loses what any type would
      {"mystery", R"({"answer":1,"correct":[],"regions":[],"items":[{"category":"c"}],"x":1})",
       R"({"items":[{}],"x":1})"},
      {"mc_single", R"(["correct"])", R"(["correct"])"},
  };
  for (const auto& c : cases) {
    json o = json::parse(c.options);
    strip_solution(o, c.qtype);
    // Compares parsed values, so key order and spacing in the table do not matter.
    EXPECT_EQ(o, json::parse(c.kept)) << c.qtype << " " << c.options;
  }
}

}  // namespace
}  // namespace hw::question
