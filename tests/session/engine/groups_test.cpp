/*
 * Checks how an engine forms, changes and dissolves groups, whether by a planned round, by the
 * devices themselves or by the lecturer, and which devices are told about it. GroupRig starts with
 * a, b and c connected and d known but disconnected, since several rules differ for a device that
 * is away. Most checks compare the drained messages as texts and then look at the session state.
 * Output collects until it is drained, so the expected counts cover what was sent since the last
 * drain().
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "rig.hpp"

namespace hw::session {
namespace {

struct GroupRig : Rig {
  GroupRig() {
    join("a", "Anna");
    join("b", "Bert");
    join("c", "Cleo");
    join("d", "Dora");
    // d stays a participant of the session and can be put into groups, but counts as not
    // connected.
    engine.handle(EngineMsg{EngineMsg::Disconnected{"d"}});
    drain();
    stored();
  }
  // Sends a plan, or ends the group phase if there is none. The ASSERT leaves only this helper
  // when it fails, not the test that called it.
  void round(std::optional<GroupArrangement> plan) {
    ASSERT_TRUE(call<std::monostate>([&](auto r) { return EngineMsg::GroupsRound{std::move(plan), std::move(r)}; }));
  }
  void free_grouping(bool on) {
    ASSERT_TRUE(call<std::monostate>([&](auto r) { return EngineMsg::FreeGrouping{on, std::move(r)}; }));
  }
  // Acts for a device. The message has no reply, so the outcome shows only in what is sent back;
  // the letter matters for joining alone.
  void self(std::string client, EngineMsg::GroupSelf::Action action, std::string letter = "") {
    engine.handle(EngineMsg{EngineMsg::GroupSelf{std::move(client), action, std::move(letter)}});
  }
  // Only for an item addressed to one device. Another kind of item or body makes std::get throw,
  // and the reference lives as long as the item.
  const FreeGroupsMsg& free_groups(const EngineOut& item) {
    return std::get<FreeGroupsMsg>(std::get<EngineOut::ToClient>(item.item).msg.body);
  }
};

// All plans here have two rounds in total, so a test sets just the current round and the groups.
GroupArrangement plan(std::int64_t round, std::vector<LiveGroup> groups) {
  GroupArrangement p;
  p.groups = std::move(groups);
  p.round = round;
  p.rounds_total = 2;
  return p;
}

TEST(EngineGroupsTest, RoundsTellNewMembersTheirGroupAndLeftOversTheirState) {
  GroupRig rig;
  rig.round(plan(1, {{"group-1", "Eins", {"a", "b"}, {"Anna", "Bert"}, std::nullopt},
                     {"group-2", "Zwei", {"c", "d"}, {"Cleo", "Dora"}, std::nullopt}}));
  auto items = rig.drain();
  // d is sent its group_info although it is disconnected; the state messages in the next steps
  // leave such a device out.
  ASSERT_EQ(kinds(items), (Strings{"to a group_info", "to b group_info", "to c group_info", "to d group_info", "state"}));
  const auto& info = std::get<GroupInfoMsg>(std::get<EngineOut::ToClient>(items[2].item).msg.body);
  EXPECT_EQ(info.round, 1);
  EXPECT_EQ(info.rounds_total, 2);
  EXPECT_EQ(info.group_name, "Zwei");
  EXPECT_EQ(info.members, (Strings{"Cleo", "Dora"}));

  // Round 2 leaves c without a group; d, disconnected, is not sent its state.
  rig.round(plan(2, {{"group-3", "Drei", {"b", "a"}, {"Bert", "Anna"}, std::nullopt}}));
  items = rig.drain();
  // c comes first because it lost its group. The others follow in the member order of the new
  // group, b before a.
  ASSERT_EQ(kinds(items), (Strings{"to c state", "to b group_info", "to a group_info", "state"}));
  EXPECT_EQ(std::get<GroupInfoMsg>(std::get<EngineOut::ToClient>(items[1].item).msg.body).round, 2);
  EXPECT_FALSE(std::get<StateMsg>(std::get<EngineOut::ToClient>(items[0].item).msg.body).group);

  // Ending the group phase: every connected former member gets its state, nobody group_info.
  rig.round(std::nullopt);
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to b state", "to a state", "state"}));
  EXPECT_FALSE(rig.engine.state().group_phase);
  // Neither forming nor ending rounds leaves a record for the store.
  EXPECT_TRUE(rig.stored().empty());
}

TEST(EngineGroupsTest, RosterAndNextGuestNumberOnlyRead) {
  GroupRig rig;
  // These two entries are not people but stand among the participants; the roster has to leave
  // them out.
  rig.engine.state().participants["plenum"].label = "Plenum";
  rig.engine.state().participants["group-1"].label = "Eins";
  auto list = rig.call<std::vector<RosterMember>>([](auto r) { return EngineMsg::Roster{std::move(r)}; });
  ASSERT_TRUE(list);
  // The order of the roster is not fixed, so it is sorted by client id before the comparison.
  std::sort(list->begin(), list->end(), [](const auto& x, const auto& y) { return x.client_id < y.client_id; });
  EXPECT_EQ(*list, (std::vector<RosterMember>{{"a", "Anna", true}, {"b", "Bert", true}, {"c", "Cleo", true},
                                              {"d", "Dora", false}}));
  rig.engine.state().next_guest_number = 7;
  EXPECT_EQ(rig.call<std::uint32_t>([](auto r) { return EngineMsg::NextGuestNumber{std::move(r)}; }), 7u);
  EXPECT_TRUE(rig.drain().empty());
}

TEST(EngineGroupsTest, FreeGroupsFoundedJoinedAndLeftFromTheDevices) {
  using Action = EngineMsg::GroupSelf::Action;
  GroupRig rig;
  // d is missing because it is disconnected. The order among the devices is open, so the tests
  // sort before they compare with this.
  const Strings to_everyone{"to a free_groups", "to b free_groups", "to c free_groups"};

  // Refused while free grouping is off: only the asking device hears back.
  rig.self("a", Action::create);
  auto items = rig.drain();
  ASSERT_EQ(kinds(items), (Strings{"to a free_groups"}));
  EXPECT_FALSE(rig.free_groups(items[0]).open);
  EXPECT_FALSE(rig.engine.state().group_phase);
  EXPECT_TRUE(rig.stored().empty());

  rig.free_grouping(true);
  items = rig.drain();
  // Three devices and one snapshot.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(sorted(kinds({items.begin(), items.end() - 1})), to_everyone);
  EXPECT_TRUE(rig.free_groups(items[0]).open);
  EXPECT_EQ(kinds({items.back()}), Strings{"state"});

  // Nothing is drained between the two requests, so both rounds of messages are in the next list:
  // 3 for the first group, 3 for the second and a single snapshot, 7 in all.
  rig.self("a", Action::create);
  rig.self("b", Action::create);
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 2u);
  // Founding a group enters it like a participant, with an id made from its letter. Letters are
  // given out in order, so a gets A and b gets B.
  EXPECT_EQ(std::get<StoreWrite::Joined>(writes[0].item),
            (StoreWrite::Joined{std::nullopt, "group-free-A", "A", std::nullopt}));
  EXPECT_EQ(std::get<StoreWrite::Joined>(writes[1].item).client_id, "group-free-B");
  items = rig.drain();
  ASSERT_EQ(items.size(), 7u) << "the newest snapshot only";
  EXPECT_EQ(sorted(kinds({items.begin(), items.begin() + 3})), to_everyone);
  EXPECT_EQ(sorted(kinds({items.begin() + 3, items.end() - 1})), to_everyone);
  EXPECT_EQ(kinds({items.back()}), Strings{"state"});

  // The letter is typed by hand, so blanks are cut and case does not matter: " b " finds group B.
  rig.self("c", Action::join, " b ");
  items = rig.drain();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(kinds({items.back()}), Strings{"state"});
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& to = std::get<EngineOut::ToClient>(items[i].item);
    const auto& fg = std::get<FreeGroupsMsg>(to.msg.body);
    // Each device gets its own version of the message: a is in A, while b and c are both in B.
    EXPECT_EQ(fg.mine, to.client_id == "a" ? std::optional<std::string>("A") : std::optional<std::string>("B"));
    ASSERT_EQ(fg.groups.size(), 2u);
    EXPECT_EQ(fg.groups[1].members, (Strings{"Bert", "Cleo"}));
  }

  // Refusals: an unknown letter, leaving while in no group.
  rig.self("c", Action::join, "Q");
  // d is disconnected and in no group; the refusal is still addressed to it.
  rig.self("d", Action::leave);
  EXPECT_EQ(kinds(rig.drain()), (Strings{"to c free_groups", "to d free_groups"}));

  // The last member leaving takes the group with it.
  rig.self("a", Action::leave);
  EXPECT_EQ(rig.drain().size(), 4u);
  const auto& groups = rig.engine.state().group_phase->groups;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].letter, "B");
  // Covers everything since the two foundings: joining, being refused and leaving write no
  // records.
  EXPECT_TRUE(rig.stored().empty());

  // Switching off keeps groups with members and tells them their group.
  rig.free_grouping(false);
  items = rig.drain();
  auto got = kinds(items);
  // Three free_groups, two group_info and the snapshot. a is in no group any more, so it gets no
  // group_info.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(sorted({got.begin(), got.begin() + 3}), to_everyone);
  EXPECT_FALSE(rig.free_groups(items[0]).open);
  EXPECT_EQ((Strings{got.begin() + 3, got.end()}), (Strings{"to b group_info", "to c group_info", "state"}));
}

TEST(EngineGroupsTest, LecturerMovesMembers) {
  GroupRig rig;
  // Both groups carry a letter, which MoveToGroup looks for; MoveMember further down uses the
  // group id instead.
  rig.round(plan(1, {{"group-x", "X", {"a"}, {"Anna"}, "X"}, {"group-y", "Y", {"b"}, {"Bert"}, "Y"}}));
  rig.drain();

  // Pushed into a group by letter although free grouping is off.
  ASSERT_TRUE(rig.call<std::monostate>([](auto r) { return EngineMsg::MoveToGroup{"c", "y", std::move(r)}; }));
  auto got = kinds(rig.drain());
  // Three free_groups, three group_info, the state for c, whose group changed, and the snapshot.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(sorted({got.begin(), got.begin() + 3}), (Strings{"to a free_groups", "to b free_groups", "to c free_groups"}));
  EXPECT_EQ((Strings{got.begin() + 3, got.end()}),
            (Strings{"to a group_info", "to b group_info", "to c group_info", "to c state", "state"}));
  EXPECT_EQ(rig.engine.state().group_phase->groups[1].member_ids, (Strings{"b", "c"}));

  // An unknown letter changes nothing but still sends the group messages.
  ASSERT_TRUE(rig.call<std::monostate>([](auto r) { return EngineMsg::MoveToGroup{"c", "Q", std::move(r)}; }));
  EXPECT_EQ(rig.drain().size(), 8u);
  EXPECT_EQ(rig.engine.state().group_phase->groups[1].member_ids, (Strings{"b", "c"}));

  // Names the person by client id or, without one, by label. The outer optional of the result says
  // that a reply came; the inner one is empty if nobody was moved.
  auto move = [&](std::optional<std::string> client, std::string label, std::optional<std::string> slot) {
    return rig.call<std::optional<SessionState::MoveResult>>([&](auto r) {
      return EngineMsg::MoveMember{std::move(label), std::move(client), std::move(slot), std::move(r)};
    });
  };
  // No group has this id, so nobody is moved and, unlike with an unknown letter above, nothing is
  // sent.
  auto none = move("c", "Cleo", "group-none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(rig.drain().empty());

  // Without a client id the label "Cleo" is enough to find c. c moves from group-y to group-x,
  // which is at position 0.
  auto moved = move(std::nullopt, "Cleo", "group-x");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->member_id, "c");
  EXPECT_TRUE((*moved)->moved_into_slot);
  EXPECT_EQ((*moved)->target, 0u);
  EXPECT_EQ(kinds(rig.drain()),
            (Strings{"to c state", "to a group_info", "to c group_info", "to b group_info", "state"}));

  // A placeholder for someone not yet here gets no state.
  moved = move(std::nullopt, "Emil", "group-y");
  ASSERT_TRUE(moved && *moved);
  // Nobody in the session is called Emil, so the member gets an id made from the name.
  EXPECT_EQ((*moved)->member_id, "course-name:Emil");
  // The placeholder is sent group_info like a real member, after b, since it was added at the end
  // of group-y.
  EXPECT_EQ(kinds(rig.drain()),
            (Strings{"to a group_info", "to c group_info", "to b group_info", "to course-name:Emil group_info", "state"}));
}

}  // namespace
}  // namespace hw::session
