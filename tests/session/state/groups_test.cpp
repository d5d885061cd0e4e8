/*
 * Drives the session state directly through group plans, self-made groups, units and stations,
 * with no network or store involved. A plan seats members by id and label in two parallel lists,
 * and units and stations then open whole sets of questions for everybody or for chosen groups.
 * Order matters throughout: stations need a plan first, free groups need free grouping switched
 * on, and opening a unit ends both. Refused calls are checked as closely as successful ones.
 */
#include <gtest/gtest.h>

#include "session/state/group_phase.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

// Participants built here are put straight into the map, so none of the checks of a real join
// apply.
LiveParticipant person(const std::string& id, const std::string& label) {
  LiveParticipant p;
  p.client_id = id;
  p.label = label;
  p.connected = true;
  return p;
}

// A question without a unit takes nullopt; it belongs to no set that open_unit or open_stations
// can open.
LiveQuestion uq(std::int64_t id, std::optional<std::int64_t> unit, QuestionStatus st = QuestionStatus::queued) {
  return test::live_question(id, {.status = st, .unit = unit});
}

TEST(GroupPlanTest, PlaceholdersPseudoParticipantsAndFormerMembers) {
  SessionState s = SessionState::create("1", {});
  s.participants.emplace("c3", person("c3", "Participant 3"));
  GroupArrangement a;
  // The ids and labels are matched by position. The seat "course-p9" is a placeholder whose label
  // "Teilnehmer 3" is the German form of c3's default label, so setting the plan resolves it to c3
  // and takes over c3's own label.
  a.groups.push_back(LiveGroup{"group-1", "Red", {"course-p9", "c3"}, {"Teilnehmer 3", "Participant 3"}, {}});
  s.set_group_plan(a);
  EXPECT_EQ(s.group_phase->groups[0].member_ids[0], "c3");
  EXPECT_EQ(s.group_phase->groups[0].member_labels[0], "Participant 3");
  // The group is also entered as a participant under its own id, labelled with the group's name.
  ASSERT_TRUE(s.participants.contains("group-1"));
  EXPECT_EQ(s.participants.at("group-1").label, "Red");
  s.set_group_plan(std::nullopt);
  // Clearing twice must not wipe the former members recorded the first time. c3 is listed once
  // although the plan named it in two seats.
  s.set_group_plan(std::nullopt);
  EXPECT_EQ(s.former_groups.at("group-1"), std::vector<std::string>{"c3"});
  // The number is compared as written, so a leading zero breaks the match between the languages.
  EXPECT_FALSE(labels_match("Teilnehmer 03", "Participant 3"));
}

TEST(GroupPlanTest, ClaimAndMove) {
  SessionState s = SessionState::create("1", {});
  EXPECT_FALSE(s.claim_group_slot("x", "Ann"));
  GroupArrangement a;
  a.groups.push_back(LiveGroup{"group-1", "Red", {"course-p1"}, {"Ann"}, {}});
  a.groups.push_back(LiveGroup{"group-2", "Blue", {"b"}, {"Ben"}, {}});
  a.round = 2;
  s.set_group_plan(a);
  // The seat is found by its label, and the claiming device's id replaces the placeholder. A
  // second claim for "Ann" then finds no placeholder left.
  auto info = s.claim_group_slot("c1", "Ann");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->group_name, "Red");
  EXPECT_EQ(info->round, 2);
  EXPECT_EQ(s.group_phase->groups[0].member_ids[0], "c1");
  EXPECT_FALSE(s.claim_group_slot("c9", "Ann"));  // the seat is taken

  auto moved = s.move_member(std::string_view("c1"), "Ann", std::string_view("group-2"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->member_id, "c1");
  // The target is the position in groups, not an id: group-2 is at index 1.
  EXPECT_EQ(moved->target, 1u);
  EXPECT_TRUE(s.group_phase->groups[0].member_ids.empty());
  EXPECT_EQ(s.group_phase->groups[1].member_ids, (std::vector<std::string>{"b", "c1"}));
  EXPECT_FALSE(s.move_member(std::nullopt, "Ann", std::string_view("group-9")));
  // A name that sits in no group and comes without a client id gets an id made from the name, so
  // it can still be placed.
  auto unknown = s.move_member(std::nullopt, "Zoe", std::nullopt);
  EXPECT_EQ(unknown->member_id, "course-name:Zoe");
}

