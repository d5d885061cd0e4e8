// A serial executor: one thread of its own runs the posted jobs one at a time, in the
// order they were posted. Thread-safe; post() never waits for a job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hw::rt {

class Serial {
 public:
  Serial();
  // Runs the jobs already posted, then ends the thread. Jobs posted during that are run too.
  ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  void post(std::function<void()> job);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hw::rt
