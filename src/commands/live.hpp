// What the commands of the running session share: the round trip to the engine with
// its reply kinds, and deadlines worked out from an answer time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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

// The bodies of the helpers below, compiled once (commands/live.cpp).
Task<Result<void>> ask_outcome_msg(SessionManager& mgr, live::MakeMsg<Outcome> make);
Task<Result<void>> ask_done_msg(SessionManager& mgr, live::MakeMsg<std::monostate> make);
Task<Result<void>> ask_outcome_by_msg(SessionManager& mgr, std::optional<std::uint64_t> timer_s,
                                      std::move_only_function<EngineMsg(std::optional<std::uint64_t>, EngineMsg::Ok)> make);

// A request answered with success or a refusal (its German text).
Task<Result<void>> ask_outcome(SessionManager& mgr, auto make) {
  return ask_outcome_msg(mgr, live::msg_maker<Outcome>(std::move(make)));
}

// A request the engine only confirms.
Task<Result<void>> ask_done(SessionManager& mgr, auto make) {
  return ask_done_msg(mgr, live::msg_maker<std::monostate>(std::move(make)));
}

// The absolute deadline `timer_s` seconds from now; saturates instead of wrapping.
inline std::optional<std::uint64_t> deadline_in(std::optional<std::uint64_t> timer_s) {
  if (!timer_s) return std::nullopt;
  return live::deadline_after(live::now_ms(), *timer_s);
}

// A request whose payload carries the deadline `timer_s` seconds from now (none without
// it), worked out once the engine is reached: `make(deadline, reply)`.
Task<Result<void>> ask_outcome_by(SessionManager& mgr, std::optional<std::uint64_t> timer_s, auto make) {
  return ask_outcome_by_msg(mgr, timer_s,
                            [make = std::move(make)](std::optional<std::uint64_t> deadline, EngineMsg::Ok reply) mutable {
                              auto as_msg = live::msg_maker<Outcome>(
                                  [&](EngineMsg::Ok r) { return make(deadline, std::move(r)); });
                              return as_msg(std::move(reply));
                            });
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
