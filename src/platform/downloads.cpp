/*
 * Finds the downloads folder from the environment and the user-dirs file. downloads_dir picks the
 * file and reads it whole, parse_download_dir works on the text alone, and its empty result leads
 * to the fallback under home.
 */
#include "platform/downloads.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace hw::platform {

namespace fs = std::filesystem;

std::optional<fs::path> parse_download_dir(std::string_view text, const fs::path& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  std::optional<fs::path> found;
  std::size_t pos = 0;
  // The bound is inclusive and a last line without a newline still counts: pos then becomes size()
  // + 1, which ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    std::string value(line);
    if (value == "$HOME" || value == "$HOME/") continue;  // the user switched the folder off
    if (value.starts_with("$HOME/")) value = (home / value.substr(6)).string();
    // The scan goes on after a hit, so the last absolute entry wins; an empty or relative value
    // leaves an earlier find in place.
    if (!value.empty() && value.front() == '/') found = fs::path(value);
  }
  return found;
}

std::optional<fs::path> downloads_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is treated like an unset one.
  fs::path file = (config && *config == '/') ? fs::path(config) : fs::path(home) / ".config";
  std::ifstream in(file / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (auto dir = parse_download_dir(text, home)) return dir;
  }
  return fs::path(home) / "Downloads";
}

}  // namespace hw::platform
