// Asynchronous commands: each call becomes one task on the runtime, which reads its
// states and arguments at its first step (the frame's rules and texts), awaits its work
// and answers once. Included only by the units that register such commands.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/frame.hpp"

namespace hw::commands {

// The shared state naming the runtime the tasks run on.
struct Runtime {
  boost::asio::any_io_executor executor;
};

namespace detail {

template <class F>
boost::asio::awaitable<void> run_task(F body, Call call, std::vector<std::string> keys) {
  using Args = typename fn_traits<F>::args;
  using Seq = std::make_index_sequence<std::tuple_size_v<Args>>;
  typename held_tuple<Args, Seq>::type h;
  if (!read_or_reject<Args>(call, keys, h)) co_return;
  Answer a;
  try {
    auto start = [&]<std::size_t... I>(std::index_sequence<I...>) { return body(pass(*std::get<I>(h))...); };
    auto task = start(Seq{});
    if constexpr (std::is_void_v<typename decltype(task)::value_type>) {
      co_await std::move(task);
      a = resolve_json("null");
    } else {
      auto r = co_await std::move(task);
      a = answer_of(std::move(r));
    }
  } catch (...) {
    a = reject_error(error_from_exception(std::current_exception()));
  }
  call.inv.respond(std::move(a));
}

}  // namespace detail

// `body` returns boost::asio::awaitable<R> (R a value or a Result<T>). Without a
// registered Runtime the call is answered with the state text for "runtime".
template <class F>
Entry async(std::string name, std::vector<std::string> keys, F body) {
  using Args = typename detail::fn_traits<F>::args;
  if (keys.size() != std::tuple_size_v<Args>) std::abort();
  auto ks = keys;
  return Entry{std::move(name), CommandKind::async,
               detail::params_of<Args>(std::move(keys), std::make_index_sequence<std::tuple_size_v<Args>>{}),
               [body = std::move(body), ks = std::move(ks)](Call call) {
                 Runtime* rt = call.states ? call.states->find<Runtime>() : nullptr;
                 if (!rt) {
                   call.inv.respond(reject_text(no_state_text(call.inv.name, "runtime")));
                   return;
                 }
                 auto ex = rt->executor;
                 boost::asio::co_spawn(ex, detail::run_task(body, std::move(call), ks), boost::asio::detached);
               },
               detail::result_of<typename detail::fn_traits<F>::result::value_type>()};
}

}  // namespace hw::commands
