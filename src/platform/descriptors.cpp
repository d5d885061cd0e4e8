/*
 * Lifts the soft descriptor limit as far as the system allows; 0 means the limit was unreadable,
 * UINT64_MAX that there is none.
 */
#include "platform/descriptors.hpp"

#include <sys/resource.h>

namespace hw::platform {

std::uint64_t raise_open_file_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  return r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(r.rlim_cur);
}

}  // namespace hw::platform
