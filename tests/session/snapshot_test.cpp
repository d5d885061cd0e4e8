/*
 * Checks cockpit_snapshot, which turns a whole SessionState into the one JSON object that the
 * cockpit shows. The tests build a state through the fixture's question() and join(), change
 * fields directly, and compare parts of the snapshot with exact text or with what the state itself
 * computes. Much of the snapshot depends on several fields at once, such as question status, unit,
 * last_closed and the group phase, so those rules are laid out as tables of cases.
 * ParticipantList, which keeps the participants part between calls, is held against a freshly
 * built snapshot. Where the clock matters it is removed before comparing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixture.hpp"
#include "session/review.hpp"
#include "session/snapshot.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using testing::join;
using testing::question;
using S = QuestionStatus;

// The snapshot without its clock reading.
json timeless(const SessionState& s) {
  json j = cockpit_snapshot(s);
  j.erase("server_now_ms");
  return j;
}

// For lists whose order is not part of what is checked. Objects compare by their sorted keys, so
// entries with a client_id come out ordered by it.
json sorted(json list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(CockpitSnapshotTest, NewSessionIsEmpty) {
  auto s = SessionState::create("123456", {});
  // Read before the snapshot is taken, so the snapshot's own reading can only be equal or later.
  const std::uint64_t before = now_ms();
  json j = cockpit_snapshot(s);
  // The dump below has 36 keys and server_now_ms is the 37th. A new key in the snapshot must be
  // added in both places.
  EXPECT_EQ(j.size(), 37u);
  EXPECT_GE(j.at("server_now_ms").get<std::uint64_t>(), before);
  j.erase("server_now_ms");
  EXPECT_EQ(j.dump(),
            R"({"active":null,"active_unit":null,"app_stale":[],"beamer_only":false,"closed_standing":null,)"
            R"("clusters":[],"complexes":{},"connected":0,"discussion_sq":null,"excluded_answers":[],)"
            R"("excluded_questions":[],"files_stale":[],"free_grouping":false,"graded":[],"group_answers":null,)"
            R"("group_phase":null,"handouts":[],"idea_groups":[],"join_closed":false,"join_code":"123456",)"
            R"("live_chart":null,"max_devices":500,"participants":[],"paused_remaining_ms":null,"phase":"lobby",)"
            R"("playlist":[],"podium":null,"qa":{"all_allowed":false,"attach_allowed":false,"enabled":false,)"
            R"("hide_below":0,"items":[],"moderated":false,"shown":null,"shown_file":false},"question_lang":"de",)"
            R"("rejected_devices":0,"revealed":null,"review":false,"standing_stations":[],"stations":[],)"
            R"("tempo":{"enabled":false,"votes":[],"window_ms":300000},"unit_matrix":null})");
}

TEST(CockpitSnapshotTest, PersonsSortedByteWiseReservedEntriesOnlyCounted) {
  auto s = SessionState::create("1", {});
  join(s, "c1", "b").short_code = "B123";
  // The last argument is the connection, true when left out; it decides who is counted in
  // "connected".
  join(s, "c2", "A", false).guest = true;
  join(s, "c3", "a");
  join(s, "c4", "Ärger", false);
  join(s, "plenum", "Plenum");
  join(s, "group-x", "Gruppe X");
  join(s, "group-y", "Gruppe Y", false);
  GroupArrangement a;
  // The members are listed c3 before c1, which must not influence the order of the participant
  // list.
  a.groups.push_back({"group-x", "Gruppe X", {"c3", "c1"}, {"a", "b"}, std::nullopt});
  s.group_phase = std::move(a);

  json j = cockpit_snapshot(s);
  EXPECT_EQ(j["connected"], 4);  // c1, c3, plenum, group-x
  // Seven entries joined, but plenum, group-x and group-y stand for shared answers and get no row.
  // Two of them are connected and still count above.
  ASSERT_EQ(j["participants"].size(), 4u);
  EXPECT_EQ(j["participants"][0].dump(),
            R"({"client_id":"c2","code":"","connected":false,"group":null,"group_slot":null,"guest":true,"label":"A"})");
  // The first bytes give the order: A is 0x41, a is 0x61, b is 0x62, and Ä starts with 0xC3 and so
  // comes last.
  EXPECT_EQ(j["participants"][1]["label"], "a");
  EXPECT_EQ(j["participants"][1]["group"], "Gruppe X");
  EXPECT_EQ(j["participants"][1]["group_slot"], "group-x");
  EXPECT_EQ(j["participants"][2]["label"], "b");
  EXPECT_EQ(j["participants"][2]["code"], "B123");
  EXPECT_EQ(j["participants"][3]["label"], "Ärger");  // bytes, not a collation
}

// The list kept between states is the snapshot's as long as nothing it shows changed, and
// is built again when anything it shows did; what it does not show leaves it as it was.
TEST(CockpitSnapshotTest, ParticipantListKeptWhileWhatItShowsStays) {
  // Builds a new state for each case, so that one change cannot hide or cause another.
  auto base = [] {
    auto s = SessionState::create("1", {question(1, "open", S::open)});
    join(s, "c1", "Ada").short_code = "A1";
    join(s, "c2", "Bo", false);
    join(s, "group-x", "Gruppe X");
    GroupArrangement a;
    a.groups.push_back({"group-x", "Gruppe X", {"c1"}, {"Ada"}, std::nullopt});
    s.group_phase = std::move(a);
    return s;
  };
  // "kept" says whether get() must hand back the very same list after the change, not just an
  // equal one.
  struct Case {
    const char* what;
    std::function<void(SessionState&)> change;
    bool kept;
  };
  // Group name and membership count as shown because a person's row carries the group's name and
  // slot. Answers and grades appear in no row, so they must not cause a rebuild.
  const std::vector<Case> cases = {
      {"an answer", [](SessionState& s) { s.participants["c1"].answers[1] = {{"text", "hi"}}; }, true},
      {"a grade", [](SessionState& s) { s.participants["c2"].grades[1] = {}; }, true},
      {"a label", [](SessionState& s) { s.participants["c2"].label = "Bea"; }, false},
      {"a code", [](SessionState& s) { s.participants["c2"].short_code = "B2"; }, false},
      {"a connection", [](SessionState& s) { s.participants["c2"].connected = true; }, false},
      {"a guest", [](SessionState& s) { s.participants["c1"].guest = true; }, false},
      {"a group's name", [](SessionState& s) { s.group_phase->groups[0].name = "Gruppe Y"; }, false},
      {"a member more", [](SessionState& s) { s.group_phase->groups[0].member_ids.push_back("c2"); }, false},
      {"no groups", [](SessionState& s) { s.group_phase.reset(); }, false},
      {"one joins", [](SessionState& s) { join(s, "c3", "Cy"); }, false},
      {"one leaves", [](SessionState& s) { s.participants.erase("c2"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = base();
    ParticipantList list;
    const auto first = list.get(s);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, cockpit_snapshot(s)["participants"]);
    // A second call on an unchanged state must return the same list, which shows that it was kept
    // and not built again.
    EXPECT_EQ(list.get(s), first);
    c.change(s);
    const auto next = list.get(s);
    EXPECT_EQ(next == first, c.kept);
    // Holds in both outcomes: a kept list must still be correct, and a rebuilt one must have
    // picked up the change.
    EXPECT_EQ(*next, cockpit_snapshot(s)["participants"]);
    // The snapshot made for use beside the kept list leaves the participants out, so they have to
    // be added from the list.
    EXPECT_FALSE(cockpit_snapshot_apart(s, no_device_marks()).contains("participants"));
  }
}

// Which question the cockpit shows as open, standing, charted and revealed.
TEST(CockpitSnapshotTest, QuestionSelections) {
  // The four optionals are the expected question ids, and an empty one means that the snapshot has
  // null there. "wall" is looked at only if a chart is expected.
  struct Case {
    const char* name;
    std::vector<LiveQuestion> questions;
    std::function<void(SessionState&)> setup;
    std::optional<std::int64_t> active, standing, chart, revealed;
    bool wall = false;
  };
  // Takes the question by value, so the option is set on a copy that then goes into the case.
  auto live = [](LiveQuestion q) {
    q.options["live_result"] = true;
    return q;
  };
  std::vector<Case> cases;
  // With two open questions and no unit around them there is no single active one, so neither is
  // shown and nothing is charted.
  cases.push_back({"two open outside a unit", {question(1, "scale", S::open), question(2, "scale", S::open)}, {},
                   {}, {}, {}, {}});
  cases.push_back({"poll without live result", {question(1, "poll", S::open)}, {}, 1, {}, {}, {}});
  // For a poll the live_result option decides both things: without it there is no chart, with it
  // there is one and it goes on the wall.
  cases.push_back({"poll with live result", {live(question(1, "poll", S::open))}, {}, 1, {}, 1, {}, true});
  // The same option has no effect on a choice question, as its running counts could hint at the
  // answer.
  cases.push_back({"mc never charted", {live(question(1, "mc_single", S::open))}, {}, 1, {}, {}, {}});
  cases.push_back({"ideas always on the wall", {question(1, "ideas", S::open)}, {}, 1, {}, 1, {}, true});
  // A scale is charted without any option, but only for the cockpit: "wall" stays false.
  cases.push_back({"scale charted off the wall", {question(1, "scale", S::open)}, {}, 1, {}, 1, {}, false});
  // The standing question is found although last_closed is not set, and its chart stays with it.
  // The queued question behind it does not disturb this.
  cases.push_back({"closed question stands", {question(1, "scale", S::closed), question(2, "scale", S::queued)},
                   {}, {}, 1, 1, {}});
  cases.push_back({"dismissed", {question(1, "scale", S::closed)},
                   [](SessionState& s) { s.discussion_dismissed = true; }, {}, {}, {}, {}});
  cases.push_back({"revealed", {question(1, "scale", S::revealed)}, {}, {}, {}, {}, 1});
  // last_closed points to question 2, which is already revealed. Question 1 is still closed but
  // must not come back as the standing one.
  cases.push_back({"last closed revealed hides an earlier closed one",
                   {question(1, "scale", S::closed), question(2, "scale", S::revealed)},
                   [](SessionState& s) { s.last_closed = 2; }, {}, {}, {}, 2});
  // Both are closed, and last_closed decides for question 1 although question 2 comes later in the
  // list.
  cases.push_back({"last closed picks the standing one",
                   {question(1, "scale", S::closed), question(2, "scale", S::closed)},
                   [](SessionState& s) { s.last_closed = 1; }, {}, 1, 1, {}});
  // The fourth argument puts the question into unit 7. Such questions are shown through their
  // unit, so neither the closed one here nor the open one below appears on its own.
  cases.push_back({"closed unit question does not stand", {question(1, "scale", S::closed, 7)}, {}, {}, {}, {}, {}});
  cases.push_back({"open unit question is not active", {question(1, "scale", S::open, 7)}, {}, {}, {}, {}, {}});
  // shown_reveal overrides the position in the list: question 1 is shown although question 2 is
  // revealed too.
  cases.push_back({"shown reveal picks an older one",
                   {question(1, "scale", S::revealed), question(2, "scale", S::revealed)},
                   [](SessionState& s) { s.shown_reveal = 1; }, {}, {}, {}, 1});
  // Both parts are filled at once: question 2 is active and question 1 stays revealed. No chart is
  // expected, since the poll lacks live_result.
  cases.push_back({"reveal stays while another question is open",
                   {question(1, "scale", S::revealed), question(2, "poll", S::open)}, {}, 2, {}, {}, 1});

  auto id_or_null = [](const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); };
  for (auto& c : cases) {
    auto s = SessionState::create("1", c.questions);
    if (c.setup) c.setup(s);
    json j = cockpit_snapshot(s);
    EXPECT_EQ(j["active"].is_null() ? json(nullptr) : j["active"]["sq_id"], id_or_null(c.active)) << c.name;
    EXPECT_EQ(j["closed_standing"].is_null() ? json(nullptr) : j["closed_standing"]["sq_id"], id_or_null(c.standing))
        << c.name;
    EXPECT_EQ(j["revealed"].is_null() ? json(nullptr) : j["revealed"]["sq_id"], id_or_null(c.revealed)) << c.name;
    if (!c.chart) {
      EXPECT_TRUE(j["live_chart"].is_null()) << c.name;
      continue;
    }
    // Stops the test here if there is no chart, because the lines below look into the object.
    ASSERT_TRUE(j["live_chart"].is_object()) << c.name;
    EXPECT_EQ(j["live_chart"]["sq_id"], *c.chart) << c.name;
    EXPECT_EQ(j["live_chart"]["wall"], c.wall) << c.name;
    // The chart must be the state's own result for that question, so the cockpit cannot show other
    // numbers.
    EXPECT_EQ(j["live_chart"]["chart"], s.live_result(*c.chart)) << c.name;
  }
}

TEST(CockpitSnapshotTest, QuestionViewsAreTheCockpitsForm) {
  auto open = question(1, "mc_single", S::open);
  open.deadline_ms = 9000;
  auto s = SessionState::create("1", {open});
  s.question_lang = "en";
  json active = cockpit_snapshot(s)["active"];
  EXPECT_EQ(active["lang"], "en");
  EXPECT_EQ(active["deadline_ms"], 9000);
  // "closed" is present only once it is true; an open question has no such key.
  EXPECT_FALSE(active.contains("closed"));
  EXPECT_FALSE(active["options"].contains("correct"));  // no solution before the reveal

  // The same question moves from "active" to "closed_standing". The solution must stay out there
  // too, since closing is not yet revealing.
  s.questions[0].status = S::closed;
  json standing = cockpit_snapshot(s)["closed_standing"];
  EXPECT_EQ(standing["closed"], true);
  EXPECT_FALSE(standing["options"].contains("correct"));
}

TEST(CockpitSnapshotTest, RevealedCarriesTheReviewPayload) {
  auto s = SessionState::create("1", {question(1, "mc_single", S::revealed)});
  join(s, "p1", "Ada").answers[1] = {{"choice", "A"}};
  s.solution_sent.insert(1);
  json j = cockpit_snapshot(s);
  // The whole object must equal review_data's, so a change to that payload reaches the cockpit
  // without a second form to maintain.
  EXPECT_EQ(j["revealed"], review_data(s, s.questions[0]));
  EXPECT_TRUE(j["revealed"]["solution_sent"].get<bool>());
  EXPECT_EQ(j["revealed"]["options"]["correct"], json::array({"A"}));
}

TEST(CockpitSnapshotTest, DiscussionOnlyBeforeTheQueuedSecondRound) {
  struct Case {
    const char* name;
    std::vector<LiveQuestion> questions;
    std::optional<std::int64_t> last_closed;
    bool want;
  };
  // The fourth argument of question() is the unit, empty for none, and the fifth is the round.
  // Each later row breaks one condition of the first: question 1 closed last, outside a unit and
  // not revealed, with a queued second round right behind it.
  const Case cases[] = {
      {"second round waits", {question(1, "poll", S::closed), question(2, "poll", S::queued, {}, 2)}, 1, true},
      {"second round open", {question(1, "poll", S::closed), question(2, "poll", S::open, {}, 2)}, 1, false},
      {"nothing closed last", {question(1, "poll", S::closed), question(2, "poll", S::queued, {}, 2)}, {}, false},
      {"next is another first round", {question(1, "poll", S::closed), question(2, "poll", S::queued)}, 1, false},
      {"first round revealed", {question(1, "poll", S::revealed), question(2, "poll", S::queued, {}, 2)}, 1, false},
      {"first round in a unit", {question(1, "poll", S::closed, 4), question(2, "poll", S::queued, {}, 2)}, 1, false},
      {"last of the list", {question(1, "poll", S::closed)}, 1, false},
  };
  for (const auto& c : cases) {
    auto s = SessionState::create("1", c.questions);
    s.last_closed = c.last_closed;
    s.current_question = c.last_closed;
    EXPECT_EQ(cockpit_snapshot(s)["discussion_sq"], c.want ? json(1) : json(nullptr)) << c.name;
  }
}

TEST(CockpitSnapshotTest, GroupPhaseWithTasksAndGroupAnswers) {
  auto open_q = question(2, "open", S::closed);
  auto s = SessionState::create("1", {question(1, "mc_single", S::closed), open_q, question(3, "poll", S::queued)});
  join(s, "m1", "Ada");
  join(s, "m2", "Bo");
  join(s, "m3", "Cy");
  join(s, "group-1", "Gruppe 1", false).answers[1] = {{"choice", "B"}};
  s.participants["group-1"].answers[2] = {{"text", "hi"}};
  join(s, "group-2", "Gruppe 2", false);
  GroupArrangement a;
  a.groups.push_back({"group-1", "Gruppe 1", {"m1", "m2"}, {"Ada", "Bo"}, std::string("A")});
  // course-9 is a member id without a joined participant. It must still be listed with its name,
  // as the group's lists are taken over as they are.
  a.groups.push_back({"group-2", "Gruppe 2", {"m3", "course-9"}, {"Cy", "Dee"}, std::nullopt});
  // Slots become positions in the group list. Task 5 gives [1,0] and its first slot gives task_of
  // 1. For task 6 the unknown group-9 is dropped, leaving [0], and since the first slot is the
  // unknown one there is no task_of entry. Task 7 has no slots and keeps an empty list.
  a.task_of[5] = {"group-2", "group-1"};
  a.task_of[6] = {"group-9", "group-1"};
  a.task_of[7] = {};
  a.round = 2;
  a.rounds_total = 3;
  s.group_phase = std::move(a);

  json j = cockpit_snapshot(s);
  EXPECT_EQ(j["group_phase"].dump(),
            R"({"groups":[{"letter":"A","member_ids":["m1","m2"],"members":["Ada","Bo"],"name":"Gruppe 1",)"
            R"("slot":"group-1"},{"letter":null,"member_ids":["m3","course-9"],"members":["Cy","Dee"],)"
            R"("name":"Gruppe 2","slot":"group-2"}],"round":2,"rounds_total":3,)"
            R"("task_groups":{"5":[1,0],"6":[0],"7":[]},"task_of":{"5":1}})");
  // Answers are grouped by question, with the ids as text keys. choice_ids lists all the choices
  // on offer, not the chosen one, and is empty for an open question. Group 2 has answered nothing
  // and gets no entry.
  EXPECT_EQ(j["group_answers"].dump(),
            R"({"1":[{"choice_ids":["A","B"],"name":"Gruppe 1","payload":{"choice":"B"}}],)"
            R"("2":[{"choice_ids":[],"name":"Gruppe 1","payload":{"text":"hi"}}]})");
  // m1, m2 and m3; the two group entries joined unconnected.
  EXPECT_EQ(j["connected"], 3);
}

TEST(CockpitSnapshotTest, EmptyGroupListGivesEmptyObjects) {
  auto s = SessionState::create("1", {question(1, "poll", S::closed)});
  // A group phase that is set but has no groups is not the same as none: the parts must be empty
  // containers here, where a new session has null.
  s.group_phase = GroupArrangement{};
  json j = cockpit_snapshot(s);
  EXPECT_EQ(j["group_answers"], json::object());
  EXPECT_EQ(j["group_phase"]["groups"], json::array());
  EXPECT_EQ(j["group_phase"]["task_of"], json::object());
}

TEST(CockpitSnapshotTest, OpenUnitWithItsMatrix) {
  // Questions 1 and 2 belong to the open unit 7, question 3 stands outside it and is closed.
  auto s = SessionState::create("1", {question(1, "poll", S::open, 7), question(2, "scale", S::open, 7),
                                      question(3, "poll", S::closed)});
  s.complexes[7] = {"Block", "Vorwort", nullptr};
  join(s, "p1", "Bo").answers[2] = 3;
  // An answer to a question outside the unit, which must not turn up in the matrix row.
  s.participants["p1"].answers[3] = 1;
  join(s, "p2", "Ada", false);
  join(s, "plenum", "Plenum");

  json j = cockpit_snapshot(s);
  EXPECT_TRUE(j["active"].is_null());
  // Question 3 is closed, but it does not stand while a unit is open.
  EXPECT_TRUE(j["closed_standing"].is_null());
  EXPECT_EQ(j["active_unit"]["complex_id"], 7);
  EXPECT_EQ(j["active_unit"]["title"], "Block");
  EXPECT_EQ(j["active_unit"]["questions"].size(), 2u);
  // Rows are sorted by label, so Ada precedes Bo although she joined later. Bo's row lists 2 but
  // not 3, and plenum has no row.
  EXPECT_EQ(j["unit_matrix"].dump(),
            R"([{"answered":[],"connected":false,"label":"Ada"},{"answered":[2],"connected":true,"label":"Bo"}])");
  EXPECT_EQ(j["complexes"].dump(), R"({"7":{"i18n":null,"preamble_md":"Vorwort","title":"Block"}})");

  // In a group phase the rows are the groups' shared entries, always connected.
  join(s, "group-1", "Gruppe 1", false).answers[1] = "A";
  GroupArrangement a;
  a.groups.push_back({"group-1", "Gruppe 1", {"p1"}, {"Bo"}, std::nullopt});
  s.group_phase = std::move(a);
  EXPECT_EQ(cockpit_snapshot(s)["unit_matrix"].dump(), R"([{"answered":[1],"connected":true,"label":"Gruppe 1"}])");
}

TEST(CockpitSnapshotTest, StationsNeedAGroupList) {
  // The station is a unit with the negative id -3, which both questions carry.
  auto q1 = question(1, "poll", S::open, -3);
  q1.deadline_ms = 5000;
  auto s = SessionState::create("1", {q1, question(2, "scale", S::open, -3)});
  s.complexes[-3] = {"Station", "", nullptr};
  s.station_ids = {-3};
  // The station is open, but without a group phase there is nobody to assign it to, so the list
  // stays empty.
  EXPECT_EQ(cockpit_snapshot(s)["stations"], json::array());

  join(s, "group-1", "Rot").answers[1] = "A";
  join(s, "group-2", "Blau").answers[1] = "B";
  GroupArrangement a;
  a.groups.push_back({"group-1", "Rot", {}, {}, std::nullopt});
  a.groups.push_back({"group-2", "Blau", {}, {}, std::nullopt});
  // Two groups share one station. They give a single entry with both names joined, and "slot" and
  // "slots" start with the first group.
  a.task_of[1] = {"group-1", "group-2"};
  s.group_phase = std::move(a);
  json j = cockpit_snapshot(s);
  // Both groups answered question 1, which is listed once. The entry's sq_id and deadline_ms are
  // those of question 1, the first of the station.
  EXPECT_EQ(j["stations"].dump(),
            R"([{"answered":[1],"complex_id":-3,"deadline_ms":5000,"group_name":"Rot, Blau",)"
            R"("group_names":["Rot","Blau"],"questions":[{"sq_id":1,"title":"Q1"},{"sq_id":2,"title":"Q2"}],)"
            R"("slot":"group-1","slots":["group-1","group-2"],"sq_id":1,"title":"Station"}])");
  EXPECT_EQ(j["complexes"]["-3"]["title"], "Station");
  EXPECT_EQ(j["standing_stations"], json::array());

  // Closed stations stand until something opens again.
  for (auto& q : s.questions) q.status = S::closed;
  // The id moves from the open to the standing set by hand here, together with the status of the
  // questions.
  s.station_ids.clear();
  s.standing_station_ids = {-3};
  j = cockpit_snapshot(s);
  EXPECT_EQ(j["stations"], json::array());
  ASSERT_EQ(j["standing_stations"].size(), 1u);
  // Question 1 still holds its deadline of 5000, but a standing station must not show one.
  EXPECT_TRUE(j["standing_stations"][0]["deadline_ms"].is_null());
}

TEST(CockpitSnapshotTest, ModerationMapsBecomeLists) {
  auto s = SessionState::create("1", {question(1, "open", S::open), question(2, "ideas", S::queued)});
  auto& p = join(s, "p1", "Ada");
  // The stored text "x" does not appear in the snapshot: only who and which question.
  p.excluded_answers[1] = "x";
  p.grades[1] = {80u, "gut"};
  p.clusters[1] = "Cluster";
  auto& r = join(s, "p2", "Bo");
  // A grade entry may have a comment but no number; it is listed with null and not skipped.
  r.grades[2] = {std::nullopt, "?"};
  s.idea_groups[2] = {"Eins", "Zwei"};
  s.excluded_questions.insert(2);
  s.paused_remaining_ms[1] = 1234;
  s.podium = PodiumShown{json{{"places", json::array()}}, true};

  json j = cockpit_snapshot(s);
  EXPECT_EQ(j["excluded_answers"].dump(), R"([{"client_id":"p1","sq_id":1}])");
  EXPECT_EQ(j["clusters"].dump(), R"([{"client_id":"p1","name":"Cluster","sq_id":1}])");
  // The order of the graded rows is not fixed here, so they are sorted first; client_id decides,
  // which puts p1 before p2.
  EXPECT_EQ(sorted(j["graded"]).dump(), R"([{"client_id":"p1","comment":"gut","grade":80,"sq_id":1},)"
                                        R"({"client_id":"p2","comment":"?","grade":null,"sq_id":2}])");
  // One row per group name, so the id of question 2 repeats; the names keep their stored order.
  EXPECT_EQ(j["idea_groups"].dump(), R"([{"name":"Eins","sq_id":2},{"name":"Zwei","sq_id":2}])");
  EXPECT_EQ(j["excluded_questions"], json::array({2}));
  EXPECT_EQ(j["paused_remaining_ms"], 1234);
  EXPECT_EQ(j["podium"].dump(), R"({"names":true,"view":{"places":[]}})");

  // Only the first open question's remaining time counts.
  s.paused_remaining_ms.clear();
  // Question 2 is only queued, so its 99 must not be shown in place of a time for the open
  // question 1.
  s.paused_remaining_ms[2] = 99;
  EXPECT_TRUE(cockpit_snapshot(s)["paused_remaining_ms"].is_null());
}

TEST(CockpitSnapshotTest, DeviceMarksPickParticipants) {
  // Stands in for the knowledge about devices, which is not part of the session state. One method
  // returns a whole list of ids, the other is asked about a single id.
  struct Marks final : DeviceMarks {
    std::vector<std::string> outdated_apps() const override { return {"p1", "stranger"}; }
    bool lacks_current_files(std::string_view id) const override { return id == "p2"; }
  };
  auto s = SessionState::create("1", {});
  join(s, "p1", "Ada");
  join(s, "p2", "Bo");
  json j = cockpit_snapshot(s, Marks{});
  EXPECT_EQ(j["app_stale"], json::array({"p1"}));  // only ids of this session
  EXPECT_EQ(j["files_stale"], json::array({"p2"}));
  // Without marks passed in, no device counts as outdated.
  EXPECT_EQ(cockpit_snapshot(s)["app_stale"], json::array());
}

TEST(CockpitSnapshotTest, CopiesTheStateFlags) {
  auto s = SessionState::create("654321", {});
  s.beamer_only = s.review = s.free_grouping = s.join_closed = true;
  s.max_devices = 80;
  // The largest 32-bit unsigned value, which must come through without turning negative.
  s.rejected_devices = 4294967295u;
  s.question_lang = "en";
  s.phase = Phase::ended;
  s.tempo.enabled = true;
  json j = timeless(s);
  // The failing key is printed, since the four checks share one line.
  for (const char* key : {"beamer_only", "review", "free_grouping", "join_closed"}) EXPECT_EQ(j[key], true) << key;
  EXPECT_EQ(j["max_devices"], 80);
  EXPECT_EQ(j["rejected_devices"], 4294967295u);
  EXPECT_EQ(j["question_lang"], "en");
  EXPECT_EQ(j["phase"], "ended");
  EXPECT_EQ(j["tempo"]["enabled"], true);
}

}  // namespace
}  // namespace hw::session
