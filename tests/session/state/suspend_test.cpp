/*
 * Round-trips a live session through the JSON that is stored when it is suspended. The tests fill
 * a session with full_state, write it with suspend_session and to_json, then lay the parsed text
 * over the session from_database builds, as a resume does. What the stored object lacks comes from
 * that base session or from a ResumeSource, which supplies the wall's next number and a loader for
 * a group round. The order matters: suspend_session clears the running deadline, so the expected
 * object is taken after it. Damaged members are expected to fall back one by one without failing
 * the resume, while a database error does fail it.
 */
#include "session/state/suspend.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "session/state/state.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// Keeps sq_id and question_id apart: question 3 carries question_id 30, so code that mixes up the
// two ids gets a different number.
LiveQuestion make_question(std::int64_t sq_id, std::string_view qtype, QuestionStatus status,
                           std::optional<std::int64_t> unit = std::nullopt) {
  return test::live_question(sq_id, {.type = test::type_named(qtype), .status = status, .unit = unit,
                                     .question_id = sq_id * 10, .title = "Q" + std::to_string(sq_id)});
}

LiveParticipant person(std::string id, std::string label) {
  LiveParticipant p;
  p.client_id = id;
  p.label = std::move(label);
  return p;
}

// Questions 1 and 2 share unit 5, question 3 has the negative unit -1 and question 4 has none. The
// written form splits on this: unit 5 ends up in blocks with sq_ids [1,2], unit -1 in
// repeat_blocks with [3].
std::vector<LiveQuestion> base_questions() {
  auto a = make_question(1, "mc_single", QuestionStatus::revealed, 5);
  a.options = json{{"choices", json::array({json{{"id", "a"}, {"correct", true}}, json{{"id", "b"}}})}};
  return {a, make_question(2, "wordcloud", QuestionStatus::closed, 5), make_question(3, "open", QuestionStatus::open, -1),
          make_question(4, "poll", QuestionStatus::queued)};
}

// A state with every saved member set to something other than its default.
SessionState full_state() {
  SessionState s = SessionState::create("123456", base_questions());
  // Set only to be cleared: the round-trip test checks that suspend_session has removed it.
  s.questions[2].deadline_ms = 99;
  s.complexes.emplace(5, UnitTexts{"Unit", "pre", json{{"en", {{"title", "U"}}}}});
  s.complexes.emplace(-1, UnitTexts{"Again", "", nullptr});
  s.participants.emplace("c1", person("c1", "Ann"));
  s.participants.emplace("c2", person("c2", "Ben"));
  // Ann alone gets a pick count. Ben stays at zero and must be absent from the written picked
  // object, which reads {"c1":3}.
  s.participants.at("c1").picked = 3;
  s.participants.at("c1").answers.emplace(1, json{{"choice", "a"}});
  s.beamer_only = s.review = s.join_closed = true;
  s.followup_days = 7;
  s.add_handout("Read this", {}, HandoutAn::alle());
  // This plan is set first so that the second set_group_plan call below replaces it. That leaves
  // group-x with its member c2 in former_groups; with a single plan that member would have nothing
  // to show.
  GroupArrangement old;
  old.groups.push_back(LiveGroup{"group-x", "X", {"c2"}, {"Ben"}, std::nullopt});
  s.set_group_plan(old);
  GroupArrangement a;
  a.groups.push_back(LiveGroup{"group-1", "Red", {"c1", "c2"}, {"Ann", "Ben"}, "A"});
  a.groups.push_back(LiveGroup{"group-2", "Blue", {}, {}, std::nullopt});
  // Deliberately not in alphabetical order. The list of groups for a task keeps its order in the
  // written form, unlike hidden terms and sent solutions, which are sorted.
  a.task_of.emplace(3, std::vector<std::string>{"group-2", "group-1"});
  a.round = 2;
  a.rounds_total = 3;
  s.set_group_plan(a);
  // Question 3 is entered before question 1, while the written list must put 1 first. The value
  // repeats the question id beside the name, and each entry is written as key, question and name,
  // such as ["group-1",1,"Ben"].
  s.group_answers.emplace(group_answer_key("group-1", 3), std::pair<std::int64_t, std::string>{3, "Ann"});
  s.group_answers.emplace(group_answer_key("group-1", 1), std::pair<std::int64_t, std::string>{1, "Ben"});
  s.station_ids = {5, -1};
  s.standing_station_ids = {7};
  // The unsorted order here, and zeta before alpha below, give the sorting in the written form
  // something to do.
  s.solution_sent = {3, 1};
  s.hidden_terms[2].insert("zeta");
  s.hidden_terms[2].insert("alpha");
  s.hidden_terms[4];  // every term shown again: not saved
  // Only the names flag is saved, as {"names":false}. The view is not part of the object, yet a
  // resumed session must arrive at the same one.
  s.restore_podium(false);
  return s;
}

