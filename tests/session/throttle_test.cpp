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
