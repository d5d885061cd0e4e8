// Waiting in tests for what another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace hw::test {

// Polls `pred` every `poll` until it holds, for at most `wait`; its last answer.
template <class P>
bool eventually(P pred, std::chrono::milliseconds wait = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(poll);
  }
  return pred();
}

}  // namespace hw::test
