// Copies of the database onto a drive that fills part-way: nothing is left under the
// copy's name that could pass for a copy, and once there is room the same copy succeeds.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"
#include "../../support/small_drive.hpp"

namespace hw::store {
namespace {

namespace fs = std::filesystem;
using hw::testing::int_value;
using hw::testing::raw_open;
using hw::testing::TempDir;

// Takes `bytes` of the drive, so that a later copy runs out of room part-way.
void take_room(const fs::path& file, std::size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(1 << 16, 'x');
  for (std::size_t done = 0; done < bytes; done += block.size())
    if (::write(fd, block.data(), block.size()) <= 0) break;
  ::close(fd);
}

// The drive's files but the filling, in order.
std::string listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "fuellung") names.insert(e.path().filename().string());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// About 4 MB of rows that do not compress, in a database outside the small drive.
std::unique_ptr<Store> large_store(const fs::path& db) {
  auto s = Store::open(db);
  if (!s) throw std::runtime_error(s.error().message);
  auto r = (*s)->with_lock([](Connection& c) {
    return c.exec("CREATE TABLE ballast (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                  " INSERT INTO ballast SELECT hex(randomblob(1000)) FROM n");
  });
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(*s);
}

TEST(CopiesOnAFullDrive, LeaveNoPartialCopyAndSucceedOnceThereIsRoom) {
  TempDir dir("hw-copy-full-");
  auto store = large_store(dir / "hallwerk.db");
  const fs::path drive = dir / "ziel";
  fs::create_directories(drive);
  auto got = hw::test::on_small_drive(drive, "8m", [&]() -> std::string {
    std::string out;
    take_room(drive / "fuellung", 6 << 20);
    const fs::path copy = drive / "kopie.db";
    auto full = store->backup_to(copy);
    out += std::string(full ? "copied" : "refused") + ": " + listing(drive) + "\n";
    auto reorder = questions_reorder_choices_body(*store, drive, {questions::Umreihung{1, {"a", "b"}}});
    out += std::string(reorder ? "reordered" : "refused") + ": " + listing(drive) + "\n";

    fs::remove(drive / "fuellung");
    auto again = store->backup_to(copy);
    out += again ? "copied " + std::to_string(int_value(raw_open(copy), "SELECT count(*) FROM ballast"))
                 : "refused " + again.error().message;
    return out;
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*got, "refused: \nrefused: \ncopied 2000");
}

}  // namespace
}  // namespace hw::store
