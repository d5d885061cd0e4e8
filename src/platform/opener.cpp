/*
 * Tests whether a text is a web address and hands targets to the desktop; open_target takes its
 * target as it is, so the test is up to the caller.
 */
#include "platform/opener.hpp"

namespace hw::platform {

bool is_web_address(std::string_view text) {
  std::string lower(text.substr(0, 8));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return false;
    if (c == '"' || c == '%' || c == '&' || c == '<' || c == '>' || c == '^' || c == '|') return false;
  }
  return true;
}

std::expected<void, StartError> open_target(const std::string& target) { return spawn_detached({"xdg-open", target}); }

}  // namespace hw::platform
