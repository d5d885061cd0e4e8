/*
 * Exercises the ranking and podium, the score messages, the place where appended questions go and
 * the random pick of a participant. Podium cases start from a session of five revealed
 * single-choice questions with a known number of right answers per person; they then change
 * status, grades, exclusions or connection flags in place and query the same state again. Append
 * and pick cases build bare questions from rows of id, status and unit, since content plays no
 * part there. Random generators get constant seeds.
 */
#include <gtest/gtest.h>

#include <map>

#include "session/state/podium.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// The question_id equals sq_id, so each question stands for itself until a test gives two of them
// the same question_id.
LiveQuestion graded_question(std::int64_t sq_id, QuestionStatus status = QuestionStatus::revealed) {
  return test::live_question(sq_id, {.type = question::QuestionType::mc_single, .status = status, .question_id = sq_id,
                                     .options = test::choices_ab()});
}

LiveParticipant person(const std::string& id, bool connected = true) {
  LiveParticipant p;
  p.client_id = id;
  p.label = "L" + id;
  p.connected = connected;
  return p;
}

// Participants with the given numbers of right answers over five revealed questions.
SessionState with_rights(const std::vector<std::pair<std::string, int>>& rights) {
  std::vector<LiveQuestion> qs;
  for (int i = 1; i <= 5; ++i) qs.push_back(graded_question(i));
  SessionState s = SessionState::create("1", qs);
  for (const auto& [id, n] : rights) {
    auto p = person(id);
    // Choice "a" is the right one. With n = 3 the answers are a, a, a, b, b, which gives 3 right.
    for (int i = 1; i <= 5; ++i) p.answers.emplace(i, json{{"choice", i <= n ? "a" : "b"}});
    s.participants.emplace(id, std::move(p));
  }
  return s;
}

// A place is one more than the number of people with more right answers: 5, 5, 3, 3, 1 gives 1, 1,
// 3, 3, 5. Input is unsorted so that the expected order, ties included, has to come from
// ranking().
TEST(PodiumTest, CompetitionPlacesAndTies) {
  SessionState s = with_rights({{"e", 1}, {"d", 3}, {"a", 5}, {"c", 3}, {"b", 5}});
  Ranking r = s.ranking();
  EXPECT_EQ(r.graded, 5u);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& e : r.entries) got.emplace_back(e.client_id, e.place);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"a", 1}, {"b", 1}, {"c", 3}, {"d", 3}, {"e", 5}}));
  json view = SessionState::podium_view(r, s, true);
  // Both people at place 3 stay, so there are four rows; "e" at place 5 drops out but is still
  // part of the total.
  EXPECT_EQ(view["places"].size(), 4u);
  EXPECT_EQ(view["places"][0], json::parse(R"({"label":"La","place":1,"right":5})"));
  EXPECT_EQ(view["total"], 5);
  // With the last argument false the rows remain and their labels become empty.
  json anon = SessionState::podium_view(r, s, false);
  for (const auto& row : anon["places"]) EXPECT_EQ(row["label"], "");
}

// Twelve people tie at place 1, so the limit of nine rows cuts through a tie: more is 12 - 9 = 3.
// The person with no right answer is missing from more, yet counts in the total of 13.
TEST(PodiumTest, AtMostNinePlacesAndZeroRightNeverShown) {
  std::vector<std::pair<std::string, int>> rights;
  for (int i = 0; i < 12; ++i) rights.emplace_back("p" + std::to_string(10 + i), 2);
  rights.emplace_back("zero", 0);
  SessionState s = with_rights(rights);
  json view = s.restore_podium(true);
  EXPECT_EQ(view["places"].size(), 9u);
  EXPECT_EQ(view["more"], 3);
  EXPECT_EQ(view["total"], 13);
  // restore_podium also stores the view it returns, which refresh_podium depends on later.
  ASSERT_TRUE(s.podium);
  EXPECT_EQ(s.podium->view, view);
}

TEST(PodiumTest, WhichQuestionsCount) {
  SessionState s = with_rights({{"a", 5}});
  auto& p = s.participants.at("a");
  // Questions 6 and 7 land at indexes 5 and 6, behind the five from with_rights.
  LiveQuestion scale = graded_question(6);
  scale.qtype = question::QuestionType::scale;
  LiveQuestion hotspot = graded_question(7);
  hotspot.qtype = question::QuestionType::hotspot;
  hotspot.options = json{{"regions", json::array()}};
  s.questions.push_back(scale);
  s.questions.push_back(hotspot);
  // An answer alone does not make a scale question count; it needs a grade. A grade of 100 is
  // right, 99 is already wrong.
  p.answers.emplace(6, json{{"values", json::object()}});
  EXPECT_FALSE(s.question_counts(s.questions[5]));
  p.grades[6].grade = 100;
  EXPECT_TRUE(s.question_counts(s.questions[5]));
  EXPECT_EQ(s.verdict("a", s.questions[5]), true);
  p.grades[6].grade = 99;
  EXPECT_EQ(s.verdict("a", s.questions[5]), false);
  EXPECT_FALSE(s.question_counts(s.questions[6]));

  // Excluded, not revealed, answered by a group, superseded by a second round.
  s.excluded_questions.insert(1);
  EXPECT_FALSE(s.question_counts(s.questions[0]));
  s.questions[1].status = QuestionStatus::closed;
  EXPECT_FALSE(s.question_counts(s.questions[1]));
  // The "group-" id marks a pseudo participant. Its answer takes question 3 out of the count,
  // although "a" has answered that question too.
  s.participants.emplace("group-1", person("group-1", false));
  s.participants.at("group-1").answers.emplace(3, json::object());
  EXPECT_FALSE(s.question_counts(s.questions[2]));
  // Question 40 shares question_id 4 and has the later round, so the first round at index 3 stops
  // counting while question 5 is unaffected.
  LiveQuestion again = graded_question(40);
  again.question_id = 4;
  again.round = 2;
  s.questions.push_back(again);
  EXPECT_FALSE(s.question_counts(s.questions[3]));
  EXPECT_TRUE(s.question_counts(s.questions[4]));
}

