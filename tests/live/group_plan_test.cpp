// Group planning in a running session: the candidates, the pair history of the
// course, the planning commands with their rows, JSON and kept plan, and the relay
// reserve days through the command table.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "live/group_plan.hpp"
#include "manager_fixture.hpp"
#include "session/state/suspend.hpp"

namespace hw::test {
namespace {

using nlohmann::json;
using session::EngineMsg;

class GroupPlanTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    i18n::set_lang("de");
  }
  template <class T, class Make>
  Result<T> ask(Make make) {
    return run(live::ask_engine<T>(*mgr_, std::move(make)));
  }
  void sync() { ASSERT_TRUE(ask<std::uint32_t>([](auto r) { return EngineMsg::NextGuestNumber{std::move(r)}; })); }
  void join(const std::string& client_id, std::optional<std::string> name = std::nullopt,
            std::optional<std::int64_t> participant = std::nullopt) {
    session::JoinRequest req;
    req.client_id = client_id;
    req.name = std::move(name);
    req.participant_id = participant;
    auto r = ask<std::variant<session::StateMsg, session::ServerErrorMsg, session::JoinHeld>>(
        [&](auto reply) { return EngineMsg::Join{req, std::move(reply)}; });
    ASSERT_TRUE(r && std::holds_alternative<session::StateMsg>(*r)) << client_id;
  }
  // The store writer has written the joins.
  void written(std::int64_t session_id, std::int64_t rows) {
    ASSERT_TRUE(eventually([&] {
      return integer("SELECT count(*) FROM session_participants WHERE session_id = ?1", session_id) >= rows;
    }));
  }
  void leave(const std::string& client_id) {
    ASSERT_TRUE(run(live::tell_engine(*mgr_, EngineMsg{EngineMsg::Disconnected{client_id}})));
  }
  std::int64_t course(int active, int inactive = 0) {
    const auto id = insert("INSERT INTO courses (name, semester, created_at) VALUES ('Physik', 'WS', datetime('now'))");
    for (int i = 1; i <= active + inactive; ++i)
      insert("INSERT INTO participants (course_id, display_name, active) VALUES (" + std::to_string(id) + ", 'Person " +
             std::to_string(100 + i) + "', " + (i <= active ? "1" : "0") + ")");
    return id;
  }
  Result<json> plan(live::GroupsPlanArgs a) { return run(live::session_groups_plan(*mgr_, std::move(a))); }
  std::vector<std::string> keys(const std::vector<live::GroupMember>& v) {
    std::vector<std::string> out;
    for (const auto& m : v) out.push_back(m.key);
    return out;
  }
};

TEST(GroupPlanShapes, GroupsAndRoundsFromTheNumbers) {
  struct Case {
    std::size_t n;
    live::GroupsPlanArgs args;
    std::size_t groups, rounds;
  };
  const std::vector<Case> cases = {
      {7, {}, 2, 1},
      {4, {10, std::nullopt, std::nullopt, std::nullopt}, 4, 1},
      {9, {3, 2, std::nullopt, std::nullopt}, 3, 1},
      {9, {std::nullopt, 4, std::nullopt, std::nullopt}, 3, 1},
      {9, {0, 0, 0, std::nullopt}, 2, 1},
      {9, {std::nullopt, std::nullopt, 50, std::nullopt}, 2, 20},
      {9, {std::nullopt, 100, 3, std::nullopt}, 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live::group_count(c.n, c.args), c.groups) << c.n;
    EXPECT_EQ(live::round_count(c.args), c.rounds) << c.n;
  }
}

