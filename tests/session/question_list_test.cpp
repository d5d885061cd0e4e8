/*
 * Checks question_list, which turns a SessionState into a JSON array with one entry per question.
 * Each test builds a state from fixture questions, sets the fields it is about directly, and
 * compares the entries either as dumped text or key by key. The answer counts follow the state as
 * it is at the moment of the call, so a test may change a participant and simply ask for the list
 * again.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "session/snapshot.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using testing::join;
using testing::question;
using S = QuestionStatus;

TEST(QuestionListTest, EntryShape) {
  auto from_playlist = question(1, "mc_single", S::revealed, 7);
  from_playlist.playlist_item_id = 40;
  from_playlist.solution_md = "Weil.";
  // Four languages, of which two reach "titles": "en" has no title and "fr" is no object, so both
  // are left out, while the number under "it" is passed on unchanged.
  from_playlist.i18n = json::parse(R"({"de":{"title":"Frage"},"en":{"body_md":"x"},"fr":"kaputt","it":{"title":5}})");
  auto instant = question(2, "open", S::queued, std::nullopt, 2);
  auto s = SessionState::create("1", {from_playlist, instant});
  s.solution_sent.insert(1);

  json list = question_list(s);
  ASSERT_EQ(list.size(), 2u);
  // The whole text is compared, and nlohmann::json dumps object keys in sorted order, so an added,
  // renamed or missing key fails here.
  EXPECT_EQ(list[0].dump(),
            R"({"answers":0,"complex_id":7,"gone_answers":0,"has_solution":true,"playlist_item_id":40,)"
            R"("qtype":"mc_single","question_id":101,"round":1,"solution_sent":true,"sq_id":1,"status":"revealed",)"
            R"("title":"Q1","titles":{"de":"Frage","it":5}})");
  EXPECT_EQ(list[1].dump(),
            R"({"answers":0,"complex_id":null,"gone_answers":0,"has_solution":false,"playlist_item_id":null,)"
            R"("qtype":"open","question_id":102,"round":2,"solution_sent":false,"sq_id":2,"status":"queued",)"
            R"("title":"Q2","titles":null})");
  EXPECT_EQ(question_list(SessionState::create("1", {})), json::array());
}

TEST(QuestionListTest, StatusTextsAndTitles) {
  struct Case {
    S status;
    json i18n;
    const char* status_text;
    json titles;
  };
  // "titles" is null when i18n is no object, as with null or an array. An empty object stays an
  // empty object.
  const Case cases[] = {
      {S::queued, nullptr, "queued", nullptr},
      {S::open, json::array(), "open", nullptr},
      {S::closed, json::object(), "closed", json::object()},
      {S::revealed, json{{"en", {{"title", "Q"}}}}, "revealed", json{{"en", "Q"}}},
  };
  for (const auto& c : cases) {
    auto q = question(1, "poll", c.status);
    q.i18n = c.i18n;
    json e = question_list(SessionState::create("1", {q}))[0];
    EXPECT_EQ(e["status"], c.status_text);
    EXPECT_EQ(e["titles"], c.titles) << c.status_text;
  }
}

TEST(QuestionListTest, GoneAnswersFollowTheDevices) {
  auto s = SessionState::create("1", {question(1, "poll", S::open), question(2, "poll", S::queued)});
  join(s, "plenum", "Plenum", false).answers[2] = "A";
  join(s, "group-1", "Gruppe", false).answers[1] = "A";
  join(s, "p1", "Ada").answers[1] = "B";
  join(s, "p2", "Bo").answers[1] = "A";
  auto counts = [&](std::size_t i) {
    json e = question_list(s)[i];
    return std::pair{e["answers"].get<int>(), e["gone_answers"].get<int>()};
  };
  EXPECT_EQ(counts(0), std::pair(3, 0));
  EXPECT_EQ(counts(1), std::pair(1, 0));  // the plenum alone

  s.participants["p1"].connected = false;
  // A disconnected device's answer stays in the total and is counted as gone besides: 3 and 1, not
  // 2 and 1.
  EXPECT_EQ(counts(0), std::pair(3, 1));
  s.participants["p1"].connected = true;
  EXPECT_EQ(counts(0), std::pair(3, 0));

  s.participants["p2"].connected = false;
  // Removal takes the answer out of both numbers, leaving those of group-1 and p1.
  ASSERT_TRUE(s.remove_participant("p2"));
  EXPECT_EQ(counts(0), std::pair(2, 0));
}

}  // namespace
}  // namespace hw::session
