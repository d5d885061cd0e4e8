// The start with an older database: the cockpit's address comes before the store is
// open, and the bridge says how far the open is until every command answers.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "headless.hpp"
#include "shell/native.hpp"
#include "store/core/migrate.hpp"

namespace hw::test {
namespace {

void run(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

TEST(StartWithAnOlderFile, TheAddressComesFirstAndTheOpenSaysHowFarItIs) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("hw-start-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "hallwerk.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The program reads the file while this connection holds it: the commit waits for its readers.
  sqlite3_busy_timeout(db, 30000);
  ASSERT_TRUE(store::migrate_to(db, 12));
  run(db, "INSERT INTO topics (id, name) VALUES (1, 'Mechanik')");
  // Holding the file's write lock keeps the open at its first write until it is let go.
  run(db, "BEGIN IMMEDIATE");
  {
    Launch l;
    l.dir = dir;
    HeadlessProcess proc(l);
    ASSERT_NE(proc.port(), 0) << proc.line();
    const auto waiting = proc.post("start_stand", "{}");
    ASSERT_EQ(waiting.status, 200) << waiting.body;
    EXPECT_FALSE(nlohmann::json::parse(waiting.body).at("bereit").get<bool>()) << waiting.body;
    EXPECT_EQ(proc.post("topics_tree", "{}").status, 422) << "a store command before the store is open";
    // Long enough for the open to meet the lock, whichever of the two is quicker.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run(db, "COMMIT");
    sqlite3_close(db);
    db = nullptr;

    nlohmann::json stand;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      stand = nlohmann::json::parse(proc.post("start_stand", "{}").body);
      if (stand.at("bereit").get<bool>()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(stand, nlohmann::json::parse(R"({"bereit":true,"phase":"","done":0,"total":0,"fehler":""})"));
    const auto tree = proc.post("topics_tree", "{}");
    EXPECT_EQ(tree.status, 200) << tree.body;
    EXPECT_NE(tree.body.find("Mechanik"), std::string::npos) << tree.body;
    EXPECT_EQ(proc.stop(), "");
  }
  if (db) sqlite3_close(db);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The windows' code is a module beside the program, loaded only for windows. A program
// without it says why on standard error and serves the cockpit as without a display.
TEST(StartWithoutTheWindowModule, SaysWhyAndServesTheCockpitWithoutWindows) {
  if (!shell::native_shell_built()) GTEST_SKIP() << "a build without the native shell";
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("hw-nomodule-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  // The program alone in a folder of its own (a link keeps /proc/self/exe there).
  const auto bin = dir / "hallwerk";
  const auto built = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "hallwerk";
  std::error_code ec;
  std::filesystem::create_hard_link(built, bin, ec);
  if (ec) std::filesystem::copy_file(built, bin);
  {
    Launch l;
    l.native = true;
    l.bin = bin;
    l.env = {{"DISPLAY", ":97"}};
    l.err = dir / "err.txt";
    HeadlessProcess proc(l);
    ASSERT_NE(proc.port(), 0) << proc.line();
    EXPECT_EQ(proc.post("start_stand", "{}").status, 200);
    proc.stop();
  }
  std::ifstream in(dir / "err.txt");
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("Fenster nicht verfügbar, das Fenstermodul wurde nicht geladen: "), std::string::npos) << err;
  EXPECT_NE(err.find("hallwerk-native.so"), std::string::npos) << err;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace hw::test
