// The pool for blocking work (child processes, HTTP requests) that asynchronous code
// awaits: such work never occupies a worker of the runtime.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hw::rt {

// Process-wide; its threads are never joined, so a job still blocked at exit does
// not hold the process.
boost::asio::thread_pool& blocking_pool();

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result; an exception of the job is rethrown there.
template <class F>
auto run_blocking(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named, not a temporary inside the awaited call (g++ 12 destroys those twice).
  auto on_pool = [job = std::move(job)]() mutable -> boost::asio::awaitable<R> { co_return job(); };
  co_return co_await boost::asio::co_spawn(blocking_pool(), std::move(on_pool), boost::asio::use_awaitable);
}

}  // namespace hw::rt
