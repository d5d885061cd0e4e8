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

// The source folder, found from the program beside the benchmark.
inline std::filesystem::path page_root() {
  namespace fs = std::filesystem;
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  return (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
}

// False, and says so, when the page benchmark `name` cannot run for want of playwright-core.
inline bool has_playwright(std::string_view name) {
  const auto e2e = page_root() / "e2e";
  if (std::filesystem::exists(e2e / "node_modules/playwright-core")) return true;
  fmt::print("{}: skipped, no playwright-core in {} (run scripts/setup)\n", name, e2e.string());
  return false;
}

// Runs bench/<name>.mjs against the program beside the benchmark on the app folder `app`;
// 0 when it passed or playwright-core is missing.
inline int run_page_script(std::string_view name, const std::filesystem::path& app) {
  if (!has_playwright(name)) return 0;
  const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string cmd = fmt::format("node '{}' '{}' '{}' '{}'", (page_root() / fmt::format("bench/{}.mjs", name)).string(),
                                      (exe_dir / "hallwerk").string(), page_root().string(), app.string());
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

// `fill` runs the SQL text it returns on the new database; `what` says what it filled.
template <class Fill>
int run_page_bench(std::string_view name, std::string_view what, Fill fill) {
  namespace fs = std::filesystem;
  if (!has_playwright(name)) return 0;
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-{}-{}", name, std::random_device{}());
  fs::create_directories(dir / "app");
  fill_app_dir(dir / "app", name, what, fill);
  const int rc = run_page_script(name, dir / "app");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace hw::bench
