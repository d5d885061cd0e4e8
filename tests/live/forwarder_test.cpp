// The windows' events of a running session: the snapshot throttle, and the task over a
// real engine broadcast. Also the join code's draw and the deadline's arithmetic.
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "live/forwarder.hpp"
#include "live/join_code.hpp"
#include "manager_fixture.hpp"

namespace hw::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

live::StateThrottle::Snapshot snap(int n) { return std::make_shared<const json>(json{{"n", n}}); }
int n_of(const live::StateThrottle::Snapshot& s) { return s ? (*s)["n"].get<int>() : -1; }

TEST(StateThrottle, EmitsTheFirstAtOnceAndThenTheNewestPerWindow) {
  const auto t0 = Clock::now();
  live::StateThrottle th(t0);
  // A quiet start: the first goes out at once.
  EXPECT_EQ(n_of(th.offer(snap(1), t0)), 1);
  // Nine more within 20 ms: held back, each replacing the one before.
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(th.offer(snap(i), t0 + std::chrono::milliseconds(2 * i)), nullptr);
  EXPECT_TRUE(th.pending());
  EXPECT_EQ(th.due(), t0 + 150ms);
  EXPECT_EQ(n_of(th.take(t0 + 150ms)), 10);
  EXPECT_FALSE(th.pending());
  // 100 ms after that emission: held until the window ends.
  EXPECT_EQ(th.offer(snap(11), t0 + 250ms), nullptr);
  EXPECT_EQ(th.due(), t0 + 300ms);
  // The broadcast closes before: the held one is flushed at once, and only once.
  EXPECT_EQ(n_of(th.flush()), 11);
  EXPECT_EQ(th.flush(), nullptr);
  // After a quiet period longer than the window: at once again.
  EXPECT_EQ(n_of(th.offer(snap(12), t0 + 1s)), 12);
}

class ForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = rt::Broadcast<session::EngineOut>::make(pool_.get_executor(), session::kEngineOutCapacity);
    done_ = boost::asio::co_spawn(pool_, live::forward_engine_events(sink_, out_.subscribe()), boost::asio::use_future);
  }
  void close() {
    out_ = {};
    ASSERT_EQ(done_.wait_for(5s), std::future_status::ready);
  }
  void state(int n) { out_.set_latest(session::EngineOut{session::EngineOut::State{snap(n)}}); }

  boost::asio::thread_pool pool_{2};
  CaptureSink sink_;
  session::EngineOutSender out_;
  std::future<void> done_;
};

TEST_F(ForwarderTest, AnswersPassAtOnceWhileTheHeldSnapshotWaitsForItsWindow) {
  const auto t0 = Clock::now();
  state(1);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 1; }, 2s));
  state(2);
  state(3);
  session::AnswerInEvent a{"dev-1", "Ada", 4, std::nullopt, json{{"value", "7"}}, false};
  out_.send(session::EngineOut{a});
  out_.send(session::EngineOut{session::PresenceEvent{"dev-1", "Ada", true}});
  out_.send_to("dev-1", session::EngineOut{session::EngineOut::ToClient{"dev-1", session::ServerMsg{}}});
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 2; }, 2s));
  close();

  const auto events = sink_.all();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"session://state", "session://answer_in", "session://presence",
                                             "session://state"}));
  EXPECT_EQ(json::parse(events[3].payload)["n"], 3);  // the newest; 2 never went out
  EXPECT_GE(events[3].at - events[0].at, live::kStateWindow - 5ms);
  EXPECT_LT(events[3].at - t0, 1s);
  const json answer = json::parse(events[1].payload);
  EXPECT_TRUE(answer["time_taken_s"].is_null());
  EXPECT_EQ(answer["label"], "Ada");
  EXPECT_EQ(answer["variant"], false);
  EXPECT_EQ(json::parse(events[2].payload), json::parse(R"({"label":"Ada","connected":true})"));
}

TEST_F(ForwarderTest, ASnapshotHeldWhenTheBroadcastClosesIsFlushed) {
  state(1);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 1; }, 2s));
  state(2);
  std::this_thread::sleep_for(50ms);
  const auto closed_at = Clock::now();
  close();
  const auto states = sink_.named("session://state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(json::parse(states[1].payload)["n"], 2);
  EXPECT_LT(states[1].at - closed_at, 100ms);  // not held for the rest of the window
}

TEST(JoinCode, DrawsSixDigitsUniformlyByRejection) {
  // Words at or above the largest multiple of a million are drawn again.
  constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max() / 1'000'000 * 1'000'000;
  std::vector<std::uint32_t> words = {std::numeric_limits<std::uint32_t>::max(), kLimit, kLimit - 1, 417};
  std::size_t next = 0;
  auto source = [&] { return words[next++]; };
  EXPECT_EQ(live::draw_join_code(source), fmt::format("{:06}", (kLimit - 1) % 1'000'000));
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(live::draw_join_code(source), "000417");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(live::draw_join_code().size(), 6u);
}

TEST(Deadline, SaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t now, seconds, want;
  };
  for (const Case& c : std::vector<Case>{{1'000, 0, 1'000},
                                        {1'000, 60, 61'000},
                                        {1'700'000'000'000, kMax, kMax},
                                        {1'700'000'000'000, kMax / 1000, kMax},
                                        {kMax - 500, 1, kMax}}) {
    EXPECT_EQ(live::deadline_after(c.now, c.seconds), c.want) << c.now << " + " << c.seconds;
  }
  EXPECT_EQ(live::join_url("127.0.0.1", 8712, "123456"), "http://127.0.0.1:8712/j/123456");
}

}  // namespace
}  // namespace hw::test