TEST(GroupPlanForms, OrderCoverageNamesAndEngineGroups) {
  // As the pages order names: case aside, numbers by value; equal names keep their order.
  std::vector<live::GroupMember> v{{"a", "anna"},         {"b", "Bert"},          {"z", "Zoe"},
                                   {"b2", "Bert"},        {"t18", "Teilnehmer 18"}, {"t2", "Teilnehmer 2"}};
  live::order_candidates(v);
  EXPECT_EQ(v, (std::vector<live::GroupMember>{{"a", "anna"}, {"b", "Bert"}, {"b2", "Bert"}, {"t2", "Teilnehmer 2"},
                                                {"t18", "Teilnehmer 18"}, {"z", "Zoe"}}));

  EXPECT_EQ(live::pair_coverage(1, {{{0}}}), 0);
  EXPECT_EQ(live::pair_coverage(4, {{{0, 1, 2, 3}}}), 1);
  EXPECT_DOUBLE_EQ(live::pair_coverage(4, {{{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}}), 2.0 / 6.0);

  i18n::set_lang("en");
  auto groups = live::round_groups(3, {{{"c1", "Ann"}}, {{"c2", "Ben"}, {"course-p4", "Cem"}}});
  i18n::set_lang("de");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].slot, "group-r3-g2");
  EXPECT_EQ(groups[1].name, "Group 2");
  EXPECT_EQ(groups[1].member_ids, (std::vector<std::string>{"c2", "course-p4"}));
  EXPECT_EQ(groups[1].member_labels, (std::vector<std::string>{"Ben", "Cem"}));
}

TEST_F(GroupPlanTest, PlanWritesTheRoundsKeepsThePlanAndAnswersItsJson) {
  EXPECT_EQ(plan({}).error().message(), "Keine laufende Session");
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  join("solo");
  auto few = plan({});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message(), "Zu wenige Teilnehmer für Gruppen");
  for (int i = 2; i <= 8; ++i) join("dev-" + std::to_string(i));
  leave("solo");  // not connected: no candidate
  sync();
  written(id, 8);

  auto made = plan({});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ((*made)["participants"], 7);
  EXPECT_EQ((*made)["rounds_total"], 1);
  EXPECT_DOUBLE_EQ((*made)["coverage"].get<double>(), 9.0 / 21.0);
  const auto& groups = (*made)["rounds"][0]["groups"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ((*made)["rounds"][0]["round"], 1);
  EXPECT_EQ(groups[0]["name"], "Gruppe 1");
  EXPECT_EQ(groups[0]["members"].size() + groups[1]["members"].size(), 7u);
  EXPECT_EQ(groups[0]["members"].size(), 4u);

  EXPECT_EQ(rows("SELECT g.round, g.name, sp.client_id, sp.display_label FROM session_groups g "
                 "JOIN session_participants sp ON sp.id = g.group_sp_id WHERE g.session_id = " + std::to_string(id) +
                 " ORDER BY g.id"),
            (std::vector<std::string>{"1|Gruppe 1|group-r1-g1|Gruppe 1", "1|Gruppe 2|group-r1-g2|Gruppe 2"}));
  // Members are linked once their device rows exist: the joins are written by then.
  EXPECT_EQ(integer("SELECT count(*) FROM session_group_members m JOIN session_groups g ON g.id = m.group_id "
                    "WHERE g.session_id = ?1",
                    id),
            7);
  auto kept = mgr_->with([](live::RunningSession& s) { return std::pair{s.groups_plan, s.group_set_id}; });
  ASSERT_TRUE(kept && kept->first);
  EXPECT_FALSE(kept->second);
  auto read = session::read_groups_plan(*kept->first);
  ASSERT_TRUE(read);
  EXPECT_EQ(live::groups_plan_json(*read, 7), *made);

  // Planning again replaces the rows as a whole; the same inputs give the same plan.
  auto three = plan({3, std::nullopt, 2, std::nullopt});
  ASSERT_TRUE(three);
  EXPECT_EQ(integer("SELECT count(*) FROM session_groups WHERE session_id = ?1", id), 6);
  EXPECT_EQ(integer("SELECT count(*) FROM session_groups WHERE session_id = ?1 AND round = 2", id), 3);
  EXPECT_EQ(plan({3, std::nullopt, 2, std::nullopt}).value(), *three);

  ASSERT_TRUE(run(live::session_groups_end(*mgr_)));
  EXPECT_TRUE(mgr_->with([](live::RunningSession& s) { return s.groups_plan.has_value(); }).value_or(false));
}

