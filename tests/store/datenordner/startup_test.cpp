// Opening the working copy at start, case by case, with two computers (different
// computer and user names, each its own application folder) on one shared folder. The
// shared folder is a plain directory here: no synchronisation service runs on Linux.
#include "rig.hpp"
#include "../../support/small_drive.hpp"

namespace hw::test {
namespace {

class Startup : public ::testing::Test {
 protected:
  const MediaFile kBild = png_file("bild");
  void SetUp() override {
    i18n::set_language("en");
    fs::create_directories(root_ / "share");
  }
  void TearDown() override { i18n::set_language("de"); }

  TempDir root_{"hw-dn-start-"};
  Clock clock_;
  fs::path F_ = root_ / "share" / "HallWerk";
  Computer a_{"PC-A", "ann", clock_, root_.path()};
  Computer b_{"PC-B", "bob", clock_, root_.path()};

  // A has set up the folder with its own topic and quit: the folder holds a saved state.
  void a_sets_up_the_folder(const std::string& topic = "A's topic") {
    a_.make_own_database(topic);
    ASSERT_EQ(a_.start(F_), dn::Lage::leer);
    auto r = dn::einrichten(*a_.state, *a_.store);
    ASSERT_TRUE(r) << r.error().message();
    spit(a_.app / "media" / kBild.name, kBild.bytes);
    ASSERT_TRUE(dn::save_now(*a_.state, *a_.store));
    a_.quit();
  }
  std::vector<fs::path> set_aside(const Computer& c) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(c.app))
      if (e.path().filename().string().starts_with("hallwerk.vor-datenordner-")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Startup, FoldersWithoutADatabase) {
  struct Case {
    const char* what;
    fs::path folder;
    dn::Lage lage;
  };
  fs::create_directories(root_ / "empty");
  spit(root_ / "readme-only" / "LIESMICH-HallWerk.txt", "x");
  for (const Case& c : std::vector<Case>{{"an empty folder", root_ / "empty", dn::Lage::leer},
                                          {"a folder still to be made", root_ / "new", dn::Lage::leer},
                                          {"the readme only", root_ / "readme-only", dn::Lage::unvollstaendig},
                                          {"a drive that is not there", "/no-such-drive-hw/x/HallWerk",
                                           dn::Lage::unerreichbar}}) {
    EXPECT_EQ(a_.start(c.folder), c.lage) << c.what;
    EXPECT_FALSE(a_.status().fehler) << c.what;
    EXPECT_FALSE(fs::exists(c.folder / "sperre.json")) << c.what << ": nothing written";
  }
  EXPECT_EQ(a_.start(std::nullopt), dn::Lage::aus);
  EXPECT_EQ(a_.status().ordner, std::nullopt);
  EXPECT_FALSE(fs::exists(a_.app / "datenordner.json"));
}

TEST_F(Startup, ASecondComputerWithSamplesOnlyTakesTheFoldersState) {
  a_sets_up_the_folder();
  b_.make_sample_database();
  EXPECT_EQ(b_.start(F_), dn::Lage::verbunden);
  EXPECT_EQ(topics_in(b_.db()), std::vector<std::string>{"A's topic"});
  const auto aside = set_aside(b_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].string(), "hallwerk.vor-datenordner-" + std::to_string(clock_.now.load()) + ".db");
  EXPECT_EQ(dn::read_lokal(b_.app / "datenordner.json")->stand, dn::read_stand(F_ / "stand.json")->id);
  EXPECT_EQ(slurp(b_.app / "media" / kBild.name), kBild.bytes);
  EXPECT_EQ(dn::read_sperre(F_ / "sperre.json")->rechner, "PC-B");
  b_.quit();

