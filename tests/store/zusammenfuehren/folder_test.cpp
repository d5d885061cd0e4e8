// Two states of one data folder merged: this computer's working copy takes in the
// folder's database and becomes the folder's state again.
#include "../datenordner/rig.hpp"
#include "commands/zusammenfuehren.hpp"

namespace hw::test {
namespace {

TEST(FolderMerge, TwoStatesBecomeOneConnectedState) {
  i18n::set_language("de");
  TempDir root("hw-merge-folder-");
  Clock clock;
  const fs::path F = root.path() / "share" / "HallWerk";
  fs::create_directories(F.parent_path());
  Computer a("PC-A", "ann", clock, root.path()), b("PC-B", "bob", clock, root.path());
  a.make_own_database("Von A");
  ASSERT_EQ(a.start(F), dn::Lage::leer);
  ASSERT_TRUE(dn::einrichten(*a.state, *a.store));
  const MediaFile von_a = png_file("von a");
  spit(F / "media" / von_a.name, von_a.bytes);
  a.quit();
  b.make_own_database("Von B");
  ASSERT_EQ(b.start(F), dn::Lage::zwei_staende);

  clock.now += 10;
  // A merge earlier in the same second left its copy: this one takes the next name.
  const std::string stamp = std::to_string(clock.now.load());
  spit(b.app / ("hallwerk.vor-zusammenfuehren-" + stamp + ".db"), "earlier");
  auto r = commands::datenordner_zusammenfuehren(*b.state, *b.store);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status.lage, dn::Lage::verbunden);
  EXPECT_EQ(r->bericht.tabellen.at("topics").neu, 1u);
  EXPECT_EQ(b.status().lage, dn::Lage::verbunden);
  // The merged working copy is the folder's state now, under this computer's lock.
  EXPECT_EQ(topics_in(F / "hallwerk.db"), (std::vector<std::string>{"Von B", "Von A"}));
  EXPECT_EQ(dn::read_sperre(F / "sperre.json")->rechner, "PC-B");
  EXPECT_EQ(slurp(b.app / "media" / von_a.name), von_a.bytes);
  EXPECT_EQ(slurp(b.app / ("hallwerk.vor-zusammenfuehren-" + stamp + ".db")), "earlier");
  const fs::path before = b.app / ("hallwerk.vor-zusammenfuehren-" + stamp + "-2.db");
  EXPECT_EQ(topics_in(before), std::vector<std::string>{"Von B"}) << "the copy before the merge";
  EXPECT_EQ(fs::status(before).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto again = commands::datenordner_zusammenfuehren(*b.state, *b.store);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Nichts zusammenzuführen");
  b.quit();
}

// The merged state's save into the folder cut short (here refused; a kill leaves the same
// records and a partial copy): the working copy is not taken as saved, so the next start
// keeps it, clears the partial files, and its exit saves the merge into the folder.
TEST(FolderMerge, AMergeWhoseSaveWasCutShortIsSavedByTheNextRun) {
  i18n::set_language("de");
  TempDir root("hw-merge-cut-");
  Clock clock;
  const fs::path F = root.path() / "share" / "HallWerk";
  fs::create_directories(F.parent_path());
  Computer a("PC-A", "ann", clock, root.path()), b("PC-B", "bob", clock, root.path());
  a.make_own_database("Von A");
  ASSERT_EQ(a.start(F), dn::Lage::leer);
  ASSERT_TRUE(dn::einrichten(*a.state, *a.store));
  a.quit();
  b.make_own_database("Von B");
  ASSERT_EQ(b.start(F), dn::Lage::zwei_staende);

  spit(F / "hallwerk.db.neu" / "blocked", "");
  EXPECT_FALSE(commands::datenordner_zusammenfuehren(*b.state, *b.store));
  b.stop();  // no exit save
  fs::remove_all(F / "hallwerk.db.neu");
  spit(F / "hallwerk.db.neu", "the first pages of a copy");
  spit(F / "hallwerk.db.neu-journal", "its journal");
  ASSERT_EQ(topics_in(F / "hallwerk.db"), std::vector<std::string>{"Von A"});

  EXPECT_EQ(b.start(F), dn::Lage::verbunden);
  EXPECT_FALSE(fs::exists(F / "hallwerk.db.neu"));
  EXPECT_FALSE(fs::exists(F / "hallwerk.db.neu-journal"));
  b.quit();
  EXPECT_EQ(topics_in(F / "hallwerk.db"), (std::vector<std::string>{"Von B", "Von A"}));
  EXPECT_EQ(a.start(F), dn::Lage::verbunden);
  EXPECT_EQ(topics_in(a.db()), (std::vector<std::string>{"Von B", "Von A"})) << "the colleague works with the merge";
  a.quit();
}

}  // namespace
}  // namespace hw::test