// The fresh state a resume builds from the database: same questions without
// their units, the real participants with their stored pick counts.
SessionState from_database(const SessionState& saved, std::uint32_t stored_picked = 0) {
  auto qs = base_questions();
  // Units are removed so that a unit found after the resume can only have come from the saved
  // blocks.
  for (auto& q : qs) q.complex_id.reset();
  SessionState s = SessionState::create("123456", qs);
  for (const auto& [id, p] : saved.participants) {
    // Entries that stand for groups are skipped, since the database part of a resume knows only
    // real people. Applying the saved group phase has to add them again.
    if (!saved.is_real_participant(id)) continue;
    LiveParticipant copy = person(p.client_id, p.label);
    copy.answers = p.answers;
    // With the default 0, a count of 3 after the resume proves that the suspend object supplied
    // it. Other tests pass 4 to see whether the stored count survives.
    copy.picked = stored_picked;
    s.participants.emplace(id, std::move(copy));
  }
  return s;
}

TEST(SuspendStateTest, FullStateReadsBackUnchanged) {
  SessionState s = full_state();
  // The nesting is rounds, round, group, member, so rounds[0][0][0] is the pair c1 and Ann.
  // json::array is spelled out because nlohmann turns a braced list of pairs that start with a
  // string into an object: {{"c1","Ann"}} would become {"c1":"Ann"}.
  json payload = {{"groups_plan", {{"coverage", 0.75}, {"rounds", json::array({json::array({json::array(
                                                                {json::array({"c1", "Ann"})})})})}}},
                  {"group_set_id", 12},
                  {"relay_key", "k3y"},
                  {"relay_host_token", "t0k"}};
  SuspendState saved = suspend_session(s, payload);
  // suspend_session changes the session it is given and does not just read it, so the object to
  // compare with is taken afterwards.
  EXPECT_FALSE(s.questions[2].deadline_ms);
  json first = s.suspend_state();
  // A tripwire for new members: whoever adds one to the saved state has to change this count, and
  // should then also give it a value other than its default in full_state, or the round trip
  // proves nothing about it.
  ASSERT_EQ(first.size(), 20u);

  std::string text = to_json(saved, Secrets::keep);
  SessionState back = from_database(s);
  // The empty source has no database behind it, so the group phase and the other members checked
  // below must come from the text alone.
  auto extras = apply_suspend_state(back, parse_suspend_json(text), {});
  ASSERT_TRUE(extras);
  EXPECT_EQ(back.suspend_state(), first);
  // Compares more strictly than the line above. nlohmann treats 1 and 1.0 as equal, but they dump
  // as different text, so this also catches a number that changed its type on the way.
  EXPECT_EQ(back.suspend_state().dump(), first.dump());

  ASSERT_TRUE(extras->plan);
  EXPECT_EQ(extras->plan->coverage, 0.75);
  ASSERT_EQ(extras->plan->rounds.size(), 1u);
  EXPECT_EQ(extras->plan->rounds[0][0][0], (GroupsPlan::Member{"c1", "Ann"}));
  // The flag stays false because the column held a plan. It becomes true when the groups_plan
  // member is missing, as in the test of invalid columns.
  EXPECT_FALSE(extras->plan_from_stored_groups);
  EXPECT_EQ(extras->group_set_id, 12);
  EXPECT_EQ(extras->relay_key, "k3y");
  EXPECT_EQ(extras->relay_host_token, "t0k");
  EXPECT_EQ(back.questions[0].complex_id, 5);
  EXPECT_EQ(back.questions[2].complex_id, -1);
  EXPECT_EQ(back.participants.at("c1").picked, 3u);
  ASSERT_TRUE(back.podium);
  EXPECT_FALSE(back.podium->names);
  EXPECT_EQ(back.podium->view, s.podium->view);
}

