// The live page under 1,000 phones: runs bench/live_page.mjs against the program beside this
// benchmark (headless Chromium, the real participant server); it prints its figures beside
// their same-run references.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/core.h>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path root = (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
  if (!fs::exists(root / "e2e/node_modules/playwright-core")) {
    fmt::print("live_page: skipped, no playwright-core in {} (run scripts/setup)\n", (root / "e2e").string());
    return 0;
  }
  const std::string phones = argc > 1 ? argv[1] : "1000";
  fmt::print("live_page: the live page while phones answer (headless Chromium, real server)\n");
  std::fflush(stdout);
  const std::string cmd =
      fmt::format("node --experimental-websocket --no-warnings=ExperimentalWarning '{}' '{}' '{}' {}", (root / "bench/live_page.mjs").string(),
                  (exe_dir / "hallwerk").string(), root.string(), phones);
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
