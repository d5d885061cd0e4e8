// A second start with a package file while the first runs: the path reaches the first
// instance through the mailbox, once, and the second start ends with 0.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "headless.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;

TEST(MailboxStart, SecondStartHandsItsPackageToTheRunningInstance) {
  std::random_device rd;
  const fs::path app = fs::temp_directory_path() / ("hw-mailbox-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(app);
  const fs::path package = app / "Paket.HWX";
  const fs::path other = app / "export.json";
  std::ofstream(package) << "zip";
  std::ofstream(other) << "{}";
  {
    HeadlessProcess first(Launch{false, {}, {}, app});
    ASSERT_NE(first.port(), 0) << first.line();

    HeadlessProcess second(Launch{false, {package.string(), other.string()}, {}, app, false});
    second.wait_end(false);
    EXPECT_TRUE(WIFEXITED(second.exit_status()) && WEXITSTATUS(second.exit_status()) == 0) << second.exit_status();

    // The watcher looks every 2 s.
    std::string got = "[]";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got == "[]" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      got = first.post("dateien_geoeffnet_abholen", "{}").body;
    }
    EXPECT_EQ(got, nlohmann::json({package.string()}).dump()) << "only the package, not the JSON file";
    EXPECT_EQ(first.post("dateien_geoeffnet_abholen", "{}").body, "[]");
    EXPECT_TRUE(fs::is_empty(app / "postfach"));
    first.stop();
  }
  std::error_code ec;
  fs::remove_all(app, ec);
}

}  // namespace
}  // namespace hw::test
