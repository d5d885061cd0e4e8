// Two installations hand a topic tree and a main playlist back and forth through one
// exchange folder, with edits on both sides: the check changes no byte of the database,
// the take-over follows the decisions, keeps local additions, refuses what is not newer
// and leaves one trash entry that brings back what it overwrote or removed.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/folder_app.hpp"
#include "app/resources.hpp"
#include "commands/staffelstab.hpp"
#include "commands/table.hpp"
#include "hwx/hwx.hpp"
#include "i18n.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/questions/questions.hpp"
#include "store/samples/samples.hpp"
#include "store/staffelstab/staffelstab.hpp"
#include "store/transfer/transfer.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
namespace sb = store::staffelstab;
using store::Connection;

// One installation: its own app folder and database file.
struct Side {
  fs::path dir;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<FolderApp> app;

  // The folder has to exist before the database file can be opened in it; creating "media" creates
  // the folder as well.
  void open(const fs::path& d) {
    dir = d;
    fs::create_directories(dir / "media");
    auto s = store::Store::open(dir / "hallwerk.db");
    ASSERT_TRUE(s) << s.error().message;
    store = std::move(*s);
    app = std::make_unique<FolderApp>(dir);
  }
  template <class F>
  auto run(F&& f) {
    return store->with_lock([&](Connection& c) { return f(c); });
  }
  // Several statements may come in one string; backdate() relies on that.
  void exec(const std::string& sql) {
    auto r = run([&](Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  std::string text(const std::string& sql) {
    auto r = run([&](Connection& c) { return c.query_value<std::string>(sql); });
    return r && *r ? **r : "<none>";
  }
  // An error and a missing row both give -1. The foreign key checks further down expect this value
  // for a query that returns no row.
  std::int64_t integer(const std::string& sql) {
    auto r = run([&](Connection& c) { return c.query_value<std::int64_t>(sql); });
    return r && *r ? **r : -1;
  }
  std::int64_t topic(std::optional<std::int64_t> parent, const std::string& name) {
    auto r = run([&](Connection& c) { return store::questions::insert_topic(c, parent, name); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(-1);
  }
  // An open question with empty options, the least the store needs here; the tests find it again
  // by its title.
  std::int64_t question(std::int64_t topic_id, const std::string& title) {
    store::questions::QuestionInput in;
    in.topic_id = topic_id;
    in.qtype = "open";
    in.title = title;
    in.options_json = "{}";
    auto r = run([&](Connection& c) { return store::questions::insert_question(c, in); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(-1);
  }
  // The name goes into the SQL as it is, so it must hold no single quote and should occur only
  // once in the table.
  std::string uid(const std::string& table, const std::string& name_col, const std::string& name) {
    return text("SELECT uid FROM " + table + " WHERE " + name_col + " = '" + name + "'");
  }
  // Everything recorded so far counts as older than the baton's departure.
  void backdate() {
    // Content lands in 2000 and the departure in 2001, so only what is touched afterwards counts
    // as a local change. A test runs within seconds, too close for the real times to tell the two
    // apart. Call it after the hand-over and before the edits that should count as local; batons
    // held here keep their times.
    exec(
        "UPDATE topics SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00';"
        "UPDATE questions SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00';"
        "UPDATE playlists SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00';"
        "UPDATE staffelstab SET weitergegeben_am = '2001-01-01 00:00:00' WHERE inhaber = 'andere';");
  }
  // In write-ahead mode SQLite puts new data into the "-wal" file first, so the main file alone
  // could look unchanged after a write. A missing file reads as empty, and the bar keeps the two
  // contents apart.
  std::string bytes() {
    std::string out;
    for (const char* f : {"hallwerk.db", "hallwerk.db-wal"}) {
      std::ifstream in(dir / f, std::ios::binary);
      out += std::string((std::istreambuf_iterator<char>(in)), {});
      out += '|';
    }
    return out;
  }
  // Gives the baton itself, not a read copy, so the side must hold it at the time. Returns where
  // the package was written, or an empty path after a reported failure.
  fs::path hand_over(const std::string& art, std::int64_t id, const std::string& partner) {
    auto r = commands::staffelstab_weitergeben(*app, *store, {art, id, partner, true, {}, true, {}, ""});
    EXPECT_TRUE(r) << r.error().message();
    return r ? fs::path(r->pfad) : fs::path();
  }
  // An error sits in the outer result; an empty inner value means this side has no root to compare
  // the package with.
  Result<std::optional<sb::Uebernahme>> check(const fs::path& p) { return commands::staffelstab_pruefen(*store, p); }
  // Empty decisions leave every choice to the defaults. The running id takes the place of a live
  // session manager: the query handed to the command simply returns it, so a test can claim a
  // session without starting one.
  Result<sb::UebernahmeErgebnis> take(const fs::path& p, const sb::Entscheidungen& d = {},
                                      std::optional<std::int64_t> running = std::nullopt) {
    commands::SessionQuery mgr{[running] { return running; }};
    return commands::staffelstab_uebernehmen(*app, *store, mgr, p.string(), d);
  }
  // Joins event and run, as in "uebernommen#2", so that one comparison covers both.
  std::vector<std::string> events(const std::string& root_uid) {
    auto r = run([&](Connection& c) { return sb::list_verlauf(c, root_uid, 0); });
    std::vector<std::string> out;
    for (const auto& e : r.value_or(std::vector<sb::VerlaufEintrag>{})) out.push_back(e.ereignis + "#" + std::to_string(e.lauf));
    return out;
  }
};

class TwoInstallations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected messages are German, so the language must be fixed before any command runs.
    i18n::set_language("de");
    std::random_device rd;
    // Random numbers in the name keep test runs at the same time out of each other's folders.
    base_ = fs::temp_directory_path() / ("hw-baton2-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(base_ / "ex");
    a_.open(base_ / "a");
    b_.open(base_ / "b");
    ASSERT_TRUE(commands::austausch_ordner_set(*a_.store, (base_ / "ex").string()));
    ASSERT_TRUE(commands::austausch_ordner_set(*b_.store, (base_ / "ex").string()));
  }
  void TearDown() override {
    // The databases are closed before their folder goes, since some platforms cannot delete open
    // files. With the error code a failed removal does not throw.
    a_.store.reset();
    b_.store.reset();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // The first package reaches the other side through the ordinary import.
  void first_contact(Side& to, const fs::path& package) {
    auto file = hwx::read_file(package);
    ASSERT_TRUE(file) << file.error().message();
    auto r = store::transfer_import(*to.store, file->bundle(), std::nullopt, package.filename().string());
    ASSERT_TRUE(r) << r.error().message();
  }
  fs::path base_;
  Side a_, b_;
};

TEST_F(TwoInstallations, TopicTreeTravelsBackAndForthWithEditsOnBothSides) {
  const auto root = a_.topic(std::nullopt, "Analysis I");
  const auto chapter = a_.topic(root, "Kapitel 1");
  a_.question(chapter, "q1");
  a_.question(chapter, "q2");
  const std::string root_uid = a_.uid("topics", "name", "Analysis I");

  // Round 1: A hands the baton to B, whose import makes first contact.
  first_contact(b_, a_.hand_over("topic", root, "Bea"));
  EXPECT_EQ(b_.text("SELECT inhaber FROM staffelstab"), "ich");
  // Row ids belong to one database only; B's own ids are looked up by name, while uids are the
  // same on both sides.
  const auto b_chapter = b_.integer("SELECT id FROM topics WHERE name = 'Kapitel 1'");
  b_.exec("UPDATE questions SET title = 'q1 by B' WHERE title = 'q1'");
  b_.question(b_chapter, "q3");
  const auto b_root = b_.integer("SELECT id FROM topics WHERE name = 'Analysis I'");
  const fs::path back = b_.hand_over("topic", b_root, "Ali");
  // B goes on counting from the run that came with the import, 1, and does not start afresh.
  EXPECT_NE(back.filename().string().find("-2.hwx"), std::string::npos) << back;

  // Meanwhile A edited q2 and added a question of its own while the baton was away.
  a_.backdate();
  // The time is set by hand so that the edit falls after the departure in 2001 and counts as A's
  // own.
  a_.exec("UPDATE questions SET title = 'q2 by A', updated_at = datetime('now') WHERE title = 'q2'");
  a_.question(chapter, "A only");
  const std::string q2 = a_.uid("questions", "title", "q2 by A");
  const std::string mine = a_.uid("questions", "title", "A only");

  // Taken after all of A's edits, so any later difference comes from the check or from a refused
  // take-over.
  const std::string before = a_.bytes();
  auto preview = a_.check(back);
  ASSERT_TRUE(preview && *preview) << (preview ? "null" : preview.error().message());
  EXPECT_EQ(a_.bytes(), before) << "the check writes nothing";
  const auto& p = **preview;
  EXPECT_EQ(p.lauf, 2);
  EXPECT_FALSE(p.veraltet);
  EXPECT_FALSE(p.vorgabe_behalten);
  EXPECT_EQ(p.von_name, "Bea") << "the partner recorded at the hand-over names a sender without display name";
  // Only q3 is new. The two unchanged entries counted further down are the topics, root and
  // chapter.
  EXPECT_EQ(p.neu, 1);
  EXPECT_EQ(p.geaendert, 2) << "q1 changed there, q2 changed here and overwritten by default";
  EXPECT_EQ(p.gleich, 2);
  // "A only" is absent from the package, but it was added after the departure, so it is listed as
  // a local addition and not counted as removed.
  EXPECT_EQ(p.entfernt, 0);
  ASSERT_EQ(p.lokal.size(), 2u);
  EXPECT_EQ(p.lokal[0].uid, q2);
  EXPECT_EQ(p.lokal[0].lage, "geaendert");
  EXPECT_EQ(p.lokal[1].uid, mine);
  EXPECT_EQ(p.lokal[1].lage, "neu");

  // Refusals say why and change nothing.
  auto running = a_.take(back, {}, 7);
  ASSERT_FALSE(running);
  EXPECT_TRUE(running.error().message().starts_with("Gerade läuft eine Session.")) << running.error().message();
  EXPECT_EQ(a_.bytes(), before);

  sb::Entscheidungen keep;
  // Keeping does not block the incoming version: the package's q2 is still applied, and A's text
  // moves to a copy. So geaendert stays at 2 and kopien becomes 1.
  keep.lokal[q2] = "behalten";
  const auto trash_before = a_.integer("SELECT count(*) FROM papierkorb");
  auto done = a_.take(back, keep);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->neu, 1);
  EXPECT_EQ(done->geaendert, 2);
  EXPECT_EQ(done->kopien, 1) << "the kept local edit of q2 survives as a copy";
  EXPECT_EQ(done->entfernt, 0);
  EXPECT_EQ(done->lokal_id, root);
  // All five stand side by side: both changed questions, the new q3, the copy and A's own
  // addition.
  EXPECT_EQ(a_.integer("SELECT count(*) FROM questions WHERE title IN ('q1 by B', 'q2', 'q2 by A', 'q3', 'A only')"), 5);
  EXPECT_EQ(a_.text("SELECT inhaber || lauf FROM staffelstab"), "ich2");
  // The whole take-over makes a single trash entry, however many questions it touched, so one
  // restore undoes it together.
  EXPECT_EQ(a_.integer("SELECT count(*) FROM papierkorb") - trash_before, 1);
  EXPECT_EQ(a_.text("SELECT art FROM papierkorb ORDER BY id DESC LIMIT 1"), "uebernahme");

  // The recorded run is now 2, the same as in the package, and a package must be higher than that
  // to be accepted.
  auto again = a_.take(back);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "Dieses Paket ist nicht neuer als das zuletzt übernommene — es wurde nicht übernommen");

  // Round 2: A hands back; B had added a question after its hand-over and lets it go.
  a_.exec("UPDATE questions SET body_md = 'neu' WHERE title = 'q1 by B'");
  const fs::path third = a_.hand_over("topic", root, "Bea");
  // Must come before the next insert: "B late" has to be newer than the departure to count as an
  // addition.
  b_.backdate();
  b_.question(b_chapter, "B late");
  const std::string late = b_.uid("questions", "title", "B late");
  auto p2 = b_.check(third);
  ASSERT_TRUE(p2 && *p2);
  EXPECT_EQ((*p2)->lauf, 3);
  EXPECT_EQ((*p2)->neu, 2) << "A's own question and the copy of q2";
  sb::Entscheidungen drop;
  // The package wins for this entry. As it does not contain the question, winning means that the
  // question is removed.
  drop.lokal[late] = "eingehend";
  auto r2 = b_.take(third, drop);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(r2->entfernt, 1);
  EXPECT_EQ(b_.integer("SELECT count(*) FROM questions WHERE title = 'B late'"), 0);
  EXPECT_EQ(b_.text("SELECT body_md FROM questions WHERE title = 'q1 by B'"), "neu");
  // The take-over's trash entry brings the dropped question back.
  auto entry = b_.integer("SELECT max(id) FROM papierkorb WHERE art = 'uebernahme'");
  ASSERT_TRUE(store::papierkorb_restore(*b_.store, entry));
  EXPECT_EQ(b_.integer("SELECT count(*) FROM questions WHERE title = 'B late'"), 1);

  // The newest comes first, and a take-over is logged with the run of the package it took. A went
  // through runs 1, 2 and 3.
  EXPECT_EQ(a_.events(root_uid), (std::vector<std::string>{"weitergegeben#3", "uebernommen#2", "weitergegeben#1"}));
  // On B the import stands as "erstkontakt" with run 1, where a later package gives "uebernommen".
  EXPECT_EQ(b_.events(root_uid), (std::vector<std::string>{"uebernommen#3", "weitergegeben#2", "erstkontakt#1"}));
}

TEST_F(TwoInstallations, AQuestionWithResultsWhoseGradingChangesBecomesACopyUnlessLeftOut) {
  const auto root = a_.topic(std::nullopt, "Quiz");
  store::questions::QuestionInput in;
  in.topic_id = root;
  in.qtype = "mc_single";
  in.title = "Wahl";
  in.options_json = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})";
  const auto q = a_.run([&](Connection& c) { return store::questions::insert_question(c, in); }).value_or(-1);
  const std::string uid = a_.uid("questions", "title", "Wahl");
  first_contact(b_, a_.hand_over("topic", root, "Bea"));
  // Only the correct answer moves from a to b; the choices stay the same. This changes how given
  // answers would be graded.
  b_.exec(R"(UPDATE questions SET options_json = '{"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["b"]}')");
  const fs::path back = b_.hand_over("topic", b_.integer("SELECT id FROM topics WHERE name = 'Quiz'"), "Ali");
  // Two sessions that used the question give it results on A. B has none, so its edit there went
  // through freely.
  a_.exec("INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (1, 'anonymous', '123456', 'x'), "
          "(2, 'anonymous', '123457', 'x')");
  a_.exec("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (1, " + std::to_string(q) +
          ", 0), (2, " + std::to_string(q) + ", 0)");

  auto p = a_.check(back);
  ASSERT_TRUE(p && *p);
  ASSERT_EQ((*p)->wertung.size(), 1u);
  EXPECT_EQ((*p)->wertung[0].uid, uid);
  EXPECT_EQ((*p)->wertung[0].sessions, 2);

  // "auslassen" leaves it alone; a later package without a decision makes the copy.
  sb::Entscheidungen skip;
  // Decisions on grading are keyed by the question's uid, in a map of their own beside the one for
  // local changes.
  skip.wertung[uid] = "auslassen";
  auto r = a_.take(back, skip);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ausgelassen, 1);
  EXPECT_NE(a_.text("SELECT options_json FROM questions WHERE id = " + std::to_string(q)).find(R"(["a"])"),
            std::string::npos);
  // The take-over gave A the baton. Turning the holder round on both sides sets up another round
  // without a hand-over by A, and B's next package then has run 3, newer than the recorded 2.
  a_.exec("UPDATE staffelstab SET inhaber = 'andere', weitergegeben_am = '2001-01-01 00:00:00'");
  b_.exec("UPDATE staffelstab SET inhaber = 'ich'");
  const fs::path again = b_.hand_over("topic", b_.integer("SELECT id FROM topics WHERE name = 'Quiz'"), "Ali");
  auto copy = a_.take(again);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->kopien, 1);
  EXPECT_EQ(copy->geaendert, 1);
  // The old row keeps its id and its sessions but gives up the uid, which passes to the incoming
  // version. Later packages therefore meet the new question and leave the old results alone.
  EXPECT_NE(a_.text("SELECT uid FROM questions WHERE id = " + std::to_string(q)), uid) << "the old one gets a fresh uid";
  EXPECT_EQ(a_.integer("SELECT count(*) FROM session_questions WHERE question_id = " + std::to_string(q)), 2);
  EXPECT_NE(a_.text("SELECT options_json FROM questions WHERE uid = '" + uid + "'").find(R"(["b"])"), std::string::npos);
}

TEST_F(TwoInstallations, MainPlaylistFollowsThePackageAndUnknownRootsAreNotChecked) {
  const auto t = a_.topic(std::nullopt, "Stoff");
  const auto q1 = a_.question(t, "p1");
  const auto q2 = a_.question(t, "p2");
  a_.exec("INSERT INTO playlists (parent_id, kind, name, sort_order) VALUES (NULL, 'root', 'Vorlesung', 0)");
  const auto pl = a_.integer("SELECT id FROM playlists WHERE name = 'Vorlesung'");
  a_.exec("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (" + std::to_string(pl) + ", " +
          std::to_string(q1) + ", 0), (" + std::to_string(pl) + ", " + std::to_string(q2) + ", 1)");

  // "Alt" has to exist before the hand-over, so that B receives it and its later deletion there is
  // a change for A to follow.
  a_.exec("INSERT INTO playlists (parent_id, kind, name, sort_order) VALUES (" + std::to_string(pl) +
          ", 'section', 'Alt', 9)");
  const fs::path first = a_.hand_over("playlist", pl, "Bea");
  // Unknown on B: the check has nothing to compare with, the take-over says to import.
  auto unknown = b_.check(first);
  ASSERT_TRUE(unknown);
  // A success with an empty value: an unknown root is no error for the check, only for the
  // take-over.
  EXPECT_FALSE(*unknown);
  auto refused = b_.take(first);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Das Thema oder die Playlist dieses Pakets gibt es hier nicht — bitte gewöhnlich importieren");
  first_contact(b_, first);

  // B swaps the two items and adds a section; A gets both back.
  const auto b_pl = b_.integer("SELECT id FROM playlists WHERE name = 'Vorlesung'");
  // With the orders 0 and 1, one minus the order swaps the two items in a single statement.
  b_.exec("UPDATE playlist_items SET sort_order = 1 - sort_order WHERE playlist_id = " + std::to_string(b_pl));
  b_.exec("INSERT INTO playlists (parent_id, kind, name, sort_order) VALUES (" + std::to_string(b_pl) +
          ", 'section', 'Teil 2', 5)");
  b_.exec("DELETE FROM playlists WHERE name = 'Alt'");
  const fs::path back = b_.hand_over("playlist", b_pl, "Ali");
  a_.backdate();
  // A section A added inside "Alt" after the hand-over keeps "Alt" alive.
  a_.exec("INSERT INTO playlists (parent_id, kind, name, sort_order, created_at) "
          "SELECT id, 'section', 'Neu hier', 0, datetime('now') FROM playlists WHERE name = 'Alt'");
  auto p = a_.check(back);
  ASSERT_TRUE(p && *p);
  // The new one is "Teil 2".
  EXPECT_EQ((*p)->neu, 1);
  EXPECT_EQ((*p)->geaendert, 1) << "the root's items changed order";
  // "Alt" is absent from the package, but it holds the local addition "Neu hier", and removing it
  // would take that along.
  EXPECT_EQ((*p)->entfernt, 0);
  ASSERT_EQ((*p)->lokal.size(), 1u);
  EXPECT_EQ((*p)->lokal[0].titel, "Neu hier");
  auto r = a_.take(back);
  ASSERT_TRUE(r) << r.error().message();
  // The inner query sorts before the titles are joined, so the text shows the playing order.
  EXPECT_EQ(a_.text("SELECT group_concat(q.title, ',') FROM (SELECT question_id FROM playlist_items WHERE playlist_id = " +
                    std::to_string(pl) + " ORDER BY sort_order) i JOIN questions q ON q.id = i.question_id"),
            "p2,p1");
  EXPECT_EQ(a_.integer("SELECT count(*) FROM playlists WHERE parent_id = " + std::to_string(pl) + " AND name = 'Teil 2'"), 1);
  EXPECT_EQ(a_.integer("SELECT count(*) FROM questions"), 2) << "the supporting questions were found by uid";
  EXPECT_EQ(a_.integer("SELECT count(*) FROM playlists WHERE name IN ('Alt', 'Neu hier')"), 2);
  // Once "eingehend" lets the addition go, the old section goes with it.
  a_.exec("UPDATE staffelstab SET inhaber = 'andere', weitergegeben_am = '2001-01-01 00:00:00'");
  b_.exec("UPDATE staffelstab SET inhaber = 'ich'");
  const fs::path again = b_.hand_over("playlist", b_pl, "Ali");
  sb::Entscheidungen go;
  // The decision names only the inner section. Once that goes, nothing local keeps "Alt" alive any
  // more.
  go.lokal[a_.uid("playlists", "name", "Neu hier")] = "eingehend";
  auto r2 = a_.take(again, go);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_GE(r2->entfernt, 1);
  EXPECT_EQ(a_.integer("SELECT count(*) FROM playlists WHERE name IN ('Alt', 'Neu hier')"), 0);
}

// A sample topic handed over: both installations copied it from the same built-in material,
// so the package finds this side's sample topic by its uid and the take-over fills it.
// Removing the samples afterwards keeps the colleague's question in it, and the take-over's
// trash entry can still be restored.
TEST_F(TwoInstallations, ASampleTopicHandedOverKeepsTheColleaguesQuestionWhenTheSamplesGo) {
  auto resources = app::resource_dir();
  ASSERT_TRUE(resources.has_value());
  for (Side* side : {&a_, &b_}) {
    // Both sides import the same language, so their sample topics share uids. That is why no first
    // contact is needed before the take-over below.
    auto r = store::samples_import(*side->store, side->dir / "media", *resources, "de", std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
  }
  const auto b_root = b_.integer("SELECT id FROM topics WHERE name = 'Statistik' AND is_sample = 1");
  b_.question(b_root, "Frage der Kollegin");
  b_.exec("UPDATE questions SET title = 'Median (überarbeitet)' WHERE title = 'Median'");
  // A never handed a baton away here, so only the content times move back, which keeps A's samples
  // from counting as local edits.
  a_.backdate();
  const auto a_root = a_.integer("SELECT id FROM topics WHERE name = 'Statistik' AND is_sample = 1");
  auto done = a_.take(b_.hand_over("topic", b_root, "Ali"));
  ASSERT_TRUE(done) << done.error().message();
  // The same row as before: the package fills the existing topic instead of adding a second one.
  EXPECT_EQ(done->lokal_id, a_root);
  EXPECT_EQ(a_.integer("SELECT count(*) FROM questions WHERE title IN ('Frage der Kollegin', 'Median (überarbeitet)')"), 2);

  auto removed = store::samples_remove(*a_.store, std::nullopt);
  ASSERT_TRUE(removed) << removed.error().message();
  // The question cannot stay in a topic that is removed, so it moves to one made for such
  // leftovers.
  EXPECT_EQ(a_.text("SELECT t.name FROM questions q JOIN topics t ON t.id = q.topic_id WHERE q.title = 'Frage der Kollegin'"),
            "Aus den Beispielen übernommen");
  EXPECT_EQ(a_.integer("SELECT count(*) FROM topics WHERE name = 'Statistik'"), 0);
  EXPECT_EQ(a_.integer("PRAGMA foreign_key_check"), -1);
  const auto entry = a_.integer("SELECT id FROM papierkorb WHERE art = 'uebernahme'");
  // The entry was written while the sample topic still existed. Restoring it must work without
  // that topic, and the check afterwards shows that no reference was left dangling.
  auto undone = store::papierkorb_restore(*a_.store, entry);
  EXPECT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(a_.integer("PRAGMA foreign_key_check"), -1);
}

}  // namespace
}  // namespace hw::test
