// Group rounds, moves and free groups of the running session, the course's saved sets,
// the plan in force and guests put on the course's list.
#include <gtest/gtest.h>

#include "live/session_store.hpp"
#include "live_fixture.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// Checks group rounds, member moves and course guests in the places that have to agree: the
// engine's snapshot, the plan held by the running session, and the database. `SetUp` stores a
// course with an empty saved set, and `plan` writes a ready-made plan straight into the session,
// so no planning command is involved. `plan` therefore needs a started session, and a round can
// begin only once it has run. Devices must join before a test that looks at stored membership or
// course guests. `used` shows which rounds the saved set has recorded.
class LiveGroups : public LiveCommands {
 protected:
  void SetUp() override {
    LiveCommands::SetUp();
    exec("INSERT INTO courses (id, name, semester, created_at) VALUES (5, 'K', 'WS', datetime('now'))");
    // `used_json` is left out on purpose of the insert, so it starts at the column's default,
    // which the rehearsal test expects to read back as `{}`.
    exec("INSERT INTO course_group_sets (id, course_id, rounds_json) VALUES (8, 5, '[]')");
  }
  // Three rounds of two groups over devices 1 to 4.
  void plan(std::optional<std::int64_t> set = 8) {
    // A round is a list of groups, a group a list of members, and a member a pair of client id and
    // name. All three rounds have the same groups, which lets a test see that a move touches one
    // round only.
    json rounds = json::array();
    for (int r = 0; r < 3; ++r)
      rounds.push_back(json::array({json::array({json::array({device(1), "Ada"}), json::array({device(2), "Bea"})}),
                                    json::array({json::array({device(3), "Cem"}), json::array({device(4), "Dan"})})}));
    // Must run after `start`, as `touch` works on the running session. With no set given, the plan
    // belongs to no saved set.
    mgr_->touch([&](live::RunningSession& s) {
      s.groups_plan = json{{"rounds", rounds}, {"coverage", 0.5}};
      s.group_set_id = set;
    });
  }
  std::string used() { return text("SELECT used_json FROM course_group_sets WHERE id = 8"); }
};

TEST_F(LiveGroups, RoundsComeFromThePlanAndAreRecordedAsUsedOnce) {
  start();
  for (int n = 1; n <= 4; ++n) join(n);
  // A running session and joined devices are not enough; without a plan the round is refused.
  EXPECT_EQ(call("session_groups_round", {{"round", 1}}).body,
            (json{{"code", "invalid"}, {"message", "Zuerst Gruppen planen"}}));
  plan();
  // The round is brought into the plan's range; a task naming no group of it is skipped.
  ASSERT_EQ(call("session_groups_round", {{"round", 0}, {"taskAssignments", json::parse("[[1, 5], [2, 0], [2, 1]]")}}).body,
            nullptr);
  json snap = snapshot([](const json& s) { return s["group_phase"].is_object(); });
  // Round 0 was asked for and round 1 runs, the lowest of the plan's three.
  EXPECT_EQ(snap["group_phase"]["round"], 1);
  EXPECT_EQ(snap["group_phase"]["rounds_total"], 3);
  ASSERT_EQ(snap["group_phase"]["groups"].size(), 2u);
  // Slots and names count from 1 while the list counts from 0, so the entry at index 1 is
  // `group-r1-g2`.
  EXPECT_EQ(snap["group_phase"]["groups"][1]["slot"], "group-r1-g2");
  EXPECT_EQ(snap["group_phase"]["groups"][1]["name"], "Gruppe 2");
  EXPECT_EQ(snap["group_phase"]["groups"][1]["member_ids"], json::array({device(3), device(4)}));
  EXPECT_EQ(json::parse(used()).size(), 1u);
  // Kept to compare with later: starting round 1 again must not replace its first record.
  const std::string first = json::parse(used())["1"];

  // 7 lies beyond the plan's three rounds and is brought down to 3.
  ASSERT_EQ(call("session_groups_round", {{"round", 7}}).body, nullptr);
  snap = snapshot([](const json& s) { return s["group_phase"].is_object() && s["group_phase"]["round"] == 3; });
  EXPECT_EQ(snap["group_phase"]["round"], 3);
  ASSERT_EQ(call("session_groups_round", {{"round", 1}}).body, nullptr);
  const json u = json::parse(used());
  // Three starts leave two entries, "1" and "3": the repeat adds none, and the round is recorded
  // under the number it ran as, not the 7 asked for.
  EXPECT_EQ(u.size(), 2u);
  EXPECT_EQ(u["1"], first);
  EXPECT_TRUE(u.contains("3"));

  ASSERT_EQ(call("session_free_grouping", {{"on", true}}).body, nullptr);
  // The letter is accepted in lower case and with a trailing space.
  EXPECT_EQ(call("session_move_to_group", {{"clientId", device(1)}, {"letter", "z "}}).body, nullptr);
  EXPECT_EQ(call("session_groups_plan_current").body["rounds_total"], 3);
}

