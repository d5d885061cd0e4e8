// Saving into the data folder: what a save copies and when, the conflict copy when the
// folder moved on behind this computer, the lock's refresh and release, failures in the
// status, the watchdog's rhythm on an injected clock, and saves under kill -9.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "rig.hpp"
#include "../../support/small_drive.hpp"

namespace hw::test {
namespace {

class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(F_);
    a_.make_own_database("A1");
    ASSERT_EQ(a_.start(F_), dn::Lage::leer);
    ASSERT_TRUE(dn::einrichten(*a_.state, *a_.store));
  }
  TempDir root_{"hw-dn-save-"};
  Clock clock_;
  fs::path F_ = root_ / "share" / "HallWerk";
  Computer a_{"PC-A", "ann", clock_, root_.path()};
  Computer b_{"PC-B", "bob", clock_, root_.path()};
};

TEST_F(Save, ASaveCopiesOnlyWhatChangedAndAlwaysRefreshesTheLock) {
  const auto first = *dn::read_stand(F_ / "stand.json");
  EXPECT_EQ(first.rechner, "PC-A");
  EXPECT_EQ(first.groesse, fs::file_size(F_ / "hallwerk.db"));
  const auto saved_at = a_.status().gesichert;
  ASSERT_TRUE(saved_at);

  // Nothing changed: no copy, the lock's zuletzt moves, gesichert stays.
  clock_.now += 300;
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-A", "ann", 7, 1}));
  {
    std::lock_guard lock(a_.state->speicher_sperre);
    ASSERT_TRUE(dn::save_to_folder(*a_.state, *a_.store, false));
  }
  EXPECT_EQ(dn::read_stand(F_ / "stand.json")->id, first.id);
  EXPECT_EQ(*dn::read_sperre(F_ / "sperre.json"), (dn::Sperre{"PC-A", "ann", 7, clock_.now}));
  EXPECT_EQ(a_.status().gesichert, saved_at);

  // A change is copied, with a new state id; so is a folder that lost its database.
  a_.add_topic("A2");
  dn::periodic_save(*a_.state, *a_.store);
  const auto second = *dn::read_stand(F_ / "stand.json");
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(*dn::read_lokal(a_.app / "datenordner.json"), (dn::Lokal{dn::path_text(F_), second.id, false}));
  fs::remove(F_ / "hallwerk.db");
  dn::periodic_save(*a_.state, *a_.store);
  EXPECT_TRUE(fs::is_regular_file(F_ / "hallwerk.db"));
  EXPECT_FALSE(fs::exists(F_ / "hallwerk.db.neu"));

  // Exit saves and releases the lock; a second close does nothing.
  a_.add_topic("A3");
  dn::close(*a_.state, *a_.store);
  EXPECT_FALSE(fs::exists(F_ / "sperre.json"));
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A1", "A2", "A3"}));
  spit(F_ / "sperre.json", "{}");
  dn::close(*a_.state, *a_.store);
  EXPECT_TRUE(fs::exists(F_ / "sperre.json"));
}

TEST_F(Save, AFolderThatMovedOnGetsAConflictCopyAndKeepsItsState) {
  a_.quit();
  // B takes the folder, works and saves; A started before from the old state...
  ASSERT_EQ(a_.start(F_), dn::Lage::verbunden);
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-A", "ann", 0, 0}));  // stale for B
  b_.make_sample_database();
  ASSERT_EQ(b_.start(F_), dn::Lage::verbunden);
  b_.add_topic("B's work");
  b_.quit();
  const std::string folder_db = slurp(F_ / "hallwerk.db");
  const std::string folder_stand = slurp(F_ / "stand.json");

  // ...and A's next save meets B's state: nothing of it is overwritten.
  a_.add_topic("A's work");
  clock_.now += 1;
  dn::periodic_save(*a_.state, *a_.store);
  const auto s = a_.status();
  EXPECT_EQ(s.lage, dn::Lage::konflikt);
  EXPECT_EQ(s.fehler, "Konflikt");
  const std::string copy = "hallwerk-konflikt-PC-A-" + std::to_string(clock_.now.load()) + ".db";
  EXPECT_EQ(s.konfliktkopie, copy);
  EXPECT_EQ(topics_in(F_ / copy), (std::vector<std::string>{"A1", "A's work"}));
  EXPECT_EQ(slurp(F_ / "hallwerk.db"), folder_db);
  EXPECT_EQ(slurp(F_ / "stand.json"), folder_stand);
  EXPECT_TRUE(dn::read_lokal(a_.app / "datenordner.json")->ungesichert);

  // Later saves do nothing until the lecturer decides; keeping this state replaces the
  // folder's after a copy of it.
  dn::periodic_save(*a_.state, *a_.store);
  EXPECT_EQ(slurp(F_ / "hallwerk.db"), folder_db);
  auto kept = dn::diesen_stand(*a_.state, *a_.store);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->lage, dn::Lage::verbunden);
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A1", "A's work"}));
  EXPECT_EQ(topics_in(F_ / ("hallwerk-ersetzt-PC-A-" + std::to_string(clock_.now.load()) + ".db")),
            (std::vector<std::string>{"A1", "B's work"}));
}

