#include "rt/background.hpp"

#include <sched.h>

namespace hw::rt {

bool run_as_background_thread() noexcept {
  // Linux applies the policy to the calling thread alone when asked for pid 0. The nice
  // value stays: the threads keep their weight, only wake-up preemption goes.
  const sched_param none{};
  return ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
}

}  // namespace hw::rt
