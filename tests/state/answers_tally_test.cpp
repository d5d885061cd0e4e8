#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/state/answers.hpp"
#include "session/state/state.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

LiveQuestion open_q(std::int64_t sq_id, std::string qtype, json options, std::int64_t round = 1) {
  LiveQuestion q;
  q.sq_id = sq_id;
  q.question_id = 10;
  q.qtype = std::move(qtype);
  q.options = std::move(options);
  q.status = QuestionStatus::open;
  q.round = round;
  return q;
}

// The results and counts as a fresh count from the answers gives them.
json recounted(const SessionState& s, std::int64_t sq_id) {
  SessionState fresh = s;
  fresh.tallies.clear();
  return {fresh.live_result(sq_id), fresh.answer_count(sq_id)};
}

// Every way an answer enters or leaves the live answers, one after the other: the
// running tally must give what a recount gives after each step.
TEST(AnswerTallyTest, RunningTalliesMatchARecountAfterEveryChange) {
  const json options = json::parse(R"({"choices":[{"id":"A"},{"id":"B"},{"id":"C"},{"id":"A"}],"correct":["A","C"]})");
  json aon = options;
  aon["all_or_nothing"] = true;
  auto s = SessionState::create("1", {open_q(1, "mc_multi", options), open_q(2, "mc_multi", aon),
                                      open_q(3, "mc_multi", options, 2), open_q(4, "numeric", json::object())});
  for (const char* id : {"a", "b", "c", "plenum", "group-1"}) {
    auto& p = s.participants[id];
    p.client_id = id;
    p.connected = true;
  }
  const UploadRefs& refs = reference_form_uploads();
  // Built before the first answer, so every later change runs through the tallies.
  for (std::int64_t sq : {1, 2, 3, 4}) ASSERT_EQ(recounted(s, sq), json({s.live_result(sq), 0}));

  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Step> steps{
      {"answers", [&] {
         for (std::int64_t sq : {1, 2, 3}) {
           ASSERT_TRUE(validate_answer(s, "a", sq, {{"choices", {"A", "C"}}}, refs));
           ASSERT_TRUE(validate_answer(s, "b", sq, {{"choices", {"A", "B"}}}, refs));
           ASSERT_TRUE(validate_answer(s, "plenum", sq, {{"choices", {"C"}}}, refs));
           ASSERT_TRUE(validate_answer(s, "group-1", sq, {{"choices", {"B"}}}, refs));
         }
         ASSERT_TRUE(validate_answer(s, "a", 4, {{"value", 3}}, refs));
       }},
      {"a second answer replaces the first", [&] { ASSERT_TRUE(validate_answer(s, "b", 1, {{"choices", {"C"}}}, refs)); }},
      {"an empty answer", [&] { ASSERT_TRUE(validate_answer(s, "c", 1, {{"choices", json::array()}}, refs)); }},
      {"excluded", [&] { ASSERT_TRUE(s.exclude_answer("a", 1, true)); }},
      {"excluded again", [&] { EXPECT_FALSE(s.exclude_answer("a", 1, true)); }},
      {"included", [&] { ASSERT_TRUE(s.exclude_answer("a", 1, false)); }},
      {"the group excluded", [&] { ASSERT_TRUE(s.exclude_answer("group-1", 2, true)); }},
      {"a participant removed", [&] { ASSERT_TRUE(s.remove_participant("b")); }},
  };
  for (const auto& step : steps) {
    step.run();
    for (std::int64_t sq : {1, 2, 3, 4})
      EXPECT_EQ(json({s.live_result(sq), s.answer_count(sq)}), recounted(s, sq)) << step.what << ", question " << sq;
  }
  // The counts themselves, once: the duplicate id counts at both places.
  const json r = s.live_result(1);
  EXPECT_EQ(r["counts"], json({1, 1, 2, 1})) << r.dump();
  EXPECT_EQ(r["respondents"], 4);
  EXPECT_EQ(r["grouped"], true);
}

}  // namespace
}  // namespace hw::session
