// What the commands of the running session share: the round trip to the engine with
// its reply kinds, and deadlines worked out from an answer time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "commands/async.hpp"
#include "live/exchange.hpp"
#include "live/join_code.hpp"
#include "live/manager.hpp"

namespace hw::commands::live_cmd {

template <class T>
using Task = boost::asio::awaitable<T>;
using live::SessionManager;
using session::EngineMsg;
using Outcome = std::expected<void, session::SessionError>;

// A request answered with success or a refusal (its German text).
Task<Result<void>> ask_outcome(SessionManager& mgr, auto make) {
  auto r = co_await live::ask_engine<Outcome>(mgr, std::move(make));
  co_return live::outcome(std::move(r));
}

// A request the engine only confirms.
Task<Result<void>> ask_done(SessionManager& mgr, auto make) {
  auto r = co_await live::ask_engine<std::monostate>(mgr, std::move(make));
  if (!r) co_return fail(r.error());
  co_return Result<void>{};
}

// The absolute deadline `timer_s` seconds from now; saturates instead of wrapping.
inline std::optional<std::uint64_t> deadline_in(std::optional<std::uint64_t> timer_s) {
  if (!timer_s) return std::nullopt;
  return live::deadline_after(live::now_ms(), *timer_s);
}

// A request whose payload carries the deadline `timer_s` seconds from now (none without
// it), worked out once the engine is reached: `make(deadline, reply)`.
Task<Result<void>> ask_outcome_by(SessionManager& mgr, std::optional<std::uint64_t> timer_s, auto make) {
  auto engine = mgr.engine();
  if (!engine) co_return fail(engine.error());
  const auto deadline = deadline_in(timer_s);
  auto r = co_await live::ask_engine_with<Outcome>(std::move(*engine),
                                                   [&](EngineMsg::Ok reply) { return make(deadline, std::move(reply)); });
  co_return live::outcome(std::move(r));
}

}  // namespace hw::commands::live_cmd

namespace hw::commands {

// The families of the running session's commands (live_*.cpp), added by add_live_commands.
void add_live_question_commands(Table& t);
void add_live_review_commands(Table& t);
void add_live_group_commands(Table& t);
void add_live_wall_commands(Table& t);
void add_live_handout_commands(Table& t);

}  // namespace hw::commands