TEST_F(Save, AnotherComputersLockAtSaveTimeIsAConflictHoweverOld) {
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-B", "bob", 1, 1}));
  a_.add_topic("A2");
  EXPECT_EQ(dn::save_now(*a_.state, *a_.store), std::unexpected(AppError::invalid("Konflikt")));
  EXPECT_EQ(a_.status().lage, dn::Lage::konflikt);
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), std::vector<std::string>{"A1"});
  // Closing after a conflict keeps the lock file where it is.
  dn::close(*a_.state, *a_.store);
  EXPECT_EQ(dn::read_sperre(F_ / "sperre.json")->rechner, "PC-B");
}

TEST_F(Save, AFailingRenameIsReportedAndTheNextSaveTriesAgain) {
  a_.add_topic("A2");
  fs::remove(F_ / "hallwerk.db");
  fs::create_directories(F_ / "hallwerk.db" / "in-the-way");
  const int waits = clock_.waits;
  dn::periodic_save(*a_.state, *a_.store);
  EXPECT_EQ(clock_.waits - waits, 20) << "about five seconds of retries";
  ASSERT_TRUE(a_.status().fehler);
  EXPECT_EQ(a_.status().lage, dn::Lage::verbunden);
  fs::remove_all(F_ / "hallwerk.db");
  dn::periodic_save(*a_.state, *a_.store);
  EXPECT_FALSE(a_.status().fehler);
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(Save, TheWatchdogChecksEveryThirtySecondsAndSavesEveryFiveMinutes) {
  const auto first = dn::read_stand(F_ / "stand.json")->id;
  a_.add_topic("A2");
  std::uint64_t ticks = 0;
  for (int i = 0; i < 9; ++i) dn::watchdog_tick(*a_.state, *a_.store, ticks);
  EXPECT_EQ(dn::read_stand(F_ / "stand.json")->id, first) << "nine checks, no save";
  EXPECT_TRUE(dn::read_lokal(a_.app / "datenordner.json")->ungesichert) << "the change is noted at once";
  dn::watchdog_tick(*a_.state, *a_.store, ticks);
  EXPECT_NE(dn::read_stand(F_ / "stand.json")->id, first) << "the tenth tick saves";
  EXPECT_EQ(ticks, 0u);

  // After closing, periodic saves stop; forced saves still run.
  dn::close(*a_.state, *a_.store);
  a_.add_topic("A3");
  const auto closed = dn::read_stand(F_ / "stand.json")->id;
  for (int i = 0; i < 10; ++i) dn::watchdog_tick(*a_.state, *a_.store, ticks);
  EXPECT_EQ(dn::read_stand(F_ / "stand.json")->id, closed);
}

TEST_F(Save, AProcessKilledDuringSavesAlwaysLeavesACompleteDatabase) {
  a_.quit();
  std::mt19937 rng(std::random_device{}());
  std::int64_t last_seen = 0;
  for (int run = 0; run < 20; ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child: a real start on the folder, then changes and saves until killed.
      auto st = dn::open_working_copy(F_, a_.app, "PC-A", "ann", dn::system_uhr());
      auto s = store::Store::open(a_.db());
      if (!s) ::_exit(3);
      dn::remember_generation(*st, **s);
      for (int i = 0;; ++i) {
        if (i == 1) (void)!::write(ready[1], "x", 1);  // one save done: the kills land in the loop
        (void)(*s)->with_lock([&](store::Connection& c) {
          return c.execute("INSERT INTO topics (parent_id, name, sort_order) VALUES (NULL, 'k', ?1)", i);
        });
        (void)dn::save_now(*st, **s);
      }
    }
    ::close(ready[1]);
    char b = 0;
    (void)!::read(ready[0], &b, 1);
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<int>(0, 150'000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << " ended by itself: " << status;

    // The folder's database is whole and holds a prefix of the child's work; the lock
    // stays (the child never closed), so the next run's own lock is retaken.
    auto c = store::Connection::open(F_ / "hallwerk.db", 0x00000001);
    ASSERT_TRUE(c) << "run " << run;
    EXPECT_EQ(c->query_value<std::string>("PRAGMA integrity_check")->value_or(""), "ok") << "run " << run;
    const auto n = c->query_value<std::int64_t>("SELECT count(*) FROM topics")->value_or(-1);
    EXPECT_GE(n, last_seen) << "run " << run << ": a save went backwards";
    last_seen = n;
    EXPECT_EQ(dn::read_stand(F_ / "stand.json").has_value(), true) << "run " << run;
  }
  EXPECT_GT(last_seen, 1) << "the children saved something";
}

// Keeping this computer's state on a shared drive without room for the copy of the
// folder's: the copy is refused and leaves no part of itself under its name, the folder
// keeps its state, and with room the same step goes through.
TEST(SaveOnAFullDrive, KeepingThisStateLeavesNoPartialCopyOfTheFolders) {
  TempDir root("hw-dn-full-");
  Clock clock;
  const fs::path share = root / "share", F = share / "HallWerk";
  fs::create_directories(share);
  auto got = on_small_drive(share, "16m", [&]() -> std::string {
    Computer a{"PC-A", "ann", clock, root.path()}, b{"PC-B", "bob", clock, root.path()};
    a.make_own_database("A1");
    if (a.start(F) != dn::Lage::leer) return "no set-up";
    // About 4 MB that do not compress, so that a copy of the folder's state needs room.
    if (!a.store->with_lock([](store::Connection& c) {
          return c.exec("CREATE TABLE ballast (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 2000) INSERT INTO ballast SELECT hex(randomblob(1000)) FROM n");
        }) ||
        !dn::einrichten(*a.state, *a.store))
      return "not set up";
    a.add_topic("A's work");
    dn::note_changes(*a.state, *a.store);
    a.stop();  // a crash with a change unsaved
    clock.now += 1000;
    if (b.start(F) != dn::Lage::verbunden) return "B not connected";
    b.add_topic("B's work");
    if (!dn::save_now(*b.state, *b.store)) return "B not saved";
    b.quit();
    if (a.start(F) != dn::Lage::zwei_staende) return "no two states";

    auto copies = [&] {
      std::string out;
      for (const auto& e : fs::directory_iterator(F))
        if (e.path().filename().string().starts_with("hallwerk-ersetzt-")) out += " " + e.path().filename().string();
      return out;
    };
    fill_up(share / "fuellung");
    fs::resize_file(share / "fuellung", fs::file_size(share / "fuellung") - (1 << 20));
    clock.now += 1;
    auto full = dn::diesen_stand(*a.state, *a.store);
    std::string out = std::string(full ? "kept" : "refused") + ":" + copies() + ";";
    for (const auto& t : topics_in(F / "hallwerk.db")) out += " " + t;
    fs::remove(share / "fuellung");
    clock.now += 1;
    auto again = dn::diesen_stand(*a.state, *a.store);
    out += std::string("\n") + (again ? "kept:" : "refused: " + again.error().message());
    for (const auto& t : topics_in(F / "hallwerk.db")) out += " " + t;
    a.quit();
    return out;
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*got, "refused:; A1 B's work\nkept: A1 A's work");
}

}  // namespace
}  // namespace hw::test
