/*
 * Checks what a single client gets to see of a session: the active question or unit, answers,
 * reveals, score, podium, group and Q&A, along with the chart, handout and follow-up lists. The
 * tests write SessionState's fields directly and then ask for the view, often again after changing
 * one field, so they pin down which fields drive which part. Question status, last_closed,
 * discussion_dismissed and the group tasks do most of that work.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

// A question_id of 0 stands for id * 10, so vq(2, ...) belongs to question 20 and separate entries
// never count as runs of one question by accident. Two runs need the same explicit question_id and
// different rounds. Choice A is the correct one.
LiveQuestion vq(std::int64_t id, QuestionStatus st, std::optional<std::int64_t> unit = std::nullopt,
               std::int64_t question_id = 0, std::int64_t round = 1) {
  return test::live_question(id, {.type = question::QuestionType::mc_single,
                                  .status = st,
                                  .unit = unit,
                                  .question_id = question_id == 0 ? id * 10 : question_id,
                                  .round = round,
                                  .options = json::parse(R"({"choices":[{"id":"A"},{"id":"B"}],"correct":["A"]})")});
}

void add_participant(SessionState& s, const std::string& cid, const std::string& label) {
  // Creates the record if it is absent and otherwise relabels it, keeping its answers.
  auto& p = s.participants[cid];
  p.client_id = cid;
  p.label = label;
}

// Group "group-1" (members m1, m2) works on question 2 alone.
SessionState with_group(std::vector<LiveQuestion> qs) {
  auto s = SessionState::create("1", std::move(qs));
  add_participant(s, "m1", "Ada");
  add_participant(s, "m2", "Bo");
  // The group has a participant record of its own, and its shared answers are stored there.
  add_participant(s, "group-1", "Gruppe 1");
  GroupArrangement a;
  a.groups.push_back({"group-1", "Gruppe 1", {"m1", "m2"}, {"Ada", "Bo"}, std::string("A")});
  // Maps a question to the groups that may answer it. A question without an entry is open to
  // everyone.
  a.task_of[2] = {"group-1"};
  a.round = 2;
  a.rounds_total = 3;
  s.group_phase = std::move(a);
  return s;
}

TEST(ParticipantViewTest, UnknownClientSeesOpenQuestion) {
  auto s = SessionState::create("1", {vq(1, QuestionStatus::open)});
  s.phase = Phase::active;
  // A client without a record still gets the phase and the open question. What would come from a
  // record stays empty, and the time passed in is handed back.
  auto m = s.participant_state("nobody", 77);
  EXPECT_EQ(m.label, "");
  EXPECT_EQ(m.phase, "active");
  ASSERT_TRUE(m.active);
  EXPECT_EQ(m.active->sq_id, 1);
  EXPECT_TRUE(m.answered.empty());
  EXPECT_EQ(m.my_code, "");
  EXPECT_TRUE(m.podium_mine.is_null());
  EXPECT_EQ(m.server_now_ms, 77u);
  EXPECT_FALSE(m.free_groups);
  EXPECT_FALSE(m.group);
}

TEST(ParticipantViewTest, GroupMemberSeesGroupAnswersAndInfo) {
  auto s = with_group({vq(1, QuestionStatus::closed), vq(2, QuestionStatus::queued)});
  s.participants["group-1"].answers[2] = {{"choice", "A"}};
  s.participants["m1"].answers[1] = {{"choice", "B"}};
  s.participants["m1"].short_code = "K7";
  auto m = s.participant_state("m1", 0);
  // For a group member this list comes from the group's record: question 2 answered by group-1 is
  // in it, m1's own answer to question 1 is not.
  EXPECT_EQ(m.answered, std::vector<std::int64_t>{2});
  EXPECT_EQ(m.label, "Ada");
  EXPECT_EQ(m.my_code, "K7");
  ASSERT_TRUE(m.group);
  EXPECT_EQ(m.group->group_name, "Gruppe 1");
  EXPECT_EQ(m.group->round, 2);
  EXPECT_EQ(m.group->rounds_total, 3);
  EXPECT_EQ(m.group->members, (std::vector<std::string>{"Ada", "Bo"}));
  ASSERT_EQ(m.group_answers.size(), 1u);
  EXPECT_EQ(m.group_answers[0].sq_id, 2);
}

TEST(ParticipantViewTest, OpenUnitShowsOnlyAnswerableQuestions) {
  auto s = with_group({vq(1, QuestionStatus::open, 9), vq(2, QuestionStatus::open, 9)});
  s.complexes[9] = UnitTexts{"Block", "Vorwort", json()};
  add_participant(s, "x", "Cy");
  {  // group member: both questions (question 1 is open to all)
    auto m = s.participant_state("m1", 5);
    ASSERT_TRUE(m.active_unit);
    // Question 1 has no task entry and question 2 names m1's group, so both remain. While a unit
    // is shown, the single active question stays unset.
    EXPECT_EQ(m.active_unit->questions.size(), 2u);
    EXPECT_EQ(m.active_unit->title, "Block");
    EXPECT_FALSE(m.active_unit->closed);
    EXPECT_FALSE(m.active);
  }
  {  // outsider: only question 1
    auto m = s.participant_state("x", 5);
    ASSERT_TRUE(m.active_unit);
    ASSERT_EQ(m.active_unit->questions.size(), 1u);
    EXPECT_EQ(m.active_unit->questions[0].sq_id, 1);
  }
  // With question 1 also tied to group-1, the outsider loses the one question it had left.
  s.group_phase->task_of[1] = {"group-1"};
  auto m = s.participant_state("x", 5);  // may answer none: no unit, no question
  EXPECT_FALSE(m.active_unit);
  EXPECT_FALSE(m.active);
}

TEST(ParticipantViewTest, ClosedUnitCarriesRevealsOfItsQuestions) {
  auto s = SessionState::create("1", {vq(1, QuestionStatus::revealed, 9), vq(2, QuestionStatus::closed, 9),
                                      vq(3, QuestionStatus::queued, 9)});
  s.last_closed = 2;
  auto m = s.participant_state("p", 0);
  ASSERT_TRUE(m.active_unit);
  EXPECT_TRUE(m.active_unit->closed);
  // Question 3 is still queued and must not show, which leaves 2 of 3. Of these only question 1 is
  // revealed, so there is one reveal.
  EXPECT_EQ(m.active_unit->questions.size(), 2u);
  ASSERT_EQ(m.reveals.size(), 1u);
  EXPECT_EQ(m.reveals[0].sq_id, 1);
  EXPECT_FALSE(m.active);
  // Dismissing the discussion takes away the closed unit and its reveals together.
  s.discussion_dismissed = true;
  m = s.participant_state("p", 0);
  EXPECT_FALSE(m.active_unit);
  EXPECT_TRUE(m.reveals.empty());
  EXPECT_FALSE(m.reveal);
}

TEST(ParticipantViewTest, FinishedQuestionRevealAndDismissal) {
  auto s = SessionState::create("1", {vq(1, QuestionStatus::revealed), vq(2, QuestionStatus::closed)});
  s.participants["p"].answers[1] = {{"choice", "A"}};
  s.last_closed = 2;
  auto m = s.participant_state("p", 0);
  ASSERT_TRUE(m.active);
  // The active question follows last_closed, while the reveal belongs to the question already
  // revealed, so the two can differ.
  EXPECT_EQ(m.active->sq_id, 2);
  EXPECT_TRUE(m.active->closed);
  ASSERT_TRUE(m.reveal);
  EXPECT_EQ(m.reveal->sq_id, 1);
  EXPECT_EQ(m.reveal->solution_md, "");  // not sent yet
  EXPECT_NE(m.reveal->chart.text.find("\"choices\""), std::string::npos);

  s.questions[0].solution_md = "Weil A.";
  // The solution text reaches clients only when the question's id is in solution_sent; until then
  // the field stays empty.
  s.solution_sent.insert(1);
  EXPECT_EQ(s.participant_state("p", 0).reveal->solution_md, "Weil A.");

  s.discussion_dismissed = true;
  m = s.participant_state("p", 0);
  EXPECT_FALSE(m.active);
  EXPECT_FALSE(m.reveal);

  s.discussion_dismissed = false;
  // An open question takes over even though the dismissal has been lifted: it becomes active and
  // the earlier reveal disappears.
  s.questions.push_back(vq(3, QuestionStatus::open));
  m = s.participant_state("p", 0);
  EXPECT_FALSE(m.reveal);
  ASSERT_TRUE(m.active);
  EXPECT_EQ(m.active->sq_id, 3);
}

TEST(ParticipantViewTest, DiscussionBetweenTwoRuns) {
  struct Case {
    const char* name;
    QuestionStatus first;
    std::optional<std::int64_t> unit;
    QuestionStatus second;
    std::int64_t second_round;
    bool want;
  };
  // Each case that expects false differs from the plain one in a single field, so a failure points
  // at the condition concerned.
  const Case cases[] = {
      {"plain", QuestionStatus::closed, std::nullopt, QuestionStatus::queued, 2, true},
      {"revealed", QuestionStatus::revealed, std::nullopt, QuestionStatus::queued, 2, false},
      {"in a unit", QuestionStatus::closed, 4, QuestionStatus::queued, 2, false},
      {"second run started", QuestionStatus::closed, std::nullopt, QuestionStatus::open, 2, false},
      {"next is no second run", QuestionStatus::closed, std::nullopt, QuestionStatus::queued, 1, false},
  };
  for (const auto& c : cases) {
    // Both entries share question id 5, so the round number alone decides whether the second is a
    // later run of the first.
    auto s = SessionState::create("1", {vq(1, c.first, c.unit, 5, 1), vq(2, c.second, c.unit, 5, c.second_round)});
    s.last_closed = 1;
    // last_closed alone does not start a discussion; current_question must point at the closed run
    // as well.
    EXPECT_FALSE(s.participant_state("p", 0).discussion) << c.name << ": not closed by itself";
    s.current_question = 1;
    EXPECT_EQ(s.participant_state("p", 0).discussion, c.want) << c.name;
    // Unlike the active question and the reveal, this flag does not depend on the dismissal.
    s.discussion_dismissed = true;
    EXPECT_EQ(s.participant_state("p", 0).discussion, c.want) << c.name << " dismissed";
  }
}

TEST(ParticipantViewTest, ScoreCountsRevealedQuestions) {
  auto s = SessionState::create("1", {vq(1, QuestionStatus::revealed), vq(2, QuestionStatus::revealed),
                                      vq(3, QuestionStatus::closed)});
  add_participant(s, "p", "Ada");
  // graded counts the two revealed questions and leaves out the closed one, answered or not.
  // Comparing parsed JSON keeps the order of keys out of the test.
  EXPECT_EQ(json::parse(s.participant_state("p", 0).score.text),
            json::parse(R"({"graded":2,"right":0,"verdicts":{}})"));  // unanswered: no verdicts
  s.participants["p"].answers[1] = {{"choice", "A"}};
  auto score = json::parse(s.participant_state("p", 0).score.text);
  // Question 2 is unanswered: it still counts in graded but gets no verdict.
  EXPECT_EQ(score, json::parse(R"({"graded":2,"right":1,"verdicts":{"1":true}})"));

  // With nothing revealed the score is null, not a table of zeros.
  auto none = SessionState::create("1", {vq(1, QuestionStatus::closed)});
  EXPECT_TRUE(none.participant_state("p", 0).score.is_null());
}

TEST(ParticipantViewTest, PodiumAndFreeGroups) {
  auto s = with_group({vq(1, QuestionStatus::revealed)});
  s.participants["m1"].answers[1] = {{"choice", "A"}};
  EXPECT_TRUE(s.participant_state("m1", 0).podium.is_null());
  // The podium stays null until it is switched on, even though there is an answer to rank.
  s.restore_podium(true);
  auto ranked = s.participant_state("m1", 0);
  EXPECT_FALSE(ranked.podium.is_null());
  EXPECT_FALSE(ranked.podium_mine.is_null());
  auto outsider = s.participant_state("stranger", 0);
  EXPECT_FALSE(outsider.podium.is_null());
  // Someone without a record sees the podium but has no place of their own on it.
  EXPECT_TRUE(outsider.podium_mine.is_null());

  s.free_grouping = true;
  auto m = s.participant_state("m2", 0);
  ASSERT_TRUE(m.free_groups);
  EXPECT_TRUE(m.free_groups->open);
  ASSERT_EQ(m.free_groups->groups.size(), 1u);
  EXPECT_EQ(m.free_groups->groups[0].letter, "A");
  // m2 is a member of group-1, whose letter is A. A stranger gets the same offer with no group
  // marked as theirs.
  EXPECT_EQ(m.free_groups->mine, std::optional<std::string>("A"));
  EXPECT_FALSE(s.participant_state("stranger", 0).free_groups->mine);
}

TEST(ParticipantViewTest, ChartDropsHiddenTermsAndCutsToLimit) {
  LiveQuestion w = vq(1, QuestionStatus::revealed);
  w.qtype = question::QuestionType::wordcloud;
  w.options = {{"max_terms", 1}};
  auto s = SessionState::create("1", {w});
  s.participants["a"].answers[1] = {{"words", {"Apfel", "Birne", "Kiwi"}}};
  // Hidden terms are stored as normalised keys, so the lower-case entry hides "Apfel".
  s.hidden_terms[1].insert("apfel");
  auto c = s.chart(1);
  // Three terms less the hidden one leave two, and max_terms cuts these to one. Hiding has to come
  // before the cut, or a hidden term could use up the only place.
  ASSERT_EQ(c["terms"].size(), 1u);
  EXPECT_NE(c["terms"][0]["key"], "apfel");
  // The live result is neither filtered nor cut, so it still has the 3 terms.
  EXPECT_EQ(s.live_result(1)["terms"].size(), 3u);
}

TEST(ParticipantViewTest, HandoutListNamesRecipients) {
  auto s = with_group({});
  s.add_handout("Folien", {FileItem{"/x/a.pdf", "a.pdf", "application/pdf", 12}}, HandoutAn::gruppen({"group-1", "group-9"}));
  s.add_handout("Hinweis", {}, HandoutAn::personen({"m2", "ghost"}));
  s.add_handout("Alle", {}, HandoutAn::alle());
  auto h = s.handouts_json();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0]["to"], "gruppen");
  // Ids are turned into labels where a record exists; group-9 has none and appears under its id.
  EXPECT_EQ(h[0]["names"], json({"Gruppe 1", "group-9"}));
  // Only name and size are listed; the path on disk and the media type stay out.
  EXPECT_EQ(h[0]["files"], json::parse(R"([{"name":"a.pdf","size":12}])"));
  EXPECT_EQ(h[1]["to"], "personen");
  EXPECT_EQ(h[1]["names"], json({"Bo", "ghost"}));
  EXPECT_EQ(h[2]["names"], json::array());
  EXPECT_EQ(h[2]["to"], "alle");
}

TEST(ParticipantViewTest, QaIsNullWhileWallIsOffAndEmpty) {
  auto s = SessionState::create("1", {});
  EXPECT_TRUE(s.participant_qa("p").is_null());
  EXPECT_TRUE(s.participant_state("p", 0).qa.is_null());
  s.qa.set_switches(true, false, true);
  auto v = s.participant_qa("p");
  // Once the switches are set, the client gets an object even though nobody has asked anything,
  // with places for own questions and votes.
  EXPECT_TRUE(v.is_object());
  EXPECT_TRUE(v.contains("own"));
  EXPECT_TRUE(v.contains("voted"));
}

}  // namespace
}  // namespace hw::session

namespace hw::session {
namespace {

TEST(UnitViewTest, StationsFollowTheGroupsTask) {
  // Two units are open at once, 7 and 8, with one question each, which only makes sense while
  // stations run.
  auto s = with_group({vq(1, QuestionStatus::open, 7), vq(2, QuestionStatus::open, 8)});
  s.group_phase->task_of.clear();
  s.group_phase->task_of[2] = {"group-1"};
  s.station_ids = {7, 8};
  EXPECT_FALSE(s.open_unit_view(0, false));  // stations run
  auto v = s.unit_view_for("m2", 3);
  ASSERT_TRUE(v);
  // m2's group has question 2 as its task, and that question lies in unit 8. Without a group there
  // is no station to show.
  EXPECT_EQ(v->complex_id, 8);
  ASSERT_EQ(v->questions.size(), 1u);
  EXPECT_EQ(v->questions[0].sq_id, 2);
  EXPECT_FALSE(s.unit_view_for("stranger", 3));
}

// Of the three questions only the first qualifies: the second is revealed but of type info, the
// third is closed and not revealed. Its solution is included although solution_sent was never
// filled, unlike in the live view.
TEST(UnitViewTest, FollowupSkipsInfoAndAlwaysCarriesSolution) {
  auto info = vq(2, QuestionStatus::revealed);
  info.qtype = question::QuestionType::info;
  auto first = vq(1, QuestionStatus::revealed);
  first.solution_md = "A stimmt.";
  auto s = SessionState::create("1", {first, info, vq(3, QuestionStatus::closed)});
  auto items = s.followup_items(9);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].q.sq_id, 1);
  EXPECT_EQ(items[0].r.solution_md, "A stimmt.");
  EXPECT_FALSE(items[0].r.chart.is_null());
}

}  // namespace
}  // namespace hw::session
