// Restarting in place: the same program with the same arguments, and nothing of the old
// run's descriptors in the new one (a lock file kept open would lock the new run out).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/restart.hpp"

namespace hw::platform {
namespace {

constexpr const char* kProbe = "HW_RESTART_PROBE";

// The restarted test program answers before any test runs: 42 when the descriptor the
// old run held open (its number in the probe variable) is closed, 43 when it survived.
const bool kAnswered = [] {
  if (const char* fd = std::getenv(kProbe)) _exit(::fcntl(std::atoi(fd), F_GETFD) == -1 ? 42 : 43);
  return true;
}();

TEST(Restart, TheProgramStartsAgainWithoutTheOldDescriptors) {
  ASSERT_TRUE(kAnswered);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open("/dev/null", O_RDONLY);  // not close-on-exec, like a careless library's
    if (fd < 0) _exit(2);
    ::setenv(kProbe, std::to_string(fd).c_str(), 1);
    (void)restart_in_place();
    _exit(3);  // the exec failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 42) << "43: the descriptor survived the restart; 3: the exec failed";
}

}  // namespace
}  // namespace hw::platform
