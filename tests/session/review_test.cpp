/*
 * Checks the JSON with which a question is shown together with its solution. review_data builds it
 * from a session's state, archive_review_data from bare answer payloads, and question_preview from
 * a draft without answers. The tests compare the result either as dumped text or key by key.
 * nlohmann::json keeps object keys sorted, so the dumped literals are alphabetical whatever order
 * the code sets the keys in.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "session/review.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using S = QuestionStatus;
using Type = question::QuestionType;

// The "explain" on A and the "correct" list are what tells the forms apart: the review keeps both,
// the preview must drop both.
const json kChoices = json::parse(R"({"choices":[{"explain":"weil","id":"A"},{"id":"B"}],"correct":["A"]})");
constexpr const char* kClozeBody = "Die {{Berlin|Bonn}} ist {{gross~klein}}.";
// The gap's number fits its longest text: 6 for Berlin beside Bonn, 5 for small beside big in the
// translation. Only the "~" gap lists its words, as they are the choices to pick from.
constexpr const char* kClozeShown = "Die ⟦g1:6⟧ ist ⟦g2:5:c:gross,klein⟧.";
const json kClozeI18n = json::parse(R"({"en":{"body_md":"The {{Berlin}} is {{big~small}}.","solution_md":"Berlin"}})");

TEST(ReviewDataTest, SessionQuestionWithResultAndSolution) {
  auto q = testing::question(4, "mc_single", S::closed);
  q.options = kChoices;
  q.title = "Frage";
  q.body_md = "Welche?";
  q.solution_md = "A ist richtig";
  q.round = 2;
  auto s = SessionState::create("1", {q});
  s.question_lang = "en";
  testing::join(s, "p1", "Ada").answers[4] = {{"choice", "A"}};
  testing::join(s, "p2", "Bo").answers[4] = {{"choice", "B"}};

  json r = review_data(s, s.questions[0]);
  // The chart is compared with live_result and then erased, so that the dumped text below covers
  // just the remaining keys.
  EXPECT_EQ(r["chart"], s.live_result(4));
  r.erase("chart");
  EXPECT_EQ(r.dump(),
            R"({"body_md":"Welche?","i18n":null,"lang":"en","options":{"choices":[{"explain":"weil","id":"A"},)"
            R"({"id":"B"}],"correct":["A"]},"qtype":"mc_single","round":2,"solution_md":"A ist richtig",)"
            R"("solution_sent":false,"sq_id":4,"title":"Frage"})");
  // The flag is read from the session's set on each call, so the same question changes from false
  // to true.
  s.solution_sent.insert(4);
  EXPECT_EQ(review_data(s, s.questions[0])["solution_sent"], true);
}

TEST(ReviewDataTest, ClozeHidesGapsInBodiesButKeepsSolutions) {
  auto q = testing::question(1, "cloze", S::revealed);
  q.body_md = kClozeBody;
  q.solution_md = "Berlin, gross";
  q.i18n = kClozeI18n;
  auto s = SessionState::create("1", {q});
  json r = review_data(s, s.questions[0]);
  EXPECT_EQ(r["body_md"], kClozeShown);
  EXPECT_EQ(r["solution_md"], "Berlin, gross");
  EXPECT_EQ(r["i18n"]["en"]["body_md"], "The ⟦g1:6⟧ is ⟦g2:5:c:big,small⟧.");
  EXPECT_EQ(r["i18n"]["en"]["solution_md"], "Berlin");

  json p = question_preview(Type::cloze, "T", kClozeBody, json::object(), "Berlin, gross", kClozeI18n);
  EXPECT_EQ(p["body_md"], kClozeShown);
  EXPECT_EQ(p["solution_md"], "Berlin, gross");
  EXPECT_EQ(p["i18n"], r["i18n"]);
}

TEST(ArchiveReviewTest, EveryPayloadIsAnotherParticipant) {
  // Payloads carry no participant id, so two equal ones must count as two people: A twice and B
  // once give [2,1] with 3 respondents.
  json r = archive_review_data(Type::mc_single, "T", "B", kChoices, "S",
                               {json{{"choice", "A"}}, json{{"choice", "A"}}, json{{"choice", "B"}}});
  EXPECT_EQ(r["chart"]["counts"], json::array({2, 1}));
  EXPECT_EQ(r["chart"]["respondents"], 3);
  EXPECT_EQ(r["options"], kChoices);
  for (const auto& [key, want] : {std::pair{"sq_id", json(1)}, {"round", json(1)}, {"lang", json("de")},
                                  {"solution_sent", json(false)}, {"i18n", json(nullptr)}})
    EXPECT_EQ(r[key], want) << key;
}

TEST(ArchiveReviewTest, NoAnswersAndNullOptions) {
  json r = archive_review_data(Type::mc_single, "T", "B", nullptr, "", {});
  EXPECT_EQ(r["chart"]["respondents"], 0);
  EXPECT_EQ(r["sq_id"], 1);
  EXPECT_EQ(r["round"], 1);
  EXPECT_TRUE(r["options"].is_null());

  // "bonn" counts for {{Berlin|Bonn}}: the second alternative is accepted, and in lower case.
  json c = archive_review_data(Type::cloze, "T", kClozeBody, json::object(), "", {json{{"gaps", {"bonn", "x"}}}});
  EXPECT_EQ(c["body_md"], kClozeShown);
  EXPECT_EQ(c["chart"]["gaps"][0]["correct_count"], 1);
}

// More answers than there are personal codes: the stand-in participants draw none.
TEST(ArchiveReviewTest, ManyAnswersFinish) {
  std::vector<json> answers(30000, json{{"choice", "B"}});
  json r = archive_review_data(Type::mc_single, "T", "B", kChoices, "", answers);
  EXPECT_EQ(r["chart"]["counts"], json::array({0, 30000}));
}

TEST(QuestionPreviewTest, ParticipantsFormWithoutResult) {
  // An empty translation object comes out as null, and there is no round or lang key.
  json p = question_preview(Type::mc_single, "Titel", "Text", kChoices, "Lösung", json::object());
  EXPECT_EQ(p.dump(),
            R"({"body_md":"Text","chart":{"kind":"none"},"i18n":null,"options":{"choices":[{"id":"A"},{"id":"B"}]},)"
            R"("preview":true,"qtype":"mc_single","solution_md":"Lösung","solution_sent":false,"sq_id":0,)"
            R"("title":"Titel"})");
}

TEST(QuestionPreviewTest, OrderItemsComeInOneFixedOrder) {
  const json options = json::parse(R"({"items":["a","b","c","d","e"],"correct_order":["a","b","c","d","e"]})");
  json first = question_preview(Type::order, "T", "", options, "", nullptr);
  EXPECT_FALSE(first["options"].contains("correct_order"));
  EXPECT_NE(first["options"]["items"], options["items"]);  // never the solution itself
  // The mixed order must repeat from call to call, or the items would jump whenever the preview is
  // built again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(question_preview(Type::order, "T", "", options, "", nullptr)["options"], first["options"]);
}

}  // namespace
}  // namespace hw::session