// Pins the exact shape of the stored members, since suspended sessions are read back from this
// text. Sets come out sorted although full_state filled them out of order, and the emptied term
// set of question 4 leaves no trace.
TEST(SuspendStateTest, WrittenFormIsSortedAndCompact) {
  SessionState s = full_state();
  json o = s.suspend_state();
  EXPECT_EQ(o["hidden_terms"], json::parse(R"({"2":["alpha","zeta"]})"));
  EXPECT_EQ(o["picked"], json::parse(R"({"c1":3})"));
  EXPECT_EQ(o["solution_sent"], json::parse("[1,3]"));
  EXPECT_EQ(o["group_answer_by"], json::parse(R"([["group-1",1,"Ben"],["group-1",3,"Ann"]])"));
  EXPECT_EQ(o["former_groups"], json::parse(R"({"group-x":["c2"]})"));
  EXPECT_EQ(o["blocks"], json::parse(R"([{"complex_id":5,"i18n":{"en":{"title":"U"}},"preamble_md":"pre",
                                          "sq_ids":[1,2],"title":"Unit"}])"));
  EXPECT_EQ(o["repeat_blocks"][0]["sq_ids"], json::parse("[3]"));
  EXPECT_EQ(o["group_phase"]["task_of"], json::parse(R"({"3":["group-2","group-1"]})"));
  // A group without a letter is written with null, and the reader must turn a group without one
  // back into an empty optional.
  EXPECT_EQ(o["group_phase"]["groups"][1]["letter"], nullptr);
  EXPECT_EQ(o["podium"], json::parse(R"({"names":false})"));
  std::string text = to_json(SuspendState{o}, Secrets::keep);
  // find returns the first blank, and "Read" has four letters, so the expected index is the gap
  // inside the handout text. A blank after an earlier colon or comma would give a smaller index.
  EXPECT_EQ(text.find(' '), text.find("Read this") + 4);  // the only blank is inside a text
  // The quotes belong to the search: without the leading one, "repeat_blocks" could match as well.
  EXPECT_LT(text.find("\"beamer_only\""), text.find("\"blocks\""));
}

// The round number and the total live inside the group phase, so without a phase all three read as
// null.
TEST(SuspendStateTest, NoGroupPhaseStoresNulls) {
  SessionState s = SessionState::create("1", {});
  json o = s.suspend_state();
  EXPECT_EQ(o["group_phase"], nullptr);
  EXPECT_EQ(o["group_round"], nullptr);
  EXPECT_EQ(o["rounds_total"], nullptr);
  EXPECT_EQ(o["podium"], nullptr);
}

// One saved object yields both texts, so the choice is made at each to_json call and the object
// itself still holds the keys. Searching for "relay_" checks that the member names are gone too,
// not just their values. group_set_id must survive although it is null, so omitting secrets is not
// the same as dropping empty members.
TEST(SuspendStateTest, SecretsAreLeftOutOfEveryOtherCopy) {
  SessionState s = full_state();
  SuspendState saved = suspend_session(s, json{{"relay_key", "secret-key"}, {"relay_host_token", "secret-token"},
                                               {"group_set_id", nullptr}, {"groups_plan", nullptr}});
  std::string kept = to_json(saved, Secrets::keep);
  std::string omitted = to_json(saved, Secrets::omit);
  EXPECT_NE(kept.find("secret-key"), std::string::npos);
  EXPECT_EQ(omitted.find("secret-key"), std::string::npos);
  EXPECT_EQ(omitted.find("secret-token"), std::string::npos);
  EXPECT_EQ(omitted.find("relay_"), std::string::npos);
  EXPECT_NE(omitted.find("group_set_id"), std::string::npos);
}

// The payload is laid over the session's own members, so on a shared name it wins: full_state sets
// review to true and the object ends up with false. A payload that is no object, such as an array,
// adds nothing.
TEST(SuspendStateTest, PayloadReplacesMembersOfTheSameName) {
  SessionState s = full_state();
  SuspendState saved = suspend_session(s, json{{"review", false}, {"relay_key", "k"}});
  EXPECT_EQ(saved.object["review"], false);
  EXPECT_EQ(saved.object["relay_key"], "k");
  EXPECT_EQ(suspend_session(s, json::array()).object, s.suspend_state());
}

