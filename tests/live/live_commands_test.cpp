// The running session's commands through the command table, on a session started by
// the manager: what each answers (null, a value, or the error record), the argument
// kinds the frame refuses before anything is sent, and what reaches the engine.
#include <gtest/gtest.h>

#include "live/forwarder.hpp"
#include "live/join_code.hpp"
#include "live_fixture.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// Runs the session commands by name with JSON arguments and compares what comes back with the
// effects the engine and the database show. `call` hands over one command and waits for its
// answer, while `join` and `answer` act as participants and go straight to the engine. Effects are
// read through `snapshot`, which merges the state messages caught by the sink, or through SQL.
// `start` has to come first wherever a running session is needed, and its two default questions
// then carry the ids 1 and 2. The step tables run top to bottom on one session, so a row relies on
// the state the earlier rows left.
constexpr const char* kUnknown = "Unbekannte Frage";
// The grading test expects this one text both for a grade outside 0 to 100 and for a cluster or
// idea group name that is blank or too long.
constexpr const char* kInvalidAnswer = "Die Antwort ist ungültig oder zu lang";

// Arguments of the wrong kind are the frame's plain text; the engine never sees them.
TEST_F(LiveCommands, ArgumentsOfTheWrongKindAreRefusedBeforeTheEngine) {
  // With a session running, a refusal cannot come from the lack of one, and the closing check has
  // a playlist to look at.
  start();
  struct Case {
    const char* command;
    json args;
    const char* key;
    // Set where the key is absent altogether, which has its own wording. A key that is present but
    // null, such as the `sqId` case below, is a wrong kind and leaves the flag off.
    bool missing = false;
  };
  // The values sit just beside an accepted kind. 3.0 is written out as a float, so a whole value
  // does not make it an integer; 9223372036854775808.0 is 2^63, one past the signed 64-bit range;
  // 4294967296 is 2^32, one past an unsigned 32-bit one. Assignments must be a list of pairs:
  // `[[5]]` is too short, `[[5, 0, 1]]` too long, and `[12, 1]` holds no pairs.
  const std::vector<Case> cases = {
      {"session_open_question", {{"sqId", 3.0}}, "sqId"},
      {"session_open_question", {{"sqId", "1"}}, "sqId"},
      {"session_open_question", {{"sqId", nullptr}}, "sqId"},
      {"session_open_question", json::object(), "sqId", true},
      {"session_open_question", {{"sqId", 1}, {"timerS", -5}}, "timerS"},
      {"session_open_question", {{"sqId", 1}, {"timerS", 2.5}}, "timerS"},
      {"session_reveal", {{"sqId", 9223372036854775808.0}}, "sqId"},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", "x"}, {"grade", 50.0}}, "grade"},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", "x"}, {"grade", "50"}}, "grade"},
      {"session_idea_group", {{"sqId", 1}, {"clientId", "x"}, {"idx", 1.0}, {"name", ""}}, "idx"},
      {"session_idea_group", {{"sqId", 1}, {"clientId", "x"}, {"idx", -1}, {"name", ""}}, "idx"},
      {"session_exclude_question", {{"sqId", 1}, {"excluded", 1}}, "excluded"},
      {"session_exclude_question", {{"sqId", 1}}, "excluded", true},
      {"session_exclude_answer", {{"sqId", 1}, {"clientId", nullptr}, {"excluded", true}}, "clientId"},
      {"session_groups_round", {{"round", -1}}, "round"},
      {"session_groups_round", {{"round", 4294967296}}, "round"},
      {"session_groups_round", {{"round", 1}, {"taskAssignments", json::parse("[[12, 1.0]]")}}, "taskAssignments"},
      {"session_groups_round", {{"round", 1}, {"taskAssignments", json::parse("[12, 1]")}}, "taskAssignments"},
      {"session_open_stations", {{"assignments", json::parse("[[5]]")}}, "assignments"},
      {"session_open_stations", {{"assignments", json::parse("[[5, 0, 1]]")}}, "assignments"},
      {"session_open_stations", {{"assignments", json::parse("[[5.0, 0]]")}}, "assignments"},
      {"session_open_stations", {{"assignments", json::parse("[[5, -1]]")}}, "assignments"},
      {"session_open_stations", {{"assignments", json::parse("[[5, 0]]")}, {"timerS", -1}}, "timerS"},
      {"session_qa_action", {{"id", 1}, {"action", "Show"}}, "action"},
      {"session_qa_action", {{"id", 1}, {"action", 3}}, "action"},
      {"session_qa_hide_below", {{"n", 2.5}}, "n"},
      {"session_qa_hide_below", {{"n", -1}}, "n"},
      {"session_qa_tag", {{"id", 3.0}, {"tag", "x"}}, "id"},
      {"session_tempo_set", {{"enabled", 0}}, "enabled"},
      {"session_move_member", {{"label", nullptr}}, "label"},
      {"session_move_to_group", {{"clientId", "x"}, {"letter", 1}}, "letter"},
      {"session_send_files", {{"files", json::object()}, {"groups", json::array()}, {"clients", json::array()}}, "files"},
      {"session_send_files", {{"files", json::array()}, {"groups", json::array({1})}, {"clients", json::array()}},
       "groups"},
      {"session_append_playlist_items", {{"questionIds", json::array({1})}, {"playlistItemIds", json::array({0})},
                                         {"repeatRun", 4294967296}}, "repeatRun"},
      {"handout_add_bytes", {{"name", "a.txt"}}, "dataBase64", true},
  };
  for (const auto& c : cases) {
    // Names the command and its arguments in a failure, since the checks below are shared by all
    // the cases.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    // An argument fault is a bare string and an engine or manager refusal is a record. `message()`
    // reads both, so the kind has to be checked before the text is taken.
    ASSERT_TRUE(r.body.is_string()) << r.body.dump();
    const std::string text = r.message();
    // `rfind` with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("invalid args", 0), 0u) << text;
    // The offending key is expected in backticks, so a name that merely turns up elsewhere in the
    // text does not count.
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
    if (c.missing) {
      EXPECT_NE(text.find(std::string("missing required key ") + c.key), std::string::npos) << text;
    }
  }
  // Nothing of it reached the engine: both questions are still queued.
  const json snap = snapshot([](const json& s) { return s.contains("playlist"); });
  // Asserting the count first keeps the loop below from passing on an empty playlist.
  ASSERT_EQ(snap["playlist"].size(), 2u);
  for (const auto& q : snap["playlist"]) EXPECT_EQ(q["status"], "queued");
}

