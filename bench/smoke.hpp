// HW_BENCH_SMOKE=1: the short run CI makes of every benchmark (scripts/bench-smoke), to see
// that each still runs to its end. Its sizes are too small for figures worth reading.
#pragma once

#include <cstdlib>

namespace hw::bench {

inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("HW_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && *v != '0';
  }();
  return on;
}

// `full` in a real run, `small` in the smoke run.
template <class T>
T sized(T full, T small) {
  return smoke() ? small : full;
}

}  // namespace hw::bench