TEST(SuspendStateTest, InvalidColumnResumesWithDefaults) {
  // Three ways for a column to be unusable: absent, not JSON, and valid JSON that is no object.
  // Each must act like an empty object and still let the resume succeed.
  for (std::optional<std::string_view> column : {std::optional<std::string_view>{}, std::optional<std::string_view>{"{not json"},
                                                 std::optional<std::string_view>{"[1,2]"}}) {
    SessionState s = from_database(full_state(), 4);
    // The loader only raises this flag. No group_round was saved, so the resume must not ask for a
    // round at all.
    bool consulted = false;
    ResumeSource db{std::nullopt, [&](std::int64_t) -> hw::Result<StoredRound> {
                      consulted = true;
                      return StoredRound{};
                    }};
    auto extras = apply_suspend_state(s, parse_suspend_json(column), db);
    ASSERT_TRUE(extras);
    EXPECT_FALSE(s.beamer_only || s.review || s.join_closed || s.free_grouping);
    EXPECT_EQ(s.followup_days, 0u);
    EXPECT_TRUE(s.handouts.empty());
    EXPECT_FALSE(s.group_phase);
    EXPECT_FALSE(s.podium);
    EXPECT_FALSE(consulted);
    EXPECT_EQ(s.participants.at("c1").picked, 4u);  // the stored count stays
    EXPECT_TRUE(extras->plan_from_stored_groups);
    EXPECT_FALSE(extras->relay_key || extras->relay_host_token || extras->group_set_id);
  }
}

