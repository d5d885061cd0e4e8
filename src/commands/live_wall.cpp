// The lecturer's controls of the audience question wall in the running session.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/live.hpp"
#include "commands/table.hpp"
#include "question/freigabe.hpp"
#include "session/qa.hpp"

namespace hw::commands {

// An explicit specialisation must be declared before the first use that would instantiate it, so
// this stays above the command that takes a QaAction argument.
template <>
struct EnumNames<session::QaAction> {
  static constexpr std::string_view name = "QaAction";
  // The list is built once, on the first call, and lives until the program ends, so the returned
  // reference stays valid.
  static const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> n{"approve", "answer", "reopen", "hide", "show", "showfile", "unshow"};
    return n;
  }
};

using namespace live_cmd;

void add_live_wall_commands(Table& t) {
  t.add(async("session_qa_hide_below", {"mgr", "n"}, [](SessionManager& mgr, std::uint32_t n) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](EngineMsg::Done reply) { return EngineMsg::QaHideBelow{n, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_qa_set", {"mgr", "enabled", "moderated", "allAllowed"},
              [](SessionManager& mgr, bool enabled, bool moderated, bool all_allowed) -> Task<Result<void>> {
                // The check comes before the engine is asked: when it returns a text, that text
                // becomes the error and no message is sent.
                if (auto refused = freigabe::check_qa_wall()) co_return fail(AppError::invalid(*refused));
                auto r = co_await ask_done(mgr, [&](EngineMsg::Done reply) {
                  return EngineMsg::QaSet{enabled, moderated, all_allowed, std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_qa_tag", {"mgr", "id", "tag"},
              [](SessionManager& mgr, std::uint32_t id, std::string tag) -> Task<Result<void>> {
                // The builder moves tag into the message, so it can serve for one call only; a
                // second would send an emptied tag.
                auto r = co_await ask_outcome(
                    mgr, [&](EngineMsg::Ok reply) { return EngineMsg::QaTag{id, std::move(tag), std::move(reply)}; });
                co_return r;
              }));
  t.add(async("session_qa_action", {"mgr", "id", "action"},
              [](SessionManager& mgr, std::uint32_t id, session::QaAction action) -> Task<Result<void>> {
                // The same gate as in session_qa_set, again ahead of the message, so a refused
                // action never reaches the engine.
                if (auto refused = freigabe::check_qa_wall()) co_return fail(AppError::invalid(*refused));
                auto r = co_await ask_outcome(
                    mgr, [&](EngineMsg::Ok reply) { return EngineMsg::QaAction{id, action, std::move(reply)}; });
                co_return r;
              }));
}

}  // namespace hw::commands
