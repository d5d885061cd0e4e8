// Files written beside their target and renamed into place, and the clean-up of what a
// crash left under temporary names.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../store/core/helpers.hpp"
#include "util/files.hpp"

namespace {

using hw::testing::TempDir;

std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The id of a process that has ended (and been reaped).
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Files, WritesAndCopiesReplaceTheTargetWhole) {
  TempDir dir;
  const std::string big(300000, 'q');
  ASSERT_FALSE(hw::util::write_file_atomic(dir / "a", "alt"));
  ASSERT_FALSE(hw::util::write_file_atomic(dir / "a", big));
  EXPECT_EQ(bytes_of(dir / "a"), big);
  ASSERT_FALSE(hw::util::copy_file_atomic(dir / "a", dir / "b"));
  EXPECT_EQ(bytes_of(dir / "b"), big);
  EXPECT_TRUE(hw::util::copy_file_atomic(dir / "fehlt", dir / "c"));
  EXPECT_TRUE(hw::util::write_file_atomic(dir / "kein" / "d", "x"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // a and b; nothing temporary, nothing for the failures
}

// A killed export left its temporaries in the user's folder: the next write there removes
// those of ended processes that have lain for more than an hour. A fresh one may be another
// computer's in a shared folder and stays.
TEST(Files, AFolderWrittenToLosesTheStaleTemporariesOfAKilledExport) {
  TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const auto hours_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  const struct {
    std::string name;
    bool old;
    bool removed;
  } cases[] = {
      {"bilder.hwx.tmp-" + dead + "-0", true, true},
      {"ergebnisse.xlsx.tmp-" + dead + "-1", true, true},
      {"bilder.hwx.tmp-" + dead + "-2", false, false},
      {"bilder.hwx.tmp-" + alive + "-3", true, false},
      {"bilder.hwx", true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "x";
    if (c.old) std::filesystem::last_write_time(dir / c.name, hours_ago);
  }
  ASSERT_FALSE(hw::util::write_file_atomic(dir / "ergebnisse.csv", "a;b\n"));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
}

TEST(Files, OnlyTemporaryFilesOfEndedProcessesAreRemoved) {
  TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"bild.png.tmp-" + dead + "-0", true},
      {"hallwerk.v12.backup.db.tmp-" + dead + "-17", true},
      // SQLite's files beside a copy that was cut off
      {"hallwerk.v53.backup.db.tmp-" + dead + "-0-journal", true},
      {"hallwerk.v53.backup.db.tmp-" + dead + "-1-wal", true},
      {"hallwerk.v53.backup.db.tmp-" + alive + "-0-journal", false},
      {"x.tmp-" + dead + "-0-journalx", false},
      {"bild.png.tmp-" + alive + "-3", false},  // still being written
      {"bild.png", false},
      {"notiz.tmp-" + dead, false},
      {"x.tmp-" + dead + "-1a", false},
      {"x.tmp--1", false},
  };
  for (const auto& c : cases) std::ofstream(dir / c.name) << "x";
  EXPECT_EQ(hw::util::remove_stale_temp_files(dir.path()), 4u);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(hw::util::remove_stale_temp_files(dir / "fehlt"), 0u);
}

// An export killed in the user's folder: the next start removes its temporaries, found
// through the record, however young they are; another's of the same form, not recorded,
// and one still being written stay.
TEST(Files, TheNextStartRemovesTheRecordedTemporariesOfAKilledWriter) {
  TempDir dir, app;
  const auto record = app / "temp-dateien.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    hw::util::set_temp_record(record);
    const auto temp = hw::util::temp_path_for(dir / "Austausch.hwx");
    std::ofstream(temp) << "half a zip";
    std::ofstream(temp.string() + "-journal") << "j";
    _exit(0);  // killed before the rename
  }
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(ended_pid());
  std::ofstream(dir / ("Kollege.xlsx.tmp-" + dead + "-0")) << "not ours";
  const auto writing = (dir / ("Ergebnis.xlsx.tmp-" + std::to_string(::getpid()) + "-9")).string();
  std::ofstream(writing) << "in progress";
  std::ofstream(record, std::ios::app) << writing << "\n" << (dir / "fremd.txt").string() << "\n";

  EXPECT_EQ(hw::util::remove_recorded_temp_files(record), 2u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Ergebnis.xlsx.tmp-" + std::to_string(::getpid()) + "-9",
                                            "Kollege.xlsx.tmp-" + dead + "-0"}));
  EXPECT_EQ(bytes_of(record), writing + "\n") << "the record keeps only what is still being written";
}

}  // namespace
