// Guessing personal codes through the relay, a fresh relay connection for every
// guess: the relay's phones share one pace, and a right code still passes.
#include <gtest/gtest.h>

#include "rig.hpp"
#include "session/state/transitions.hpp"

namespace hw::test {
namespace {

class RelayWrongCodesTest : public RelayRig {};

json coded_join(const std::string& client, const std::string& code) {
  json j = join_msg(client);
  j["d"]["rejoin_code"] = code;
  return j;
}

TEST_F(RelayWrongCodesTest, FreshConnectionsShareOnePaceAndTheRightCodeStillPasses) {
  add_session(kRoom, "numeric");
  auto state = session::SessionState::create(kRoom, {});
  state.names_required = true;
  state.named_with_course = true;
  state.course_codes["A100"] = {1, "Anna"};
  state.course_list.insert(1);
  run_engine(std::move(state));
  start_relay();
  connect();

  std::vector<std::unique_ptr<RelayPhone>> guessers;
  for (int i = 0; i < 120; ++i) {
    guessers.push_back(std::make_unique<RelayPhone>(test_ca().ca_file.string(), key_));
    ASSERT_TRUE(guessers.back()->open(relay_->port(), kRoom)) << i;
    guessers.back()->send(coded_join("guesser-" + std::to_string(i), "B" + std::to_string(100 + i)));
  }
  std::this_thread::sleep_for(3s);
  int looked_up = 0;
  for (auto& g : guessers) {
    auto m = g->next(20ms);
    if (m && m->value("t", "") == "error" && (*m)["d"].value("code", "") == "code_unknown") ++looked_up;
  }
  const double bound = session::LookupPace::failures_within(session::kAddressPace, 3'000);
  std::printf("120 fresh relay connections, one wrong code each: %d looked up within 3 s (bound %.1f)\n", looked_up,
              bound);
  EXPECT_GE(looked_up, static_cast<int>(session::kAddressPace.burst));
  EXPECT_LE(looked_up, bound);

  // The guessers leave with their held joins; the right code waits out the
  // pace, and is admitted.
  for (auto& g : guessers) g->close();
  guessers.clear();
  auto anna = phone();
  ASSERT_TRUE(anna.open(relay_->port(), kRoom));
  anna.send(coded_join(device(1), "A100"));
  auto s = anna.next(20s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value("t", ""), "state") << s->dump();
  EXPECT_EQ((*s)["d"].value("label", ""), "Anna");
}

}  // namespace
}  // namespace hw::test
