/*
 * Checks the table of question types, the reading of chosen ids from an answer's JSON, and the
 * rounding of a share to whole percent. Stored names are the link between the first two: a name
 * leads to a type, and the type decides which JSON member is read. Unknown names and unusable
 * payloads must give an empty result, not an exception.
 */
#include "question/answer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "question/types.hpp"

namespace hw::question {
namespace {

using nlohmann::json;
using Ids = std::optional<std::vector<std::string>>;

TEST(QuestionTypeTest, EveryStoredNameRoundTrips) {
  const std::set<std::string_view> stored = {"open",     "mc_single", "mc_multi", "numeric",    "estimate",
                                             "order",    "poll",      "hotspot",  "matching",   "info",
                                             "cloze",    "poll_multi", "scale",   "wordcloud",  "ranking",
                                             "budget",   "ideas",     "grid",     "formula"};
  ASSERT_EQ(all_types().size(), stored.size());
  for (const auto& t : all_types()) {
    EXPECT_TRUE(stored.contains(t.name)) << t.name;
    EXPECT_EQ(parse_type(t.name), t.type);
    EXPECT_EQ(name(t.type), t.name);
    // Compares addresses: both lookups must lead to the same table entry, not to equal copies.
    EXPECT_EQ(&info(t.type), info(t.name));
  }
  for (std::string_view unknown : {"", "MC_SINGLE", "mc_single ", "mystery"}) {
    EXPECT_EQ(parse_type(unknown), std::nullopt) << unknown;
    EXPECT_EQ(info(unknown), nullptr);
    EXPECT_FALSE(is_choice(unknown));
  }
  EXPECT_TRUE(is_keyed_choice("mc_multi"));
  EXPECT_FALSE(is_keyed_choice("poll"));
  EXPECT_TRUE(is_choice("poll_multi"));
}

TEST(AnswerIdsTest, OnlyTheTypesOwnMemberAsDistinctIds) {
  using enum QuestionType;
  struct Case {
    QuestionType type;
    const char* payload;
    Ids ids;
  };
  // A payload without the type's own member gives nullopt, while an empty list of choices is a
  // valid answer without ids. In lists, entries that are not strings are skipped and repeats
  // dropped, keeping the first order: a, a, 3, b, a becomes a, b.
  const Case cases[] = {
      {mc_single, R"({"choice":"b","choices":["b","b","b"]})", Ids{{"b"}}},
      {poll, R"({"choices":["a"]})", std::nullopt},
      {poll, R"({"choice":7})", std::nullopt},
      {mc_multi, R"({"choices":["a","a",3,"b","a"],"choice":"c"})", Ids{{"a", "b"}}},
      {poll_multi, R"({"choice":"a"})", std::nullopt},
      {poll_multi, R"({"choices":"a"})", std::nullopt},
      {mc_multi, R"({"choices":[]})", Ids{std::vector<std::string>{}}},
      {ranking, R"({"order":["c",1,"a","b"]})", Ids{{"c", "a", "b"}}},
      {order, R"({"order":["a","b","a"]})", std::nullopt},
      {numeric, R"({"choice":"a","value":1})", std::nullopt},
      {mc_single, R"(["a"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_ids(c.type, json::parse(c.payload)), c.ids) << c.payload;
}

TEST(AnswerIdsTest, PercentIsClampedAndRounded) {
  EXPECT_EQ(percent(0.995), 100u);
  EXPECT_EQ(percent(0.125), 13u);  // half away from zero
  EXPECT_EQ(percent(0.004), 0u);
  EXPECT_EQ(percent(2.0), 100u);
  EXPECT_EQ(percent(-1.0), 0u);
  // NaN compares false with both limits, so clamping alone would not catch it.
  EXPECT_EQ(percent(std::numeric_limits<double>::quiet_NaN()), 0u);
}

}  // namespace
}  // namespace hw::question
