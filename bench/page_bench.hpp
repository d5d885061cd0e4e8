// What the page benchmarks share: an app folder whose database the benchmark fills, then
// bench/<name>.mjs run against the program beside the benchmark on it.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "store/core/store.hpp"

namespace hw::bench {

[[noreturn]] inline void page_die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

// Opens the store of the app folder `app` (made when missing) and runs on it the SQL text
// `fill` returns; `what` says what it filled.
template <class Fill>
void fill_app_dir(const std::filesystem::path& app, std::string_view name, std::string_view what, Fill fill) {
  const auto t0 = std::chrono::steady_clock::now();
  auto opened = store::Store::open(app / "hallwerk.db");
  if (!opened) page_die("open", opened.error().message);
  const std::string sql = fill();
  auto filled = (**opened).with_lock([&](store::Connection& c) { return c.exec(sql); });
  if (!filled) page_die("fill", filled.error().message);
  fmt::print("{}: {} filled in {:.0f} ms\n", name, what, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  std::fflush(stdout);
}

// Runs bench/<name>.mjs against the program beside the benchmark on the app folder `app`;
// 0 when it passed or playwright-core is missing.
inline int run_page_script(std::string_view name, const std::filesystem::path& app) {
  namespace fs = std::filesystem;
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path root = (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
  if (!fs::exists(root / "e2e/node_modules/playwright-core")) {
    fmt::print("{}: skipped, no playwright-core in {} (run scripts/setup)\n", name, (root / "e2e").string());
    return 0;
  }
  const std::string cmd = fmt::format("node '{}' '{}' '{}' '{}'", (root / fmt::format("bench/{}.mjs", name)).string(),
                                      (exe_dir / "hallwerk").string(), root.string(), app.string());
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

// `fill` runs the SQL text it returns on the new database; `what` says what it filled.
template <class Fill>
int run_page_bench(std::string_view name, std::string_view what, Fill fill) {
  namespace fs = std::filesystem;
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path root = (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
  if (!fs::exists(root / "e2e/node_modules/playwright-core")) {
    fmt::print("{}: skipped, no playwright-core in {} (run scripts/setup)\n", name, (root / "e2e").string());
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-{}-{}", name, std::random_device{}());
  fs::create_directories(dir / "app");
  fill_app_dir(dir / "app", name, what, fill);
  const int rc = run_page_script(name, dir / "app");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace hw::bench
