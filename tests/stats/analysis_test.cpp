// The archive's analysis of one session on a seeded database: the item analysis, the
// answers to one asked question, and the balances of participants, groups and courses.
#include "fixture.hpp"

namespace hw::commands {
namespace {

// Option "a" is the only right one, so in the tests below a choice of "b" or "c" is a wrong
// answer.
const std::string kChoice =
    R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":["a"]})";

// The last number given to asked() is the position, and the result list follows it: the warm-ups
// are items 0 to 9, then come the focus question (10), the numeric one (11), the open one (12),
// the scale (13) and the excluded one (14). The index checks below rely on this order.
TEST_F(Stats, ItemAnalysisCountsDifficultyGroupsOptionsAndConfidence) {
  const auto s = session("2024-05-01 10:00:00");
  // Ten participants; participant i answers the first i of ten warm-up questions right,
  // so their scores are distinct: 1 (p1) .. 10 (p10).
  std::vector<std::int64_t> p;
  for (int i = 1; i <= 10; ++i) p.push_back(person(s, "p" + std::to_string(i)));
  for (int q = 0; q < 10; ++q) {
    const auto sq = asked(s, question("mc_single", "W" + std::to_string(q), std::nullopt, kChoice), q);
    // Everybody answers every warm-up. With i counted from 0, i = 0 is right only on q = 0 and i =
    // 9 on all ten, which gives the scores 1 to 10.
    for (int i = 0; i < 10; ++i) answer(sq, p[static_cast<std::size_t>(i)], i >= q ? R"({"choice":"a"})" : R"({"choice":"b"})");
  }
  // The best three right, the weakest three wrong, confidence only from some.
  const auto focus = asked(s, question("mc_single", "Fokus", std::nullopt, kChoice), 20);
  // The upper five are right, so p is 5/10. Nine answers say "sure", and four of them are right (i
  // = 5 to 8), hence 4/9 at that level. The last participant gives no confidence and is right,
  // which fills the level "none" with n = 1 and p = 1.0.
  for (int i = 0; i < 10; ++i) {
    const bool right = i >= 5;
    std::string payload = right ? R"({"choice":"a")" : R"({"choice":"c")";
    payload += i == 9 ? "}" : R"(,"confidence":"sure"})";
    answer(focus, p[static_cast<std::size_t>(i)], payload);
  }
  // If the plenum were counted, n would be 11 and option "a" would have 6 answers instead of 5.
  answer(focus, person(s, "plenum"), R"({"choice":"a"})");  // never counted
  const auto only_top = asked(s, question("numeric", "Nur oben", std::nullopt, R"({"answer":1})"), 21);
  // Only i = 7, 8 and 9 answer, all of them right, with times of 70, 80 and 90 seconds. Mean and
  // median are therefore both 80.
  for (int i = 7; i < 10; ++i) answer(only_top, p[static_cast<std::size_t>(i)], R"({"value":1})", std::nullopt, 10.0 * i);
  const auto open_q = asked(s, question("open", "Offen"), 22);
  answer(open_q, p[0], R"({"text":"x"})", 100);
  // These three answers have no grade. They still count in the denominator, so p is 1/4 and not
  // 1/1.
  for (int i = 1; i < 4; ++i) answer(open_q, p[static_cast<std::size_t>(i)], R"({"text":"y"})");
  asked(s, question("scale", "Skala", std::nullopt, R"({"min":1,"max":5})"), 23);
  const auto dropped = asked(s, question("mc_single", "Raus", std::nullopt, kChoice), 24);
  answer(dropped, p[0], R"({"choice":"a"})");
  // The stored answer stays in the database. The question must still be listed, but with n = 0, a
  // null p and option counts of zero.
  exec("UPDATE session_questions SET excluded_at = datetime('now') WHERE id = " + std::to_string(dropped));

  auto items = ok("analysis_items", {{"sessionId", s}});
  ASSERT_EQ(items.size(), 15u);
  const auto& f = items[10];
  EXPECT_EQ(f["title"], "Fokus");
  EXPECT_EQ(f["n"], 10);
  EXPECT_EQ(f["p"], 0.5);
  EXPECT_EQ(f["discrimination"], 1.0);  // upper three all right, lower three all wrong
  EXPECT_EQ(f["distractors"], nlohmann::ordered_json::parse(R"([
      {"id":"a","text_md":"A","count":5,"pct":0.5,"correct":true},
      {"id":"b","text_md":"B","count":0,"pct":0.0,"correct":false},
      {"id":"c","text_md":"C","count":5,"pct":0.5,"correct":false}])"));
  EXPECT_EQ(f["confidence"], nlohmann::ordered_json::parse(R"([
      {"level":"sure","n":9,"p":0.4444444444444444},{"level":"unsure","n":0,"p":null},
      {"level":"guess","n":0,"p":null},{"level":"none","n":1,"p":1.0}])"));
  EXPECT_TRUE(f["chart"].is_null());

  const auto& top = items[11];
  EXPECT_EQ(top["p"], 1.0);
  // Null and not 0: with one of the two groups absent there is no difference to form.
  EXPECT_TRUE(top["discrimination"].is_null());  // the lower group did not answer
  EXPECT_EQ(top["times"], nlohmann::ordered_json::parse("[70.0,80.0,90.0]"));
  EXPECT_EQ(top["mean_time_s"], 80.0);
  EXPECT_EQ(top["median_time_s"], 80.0);
  EXPECT_TRUE(top["confidence"].empty());

  EXPECT_EQ(items[12]["p"], 0.25);  // one graded 100 of four answers
  EXPECT_FALSE(items[13]["chart"].is_null());  // a scale nobody answered still has its chart
  EXPECT_EQ(items[13]["n"], 0);
  const auto& ex = items[14];
  EXPECT_TRUE(ex["excluded"]);
  EXPECT_EQ(ex["n"], 0);
  EXPECT_TRUE(ex["p"].is_null());
  EXPECT_EQ(ex["distractors"][0]["count"], 0);

  // An unknown session gives an empty list, not an error.
  EXPECT_EQ(ok("analysis_items", {{"sessionId", 98765}}).size(), 0u);
}

// The poll marked with "segment" sorts participants by their choice, and the other questions are
// then broken down by those segments.
TEST_F(Stats, SegmentsComeFromTheSegmentPoll) {
  const auto s = session("2024-05-02 10:00:00");
  const auto poll = asked(s, question("poll", "Studienfach", std::nullopt,
                                      R"({"segment":true,"choices":[{"id":"m","text_md":"Medizin"},{"id":"j","text_md":"Jura"}]})"));
  const auto q = asked(s, question("mc_single", "Frage", std::nullopt, kChoice), 1);
  const auto nobody = asked(s, question("mc_single", "Leer", std::nullopt, kChoice), 2);
  (void)nobody;
  const auto a = person(s, "a"), b = person(s, "b"), c = person(s, "c");
  answer(poll, a, R"({"choice":"m"})");
  answer(poll, b, R"({"choice":"j"})");
  // This participant answers the next question right but appears in no segment, so the two
  // segments below add up to n = 2 although three people answered.
  answer(poll, c, R"({"choice":"x"})");  // no known option: no segment
  answer(q, a, R"({"choice":"a"})");
  answer(q, b, R"({"choice":"b"})");
  answer(q, c, R"({"choice":"a"})");

  auto items = ok("analysis_items", {{"sessionId", s}});
  ASSERT_EQ(items.size(), 3u);
  // The poll itself is not broken down by its own segments.
  EXPECT_EQ(items[0]["segment_title"], "");
  EXPECT_TRUE(items[0]["segments"].empty());
  EXPECT_EQ(items[1]["segment_title"], "Studienfach");
  EXPECT_EQ(items[1]["segments"], nlohmann::ordered_json::parse(
                                      R"([{"name":"Medizin","n":1,"p":1.0},{"name":"Jura","n":1,"p":0.0}])"));
  // The title comes from the poll and is there even when nobody answered the question; only the
  // list of segments stays empty.
  EXPECT_EQ(items[2]["segment_title"], "Studienfach");
  EXPECT_TRUE(items[2]["segments"].empty());
}

// Accents and case are ignored for the order: compared byte by byte, "Ánna" would come after
// "Bert" and "Plenum".
TEST_F(Stats, TheAnswerListShowsEveryAnswerByFoldedName) {
  const auto s = session("2024-05-03 10:00:00");
  // The translation replaces only the text of option "a"; the request with "lang" at the end of
  // the test reads it.
  const auto q = question("mc_single", "Wahl", std::nullopt, kChoice, std::nullopt, "Text",
                          R"({"en":{"options_json":{"choices":[{"id":"a","text_md":"Ay"}]}}})");
  const auto sq = asked(s, q);
  answer(sq, person(s, "c1", "Bert"), R"({"choice":"b"})", 100);
  answer(sq, person(s, "c2", "Ánna"), R"({"choice":"a","file":{"ref":"f1"},"more_files":[{"ref":"f2"},{"ref":"f3"}]})", 80);
  answer(sq, person(s, "c3", "anna"), R"({"choice":"a"})");
  // The plenum's answer is both excluded and not from a person, and the list must still show it,
  // marked as excluded.
  const auto gone = answer(sq, person(s, "plenum", "Plenum"), R"({"choice":"c"})");
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = " + std::to_string(gone));

  auto rows = ok("analysis_answers", {{"sessionQuestionId", sq}});
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"anna", "Ánna", "Bert", "Plenum"}));
  EXPECT_EQ(rows[0]["answer_md"], "A");
  EXPECT_EQ(rows[0]["correct"], true);
  // The two file fields differ when empty: "more_files" is left out altogether, while "file" is
  // present and null.
  EXPECT_FALSE(rows[0].contains("more_files"));
  EXPECT_TRUE(rows[0]["file"].is_null());
  // A manual grade overrides the key in "correct", and 80 is not enough to be right.
  // "auto_correct" keeps what the key alone says, so both can be shown side by side.
  EXPECT_EQ(rows[1]["correct"], false);  // graded 80 although right
  EXPECT_EQ(rows[1]["auto_correct"], true);
  EXPECT_EQ(rows[1]["file"], nlohmann::ordered_json::parse(R"({"ref":"f1"})"));
  EXPECT_EQ(rows[1]["more_files"], nlohmann::ordered_json::parse(R"([{"ref":"f2"},{"ref":"f3"}])"));
  EXPECT_EQ(rows[2]["correct"], true);  // graded 100 although wrong
  EXPECT_EQ(rows[2]["auto_correct"], false);
  EXPECT_TRUE(rows[3]["excluded"]);
  EXPECT_EQ(ok("analysis_answers", {{"sessionQuestionId", sq}, {"lang", "en"}})[0]["answer_md"], "Ay");

  // Uses call() because a failure is expected: an unknown question is an error here, unlike the
  // unknown session in the item analysis.
  auto missing = call("analysis_answers", {{"sessionQuestionId", 55555}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("Eintrag nicht gefunden"), std::string::npos) << missing.json;
}

