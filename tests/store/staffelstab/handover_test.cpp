// Batons on one installation: the row and history through hand-over, read copy, take
// back and end; the refusals of a hand-over; package names; and the hand-over command
// writing into an exchange folder that the package list of a second installation reads.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/folder_app.hpp"
#include "../../support/store_fixture.hpp"
#include "commands/staffelstab.hpp"
#include "commands/table.hpp"
#include "hwx/hwx.hpp"
#include "store/questions/questions.hpp"
#include "store/staffelstab/staffelstab.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
namespace sb = store::staffelstab;
using store::Connection;

class Baton : public StoreFixture {
 protected:
  // Returns -1 when the insert fails, after reporting the error, so calls can be nested: the id of
  // one topic goes straight in as the parent of the next.
  std::int64_t topic(std::optional<std::int64_t> parent, const std::string& name) {
    auto r = locked([&](Connection& c) { return store::questions::insert_topic(c, parent, name); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(-1);
  }
  // Recording a hand-over and reading the history go by uid, while state, take-back and end go by
  // the local row id, so the tests need both for one topic.
  std::string uid_of(std::int64_t topic_id) { return text("SELECT uid FROM topics WHERE id = ?1", topic_id); }
  template <class F>
  auto run(F&& f) {
    return locked([&](Connection& c) { return f(c); });
  }
  // The final 0 must not shorten the list: callers compare the whole history, up to five entries,
  // newest first.
  std::vector<std::string> events(const std::string& uid) {
    auto r = run([&](Connection& c) { return sb::list_verlauf(c, uid, 0); });
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> out;
    for (const auto& e : r.value_or(std::vector<sb::VerlaufEintrag>{})) out.push_back(e.ereignis);
    return out;
  }
  // The lookup has two layers: the outer result carries an error, the inner optional is empty when
  // there is no baton. Both count as a failure here, so call this only where a row must exist.
  sb::Staffelstab state(std::int64_t topic_id) {
    auto r = store::staffelstab_zustand(store(), "topic", topic_id);
    EXPECT_TRUE(r && *r) << (r ? "no baton" : r.error().message());
    return r && *r ? **r : sb::Staffelstab{};
  }
};

TEST_F(Baton, RowAndHistoryFollowReadCopiesHandOverTakeBackAndEnd) {
  const auto root = topic(std::nullopt, "Analysis I");
  const auto uid = uid_of(root);

  // Read copies alone: the baton stays here, the row is not shown, only the run rises.
  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid, 1, "  Kim  ", false));
  // The second read copy names somebody else, yet the row keeps the first partner, trimmed from "
  // Kim  " to "Kim"; only the run goes from 1 to 2.
  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid, 2, "Other", false));
  auto s = state(root);
  EXPECT_EQ(s.inhaber, "ich");
  EXPECT_EQ(s.partner, "Kim");
  EXPECT_EQ(s.lauf, 2);
  EXPECT_FALSE(s.sichtbar);
  // Without a real change of hands this column stays 0, in step with sichtbar being false.
  EXPECT_EQ(integer("SELECT stab_gewechselt FROM staffelstab"), 0);

  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid, 3, "Lee", true));
  // The state is a snapshot, so it has to be read again after each store call.
  s = state(root);
  EXPECT_EQ(s.inhaber, "andere");
  EXPECT_EQ(s.partner, "Lee");
  EXPECT_TRUE(s.sichtbar);
  // Comparing the two columns with each other, not with a clock, shows that one hand-over stamps
  // both with the same time, whenever the test runs.
  EXPECT_EQ(text("SELECT seit FROM staffelstab"), text("SELECT weitergegeben_am FROM staffelstab"));

  ASSERT_TRUE(store::staffelstab_zurueckholen(store(), "topic", root));
  s = state(root);
  EXPECT_EQ(s.inhaber, "ich");
  EXPECT_TRUE(s.sichtbar) << "a baton that changed hands once stays visible";
  EXPECT_EQ(value<std::string>("SELECT weitergegeben_am FROM staffelstab"), std::nullopt);
  // Taking back is not a run of its own, so the number of the last hand-over stands.
  EXPECT_EQ(s.lauf, 3);

  // Equal times list the newest insertion first.
  ASSERT_EQ(s.verlauf_kurz.size(), 3u);
  // Four events exist by now: two read copies, the hand-over and the take-back. The short history
  // holds three, so the oldest one, the read copy for Kim, has dropped out.
  EXPECT_EQ(s.verlauf_kurz[0].ereignis, "zurueckgeholt");
  EXPECT_EQ(s.verlauf_kurz[1].ereignis, "weitergegeben");
  EXPECT_EQ(s.verlauf_kurz[2].partner, "Other");

  ASSERT_TRUE(store::staffelstab_beenden(store(), "topic", root));
  // Ending deletes the row but not the history, which is why the next checks go by uid instead of
  // through state().
  EXPECT_EQ(integer("SELECT count(*) FROM staffelstab"), 0);
  EXPECT_EQ(events(uid),
            (std::vector<std::string>{"beendet", "zurueckgeholt", "weitergegeben", "lesefassung", "lesefassung"}));
  // The last run is still 3 although the row is gone, so numbering can go on from the history. The
  // fallback -1 keeps an error apart from a true 0.
  EXPECT_EQ(run([&](Connection& c) { return sb::last_lauf(c, uid); }).value_or(-1), 3);
  EXPECT_EQ(run([&](Connection& c) { return sb::last_lauf(c, "00000000000000000000000000000000"); }).value_or(-1), 0);

  // Ending twice changes nothing; taking back without a row is not found.
  ASSERT_TRUE(store::staffelstab_beenden(store(), "topic", root));
  // The second call succeeds but must not add another "beendet".
  EXPECT_EQ(events(uid).size(), 5u);
  auto back = store::staffelstab_zurueckholen(store(), "topic", root);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().code(), ErrorCode::not_found);
  // An unknown topic id is an error here, not a success with an empty value.
  EXPECT_FALSE(store::staffelstab_zustand(store(), "topic", 9999));
}