  // A working copy of this folder with nothing unsaved is replaced without being opened,
  // its log files set aside with it.
  a_.make_own_database("A again");
  ASSERT_TRUE(dn::write_lokal(a_.app / "datenordner.json", dn::Lokal{dn::path_text(F_), "older", false}));
  spit(a_.app / "hallwerk.db-wal", "log");
  spit(a_.app / "hallwerk.db-shm", "shm");
  clock_.now += 5;
  EXPECT_EQ(a_.start(F_), dn::Lage::verbunden);
  const std::string base = "hallwerk.vor-datenordner-" + std::to_string(clock_.now.load()) + ".db";
  EXPECT_EQ(set_aside(a_), (std::vector<fs::path>{base, base + "-shm", base + "-wal"}));
  EXPECT_EQ(slurp(a_.app / (base + "-wal")), "log");
  EXPECT_EQ(topics_in(a_.db()), std::vector<std::string>{"A's topic"});
}

TEST_F(Startup, OwnMaterialThatTheFolderLacksMakesTwoStates) {
  a_sets_up_the_folder();
  b_.make_own_database("B's topic");
  EXPECT_EQ(b_.start(F_), dn::Lage::zwei_staende);
  b_.stop();
  EXPECT_EQ(topics_in(b_.db()), std::vector<std::string>{"B's topic"}) << "the working copy is not replaced";
  EXPECT_TRUE(set_aside(b_).empty());
  EXPECT_FALSE(fs::exists(b_.app / "datenordner.json"));
  EXPECT_FALSE(fs::exists(F_ / "sperre.json")) << "no lock taken";
  EXPECT_EQ(slurp(b_.app / "media" / kBild.name), kBild.bytes) << "the folder's images come in";

  // A working copy that is no database, belonging to another folder, counts as own.
  spit(b_.db(), "not a database at all, but someone's file");
  ASSERT_TRUE(dn::write_lokal(b_.app / "datenordner.json", dn::Lokal{"/elsewhere", "x", false}));
  b_.state = dn::open_working_copy(F_, b_.app, b_.rechner, b_.benutzer, clock_.uhr());
  EXPECT_EQ(b_.status().lage, dn::Lage::zwei_staende);
}

TEST_F(Startup, AWorkingCopyInStepIsKeptAndItsUnsavedMarkStays) {
  a_sets_up_the_folder();
  ASSERT_EQ(a_.start(F_), dn::Lage::verbunden);
  a_.add_topic("unsaved");
  dn::note_changes(*a_.state, *a_.store);
  a_.stop();  // a crash: no final save
  EXPECT_TRUE(dn::read_lokal(a_.app / "datenordner.json")->ungesichert);

  EXPECT_EQ(a_.start(F_), dn::Lage::verbunden);
  EXPECT_TRUE(a_.state->ungesichert) << "the next save copies";
  EXPECT_TRUE(set_aside(a_).empty()) << "nothing copied over the working copy";
  EXPECT_EQ(topics_in(a_.db()), (std::vector<std::string>{"A's topic", "unsaved"}));
  ASSERT_TRUE(dn::save_now(*a_.state, *a_.store));
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A's topic", "unsaved"}));
}

// Both changed: this computer crashed with a change unsaved, and a colleague saved into the
// folder meanwhile. Neither state may be set aside: the user is offered the merge.
TEST_F(Startup, ACrashedCopyWhoseColleagueSavedMeanwhileMakesTwoStates) {
  a_sets_up_the_folder();
  ASSERT_EQ(a_.start(F_), dn::Lage::verbunden);
  a_.add_topic("A unsaved");
  dn::note_changes(*a_.state, *a_.store);
  a_.stop();  // a crash: no final save, the lock left behind
  clock_.now += 900;
  b_.make_sample_database();
  ASSERT_EQ(b_.start(F_), dn::Lage::verbunden);
  b_.add_topic("B's topic");
  b_.quit();
  ASSERT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A's topic", "B's topic"}));

  EXPECT_EQ(a_.start(F_), dn::Lage::zwei_staende);
  EXPECT_EQ(topics_in(a_.db()), (std::vector<std::string>{"A's topic", "A unsaved"}));
  EXPECT_TRUE(set_aside(a_).empty());
  a_.stop();
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A's topic", "B's topic"}));
}

// A set-up cut off before its first save (readme and lock, a partial database): only the
// login that began it takes it back; another's is a folder still being set up.
TEST_F(Startup, AHalfSetUpIsTakenBackOnlyByTheLoginThatBeganIt) {
  struct Case {
    const char* whose;
    dn::Sperre lock;
    dn::Lage lage;
  };
  for (const Case& c : std::vector<Case>{{"this login's", {"PC-A", "ann", 1, clock_.now}, dn::Lage::leer},
                                          {"another user's on this computer", {"PC-A", "bob", 1, clock_.now},
                                           dn::Lage::unvollstaendig},
                                          {"the same user's on another computer", {"PC-B", "ann", 1, clock_.now},
                                           dn::Lage::unvollstaendig}}) {
    spit(F_ / "LIESMICH-HallWerk.txt", "readme");
    spit(F_ / "hallwerk.db.neu", "part of a database");
    ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", c.lock));
    EXPECT_EQ(a_.start(F_), c.lage) << c.whose;
    a_.stop();
    const bool kept = c.lage == dn::Lage::unvollstaendig;
    EXPECT_EQ(fs::exists(F_ / "LIESMICH-HallWerk.txt"), kept) << c.whose;
    EXPECT_EQ(fs::exists(F_ / "sperre.json"), kept) << c.whose;
    EXPECT_EQ(fs::exists(F_ / "hallwerk.db.neu"), kept) << c.whose;
  }
}

TEST_F(Startup, AFolderDatabaseStillArrivingIsNotTaken) {
  a_sets_up_the_folder();
  auto stand = *dn::read_stand(F_ / "stand.json");
  stand.groesse = fs::file_size(F_ / "hallwerk.db") + 100;
  ASSERT_TRUE(dn::write_stand(F_ / "stand.json", stand));
  b_.make_sample_database();
  const std::string before = slurp(b_.db());
  b_.state = dn::open_working_copy(F_, b_.app, b_.rechner, b_.benutzer, clock_.uhr());
  EXPECT_EQ(b_.status().lage, dn::Lage::unerreichbar);
  EXPECT_EQ(b_.status().fehler, "The database in the data folder has not been fully transferred yet");
  EXPECT_TRUE(slurp(b_.db()) == before) << "the working copy is unchanged";
}

TEST_F(Startup, AnotherComputersLockIsRespectedForFifteenMinutes) {
  a_sets_up_the_folder();
  b_.make_sample_database();
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-A", "ann", clock_.now - 5000, clock_.now - 899}));
  EXPECT_EQ(b_.start(F_), dn::Lage::gesperrt);
  EXPECT_EQ(b_.status().sperre, (dn::Sperre{"PC-A", "ann", clock_.now - 5000, clock_.now - 899}));
  EXPECT_EQ(topics_in(b_.db()), std::vector<std::string>{"A's topic"}) << "works on a current copy";
  EXPECT_EQ(dn::read_sperre(F_ / "sperre.json")->rechner, "PC-A") << "no lock written";
  // While locked, saving stays off; a change is still remembered.
  b_.add_topic("while locked");
  std::uint64_t ticks = 0;
  dn::watchdog_tick(*b_.state, *b_.store, ticks);
  EXPECT_TRUE(dn::read_lokal(b_.app / "datenordner.json")->ungesichert);
  b_.quit();
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), std::vector<std::string>{"A's topic"});

  // The same user on another computer, or another user on the same one, is another holder.
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-B", "ann", 1, clock_.now}));
  EXPECT_EQ(b_.start(F_), dn::Lage::gesperrt);
  b_.stop();

  // 900 seconds without a refresh: a stale lock is taken over.
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-A", "ann", clock_.now - 5000, clock_.now - 900}));
  EXPECT_EQ(b_.start(F_), dn::Lage::verbunden);
  EXPECT_EQ(*dn::read_sperre(F_ / "sperre.json"), (dn::Sperre{"PC-B", "bob", clock_.now, clock_.now}));
  b_.stop();

  // This computer's own lock is retaken with a new `seit`.
  clock_.now += 10;
  EXPECT_EQ(b_.start(F_), dn::Lage::verbunden);
  EXPECT_EQ(dn::read_sperre(F_ / "sperre.json")->seit, clock_.now.load());
}