TEST_F(GroupPlanTest, CourseCandidatesSeatsMembersAndGuests) {
  // Anonymous session of a course with 30 active people, 12 devices of which 8 connected.
  const auto c = course(30, 2);
  auto a = args();
  a.course_id = c;
  ASSERT_TRUE(prepare(a));
  for (int i = 1; i <= 12; ++i) join("dev-" + std::to_string(i));
  for (int i = 9; i <= 12; ++i) leave("dev-" + std::to_string(i));
  sync();
  auto engine = mgr_->engine();
  auto all = run(live::group_candidates(std::string("course"), c, true, *store_, *engine));
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 30u);
  EXPECT_EQ((*all)[12], (live::GroupMember{"course-seat-13", "Teilnehmer 13"}));
  EXPECT_EQ(all->back(), (live::GroupMember{"course-seat-30", "Teilnehmer 30"}));
  auto connected = run(live::group_candidates(std::string("Course"), c, true, *store_, *engine));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->size(), 8u);
  auto no_course = run(live::group_candidates(std::string("course"), std::nullopt, true, *store_, *engine));
  ASSERT_FALSE(no_course);
  EXPECT_EQ(no_course.error().message(), "Der Session ist kein Kurs zugeordnet");

  // Anonymous: planned and kept, no arrangement saved.
  auto planned = plan({std::nullopt, std::nullopt, std::nullopt, std::string("course")});
  ASSERT_TRUE(planned);
  EXPECT_EQ((*planned)["participants"], 30);
  EXPECT_EQ(integer("SELECT count(*) FROM course_group_sets"), 0);
  EXPECT_FALSE(mgr_->with([](live::RunningSession& s) { return s.group_set_id; }).value());
  auto from_set = run(live::session_groups_from_set(*mgr_, 1, std::nullopt));
  ASSERT_FALSE(from_set);
  EXPECT_EQ(from_set.error().message(), "Zusammenstellungen gelten nur beim Beitritt über die Kursliste");
}