TEST_F(Baton, ListKeepsBatonsOfDeletedRootsAndTheNearestSharedTopicWins) {
  const auto outer = topic(std::nullopt, "Outer");
  const auto inner = topic(outer, "Inner");
  // The chain is Outer > Inner > a > b > c, so the lookup from c climbs three steps to Inner and
  // has to stop there, although Outer is shared as well.
  const auto deep = topic(topic(topic(inner, "a"), "b"), "c");
  const auto other = topic(std::nullopt, "Other");
  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid_of(outer), 1, "", true));
  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid_of(inner), 1, "", true));
  // No topic has this uid, which gives the same picture as a root deleted after its hand-over.
  // Recording does not need the root to exist.
  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", "ffffffffffffffffffffffffffffffff", 1, "", true));

  auto near = store::staffelstab_fuer_thema(store(), deep);
  ASSERT_TRUE(near && *near);
  EXPECT_EQ((*near)->name, "Inner");
  auto own = store::staffelstab_fuer_thema(store(), inner);
  ASSERT_TRUE(own && *own);
  // The search starts at the topic itself: a shared topic is its own nearest one, not its shared
  // parent.
  EXPECT_EQ((*own)->lokal_id, inner);
  auto none = store::staffelstab_fuer_thema(store(), other);
  ASSERT_TRUE(none);
  // A topic outside every shared tree is a success with an empty value, not an error.
  EXPECT_FALSE(*none);

  auto all = store::staffelstab_liste(store());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // Without this flag the loop would also pass if the list had left the rootless baton out.
  bool gone_listed = false;
  for (const auto& b : *all)
    if (b.wurzel_uid == "ffffffffffffffffffffffffffffffff") {
      gone_listed = true;
      // With no local topic left there is neither an id nor a name, so users of the list must cope
      // with both being empty.
      EXPECT_EQ(b.lokal_id, std::nullopt);
      EXPECT_EQ(b.name, "");
    }
  EXPECT_TRUE(gone_listed);
}