// Six questions are asked, but only N1, N2 and the second round of PI may count.
TEST_F(Stats, SessionBalanceCountsRevealedKeyedQuestionsAndTheSecondRound) {
  const auto s = session("2024-05-04 10:00:00");
  std::vector<std::int64_t> p;
  for (const char* name : {"Eva", "Ali", "Bo", "Cem", "Dan"}) p.push_back(person(s, name, name));
  const auto q1 = asked(s, question("numeric", "N1", std::nullopt, R"({"answer":1})"), 0);
  const auto q2 = asked(s, question("numeric", "N2", std::nullopt, R"({"answer":1})"), 1);
  // Both rounds below ask this one question id, which is what lets round 2 take the place of round
  // 1.
  const auto twice = question("mc_single", "PI", std::nullopt, kChoice);
  const auto round1 = asked(s, twice, 2, 1);
  const auto round2 = asked(s, twice, 3, 2);
  const auto hidden = asked(s, question("numeric", "Verdeckt", std::nullopt, R"({"answer":1})"), 4, 1,
                            "2024-05-04 10:00:00", "", false);
  const auto open_q = asked(s, question("open", "Offen"), 5);
  // Right counts: Eva 3, Ali 3, Bo 1, Cem 1, Dan 0 (of N1, N2, PI round 2).
  const std::vector<std::vector<int>> right = {{1, 1, 1}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  for (std::size_t i = 0; i < p.size(); ++i) {
    answer(q1, p[i], right[i][0] ? R"({"value":1})" : R"({"value":2})");
    answer(q2, p[i], right[i][1] ? R"({"value":1})" : R"({"value":2})");
    answer(round1, p[i], R"({"choice":"a"})");  // round 1 does not count beside round 2
    // Dan's missing answer lowers his "answered" to 2, while "graded" stays 3 for the session.
    if (i != 4) answer(round2, p[i], right[i][2] ? R"({"choice":"a"})" : R"({"choice":"b"})");
    answer(hidden, p[i], R"({"value":1})");  // never revealed: does not count
    answer(open_q, p[i], R"({"text":"?"})");  // no manual grade: does not count
  }

  auto b = ok("stats_session_bilanz", {{"sessionId", s}});
  EXPECT_EQ(b["graded"], 3);
  std::vector<std::string> order;
  std::vector<int> places;
  for (const auto& x : b["participants"]) {
    order.push_back(x["label"]);
    places.push_back(x["place"]);
  }
  // Eva was added before Ali, so the order cannot come from the ids.
  EXPECT_EQ(order, (std::vector<std::string>{"Ali", "Eva", "Bo", "Cem", "Dan"}));  // ties by label
  // Equal counts share a place and the next place skips ahead: two at 1, two at 3, then 5.
  EXPECT_EQ(places, (std::vector<int>{1, 1, 3, 3, 5}));
  // The index is the number of right answers: one participant with 0 (Dan), two with 1, none with
  // 2, two with 3. The mean is 8/5 = 1.6, and the median of 0, 1, 1, 3, 3 is 1.
  EXPECT_EQ(b["distribution"], nlohmann::ordered_json::parse("[1,2,0,2]"));
  EXPECT_EQ(b["mean"], 1.6);
  EXPECT_EQ(b["median"], 1.0);
  EXPECT_EQ(b["participants"][4]["answered"], 2);  // Dan skipped round 2

  // A single manual grade is enough to make the open question count, even though the five earlier
  // answers to it have none.
  answer(open_q, person(s, "late", "Zoe"), R"({"text":"!"})", 100);  // now the open question counts
  EXPECT_EQ(ok("stats_session_bilanz", {{"sessionId", s}})["graded"], 4);

  // The distribution has one slot for each possible count from 0 up to "graded", so with nothing
  // graded one slot remains. Mean and median are null because there is nobody to average.
  auto none = ok("stats_session_bilanz", {{"sessionId", 4242}});
  EXPECT_EQ(none, nlohmann::ordered_json::parse(R"({"graded":0,"participants":[],"distribution":[0],"mean":null,"median":null})"));
}

// A question that a group answered counts as group work, and the remaining ones count for the
// members alone. The two totals must not mix.
TEST_F(Stats, GroupBalanceSeparatesGroupWorkFromTheMembersOwnAnswers) {
  const auto s = session("2024-05-05 10:00:00");
  const auto m1 = person(s, "m1"), m2 = person(s, "m2"), m3 = person(s, "m3");
  const auto g = person(s, "group-1", "Gruppe 1");
  const auto empty_group = person(s, "group-2", "Gruppe 2");
  const auto work = asked(s, question("numeric", "Gruppenarbeit", std::nullopt, R"({"answer":1})"), 0);
  answer(work, g, R"({"value":1})");
  // If this answer counted as m1's own, the sum of single answers below would be 7 instead of 6.
  answer(work, m1, R"({"value":1})");  // a group answered it: not the members' own
  std::vector<std::int64_t> own;
  for (int i = 0; i < 4; ++i) own.push_back(asked(s, question("numeric", "E" + std::to_string(i), std::nullopt, R"({"answer":1})"), i + 1));
  // m1 gets 2 right, m2 none (never answers), m3 4.
  for (int i = 0; i < 4; ++i) {
    // The members have 2, 0 and 4 right. The mean is 6/3 = 2.0, so m2, who never answers, still
    // counts as a member with zero.
    answer(own[static_cast<std::size_t>(i)], m1, i < 2 ? R"({"value":1})" : R"({"value":0})");
    answer(own[static_cast<std::size_t>(i)], m3, R"({"value":1})");
  }
  // The group of round 2 is inserted first, so the expected list, with round 1 in front, cannot
  // come from insertion order. It gets no members, and its mean must then be null rather than a
  // division by zero.
  const auto g1 = add("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 2, 'Spät', ?2)", s, empty_group);
  const auto g0 = add("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 1, 'Früh', ?2)", s, g);
  (void)g1;
  for (auto m : {m1, m2, m3}) add("INSERT INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)", g0, m);

  auto b = ok("stats_gruppen_bilanz", {{"sessionId", s}});
  EXPECT_EQ(b, nlohmann::ordered_json::parse(R"({"graded_group":1,"graded_single":4,"groups":[
      {"name":"Früh","round":1,"members":3,"group_right":1,"group_answered":1,"single_sum":6,"single_mean":2.0},
      {"name":"Spät","round":2,"members":0,"group_right":0,"group_answered":0,"single_sum":0,"single_mean":null}]})"));
}

