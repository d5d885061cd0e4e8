/*
 * Looks a call up by name and either queues its entry on the serial executor or runs it at once on
 * the caller's thread.
 */
#include "commands/dispatch.hpp"

namespace hw::commands {

Dispatcher::Dispatcher(const Table& table, const States& states) : table_(table), states_(states) {}

bool Dispatcher::invoke(Invocation inv) {
  const Entry* e = table_.find(inv.name);
  if (!e) return false;
  Call call{std::move(inv), &states_};
  switch (e->kind) {
    case CommandKind::sync:
    case CommandKind::direct:
      // The lambda keeps a pointer into the table, so entries must stay in place while calls wait.
      serial_.post([e, call = std::move(call)]() mutable { e->run(std::move(call)); });
      break;
    case CommandKind::async:
    case CommandKind::inline_answer:
      e->run(std::move(call));
      break;
  }
  return true;
}

Entry app_version_entry() {
  return Entry{"app_version", CommandKind::inline_answer, {},
               [](Call call) { call.inv.respond(resolve_json(to_json(std::string(kAppVersion)))); },
               json::write_type_of<std::string>};
}

}  // namespace hw::commands
