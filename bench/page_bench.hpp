// What the page benchmarks share: an app folder whose database the benchmark fills, then
// bench/<name>.mjs run against the program beside the benchmark on it.
#pragma once

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cpus.hpp"
#include "smoke.hpp"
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

// A laptop runs the cockpit's window and the process on the same few processors; the phones
// are other machines. HW_BENCH_LAPTOP names the shared set (default: the last three this
// benchmark may use), HW_BENCH_PHONES the phones' (default: the rest). This process, and the
// phones, the relay and the driver it starts, move to the phones' set; the page scripts start the
// program and the browser on the laptop's (HW_BENCH_LAPTOP, exported for them).
inline void pin_like_a_laptop(std::string_view name) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) page_die(name, "sched_getaffinity failed");
  std::vector<int> mine;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) mine.push_back(c);
  const char* laptop_env = std::getenv("HW_BENCH_LAPTOP");
  const char* phones_env = std::getenv("HW_BENCH_PHONES");
  if (!laptop_env && mine.size() < 4) {
    unsetenv("HW_BENCH_LAPTOP");
    fmt::print("{}: not pinned: {} processors, the laptop's three and the phones' need four\n", name, mine.size());
    return;
  }
  const std::vector<int> laptop = laptop_env ? parse_cpus(laptop_env) : std::vector<int>(mine.end() - 3, mine.end());
  std::vector<int> phones;
  if (phones_env)
    phones = parse_cpus(phones_env);
  else
    for (int c : mine)
      if (std::find(laptop.begin(), laptop.end(), c) == laptop.end()) phones.push_back(c);
  if (laptop.empty() || phones.empty()) page_die(name, "HW_BENCH_LAPTOP and HW_BENCH_PHONES must each name a processor");
  const cpu_set_t set = cpu_set_of(phones);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) page_die(name, fmt::format("cannot move to processors {}", cpu_list(phones)));
  setenv("HW_BENCH_LAPTOP", cpu_list(laptop).c_str(), 1);
  fmt::print("{}: the page and the program share processors {} (as on a laptop); what else the benchmark runs (phones, relay, driver) "
             "runs on {}\n",
             name, cpu_list(laptop), cpu_list(phones));
}

// `fill` runs the SQL text it returns on the new database; `what` says what it filled.
template <class Fill>
int run_page_bench(std::string_view name, std::string_view what, Fill fill) {
  namespace fs = std::filesystem;
  if (!has_playwright(name)) return 0;
  pin_like_a_laptop(name);
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-{}-{}", name, std::random_device{}());
  fs::create_directories(dir / "app");
  fill_app_dir(dir / "app", name, what, fill);
  const int rc = run_page_script(name, dir / "app");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace hw::bench
