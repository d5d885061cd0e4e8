// How many processors this process may run on (its affinity, not the machine's count):
// the size of a pool of readers that should not outnumber them.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>

namespace hw::util {

// At least one.
inline std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace hw::util
