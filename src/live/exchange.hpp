// One request of a lecturer's command to the running session's engine: reach the
// engine, send with a reply channel of its own, wait for the reply, with no time limit.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "error.hpp"
#include "i18n.hpp"
#include "live/manager.hpp"
#include "rt/oneshot.hpp"

namespace hw::live {

inline AppError engine_unreachable() {
  return invalid_tr("Engine nicht erreichbar", "Engine unreachable");
}
inline AppError no_engine_reply() {
  return invalid_tr("Keine Antwort der Engine", "No response from engine");
}

// What builds a request's message around its reply sender.
template <class T>
using MakeMsg = std::move_only_function<session::EngineMsg(typename rt::Oneshot<T>::Reply)>;

template <class T, class Make>
MakeMsg<T> msg_maker(Make make) {
  return [make = std::move(make)](typename rt::Oneshot<T>::Reply reply) mutable {
    return session::EngineMsg{make(std::move(reply))};
  };
}

// The coroutines behind ask_engine_with and ask_engine, one per reply type: a coroutine
// per request body cost the command units most of their compile time.
template <class T>
boost::asio::awaitable<Result<T>> ask_engine_msg(session::EngineSender engine, MakeMsg<T> make) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [reply, wait] = rt::Oneshot<T>::make(ex);
  session::EngineMsg m{make(std::move(reply))};
  const bool sent = co_await engine.send(std::move(m));
  if (!sent) co_return fail(engine_unreachable());
  std::optional<T> got = co_await wait.get();
  if (!got) co_return fail(no_engine_reply());
  co_return std::move(*got);
}

template <class T>
boost::asio::awaitable<Result<T>> ask_manager_msg(SessionManager& mgr, MakeMsg<T> make) {
  auto engine = mgr.engine();
  if (!engine) co_return fail(engine.error());
  auto r = co_await ask_engine_msg<T>(std::move(*engine), std::move(make));
  co_return r;
}

// `make(reply)` builds the request's body around the reply sender. The reply of type T,
// or the exchange's error. `make` is kept until the request is sent.
template <class T, class Make>
boost::asio::awaitable<Result<T>> ask_engine_with(session::EngineSender engine, Make make) {
  return ask_engine_msg<T>(std::move(engine), msg_maker<T>(std::move(make)));
}

template <class T, class Make>
boost::asio::awaitable<Result<T>> ask_engine(SessionManager& mgr, Make make) {
  return ask_manager_msg<T>(mgr, msg_maker<T>(std::move(make)));
}

// A request answered with success or the engine's refusal, whose German text is the
// command's error whatever the interface language.
inline Result<void> outcome(Result<std::expected<void, session::SessionError>> r) {
  if (!r) return fail(r.error());
  if (!*r) return fail(AppError::invalid(std::string(session::to_text(r->error()))));
  return {};
}

// A request without a reply: done once it is queued.
inline boost::asio::awaitable<Result<void>> tell_engine(SessionManager& mgr, session::EngineMsg m) {
  auto engine = mgr.engine();
  if (!engine) co_return fail(engine.error());
  session::EngineSender e = std::move(*engine);
  const bool sent = co_await e.send(std::move(m));
  if (!sent) co_return fail(engine_unreachable());
  co_return Result<void>{};
}

}  // namespace hw::live
