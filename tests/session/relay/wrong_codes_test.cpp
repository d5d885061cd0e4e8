// Guessing personal codes through the relay, a fresh relay connection for every
// guess: the relay's phones share the session's gate and nothing else, so a right
// code through the relay is in within 2 s while guessers keep the gate full.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "rig.hpp"
#include "session/state/transitions.hpp"
#include "store/courses/courses.hpp"

namespace hw::test {
namespace {

class RelayWrongCodesTest : public RelayRig {};

json coded_join(const std::string& client, const std::string& code) {
  json j = join_msg(client);
  j["d"]["rejoin_code"] = code;
  return j;
}

TEST_F(RelayWrongCodesTest, ARightCodeThroughTheRelayIsInWithinTwoSecondsWhileGuessersKeepTheGateFull) {
  add_session(kRoom, "numeric");
  auto state = session::SessionState::create(kRoom, {});
  state.names_required = true;
  state.named_with_course = true;
  std::vector<std::string> codes;
  std::unordered_set<std::string> used;
  for (std::int64_t id = 1; id <= 300; ++id) {
    codes.push_back(*store::courses::new_short_code(used));
    used.insert(codes.back());
    state.course_codes[codes.back()] = {id, "P" + std::to_string(id)};
    state.course_list.insert(id);
  }
  run_engine(std::move(state));
  start_relay();
  connect();

  std::atomic<bool> stop{false};
  std::atomic<int> failed{0}, taken{0}, next{0};
  std::vector<std::thread> guessers;
  const auto t0 = std::chrono::steady_clock::now();
  for (int g = 0; g < 8; ++g)
    guessers.emplace_back([&] {
      while (!stop) {
        auto p = phone();
        if (!p.open(relay_->port(), kRoom)) continue;
        p.send(coded_join("guesser-" + std::to_string(next++), *store::courses::new_short_code({})));
        auto m = p.next(3s);
        if (!m) continue;
        if (m->value("t", "") == "state") ++taken;
        if (m->value("t", "") == "error" && (*m)["d"].value("code", "") == "code_unknown") ++failed;
      }
    });
  std::this_thread::sleep_for(1s);  // past the free failures: the gate is full
  std::vector<double> took;
  for (int i = 0; i < 10; ++i) {
    // Apart, so that each comes to a full gate: a right code leaves the slot it took to the next.
    std::this_thread::sleep_for(150ms);
    auto anna = phone();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(anna.open(relay_->port(), kRoom));
    anna.send(coded_join(device(i), codes[static_cast<std::size_t>(i)]));
    auto s = anna.next(10s);
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->value("t", ""), "state") << s->dump();
    EXPECT_EQ((*s)["d"].value("label", ""), "P" + std::to_string(i + 1));
  }
  stop = true;
  for (auto& t : guessers) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bound = session::LookupPace::failures_within(session::kCodePace, static_cast<std::uint64_t>(secs * 1000));
  std::sort(took.begin(), took.end());
  std::printf("relay, a fresh connection a guess: %d failed look-ups in %.1f s (bound %.0f), %d took somebody over; "
              "a right code through the relay meanwhile: p50 %.2f s, slowest %.2f s\n",
              failed.load(), secs, bound, taken.load(), took[took.size() / 2], took.back());
  EXPECT_LE(failed, bound);
  EXPECT_GT(failed, static_cast<int>(session::kCodePace.burst));
  EXPECT_EQ(taken, 0);
  EXPECT_LT(took.back(), 2.0);
}

}  // namespace
}  // namespace hw::test
