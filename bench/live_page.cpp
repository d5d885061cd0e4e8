// The live page under 1,000 phones: runs bench/live_page.mjs against the program beside this
// benchmark (headless Chromium, the real participant server); it prints its figures beside
// their same-run references. The hall server admits at most 500 devices at once: phones
// beyond those join through the test relay, which this program serves over TLS with an
// authority made for the run (the session runs in the hall and through the relay at once).
//
// usage: bench_live_page [phones]   (default 1000; up to 500 all in the hall, as before)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <fmt/core.h>

#include "../tests/session/relay/service/test_relay.hpp"
#include "page_bench.hpp"
#include "server/server.hpp"

namespace {

// The run's folder for the authority's files, removed at the end.
struct RunDir {
  std::filesystem::path dir;
  RunDir() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / fmt::format("hw-bench-relay-{:08x}{:08x}", rd(), rd());
    std::filesystem::create_directories(dir);
  }
  ~RunDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path root = (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
  if (!fs::exists(root / "e2e/node_modules/playwright-core")) {
    fmt::print("live_page: skipped, no playwright-core in {} (run scripts/setup)\n", (root / "e2e").string());
    return 0;
  }
  const std::uint64_t phones = argc > 1 ? std::stoull(argv[1]) : hw::bench::sized(1000, 30);
  // The smoke run takes the relay's road too, with a few phones.
  const std::uint64_t hall = std::min<std::uint64_t>(phones, hw::bench::sized<std::uint64_t>(hw::server::kMaxConnections, 20));
  const std::uint64_t relayed = phones - hall;
  fmt::print("live_page: the live page while phones answer (headless Chromium, real server)\n");
  // The relay stands for a server elsewhere: it runs with the phones.
  hw::bench::pin_like_a_laptop("live_page");

  std::unique_ptr<RunDir> run;
  std::unique_ptr<hw::test::TestCa> ca;
  std::unique_ptr<hw::test::TestRelay> relay;
  std::string relay_args;
  if (relayed > 0) {
    run = std::make_unique<RunDir>();
    ca = std::make_unique<hw::test::TestCa>(hw::test::TestCa::make(run->dir, {"localhost"}, {"127.0.0.1"}));
    hw::test::TestRelayOptions ro;
    ro.max_participants = std::max<std::uint64_t>(relayed, 500);
    relay = std::make_unique<hw::test::TestRelay>(ro, ca.get());
    relay->start();
    // Node's phones trust the run's authority; the program is told in live_page.mjs.
    setenv("NODE_EXTRA_CA_CERTS", ca->ca_file.c_str(), 1);
    relay_args = fmt::format(" '{}' '{}'", relay->base(), ca->ca_file.string());
    fmt::print("  relay: {} (participant limit {})\n", relay->base(), ro.max_participants.get<std::uint64_t>());
  }
  std::fflush(stdout);
  const std::string cmd = fmt::format("node --experimental-websocket --no-warnings=ExperimentalWarning '{}' '{}' '{}' {} {}{}",
                                      (root / "bench/live_page.mjs").string(), (exe_dir / "hallwerk").string(),
                                      root.string(), hall, relayed, relay_args);
  const bool ok = std::system(cmd.c_str()) == 0;
  if (relay) relay->stop();
  return ok ? 0 : 1;
}
