// The cockpit's first load: how fast the asset handler answers for the largest file of the
// embedded table, beside raw brotli decoding of the same stream into a fresh buffer of the
// file's size (goal: within 1.2x); then the first cockpit route in headless Chromium served by the
// real headless process, beside the participants' app's first load from the same process
// (bench/cockpit_load.mjs; goal: interactive within 500 ms).
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "page_bench.hpp"
#include "shell/assets.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Calls per second of `f` over about `seconds`.
template <class F>
double rate(F f, double seconds) {
  const auto t0 = Clock::now();
  std::size_t n = 0;
  while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
    f();
    ++n;
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count();
}

void throughput(const hw::shell::Asset& a, const char* what) {
  const auto bytes = hw::shell::decompress(a.data);
  if (!bytes) {
    fmt::print("  {}: {} does not decode\n", what, a.path);
    return;
  }
  std::size_t sink = 0;
  auto handler = [&] { sink += hw::shell::page_request(a.path).body.size(); };
  // Into a fresh buffer as the handler's answer is: on a machine where first touches of
  // memory are dear, a reused buffer would measure the memory, not the decoding.
  auto raw = [&] {
    std::size_t n = bytes->size();
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n]);
    BrotliDecoderDecompress(a.data.size(), reinterpret_cast<const std::uint8_t*>(a.data.data()), &n, out.get());
    sink += n;
  };
  std::vector<double> h, r, ratio;
  const double seconds = hw::bench::sized(1.0, 0.05);
  for (int round = 0; round < hw::bench::sized(3, 1); ++round) {
    h.push_back(rate(handler, seconds));
    r.push_back(rate(raw, seconds));
    ratio.push_back(r.back() / h.back());
  }
  auto [hmin, hmax] = std::minmax_element(h.begin(), h.end());
  auto [rmin, rmax] = std::minmax_element(r.begin(), r.end());
  auto [qmin, qmax] = std::minmax_element(ratio.begin(), ratio.end());
  fmt::print("  {} {} ({} bytes as a {}-byte stream):\n", what, a.path, bytes->size(), a.data.size());
  fmt::print("    handler (lookup, fallbacks, decode, type) {:8.1f} .. {:8.1f} /s ({:.0f} .. {:.0f} MB/s)\n", *hmin, *hmax,
             *hmin * static_cast<double>(bytes->size()) / 1e6, *hmax * static_cast<double>(bytes->size()) / 1e6);
  fmt::print("    raw BrotliDecoderDecompress, fresh buffer  {:8.1f} .. {:8.1f} /s\n", *rmin, *rmax);
  fmt::print("    handler time / raw time {:.2f} .. {:.2f} (goal <= 1.20){}\n", *qmin, *qmax,
             sink == 0 ? " (nothing decoded)" : "");
}

}  // namespace

int main() {
  const auto table = hw::shell::cockpit_assets();
  fmt::print("cockpit_load: {} files in the embedded table ({})\n", table.size(),
             hw::shell::cockpit_built() ? "the cockpit" : "the stand-in page of a build without the cockpit");
  const hw::shell::Asset* largest = &table.front();
  const hw::shell::Asset* script = nullptr;
  for (const auto& a : table) {
    if (a.data.size() > largest->data.size()) largest = &a;
    if (a.path.ends_with(".js") && (!script || a.data.size() > script->data.size())) script = &a;
  }
  throughput(*largest, "largest file");
  if (script && script != largest) throughput(*script, "largest script");

  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path root = (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
  if (!fs::exists(root / "e2e/node_modules/playwright-core")) {
    fmt::print("  browser: skipped, no playwright-core in {} (run scripts/setup)\n", (root / "e2e").string());
    return 0;
  }
  hw::bench::pin_like_a_laptop("cockpit_load");
  const int loads = hw::bench::sized(3, 1);
  fmt::print("  browser (headless Chromium, {} cold loads each, ranges):\n", loads);
  std::fflush(stdout);
  const std::string cmd = fmt::format("node '{}' '{}' '{}' {}", (root / "bench/cockpit_load.mjs").string(),
                                      (exe_dir / "hallwerk").string(), root.string(), loads);
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
