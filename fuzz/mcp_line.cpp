// Arbitrary bytes as the MCP bridge's standard input, line by line, without a key (so that
// no request leaves the process), and each request's tool call mapped to its API path.
// Besides crashes it checks the output's promise: one compact JSON-RPC object per line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "json/lenient.hpp"
#include "mcp/mcp.hpp"
#include "text/text.hpp"

namespace {

void check_reply(const std::string& out) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1 || !hw::text::valid_utf8(out)) std::abort();
  auto j = hw::json::parse_lenient(std::string_view(out).substr(0, out.size() - 1));
  if (!j || !j->is_object() || j->value("jsonrpc", "") != "2.0" || !j->contains("id")) std::abort();
}

void map_tool_call(std::string_view line) {
  auto j = hw::json::parse_lenient(line);
  if (!j || !j->is_object()) return;
  const auto params = j->find("params");
  if (params == j->end() || !params->is_object()) return;
  const auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return;
  const auto args = params->find("arguments");
  auto mapped = hw::mcp::map_call(name->get<std::string>(), args == params->end() ? nlohmann::json() : *args);
  if (const auto* m = std::get_if<hw::mcp::Mapped>(&mapped); m && !m->path.empty() && m->path.front() != '/') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t end = std::min(in.find('\n', at), in.size());
    const std::string_view line = in.substr(at, end - at);
    at = end + 1;
    const auto reply = hw::mcp::answer_line(line, "", std::nullopt);
    if (reply.stop) break;
    if (reply.text) check_reply(*reply.text);
    if (hw::text::valid_utf8(line)) map_tool_call(line);
  }
  return 0;
}
