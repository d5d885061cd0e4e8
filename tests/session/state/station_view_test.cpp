/*
 * Checks that a station view lists its groups in slot order and reports a question as answered
 * only when each slot has answered it.
 */
#include <gtest/gtest.h>

#include "session/state/state.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

LiveQuestion stq(std::int64_t id, std::int64_t unit) {
  return test::live_question(id, {.unit = unit, .title = "T" + std::to_string(id)});
}

TEST(StationViewTest, NamesAndQuestionsEveryGroupAnswered) {
  SessionState s = SessionState::create("1", {stq(1, 7), stq(2, 7), stq(3, 8)});
  GroupArrangement a;
  a.groups.push_back(LiveGroup{"group-1", "Red", {}, {}, {}});
  a.groups.push_back(LiveGroup{"group-2", "Blue", {}, {}, {}});
  s.set_group_plan(a);
  // Each pair is a unit and an index into the groups. Index 1 comes first, so group-2 takes the
  // first slot and the names read "Blue, Red".
  ASSERT_TRUE(s.open_stations({{7, 1}, {7, 0}}, {}));
  // Adds a slot whose group does not exist; it appears among the slots but contributes no name.
  s.group_phase->task_of[1].push_back("group-gone");
  s.participants.at("group-1").answers.emplace(1, json::object());
  s.participants.at("group-2").answers.emplace(1, json::object());
  s.participants.at("group-2").answers.emplace(2, json::object());

  auto v = s.station_view(7);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->slots, (std::vector<std::string>{"group-2", "group-1", "group-gone"}));
  EXPECT_EQ(v->slot, "group-2");
  EXPECT_EQ(v->group_names, (std::vector<std::string>{"Blue", "Red"}));
  EXPECT_EQ(v->group_name, "Blue, Red");
  // The slot without a group has no participant, so nothing counts as answered.
  EXPECT_TRUE(v->answered.empty());
  // With that slot removed, question 1 has answers from both groups, while question 2 has one from
  // group-2 alone.
  s.group_phase->task_of[1].pop_back();
  v = s.station_view(7);
  EXPECT_EQ(v->answered, std::vector<std::int64_t>{1});
  EXPECT_FALSE(s.station_view(8));  // no slot list
  EXPECT_FALSE(s.station_view(99));
}

}  // namespace
}  // namespace hw::session
