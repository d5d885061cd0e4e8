/*
 * Prints to stderr, for a named run, the milliseconds since its Trace was built and since the
 * previous mark, by the steady clock.
 */
#pragma once
#include <chrono>
#include <cstdio>
namespace hw::tabs2 {
inline double now_ms() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
struct Trace { const char* what; double t0 = now_ms(); double last = t0;
  void mark(const char* step) { double n = now_ms(); std::fprintf(stderr, "TRACE %s %s %.1f (+%.1f)\n", what, step, n - t0, n - last); last = n; } };
}
