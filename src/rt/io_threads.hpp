// An I/O context run by a few threads of its own, used as a thread pool is (stop, join).
// Why not asio's thread_pool: its executor is two words, so a strand of it does not fit
// inside any_io_executor's own storage, and every asynchronous operation on a connection
// (its work guard, its completion) allocated and shared a copy of that strand. An I/O
// context's executor is one word, and a strand of it fits.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace hw::rt {

// What a thread of an IoThreads knows of itself; empty on every other thread. A
// Doorbell rung on such a thread may resume a waiter of the same context there, after
// the ringer's work (see doorbell.hpp): these threads never block, so what they keep
// for later runs as soon as their work returns.
struct IoThreadMark {
  const boost::asio::execution_context* context = nullptr;
  // Set while a waiter kept for this thread has not run yet (it may run on another).
  std::atomic<bool>* continuing = nullptr;
};
inline thread_local IoThreadMark io_thread_mark;

class IoThreads {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  explicit IoThreads(std::size_t threads)
      : ioc_(static_cast<int>(threads)),
        work_(ioc_.get_executor()),
        continuing_(std::make_unique<std::atomic<bool>[]>(threads)) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this, i] {
        io_thread_mark = {&ioc_, &continuing_[i]};
        ioc_.run();
      });
  }
  // As a thread pool's: stops, waits for the threads, then drops what was still queued.
  ~IoThreads() {
    stop();
    join();
  }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  executor_type get_executor() noexcept { return ioc_.get_executor(); }

  // The threads leave as soon as they can; what is queued is not run.
  void stop() { ioc_.stop(); }
  // Waits until the threads have left: once the work runs out, or after stop().
  void join() {
    work_.reset();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<executor_type> work_;
  std::unique_ptr<std::atomic<bool>[]> continuing_;  // each thread's IoThreadMark::continuing
  std::vector<std::thread> threads_;
};

}  // namespace hw::rt
