// The MCP bridge: `hallwerk --mcp` answers an assistant's JSON-RPC 2.0 on standard input
// and output (one compact JSON text per line) by reading the local read API of a
// running instance over HTTP with the key from HALLWERK_SCHLUESSEL. It never opens
// the database and writes nothing to standard error. Texts are German only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace hw::mcp {

// Reads requests until the input ends or fails (or output fails); always 0.
int run();

// What one line of input brings: the reply to write (one compact JSON text and its
// newline), or none for a blank line or a notification; `stop` for a line that is not
// UTF-8, which ends the input. A carriage return before the line's end is dropped.
struct LineReply {
  std::optional<std::string> text;
  bool stop = false;
};
LineReply answer_line(std::string_view line, std::string_view key, const std::optional<std::string>& address);

// The reply to one parsed request; none for a notification (no "id").
std::optional<nlohmann::json> dispatch(const nlohmann::json& request, std::string_view key,
                                       const std::optional<std::string>& address);

nlohmann::json error_reply(const nlohmann::json& id, int code, std::string_view message);
nlohmann::json result_reply(const nlohmann::json& id, nlohmann::json result);

// The five tools with their descriptions and input schemas.
nlohmann::json tool_list();
nlohmann::json param_schema();

// A tool call as an API path (empty or "/...") and query parameters, or an error text.
struct Mapped {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};
std::variant<Mapped, std::string> map_call(std::string_view tool, const nlohmann::json& arguments);

// At most 200,000 characters, cut after the last whole line, with a note.
std::string cut(std::string text);

// The API base addresses tried in order: HALLWERK_ADRESSE's, else the one the running
// instance wrote into the application folder (api::kAddressFile), else none.
std::vector<std::string> candidates(const std::optional<std::string>& address);

}  // namespace hw::mcp
