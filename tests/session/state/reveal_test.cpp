/*
 * Covers what participants can see after a reveal: explanations with their translations, which
 * reveal is currently on show, and the answers given by their group. States are built in memory
 * and their fields set directly, so each check depends on the changes made before it in the same
 * test.
 */
#include <gtest/gtest.h>

#include "session/state/state.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

LiveQuestion rq(std::int64_t id, QuestionStatus st, std::optional<std::int64_t> unit = std::nullopt) {
  return test::live_question(id, {.status = st, .unit = unit});
}

TEST(RevealTest, ExplanationsAndSolutionPayload) {
  // For a repeated id the later explanation wins, so "a" gives A2. Blank text and the non-string
  // id 3 are dropped, while the leading space of " B" is kept.
  LiveQuestion a = rq(1, QuestionStatus::revealed);
  a.options = json::parse(R"({"choices":[{"id":"b","explain":" B"},{"id":"a","explain":"A1"},{"id":"a","explain":"A2"},
                                         {"id":"c","explain":"  "},{"id":3,"explain":"x"}]})");
  // A language with nothing usable is left out: "fr" has a blank solution and "de" has options
  // that are not an object.
  a.i18n = json::parse(R"({"en":{"solution_md":"Sol","options_json":{"choices":[{"id":"a","explain":"E"}]}},
                           "fr":{"solution_md":"  "},"de":{"options_json":"no"}})");
  SessionState s = SessionState::create("1", {a, rq(2, QuestionStatus::revealed)});
  EXPECT_EQ(s.solution_choices(1).dump(), R"({"a":"A2","b":" B"})");
  EXPECT_EQ(s.solution_choices(2), nullptr);
  EXPECT_EQ(s.solution_choices(9), nullptr);
  EXPECT_EQ(s.solution_payload(1), json::parse(R"({"en":{"explain":{"a":"E"},"solution_md":"Sol"}})"));
  EXPECT_EQ(s.solution_payload(2), nullptr);
}

TEST(RevealTest, WhichRevealIsOnShow) {
  SessionState s = SessionState::create(
      "1", {rq(1, QuestionStatus::revealed, 4), rq(2, QuestionStatus::revealed, 4), rq(3, QuestionStatus::revealed),
            rq(4, QuestionStatus::closed)});
  EXPECT_TRUE(s.is_shown_reveal(3));  // the last revealed
  EXPECT_FALSE(s.is_shown_reveal(1));
  s.shown_reveal = 2;
  EXPECT_TRUE(s.is_shown_reveal(1));  // same unit
  EXPECT_FALSE(s.is_shown_reveal(3));
  // A question closed after the reveal takes it off show. Pointing last_closed back at 2 removes
  // that cause, so the next check tests the dismissal alone.
  s.last_closed = 4;
  EXPECT_FALSE(s.is_shown_reveal(2));
  s.last_closed = 2;
  s.discussion_dismissed = true;
  EXPECT_FALSE(s.is_shown_reveal(2));
  s.discussion_dismissed = false;
  s.questions[3].status = QuestionStatus::open;
  EXPECT_FALSE(s.is_shown_reveal(2));
}

TEST(RevealTest, GroupAnswersWithWhoAnswered) {
  SessionState s = SessionState::create("1", {});
  EXPECT_TRUE(s.group_answers_for("a").empty());
  GroupArrangement arr;
  arr.groups.push_back(LiveGroup{"group-1", "Red", {"a", "b"}, {"Ann", "Ben"}, {}});
  // Setting the plan also creates the pseudo participant "group-1", which the at() call below
  // needs.
  s.set_group_plan(arr);
  auto& pseudo = s.participants.at("group-1");
  // Answers go in as 5, then 2, to show that the list comes back ordered by sq_id.
  pseudo.answers.emplace(5, json{{"text", "five"}});
  pseudo.answers.emplace(2, json{{"text", "two"}});
  // The name of the person answering is kept apart from the answer. Question 2 has no such entry,
  // so its "by" stays empty.
  s.group_answers.emplace(group_answer_key("group-1", 5), std::pair<std::int64_t, std::string>{5, "Ben"});
  auto list = s.group_answers_for("a");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sq_id, 2);
  EXPECT_EQ(list[0].by, "");
  EXPECT_EQ(list[1].by, "Ben");
  EXPECT_EQ(list[1].payload, RawJson::of(json{{"text", "five"}}));
  EXPECT_TRUE(s.group_answers_for("stranger").empty());
}

}  // namespace
}  // namespace hw::session
