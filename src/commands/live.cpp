/*
 * Sends requests to the running session's engine, waits for the reply and turns it into the result
 * a command returns. The helpers differ in the reply they expect: an outcome that may be a
 * refusal, or a bare confirmation. The live command families are put into the command table here
 * too.
 */
#include "commands/live.hpp"

#include "commands/table.hpp"

namespace hw::commands {

namespace live_cmd {

Task<Result<void>> ask_outcome_msg(SessionManager& mgr, live::MakeMsg<Outcome> make) {
  auto r = co_await live::ask_manager_msg<Outcome>(mgr, std::move(make));
  co_return live::outcome(std::move(r));
}

Task<Result<void>> ask_done_msg(SessionManager& mgr, live::MakeMsg<std::monostate> make) {
  auto r = co_await live::ask_manager_msg<std::monostate>(mgr, std::move(make));
  if (!r) co_return fail(r.error());
  co_return Result<void>{};
}

Task<Result<void>> ask_outcome_by_msg(SessionManager& mgr, std::optional<std::uint64_t> timer_s,
                                      std::move_only_function<EngineMsg(std::optional<std::uint64_t>, EngineMsg::Ok)> make) {
  auto engine = mgr.engine();
  if (!engine) co_return fail(engine.error());
  // Worked out after the engine was found, so the answer time does not start before the request
  // can be sent.
  const auto deadline = deadline_in(timer_s);
  // `make` and `deadline` are captured by reference and stay in this coroutine's frame until the
  // reply is in.
  auto r = co_await live::ask_engine_msg<Outcome>(
      std::move(*engine), [&](EngineMsg::Ok reply) { return make(deadline, std::move(reply)); });
  co_return live::outcome(std::move(r));
}

}  // namespace live_cmd

void add_live_commands(Table& t) {
  add_live_question_commands(t);
  add_live_review_commands(t);
  add_live_group_commands(t);
  add_live_wall_commands(t);
  add_live_handout_commands(t);
}

}  // namespace hw::commands