TEST_F(LiveGroups, ARehearsalRoundIsNotRecorded) {
  start();
  // The mark has to be set before the round starts, since that is when use is recorded. The plan
  // is tied to set 8, so only the mark can keep `used` empty.
  exec("UPDATE sessions SET probe = 1 WHERE id = " + std::to_string(session_id()));
  plan();
  ASSERT_EQ(call("session_groups_round", {{"round", 2}}).body, nullptr);
  EXPECT_EQ(used(), "{}");
}

// A move changes the engine's groups, the plan copy and the stored membership together;
// a slot the arrangement does not have changes none of them.
TEST_F(LiveGroups, AMoveKeepsEnginePlanAndMembershipInStep) {
  start();
  for (int n = 1; n <= 4; ++n) join(n);
  plan(std::nullopt);
  ASSERT_EQ(call("session_groups_round", {{"round", 1}}).body, nullptr);
  const std::int64_t sid = session_id();
  // The membership refers to stored participants, and their rows may arrive after the joins were
  // answered.
  ASSERT_TRUE(eventually([&] {
    return integer("SELECT count(*) FROM session_participants WHERE session_id = ?1", sid) >= 4;
  }));
  // The groups' rows as the planning step stores them.
  std::vector<std::int64_t> groups;
  // The slot names must match the ones the engine uses for round 1, because the move command names
  // its target by slot.
  for (int g = 1; g <= 2; ++g) {
    auto gid = store_->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
      auto sp = live::upsert_session_participant(c, sid, "group-r1-g" + std::to_string(g), "Gruppe", std::nullopt);
      if (!sp) return std::unexpected(sp.error());
      if (auto e = c.execute("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 1, ?2, ?3)",
                             sid, "Gruppe " + std::to_string(g), *sp);
          !e)
        return std::unexpected(e.error());
      return c.last_insert_rowid();
    });
    ASSERT_TRUE(gid);
    groups.push_back(*gid);
  }
  const std::string members_of_1 =
      "SELECT group_id FROM session_group_members m JOIN session_participants p ON p.id = m.session_participant_id "
      "WHERE p.client_id = '" + device(1) + "'";

  const json before = call("session_groups_plan_current").body;
  // `group-r2-g1` exists in the plan, but round 1 is running, so the slot is not part of the
  // current arrangement.
  EXPECT_EQ(call("session_move_member", {{"clientId", device(1)}, {"label", "Ada"}, {"slot", "group-r2-g1"}}).body,
            (json{{"code", "invalid"}, {"message", "Gruppe nicht gefunden"}}));
  EXPECT_EQ(call("session_groups_plan_current").body, before);
  EXPECT_TRUE(rows(members_of_1).empty());

  ASSERT_EQ(call("session_move_member", {{"clientId", device(1)}, {"label", "Ada"}, {"slot", "group-r1-g2"}}).body,
            nullptr);
  const json plan_now = call("session_groups_plan_current").body;
  EXPECT_EQ(plan_now["participants"], 4);
  EXPECT_EQ(plan_now["coverage"], 0.5);
  EXPECT_EQ(plan_now["rounds"][0]["groups"][0]["members"], json::array({"Bea"}));
  // The moved member is added at the end of the new group and the others keep their order.
  EXPECT_EQ(plan_now["rounds"][0]["groups"][1]["members"], json::array({"Cem", "Dan", "Ada"}));
  EXPECT_EQ(plan_now["rounds"][1]["groups"][0]["members"], json::array({"Ada", "Bea"}));  // other rounds stay
  // Exactly one row remains, pointing to group 2: a move replaces the membership and does not add
  // a second one.
  EXPECT_EQ(rows(members_of_1), std::vector<std::string>{std::to_string(groups[1])});
  json snap = snapshot([&](const json& s) {
    return s["group_phase"].is_object() && s["group_phase"]["groups"][1]["member_ids"].size() == 3;
  });
  EXPECT_EQ(snap["group_phase"]["groups"][1]["member_ids"].back(), device(1));

  // A null slot takes the member out of the group without naming another.
  ASSERT_EQ(call("session_move_member", {{"clientId", device(1)}, {"label", "Ada"}, {"slot", nullptr}}).body, nullptr);
  EXPECT_TRUE(rows(members_of_1).empty());
  // Someone of the course who never joined moves by label only; the database stays.
  ASSERT_EQ(call("session_move_member", {{"label", "Dan"}, {"slot", "group-r1-g1"}}).body, nullptr);
  // Dan came over from group 2 by name alone. Ada is absent because the null slot removed her.
  EXPECT_EQ(call("session_groups_plan_current").body["rounds"][0]["groups"][0]["members"], json::array({"Bea", "Dan"}));
}

