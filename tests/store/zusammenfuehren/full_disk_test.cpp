// A merge that does not fit on the working database's drive: it is refused in the user's
// words with the full place, and the space its rolled-back rows took is free again at once,
// not only after the next start. The drive is a small tmpfs in a mount namespace of a child
// process of its own.
#include <sys/statvfs.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "store/core/store.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"
#include "../../support/small_drive.hpp"
#include "../../support/temp_dir.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;

std::uint64_t free_bytes(const fs::path& p) {
  struct statvfs v {};
  if (::statvfs(p.c_str(), &v) != 0) return 0;
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

TEST(MergeOnAFullDrive, IsRefusedInWordsAndGivesTheSpaceBack) {
  TempDir dir("hw-merge-full-");
  const fs::path other = dir.path() / "andere.db";
  {
    auto s = store::Store::open(other);
    ASSERT_TRUE(s) << s.error().message;
    // About 16 MB of questions whose texts do not compress: more than the drive holds.
    ASSERT_TRUE((*s)->with_lock([](store::Connection& c) {
      return c.exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000)"
          " INSERT INTO questions (topic_id, qtype, title, body_md, created_at, updated_at)"
          " SELECT NULL, 'open', 'Frage ' || i, hex(randomblob(1000)), '2026-03-01', '2026-03-01' FROM n");
    }));
  }
  const fs::path app = dir.path() / "app";
  fs::create_directories(app);
  auto got = on_small_drive(app, "8m", [&]() -> std::string {
    i18n::set_language("de");
    auto s = store::Store::open(app / "hallwerk.db");
    if (!s) return "open: " + s.error().message;
    auto& st = **s;
    (void)st.with_lock([](store::Connection& c) { return c.exec("INSERT INTO topics (name) VALUES ('Hier')"); });
    (void)st.with_lock([](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    const std::uint64_t before = free_bytes(app);
    auto r = store::bestand_zusammenfuehren(st, other);
    std::string text = r ? std::string("merged") : r.error().message();
    text += "\n";
    std::error_code ec;
    const auto wal = fs::file_size(app / "hallwerk.db-wal", ec);
    text += "wal " + std::to_string(ec ? 0 : wal) + "\n";
    // What the failed merge held back, in KiB (the drive's blocks round it).
    const std::uint64_t after = free_bytes(app);
    text += "held " + std::to_string(after >= before ? 0 : (before - after) / 1024) + "\n";
    auto n = st.with_lock([](store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM questions"); });
    text += "questions " + std::to_string(n && *n ? **n : -1) + "\n";
    return text;
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  const std::string words = "Für die Zusammenführung ist nicht genug Platz auf dem Laufwerk von „" + app.string() +
                            "“. Schaffen Sie dort Platz und versuchen Sie es erneut; am Bestand hat sich nichts "
                            "geändert.\n";
  ASSERT_EQ(got->rfind(words, 0), 0u) << *got;
  std::istringstream rest(got->substr(words.size()));
  std::string key;
  std::uint64_t wal = 1, held = 1;
  std::int64_t questions = -1;
  rest >> key >> wal >> key >> held >> key >> questions;
  EXPECT_EQ(wal, 0u) << "the log of the rolled-back rows is truncated";
  EXPECT_LT(held, 256u) << "KiB still taken after the failed merge";
  EXPECT_EQ(questions, 0) << "nothing merged";
}

}  // namespace
}  // namespace hw::test