// Participants are followed by their course entry, not by client id or the name used in a session.
TEST_F(Stats, CourseHistoryFollowsNamedParticipantsAcrossSessions) {
  const auto k = course("Kurs");
  const auto anna = add("INSERT INTO participants (course_id, display_name) VALUES (?1, 'anna')", k);
  const auto bert = add("INSERT INTO participants (course_id, display_name) VALUES (?1, 'Bert')", k);
  const auto anna2 = add("INSERT INTO participants (course_id, display_name) VALUES (?1, 'Anna')", k);
  const auto q = question("numeric", "N", std::nullopt, R"({"answer":1})");
  std::vector<std::int64_t> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(session("2024-06-0" + std::to_string(i + 1) + " 10:00:00", true, 0, k));
  // anna in sessions 1 and 3, twice in session 3 (the better count holds).
  auto run = [&](std::int64_t s, std::int64_t who, int right, int asked_n, const std::string& client) {
    const auto sp = person(s, client, "x", who);
    for (int i = 0; i < asked_n; ++i) {
      const auto sq = asked(s, q, i);
      answer(sq, sp, i < right ? R"({"value":1})" : R"({"value":0})");
    }
  };
  run(sessions[0], anna, 1, 2, "a1");
  run(sessions[1], bert, 0, 1, "b1");
  run(sessions[2], anna, 1, 1, "a2");
  // Session 3 now has 1 + 2 = 3 graded questions. Anna is in it as two participants with 1 and 2
  // right; the result is 2, not the sum 3.
  run(sessions[2], anna, 2, 2, "a3");
  session("2024-06-09 10:00:00", true, 1, k);  // a rehearsal is never listed
  // Nor a session without a named person: anonymous phones, and a course person linked
  // only as a group or the plenum.
  const auto unnamed = session("2024-06-10 10:00:00", true, 0, k);
  answer(asked(unnamed, q, 0), person(unnamed, "anon"), R"({"value":1})");
  person(unnamed, "plenum", "p", anna);
  person(unnamed, "group-1", "g", bert);

  auto h = ok("stats_kurs_verlauf");
  ASSERT_EQ(h.size(), 1u);
  // The course has five sessions by now; the rehearsal and the one without a named person are left
  // out.
  EXPECT_EQ(h[0]["sessions"].size(), 3u);
  EXPECT_EQ(h[0]["sessions"][2]["graded"], 3);
  std::vector<std::string> names;
  for (const auto& p : h[0]["persons"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"anna", "Anna", "Bert"}));  // equal in lower case: by id
  // "graded_sum" takes only the sessions she attended: 2 from the first and 3 from the third. The
  // missed session shows as null, not 0.
  EXPECT_EQ(h[0]["persons"][0], nlohmann::ordered_json::parse(R"({"participant_id":)" + std::to_string(anna) +
                                                               R"(,"name":"anna","right":[1,null,2],"right_sum":3,
                                                                 "graded_sum":5,"attended":2})"));
  // A course person who never took part is still listed, with null for each session.
  EXPECT_EQ(h[0]["persons"][1]["right"], nlohmann::ordered_json::parse("[null,null,null]"));
  (void)anna2;
  (void)bert;
}

}  // namespace
}  // namespace hw::commands