// Without a session every command that talks to the engine gives the manager's text, in
// the interface language; the reading commands answer their empty value.
TEST_F(LiveCommands, WithoutASessionTheCommandsSayThereIsNone) {
  // These arguments are well formed, so they pass the frame and the answer comes from the missing
  // session. That includes a grade of -1: it is a valid integer here, and its range is checked
  // only once an engine is there to refuse it.
  const std::vector<std::pair<const char*, json>> asks = {
      {"session_open_question", {{"sqId", 1}}},
      {"session_reveal", {{"sqId", 1}}},
      {"session_set_deadline", json::object()},
      {"session_close_stations", json::object()},
      {"session_set_beamer_only", {{"on", true}}},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", "x"}, {"grade", -1}}},
      {"session_qa_set", {{"enabled", true}, {"moderated", false}, {"allAllowed", true}}},
      {"session_qa_action", {{"id", 1}, {"action", "show"}}},
      {"session_pick", {{"onlyAnsweredActive", false}}},
      {"session_review_data", {{"sqId", 1}}},
      {"session_confidence", {{"sqId", 1}}},
      {"session_groups_round", {{"round", 1}}},
      {"session_move_member", {{"label", "Ada"}}},
      {"session_guest_to_course", {{"clientId", "x"}, {"name", "Ada"}}},
      {"session_send_files", {{"files", json::array()}, {"text", "x"}, {"groups", json::array()}, {"clients", json::array()}}},
      {"session_append_playlist_items", {{"questionIds", json::array({1})}, {"playlistItemIds", json::array({0})}}},
  };
  for (const char* lang : {"de", "en"}) {
    // The language is global and is switched without a restart. The fixture's `TearDown` puts
    // German back, so the last value set here does not leak into the next test.
    i18n::set_lang(lang);
    for (const auto& [name, a] : asks) {
      SCOPED_TRACE(std::string(lang) + " " + name);
      const Reply r = call(name, a);
      EXPECT_FALSE(r.ok);
      // `code()` is empty for a plain-text answer, so this also rules out that the frame refused
      // the arguments.
      EXPECT_EQ(r.code(), "invalid");
      EXPECT_EQ(r.message(), std::string(lang) == "de" ? "Keine laufende Session" : "No running session");
    }
  }
  // A refusal carries a text or a record as its body, so comparing the body with null or an empty
  // list also shows that the command was not refused.
  EXPECT_EQ(call("session_request_state").body, nullptr);
  EXPECT_EQ(call("session_group_sets").body, json::array());
  EXPECT_EQ(call("session_groups_plan_current").body, nullptr);
  EXPECT_EQ(call("session_next_playlist_entries").body, nullptr);
  // Asking for the state without a session must not send the windows a message either.
  EXPECT_TRUE(sink_.named("session://state").empty());
}

