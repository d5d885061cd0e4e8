// hallwerk-bridge-types <bridge.ts>: writes the bridge's TypeScript (commands/bridge_types.hpp)
// for the table the shell serves: every command of the library and the window commands.
// hallwerk-bridge-types --clients <folder>: writes the pages' client module of each family
// there (`<family>.ts`); --check-clients <folder> only compares, naming each module that
// differs, so that a test sees a command without its client function.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "commands/bridge_types.hpp"
#include "commands/table.hpp"
#include "shell/window_commands.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hw;

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of every family's module by file name.
std::map<std::string, std::string> client_modules() {
  std::vector<std::string_view> skip;
  for (const auto& [name, why] : commands::not_for_pages()) skip.push_back(name);
  std::map<std::string, std::string> out;
  for (const auto& f : commands::families()) {
    commands::Table t;
    f.add(t);
    out[std::string(f.name) + ".ts"] = commands::client_typescript(f.name, t, skip);
  }
  commands::Table window;
  shell::add_window_commands(window);
  out["window.ts"] = commands::client_typescript("window", window, skip);
  return out;
}

// A module this program wrote: it starts with the generator's first line.
bool generated(const fs::path& p) {
  auto text = read_text(p);
  return text && text->starts_with("// The commands of the family ");
}

int write_clients(const fs::path& dir, bool check) {
  const auto modules = client_modules();
  int stale = 0;
  std::error_code ec;
  if (!check) fs::create_directories(dir, ec);
  for (const auto& [file, text] : modules) {
    const auto now = read_text(dir / file);
    if (now && *now == text) continue;
    if (check) {
      std::fprintf(stderr, "%s: %s\n", (dir / file).c_str(), now ? "differs from the command table" : "missing");
      ++stale;
    } else if (auto werr = util::write_file_atomic(dir / file, text)) {
      std::fprintf(stderr, "hallwerk-bridge-types: %s: %s\n", (dir / file).c_str(), werr.message().c_str());
      return 1;
    }
  }
  // A family that no longer exists leaves no module behind.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    if (modules.contains(name) || !generated(e.path())) continue;
    if (check) {
      std::fprintf(stderr, "%s: no such family in the command table\n", e.path().c_str());
      ++stale;
    } else {
      fs::remove(e.path(), ec);
    }
  }
  if (stale) std::fprintf(stderr, "the clients are out of date: run scripts/bridge-clients\n");
  return stale ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "--clients" || mode == "--check-clients") return write_clients(argv[2], mode == "--check-clients");
  if (argc != 2) {
    std::fprintf(stderr, "usage: hallwerk-bridge-types <bridge.ts> | --clients <folder> | --check-clients <folder>\n");
    return 2;
  }
  auto table = commands::build_table();
  shell::add_window_commands(table);
  const std::string text = commands::bridge_typescript(table);
  std::error_code dir_ec;
  fs::create_directories(fs::path(argv[1]).parent_path(), dir_ec);
  if (auto ec = util::write_file_atomic(argv[1], text)) {
    std::fprintf(stderr, "hallwerk-bridge-types: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  return 0;
}
