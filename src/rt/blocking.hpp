// The pool for blocking work (child processes, HTTP requests) that asynchronous code
// awaits: such work never occupies a worker of the runtime.
#pragma once

#include <exception>
#include <optional>
#include <variant>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hw::rt {

// Process-wide; its threads are never joined, so a job still blocked at exit does
// not hold the process.
boost::asio::thread_pool& blocking_pool();

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result; an exception of the job is rethrown there. The pool's
// thread hands everything of the caller's executor back with the resumption (the
// outstanding work included, released there), so nothing of it is left on the pool
// once the caller may go on and let its executor's context go.
template <class F>
auto run_blocking(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  const auto ex = co_await boost::asio::this_coro::executor;
  std::optional<Slot> value;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto work = boost::asio::make_work_guard(ex);
        boost::asio::post(blocking_pool(), [&, handler = std::move(handler), work = std::move(work)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              job();
              value.emplace();
            } else {
              value.emplace(job());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto back = [handler = std::move(handler), work = std::move(work)]() mutable {
            work.reset();
            std::move(handler)();
          };
          boost::asio::post(ex, std::move(back));
        });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace hw::rt