TEST_F(LiveGroups, GroupSetsAndGuestsNeedTheSessionsCourse) {
  start();
  EXPECT_EQ(call("session_group_sets").body, json::array());
  EXPECT_EQ(call("session_guest_to_course", {{"clientId", device(1)}, {"name", "Ada"}}).body,
            (json{{"code", "invalid"}, {"message", "Diese Session hat keinen Kurs, in den ein Gast passen würde"}}));
  // The first session, which has no course, has to end before one for course 5 is prepared.
  live::end_running_session(*mgr_);

  auto a = args();
  a.course_id = 5;
  ASSERT_TRUE(prepare(a));
  join(1);
  // The far-off date makes set 9 the newest, so it must be listed before set 8 in spite of its
  // higher id.
  exec("INSERT INTO course_group_sets (id, course_id, rounds_json, created_at) VALUES (9, 5, '[]', '2999-01-01')");
  const json sets = call("session_group_sets").body;
  ASSERT_EQ(sets.size(), 2u) << sets.dump();
  EXPECT_EQ(sets[0]["id"], 9);

  // The answer is the id of the new participant, whose name is stored without the surrounding
  // spaces.
  const Reply added = call("session_guest_to_course", {{"clientId", device(1)}, {"name", "  Ada  "}});
  ASSERT_TRUE(added.ok) << added.body.dump();
  EXPECT_EQ(text("SELECT display_name FROM participants WHERE id = ?1", added.body.get<std::int64_t>()), "Ada");
  EXPECT_EQ(call("session_guest_to_course", {{"clientId", device(1)}, {"name", "Ada"}}).body,
            (json{{"code", "invalid"}, {"message", "Ada: steht schon auf der Teilnehmerliste"}}));
  // The blank name is what is refused here: the next call uses the same unknown client id with a
  // real name and succeeds.
  EXPECT_EQ(call("session_guest_to_course", {{"clientId", "unknown"}, {"name", " "}}).code(), "invalid");
  EXPECT_TRUE(call("session_guest_to_course", {{"clientId", "unknown"}, {"name", "Bo"}}).ok);
}

}  // namespace
}  // namespace hw::test