TEST_F(Baton, HandOverIsRefusedWhileThePartnerHoldsItOrTheTopicOverlapsAnotherShare) {
  const auto shared = topic(std::nullopt, "Shared");
  const auto below = topic(topic(shared, "Mid"), "Below");
  const auto above = topic(std::nullopt, "Above");
  // Shared moves under Above only after both exist, which gives Above > Shared > Mid > Below: one
  // topic over the share and one two levels beneath it.
  exec("UPDATE topics SET parent_id = " + std::to_string(above) + " WHERE id = " + std::to_string(shared));
  // A read copy is enough to make the topic shared. The baton stays here, so the refusals below
  // come from the overlap and not from a partner holding it.
  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid_of(shared), 1, "Kim", false));

  struct Case {
    std::int64_t id;
    std::string art;
    std::string message;
  };
  const std::string overlap =
      "Überschneidet sich mit dem geteilten Thema „Shared“ — geben Sie den ganzen geteilten Ast weiter.";
  // Below lies inside the share and Above contains it; both directions are refused with the name
  // of the shared topic. "Topic" fails because the kind is matched with its exact case.
  for (const auto& c : std::vector<Case>{{below, "topic", overlap}, {above, "topic", overlap}, {shared, "Topic", "art"}}) {
    auto r = store::staffelstab_prepare_handover(store(), c.art, c.id, "x", true, "me", "");
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The shared root itself is no overlap and may go out again. Its run is the recorded 1 plus 1,
  // and the names of partner and sender are trimmed on the way into the package.
  auto again = store::staffelstab_prepare_handover(store(), "topic", shared, " Kim ", true, "me", " Me ");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->lauf, 2);
  ASSERT_TRUE(again->bundle.staffelstab);
  EXPECT_EQ(again->bundle.staffelstab->an, "Kim");
  EXPECT_EQ(again->bundle.staffelstab->von_name, "Me");
  EXPECT_EQ(again->bundle.staffelstab->gesendet.size(), 20u);

  ASSERT_TRUE(store::staffelstab_record_handover(store(), "topic", uid_of(shared), 2, "Kim", true));
  // While Kim holds the baton, neither the baton nor a read copy may go out.
  for (bool stab : {true, false}) {
    auto r = store::staffelstab_prepare_handover(store(), "topic", shared, "x", stab, "me", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Der Staffelstab liegt bei Kim — holen Sie ihn zuerst zurück, bevor Sie weitergeben.");
  }
  auto missing = store::staffelstab_prepare_handover(store(), "topic", 9999, "x", true, "me", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);
}

TEST(PackageFileName, NamesAreReducedToSafeCharacters) {
  const std::string uid = "3f2a9c01deadbeefdeadbeefdeadbeef";
  struct Case {
    std::string name;
    std::string file;
  };
  // Longer than the 60 characters a name may keep.
  const std::string eighty(80, 'x');
  for (const auto& c : std::vector<Case>{
           {"Analysis I", "Analysis I-3f2a9c01-1.hwx"},
           {"???", "----3f2a9c01-1.hwx"},
           {"", "Paket-3f2a9c01-1.hwx"},
           {"   ", "Paket-3f2a9c01-1.hwx"},
           {"  Ü  ber/Straße\t2 ", "Ü ber-Straße-2-3f2a9c01-1.hwx"},
           {eighty, std::string(60, 'x') + "-3f2a9c01-1.hwx"},
           {"Ä" + std::string(79, 'b'), "Ä" + std::string(59, 'b') + "-3f2a9c01-1.hwx"},
       })
    EXPECT_EQ(sb::package_file_name(c.name, uid, 1), c.file) << c.name;
  // A uid shorter than eight characters is used whole.
  EXPECT_EQ(sb::package_file_name("a", "3f2a", 12), "a-3f2a-12.hwx");
}