TEST(PodiumTest, ScoresGoToConnectedRealParticipantsOnly) {
  SessionState s = with_rights({{"a", 2}, {"b", 5}});
  // A disconnected person gets no message but keeps a place in the ranking, which decides the
  // place checked at the end of this test.
  s.participants.at("b").connected = false;
  auto msgs = s.score_messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].first, "a");
  EXPECT_EQ(msgs[0].second.correct, true);
  EXPECT_EQ(msgs[0].second.right, 2u);
  EXPECT_EQ(msgs[0].second.graded, 5u);
  // A poll does not count: correct stays null but the message goes out.
  LiveQuestion poll = graded_question(9);
  poll.qtype = question::QuestionType::poll;
  s.questions.push_back(poll);
  msgs = s.score_messages(9);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs[0].second.correct);
  // An unknown question, or one that is not revealed, yields no messages at all.
  EXPECT_TRUE(s.score_messages(77).empty());
  s.questions[0].status = QuestionStatus::closed;
  EXPECT_TRUE(s.score_messages(1).empty());

  // No podium is stored yet, so there is nothing to refresh. Once restore_podium has run, the
  // connected "a" gets a message. Question 1 is closed by now, leaving "a" with 1 right and "b"
  // with 4, hence place 2.
  EXPECT_TRUE(refresh_podium(s).empty());
  s.restore_podium(true);
  auto mine = refresh_podium(s);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].second["place"], 2);
}

// ---- Appending ----

std::vector<LiveQuestion> run(const std::vector<std::tuple<std::int64_t, QuestionStatus, std::optional<std::int64_t>>>& rows) {
  std::vector<LiveQuestion> out;
  for (const auto& [id, st, unit] : rows) {
    LiveQuestion q;
    q.sq_id = id;
    q.status = st;
    q.complex_id = unit;
    out.push_back(q);
  }
  return out;
}

TEST(AppendTest, InsertionPoint) {
  using S = QuestionStatus;
  struct Case {
    std::vector<std::tuple<std::int64_t, QuestionStatus, std::optional<std::int64_t>>> before;
    std::vector<std::int64_t> after;
  };
  // The new question 99 goes behind the last question that has left the queue, and behind the rest
  // of that question's unit so that the unit is not split. In the fourth row question 1 is closed
  // and shares unit 7 with 2 and 3, so 99 lands before 4. If all are queued, it goes first.
  const std::vector<Case> cases = {
      {{{1, S::queued, {}}, {2, S::queued, {}}}, {99, 1, 2}},
      {{}, {99}},
      {{{1, S::revealed, {}}, {2, S::queued, {}}, {3, S::queued, {}}}, {1, 99, 2, 3}},
      {{{1, S::closed, 7}, {2, S::queued, 7}, {3, S::queued, 7}, {4, S::queued, {}}}, {1, 2, 3, 99, 4}},
      {{{1, S::queued, 7}, {2, S::open, 7}}, {1, 2, 99}},
  };
  for (const auto& c : cases) {
    SessionState s = SessionState::create("1", run(c.before));
    s.append_questions(run({{99, S::queued, {}}}));
    std::vector<std::int64_t> got;
    for (const auto& q : s.questions) got.push_back(q.sq_id);
    EXPECT_EQ(got, c.after);
  }
}

// ---- Picking ----

TEST(PickTest, CandidatesAndCounts) {
  std::mt19937_64 rng(7);
  SessionState s = SessionState::create("1", run({{1, QuestionStatus::closed, {}}}));
  EXPECT_FALSE(s.pick(false, rng));
  s.participants.emplace("a", person("a"));
  s.participants.emplace("off", person("off", false));
  EXPECT_FALSE(s.pick(true, rng));  // no open question
  // "off" is disconnected, so "a" is the sole candidate whatever the generator yields. A
  // successful pick raises the counter of the chosen person.
  EXPECT_EQ(s.pick(false, rng), "a");
  EXPECT_EQ(s.participants.at("a").picked, 1u);
  EXPECT_EQ(s.participants.at("off").picked, 0u);

  s.questions[0].status = QuestionStatus::open;
  s.participants.emplace("b", person("b"));
  s.participants.at("b").answers.emplace(1, json::object());
  // An excluded answer does not make "a" a candidate when an answer to the open question is
  // required.
  s.participants.at("a").excluded_answers.emplace(1, json::object());
  EXPECT_EQ(pick_candidates(s, true), std::vector<std::string>{"b"});
}

TEST(PickTest, LessPickedIsLikelier) {
  std::mt19937_64 rng(42);
  std::map<std::string, int> chosen;
  for (int i = 0; i < 6000; ++i) {
    // Each draw needs a new session, because pick raises the counter and would shift the odds of
    // the next draw.
    SessionState s = SessionState::create("1", {});
    s.participants.emplace("a", person("a"));
    s.participants.emplace("b", person("b"));
    s.participants.at("b").picked = 1;
    ++chosen[*s.pick(false, rng)];
  }
  // Weights of 1 / (picked + 1) give 1 and 1/2, so "a" has a chance of 2/3. The tolerance is about
  // five standard deviations for 6000 draws.
  EXPECT_NEAR(chosen["a"] / 6000.0, 2.0 / 3.0, 0.03);
}

}  // namespace
}  // namespace hw::session
