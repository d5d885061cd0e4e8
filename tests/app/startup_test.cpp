// The real set-up and exit with a data folder: the working copy is taken from the folder
// before the store opens, the lock is taken, commands find the folder's state, and exit
// saves and releases the folder.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/app.hpp"
#include "commands/frame.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/datenordner/datenordner.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"

namespace hw::test {
namespace {

namespace dn = store::datenordner;
namespace fs = std::filesystem;

// Names, personal codes and relay keys: what is read by the user only.
mode_t mode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(Startup, SetUpOpensTheFoldersStateAndExitSavesIt) {
  TempDir root("hw-app-start-");
  const test::MediaFile bild = test::png_file("bild");
  const fs::path app_dir = root / "app", folder = root / "share" / "HallWerk";
  fs::create_directories(folder);
  {
    // Another computer left the folder with its state, its image and no lock.
    const fs::path other = root / "other";
    fs::create_directories(other);
    auto s = store::Store::open(other / "hallwerk.db");
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->with_lock([](store::Connection& c) {
      return c.execute("INSERT INTO topics (name) VALUES ('vom anderen Rechner')");
    }));
    ASSERT_TRUE((*s)->backup_to(folder / "hallwerk.db"));
    ASSERT_TRUE(dn::write_stand(folder / "stand.json", dn::Stand{"stand-1", "PC-B", 1, 0}));
    fs::create_directories(folder / "media");
    std::ofstream(folder / "media" / bild.name) << bild.bytes;
  }
  // An older version left its folder and its database readable by every user.
  fs::create_directories(app_dir);
  ::chmod(app_dir.c_str(), 0755);
  {
    auto old = store::Store::open(app_dir / "hallwerk.db");
    ASSERT_TRUE(old);
  }
  ::chmod((app_dir / "hallwerk.db").c_str(), 0644);
  ::setenv("HALLWERK_APP_DIR", app_dir.c_str(), 1);
  ::setenv("HALLWERK_DATA_DIR", folder.c_str(), 1);
  ::setenv("COMPUTERNAME", "PC-A", 1);

  // Kept past the test: set-up's background threads hold it.
  auto& state = *new app::AppState;
  auto r = app::setup_app(state);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(state.ordner);
  const auto s = dn::datenordner_status(*state.ordner);
  EXPECT_EQ(s.lage, dn::Lage::verbunden);
  EXPECT_EQ(s.quelle, dn::Quelle::it);
  EXPECT_EQ(dn::read_sperre(folder / "sperre.json")->rechner, "PC-A");
  auto names = state.store->with_lock([](store::Connection& c) {
    return c.query_value<std::string>("SELECT name FROM topics WHERE is_sample = 0");
  });
  ASSERT_TRUE(names);
  EXPECT_EQ(names->value_or(""), "vom anderen Rechner") << "the store opened the folder's state";
  EXPECT_EQ(test::slurp(app_dir / "media" / bild.name), bild.bytes);
  EXPECT_EQ(mode(app_dir), 0700u);
  for (const char* f : {"hallwerk.db", "hallwerk.db-wal", "hallwerk.db-shm"}) EXPECT_EQ(mode(app_dir / f), 0600u) << f;
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(app_dir))
    if (e.path().filename().string().starts_with("hallwerk.vor-datenordner-")) {
      ++aside;
      EXPECT_EQ(mode(e.path()), 0600u) << e.path();
    }
  EXPECT_EQ(aside, 1u) << "the older working copy was set aside";

  // The commands find the same state.
  commands::States states;
  for (auto& f : state.more_states) f(states);
  EXPECT_EQ(states.find<dn::DatenordnerZustand>(), state.ordner.get());

  ASSERT_TRUE(state.store->with_lock([](store::Connection& c) {
    return c.execute("INSERT INTO topics (name) VALUES ('auf diesem Rechner')");
  }));
  app::exit_handler(state);
  EXPECT_FALSE(fs::exists(folder / "sperre.json")) << "released after the last save";
  const auto stand = dn::read_stand(folder / "stand.json");
  ASSERT_TRUE(stand);
  EXPECT_NE(stand->id, "stand-1") << "the change was saved";
  EXPECT_EQ(stand->rechner, "PC-A");
  EXPECT_EQ(dn::read_lokal(app_dir / "datenordner.json")->stand, stand->id);
  EXPECT_EQ(mode(folder / "hallwerk.db"), 0600u) << "the data folder's copy";
  auto saved = store::Connection::open(folder / "hallwerk.db", 0x00000001);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->query_value<std::int64_t>("SELECT count(*) FROM topics WHERE name = 'auf diesem Rechner'")->value_or(0), 1);
  ::unsetenv("HALLWERK_DATA_DIR");
  ::unsetenv("HALLWERK_APP_DIR");
  ::unsetenv("COMPUTERNAME");
}

}  // namespace
}  // namespace hw::test