// Two installations on one exchange folder.
class Exchange : public Baton {
 protected:
  // The order matters: dir() asks the open database for its file, so the store must be on disk
  // before base_ can be set, and the folders are made beneath base_.
  void SetUp() override {
    Baton::SetUp();
    open_file("hw-baton-");
    base_ = dir();
    fs::create_directories(base_ / "ex");
    fs::create_directories(base_ / "app");
    // The blanks around the path are deliberate; FolderSettingAndMissingTargets reads the setting
    // back without them.
    ASSERT_TRUE(commands::austausch_ordner_set(store(), " " + (base_ / "ex").string() + " "));
  }
  // SQLite names the file behind the open connection, and its parent folder becomes the base. A
  // failed query gives an empty path.
  fs::path dir() {
    auto files = run([&](Connection& c) { return c.query_value<std::string>("SELECT file FROM pragma_database_list"); });
    return fs::path(files && *files ? **files : std::string()).parent_path();
  }
  // Leaves everything after the baton flag empty. Tests that need a path, a ziel or notes set
  // those members on the returned value.
  commands::HandOverArgs args(std::int64_t id, bool stab) { return {"topic", id, "Kim", stab, {}, {}, {}, ""}; }
  // Ten seconds is past the 5 s a package must have lain untouched before it is listed, so no test
  // has to sleep.
  static void age(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(10));
  }
  fs::path base_;
};

TEST_F(Exchange, HandOverWritesNumberedPackagesThatAnotherInstallationLists) {
  FolderApp app(base_ / "app");
  const auto root = topic(std::nullopt, "Analysis I");
  // A marker that shows in the written package whether notes went along.
  exec("UPDATE topics SET note = 'private' WHERE id = " + std::to_string(root));
  const std::string prefix = "Analysis I-" + uid_of(root).substr(0, 8) + "-";

  auto first = commands::staffelstab_weitergeben(app, store(), args(root, false));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(fs::path(first->pfad).filename(), prefix + "1.hwx");
  EXPECT_EQ(first->topics, 1u);
  auto doc = hwx::read_document(first->pfad);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->staffelstab);
  EXPECT_EQ(doc->staffelstab->lauf, 1);
  EXPECT_FALSE(doc->staffelstab->stab);
  EXPECT_EQ(doc->topics.at(0).note, "") << "notes stay home unless asked for";

  // A read copy counts a run too.
  auto second = commands::staffelstab_weitergeben(app, store(), args(root, true));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->lauf, 2);
  EXPECT_EQ(fs::path(second->pfad).filename(), prefix + "2.hwx");
  // Occupies the name the third run would take. That run must not overwrite the file and so ends
  // up as "3 (2)".
  fs::copy_file(second->pfad, base_ / "ex" / (prefix + "3.hwx"));
  // The second run gave the baton to Kim; without taking it back the next hand-over would be
  // refused.
  ASSERT_TRUE(store::staffelstab_zurueckholen(store(), "topic", root));
  auto third = commands::staffelstab_weitergeben(app, store(), args(root, true));
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(fs::path(third->pfad).filename(), prefix + "3 (2).hwx");

  // An explicit path wins over the mail target and keeps its capital extension.
  ASSERT_TRUE(store::staffelstab_zurueckholen(store(), "topic", root));
  // With a read copy the baton stays here, so both calls using these arguments work without a
  // take-back in between.
  auto a = args(root, false);
  a.path = (base_ / "own.HWX").string();
  a.ziel = "mail";
  a.notes = true;
  auto chosen = commands::staffelstab_weitergeben(app, store(), a);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(chosen->pfad, (base_ / "own.HWX").string());
  EXPECT_EQ(hwx::read_document(chosen->pfad)->topics.at(0).note, "private");
  // A path without an extension gets ".hwx" added.
  a.path = (base_ / "plain").string();
  ASSERT_TRUE(commands::staffelstab_weitergeben(app, store(), a));
  EXPECT_TRUE(fs::exists(base_ / "plain.hwx"));

  // This installation does not list its own packages; another one does, once they are 5 s old.
  FolderApp own(base_ / "app");
  // All packages are aged first, so that the empty list can only come from their sender and not
  // from their being too fresh.
  for (const auto& e : fs::directory_iterator(base_ / "ex")) age(e.path());
  auto mine = commands::austausch_pakete(own, store());
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->empty());

  fs::create_directories(base_ / "app2");
  // The app folder decides which installation is asking: a new FolderApp on "app" still counts as
  // the sender, one on "app2" does not, although both work on the same store.
  FolderApp other(base_ / "app2");
  std::ofstream(base_ / "ex" / ".hidden.hwx") << "x";
  std::ofstream(base_ / "ex" / "broken.hwx") << "no package";
  std::ofstream(base_ / "ex" / "a.hwx.txt") << "x";
  fs::copy_file(third->pfad, base_ / "ex" / "fresh.hwx");
  // These three are old enough, so they are left out for their hidden name, their content and
  // their extension. Only fresh.hwx is held back by its age.
  for (const char* f : {".hidden.hwx", "broken.hwx", "a.hwx.txt"}) age(base_ / "ex" / f);
  auto listed = commands::austausch_pakete(other, store());
  ASSERT_TRUE(listed) << listed.error().message();
  // The four are runs 1 and 2, the planted "3", which is a copy of run 2, and "3 (2)". The files
  // own.HWX and plain.hwx lie outside the exchange folder.
  ASSERT_EQ(listed->size(), 4u) << "three packages of its own, fresh.hwx still being written";
  for (const auto& p : *listed) {
    EXPECT_EQ(p.name, "Analysis I");
    EXPECT_TRUE(p.bekannt);
    EXPECT_EQ(p.von_name, "Kim") << "the partner recorded here stands in for a sender without a name";
    // The packages carry runs 1 to 3, while the store has already counted 5 through own.HWX and
    // plain.hwx.
    EXPECT_TRUE(p.veraltet) << p.datei << " is not newer than run " << p.lauf;
  }
  age(base_ / "ex" / "fresh.hwx");
  EXPECT_EQ(commands::austausch_pakete(other, store())->size(), 5u);

  // Done: moved into "erledigt", replacing a file of the same name; a second call leaves it there.
  fs::create_directories(base_ / "ex" / "erledigt");
  std::ofstream(base_ / "ex" / "erledigt" / "fresh.hwx") << "old";
  auto done = commands::austausch_erledigt(store(), (base_ / "ex" / "fresh.hwx").string());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, (base_ / "ex" / "erledigt" / "fresh.hwx").string());
  // The old file held three bytes, so a larger one proves that it was replaced.
  EXPECT_GT(fs::file_size(*done), 3u);
  EXPECT_EQ(*commands::austausch_erledigt(store(), *done), *done);
  EXPECT_EQ(commands::austausch_pakete(other, store())->size(), 4u);
}

