// The start-up raise of the open-file limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/descriptors.hpp"

namespace hw::platform {
namespace {

TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit low = saved;
  low.rlim_cur = 256;  // a desktop's usual soft limit, smaller
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto got = raise_open_file_limit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(got, saved.rlim_max == RLIM_INFINITY ? UINT64_MAX : saved.rlim_max);
  // Already at the hard limit, nothing changes.
  EXPECT_EQ(raise_open_file_limit(), got);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace hw::platform
