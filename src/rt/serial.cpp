#include "rt/serial.hpp"

namespace hw::rt {

Serial::Serial() : thread_([this] { loop(); }) {}

Serial::~Serial() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    posts_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_one();
  thread_.join();
}

void Serial::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    posts_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_one();
}

void Serial::stay_awake(std::uint64_t seen) const {
  const auto until = std::chrono::steady_clock::now() + kAwake;
  // Yielding, not spinning: a thread that is ready on this processor (the caller, woken
  // by the answer) runs at once rather than after the wait.
  while (posts_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

void Serial::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      const std::uint64_t seen = posts_.load(std::memory_order_relaxed);
      lock.unlock();
      stay_awake(seen);
      lock.lock();
    }
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace hw::rt