// Each row stores one damaged or unusual object and checks what is left of it. Every row starts
// from a new session with stored pick counts of 4 and question 1 already in unit 5, so a row can
// also show that an earlier value was kept.
TEST(SuspendStateTest, ReadsEachMemberTolerantly) {
  struct Case {
    const char* stored;
    std::function<void(const SessionState&, const ResumeExtras&)> check;
  };
  // followup_days is limited to 0 to 30 and must be a JSON integer: 45 becomes 30 and -1 becomes
  // 0, while 2.5 and 3e0 parse as floating point and count as missing. The two long numbers sit on
  // the edge of 64 bits. 18446744073709551615 still fits an unsigned integer and is cut to 30; one
  // more no longer fits, is parsed as floating point and gives 0.
  const std::vector<Case> cases = {
      {R"({"followup_days":45})", [](auto& s, auto&) { EXPECT_EQ(s.followup_days, 30u); }},
      {R"({"followup_days":-1})", [](auto& s, auto&) { EXPECT_EQ(s.followup_days, 0u); }},
      {R"({"followup_days":2.5})", [](auto& s, auto&) { EXPECT_EQ(s.followup_days, 0u); }},
      {R"({"followup_days":18446744073709551615})", [](auto& s, auto&) { EXPECT_EQ(s.followup_days, 30u); }},
      {R"({"followup_days":18446744073709551616})", [](auto& s, auto&) { EXPECT_EQ(s.followup_days, 0u); }},
      {R"({"followup_days":3e0})", [](auto& s, auto&) { EXPECT_EQ(s.followup_days, 0u); }},
      {R"({"beamer_only":"yes","review":1})", [](auto& s, auto&) { EXPECT_FALSE(s.beamer_only || s.review); }},
      {R"({"podium":{"names":false}})",
       [](auto& s, auto&) {
         ASSERT_TRUE(s.podium);
         EXPECT_FALSE(s.podium->names);
       }},
      {R"({"podium":{"names":"x"}})", [](auto& s, auto&) { EXPECT_FALSE(s.podium); }},
      {R"({"free_grouping":true})",
       [](auto& s, auto&) {
         // Free grouping without a saved phase still needs one for people to join, so an empty
         // phase is created.
         EXPECT_TRUE(s.free_grouping);
         ASSERT_TRUE(s.group_phase);
         EXPECT_TRUE(s.group_phase->groups.empty());
       }},
      {R"({"group_phase":{"groups":[{"name":"n"},{"slot":"group-1","name":"Red","member_ids":["c1",3]}],
           "task_of":{"+3":["group-1",1],"x":["a"],"4":"no"}}})",
       [](auto& s, auto&) {
         ASSERT_TRUE(s.group_phase);
         // The first group has no slot and is dropped, the second stays. Inside it the number 3 is
         // removed from member_ids, because ids are text.
         ASSERT_EQ(s.group_phase->groups.size(), 1u);
         const auto& g = s.group_phase->groups[0];
         EXPECT_EQ(g.member_ids, std::vector<std::string>{"c1"});
         EXPECT_FALSE(g.letter);
         EXPECT_EQ(s.group_phase->round, 1);
         EXPECT_EQ(s.group_phase->rounds_total, 1);
         // Three keys shrink to one: "+3" is read as 3, "x" is no number, and "4" holds text where
         // a list is needed. The list under 3 loses its number 1 and keeps group-1.
         ASSERT_EQ(s.group_phase->task_of.size(), 1u);
         EXPECT_EQ(s.group_phase->task_of.at(3), std::vector<std::string>{"group-1"});
         EXPECT_TRUE(s.participants.contains("group-1"));
       }},
      {R"({"groups_plan":{"coverage":0.5}})", [](auto&, auto& x) {
         // A plan member that is present but unreadable differs from a missing one: there is no
         // plan, and the flag for deriving it from stored groups stays false.
         EXPECT_FALSE(x.plan);
         EXPECT_FALSE(x.plan_from_stored_groups);
       }},
      {R"({"picked":{"c1":0,"c2":-3}})",
       [](auto& s, auto&) {
         // A saved 0 is a real value and replaces the stored 4. The -3 is rejected, so Ben keeps
         // his 4.
         EXPECT_EQ(s.participants.at("c1").picked, 0u);
         EXPECT_EQ(s.participants.at("c2").picked, 4u);
       }},
      {R"({"hidden_terms":{"2":["a",5,"b"],"":["x"],"99999999999999999999":["y"],"3":"z"},"solution_sent":[1,"2",3.5,4]})",
       [](auto& s, auto&) {
         // Only key 2 survives. The empty key is no number, the key of twenty digits overflows 64
         // bits, and key 3 holds no list. Among the terms of key 2 the 5 is dropped, which leaves
         // two.
         ASSERT_EQ(s.hidden_terms.size(), 1u);
         EXPECT_EQ(s.hidden_terms.at(2).size(), 2u);
         std::vector<std::int64_t> sent(s.solution_sent.begin(), s.solution_sent.end());
         // Sorted so that the comparison does not rest on the container's own order.
         std::sort(sent.begin(), sent.end());
         EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 4}));
       }},
      {R"({"group_answer_by":[["group-1",3,"Ann"],["bad"]],"former_groups":{"g":["a",1]}})",
       [](auto& s, auto&) {
         // These two members are taken whole or not at all: one bad entry discards the valid
         // group-1 entry beside it, unlike the lists above, which lose just the bad element.
         EXPECT_TRUE(s.group_answers.empty());
         EXPECT_TRUE(s.former_groups.empty());
       }},
      {R"({"blocks":[{"complex_id":9,"sq_ids":[1],"title":"T"},{"complex_id":1.5,"sq_ids":[2]}],
           "repeat_blocks":[{"complex_id":-2,"sq_ids":[1,3],"title":7}]})",
       [](auto& s, auto&) {
         // Question 1 already had the playlist's unit 5; the repeat run still takes it.
         EXPECT_FALSE(s.complexes.contains(9));
         EXPECT_EQ(s.questions[0].complex_id, -2);
         EXPECT_EQ(s.questions[2].complex_id, -2);
         // The block for question 2 has 1.5 as its unit id, which is no integer, so the whole
         // block is ignored.
         EXPECT_FALSE(s.questions[1].complex_id);
         // A title of the wrong type becomes empty text and does not cost the block its place.
         EXPECT_EQ(s.complexes.at(-2).title, "");
         EXPECT_EQ(s.complexes.at(-2).i18n, nullptr);
       }},
      {R"({"handouts":[{"bad":1}],"qa":{"nonsense":true},"group_set_id":"7","relay_key":5})",
       [](auto& s, auto& x) {
         EXPECT_TRUE(s.handouts.empty());
         // An unreadable wall is replaced by a default one as a whole.
         EXPECT_EQ(s.qa.to_value(), QaWall{}.to_value());
         EXPECT_FALSE(x.group_set_id || x.relay_key);
       }},
  };
  for (const auto& c : cases) {
    SessionState s = from_database(full_state(), 4);
    s.questions[0].complex_id = 5;
    s.complexes.emplace(5, UnitTexts{"Playlist", "", nullptr});
    auto extras = apply_suspend_state(s, parse_suspend_json(c.stored), {});
    ASSERT_TRUE(extras) << c.stored;
    // The checks run inside the lambdas, where a failure would name just the lambda's line. The
    // trace adds the stored text so that the row can be found.
    SCOPED_TRACE(c.stored);
    c.check(s, *extras);
  }
}

