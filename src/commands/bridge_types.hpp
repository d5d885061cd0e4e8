// The bridge's contract as TypeScript: printed from the command table (each argument
// described as the frame reads it, each result as its writer writes it), the events' table
// and the question types, so that the pages are type-checked against the C++ of the same
// commit. The build writes it to ui-common/generated/bridge.ts in the build tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/frame.hpp"

namespace hw::commands {

// An event a window may receive from the process, with what its payload holds.
struct EventDecl {
  std::string_view name;
  json::TypeOf payload;
};
// Every event the process sends to the windows.
const std::vector<EventDecl>& event_table();

// The module's text: the records, `Commands` (per command its arguments and result),
// `Events` (per event its payload), `QuestionType` and the type descriptors.
std::string bridge_typescript(const Table& table);

// The pages' client module of one family (`@hallwerk/client/<family>`): per command of
// `table` a function named in camelCase, typed through the contract; `skip` names the
// commands left out (no page calls them).
std::string client_typescript(std::string_view family, const Table& table,
                              const std::vector<std::string_view>& skip);

// A command's name as the client's function: `stats_overview` is `statsOverview`.
std::string client_function_name(std::string_view command);

// What keeps the contract from being complete: one line per command or event with a part
// that has no description ("question_get: result: Foo"), and per record name described
// twice with different keys. Empty when everything is typed.
std::vector<std::string> contract_gaps(const Table& table);

}  // namespace hw::commands
