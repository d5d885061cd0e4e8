// hallwerk-bridge-types <file>: writes the bridge's TypeScript (commands/bridge_types.hpp)
// for the table the shell serves: every command of the library and the window commands.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/bridge_types.hpp"
#include "commands/table.hpp"
#include "shell/window_commands.hpp"
#include "util/files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hallwerk-bridge-types <bridge.ts>\n");
    return 2;
  }
  auto table = hw::commands::build_table();
  hw::shell::add_window_commands(table);
  const std::string text = hw::commands::bridge_typescript(table);
  std::error_code dir_ec;
  std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), dir_ec);
  if (auto ec = hw::util::write_file_atomic(argv[1], text)) {
    std::fprintf(stderr, "hallwerk-bridge-types: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  return 0;
}
