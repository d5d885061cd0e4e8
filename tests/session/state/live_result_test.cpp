/*
 * Checks the result object that the session computes for a question from the answers stored on its
 * participants. Each test creates a session, writes payloads directly into the participants'
 * answer maps and compares what live_result returns, so malformed payloads can be tried too. The
 * recurring distinctions are who counts as a respondent, whose answer is graded and which
 * malformed values are skipped. Results are computed from the current state at each call, so a
 * test can change the state and ask again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

// A question_id of 0 means sq_id times 10, which keeps questions apart by default. Tests about
// rounds pass the same question_id for two questions, because that is what links them.
LiveQuestion make_q(std::int64_t sq_id, std::string_view qtype, json options, std::int64_t question_id = 0,
                    std::int64_t round = 1) {
  return test::live_question(sq_id, {.type = test::type_named(qtype),
                                     .question_id = question_id == 0 ? sq_id * 10 : question_id,
                                     .round = round,
                                     .options = std::move(options)});
}

// The participant is created on first use, and a second answer to the same question replaces the
// first. Nothing checks the payload here, which the tests with malformed answers rely on.
void answer(SessionState& s, const std::string& cid, std::int64_t sq_id, json payload) {
  auto& p = s.participants[cid];
  p.client_id = cid;
  p.answers[sq_id] = std::move(payload);
}

// The last choice has a number as its id and must not appear in the result.
const json kAbc = json::parse(R"({"choices":[{"id":"A"},{"id":"B"},{"id":"C"},{"id":7}],"correct":["A"]})");

// A type this program does not know never gets this far: it is refused where the
// session's questions are read.
TEST(LiveResultTest, UnlistedQuestion) {
  auto s = SessionState::create("1", {make_q(1, "open", json::object())});
  EXPECT_EQ(s.live_result(99), json({{"kind", "none"}}));
}

TEST(LiveResultTest, SingleChoiceCountsAndScore) {
  auto s = SessionState::create("1", {make_q(1, "mc_single", kAbc)});
  answer(s, "a", 1, {{"choice", "A"}});
  answer(s, "b", 1, {{"choice", "B"}});
  answer(s, "c", 1, {{"choice", "A"}});
  answer(s, "d", 1, {{"choice", "Z"}});       // no such choice: respondent, not counted
  answer(s, "plenum", 1, {{"choice", "C"}});  // respondent, never graded
  s.participants["e"].client_id = "e";        // no answer
  // An excluded answer is kept apart from the normal ones and adds neither to the counts nor to
  // the respondents.
  s.participants["e"].excluded_answers[1] = {{"choice", "A"}};
  auto r = s.live_result(1);
  EXPECT_EQ(r["kind"], "choices");
  EXPECT_EQ(r["choices"], json({"A", "B", "C"}));
  // The plenum's C is counted here although it is not graded.
  EXPECT_EQ(r["counts"], json({2, 1, 1}));
  // These are a, b, c, d and the plenum; e has only an excluded answer.
  EXPECT_EQ(r["respondents"], 5);
  EXPECT_EQ(r["grouped"], false);
  EXPECT_EQ(r["correct"], json({"A"}));
  // The graded answers are those of a, b, c and d. The unknown choice Z counts as wrong, and the
  // plenum is left out.
  EXPECT_EQ(r["score"], 50);  // 2 of 4 graded
  EXPECT_EQ(r["round"], 1);
  EXPECT_FALSE(r.contains("prev_counts"));
}

TEST(LiveResultTest, ChoiceScoreEdges) {
  {  // three ordinary answers, two right: 67
    auto s = SessionState::create("1", {make_q(1, "mc_single", kAbc)});
    answer(s, "a", 1, {{"choice", "A"}});
    answer(s, "b", 1, {{"choice", "B"}});
    answer(s, "c", 1, {{"choice", "A"}});
    // Two of three is 66.7 percent, rounded to the nearest whole number.
    EXPECT_EQ(s.live_result(1)["score"], 67);
  }
  {  // only the plenum answered
    auto s = SessionState::create("1", {make_q(1, "mc_single", kAbc)});
    answer(s, "plenum", 1, {{"choice", "A"}});
    auto r = s.live_result(1);
    EXPECT_EQ(r["respondents"], 1);
    // With nobody to grade, the score is null rather than 0, which would read as everyone being
    // wrong.
    EXPECT_TRUE(r["score"].is_null());
  }
  {  // a poll has no key
    auto s = SessionState::create("1", {make_q(1, "poll", json::parse(R"({"choices":[{"id":"A"}]})"))});
    // An answer stored under a group's id marks the result as grouped; the plenum alone does not
    // do that.
    answer(s, "group-1", 1, {{"choice", "A"}});
    auto r = s.live_result(1);
    EXPECT_EQ(r["correct"], json::array());
    EXPECT_TRUE(r["score"].is_null());
    EXPECT_EQ(r["counts"], json({1}));
    EXPECT_EQ(r["grouped"], true);
  }
}

TEST(LiveResultTest, MultiChoicePartialAndAllOrNothing) {
  struct Case {
    std::vector<std::string> chosen;
    int partial;  // expected score with partial credit
    int strict;   // with all-or-nothing
  };
  // The key is A and B. Partial credit takes the right choices minus the wrong ones, divided by
  // the size of the key and never below 0: A, B and C give (2 - 1) / 2 = 50, and C alone gives 0
  // instead of a negative score.
  const Case cases[] = {
      {{"A", "C"}, 0, 0}, {{"A"}, 50, 0}, {{"A", "B", "C"}, 50, 0}, {{"A", "B"}, 100, 100}, {{"C"}, 0, 0},
  };
  for (const auto& c : cases) {
    for (bool aon : {false, true}) {
      json opts = json::parse(R"({"choices":[{"id":"A"},{"id":"B"},{"id":"C"}],"correct":["A","B"]})");
      if (aon) opts["all_or_nothing"] = true;
      auto s = SessionState::create("1", {make_q(1, "mc_multi", opts)});
      answer(s, "a", 1, {{"choices", c.chosen}});
      // If this empty answer were graded as wrong, the full score of 100 would drop to 50.
      answer(s, "empty", 1, {{"choices", json::array()}});  // chose nothing: not graded
      EXPECT_EQ(s.live_result(1)["score"], aon ? c.strict : c.partial) << c.chosen.size() << aon;
    }
  }
}

TEST(LiveResultTest, SecondRoundCarriesFirstRoundCounts) {
  json opts = json::parse(R"({"choices":[{"id":"B"},{"id":"A"}]})");
  // Questions 1 and 2 share question_id 5 and form two rounds. Question 3 is also a second round,
  // but of question 6, which has no first one here.
  auto s = SessionState::create("1", {make_q(1, "poll", opts, 5, 1), make_q(2, "poll", opts, 5, 2),
                                      make_q(3, "poll", opts, 6, 2)});
  answer(s, "a", 1, {{"choice", "A"}});
  answer(s, "b", 1, {{"choice", "A"}});
  answer(s, "a", 2, {{"choice", "B"}});
  auto r = s.live_result(2);
  EXPECT_EQ(r["round"], 2);
  EXPECT_EQ(r["counts"], json({1, 0}));
  // Counts follow the order of the choices, B before A, so the two earlier votes for A are in
  // second place.
  EXPECT_EQ(r["prev_counts"], json({0, 2}));
  EXPECT_FALSE(s.live_result(3).contains("prev_counts"));  // no first round
}

TEST(LiveResultTest, ChoiceCountsShareDuplicateIds) {
  auto s = SessionState::create("1", {make_q(1, "poll_multi", json::object())});
  answer(s, "a", 1, {{"choices", {"A", "B", 3}}});
  // The ids to count come from the caller, and each position gets the count of its id, so both A
  // positions show 1. The number 3 in the answer is skipped, and the unknown X stays at 0.
  EXPECT_EQ(s.choice_counts({"A", "B", "A", "X"}, 1), (std::vector<std::uint32_t>{1, 1, 1, 0}));
  EXPECT_EQ(s.answer_count(1), 1u);
}

// An answer counts once per distinct id and only through its type's own member,
// so a single phone can neither outvote the hall nor push a score past 100.
TEST(LiveResultTest, OneAnswerCannotSwampTheChart) {
  const json opts = json::parse(R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["a"]})");
  {
    auto s = SessionState::create("1", {make_q(1, "mc_single", opts)});
    for (int i = 0; i < 100; ++i) answer(s, "p" + std::to_string(i), 1, {{"choice", "a"}});
    // A single choice question reads only "choice", so the 8184 entries under "choices" add
    // nothing and x counts as one vote for b. The score is 100 of 101, rounded to 99.
    answer(s, "x", 1, {{"choice", "b"}, {"choices", std::vector<std::string>(8184, "b")}});
    auto r = s.live_result(1);
    EXPECT_EQ(r["counts"], json({100, 1}));
    EXPECT_EQ(r["score"], 99);
  }
  {
    json multi = json::parse(R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["a","b"]})");
    auto s = SessionState::create("1", {make_q(1, "mc_multi", multi)});
    // The repeated a counts once, and "choice" is ignored for this type. One of two right choices
    // gives 50.
    answer(s, "x", 1, {{"choices", {"a", "a", "a", "a"}}, {"choice", "b"}});
    auto r = s.live_result(1);
    EXPECT_EQ(r["counts"], json({1, 0}));
    EXPECT_EQ(r["score"], 50);
  }
  {  // the wrong member alone: a respondent, but nothing counted or graded
    auto s = SessionState::create("1", {make_q(1, "mc_single", opts)});
    answer(s, "x", 1, {{"choices", {"a"}}});
    auto r = s.live_result(1);
    EXPECT_EQ(r["counts"], json({0, 0}));
    EXPECT_EQ(r["respondents"], 1);
    EXPECT_TRUE(r["score"].is_null());
  }
}

TEST(LiveResultTest, NumericValuesAndDefaults) {
  auto s = SessionState::create("1", {make_q(1, "numeric", json::object()),
                                      make_q(2, "estimate", json::parse(R"({"answer":10,"unit":"m"})"))});
  // Without answers the mean is null, not 0, and every member is still present, so a reader need
  // not test for missing ones.
  EXPECT_EQ(s.live_result(1), json::parse(R"({"answer":null,"count":0,"kind":"numeric","mean":null,
      "reference":null,"tolerance":null,"unit":"","values":[]})"));
  answer(s, "a", 2, {{"value", 4}});
  answer(s, "b", 2, {{"value", 5.0}});
  // A number sent as a string is skipped, not converted: the count is 2 and the mean is (4 + 5) /
  // 2 = 4.5.
  answer(s, "c", 2, {{"value", "6"}});
  auto r = s.live_result(2);
  EXPECT_EQ(r["kind"], "estimate");
  EXPECT_EQ(r["count"], 2);
  EXPECT_DOUBLE_EQ(r["mean"].get<double>(), 4.5);
  EXPECT_EQ(r["values"].size(), 2u);
  EXPECT_EQ(r["unit"], "m");
  EXPECT_EQ(r["answer"], 10);
}

TEST(LiveResultTest, OrderAndMatching) {
  auto s = SessionState::create(
      "1", {make_q(1, "order", json::parse(R"({"correct_order":["x","y"],"items":["i"]})")),
            make_q(2, "matching", json::parse(R"({"items":[{"id":"p","category":"K1"},{"id":"q","category":"K2"},
                 {"id":1,"category":"K1"}],"categories":["K1","K2"]})"))});
  answer(s, "a", 1, {{"order", {"x", "y"}}});
  answer(s, "b", 1, {{"order", {"y", "x"}}});
  // An "order" member of the wrong type still counts as an answer, only not as a correct one.
  // Without the member, as for d below, nothing is counted, so the count is 3.
  answer(s, "c", 1, {{"order", "junk"}});
  answer(s, "d", 1, json::object());
  auto r = s.live_result(1);
  EXPECT_EQ(r, json::parse(R"({"correct_count":1,"correct_order":["x","y"],"count":3,"items":["i"],"kind":"order"})"));

  answer(s, "a", 2, {{"assign", {{"p", "K1"}, {"q", "K2"}}}});
  // K9 is not among the categories but still gets its own cell in the matrix, so wrong assignments
  // stay visible.
  answer(s, "b", 2, {{"assign", {{"p", "K9"}, {"q", "K2"}}}});
  answer(s, "c", 2, {{"assign", {{"p", "K1"}}}});
  // Unlike a malformed order, an assignment that is not an object is not counted at all.
  answer(s, "d", 2, {{"assign", "nope"}});
  auto m = s.live_result(2);
  EXPECT_EQ(m["count"], 3);
  // Only a is right: b has p wrong, and c leaves q out. The item with a number as its id is not
  // needed for a correct answer.
  EXPECT_EQ(m["correct_count"], 1);
  EXPECT_EQ(m["matrix"], json::parse(R"({"p":{"K1":2,"K9":1},"q":{"K2":2}})"));
  EXPECT_EQ(m["alt"], "");
  EXPECT_EQ(m["image"], "");
}

TEST(LiveResultTest, ClozeGradesEveryGapWithVariants) {
  auto q = make_q(1, "cloze", json::object());
  // The solutions are the texts in double braces, taken in the order in which they appear.
  q.body_md = "Die {{Sonne}} ist ein {{Stern}}.";
  q.i18n = json::parse(R"({"en":{"body_md":"The {{sun}} is a {{star}}."},"fr":{"body_md":"Le {{soleil}}."}})");
  auto s = SessionState::create("1", {q});
  // Each gap accepts the solution of any usable language by itself, so a German first gap and an
  // English second one are fully correct together.
  answer(s, "a", 1, {{"gaps", {"Sonne", "star"}}});
  answer(s, "b", 1, {{"gaps", {"sun"}}});  // second gap compared as empty text
  answer(s, "c", 1, {{"gaps", "x"}});
  auto r = s.live_result(1);
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["correct_count"], 1);
  ASSERT_EQ(r["gaps"].size(), 2u);
  // Both "Sonne" and "sun" fill the first gap, hence 2, while the listed solutions stay those of
  // the base text.
  EXPECT_EQ(r["gaps"][0], json::parse(R"({"correct_count":2,"solutions":["Sonne"]})"));
  EXPECT_EQ(r["gaps"][1], json::parse(R"({"correct_count":1,"solutions":["Stern"]})"));
  // The French text has one gap where the base text has two, so it cannot be lined up and is left
  // out.
  EXPECT_EQ(r["gaps_i18n"], json::parse(R"({"en":[["sun"],["star"]]})"));
}

TEST(LiveResultTest, InfoAcknowledgements) {
  auto s = SessionState::create(
      "1", {make_q(1, "info", json::parse(R"({"ack":"yesno","ack_yes":"  Ja ","ack_no":"   "})")),
            make_q(2, "info", json::object())});
  answer(s, "a", 1, {{"ack", true}, {"yes", true}});
  // An acknowledgement without "yes" is counted as a no, while c, with ack false, is in neither
  // number.
  answer(s, "b", 1, {{"ack", true}});
  answer(s, "c", 1, {{"ack", false}});
  answer(s, "plenum", 2, {{"ack", true}});
  // The total is the number of participants in the session, here a, b, c and the plenum, whether
  // or not they answered this question.
  EXPECT_EQ(s.live_result(1),
            json::parse(R"({"count":2,"kind":"info","mode":"yesno","no":1,"total":4,"yes":1,"yes_label":"Ja"})"));
  EXPECT_EQ(s.live_result(2), json::parse(R"({"count":1,"kind":"info","mode":"ok","total":4})"));
}

TEST(LiveResultTest, OpenCountsEveryRecord) {
  auto s = SessionState::create("1", {make_q(1, "open", json::object())});
  answer(s, "a", 1, {{"text", "x"}});
  // Open questions count the plenum's record as well.
  answer(s, "plenum", 1, {{"text", "y"}});
  EXPECT_EQ(s.live_result(1), json::parse(R"({"count":2,"kind":"open"})"));
}

TEST(LiveResultTest, ScaleAddsRoundAndPreviousCounts) {
  json opts = json::parse(R"({"min":1,"max":3})");
  // The shared question_id 5 makes these two rounds of one question, so the second result carries
  // the counts of the first.
  auto s = SessionState::create("1", {make_q(1, "scale", opts, 5, 1), make_q(2, "scale", opts, 5, 2)});
  answer(s, "a", 1, {{"value", 1}});
  answer(s, "a", 2, {{"value", 3}});
  auto first = s.live_result(1);
  auto second = s.live_result(2);
  EXPECT_EQ(first["kind"], "scale");
  EXPECT_EQ(first["round"], 1);
  EXPECT_FALSE(first.contains("prev_counts"));
  EXPECT_EQ(second["round"], 2);
  EXPECT_EQ(second["prev_counts"], first["counts"]);
  EXPECT_NE(second["counts"], first["counts"]);
}

TEST(LiveResultTest, WordcloudMarksHiddenTermsAndLimit) {
  struct Case {
    json max_terms;
    bool has_limit;
  };
  // The limit is passed on only when it is a positive whole number; -1, 2.5 and the string "3" are
  // treated like no limit. A null here means that the option is left out altogether.
  const Case cases[] = {{json(), false}, {json(12), true}, {json(-1), false}, {json(2.5), false}, {json("3"), false}};
  for (const auto& c : cases) {
    json opts = json::object();
    if (!c.max_terms.is_null()) opts["max_terms"] = c.max_terms;
    auto s = SessionState::create("1", {make_q(1, "wordcloud", opts)});
    answer(s, "a", 1, {{"words", {"Apfel", "Birne"}}});
    auto plain = s.live_result(1);
    ASSERT_TRUE(plain["terms"].is_array());
    ASSERT_EQ(plain["terms"].size(), 2u) << plain.dump();
    for (const auto& t : plain["terms"]) EXPECT_EQ(t["hidden"], false);
    EXPECT_EQ(plain.contains("max_terms"), c.has_limit) << c.max_terms.dump();
    if (c.has_limit) {
      EXPECT_EQ(plain["max_terms"], c.max_terms);
    }

    // Hiding works on the lower-case key, not on the word as typed. The term stays in the list and
    // is only marked, so both terms are still returned.
    s.hidden_terms[1].insert("apfel");
    for (const auto& t : s.live_result(1)["terms"]) EXPECT_EQ(t["hidden"], t["key"] == "apfel") << t.dump();
  }
}

TEST(LiveResultTest, BuilderTypesDispatch) {
  const char* types[] = {"ideas", "ranking", "budget", "grid", "formula", "hotspot"};
  const char* kinds[] = {"ideas", "ranking", "budget", "grid", "formula", "hotspot"};
  for (std::size_t i = 0; i < std::size(types); ++i) {
    auto s = SessionState::create("1", {make_q(1, types[i], json::object())});
    // The empty payload lacks every member these types read, so this also checks that each of them
    // copes with a missing one.
    answer(s, "a", 1, json::object());
    auto r = s.live_result(1);
    EXPECT_TRUE(r.is_object()) << types[i];
    // The default makes a missing kind fail as a mismatch instead of throwing.
    EXPECT_EQ(r.value("kind", ""), kinds[i]) << r.dump();
  }
}

TEST(LiveResultTest, IdeasSkipPlenumAndUseGroupNames) {
  auto s = SessionState::create("1", {make_q(1, "ideas", json::object())});
  answer(s, "a", 1, {{"ideas", {"mehr Pausen"}}});
  answer(s, "plenum", 1, {{"ideas", {"vom Pult"}}});
  s.idea_groups[1] = {"Organisation"};
  // The assignment of a participant's ideas to groups is stored as JSON text, not as a parsed
  // value, and uses the group names.
  s.participants["a"].clusters[1] = R"(["Organisation"])";
  // Searching the dumped text checks what is shown and what is left out without fixing the layout
  // of the result.
  const std::string dump = s.live_result(1).dump();
  EXPECT_NE(dump.find("mehr Pausen"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("vom Pult"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Organisation"), std::string::npos) << dump;
}

}  // namespace
}  // namespace hw::session