// This computer's drive has no room for the folder's newer state: the working copy stays
// in place (the store opens it, not a new empty database), nothing half copied is left,
// and once there is room the next start takes the folder's state.
TEST_F(Startup, ATakeOverWithoutRoomKeepsTheWorkingCopyAndSucceedsOnceThereIsRoom) {
  a_sets_up_the_folder();
  auto got = on_small_drive(b_.app, "16m", [&]() -> std::string {
    auto files = [&] {
      std::string out;
      std::set<std::string> names;
      for (auto& e : fs::directory_iterator(b_.app))
        if (e.path().filename().string().starts_with("hallwerk")) names.insert(e.path().filename().string());
      for (const auto& n : names) out += " " + n;
      return out;
    };
    auto topics = [&] {
      std::string out;
      for (const auto& t : topics_in(b_.db())) out += " " + t;
      return out;
    };
    if (b_.start(F_) != dn::Lage::verbunden) return "no first start";
    b_.quit();
    clock_.now += 10;
    if (a_.start(F_) != dn::Lage::verbunden) return "A not connected";
    a_.add_topic("A's newer topic");
    // About 4 MB that do not compress, so that the copy needs room.
    if (!a_.store->with_lock([](store::Connection& c) {
          return c.exec("CREATE TABLE ballast (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 2000) INSERT INTO ballast SELECT hex(randomblob(1000)) FROM n");
        }))
      return "no ballast";
    if (!dn::save_now(*a_.state, *a_.store)) return "A not saved";
    a_.quit();

    // Room for the store to open the working copy, none for the folder's state.
    fill_up(b_.app / "fuellung");
    fs::resize_file(b_.app / "fuellung", fs::file_size(b_.app / "fuellung") - (256 << 10));
    clock_.now += 10;
    std::string out = b_.start(F_) == dn::Lage::unerreichbar ? "unreachable:" : "connected:";
    out += topics() + ";";
    b_.stop();
    out += files() + "\n";
    fs::remove(b_.app / "fuellung");
    out += b_.start(F_) == dn::Lage::verbunden ? "connected:" : "unreachable:";
    out += topics() + "\n";
    return out;
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*got, "unreachable: A's topic; hallwerk.db\nconnected: A's topic A's newer topic\n");
}

}  // namespace
}  // namespace hw::test