TEST_F(Exchange, FolderSettingAndMissingTargets) {
  EXPECT_EQ(store::austausch_ordner(store()).value_or(std::nullopt), (base_ / "ex").string());
  auto bad = commands::austausch_ordner_set(store(), (base_ / "nowhere").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Der Ordner existiert nicht");
  // The refused folder did not clear the earlier setting.
  EXPECT_TRUE(store::austausch_ordner(store()).value_or(std::nullopt));

  // A folder that went away counts as none.
  fs::create_directories(base_ / "gone");
  ASSERT_TRUE(commands::austausch_ordner_set(store(), (base_ / "gone").string()));
  fs::remove(base_ / "gone");
  // The fallback "x" makes a read error differ from the expected empty value.
  EXPECT_EQ(store::austausch_ordner(store()).value_or("x"), std::nullopt);
  FolderApp app(base_ / "app");
  EXPECT_TRUE(commands::austausch_pakete(app, store())->empty());

  ASSERT_TRUE(commands::austausch_ordner_set(store(), "   "));
  // A blank path removes the row instead of storing an empty string.
  EXPECT_EQ(integer("SELECT count(*) FROM einstellungen WHERE schluessel = 'austausch.ordner'"), 0);
  const auto root = topic(std::nullopt, "T");
  auto none = commands::staffelstab_weitergeben(app, store(), args(root, true));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Kein Austauschordner eingestellt");
  // The refusal comes before anything is recorded, so no baton is left pointing at a package that
  // was not written.
  EXPECT_EQ(integer("SELECT count(*) FROM staffelstab"), 0);

  auto mail = commands::staffelstab_mail((base_ / "nothing.hwx").string(), "Übergabe", "x");
  ASSERT_FALSE(mail);
  EXPECT_EQ(mail.error().message(), "Das Paket wurde nicht gefunden");
}

}  // namespace
}  // namespace hw::test