TEST(FreeGroupTest, LettersJoinLeave) {
  EXPECT_EQ(letter_name(0), "A");
  EXPECT_EQ(letter_name(25), "Z");
  EXPECT_EQ(letter_name(26), "AA");
  EXPECT_EQ(letter_name(27), "AB");
  // There are 26 one-letter names (0 to 25) and 676 two-letter names (26 to 701), so 702 is the
  // first with three letters.
  EXPECT_EQ(letter_name(702), "AAA");

  SessionState s = SessionState::create("1", {});
  s.participants.emplace("a", person("a", "Ann"));
  s.participants.emplace("b", person("b", "Ben"));
  EXPECT_FALSE(s.create_free_group("a"));
  s.set_free_grouping(true);
  EXPECT_EQ(s.create_free_group("a"), "A");
  EXPECT_EQ(s.create_free_group("b"), "B");
  EXPECT_TRUE(s.participants.contains("group-free-B"));
  // The group name is matched after trimming and without regard to case, so " a " finds A.
  EXPECT_TRUE(s.join_group("b", " a ", false));  // B is empty now and goes
  ASSERT_EQ(s.group_phase->groups.size(), 1u);
  EXPECT_EQ(s.group_phase->groups[0].member_labels, (std::vector<std::string>{"Ann", "Ben"}));
  // The letter B became free when its group went, and it is given out again.
  EXPECT_EQ(s.create_free_group("b"), "B");
  // Leaving the old group before joining would delete this group, as b is its only member; the
  // call must succeed and keep it.
  EXPECT_TRUE(s.join_group("b", "b", false)) << "its own group, alone in it";
  ASSERT_EQ(s.group_phase->groups.size(), 2u);
  EXPECT_EQ(s.group_phase->groups[1].member_ids, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(s.join_group("a", "Q", false));
  EXPECT_TRUE(s.leave_groups("a"));
  EXPECT_FALSE(s.leave_groups("a"));
  s.leave_groups("b");
  s.set_free_grouping(false);
  EXPECT_FALSE(s.group_phase);  // an arrangement without members ends
  EXPECT_FALSE(s.join_group("a", "A", false));

  // The range is half open: from 2 up to 4 gives seats 2 and 3, and from 4 up to 4 gives none.
  auto seats = placeholder_members({}, 2, 4);
  ASSERT_EQ(seats.size(), 2u);
  EXPECT_EQ(seats[0].first, "course-seat-2");
  EXPECT_TRUE(placeholder_members({}, 4, 4).empty());
}

TEST(UnitTest, OpenUnitRefusalsAndEffects) {
  // Questions are indexed by position below, so questions[2] is the one with id 3, which has no
  // unit.
  SessionState s = SessionState::create("1", {uq(1, 7), uq(2, 7, QuestionStatus::revealed), uq(3, {})});
  EXPECT_EQ(s.open_unit(9, 5).error(), SessionError::UnknownQuestion);
  // An open question outside the unit is enough to block the unit.
  s.questions[2].status = QuestionStatus::open;
  EXPECT_EQ(s.open_unit(7, 5).error(), SessionError::AnotherQuestionOpen);
  s.questions[2].status = QuestionStatus::closed;
  s.standing_station_ids = {3};
  s.set_free_grouping(true);
  ASSERT_TRUE(s.open_unit(7, 5));
  // A question that was already revealed is opened again together with the rest of its unit.
  EXPECT_EQ(s.questions[1].status, QuestionStatus::open);
  EXPECT_EQ(s.questions[0].deadline_ms, 5u);
  EXPECT_EQ(s.phase, Phase::active);
  EXPECT_TRUE(s.standing_station_ids.empty());
  EXPECT_FALSE(s.free_grouping);
  EXPECT_FALSE(s.group_phase);
  s.end();
  // Ending the session closes both open questions, and the last one of the unit is remembered.
  EXPECT_EQ(s.last_closed, 2);
  EXPECT_EQ(s.phase, Phase::ended);
  EXPECT_EQ(s.open_unit(7, {}).error(), SessionError::SessionEnded);
  EXPECT_TRUE(SessionState::create("1", {}).open_unit(1, {}).error() == SessionError::UnknownQuestion);
}

TEST(UnitTest, StationsOpenAndClose) {
  SessionState s = SessionState::create("1", {uq(1, 7), uq(2, 7), uq(3, 8), uq(4, {})});
  // Each pair is a unit id and the index of a group in the plan, so without a plan no pair can be
  // resolved.
  EXPECT_EQ(s.open_stations({{7, 0}}, {}).error(), SessionError::StationsNeedGroupPhase);
  GroupArrangement a;
  a.groups.push_back(LiveGroup{"group-1", "Red", {}, {}, {}});
  a.groups.push_back(LiveGroup{"group-2", "Blue", {}, {}, {}});
  // The old entry is a marker: it must survive every refused call below.
  a.task_of.emplace(1, std::vector<std::string>{"old"});
  s.set_group_plan(a);
  EXPECT_EQ(s.open_stations({}, {}).error(), SessionError::UnknownQuestion);
  // With two groups, index 2 is out of range and is reported like a missing plan. The valid pair
  // in front of it must not take effect either.
  EXPECT_EQ(s.open_stations({{7, 0}, {8, 2}}, {}).error(), SessionError::StationsNeedGroupPhase);
  EXPECT_EQ(s.open_stations({{7, 0}, {9, 1}}, {}).error(), SessionError::UnknownQuestion);
  EXPECT_TRUE(s.station_ids.empty());
  EXPECT_EQ(s.group_phase->task_of.at(1), std::vector<std::string>{"old"});  // unchanged on error

  // Unit 7 is named twice: it becomes one station, and its questions 1 and 2 are each assigned to
  // both groups. Question 3 of unit 8 goes to group-2 only.
  ASSERT_TRUE(s.open_stations({{7, 0}, {8, 1}, {7, 1}}, 50));
  EXPECT_EQ(s.station_ids, (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(s.group_phase->task_of.at(1), (std::vector<std::string>{"group-1", "group-2"}));
  EXPECT_EQ(s.group_phase->task_of.at(3), std::vector<std::string>{"group-2"});
  EXPECT_EQ(s.questions[2].status, QuestionStatus::open);
  EXPECT_EQ(s.questions[3].status, QuestionStatus::queued);
  EXPECT_TRUE(s.standing_stations().empty());

  auto closed = s.close_stations();
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->size(), 2u);
  // The question ids of a closed station are returned with it; the first entry covers unit 7.
  EXPECT_EQ((*closed)[0].second, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(s.last_closed, 3);
  EXPECT_EQ(s.standing_station_ids, (std::vector<std::int64_t>{7, 8}));
  EXPECT_FALSE(s.questions[0].deadline_ms);
  // Nothing is open any more, so a second close is refused and leaves the standing stations as
  // they were.
  EXPECT_EQ(s.close_stations().error(), SessionError::TransitionNotAllowed);
  EXPECT_EQ(s.standing_stations().size(), 2u);
}

}  // namespace
}  // namespace hw::session