TEST(SuspendStateTest, RoundWithoutGroupPhaseComesFromTheDatabase) {
  // Records each round the loader is asked for, so the test can tell a call for round 2 from no
  // call and from repeated calls.
  std::vector<std::int64_t> asked;
  ResumeSource db{std::nullopt, [&](std::int64_t round) -> hw::Result<StoredRound> {
                    asked.push_back(round);
                    StoredRound r;
                    r.groups.push_back(LiveGroup{"group-7", "G", {"c1"}, {"Ann"}, std::nullopt});
                    r.task_of.emplace(3, std::vector<std::string>{"group-7"});
                    return r;
                  }};
  SessionState s = from_database(full_state());
  ASSERT_TRUE(apply_suspend_state(s, json::parse(R"({"group_round":2,"group_phase":null})"), db));
  EXPECT_EQ(asked, std::vector<std::int64_t>{2});
  ASSERT_TRUE(s.group_phase);
  EXPECT_EQ(s.group_phase->round, 2);
  // No rounds_total was saved, so the total equals the round that was loaded, here 2.
  EXPECT_EQ(s.group_phase->rounds_total, 2);
  EXPECT_EQ(s.group_phase->task_of.at(3), std::vector<std::string>{"group-7"});

  // An object without groups: no phase, and the database is not asked.
  asked.clear();
  SessionState t = from_database(full_state());
  ASSERT_TRUE(apply_suspend_state(t, json::parse(R"({"group_round":2,"group_phase":{"groups":[]}})"), db));
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(t.group_phase);

  // A loader that fails must fail the whole resume, in contrast to damaged JSON, which is
  // tolerated. The object below has no group_phase member at all, so a missing one leads to the
  // database just like null.
  ResumeSource failing{std::nullopt, [](std::int64_t) -> hw::Result<StoredRound> {
                         return hw::fail(hw::AppError::db(hw::DbError{1, "gone"}));
                       }};
  SessionState u = from_database(full_state());
  EXPECT_FALSE(apply_suspend_state(u, json::parse(R"({"group_round":1})"), failing));
}

TEST(SuspendStateTest, WallNumberingAndShownEntry) {
  SessionState s = from_database(full_state());
  s.qa.shown = 1;
  // With no saved object the next number still comes from the source, 41 here, and the entry on
  // show is cleared although the session had it set.
  ASSERT_TRUE(apply_suspend_state(s, nullptr, ResumeSource{41, {}}));
  EXPECT_EQ(s.qa.next_id, 41u);
  EXPECT_FALSE(s.qa.shown);

  // The entry on show goes, whether a file was on show stays as saved.
  SessionState t = from_database(full_state());
  ASSERT_TRUE(apply_suspend_state(
      t, json::parse(R"({"qa":{"enabled":true,"moderated":false,"all_allowed":true,"attach_allowed":false,
                       "hide_below":0,"items":[],"next_id":7,"shown":3,"shown_file":true}})"),
      ResumeSource{12, {}}));
  // The source's 12 wins over the saved 7, so numbers given out after the saved value was written
  // are not used twice.
  EXPECT_EQ(t.qa.next_id, 12u);
  EXPECT_FALSE(t.qa.shown);
  EXPECT_TRUE(t.qa.shown_file);
}

}  // namespace
}  // namespace hw::session
