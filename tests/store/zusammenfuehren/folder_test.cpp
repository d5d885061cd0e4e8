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
  auto r = commands::datenordner_zusammenfuehren(*b.state, *b.store);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status.lage, dn::Lage::verbunden);
  EXPECT_EQ(r->bericht.tabellen.at("topics").neu, 1u);
  EXPECT_EQ(b.status().lage, dn::Lage::verbunden);
  // The merged working copy is the folder's state now, under this computer's lock.
  EXPECT_EQ(topics_in(F / "hallwerk.db"), (std::vector<std::string>{"Von B", "Von A"}));
  EXPECT_EQ(dn::read_sperre(F / "sperre.json")->rechner, "PC-B");
  EXPECT_EQ(slurp(b.app / "media" / von_a.name), von_a.bytes);
  const fs::path before = b.app / ("hallwerk.vor-zusammenfuehren-" + std::to_string(clock.now.load()) + ".db");
  EXPECT_EQ(topics_in(before), std::vector<std::string>{"Von B"}) << "the copy before the merge";
  EXPECT_EQ(fs::status(before).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto again = commands::datenordner_zusammenfuehren(*b.state, *b.store);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Nichts zusammenzuführen");
  b.quit();
}

}  // namespace
}  // namespace hw::test
