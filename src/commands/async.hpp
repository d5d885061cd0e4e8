// Asynchronous commands: each call becomes one task on the runtime, which reads its
// states and arguments at its first step (the frame's rules and texts), awaits its work
// and answers once. Included only by the units that register such commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>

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

using AnswerTask = boost::asio::awaitable<Answer>;

// Reads one call's states and arguments and starts its body: the body's task, or none
// when a parameter failed (the call is then answered).
using Starter = std::function<std::optional<AnswerTask>(Call&)>;

// The entry's run: spawns the call's task on the registered runtime. The task and its
// frame are the same for every command; only reading and starting are per body, so a
// command costs the compiler no coroutine of its own beyond its body.
std::function<void(Call)> spawner(Starter start);

// A call answered before its body ran (the body's start threw).
AnswerTask answered(Answer a);

// The answer of a started body, once its task is done; one per result type. `keep`
// holds the body and its arguments while the task runs.
template <class R>
AnswerTask answer_when_done(boost::asio::awaitable<R> task, std::shared_ptr<void> keep) {
  (void)keep;
  if constexpr (std::is_void_v<R>) {
    co_await std::move(task);
    co_return resolve_json("null");
  } else {
    auto r = co_await std::move(task);
    co_return answer_of(std::move(r));
  }
}

template <class F>
Starter starter_of(F body, std::vector<std::string> keys) {
  using Args = typename fn_traits<F>::args;
  using Seq = std::make_index_sequence<std::tuple_size_v<Args>>;
  using R = typename fn_traits<F>::result::value_type;
  struct Held {
    F body;
    typename held_tuple<Args, Seq>::type args;
  };
  return [body = std::move(body), keys = std::move(keys)](Call& call) -> std::optional<AnswerTask> {
    auto h = std::make_shared<Held>(Held{body, {}});
    if (!read_or_reject<Args>(call, keys, h->args)) return std::nullopt;
    try {
      auto start = [&]<std::size_t... I>(std::index_sequence<I...>) { return h->body(pass(*std::get<I>(h->args))...); };
      auto task = start(Seq{});
      return answer_when_done<R>(std::move(task), std::move(h));
    } catch (...) {
      return answered(reject_error(error_from_exception(std::current_exception())));
    }
  };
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
               detail::spawner(detail::starter_of(std::move(body), std::move(ks))),
               detail::result_of<typename detail::fn_traits<F>::result::value_type>()};
}

}  // namespace hw::commands
