#include "import/gift.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hw::import {
namespace {

using Pair = std::pair<std::string, std::string>;

TEST(GiftTest, Unescape) {
  const std::vector<Pair> cases = {
      {R"(a\#b\:c\=d\\e\{f\}g\~h)", "a#b:c=d\\e{f}g~h"},
      {R"(\n und \x bleiben)", R"(\n und \x bleiben)"},
      {R"(Ende\)", R"(Ende\)"},
      {R"(\\#)", R"(\#)"},  // the escaped backslash does not escape the hash sign too
      {"Größe \\= 3", "Größe = 3"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gift_unescape(in), out) << in;
}

TEST(GiftTest, FeedbackAndWeight) {
  const std::vector<std::pair<std::string, Pair>> feedback = {
      {" Paris # richtig! ", {"Paris", "richtig!"}},
      {R"(C\# ist eine Sprache#stimmt#auch)", {R"(C\# ist eine Sprache)", "stimmt#auch"}},
      {"#nur Rückmeldung", {"", "nur Rückmeldung"}},
      {" ohne Rückmeldung ", {"ohne Rückmeldung", ""}},
      {"leer#", {"leer", ""}},
  };
  for (const auto& [in, out] : feedback) EXPECT_EQ(split_gift_feedback(in), out) << in;

  const std::vector<Pair> weight = {
      {" %50% halb richtig ", "halb richtig"},
      {"%-100%falsch", "falsch"},
      {"%50 ohne Ende", "%50 ohne Ende"},
      {"50%% Rabatt", "50%% Rabatt"},
      {"%%leer", "leer"},
      {"  kein Gewicht\t", "kein Gewicht"},
  };
  for (const auto& [in, out] : weight) EXPECT_EQ(strip_gift_weight(in), out) << in;
}

TEST(GiftTest, SplitAnswers) {
  struct Case {
    const char* section;
    std::vector<GiftAnswer> answers;
  };
  const std::vector<Case> cases = {
      {"=4 ~3 ~5", {{'=', "4"}, {'~', "3"}, {'~', "5"}}},
      {R"(=a\=b ~c)", {{'=', R"(a\=b)"}, {'~', "c"}}},
      {R"(=a\~b ~c)", {{'=', R"(a\~b)"}, {'~', "c"}}},
      {"vorn =x ~y", {{'=', "vorn x"}, {'~', "y"}}},
      {"=\n  Hund -> Säugetier\n=Katze -> Säugetier", {{'=', "Hund -> Säugetier"}, {'=', "Katze -> Säugetier"}}},
      {"==", {{'=', ""}, {'=', ""}}},
      {"keine Marke", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto got = split_gift_answers(c.section);
    ASSERT_EQ(got.size(), c.answers.size()) << c.section;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].marker, c.answers[i].marker) << c.section << " #" << i;
      EXPECT_EQ(got[i].text, c.answers[i].text) << c.section << " #" << i;
    }
  }
}

TEST(GiftTest, MatchingPairs) {
  const std::vector<std::pair<std::string, std::optional<Pair>>> cases = {
      {"%50% Hund -> dog #gut gemacht", Pair{"Hund", "dog"}},
      {R"(C\# -> Sprache)", Pair{"C#", "Sprache"}},
      {"a -> b -> c", Pair{"a", "b -> c"}},
      {"Hund ->   ", std::nullopt},
      {" -> dog", std::nullopt},
      {"Hund - dog", std::nullopt},
      {"Hund #-> dog", std::nullopt},  // the arrow sits in the feedback
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gift_matching_pair(in), out) << in;
}

}  // namespace
}  // namespace hw::import
