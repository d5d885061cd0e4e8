// A wake-up signal between threads: any thread rings, one waiting coroutine
// wakes. Rings while nobody waits are kept as one (never counted), so a waiter
// must re-check its condition after waking. Thread-safe.
//
// A waiter on the threads of an IoThreads that is rung from one of those threads
// resumes on the ringing thread once its current work returns, without waking
// another thread of the pool for it (a continuation of the ringer's work), unless
// that thread already keeps one such waiter; rung from any other thread it wakes
// one as any post does.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace hw::rt {

class Doorbell {
 public:
  explicit Doorbell(const boost::asio::any_io_executor& ex);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Never waits.
  void ring();
  // Completes at the next ring (or at once when a ring is pending).
  boost::asio::awaitable<void> wait();
  // As wait(), but gives up at `deadline`: true on a ring, false when the time ran out.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);
  // As wait_until(), for the one waiter that waits for the same deadline many times in
  // a row (the engine until its next snapshot): the deadline's timer stays armed after a
  // ring and serves the next wait for that time, where wait_until() makes and cancels a
  // timer per wait. A past deadline gives false at once, a pending ring aside. Not to be
  // mixed with wait_until(); disarm() (by the same waiter) lets the timer go.
  boost::asio::awaitable<bool> wait_until_kept(std::chrono::steady_clock::time_point deadline);
  void disarm();

 private:
  struct Impl;
  // Shared, so a deadline's timer that fires late finds out the bell is gone.
  std::shared_ptr<Impl> impl_;
};

}  // namespace hw::rt