TEST_F(GroupPlanTest, NamedCourseSavesOneArrangementAndAppliesIt) {
  const auto c = course(4, 1);  // Person 101 … 104 active, 105 not
  const auto first = integer("SELECT min(id) FROM participants WHERE course_id = ?1", c);
  auto a = args();
  a.course_id = c;
  a.join_mode = "named";
  ASSERT_TRUE(prepare(a));
  const auto id = *mgr_->running_session_id();
  join("dev-a", "Person 101", first);
  join("dev-b", "Person 102", first + 1);
  join("dev-g", "Gast");
  sync();
  written(id, 3);

  auto engine = mgr_->engine();
  auto candidates = run(live::group_candidates(std::string("course"), c, false, *store_, *engine));
  ASSERT_TRUE(candidates);
  EXPECT_EQ(keys(*candidates), (std::vector<std::string>{"dev-a", "dev-b", "course-p" + std::to_string(first + 2),
                                                        "course-p" + std::to_string(first + 3), "dev-g"}));

  auto once = plan({2, std::nullopt, std::nullopt, std::string("course")});
  ASSERT_TRUE(once) << once.error().message();
  auto twice = plan({2, std::nullopt, std::nullopt, std::string("course")});
  ASSERT_TRUE(twice);
  EXPECT_EQ(integer("SELECT count(*) FROM course_group_sets WHERE session_id = ?1", id), 1);
  const auto set = integer("SELECT id FROM course_group_sets WHERE session_id = ?1", id);
  EXPECT_EQ(mgr_->with([](live::RunningSession& s) { return s.group_set_id; }).value(), set);
  // The guest has no course participant: four ids are saved.
  const json stored = json::parse(text("SELECT rounds_json FROM course_group_sets WHERE id = ?1", set));
  EXPECT_EQ(stored[0][0].size() + stored[0][1].size(), 4u);

  // A stored arrangement whose members partly left: the rest fill the smallest groups.
  const auto other = insert("INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (" +
                            std::to_string(c) + ", NULL, '[[[" + std::to_string(first) + ", 999], [" +
                            std::to_string(first + 1) + "]]]')");
  auto applied = run(live::session_groups_from_set(*mgr_, other, std::string("course")));
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ((*applied)["rounds"][0]["groups"][0]["members"],
            json::parse(R"(["Person 101","Gast","Person 104"])"));
  EXPECT_EQ((*applied)["rounds"][0]["groups"][1]["members"], json::parse(R"(["Person 102","Person 103"])"));
  EXPECT_EQ(mgr_->with([](live::RunningSession& s) { return s.group_set_id; }).value(), other);

  const auto foreign_course = course(1);
  const auto foreign = insert("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (" +
                              std::to_string(foreign_course) + ", '[]')");
  auto refused = run(live::session_groups_from_set(*mgr_, foreign, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Die Zusammenstellung gehört zu einem anderen Kurs");
}

TEST_F(GroupPlanTest, PairHistoryCountsEachFormerPairOnce) {
  const auto c = course(3);
  const auto p = integer("SELECT min(id) FROM participants WHERE course_id = ?1", c);
  auto session = [&](const char* code) {
    return insert("INSERT INTO sessions (course_id, join_mode, join_code, started_at) VALUES (" + std::to_string(c) +
                  ", 'named', '" + code + "', datetime('now'))");
  };
  auto person = [&](std::int64_t s, const std::string& client, std::optional<std::int64_t> participant) {
    return insert("INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
                  "VALUES (" + std::to_string(s) + ", " + (participant ? std::to_string(*participant) : "NULL") + ", '" +
                  client + "', '" + client + "', datetime('now'))");
  };
  auto group = [&](std::int64_t s, std::vector<std::int64_t> members) {
    const auto slot = person(s, "group-r1-g" + std::to_string(members.size()), std::nullopt);
    const auto g = insert("INSERT INTO session_groups (session_id, name, group_sp_id) VALUES (" + std::to_string(s) +
                          ", 'G', " + std::to_string(slot) + ")");
    for (auto m : members)
      exec("INSERT INTO session_group_members (group_id, session_participant_id) VALUES (" + std::to_string(g) + ", " +
           std::to_string(m) + ")");
  };
  // Person 0 and 1 were together in two earlier sessions, person 2 never.
  for (const char* code : {"111111", "222222"}) {
    const auto s = session(code);
    group(s, {person(s, "x", p), person(s, "y", p + 1)});
    group(s, {person(s, "z", p + 2)});
  }
  const auto now = session("333333");
  person(now, "dev-1", p + 1);
  person(now, "dev-0", p);
  person(now, "dev-2", p + 2);
  person(now, "guest", std::nullopt);

  const std::vector<live::GroupMember> candidates{{"dev-0", "A"}, {"guest", "B"}, {"dev-1", "C"}, {"dev-2", "D"}};
  auto pairs = live::former_group_pairs(*store_, c, now, candidates);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (live::PairSet{{0, 2}}));
  EXPECT_TRUE(live::former_group_pairs(*store_, std::nullopt, now, candidates)->empty());
}

class NoApp : public commands::App {
 public:
  void set_window_titles() override {}
};

TEST_F(GroupPlanTest, RelayReserveDaysThroughTheCommandTable) {
  commands::Table table = commands::build_table();
  commands::States states;
  boost::asio::io_context ioc;
  auto guard = boost::asio::make_work_guard(ioc);
  states.manage(std::make_shared<commands::Runtime>(commands::Runtime{ioc.get_executor()}));
  states.manage(store_);
  commands::Dispatcher dispatcher(table, states);
  std::thread worker([&] { ioc.run(); });
  auto call = [&](std::string name, std::string payload) {
    std::promise<commands::Answer> done;
    commands::Invocation inv{std::move(name), std::move(*commands::Payload::json(std::move(payload))), "cockpit",
                             [&](commands::Answer a) { done.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher.invoke(std::move(inv)));
    return done.get_future().get();
  };

  EXPECT_EQ(call("relay_reserve_days", "{}").json, "180");
  for (const char* ok : {"1", "366"}) {
    auto a = call("relay_reserve_days_set", std::string(R"({"tage":)") + ok + "}");
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(call("relay_reserve_days", "{}").json, ok);
  }
  for (const char* bad : {"0", "367", "-5"}) {
    auto a = call("relay_reserve_days_set", std::string(R"({"tage":)") + bad + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(json::parse(a.json)["message"], "Zwischen 1 und 366 Tagen");
  }
  EXPECT_EQ(call("relay_reserve_days", "{}").json, "366");
  EXPECT_EQ(integer("SELECT count(*) FROM einstellungen WHERE schluessel = 'relay_reserve_tage'"), 1);

  guard.reset();
  ioc.stop();
  worker.join();
}

}  // namespace
}  // namespace hw::test
