// Microseconds per admission of 500 devices: the checks a join runs, then the new record.
#include <chrono>
#include <cstdio>
#include <string>

#include "session/state.hpp"

int main() {
  using clock = std::chrono::steady_clock;
  constexpr int kDevices = 500;
  constexpr int kRuns = 20;
  double total_us = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto s = hw::session::SessionState::create("123456", {});
    s.names_required = true;
    auto t0 = clock::now();
    for (int i = 0; i < kDevices; ++i) {
      std::string id = "device-" + std::to_string(i);
      std::string name = "Name " + std::to_string(i);
      if (hw::session::is_reserved_client_id(id) || s.removed_devices.contains(id)) continue;
      if (s.join_refused_closed(id, false, std::nullopt) || s.name_taken(id, name)) continue;
      s.add_participant(id, std::string_view(name), false, std::nullopt);
    }
    total_us += std::chrono::duration<double, std::micro>(clock::now() - t0).count();
  }
  std::printf("join: %.2f us per device (%d devices, %d runs)\n", total_us / (kRuns * kDevices), kDevices, kRuns);
  return 0;
}