// The main road of a question and the engine's refusals, which stay German whatever the
// interface language.
TEST_F(LiveCommands, QuestionFlowAnswersNullOrTheEnginesGermanRefusal) {
  start();
  // English is set so that the German refusals below can only pass if they do not follow the
  // interface language.
  i18n::set_lang("en");
  struct Step {
    const char* command;
    json args;
    const char* refusal;  // null: success with null
  };
  // The order of the rows is the test. Question 1 goes from queued to open, closed and revealed,
  // and its solution can be sent only after the reveal. Opening the open question again, revealing
  // twice and excluding twice all succeed, while a second close is refused. While question 1 is
  // open, neither question 2 nor the stations can open. Setting a deadline with nothing open still
  // answers null.
  const std::vector<Step> steps = {
      {"session_open_question", {{"sqId", 99}}, kUnknown},
      {"session_reveal", {{"sqId", 1}}, kNotNow},
      {"session_open_question", {{"sqId", 1}, {"timerS", 60}}, nullptr},
      {"session_open_question", {{"sqId", 2}}, "Es ist bereits eine andere Frage geöffnet"},
      {"session_open_question", {{"sqId", 1}}, nullptr},
      {"session_reveal", {{"sqId", 1}}, kNotNow},
      {"session_open_stations", {{"assignments", json::parse("[[5, 0]]")}}, "Es ist bereits eine andere Frage geöffnet"},
      {"session_set_deadline", {{"timerS", 30}}, nullptr},
      {"session_close_question", {{"sqId", 1}}, nullptr},
      {"session_close_question", {{"sqId", 1}}, kNotNow},
      {"session_close_question", {{"sqId", 99}}, kUnknown},
      {"session_send_solution", {{"sqId", 1}}, kNotNow},
      {"session_reveal", {{"sqId", 1}}, nullptr},
      {"session_reveal", {{"sqId", 1}}, nullptr},
      {"session_send_solution", {{"sqId", 1}}, nullptr},
      {"session_send_solution", {{"sqId", 2}}, kNotNow},
      {"session_send_solution", {{"sqId", 99}}, kUnknown},
      {"session_exclude_question", {{"sqId", 2}, {"excluded", true}}, nullptr},
      {"session_exclude_question", {{"sqId", 2}, {"excluded", true}}, nullptr},
      {"session_exclude_question", {{"sqId", 99}, {"excluded", false}}, kUnknown},
      {"session_close_unit", {{"complexId", 77}}, kNotNow},
      {"session_open_stations", {{"assignments", json::array()}}, kUnknown},
      {"session_open_stations", {{"assignments", json::parse("[[5, 0]]")}, {"timerS", 0}},
       "Stationen brauchen eine aktive Gruppenphase"},
      {"session_close_stations", json::object(), kNotNow},
      {"session_set_deadline", json::object(), nullptr},
      {"session_tempo_set", {{"enabled", true}}, nullptr},
      {"session_set_deadline_lock", {{"lock", true}}, nullptr},
      {"session_set_join_closed", {{"closed", true}}, nullptr},
      {"session_set_review", {{"on", true}}, nullptr},
      {"session_set_beamer_only", {{"on", true}}, nullptr},
      {"session_request_state", json::object(), nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    const Reply r = call(s.command, s.args);
    // A null `refusal` stands for success, in which case the body must be null as well and not
    // just free of an error.
    if (!s.refusal) {
      EXPECT_TRUE(r.ok) << r.body.dump();
      EXPECT_EQ(r.body, nullptr);
    } else {
      EXPECT_FALSE(r.ok);
      // The whole record is compared, so an additional field would fail here too.
      EXPECT_EQ(r.body, (json{{"code", "invalid"}, {"message", s.refusal}}));
    }
  }
  // Waits for effects of the last rows, which show that the earlier ones have been handled as
  // well. If the condition never holds, `snapshot` still returns its newest state and the checks
  // below report what differs.
  const json snap = snapshot([](const json& s) {
    const json* q = question(s, 1);
    return q && (*q)["solution_sent"] == true && s["beamer_only"] == true && s["review"] == true;
  });
  EXPECT_EQ((*question(snap, 1))["status"], "revealed");
  EXPECT_EQ((*question(snap, 2))["status"], "queued");
  // Question 2 was excluded twice above and must still be listed once.
  EXPECT_EQ(snap["excluded_questions"], json::array({2}));
  EXPECT_EQ(snap["join_closed"], true);
  // The manager's own description of the session has to agree with the engine's snapshot about
  // this switch.
  EXPECT_EQ(json::parse(live::current_session_json(*mgr_))["beamer_only"], true);
  // The exclusion must reach the database too. `sort_order` counts from 0 and the question ids
  // from 1, so order 1 is question 2; `coalesce` turns a missing time into the empty string the
  // check rejects.
  EXPECT_NE(text("SELECT coalesce(excluded_at, '') FROM session_questions WHERE session_id = ?1 AND sort_order = 1",
                 session_id()),
            "");
}

// The answer time becomes an absolute deadline when the command sends; a time past the
// end of the clock stays at its end instead of wrapping into the past.
TEST_F(LiveCommands, AnswerTimesBecomeDeadlinesThatNeverWrap) {
  start();
  // The clock is read before and after the call because the exact moment of sending is unknown;
  // the two readings bound it.
  const auto before = live::now_ms();
  ASSERT_EQ(call("session_open_question", {{"sqId", 1}, {"timerS", 60}}).body, nullptr);
  const auto after = live::now_ms();
  json snap = snapshot([](const json& s) { return s["active"].is_object(); });
  const auto deadline = snap["active"]["deadline_ms"].get<std::uint64_t>();
  // 60 seconds are 60,000 ms, so the deadline must lie between `before` + 60,000 and `after` +
  // 60,000.
  EXPECT_GE(deadline, before + 60'000);
  EXPECT_LE(deadline, after + 60'000);

  // The largest 64-bit number of seconds overflows as soon as it is turned into milliseconds,
  // before the current time is even added. The expected deadline is the largest value itself.
  ASSERT_EQ(call("session_set_deadline", {{"timerS", std::numeric_limits<std::uint64_t>::max()}}).body, nullptr);
  // A message with the old deadline may still be the newest, so the wait is for a value that
  // differs from the first one.
  snap = snapshot([&](const json& s) { return s["active"].is_object() && s["active"]["deadline_ms"] != deadline; });
  EXPECT_EQ(snap["active"]["deadline_ms"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // Without `timerS` the command removes the deadline: the question stays active and its
  // `deadline_ms` becomes null.
  ASSERT_EQ(call("session_set_deadline").body, nullptr);
  snap = snapshot([](const json& s) { return s["active"].is_object() && s["active"]["deadline_ms"].is_null(); });
  EXPECT_TRUE(snap["active"]["deadline_ms"].is_null());
}

// The windows' messages leave the participant list out while it stands, naming its
// revision, and carry it again when a page asks for the state; each message is what the
// bridge's types say it is.
TEST_F(LiveCommands, TheParticipantListGoesOutWhenItChangesOrIsAskedFor) {
  start();
  join(1);
  join(2);
  // Keeps the messages apart instead of merging them as `snapshot` does. A merge would carry the
  // participant list over from an older message and hide that a newer one left it out.
  auto messages = [&] {
    std::vector<json> out;
    for (const auto& e : sink_.named("session://state")) out.push_back(json::parse(e.payload));
    return out;
  };
  // Both joins must have gone out before the answer is sent; otherwise a late join could put the
  // list into the message that counts the answer.
  ASSERT_TRUE(eventually([&] {
    const auto m = messages();
    return !m.empty() && m.back().contains("participants") && m.back()["participants"].size() == 2;
  }));
  ASSERT_EQ(call("session_open_question", {{"sqId", 1}}).body, nullptr);
  answer(1, 1, R"({"value":"42"})");
  // Ends up as the newest message in which question 1 shows one answer, because the loop does not
  // stop at the first match.
  json counted;
  ASSERT_TRUE(eventually([&] {
    for (const auto& m : messages())
      if (const json* q = question(m, 1); q && (*q)["answers"] == 1) counted = m;
    return !counted.is_null();
  }));
  EXPECT_FALSE(counted.contains("participants")) << "an answer leaves the list as it was";
  // Taken before the request, this count is also the index of the first message that follows it,
  // which is why `messages()[before]` is read below.
  const std::size_t before = messages().size();
  EXPECT_EQ(call("session_request_state").body, nullptr);
  json asked;
  ASSERT_TRUE(eventually([&] {
    const auto m = messages();
    if (m.size() > before) asked = m[before];
    return !asked.is_null();
  }));
  ASSERT_TRUE(asked.contains("participants"));
  EXPECT_EQ(asked["participants"].size(), 2u);
  // The full message repeats the list under the revision the shorter one named, so a page can tell
  // that the list it holds is still current.
  EXPECT_EQ(asked["revisions"]["participants"], counted["revisions"]["participants"]);
  // The participant list is one of several parts that may be left out; a requested state has to
  // bring back all of them.
  for (const std::string_view part : live::kHeldParts) EXPECT_TRUE(asked.contains(part)) << part;

  hw::json::Schema schema;
  const hw::json::Type type = live::StateMessageShape::describe(schema);
  // Goes over every message caught so far, so both forms, with and without the list, are held
  // against the declared type.
  for (const auto& m : messages()) {
    std::string faults;
    for (const auto& f : hw::json::nonconformities(m, type, schema)) faults += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << faults;
  }
}

// Grading, clusters, exclusions and idea groups reach the engine, which normalises the
// names; the store writer records what the engine hands on.
TEST_F(LiveCommands, GradesAndCurationAreTheEnginesAndReachTheAnswerRow) {
  start();
  join(1);
  ASSERT_EQ(call("session_open_question", {{"sqId", 1}}).body, nullptr);
  answer(1, 1, R"({"value":"42"})");
  ASSERT_EQ(call("session_close_question", {{"sqId", 1}}).body, nullptr);
  // The commands address an answer by question and device, so this id is the `clientId` in the
  // rows below.
  const std::string dev = device(1);
  // Collapsed and trimmed, this is 30 + 1 + 29 = 60 characters and is accepted. With "c" appended
  // the inner gap survives as one space, giving 60 + 1 + 1 = 62, which is refused. The limit
  // therefore applies to the normalised name and not to the raw text.
  const std::string sixty_spread = "  " + std::string(30, 'a') + " \t  " + std::string(29, 'b') + "  ";  // 60 once collapsed
  struct Step {
    const char* command;
    json args;
    const char* refusal;
  };
  // New names are normalised, but a name used to look something up must match exactly:
  // `sixty_spread` as `old` is unknown although its collapsed form exists, and so is " Gruppe A"
  // with its leading space. Adding "Gruppe A" again succeeds without a second entry. Excluding an
  // answer that is already excluded is refused, unlike excluding a question twice. The grades 0
  // and 100 are both accepted, and a null grade with a comment then replaces them.
  const std::vector<Step> steps = {
      {"session_grade_answer", {{"sqId", 1}, {"clientId", dev}, {"grade", 101}}, kInvalidAnswer},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", dev}, {"grade", -1}}, kInvalidAnswer},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", dev}, {"grade", std::numeric_limits<std::int64_t>::min()}},
       kInvalidAnswer},
      {"session_grade_answer", {{"sqId", 2}, {"clientId", dev}, {"grade", 50}}, kUnknown},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", dev}, {"grade", 100}}, nullptr},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", dev}, {"grade", 0}}, nullptr},
      {"session_grade_answer", {{"sqId", 1}, {"clientId", dev}, {"grade", nullptr}, {"comment", "  gut  "}}, nullptr},
      {"session_cluster_answer", {{"sqId", 1}, {"clientId", dev}, {"name", sixty_spread + "c"}}, kInvalidAnswer},
      {"session_cluster_answer", {{"sqId", 1}, {"clientId", dev}, {"name", sixty_spread}}, nullptr},
      {"session_cluster_rename", {{"sqId", 1}, {"old", sixty_spread}, {"new", "x"}}, kUnknown},
      {"session_cluster_rename", {{"sqId", 1}, {"old", std::string(30, 'a') + " " + std::string(29, 'b')}, {"new", "   "}},
       kInvalidAnswer},
      {"session_cluster_rename", {{"sqId", 1}, {"old", std::string(30, 'a') + " " + std::string(29, 'b')},
                                  {"new", " Gross  zahl "}}, nullptr},
      {"session_exclude_answer", {{"sqId", 1}, {"clientId", dev}, {"excluded", false}}, kUnknown},
      {"session_exclude_answer", {{"sqId", 1}, {"clientId", dev}, {"excluded", true}}, nullptr},
      {"session_exclude_answer", {{"sqId", 1}, {"clientId", dev}, {"excluded", true}}, kUnknown},
      {"session_idea_group", {{"sqId", 1}, {"clientId", dev}, {"idx", 0}, {"name", "A"}}, kUnknown},
      {"session_idea_group_add", {{"sqId", 1}, {"name", "  Gruppe   A "}}, nullptr},
      {"session_idea_group_add", {{"sqId", 1}, {"name", "Gruppe A"}}, nullptr},
      {"session_idea_group_add", {{"sqId", 1}, {"name", std::string(61, 'x')}}, kInvalidAnswer},
      {"session_idea_group_add", {{"sqId", 99}, {"name", "B"}}, kUnknown},
      {"session_idea_group_remove", {{"sqId", 1}, {"name", " Gruppe A"}}, kUnknown},
      {"session_idea_group_rename", {{"sqId", 1}, {"old", "Gruppe A"}, {"new", " "}}, kInvalidAnswer},
      {"session_idea_group_rename", {{"sqId", 1}, {"old", "Gruppe A"}, {"new", "Gruppe  B"}}, nullptr},
      {"session_idea_group_add", {{"sqId", 1}, {"name", "C"}}, nullptr},
      {"session_idea_group_remove", {{"sqId", 1}, {"name", "C"}}, nullptr},
      {"session_wordcloud_hide", {{"sqId", 1}, {"key", "x"}, {"hidden", true}}, kNotNow},
      {"session_wordcloud_hide", {{"sqId", 99}, {"key", "x"}, {"hidden", true}}, kUnknown},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    const Reply r = call(s.command, s.args);
    if (!s.refusal) {
      EXPECT_TRUE(r.ok) << r.body.dump();
      EXPECT_EQ(r.body, nullptr);
    } else {
      // Comparing the whole record is enough here, since a successful step would have a null body.
      EXPECT_EQ(r.body, (json{{"code", "invalid"}, {"message", s.refusal}}));
    }
  }
  // The last step's snapshot: one built before the removal of "C" already has the rest.
  const json snap = snapshot([](const json& s) {
    return !s["excluded_answers"].empty() && !s["clusters"].empty() && s["idea_groups"].size() == 1;
  });
  // Grades of 100 and 0 came before, yet a single entry is left: the null grade took their place
  // and the comment was trimmed.
  EXPECT_EQ(snap["graded"], json::parse(R"([{"client_id":")" + dev + R"(","comment":"gut","grade":null,"sq_id":1}])"));
  EXPECT_EQ(snap["clusters"][0]["name"], "Gross zahl");
  EXPECT_EQ(snap["idea_groups"], json::parse(R"([{"name":"Gruppe B","sq_id":1}])")) << snap["idea_groups"].dump();
  // Folds the row into one string so that a single comparison covers all its columns. `coalesce`
  // is needed because in SQL joining NULL to a text gives NULL. There is no WHERE, since this test
  // submits just one answer.
  const std::string row = "SELECT coalesce(grade, 'NULL') || '|' || coalesce(grade_comment, '') || '|' || "
                          "(graded_at IS NOT NULL) || '|' || coalesce(cluster, '') || '|' || (excluded_at IS NOT NULL) "
                          "FROM answers";
  // The row is polled because it may lag behind the command's answer. `graded_at` is expected to
  // be set even though the grade is NULL.
  EXPECT_TRUE(eventually([&] { return text(row) == "NULL|gut|1|Gross zahl|1"; })) << text(row);
}

