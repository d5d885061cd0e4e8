// A serial executor: one thread of its own runs the posted jobs one at a time, in the
// order they were posted. Thread-safe; post() never waits for a job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hw::rt {

class Serial {
 public:
  // How long the thread stays awake for the next job after one ends before it sleeps: a
  // page's calls come one after another, each sent when the answer before it is in, and
  // waking a sleeping thread costs more than most of those calls.
  static constexpr std::chrono::microseconds kAwake{1500};

  Serial();
  // Runs the jobs already posted, then ends the thread. Jobs posted during that are run too.
  ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  void post(std::function<void()> job);

 private:
  void loop();
  // Waits up to kAwake for a post (or the end) after the one numbered `seen`.
  void stay_awake(std::uint64_t seen) const;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> posts_{0};  // posts and the end, counted
  std::thread thread_;
};

}  // namespace hw::rt
