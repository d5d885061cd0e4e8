// An I/O context run by a few threads of its own, used as a thread pool is (stop, join).
// Why not asio's thread_pool: its executor is two words, so a strand of it does not fit
// inside any_io_executor's own storage, and every asynchronous operation on a connection
// (its work guard, its completion) allocated and shared a copy of that strand. An I/O
// context's executor is one word, and a strand of it fits.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace hw::rt {

class IoThreads {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  explicit IoThreads(std::size_t threads) : ioc_(static_cast<int>(threads)), work_(ioc_.get_executor()) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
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
  std::vector<std::thread> threads_;
};

}  // namespace hw::rt
