/*
 * Drives a session engine with requests that open, close, reveal, time, exclude and append
 * questions, and checks the messages sent out, the records handed to the store and the session
 * state. Flow puts questions straight into the state, joins two participants and empties both
 * outputs, so a test starts with nothing pending. Output piles up from call to call, so a test
 * calls drain() or stored() wherever earlier steps must not show in the next comparison. Messages
 * are compared in order as short texts such as "to a score", "all podium" or "state", and
 * settled() serves where the order among devices is open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "rig.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using Ok = std::expected<void, SessionError>;
using Stamp = StoreWrite::QuestionStamp;

// The question id repeats the sq_id, so one number identifies a question throughout a test. The
// defaults give a queued question outside any unit.
LiveQuestion question(std::int64_t sq_id, QuestionStatus status = QuestionStatus::queued,
                      std::optional<std::int64_t> unit = std::nullopt) {
  return test::live_question(sq_id, {.type = question::QuestionType::mc_single, .status = status, .unit = unit,
                                     .question_id = sq_id, .options = test::choices_ab()});
}

// The stamps among the records, as "open 3".
Strings stamps(const std::vector<StoreWrite>& writes) {
  Strings out;
  // Records of other kinds are skipped, so a comparison with stamps() says nothing about them;
  // tests that need them look at stored() itself.
  for (const auto& w : writes)
    if (const auto* s = std::get_if<Stamp>(&w.item)) out.push_back(s->stamp + " " + std::to_string(s->sq_id));
  return out;
}

// kinds(), with each run of one message to several devices in client id order:
// the order among devices is not part of any request's contract.
Strings settled(const std::vector<EngineOut>& items) {
  Strings out = kinds(items);
  // The text after the last space names the message: "to a score" gives "score". Texts not
  // addressed to one device stay whole, so "all podium" cannot match "podium" and ends a run.
  auto tag = [](const std::string& k) { return k.starts_with("to ") ? k.substr(k.rfind(' ')) : k; };
  for (std::size_t i = 0; i < out.size();) {
    // For "to b score", "to a score", "all podium", j stops at 2, the first two are sorted, and
    // the outer loop goes on at 2.
    std::size_t j = i + 1;
    while (j < out.size() && out[i].starts_with("to ") && tag(out[j]) == tag(out[i])) ++j;
    // Only the run from i up to j is sorted, so the order between different messages still counts
    // in the comparison.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return out;
}

// The first message of this kind addressed to the device.
template <class T>
const T* sent_to(const std::vector<EngineOut>& items, std::string_view client) {
  // Broadcasts are passed over even if their body is a T. The result points into items, so the
  // caller has to keep that vector alive and unchanged while using it.
  for (const auto& i : items)
    if (const auto* c = std::get_if<EngineOut::ToClient>(&i.item); c && c->client_id == client)
      if (const auto* m = std::get_if<T>(&c->msg.body)) return m;
  // Callers that are not sure of a message assert on the pointer before they read through it.
  return nullptr;
}

// Works for a message to one device and for a broadcast. Any other item, or a body of another
// type, makes std::get throw std::bad_variant_access, which fails the test. The reference points
// into the given item.
template <class T>
const T& msg(const EngineOut& item) {
  if (const auto* c = std::get_if<EngineOut::ToClient>(&item.item)) return std::get<T>(c->msg.body);
  return std::get<T>(std::get<EngineOut::ToAll>(item.item).msg.body);
}

// A rig with the given questions and connected participants a and b.
struct Flow : Rig {
  explicit Flow(std::vector<LiveQuestion> qs) {
    // The questions go in without a request, so a test can start from a status such as revealed
    // without playing the steps that lead there.
    engine.state().questions = std::move(qs);
    join("a", "Anna");
    join("b", "Bert");
    // Joining leaves output of its own, which would otherwise turn up in the first comparison of
    // each test.
    drain();
    stored();
  }
  // This is the engine's own state, not a copy. Tests also write to it to prepare a situation, and
  // such a write by itself sends and stores nothing.
  SessionState& s() { return engine.state(); }
  Ok open(std::int64_t sq, std::optional<std::uint64_t> deadline = std::nullopt) {
    return ok([&](auto r) { return EngineMsg::OpenQuestion{sq, deadline, std::move(r)}; });
  }
  Ok close(std::int64_t sq) {
    return ok([&](auto r) { return EngineMsg::CloseQuestion{sq, std::move(r)}; });
  }
  Ok reveal(std::int64_t sq) {
    return ok([&](auto r) { return EngineMsg::Reveal{sq, std::move(r)}; });
  }
  // For requests whose reply carries no error. The caller leaves the reply as {} and it is filled
  // in here, so done() cannot show a refusal; tests look at messages and state instead.
  template <class M>
  void done(M m) {
    auto [reply, wait] = DoneReply::make(io.get_executor());
    m.reply = std::move(reply);
    engine.handle(EngineMsg{std::move(m)});
    // Nothing runs io between handle() and take(), so the answer has to be there by the time
    // handle() returns.
    EXPECT_TRUE(wait.take()) << "answered exactly once";
  }
};

// ---- Single questions -------------------------------------------------------

TEST(EngineFlowTest, RefusedOpeningsChangeNothing) {
  // Each case names the question to open and the error expected; setup brings the session into the
  // state that forbids it, and does nothing where the id alone is the reason.
  struct Case {
    const char* name;
    std::function<void(SessionState&)> setup;
    std::int64_t sq;
    SessionError error;
  };
  const std::vector<Case> cases{
      {"ended", [](SessionState& s) { s.phase = Phase::ended; }, 1, SessionError::SessionEnded},
      {"another open", [](SessionState& s) { s.questions[1].status = QuestionStatus::open; }, 1,
       SessionError::AnotherQuestionOpen},
      {"unknown", [](SessionState&) {}, 9, SessionError::UnknownQuestion},
  };
  for (const auto& c : cases) {
    // A new session for each case keeps one setup from reaching the next.
    Flow f({question(1), question(2)});
    c.setup(f.s());
    EXPECT_EQ(f.open(c.sq, 100), std::unexpected(c.error)) << c.name;
    EXPECT_TRUE(f.drain().empty()) << c.name;
    EXPECT_TRUE(f.stored().empty()) << c.name;
    // Index 0 is question 1 in all three cases. In "another open" it is question 2 that was set to
    // open, so question 1 must still be queued.
    EXPECT_EQ(f.s().questions[0].status, QuestionStatus::queued) << c.name;
  }
}

TEST(EngineFlowTest, OpeningTakesPodiumAndFreeGroupsAwayBeforeTheQuestion) {
  // Question 1 is already revealed, so this also covers opening a question a second time.
  Flow f({question(1, QuestionStatus::revealed), question(2)});
  f.s().podium = PodiumShown{json::object(), true};
  f.s().set_free_grouping(true);
  // With a as a member, the group outlives the end of free grouping, which is why a is sent
  // group_info below.
  f.s().create_free_group("a");
  f.s().standing_station_ids = {7};
  f.s().discussion_dismissed = true;
  // With b gone, a is the only device addressed, and the expected list has a single order.
  f.engine.handle(EngineMsg{EngineMsg::Disconnected{"b"}});
  f.drain();

  ASSERT_TRUE(f.open(1, 5000));
  auto items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all podium", "to a free_groups", "to a group_info", "to a question_open", "state"}));
  // A null value is what takes the podium off the screens; it has to come before question_open.
  EXPECT_TRUE(msg<ServerMsg::Podium>(items[0]).value.is_null());
  EXPECT_FALSE(msg<FreeGroupsMsg>(items[1]).open);
  EXPECT_EQ(msg<QuestionOpen>(items[3]).deadline_ms, 5000u) << "a revealed question opens with the new deadline";
  EXPECT_EQ(stamps(f.stored()), Strings{"open 1"});
  const SessionState& s = f.s();
  EXPECT_EQ(s.phase, Phase::active);
  EXPECT_FALSE(s.podium || s.free_grouping || s.discussion_dismissed);
  EXPECT_TRUE(s.group_phase) << "a group with a member stays";
  EXPECT_TRUE(s.standing_station_ids.empty());

  // Opening it again keeps deadline and lock and tells the device again.
  f.s().deadline_lock = true;
  ASSERT_TRUE(f.open(1, 9000));
  items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"to a question_open", "state"}));
  // The 9000 of the second request is dropped because question 1 is already open, so its 5000
  // stays.
  EXPECT_EQ(msg<QuestionOpen>(items[0]).deadline_ms, 5000u);
  // The session-wide lock was set after the first opening, and the repeated request does not copy
  // it into the question.
  EXPECT_FALSE(f.s().questions[0].deadline_lock);
}

TEST(EngineFlowTest, OpeningReachesAssignedGroupsOnlyAndUnitQuestionsNobody) {
  Flow f({question(1), question(2, QuestionStatus::queued, 7)});
  // Cleo belongs to neither group, so she shows that a connected device without a group gets
  // nothing either.
  f.join("c", "Cleo");
  GroupArrangement plan;
  plan.groups.push_back(LiveGroup{"group-1", "Rot", {"a"}, {"Anna"}, std::nullopt});
  plan.groups.push_back(LiveGroup{"group-2", "Blau", {"b"}, {"Bert"}, std::nullopt});
  // Question 1 is assigned to group-2 alone, whose only member is b; a is in group-1 and must not
  // receive it.
  plan.task_of.emplace(1, Strings{"group-2"});
  f.s().set_group_plan(plan);
  f.drain();
  ASSERT_TRUE(f.open(1));
  EXPECT_EQ(kinds(f.drain()), (Strings{"to b question_open", "state"}));
  ASSERT_TRUE(f.close(1));
  f.drain();

  // Question 2 belongs to unit 7. Opened singly it changes status and the snapshot, but no device
  // is sent a question_open.
  ASSERT_TRUE(f.open(2));
  EXPECT_EQ(kinds(f.drain()), Strings{"state"});
  EXPECT_EQ(f.s().questions[1].status, QuestionStatus::open);
}

TEST(EngineFlowTest, CloseMarksTheDiscussionBetweenTwoRuns) {
  auto first = question(1);
  auto second = question(2);
  // The round of 2 marks question 2 as the second run that follows question 1, which is what the
  // discussion flag depends on.
  second.round = 2;
  Flow f({first, second, question(3)});
  // Question 1 is still queued here; only an open question can be closed.
  EXPECT_EQ(f.close(1), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_EQ(f.close(9), std::unexpected(SessionError::UnknownQuestion));
  EXPECT_TRUE(f.drain().empty());

  ASSERT_TRUE(f.open(1, 5000));
  f.drain();
  f.stored();
  // Set beforehand to show that closing resets it, so that a new discussion does not start out
  // dismissed.
  f.s().discussion_dismissed = true;
  ASSERT_TRUE(f.close(1));
  auto items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all question_close", "state"}));
  EXPECT_TRUE(msg<ServerMsg::QuestionClose>(items[0]).discussion);
  EXPECT_EQ(stamps(f.stored()), Strings{"closed 1"});
  EXPECT_FALSE(f.s().questions[0].deadline_ms);
  EXPECT_FALSE(f.s().discussion_dismissed);
  EXPECT_EQ(f.s().last_closed, 1);
  EXPECT_EQ(f.close(1), std::unexpected(SessionError::TransitionNotAllowed));

  // Neither the second run itself nor the last question opens a discussion.
  for (std::int64_t sq : {2, 3}) {
    ASSERT_TRUE(f.open(sq));
    ASSERT_TRUE(f.close(sq));
    auto closing = f.drain();
    // Opening was not drained, so its messages are in the list too. The close is found from the
    // end: the last item is the snapshot and the one before it is question_close. Question 2 is
    // followed by an ordinary question and question 3 by none, so both expect false.
    EXPECT_FALSE(msg<ServerMsg::QuestionClose>(closing[closing.size() - 2]).discussion) << sq;
  }
}

TEST(EngineFlowTest, RevealSendsTheChartThenScores) {
  auto q = question(1);
  q.solution_md = "Weil.";
  Flow f({q, question(2)});
  EXPECT_EQ(f.reveal(1), std::unexpected(SessionError::TransitionNotAllowed)) << "queued";
  ASSERT_TRUE(f.open(1));
  EXPECT_EQ(f.reveal(1), std::unexpected(SessionError::TransitionNotAllowed)) << "open";
  EXPECT_EQ(f.reveal(9), std::unexpected(SessionError::UnknownQuestion));
  // Only a has an answer, written straight into the state; b stays without one, so the two scores
  // below can differ.
  f.s().participants.at("a").answers.emplace(1, json{{"choice", "a"}});
  ASSERT_TRUE(f.close(1));
  // A podium is already on show, so the reveal has to renew it: one broadcast for all, then a
  // podium_mine for each participant.
  f.s().podium = PodiumShown{json::object(), false};
  f.s().standing_station_ids = {7};
  f.drain();
  f.stored();

  for (int round = 0; round < 2; ++round) {  // revealed questions may be revealed again
    ASSERT_TRUE(f.reveal(1));
    auto items = f.drain();
    EXPECT_EQ(settled(items), (Strings{"all reveal", "to a score", "to b score", "all podium", "to a podium_mine",
                                     "to b podium_mine", "state"}));
    const auto& r = msg<RevealMsg>(items[0]);
    // The question has a solution text, but the reveal leaves it out; it goes out only with
    // SendSolution, as SolutionOnlyAfterTheReveal shows.
    EXPECT_EQ(r.solution_md, "");
    EXPECT_TRUE(r.i18n.is_null() && r.explain.is_null());
    // The chart travels as JSON text, so a missing one would read "null" and not be an empty
    // string.
    EXPECT_NE(r.chart.text, "null");
    ASSERT_TRUE(sent_to<ScoreMsg>(items, "a") && sent_to<ScoreMsg>(items, "b"));
    EXPECT_EQ(sent_to<ScoreMsg>(items, "a")->correct, true);
    EXPECT_EQ(sent_to<ScoreMsg>(items, "b")->correct, std::nullopt) << "no answer, no verdict";
    EXPECT_EQ(stamps(f.stored()), Strings{"revealed 1"});
  }
  EXPECT_TRUE(f.s().standing_station_ids.empty()) << "closed stations stop standing";
  // This holds the sq_id, not the position in the list, which would be 0.
  EXPECT_EQ(f.s().shown_reveal, 1);
  EXPECT_EQ(f.s().last_closed, 1);
  EXPECT_EQ(f.s().questions[0].status, QuestionStatus::revealed);
}

// ---- Timing and joining -----------------------------------------------------

TEST(EngineFlowTest, DeadlinesFollowThePause) {
  Flow f({question(1), question(2)});
  // A deadline belongs to the open question. With none open the request is answered but has
  // nothing to change.
  f.done(EngineMsg::SetDeadline{123, {}});
  EXPECT_TRUE(f.drain().empty()) << "nothing open";
  f.done(EngineMsg::Pause{true, {}});
  EXPECT_TRUE(f.drain().empty()) << "no deadline to hold";
  f.done(EngineMsg::Pause{false, {}});

  ASSERT_TRUE(f.open(1));
  f.drain();
  // Ten minutes ahead, far enough that the time the test itself takes hardly matters in the
  // comparisons below.
  const std::uint64_t far = now_ms() + 600'000;
  f.done(EngineMsg::SetDeadline{far, {}});
  auto items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all deadline", "state"}));
  EXPECT_EQ(msg<ServerMsg::Deadline>(items[0]).deadline_ms, far);
  EXPECT_EQ(f.s().questions[0].deadline_ms, far);

  f.done(EngineMsg::Pause{true, {}});
  items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all deadline", "state"}));
  EXPECT_FALSE(msg<ServerMsg::Deadline>(items[0]).deadline_ms) << "no deadline while paused";
  EXPECT_FALSE(f.s().questions[0].deadline_ms);
  // The time left is kept under the sq_id, and at() throws if the pause failed to record it.
  const std::uint64_t left = f.s().paused_remaining_ms.at(1);
  // The pause stores deadline minus current time, which is 600000 less the milliseconds since far
  // was computed. The lower bound leaves a slow machine ten seconds.
  EXPECT_GT(left, 590'000u);
  EXPECT_LE(left, 600'000u);

  // While paused a new deadline only sets the time left; a past one leaves 0.
  f.done(EngineMsg::SetDeadline{1, {}});
  EXPECT_EQ(kinds(f.drain()), Strings{"state"});
  // The deadline 1 lies far in the past. The times are unsigned, so a plain subtraction would wrap
  // to a huge value; the result has to be held at 0.
  EXPECT_EQ(f.s().paused_remaining_ms.at(1), 0u);
  // Without a deadline the entry itself goes, which differs from an entry of 0: there is then
  // nothing to bring back on resuming.
  f.done(EngineMsg::SetDeadline{std::nullopt, {}});
  EXPECT_FALSE(f.s().paused_remaining_ms.contains(1));
  // Puts a time left back in place, so that the resume below has something to turn into a
  // deadline.
  f.done(EngineMsg::SetDeadline{far, {}});
  f.drain();

  f.done(EngineMsg::Pause{false, {}});
  items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all deadline", "state"}));
  const auto resumed = f.s().questions[0].deadline_ms;
  ASSERT_TRUE(resumed);
  // The new deadline is the current time plus the time left, so it comes out near far, later by
  // however long the pause lasted. The extra second is slack.
  EXPECT_GE(*resumed + 1000, far) << "the time left counts from the resume";
  EXPECT_EQ(msg<ServerMsg::Deadline>(items[0]).deadline_ms, resumed);
  EXPECT_TRUE(f.s().paused_remaining_ms.empty());

  // A question closed during the pause drops its time left.
  f.done(EngineMsg::Pause{true, {}});
  ASSERT_TRUE(f.close(1));
  // Question 2 opens without a deadline while the pause lasts, so the resume must neither give it
  // the time left of question 1 nor announce anything.
  ASSERT_TRUE(f.open(2));
  f.drain();
  f.done(EngineMsg::Pause{false, {}});
  EXPECT_TRUE(f.drain().empty());
  EXPECT_TRUE(f.s().paused_remaining_ms.empty());
  EXPECT_FALSE(f.s().questions[1].deadline_ms);
}

TEST(EngineFlowTest, LockAndJoinFlags) {
  Flow f({question(1), question(2)});
  // The lock is off from the start, so this request changes nothing and sends nothing.
  f.done(EngineMsg::SetDeadlineLock{false, {}});
  EXPECT_TRUE(f.drain().empty()) << "unchanged";
  ASSERT_TRUE(f.open(1, 7000));
  f.drain();
  // The message repeats the deadline of 7000 along with the new lock, so devices get both values
  // together.
  f.done(EngineMsg::SetDeadlineLock{true, {}});
  auto items = f.drain();
  EXPECT_EQ(kinds(items), Strings{"all deadline"}) << "no snapshot";
  const auto& d = msg<ServerMsg::Deadline>(items[0]);
  EXPECT_EQ(d.deadline_ms, 7000u);
  EXPECT_TRUE(d.deadline_lock);
  EXPECT_TRUE(f.s().questions[0].deadline_lock);
  // The lock reaches the open question only; question 2 is queued and keeps its own value.
  EXPECT_FALSE(f.s().questions[1].deadline_lock);

  // During a pause there is no running deadline to announce. The lock still changes in the
  // session, but no message goes out.
  f.s().paused = true;
  f.done(EngineMsg::SetDeadlineLock{false, {}});
  EXPECT_TRUE(f.drain().empty()) << "paused";
  EXPECT_FALSE(f.s().deadline_lock);

  f.done(EngineMsg::SetJoinClosed{true, {}});
  EXPECT_EQ(kinds(f.drain()), Strings{"state"});
  EXPECT_TRUE(f.s().join_closed);
}

// ---- Units and stations -----------------------------------------------------

TEST(EngineFlowTest, UnitsOpenTogetherAndClose) {
  // Unit 7 holds questions 1 and 2, unit 8 holds question 4, and question 3 stands alone to block
  // the opening of a unit.
  Flow f({question(1, QuestionStatus::revealed, 7), question(2, QuestionStatus::revealed, 7), question(3),
          question(4, QuestionStatus::queued, 8)});
  f.s().complexes.emplace(7, UnitTexts{"Block", "", nullptr});
  auto open_unit = [&](std::int64_t unit, std::optional<std::uint64_t> deadline) {
    return f.ok([&](auto r) { return EngineMsg::OpenUnit{unit, deadline, std::move(r)}; });
  };
  auto close_unit = [&](std::int64_t unit) {
    return f.ok([&](auto r) { return EngineMsg::CloseUnit{unit, std::move(r)}; });
  };
  // Unit 7 has questions but none is open, so this is a wrong transition; unit 9 on the next line
  // has no questions at all and counts as unknown.
  EXPECT_EQ(close_unit(7), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_EQ(open_unit(9, {}), std::unexpected(SessionError::UnknownQuestion));
  ASSERT_TRUE(f.open(3));
  EXPECT_EQ(open_unit(7, {}), std::unexpected(SessionError::AnotherQuestionOpen));
  ASSERT_TRUE(f.close(3));
  f.drain();
  f.stored();

  f.s().podium = PodiumShown{json::object(), true};
  ASSERT_TRUE(open_unit(7, 4000));
  auto items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all podium", "to a unit_open", "to b unit_open", "state"}));
  const auto& unit = msg<UnitOpen>(items[1]);
  EXPECT_EQ(unit.title, "Block");
  EXPECT_EQ(unit.questions.size(), 2u) << "revealed questions open again";
  EXPECT_EQ(unit.deadline_ms, 4000u);
  EXPECT_EQ(stamps(f.stored()), (Strings{"open 1", "open 2"}));

  ASSERT_TRUE(open_unit(7, 8000));  // the open unit again, with the new deadline
  items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"to a unit_open", "to b unit_open", "state"}));
  // Here a repeated opening takes the new deadline, unlike a single question, which keeps its
  // first one.
  EXPECT_EQ(msg<UnitOpen>(items[0]).deadline_ms, 8000u);
  // Drops the records of the repeated opening, so that the stamps after close_unit() are the
  // closings alone.
  f.stored();

  f.s().discussion_dismissed = true;
  ASSERT_TRUE(close_unit(7));
  items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all unit_close", "state"}));
  EXPECT_EQ(msg<ServerMsg::UnitClose>(items[0]).complex_id, 7);
  EXPECT_EQ(stamps(f.stored()), (Strings{"closed 1", "closed 2"}));
  // The questions close in list order, so the last one of the unit is what remains here.
  EXPECT_EQ(f.s().last_closed, 2);
  EXPECT_FALSE(f.s().current_question);
  EXPECT_FALSE(f.s().discussion_dismissed);
  EXPECT_FALSE(f.s().questions[1].deadline_ms);
  EXPECT_EQ(close_unit(7), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_TRUE(f.drain().empty());
  EXPECT_TRUE(f.stored().empty());
}

// Flow with a third participant and two units: unit 7 with questions 1 and 2, unit 8 with question
// 3. Question 4 belongs to no unit and serves to block the stations.
struct Stations : Flow {
  Stations()
      : Flow({question(1, QuestionStatus::queued, 7), question(2, QuestionStatus::queued, 7),
              question(3, QuestionStatus::queued, 8), question(4)}) {
    join("c", "Cleo");
    drain();
    stored();
  }
  // Each group has one member, so positions 0, 1 and 2 stand for a, b and c, and a message to a
  // device shows which group was meant. It is a separate step because one refusal needs a session
  // without groups.
  void groups() {
    GroupArrangement plan;
    plan.groups.push_back(LiveGroup{"group-1", "Rot", {"a"}, {"Anna"}, std::nullopt});
    plan.groups.push_back(LiveGroup{"group-2", "Blau", {"b"}, {"Bert"}, std::nullopt});
    plan.groups.push_back(LiveGroup{"group-3", "Grün", {"c"}, {"Cleo"}, std::nullopt});
    s().set_group_plan(plan);
  }
  // Each pair is a unit id and the position of a group, counted from 0. The deadline is the same
  // 6000 in all tests.
  Ok open_stations(std::vector<std::pair<std::int64_t, std::size_t>> assignments) {
    return ok([&](auto r) { return EngineMsg::OpenStations{assignments, 6000, std::move(r)}; });
  }
  Ok close_stations() {
    return ok([](auto r) { return EngineMsg::CloseStations{std::move(r)}; });
  }
};

TEST(EngineFlowTest, StationRefusals) {
  struct Case {
    const char* name;
    bool groups;
    std::vector<std::pair<std::int64_t, std::size_t>> assignments;
    SessionError error;
  };
  // groups() makes three groups, so position 3 is one past the end. The pair before it is valid,
  // and still the whole request is refused and unit 7 stays closed.
  const std::vector<Case> cases{
      {"no arrangement", false, {{7, 0}}, SessionError::StationsNeedGroupPhase},
      {"position past the groups", true, {{7, 0}, {8, 3}}, SessionError::StationsNeedGroupPhase},
      {"empty list", true, {}, SessionError::UnknownQuestion},
      {"unit without questions", true, {{9, 0}}, SessionError::UnknownQuestion},
  };
  for (const auto& c : cases) {
    Stations f;
    if (c.groups) f.groups();
    EXPECT_EQ(f.open_stations(c.assignments), std::unexpected(c.error)) << c.name;
    EXPECT_TRUE(f.drain().empty()) << c.name;
    EXPECT_TRUE(f.stored().empty()) << c.name;
  }
  Stations f;
  f.groups();
  ASSERT_TRUE(f.open(4));
  EXPECT_EQ(f.open_stations({{7, 0}}), std::unexpected(SessionError::AnotherQuestionOpen));
  f.s().phase = Phase::ended;
  // Question 4 is still open here, so both reasons apply, and the ended session is the one
  // reported.
  EXPECT_EQ(f.open_stations({{7, 0}}), std::unexpected(SessionError::SessionEnded));
}

TEST(EngineFlowTest, StationsGiveEachGroupItsUnit) {
  Stations f;
  f.groups();
  f.s().free_grouping = true;  // ends with the stations; the groups have members and stay
  // The group at position 1 is given unit 8 and then unit 7, and the one at position 2 gets
  // nothing.
  ASSERT_TRUE(f.open_stations({{7, 0}, {8, 1}, {7, 1}}));
  auto items = f.drain();
  EXPECT_EQ(settled(items), (Strings{"to a free_groups", "to b free_groups", "to c free_groups", "to a group_info",
                                   "to b group_info", "to c group_info", "to a unit_open", "to b unit_open", "state"}))
      << "c's group has no station";
  EXPECT_EQ(sent_to<UnitOpen>(items, "a")->complex_id, 7);
  // The request names unit 8 first for this group, yet b is sent unit 7, so "first" is not the
  // order of the request.
  EXPECT_EQ(sent_to<UnitOpen>(items, "b")->complex_id, 7) << "the first of its stations";
  // Stamps are written for each pair: questions 1 and 2 for unit 7, 3 for unit 8, then 1 and 2
  // again for the second pair with unit 7.
  EXPECT_EQ(stamps(f.stored()), (Strings{"open 1", "open 2", "open 3", "open 1", "open 2"}));

  ASSERT_TRUE(f.close_stations());
  items = f.drain();
  // Three pairs were opened but only two units, and each unit is closed once.
  EXPECT_EQ(kinds(items), (Strings{"all unit_close", "all unit_close", "state"}));
  EXPECT_EQ(msg<ServerMsg::UnitClose>(items[0]).complex_id, 7);
  EXPECT_EQ(msg<ServerMsg::UnitClose>(items[1]).complex_id, 8);
  EXPECT_EQ(stamps(f.stored()), (Strings{"closed 1", "closed 2", "closed 3"}));
  // The units stay listed after closing, without the duplicate, until something such as a reveal
  // or a new opening clears them.
  EXPECT_EQ(f.s().standing_station_ids, (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(f.close_stations(), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_TRUE(f.drain().empty());
}

TEST(EngineFlowTest, StationsClosedUnitByUnitLeaveNothingToClose) {
  Stations f;
  f.groups();
  ASSERT_TRUE(f.open_stations({{7, 0}, {8, 1}}));
  ASSERT_TRUE(f.ok([](auto r) { return EngineMsg::CloseUnit{7, std::move(r)}; }));
  f.drain();
  f.stored();
  // Only unit 8 is still open: unit 7 keeps its closing time and gets no second close.
  ASSERT_TRUE(f.close_stations());
  EXPECT_EQ(kinds(f.drain()), (Strings{"all unit_close", "state"}));
  EXPECT_EQ(stamps(f.stored()), Strings{"closed 3"});

  // Unit 7 has been closed before; its questions may be opened again as a station.
  ASSERT_TRUE(f.open_stations({{7, 0}}));
  ASSERT_TRUE(f.ok([](auto r) { return EngineMsg::CloseUnit{7, std::move(r)}; }));
  f.drain();
  f.stored();
  // The only station was closed through CloseUnit, so nothing is open and the request is refused
  // like a second close.
  EXPECT_EQ(f.close_stations(), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_TRUE(f.drain().empty());
  EXPECT_TRUE(f.stored().empty());
  EXPECT_TRUE(f.s().station_ids.empty());
}

// ---- Whole questions and the session ----------------------------------------

TEST(EngineFlowTest, ExcludingAQuestionRescores) {
  Flow f({question(1, QuestionStatus::revealed)});
  f.s().participants.at("a").answers.emplace(1, json{{"choice", "a"}});
  auto exclude = [&](std::int64_t sq, bool on) {
    return f.ok([&](auto r) { return EngineMsg::ExcludeQuestion{sq, on, std::move(r)}; });
  };
  EXPECT_EQ(exclude(9, true), std::unexpected(SessionError::UnknownQuestion));
  EXPECT_TRUE(f.drain().empty());
  EXPECT_TRUE(f.stored().empty());

  // The same request twice: the question stays excluded, but each time all scores are sent and a
  // record is written.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(exclude(1, true));
  auto items = f.drain();
  EXPECT_EQ(settled(items), (Strings{"to a score", "to a score", "to b score", "to b score", "state"}))
      << "a reader sees the newest snapshot only";
  // The only question with an answer is excluded, so nothing is left to grade; including it again
  // below brings the count back to 1.
  EXPECT_EQ(sent_to<ScoreMsg>(items, "a")->graded, 0u);
  auto writes = f.stored();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(std::get<StoreWrite::QuestionExcluded>(writes[1].item).excluded);
  EXPECT_TRUE(f.s().excluded_questions.contains(1));
  ASSERT_TRUE(exclude(1, false));
  items = f.drain();
  ASSERT_TRUE(sent_to<ScoreMsg>(items, "a"));
  EXPECT_EQ(sent_to<ScoreMsg>(items, "a")->graded, 1u);
  EXPECT_FALSE(f.s().excluded_questions.contains(1));
}

TEST(EngineFlowTest, SolutionOnlyAfterTheReveal) {
  auto q = question(1, QuestionStatus::closed);
  q.solution_md = "Weil.";
  Flow f({q});
  auto send = [&](std::int64_t sq) {
    return f.ok([&](auto r) { return EngineMsg::SendSolution{sq, std::move(r)}; });
  };
  EXPECT_EQ(send(1), std::unexpected(SessionError::TransitionNotAllowed));
  EXPECT_EQ(send(9), std::unexpected(SessionError::UnknownQuestion));
  EXPECT_TRUE(f.drain().empty());
  // Question 1 starts out closed, so it can be revealed without opening it first. The output is
  // then dropped, so the checks below see the solution alone.
  ASSERT_TRUE(f.reveal(1));
  f.drain();
  f.stored();
  ASSERT_TRUE(send(1));
  auto items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all reveal", "state"}));
  EXPECT_EQ(msg<RevealMsg>(items[0]).solution_md, "Weil.");
  EXPECT_TRUE(f.stored().empty());
  EXPECT_EQ(f.s().reveal_payload(f.s().questions[0]).solution_md, "Weil.") << "later views carry it";
}

TEST(EngineFlowTest, ReadOnlyRequestsPublishNothing) {
  Flow f({question(1, QuestionStatus::open), question(2, QuestionStatus::closed)});
  auto review = [&](std::int64_t sq) {
    // The star takes off the outer optional, which says that a reply came. The inner one is the
    // answer itself and is empty when there is nothing to review.
    return *f.call<std::optional<json>>([&](auto r) { return EngineMsg::ReviewData{sq, std::move(r)}; });
  };
  EXPECT_FALSE(review(1)) << "open";
  EXPECT_FALSE(review(9));
  auto data = review(2);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->at("sq_id"), 2);
  // An unknown question gives an empty list and not a missing answer.
  auto shares = f.call<std::vector<ConfidenceShare>>([](auto r) { return EngineMsg::Confidence{9, std::move(r)}; });
  ASSERT_TRUE(shares);
  EXPECT_TRUE(shares->empty());
  EXPECT_TRUE(f.drain().empty());
}

TEST(EngineFlowTest, AppendedQuestionsLandAfterWhatWasUsed) {
  auto ids = [](const SessionState& s) {
    std::vector<std::int64_t> out;
    for (const auto& q : s.questions) out.push_back(q.sq_id);
    return out;
  };
  // Appends questions 10 and 11. With next set they go in right after the used questions,
  // otherwise at the end; units brings texts for units along.
  auto append = [](Flow& f, bool next, std::vector<std::pair<std::int64_t, UnitTexts>> units = {}) {
    return f.ok([&](auto r) {
      return EngineMsg::AppendQuestions{{question(10), question(11)}, std::move(units), next, std::move(r)};
    });
  };
  {
    Flow f({question(1, QuestionStatus::closed), question(2, QuestionStatus::closed),
            question(3, QuestionStatus::closed), question(4), question(5)});
    ASSERT_TRUE(append(f, true));
    // Question 3 is the last one used, so the new ones go between 3 and the queued 4.
    EXPECT_EQ(ids(f.s()), (std::vector<std::int64_t>{1, 2, 3, 10, 11, 4, 5}));
    EXPECT_EQ(kinds(f.drain()), Strings{"state"});
    EXPECT_TRUE(f.stored().empty());
  }
  {
    Flow f({question(1, QuestionStatus::closed), question(2, QuestionStatus::closed),
            question(3, QuestionStatus::closed, 7), question(4, QuestionStatus::queued, 7), question(5)});
    f.s().complexes.emplace(7, UnitTexts{"Alt", "", nullptr});
    ASSERT_TRUE(append(f, true, {{7, UnitTexts{"Neu", "", nullptr}}, {8, UnitTexts{"Acht", "", nullptr}}}));
    // Question 3 is the last one used, but the queued 4 belongs to the same unit 7. The new
    // questions go in after 4, so the unit is not torn apart.
    EXPECT_EQ(ids(f.s()), (std::vector<std::int64_t>{1, 2, 3, 4, 10, 11, 5}));
    // A text for a known unit replaces the old one, and one for a new unit is added, here without
    // any question that uses it.
    EXPECT_EQ(f.s().complexes.at(7).title, "Neu");
    EXPECT_EQ(f.s().complexes.at(8).title, "Acht");
  }
  {
    Flow f({question(1, QuestionStatus::closed), question(2)});
    ASSERT_TRUE(append(f, false));
    // With next off, the queued question 2 stays ahead of the new ones.
    EXPECT_EQ(ids(f.s()), (std::vector<std::int64_t>{1, 2, 10, 11}));
    f.drain();
    f.s().phase = Phase::ended;
    EXPECT_EQ(append(f, false), std::unexpected(SessionError::SessionEnded));
    EXPECT_EQ(f.s().questions.size(), 4u);
    EXPECT_TRUE(f.drain().empty());
  }
}

TEST(EngineFlowTest, DisplaySettings) {
  Flow f({question(1)});
  f.s().standing_station_ids = {7};
  // Dismissing also clears the stations left standing, which is why one is put in above.
  f.done(EngineMsg::DismissDiscussion{});
  EXPECT_EQ(kinds(f.drain()), (Strings{"all dismiss", "state"}));
  EXPECT_TRUE(f.s().discussion_dismissed);
  EXPECT_TRUE(f.s().standing_station_ids.empty());

  f.done(EngineMsg::SetBeamerOnly{true, {}});
  EXPECT_EQ(kinds(f.drain()), Strings{"state"}) << "participants are not told";
  EXPECT_TRUE(f.s().beamer_only);

  f.done(EngineMsg::SetReview{true, {}});
  auto items = f.drain();
  EXPECT_EQ(kinds(items), (Strings{"all review", "state"}));
  EXPECT_TRUE(msg<ServerMsg::Review>(items[0]).on);
  EXPECT_TRUE(f.s().review);

  // The code is kept as text; as a number it would lose its leading zeros.
  f.done(EngineMsg::SetJoinCode{"004711", {}});
  EXPECT_EQ(kinds(f.drain()), Strings{"state"});
  EXPECT_EQ(f.s().join_code, "004711");

  // Blanks are cut and capitals lowered, so " EN " becomes "en". "English!" is not accepted and
  // gives "de", although "en" was set just before: a bad value falls back to the default and does
  // not keep the last one.
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{{" EN ", "en"}, {"English!", "de"}}) {
    f.done(EngineMsg::SetQuestionLang{given, {}});
    items = f.drain();
    EXPECT_EQ(kinds(items), (Strings{"all question_lang", "state"}));
    EXPECT_EQ(msg<ServerMsg::QuestionLang>(items[0]).lang, kept) << given;
    EXPECT_EQ(f.s().question_lang, kept) << given;
  }
}

}  // namespace
}  // namespace hw::session
