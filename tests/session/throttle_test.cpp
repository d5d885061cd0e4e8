#include <gtest/gtest.h>

#include <string>

#include "session/throttle.hpp"

namespace hw::session {
namespace {

TEST(FailureThrottleTest, SlidingWindowPerKey) {
  FailureThrottle t(3, 60'000);
  t.fail("a", 1000);
  t.fail("a", 20'000);
  EXPECT_FALSE(t.blocked("a", 20'000));
  t.fail("a", 30'000);
  // Blocked until the failure at 1000 is a minute old.
  EXPECT_EQ(t.blocked("a", 30'000), 32u);
  EXPECT_EQ(t.blocked("a", 60'999), 1u);
  EXPECT_FALSE(t.blocked("a", 61'000));
  // Another key is never held back by "a".
  EXPECT_FALSE(t.blocked("b", 30'000));
  // A fourth failure inside the window keeps the newest three.
  t.fail("a", 61'000);
  EXPECT_EQ(t.blocked("a", 61'000), 20u);
  EXPECT_FALSE(t.blocked("a", 90'000));
  // A clock that went back keeps what was counted.
  t.fail("c", 5000);
  t.fail("c", 5000);
  t.fail("c", 5000);
  EXPECT_TRUE(t.blocked("c", 4000));
}

TEST(FailureThrottleTest, FreshKeysDoNotPileUp) {
  FailureThrottle t(5, 60'000);
  // One failure each from a stream of fresh keys, a second apart: only the keys
  // of the last minute or so stay.
  for (std::uint64_t i = 0; i < 10'000; ++i) t.fail("k" + std::to_string(i), i * 1000);
  EXPECT_LE(t.size(), 2 * 60 + 64u);
  EXPECT_FALSE(t.blocked("k9999", 10'000'000));
}

}  // namespace
}  // namespace hw::session

namespace hw::session {
namespace {

// The gates' sums: whatever the keys and the moments a guesser picks, no gate lets
// more look-ups fail than burst + span / interval; while it has room nothing waits,
// and once full a look-up waits at most one interval, longer only for the device
// that failed itself.
TEST(LookupPaceTest, AGateLetsThroughItsBoundAndWaitsOneIntervalOnceFull) {
  const LookupPace::Limits codes{64, 50}, short_codes{24, 180'000}, name{5, 30'000};
  LookupPace pace(codes, short_codes, name);
  const LookupPace::Keys any{false, std::nullopt, false};
  for (int i = 0; i < 64; ++i) {
    ASSERT_FALSE(pace.due(any, 1000)) << i;
    pace.failed(any, 1000);
  }
  EXPECT_EQ(pace.due(any, 1000), 1050u);
  EXPECT_EQ(pace.due({false, std::nullopt, true}, 1000), 1100u);
  // The old short form has its own gate: the long form's being full holds none of it.
  EXPECT_FALSE(pace.due({true, std::nullopt, false}, 1000));
  EXPECT_FALSE(pace.due(any, 1050));

  // A guesser failing whenever allowed, for ten minutes.
  LookupPace busy(codes, short_codes, name);
  std::uint64_t failures = 0;
  for (std::uint64_t t = 0; t <= 600'000;) {
    if (auto d = busy.due(any, t)) {
      t = *d;
      continue;
    }
    busy.failed(any, t);
    ++failures;
  }
  EXPECT_LE(static_cast<double>(failures), LookupPace::failures_within(codes, 600'000));
  EXPECT_GE(static_cast<double>(failures), LookupPace::failures_within(codes, 600'000) - 1);

  // Those waiting for a full gate come back in the order they first waited;
  // one that does not come back when due is passed over.
  LookupPace queue(codes, short_codes, name);
  for (int i = 0; i < 64; ++i) queue.failed(any, 0);
  auto waiting = [&](std::string_view who, std::uint64_t now) { return queue.due({false, std::nullopt, false, who}, now); };
  EXPECT_EQ(waiting("ghost", 0), 50u);
  EXPECT_EQ(waiting("first", 10), 75u);
  EXPECT_EQ(waiting("second", 20), 75u);
  EXPECT_EQ(waiting("fresh", 50), 75u) << "finds room while the oldest is due: lets it come first";
  EXPECT_FALSE(waiting("first", 75)) << "back when due, and the ghost took no slot";
  queue.failed(any, 75);
  EXPECT_EQ(waiting("second", 75), 125u) << "still behind the ghost";
  for (int i = 0; i < 64; ++i) queue.failed(any, 1100);
  EXPECT_EQ(waiting("second", 1100), 3300u) << "the ghost passed over";

  // A family name's gate holds look-ups under that name only.
  LookupPace names(codes, short_codes, name);
  for (int i = 0; i < 5; ++i) names.failed({false, "mueller", false}, 1000);
  EXPECT_EQ(names.due({false, "mueller", false}, 1000), 31'000u);
  EXPECT_FALSE(names.due({false, "schmidt", false}, 1000));
  EXPECT_FALSE(names.due(any, 1000));
}

}  // namespace
}  // namespace hw::session