// Review, confidence and preview payloads: the running question's review once it is
// closed, confidence shares per level, the pool question as participants would see it,
// and the review of a stored session question.
TEST_F(LiveCommands, ReviewConfidenceAndPreviewPayloads) {
  // Runs before `start`, so the question already asks for confidence when the session takes it up.
  // `json('true')` stores a real JSON boolean instead of a string.
  exec("UPDATE questions SET options_json = json_set(options_json, '$.confidence', json('true')) WHERE id = 2");
  // Only pool question 2 is played, so within the session it has the id 1. The SQL here uses 2,
  // the session commands 1.
  start({2});
  for (int n = 1; n <= 4; ++n) join(n);
  ASSERT_EQ(call("session_open_question", {{"sqId", 1}}).body, nullptr);
  EXPECT_EQ(call("session_review_data", {{"sqId", 1}}).body, nullptr);  // still open
  // "a" is the correct choice. Three devices answer "sure", two of them correctly, and the fourth
  // names no confidence; the shares below follow from this.
  answer(1, 1, R"({"choice":"a","confidence":"sure"})");
  answer(2, 1, R"({"choice":"a","confidence":"sure"})");
  answer(3, 1, R"({"choice":"b","confidence":"sure"})");
  answer(4, 1, R"({"choice":"b"})");
  ASSERT_EQ(call("session_close_question", {{"sqId", 1}}).body, nullptr);

  const json review = call("session_review_data", {{"sqId", 1}}).body;
  // The JSON object yields its keys in sorted order, so comparing the list pins the exact set of
  // fields: an added one fails as surely as a lost one.
  std::vector<std::string> keys;
  for (auto it = review.begin(); it != review.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"body_md", "chart", "i18n", "lang", "options", "qtype", "round",
                                            "solution_md", "solution_sent", "sq_id", "title"}));
  EXPECT_EQ(review["sq_id"], 1);
  EXPECT_EQ(review["options"]["correct"], json::array({"a"}));
  EXPECT_EQ(review["solution_sent"], false);
  // An unknown question gives null just as an open one does, not an error.
  EXPECT_EQ(call("session_review_data", {{"sqId", 99}}).body, nullptr);

  const json conf = call("session_confidence", {{"sqId", 1}}).body;
  ASSERT_EQ(conf.size(), 4u) << conf.dump();
  EXPECT_EQ(conf[0]["level"], "sure");
  EXPECT_EQ(conf[0]["n"], 3);
  // Two of the three "sure" answers chose "a", so the share is 2/3.
  EXPECT_NEAR(conf[0]["p"].get<double>(), 2.0 / 3.0, 1e-9);
  // A level nobody chose is still listed, and its share is null instead of 0, since there is
  // nothing to divide by.
  EXPECT_EQ(conf[1], json::parse(R"({"level":"unsure","n":0,"p":null})"));
  EXPECT_EQ(conf[2], json::parse(R"({"level":"guess","n":0,"p":null})"));
  // The answer without a confidence is counted under a fourth level of its own and not among the
  // guesses.
  EXPECT_EQ(conf[3]["level"], "none");
  EXPECT_EQ(conf[3]["n"], 1);
  EXPECT_EQ(call("session_confidence", {{"sqId", 99}}).body, json::array());

  // The solution can be sent only after the reveal, so these two calls cannot change places.
  ASSERT_EQ(call("session_reveal", {{"sqId", 1}}).body, nullptr);
  ASSERT_EQ(call("session_send_solution", {{"sqId", 1}}).body, nullptr);
  EXPECT_EQ(call("session_review_data", {{"sqId", 1}}).body["solution_sent"], true);

  // Changes the pool question while the session is running. The preview and the later look at the
  // stored question both expect the new solution text, and the emptied translations come out as
  // null.
  exec("UPDATE questions SET i18n_json = '{}', solution_md = 'Weil A.' WHERE id = 2");
  const json preview = call("question_preview_data", {{"questionId", 2}}).body;
  EXPECT_EQ(preview["preview"], true);
  // Questions in a session count from 1, so 0 marks a preview that belongs to none.
  EXPECT_EQ(preview["sq_id"], 0);
  EXPECT_EQ(preview["chart"], json::parse(R"({"kind":"none"})"));
  // The correct choices are held back from the options, although the solution text is part of the
  // preview.
  EXPECT_FALSE(preview["options"].contains("correct"));
  EXPECT_EQ(preview["solution_md"], "Weil A.");
  EXPECT_TRUE(preview["i18n"].is_null());
  EXPECT_FALSE(preview.contains("round"));
  EXPECT_FALSE(preview.contains("lang"));
  const Reply missing = call("question_preview_data", {{"questionId", 999}});
  EXPECT_EQ(missing.code(), "not_found");

  // The stored answers of the running session's question, seen as a past question.
  const std::int64_t row = integer("SELECT id FROM session_questions WHERE session_id = ?1", session_id());
  // All four answers must be stored before the next update, which picks the one with the highest
  // id; otherwise a later row could arrive after it.
  ASSERT_TRUE(eventually([&] {
    return integer("SELECT count(*) FROM answers WHERE session_question_id = ?1", row) == 4;
  }));
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = (SELECT max(id) FROM answers)");
  const json past = call("archive_review_data", {{"sessionQuestionId", row}}).body;
  EXPECT_EQ(past["sq_id"], 1);
  EXPECT_EQ(past["round"], 1);
  EXPECT_EQ(past["lang"], "de");
  EXPECT_EQ(past["solution_sent"], false);
  EXPECT_TRUE(past["i18n"].is_null());
  EXPECT_EQ(past["solution_md"], "Weil A.");
  // An id without a stored question gives null, where the preview of an unknown pool question is
  // an error.
  EXPECT_EQ(call("archive_review_data", {{"sessionQuestionId", -4}}).body, nullptr);
}

// A pick draws a connected participant, tells the windows its label, and draws nobody
// when nobody qualifies.
TEST_F(LiveCommands, PickDrawsAConnectedParticipantAndTellsTheWindows) {
  start();
  // Nobody has joined yet. An empty draw is a success with null, not a refusal, and sends no
  // event.
  EXPECT_EQ(call("session_pick", {{"onlyAnsweredActive", false}}).body, nullptr);
  EXPECT_TRUE(sink_.named("session://picked").empty());
  join(1);
  EXPECT_EQ(call("session_pick", {{"onlyAnsweredActive", true}}).body, nullptr);  // no question open
  const Reply r = call("session_pick", {{"onlyAnsweredActive", false}});
  ASSERT_TRUE(r.ok) << r.body.dump();
  ASSERT_TRUE(r.body.is_string());
  const auto picked = sink_.named("session://picked");
  // The two draws that found nobody came earlier, so exactly one event also proves that they
  // stayed silent.
  ASSERT_EQ(picked.size(), 1u);
  // The windows get the same label that the caller received, and nothing besides it.
  EXPECT_EQ(json::parse(picked[0].payload), (json{{"label", r.body}}));
}

}  // namespace
}  // namespace hw::test
