/*
 * Checks question_row, which turns one question's QuestionTally and the StatsLookups into a
 * QuestionStatsRow. No database is involved: each test fills both structures by hand, starting
 * from tally(), and compares the resulting fields. The tally's question id is 5, so lookup entries
 * meant for it must sit under that key.
 */
#include "stats/stats.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hw::stats {
namespace {

// n is one more than the graded count, so a share taken over the wrong total shows: 2 right of 3
// graded is 0.667, but over n it would be 0.5.
QuestionTally tally(std::int64_t g, std::int64_t k) {
  QuestionTally t;
  t.question_id = 5;
  t.qtype = "mc_single";
  t.gradable = true;
  t.uses = 2;
  t.n = g + 1;
  t.graded = g;
  t.right = k;
  return t;
}

TEST(QuestionRowTest, DifficultyAndDiscrimination) {
  struct Case {
    std::int64_t g, k;
    bool gradable;
    std::vector<double> disc;
    std::optional<double> p, mean;
  };
  const std::vector<Case> cases = {
      {3, 2, true, {}, 0.667, std::nullopt},
      {0, 0, true, {0.5}, std::nullopt, 0.5},
      {4, 4, false, {}, std::nullopt, std::nullopt},
      {16, 1, true, {0.5, 0.1234}, 0.063, 0.312},  // 1/16 = 0.0625: the half goes up
      {7, 0, true, {-0.0625}, 0.0, -0.063},       // and away from zero below it
  };
  for (const auto& c : cases) {
    QuestionTally t = tally(c.g, c.k);
    t.gradable = c.gradable;
    StatsLookups l;
    if (!c.disc.empty()) l.discrimination[5] = c.disc;
    const QuestionStatsRow r = question_row(t, l);
    EXPECT_EQ(r.p, c.p) << c.g << "/" << c.k;
    EXPECT_EQ(r.disc, c.mean) << c.g << "/" << c.k;
  }
}

// A wrong option is dead when its picks are strictly below 2 % of the graded answers, given at
// least 10 of them. With 150 graded the limit is 3: b with 3 picks lives, c with 2 is dead, and d,
// missing from the picks, counts as 0 and is dead too. The right option a is not counted even when
// nobody picked it.
TEST(QuestionRowTest, DeadDistractors) {
  const std::vector<ChoiceOption> four = {{"a", true}, {"b", false}, {"c", false}, {"d", false}};
  struct Case {
    std::int64_t g;
    std::vector<std::pair<std::string, std::int64_t>> picks;
    std::int64_t dead;
  };
  const std::vector<Case> cases = {
      {120, {{"a", 100}, {"b", 17}, {"c", 2}, {"d", 1}}, 2},  // threshold 2.4
      {9, {{"a", 9}}, 0},                                     // too few graded answers
      {10, {}, 3},                                            // nothing picked: every wrong option
      {50, {{"a", 47}, {"b", 1}, {"c", 1}, {"d", 1}}, 0},     // threshold exactly 1
      {51, {{"a", 48}, {"b", 1}, {"c", 1}, {"d", 1}}, 3},     // threshold 1.02
      {150, {{"a", 100}, {"b", 3}, {"c", 2}}, 2},             // threshold exactly 3
      {150, {{"a", 100}, {"b", 3}, {"c", 3}, {"d", 3}, {"x", 0}}, 0},
  };
  for (const auto& c : cases) {
    QuestionTally t = tally(c.g, 0);
    for (const auto& [id, n] : c.picks) t.picks[id] = n;
    StatsLookups l;
    l.choices[5] = four;
    EXPECT_EQ(question_row(t, l).dead_options, c.dead) << "g = " << c.g;
  }

  // Without an option list, or with an empty one, nothing is dead.
  QuestionTally t = tally(120, 0);
  StatsLookups none;
  EXPECT_EQ(question_row(t, none).dead_options, 0);
  none.choices[5] = {};
  EXPECT_EQ(question_row(t, none).dead_options, 0);
  // A list under another question's id must not be used for question 5.
  none.choices[6] = four;
  EXPECT_EQ(question_row(t, none).dead_options, 0);
}

TEST(QuestionRowTest, LookupsAndCopies) {
  QuestionTally t = tally(3, 1);
  t.topic_id = 8;
  t.last_used = "2025-03-04 10:00:00";
  StatsLookups l;
  l.titles[5] = "Ohmsches Gesetz";
  l.topic_names[8] = "Elektrizität";
  l.topic_names[5] = "falsch";  // keyed by question id: must not be taken
  QuestionStatsRow r = question_row(t, l);
  EXPECT_EQ(r.question_id, 5);
  EXPECT_EQ(r.title, "Ohmsches Gesetz");
  EXPECT_EQ(r.qtype, "mc_single");
  EXPECT_EQ(r.topic_id, 8);
  EXPECT_EQ(r.topic_name, "Elektrizität");
  EXPECT_EQ(r.uses, 2);
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.last_used, "2025-03-04 10:00:00");

  t.topic_id = 9;  // a topic that is gone
  t.last_used.clear();
  // With empty lookups the title falls back to an empty string, while the topic keeps its id and
  // loses only its name. An empty last_used becomes nullopt.
  r = question_row(t, StatsLookups{});
  EXPECT_EQ(r.title, "");
  EXPECT_EQ(r.topic_id, 9);
  EXPECT_FALSE(r.topic_name);
  EXPECT_FALSE(r.last_used);

  t.topic_id.reset();
  EXPECT_FALSE(question_row(t, l).topic_name);
}

}  // namespace
}  // namespace hw::stats
