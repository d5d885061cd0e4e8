// The file import applied beside the store and copied in at the end: other commands are
// answered while the file is applied and see none of it before the copy commits; the copy
// gives the same rows, places and index as the import on the store's own connection,
// around whatever other commands wrote meanwhile; and every way of failing leaves the
// store and its folder as they were (the stage file gone too).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/search_index.hpp"
#include "../../support/small_drive.hpp"
#include "../datenordner/rig.hpp"
#include "../../support/store_fixture.hpp"
#include "api/abfrage.hpp"
#include "store/courses/courses.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/questions.hpp"
#include "store/samples/samples.hpp"
#include "store/stats/stats.hpp"
#include "store/staffelstab/staffelstab.hpp"
#include "store/transfer/transfer.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"
#include "util/files.hpp"
#include "util/fortschritt.hpp"

namespace hw::test {
namespace {

using namespace store::transfer;
using store::Connection;
using namespace std::chrono_literals;

Bundle staged_doc() { return Bundle{.format = "hallwerk-export", .version = 2}; }
QuestionX staged_open_q(std::string title) {
  return QuestionX{.qtype = "open", .title = std::move(title), .options_json = nlohmann::json::object()};
}
std::string uid(char c) { return std::string(32, c); }

// A document with something of every kind: nested topics, a scenario used from another
// topic, questions with and without their German variant, top-level questions and
// scenarios, playlists with children and items, courses with participants.
Bundle rich() {
  Bundle b = staged_doc();
  TopicX a{.name = "Alpha", .uid = uid('a'), .note = "Notiz"};
  a.scenarios.push_back({.key = "s1", .uid = uid('b'), .title = "Fall", .body_md = "Ein Fall"});
  QuestionX q1 = staged_open_q("Erste Frage");
  q1.key = "q1";
  q1.uid = uid('c');
  q1.i18n = nlohmann::json::parse(R"({"de":{"title":"Erste Frage"},"en":{"title":"First question"}})");
  QuestionX q2 = staged_open_q("Zweite Frage");
  q2.key = "q2";
  q2.scenario = "s1";
  q2.archived = true;
  q2.i18n = nlohmann::json::parse(R"({"en":{"title":"Second question"}})");
  a.questions = {q1, q2};
  TopicX child{.name = "Alpha Kind"};
  QuestionX q3 = staged_open_q("Dritte Frage");
  q3.key = "q3";
  q3.scenario = "s1";
  q3.i18n = nlohmann::json::parse(R"({"en":{"title":"Third question","body_md":"Quince"}})");
  child.questions = {q3};
  a.children = {child};
  b.topics = {a, TopicX{.name = "Beta", .archived = true}};
  b.scenarios.push_back({.key = "s9", .title = "Lose"});
  QuestionX loose = staged_open_q("Lose Frage");
  loose.key = "q4";
  b.questions = {loose};
  PlaylistX p{.name = "Ablauf", .uid = uid('d')};
  p.items = {{.question = "q1"}, {.question = "q3", .priority = 3}};
  PlaylistX section{.name = "Teil"};
  section.items = {{.question = "q4"}};
  section.after_items = 1;
  p.children = {section};
  b.playlists = {p, PlaylistX{.name = "Zweite Playlist"}};
  CourseX c{.name = "Kurs", .semester = "WS"};
  c.participants = {{.display_name = "Ada", .short_code = "B123"}, {.display_name = "Bo"}};
  b.courses = {c};
  return b;
}

class StagedImport : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-staged-import-");
  }
  Result<TransferImportResult> staged(const Bundle& b, std::optional<std::int64_t> target,
                                      const FileSteps& files = {}) {
    return store::transfer_import_staged(
        store(), true, target,
        [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
          return import_outline_of(c, b, into, steps);
        },
        files);
  }
  static Result<TransferImportResult> import_outline_of(Connection& c, const Bundle& b,
                                                        std::optional<std::int64_t> into, const FileSteps& steps) {
    const std::string text = write_bundle(b);
    auto outline = read_outline(text);
    if (!outline) return fail(AppError::invalid(outline.error().text()));
    return import_outline(c, text, *outline, into, std::string("datei.hwx"), steps);
  }
  void reopen() {
    const auto old = dir_;
    open_file("hw-staged-import-");
    std::error_code ec;
    std::filesystem::remove_all(old, ec);
  }
  // What the store holds, as the exports give it (ids and uids left out: the copy draws
  // its own ids, and rows without a uid of the document get random ones).
  std::string content() {
    auto r = locked([&](Connection& c) -> Result<std::string> {
      std::string out;
      for (auto part : {export_all_topics(c), export_all_playlists(c), export_all_courses(c)}) {
        if (!part) {
          out += "-\n";
          continue;
        }
        clear_uids(*part);
        part->exported_at.reset();
        out += write_bundle(*part);
      }
      return out;
    });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or("");
  }
  static void clear_uids(Bundle& b) {
    std::function<void(TopicX&)> topic = [&](TopicX& t) {
      t.uid.reset();
      for (auto& s : t.scenarios) s.uid.reset();
      for (auto& q : t.questions) q.uid.reset();
      for (auto& c : t.children) topic(c);
    };
    std::function<void(PlaylistX&)> playlist = [&](PlaylistX& p) {
      p.uid.reset();
      for (auto& c : p.children) playlist(c);
    };
    for (auto& t : b.topics) topic(t);
    for (auto& s : b.scenarios) s.uid.reset();
    for (auto& q : b.questions) q.uid.reset();
    for (auto& p : b.playlists) playlist(p);
  }
  // The rows an import adds, in the order of their tables, and the folder's files.
  std::vector<std::string> everything() {
    std::vector<std::string> all;
    for (const char* t : {"topics", "scenarios", "questions", "playlists", "playlist_items", "courses", "participants"})
      for (auto& r : rows(std::string("SELECT * FROM ") + t)) all.push_back(std::string(t) + ": " + r);
    for (const auto& e : std::filesystem::directory_iterator(dir_)) all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }
  // Rows every store in these tests starts with: the target topic with a question and a
  // scenario, a root playlist, a course, and a deleted question above the others' ids.
  std::int64_t prepare() {
    const auto target = insert("INSERT INTO topics (name, created_at, updated_at) VALUES ('Ziel', 'x', 'x')");
    insert("INSERT INTO topics (parent_id, name, created_at, updated_at) VALUES (" + std::to_string(target) +
           ", 'Alt', 'x', 'x')");
    insert("INSERT INTO scenarios (topic_id, title, created_at, updated_at) VALUES (" + std::to_string(target) +
           ", 'Alter Fall', 'x', 'x')");
    insert("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at, sort_order) VALUES (" +
           std::to_string(target) + ", 'open', 'Alte Frage', 'x', 'x', 0)");
    const auto gone = insert("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at) VALUES (" +
                             std::to_string(target) + ", 'open', 'Weg', 'x', 'x')");
    exec("DELETE FROM questions WHERE id = " + std::to_string(gone));
    insert("INSERT INTO playlists (kind, name, sort_order) VALUES ('root', 'Alte Playlist', 0)");
    insert("INSERT INTO courses (name, semester, created_at, sort_order) VALUES ('Alter Kurs', 'SS', 'x', 0)");
    return target;
  }
};

// While the file is applied, the store's lock is free: other commands are answered and
// see nothing of the import, and what they write stays. On the store's own connection the
// course list waited for the whole import.
TEST_F(StagedImport, CommandsAnswerWhileAFileIsAppliedAndSeeNoneOfItUntilItCommits) {
  ASSERT_TRUE(store::course_create(store(), "Vorher", "WS", "", std::nullopt, std::nullopt));
  Bundle b = rich();
  std::promise<void> applied, go;
  std::shared_future<void> released = go.get_future().share();
  std::thread importer([&] {
    auto r = store::transfer_import_staged(
        store(), true, std::nullopt, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
          auto done = import_outline_of(c, b, into, steps);
          applied.set_value();
          released.wait();
          return done;
        });
    EXPECT_TRUE(r) << r.error().message();
  });
  const bool halfway = applied.get_future().wait_for(20s) == std::future_status::ready;
  auto listed = std::async(std::launch::async, [&] { return store::course_list(store()); });
  const bool answered = listed.wait_for(20s) == std::future_status::ready;
  go.set_value();
  importer.join();
  ASSERT_TRUE(halfway);
  ASSERT_TRUE(answered) << "course_list waited for the import";
  auto courses = listed.get();
  ASSERT_TRUE(courses) << courses.error().message();
  ASSERT_EQ(courses->size(), 1u);
  EXPECT_EQ(courses->front().name, "Vorher");

  EXPECT_EQ(integer("SELECT count(*) FROM courses"), 2);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE source = 'datei.hwx'"), 4);
}

// The copy gives what the import on the store's connection gives (the same store before,
// the same document, with and without a target), its search index included.
TEST_F(StagedImport, TheCopyEqualsTheImportOnTheStoresConnection) {
  // A file of topics and questions only leaves most tables of the stage empty.
  Bundle sparse = staged_doc();
  TopicX only{.name = "Nur Fragen"};
  only.questions = {staged_open_q("Quince allein")};
  sparse.topics = {only};
  for (const auto& [what, doc] : {std::pair<const char*, Bundle>{"everything", rich()}, {"topics only", sparse}})
  for (const bool into_target : {true, false}) {
    SCOPED_TRACE(std::string(what) + (into_target ? ", into a target" : ", at the top"));
    reopen();
    const auto target = prepare();
    const std::optional<std::int64_t> into = into_target ? std::optional(target) : std::nullopt;
    auto direct = locked([&](Connection& c) { return import_outline_of(c, doc, into, {}); });
    ASSERT_TRUE(direct) << direct.error().message();
    const std::string expected = content();
    auto name_of = [&](const char* table, std::optional<std::int64_t> id) {
      return text(std::string("SELECT name FROM ") + table + " WHERE id = " + std::to_string(id.value_or(0)));
    };
    const std::string first_topic = name_of("topics", direct->first_topic_id);
    const std::string first_playlist = name_of("playlists", direct->first_playlist_id);

    reopen();
    ASSERT_EQ(prepare(), target);
    const auto top_question = integer("SELECT max(id) FROM questions");
    auto copied = staged(doc, into);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(content(), expected);
    EXPECT_EQ(copied->topics, direct->topics);
    EXPECT_EQ(copied->questions, direct->questions);
    EXPECT_EQ(copied->items, direct->items);
    EXPECT_EQ(copied->participants, direct->participants);
    EXPECT_EQ(name_of("topics", copied->first_topic_id), first_topic);
    EXPECT_EQ(name_of("playlists", copied->first_playlist_id), first_playlist);
    // New ids above every id handed out before, the deleted question's too.
    EXPECT_GT(integer("SELECT min(id) FROM questions WHERE source = 'datei.hwx'"), top_question + 1);
    if (std::string(what) == "everything") {
      EXPECT_EQ(text("SELECT uid FROM questions WHERE title = 'Erste Frage'"), uid('c'));
    }
    auto index = locked([](Connection& c) { return index_entries(c, false); });
    auto rebuilt = locked([](Connection& c) { return index_entries(c, true); });
    ASSERT_TRUE(index && rebuilt);
    EXPECT_EQ(*index, *rebuilt);
    auto found = locked([](Connection& c) { return found_titles(c, "quince"); });
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<std::string>{std::string(what) == "topics only" ? "Quince allein" : "Dritte Frage"});
  }
}

// Ids, places and uids are those of the store at the copy: what other commands wrote
// while the file was applied keeps its rows, and the import's rows go around them.
TEST_F(StagedImport, WritesOfOtherCommandsMeanwhileStayAndTheImportGoesAroundThem) {
  const auto target = prepare();
  Bundle b = rich();
  std::int64_t gone = 0;
  auto r = store::transfer_import_staged(
      store(), true, target, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        auto done = import_outline_of(c, b, into, steps);
        // Another command, between the file's application and its copy.
        insert("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at, sort_order, uid) VALUES (" +
               std::to_string(target) + ", 'open', 'Inzwischen', 'x', 'x', 1, '" + uid('c') + "')");
        gone = insert("INSERT INTO topics (name, created_at, updated_at) VALUES ('Kurz', 'x', 'x')");
        exec("DELETE FROM topics WHERE id = " + std::to_string(gone));
        insert("INSERT INTO courses (name, semester, created_at, sort_order) VALUES ('Neuer Kurs', 'SS', 'x', -5)");
        return done;
      });
  ASSERT_TRUE(r) << r.error().message();
  const std::string t = std::to_string(target);
  EXPECT_EQ(rows("SELECT title FROM questions WHERE topic_id = " + t + " ORDER BY sort_order"),
            (std::vector<std::string>{"Alte Frage", "Inzwischen", "Lose Frage"}));
  EXPECT_EQ(rows("SELECT title FROM scenarios WHERE topic_id = " + t + " ORDER BY sort_order"),
            (std::vector<std::string>{"Alter Fall", "Lose"}));
  EXPECT_EQ(rows("SELECT name FROM topics WHERE parent_id = " + t + " ORDER BY sort_order"),
            (std::vector<std::string>{"Beta", "Alpha", "Alt"}));
  EXPECT_EQ(rows("SELECT name FROM courses ORDER BY sort_order"),
            (std::vector<std::string>{"Kurs", "Neuer Kurs", "Alter Kurs"}));
  EXPECT_EQ(rows("SELECT name FROM playlists WHERE parent_id IS NULL ORDER BY sort_order"),
            (std::vector<std::string>{"Zweite Playlist", "Ablauf", "Alte Playlist"}));
  // The uid the other command took meanwhile is not the import's any more.
  EXPECT_EQ(text("SELECT title FROM questions WHERE uid = '" + uid('c') + "'"), "Inzwischen");
  EXPECT_EQ(integer("SELECT length(uid) FROM questions WHERE title = 'Erste Frage'"), 32);
  // Above the topic deleted meanwhile.
  EXPECT_GT(integer("SELECT min(id) FROM topics WHERE name = 'Alpha'"), gone);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE uid IS NULL"), 0);
  EXPECT_EQ(rows("SELECT p.name || ':' || group_concat(q.title, ',') FROM playlist_items i JOIN playlists p ON p.id = "
                 "i.playlist_id JOIN questions q ON q.id = i.question_id GROUP BY p.id ORDER BY p.id"),
            (std::vector<std::string>{"Ablauf:Erste Frage,Dritte Frage", "Teil:Lose Frage"}));
}

// Other commands write between the copy's pieces: their rows keep ids outside the ranges
// the import reserved (a playlist item too, whose table had no id mark before: the next
// piece failed on its id), and the publish puts the import's rows where the copy in one
// go would have, the rows made meanwhile behind them.
TEST_F(StagedImport, WritesBetweenThePiecesKeepTheirIdsAndComeAfterTheImport) {
  const auto target = prepare();
  const std::string t = std::to_string(target);
  bool applied = false, written = false;
  std::int64_t item = 0;
  util::fortschritt::Scope scope({.report = [&](std::uint64_t, std::uint64_t total) {
                                    if (!applied || written || total == 0) return;
                                    written = true;
                                    exec("UPDATE topics SET sort_order = sort_order + 1 WHERE parent_id = " + t);
                                    insert("INSERT INTO topics (parent_id, name, created_at, updated_at, sort_order) VALUES (" +
                                           t + ", 'Neu', 'x', 'x', 0)");
                                    insert("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at, "
                                           "sort_order) VALUES (" + t + ", 'open', 'Inzwischen', 'x', 'x', 1)");
                                    item = insert(
                                        "INSERT INTO playlist_items (playlist_id, question_id) SELECT p.id, q.id FROM "
                                        "playlists p, questions q WHERE p.name = 'Alte Playlist' AND q.title = 'Alte Frage'");
                                    insert("INSERT INTO playlists (kind, name, sort_order) VALUES ('root', 'Inzwischen', -1)");
                                    insert("INSERT INTO courses (name, semester, created_at, sort_order) VALUES "
                                           "('Inzwischen', 'SS', 'x', -1)");
                                  },
                                  .cancelled = {}});
  auto r = store::transfer_import_staged(
      store(), true, target, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        auto done = import_outline_of(c, rich(), into, steps);
        applied = true;
        std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
        return done;
      });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(written) << "no report between the pieces";
  EXPECT_EQ(rows("SELECT name FROM topics WHERE parent_id = " + t + " ORDER BY sort_order"),
            (std::vector<std::string>{"Beta", "Alpha", "Neu", "Alt"}));
  EXPECT_EQ(rows("SELECT title FROM questions WHERE topic_id = " + t + " ORDER BY sort_order"),
            (std::vector<std::string>{"Alte Frage", "Lose Frage", "Inzwischen"}));
  EXPECT_EQ(rows("SELECT name FROM playlists WHERE parent_id IS NULL ORDER BY sort_order"),
            (std::vector<std::string>{"Zweite Playlist", "Ablauf", "Inzwischen", "Alte Playlist"}));
  EXPECT_EQ(rows("SELECT name FROM courses ORDER BY sort_order"),
            (std::vector<std::string>{"Kurs", "Inzwischen", "Alter Kurs"}));
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items WHERE id = " + std::to_string(item)), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items"), 4);
  EXPECT_EQ(integer("SELECT count(*) FROM hw_import_pending"), 0);
}

// While an import stands between its pieces, what would change or take along its rows
// is refused: another import (staged or small), a baton package, a merge, and the
// removal or move of its target topic (a removal above the target too). The rest goes on.
TEST_F(StagedImport, WhileAnImportIsPendingWhatWouldTouchItsRowsIsRefused) {
  const auto target = prepare();
  const auto other = insert("INSERT INTO topics (name, created_at, updated_at) VALUES ('Anderes', 'x', 'x')");
  const auto inner = insert("INSERT INTO topics (parent_id, name, created_at, updated_at) VALUES (" +
                            std::to_string(target) + ", 'Drinnen', 'x', 'x')");
  exec("UPDATE topics SET parent_id = " + std::to_string(other) + " WHERE id = " + std::to_string(target));
  exec("UPDATE topics SET is_sample = 1 WHERE id = " + std::to_string(other));
  const auto merged = dir_ / "anderer.db";
  ASSERT_TRUE(store::Store::open(merged));
  auto small = [&] {
    return store::transfer_import_staged(store(), false, std::nullopt, [&](Connection& c, std::optional<std::int64_t> into,
                                                                          const FileSteps& steps) {
      return import_outline_of(c, rich(), into, steps);
    });
  };
  struct Case {
    const char* what;
    std::function<Result<void>()> run;
    bool refused;
  };
  auto done = [](auto r) -> Result<void> {
    if (!r) return fail(std::move(r.error()));
    return {};
  };
  const std::vector<Case> cases = {
      {"a second staged import", [&] { return done(staged(rich(), std::nullopt)); }, true},
      {"a small import", [&] { return done(small()); }, true},
      {"a baton package",
       [&] { return done(locked([](Connection& c) { return store::staffelstab::take_over(c, staged_doc(), {}, "p.hwx"); })); },
       true},
      {"a merge", [&] { return done(store::bestand_zusammenfuehren(store(), merged)); }, true},
      {"moving the target", [&] { return store::topic_move(store(), target, std::nullopt, 0); }, true},
      {"removing the target", [&] { return done(store::topic_delete_deep(store(), target)); }, true},
      {"removing a topic above it", [&] { return done(store::topic_delete_deep(store(), other)); }, true},
      {"removing the samples it lies in", [&] { return done(store::samples_remove(store(), std::nullopt)); }, true},
      {"removing a topic below it", [&] { return done(store::topic_delete_deep(store(), inner)); }, false},
  };
  bool applied = false, ran = false;
  std::vector<std::string> errors;
  util::fortschritt::Scope scope({.report = [&](std::uint64_t, std::uint64_t total) {
                                    if (!applied || ran || total == 0) return;
                                    ran = true;
                                    for (const auto& c : cases) {
                                      auto r = c.run();
                                      errors.push_back(std::string(c.what) + ": " +
                                                       (r ? std::string("done") : r.error().message()));
                                    }
                                  },
                                  .cancelled = {}});
  auto r = store::transfer_import_staged(
      store(), true, target, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        auto out = import_outline_of(c, rich(), into, steps);
        applied = true;
        std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
        return out;
      });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(errors.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const bool refused = errors[k].find("läuft noch") != std::string::npos;
    EXPECT_EQ(refused, cases[k].refused) << errors[k];
  }
  // Once published, nothing is refused any more.
  EXPECT_TRUE(store::topic_move(store(), target, std::nullopt, 0));
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE source = 'datei.hwx'"), 4);
}

// Every reader that lists rows leaves out those of an import standing between its pieces,
// checked after the last piece, when every row is in the store and only the publish is
// left. Each reader names what the import would add to what it lists.
TEST_F(StagedImport, ReadersThatListRowsLeaveOutThoseOfAPendingImport) {
  const auto target = prepare();
  const auto second = insert("INSERT INTO courses (name, semester, created_at, sort_order) VALUES ('Zweiter Kurs', 'SS', 'x', 1)");
  Bundle doc = rich();
  // What the readers over all courses and the template look-up would pick up.
  doc.courses[0].purge_after = "2000-01-01";
  doc.courses.push_back(CourseX{.name = "Leer (übernommen)", .semester = "SS"});
  QuestionX like_template = staged_open_q("Was nehmen Sie aus dieser Einheit mit?");
  doc.topics[0].questions.push_back(like_template);
  struct Reader {
    const char* what;
    std::function<Result<std::vector<std::string>>()> listed;  // names or titles, with figures
  };
  auto names = [](const auto& rows, auto field) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(field(r));
    return out;
  };
  const std::vector<Reader> readers = {
      // First: it makes its topic once, which the readers after it list.
      {"the template look-up",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(ids, store::vorlage_abschluss_ticket(store(), "de"));
         std::vector<std::string> out;
         for (const auto q : ids) {
           out.push_back(text("SELECT t.name FROM questions q JOIN topics t ON t.id = q.topic_id WHERE q.id = " +
                              std::to_string(q)));
           HW_CHECK(store::question_delete(store(), q));  // so that the next look-up makes them anew
         }
         return out;
       }},
      {"the topic tree",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(tree, store::topics_tree(store()));
         return names(tree, [](const auto& n) {
           return n.name + " " + std::to_string(n.question_count);
         });
       }},
      {"the question search",
       [&]() -> Result<std::vector<std::string>> {
         std::vector<std::string> out;
         for (const char* words : {"", "frage", "quince"}) {
           store::questions::QuestionFilter filter;
           filter.query = words;
           filter.include_archived = true;
           HW_TRY(found, store::question_search(store(), filter));
           for (const auto& q : found) out.push_back(std::string(words) + ": " + q.title);
         }
         return out;
       }},
      {"the playlists",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(roots, store::playlist_roots(store()));
         auto out = names(roots, [](const auto& p) { return p.name; });
         HW_TRY(nodes, locked([](Connection& c) { return store::playlists::all_nodes(c); }));
         for (const auto& n : nodes) out.push_back("node " + n.name);
         return out;
       }},
      {"the statistics",
       [&]() -> Result<std::vector<std::string>> {
         std::vector<std::string> out;
         HW_TRY(overview, store::stats_overview(store(), {}, std::nullopt));
         for (const auto& m : overview.type_mix) out.push_back(m.qtype + " " + std::to_string(m.pool));
         for (const auto& t : overview.root_topics) out.push_back("root " + t.name);
         HW_TRY(topics, store::stats_topics(store(), {}, std::nullopt));
         for (const auto& row : topics.rows) out.push_back("topic " + row.name);
         return out;
       }},
      {"the pattern view's whole bank",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(list, locked([](Connection& c) { return store::muster::pattern_questions(c, std::nullopt, std::nullopt); }));
         return names(list, [](const auto& q) { return q.title; });
       }},
      {"the course list",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(list, store::course_list(store()));
         return names(list, [](const auto& c) { return c.name; });
       }},
      {"the courses due for purge",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(list, store::courses_due_for_purge(store()));
         return names(list, [](const auto& c) { return c.name; });
       }},
      {"the course move, which counts the places of the listed courses",
       [&]() -> Result<std::vector<std::string>> {
         std::vector<std::string> out;
         for (std::int64_t place : {0, 1}) {
           HW_CHECK(store::course_move(store(), second, place));
           HW_TRY(list, store::course_list(store()));
           for (const auto& c : list) out.push_back(std::to_string(place) + " " + c.name);
         }
         return out;
       }},
      {"the tidy-up of taken-over courses",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(n, locked([](Connection& c) { return store::papierkorb::prune_taken_over_courses(c); }));
         return std::vector<std::string>{std::to_string(n)};
       }},
      {"the read API's names",
       [&]() -> Result<std::vector<std::string>> {
         std::vector<std::string> out;
         for (const auto& [topics, name] : {std::pair{true, "Alpha"}, std::pair{false, "Kurs"}}) {
           auto id = locked([&](Connection& c) { return api::resolve_name(c, topics, name); });
           out.push_back(std::string(name) + (id ? " found" : " not found"));
         }
         return out;
       }},
      {"the data folder's counts",
       [&]() -> Result<std::vector<std::string>> {
         HW_TRY(b, locked([](Connection& c) { return store::datenordner::bestand(c); }));
         return std::vector<std::string>{std::to_string(b.fragen), std::to_string(b.themen), std::to_string(b.kurse),
                                         std::to_string(b.playlists)};
       }},
  };
  std::vector<std::vector<std::string>> before;
  for (const auto& r : readers) {
    auto listed = r.listed();
    ASSERT_TRUE(listed) << r.what << ": " << listed.error().message();
    before.push_back(*listed);
  }
  bool applied = false;
  std::vector<std::string> failures;
  util::fortschritt::Scope scope({.report = [&](std::uint64_t done, std::uint64_t total) {
                                    if (!applied || total == 0) return;
                                    if (done < total) {
                                      std::this_thread::sleep_for(110ms);  // so that every piece reports
                                      return;
                                    }
                                    for (std::size_t k = 0; k < readers.size(); ++k) {
                                      auto listed = readers[k].listed();
                                      if (!listed) failures.push_back(readers[k].what + std::string(": ") + listed.error().message());
                                      else if (*listed != before[k]) failures.push_back(readers[k].what + std::string(" lists the import"));
                                    }
                                    applied = false;
                                  },
                                  .cancelled = {}});
  auto r = store::transfer_import_staged(
      store(), true, target, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        auto out = import_outline_of(c, doc, into, steps);
        applied = true;
        std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
        return out;
      });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(applied) << "no report after the last piece";
  EXPECT_EQ(failures, std::vector<std::string>{});
  // And once published, each lists it.
  for (std::size_t k = 0; k < readers.size(); ++k) {
    auto listed = readers[k].listed();
    ASSERT_TRUE(listed);
    EXPECT_NE(*listed, before[k]) << readers[k].what;
  }
}

// The removal of a sample set while an import stands between its pieces: the take-over
// topic it looks up and the questions without topic it sweeps are the published ones, so
// it neither files the lecturer's questions into the import's topic of that name nor
// deletes the import's questions, and the import publishes all of them afterwards.
TEST_F(StagedImport, ASampleRemovalMeanwhileLeavesThePendingImportAlone) {
  const auto sample_topic = insert("INSERT INTO topics (name, is_sample, created_at, updated_at) VALUES ('Beispielthema', 1, 'x', 'x')");
  const auto kept = insert("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at) VALUES (" +
                           std::to_string(sample_topic) + ", 'open', 'In meiner Playlist', 'x', 'x')");
  const auto own = insert("INSERT INTO playlists (kind, name, sort_order) VALUES ('root', 'Meine Stunde', 0)");
  exec("INSERT INTO playlist_items (playlist_id, question_id) VALUES (" + std::to_string(own) + ", " +
       std::to_string(kept) + ")");
  Bundle doc = staged_doc();
  TopicX takeover{.name = "Aus den Beispielen übernommen"};
  takeover.questions = {staged_open_q("Frage der Kollegin")};
  doc.topics = {takeover};
  doc.questions = {staged_open_q("Lose Frage der Kollegin")};

  bool applied = false, ran = false;
  std::string removal = "not run";
  util::fortschritt::Scope scope({.report = [&](std::uint64_t, std::uint64_t total) {
                                    if (!applied || ran || total == 0) return;
                                    // Once both of the import's questions stand in the store.
                                    if (integer("SELECT count(*) FROM questions WHERE source = 'datei.hwx'") < 2) {
                                      std::this_thread::sleep_for(110ms);  // so that the next piece reports
                                      return;
                                    }
                                    ran = true;
                                    auto r = store::samples_remove(store(), std::nullopt);
                                    removal = r ? "done" : r.error().message();
                                  },
                                  .cancelled = {}});
  auto r = store::transfer_import_staged(
      store(), true, std::nullopt, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        auto out = import_outline_of(c, doc, into, steps);
        applied = true;
        std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
        return out;
      });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(ran);
  EXPECT_EQ(removal, "done");
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'Aus den Beispielen übernommen' AND parent_id IS NULL"), 2);
  EXPECT_EQ(integer("SELECT count(*) FROM questions q JOIN topics t ON t.id = q.topic_id WHERE q.id = " +
                    std::to_string(kept) + " AND t.name = 'Aus den Beispielen übernommen' AND t.parent_id IS NULL"
                    " AND NOT EXISTS (SELECT 1 FROM questions o WHERE o.topic_id = t.id AND o.source = 'datei.hwx')"),
            1);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE source = 'datei.hwx'"), 2);
}

// A command given the id of a row that an import still holds (a guessed or stale id from
// a page, the read API or the MCP) finds nothing: it can neither change, move, copy nor
// delete the row, nor put a new row into it or refer to it, and the store stays as it was.
// Once published, the same ids work.
TEST_F(StagedImport, ACommandGivenTheIdOfAPendingRowFindsNothing) {
  const auto target = prepare();
  const auto old_playlist = integer("SELECT id FROM playlists WHERE name = 'Alte Playlist'");
  const auto old_course = integer("SELECT id FROM courses WHERE name = 'Alter Kurs'");
  const auto session = insert("INSERT INTO sessions (course_id, join_mode, join_code, started_at) VALUES (" +
                              std::to_string(old_course) + ", 'anonymous', 'X1', 'x')");
  auto id = [&](const std::string& sql) { return integer(sql); };
  auto done = [](auto r) -> Result<void> {
    if (!r) return fail(std::move(r.error()));
    return {};
  };
  auto open_question = [](std::int64_t topic, std::string title) {
    store::questions::QuestionInput in;
    in.topic_id = topic;
    in.qtype = "open";
    in.title = std::move(title);
    in.options_json = "{}";
    return in;
  };
  auto raw = [&](std::string sql) {
    return locked([&](Connection& c) -> Result<void> { return store::as_result(c.exec(sql)); });
  };
  struct Case {
    const char* what;
    const char* row;  // the SQL that finds the row's id
    std::function<Result<void>(std::int64_t)> run;
  };
  const std::vector<Case> cases = {
      {"copying a topic", "SELECT id FROM topics WHERE name = 'Alpha'",
       [&](std::int64_t t) { return done(store::topic_duplicate(store(), t, std::nullopt)); }},
      {"renaming a topic", "SELECT id FROM topics WHERE name = 'Alpha'",
       [&](std::int64_t t) { return store::topic_rename(store(), t, "Umbenannt", std::nullopt); }},
      {"moving a topic", "SELECT id FROM topics WHERE name = 'Alpha Kind'",
       [&](std::int64_t t) { return store::topic_move(store(), t, std::nullopt, 0); }},
      {"a question into a topic", "SELECT id FROM topics WHERE name = 'Beta'",
       [&](std::int64_t t) {
         return done(store::question_create(store(), open_question(t, "Hinein"), std::nullopt));
       }},
      {"editing a question", "SELECT id FROM questions WHERE title = 'Erste Frage'",
       [&](std::int64_t q) {
         return store::question_update(store(), q, open_question(target, "Anders"));
       }},
      {"archiving a question", "SELECT id FROM questions WHERE title = 'Lose Frage'",
       [&](std::int64_t q) { return store::question_archive(store(), q, true); }},
      {"a question into a playlist", "SELECT id FROM questions WHERE title = 'Lose Frage'",
       [&](std::int64_t q) { return store::playlist_add_questions(store(), old_playlist, std::span(&q, 1), std::nullopt); }},
      {"starting a question", "SELECT id FROM questions WHERE title = 'Lose Frage'",
       [&](std::int64_t q) {
         return raw("INSERT INTO session_questions (session_id, question_id, round, sort_order) VALUES (" +
                    std::to_string(session) + ", " + std::to_string(q) + ", 1, 0)");
       }},
      {"moving a scenario", "SELECT id FROM scenarios WHERE title = 'Fall'",
       [&](std::int64_t sc) { return store::scenario_move(store(), sc, target); }},
      {"renaming a playlist", "SELECT id FROM playlists WHERE name = 'Ablauf'",
       [&](std::int64_t p) { return store::playlist_rename(store(), p, "Umbenannt", std::nullopt); }},
      {"copying a playlist", "SELECT id FROM playlists WHERE name = 'Zweite Playlist'",
       [&](std::int64_t p) { return done(store::playlist_duplicate(store(), p, std::nullopt, std::nullopt, std::nullopt)); }},
      {"copying a section elsewhere", "SELECT id FROM playlists WHERE name = 'Teil'",
       [&](std::int64_t p) { return done(store::playlist_node_copy_to(store(), p, old_playlist, std::nullopt)); }},
      {"copying a playlist item", "SELECT min(id) FROM playlist_items WHERE playlist_id IN (SELECT id FROM playlists WHERE name = 'Teil')",
       [&](std::int64_t i) { return done(store::playlist_item_copy(store(), i)); }},
      {"removing a playlist item", "SELECT min(id) FROM playlist_items WHERE question_id IN (SELECT id FROM questions WHERE title = 'Dritte Frage')",
       [&](std::int64_t i) { return store::playlist_item_remove(store(), i); }},
      {"archiving a course", "SELECT id FROM courses WHERE name = 'Kurs'",
       [&](std::int64_t c) { return store::course_set_archived(store(), c, true); }},
      {"copying a course", "SELECT id FROM courses WHERE name = 'Kurs'",
       [&](std::int64_t c) { return done(store::course_duplicate(store(), c, std::nullopt)); }},
      {"a session of a course", "SELECT id FROM courses WHERE name = 'Kurs'",
       [&](std::int64_t c) {
         return raw("INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at) VALUES (" +
                    std::to_string(c) + ", 'anonymous', 'X2', 'x', 'x')");
       }},
      {"editing a participant", "SELECT id FROM participants WHERE display_name = 'Ada'",
       [&](std::int64_t pt) { return store::participant_update(store(), pt, "Eva", std::nullopt, std::nullopt, std::nullopt); }},
      {"removing a participant", "SELECT id FROM participants WHERE display_name = 'Bo'",
       [&](std::int64_t pt) { return store::participant_delete(store(), pt); }},
      {"removing a playlist", "SELECT id FROM playlists WHERE name = 'Zweite Playlist'",
       [&](std::int64_t p) { return store::playlist_delete(store(), p); }},
      {"removing a question", "SELECT id FROM questions WHERE title = 'Zweite Frage'",
       [&](std::int64_t q) { return store::question_delete(store(), q); }},
      {"removing a topic", "SELECT id FROM topics WHERE name = 'Beta'",
       [&](std::int64_t t) { return done(store::topic_delete_deep(store(), t)); }},
      {"removing a course", "SELECT id FROM courses WHERE name = 'Kurs'",
       [&](std::int64_t c) { return store::course_delete(store(), c); }},
  };
  bool applied = false, ran = false;
  std::vector<std::string> failures;
  util::fortschritt::Scope scope({.report = [&](std::uint64_t d, std::uint64_t total) {
                                    if (!applied || ran || total == 0) return;
                                    if (d < total) {
                                      std::this_thread::sleep_for(110ms);  // so that every piece reports
                                      return;
                                    }
                                    ran = true;
                                    for (const auto& c : cases) {
                                      const auto before = everything();
                                      auto r = c.run(id(c.row));
                                      if (r || r.error().code() != ErrorCode::not_found)
                                        failures.push_back(std::string(c.what) + ": " + (r ? "done" : r.error().message()));
                                      if (everything() != before) failures.push_back(std::string(c.what) + " changed the store");
                                    }
                                  },
                                  .cancelled = {}});
  auto r = store::transfer_import_staged(
      store(), true, target, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        auto out = import_outline_of(c, rich(), into, steps);
        applied = true;
        std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
        return out;
      });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(ran) << "no report after the last piece";
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(integer("SELECT count(*) FROM temp.sqlite_schema WHERE name LIKE 'hw_pending%'"), 0) << "guards left";
  for (const auto& c : cases) {
    auto published = c.run(id(c.row));
    EXPECT_TRUE(published) << c.what << ": " << published.error().message();
  }
}

// A refusal found late, a cancel, a failed file step and a target that is gone each leave
// the store's rows and its folder as they were.
TEST_F(StagedImport, EveryFailureLeavesTheStoreAndItsFolderAsTheyWere) {
  const auto target = prepare();
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<Result<TransferImportResult>()> run;
    std::string error;
    bool undone = false;
  };
  bool undone = false;
  Bundle refused = rich();
  refused.playlists[0].items[0].question = "q99";  // refused only once every question is in
  std::vector<Case> cases = {
      {"a refused record", {}, [&] { return staged(refused, target); }, "Fragen-Schlüssel"},
      {"a cancel", {},
       [&] {
         util::fortschritt::Scope scope({.report = {}, .cancelled = [] { return true; }});
         return staged(rich(), target);
       },
       "Abgebrochen"},
      {"a failed file step", {},
       [&] {
         return staged(rich(), target,
                       {[]() -> Result<void> { return fail(AppError::io("Platte voll")); }, [&] { undone = true; }});
       },
       "Platte voll", true},
      {"a stop during the copy", {},
       [&] {
         bool applied = false;
         util::fortschritt::Scope scope({.report = {}, .cancelled = [&] { return applied; }});
         return store::transfer_import_staged(
             store(), true, target, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
               auto done = import_outline_of(c, rich(), into, steps);
               applied = true;
               std::this_thread::sleep_for(150ms);  // past the pace at which a stop is asked
               return done;
             });
       },
       "Abgebrochen"},
      {"a target that is gone",
       [&] {
         const std::string t = std::to_string(target);
         exec("DELETE FROM questions WHERE topic_id = " + t + "; DELETE FROM scenarios WHERE topic_id = " + t +
              "; DELETE FROM topics WHERE parent_id = " + t + "; DELETE FROM topics WHERE id = " + t);
       },
       [&] { return staged(rich(), target); }, "nicht gefunden"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    undone = false;
    if (c.before) c.before();
    const auto before = everything();
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    EXPECT_EQ(undone, c.undone);
    EXPECT_EQ(everything(), before);
    // The pieces undone took their search entries along, with the texts they were indexed by.
    auto index = locked([](Connection& conn) { return index_entries(conn, false); });
    auto rebuilt = locked([](Connection& conn) { return index_entries(conn, true); });
    ASSERT_TRUE(index && rebuilt);
    EXPECT_EQ(*index, *rebuilt);
    EXPECT_EQ(integer("SELECT count(*) FROM hw_import_pending"), 0);
    EXPECT_EQ(integer("SELECT count(*) FROM temp.sqlite_schema WHERE name LIKE 'hw_pending%'"), 0) << "guards left";
  }
}

// The copy says how far it is, counted in the rows it copies, and leaves the connection
// as it found it: the larger cache given back, the automatic checkpoint on again, and the
// log it wrote copied into the database (the checkpoint it kept out of the lock).
TEST_F(StagedImport, TheCopyReportsHowFarItIsAndLeavesTheConnectionAsItFoundIt) {
  const char* tables[] = {"topics", "scenarios", "questions", "playlists", "playlist_items", "courses", "participants"};
  std::int64_t before = 0;
  for (const char* t : tables) before += integer(std::string("SELECT count(*) FROM ") + t);
  const auto cache = integer("PRAGMA cache_size");
  const auto every = integer("PRAGMA wal_autocheckpoint");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  bool applied = false;
  {
    util::fortschritt::Scope scope({.report = [&](std::uint64_t done, std::uint64_t total) {
                                      if (applied) reports.emplace_back(done, total);
                                    },
                                    .cancelled = {}});
    auto r = store::transfer_import_staged(
        store(), true, std::nullopt, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
          auto done = import_outline_of(c, rich(), into, steps);
          applied = true;
          std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
          return done;
        });
    ASSERT_TRUE(r) << r.error().message();
  }
  std::int64_t after = 0;
  for (const char* t : tables) after += integer(std::string("SELECT count(*) FROM ") + t);
  const auto total = static_cast<std::uint64_t>(after - before + integer("SELECT count(*) FROM questions"));
  ASSERT_FALSE(reports.empty()) << "no report while copying";
  for (const auto& [done, of] : reports) {
    EXPECT_EQ(of, total);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, total);
  }
  EXPECT_EQ(integer("PRAGMA cache_size"), cache);
  EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), every);
  // The log's last frame and the last one copied into the database, as SQLite's index of
  // the log holds them (a checkpoint asked here would do the copying itself).
  std::ifstream shm(dir_ / "hallwerk.db-shm", std::ios::binary);
  char head[100] = {};
  ASSERT_TRUE(shm.read(head, sizeof head));
  std::uint32_t last = 0, copied = 0;
  std::memcpy(&last, head + 16, 4);
  std::memcpy(&copied, head + 96, 4);
  EXPECT_GT(last, 0u);
  EXPECT_EQ(copied, last);
}

// A file whose marks reach the ends of the id range (damaged, or made so) still opens:
// the sweep deletes what they mark without its arithmetic overflowing or going round in
// circles, and leaves no mark. An import into a store whose ids reach the top is refused
// before anything is copied.
TEST_F(StagedImport, MarksAtTheEndsOfTheIdRangeAreSweptAndAFullRangeRefusesTheImport) {
  const auto target = prepare();
  const std::string lowest = "-9223372036854775808", highest = "9223372036854775807";
  const struct {
    const char* what;
    std::string low, upto;
  } marks[] = {
      {"every id", lowest, highest},
      {"the two lowest", lowest, "-9223372036854775807"},
      {"the highest", highest, highest},
  };
  for (const auto& m : marks) {
    exec("INSERT INTO hw_import_pending (tbl, low, high, upto) VALUES ('questions', " + m.low + ", " + highest + ", " +
         m.upto + "), ('questions_fts', " + m.low + ", " + highest + ", " + m.upto + ")");
    auto again = store::Store::open(dir_ / "hallwerk.db");
    ASSERT_TRUE(again) << m.what << ": " << again.error().message;
    EXPECT_EQ(integer("SELECT count(*) FROM hw_import_pending"), 0) << m.what;
  }
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 0) << "every id was marked";
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE id = " + std::to_string(target)), 1);

  exec("UPDATE hw_ids SET top = " + highest + " - 2 WHERE tbl = 'questions'");
  auto r = staged(rich(), target);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Interner Fehler"), std::string::npos) << r.error().message();
  EXPECT_EQ(integer("SELECT count(*) FROM hw_import_pending"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'Alpha'"), 0);
}

// A kill at any moment leaves the import whole or absent: killed while the file is
// applied, the store holds none of it; killed between the copy's pieces or just before
// the publish commits, what they copied stands under the import's mark until the next
// open deletes it. The stage left behind is removed by the next start's clearing of recorded
// temporary files.
TEST_F(StagedImport, AKilledImportLeavesNothingAndItsStageGoesAtTheNextStart) {
  const auto target = prepare();
  {
    // The rows above lack their German variant, which an open adds, the child's too.
    auto opened = store::Store::open(dir_ / "hallwerk.db");
    ASSERT_TRUE(opened);
  }
  enum At { applied, between_pieces, before_commit };
  for (const At at : {applied, between_pieces, before_commit}) {
    SCOPED_TRACE(at == applied ? "while applied" : at == between_pieces ? "between the pieces" : "before the commit");
    const auto before = everything();
    const auto record = dir_ / "temp-dateien.txt";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      util::set_temp_record(record);
      auto s = store::Store::open(dir_ / "hallwerk.db");
      if (!s) std::_Exit(2);
      auto halt = [&] {
        (void)::write(ready[1], "x", 1);
        for (;;) ::pause();
      };
      bool copying = false;
      util::fortschritt::Scope scope({.report = [&](std::uint64_t, std::uint64_t total) {
                                        if (copying && total > 0 && at == between_pieces) halt();
                                      },
                                      .cancelled = {}});
      (void)store::transfer_import_staged(
          **s, true, target,
          [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
            auto done = import_outline_of(c, rich(), into, steps);
            if (at == applied) halt();
            copying = true;
            std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
            return done;
          },
          {[&]() -> Result<void> {
             if (at == before_commit) halt();
             return {};
           },
           [] {}});
      std::_Exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool halted = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto seen = integer(
        "SELECT (SELECT count(*) FROM questions WHERE source = 'datei.hwx') + (SELECT count(*) FROM topics WHERE name IN "
        "('Alpha', 'Alpha Kind', 'Beta'))");
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(halted);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto marked = integer("SELECT count(*) FROM hw_import_pending");
    if (at != applied) {
      // The pieces so far are in the store under their mark, which the next open sweeps
      // before anything reads.
      EXPECT_GT(marked, 0);
      EXPECT_GT(seen, 0);
      ASSERT_TRUE(store::Store::open(dir_ / "hallwerk.db"));
    } else {
      EXPECT_EQ(marked, 0);
      EXPECT_EQ(seen, 0);
    }
    EXPECT_EQ(integer("SELECT count(*) FROM hw_import_pending"), 0);
    EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE source = 'datei.hwx'"), 0);
    EXPECT_EQ(util::remove_recorded_temp_files(record), 1u);
    std::error_code ec;
    std::filesystem::remove(record, ec);
    EXPECT_EQ(everything(), before);
  }
}

// A drive that fills up between the pieces: the import is refused, and what its undo
// could not delete without room is deleted once there is room again, so the same import
// then goes in, without a restart.
TEST_F(StagedImport, AFullDriveDuringTheCopyIsUndoneOnceThereIsRoomAndTheImportThenGoesIn) {
  const auto drive = dir_ / "laufwerk";
  std::filesystem::create_directories(drive);
  auto got = on_small_drive(drive, "16m", [&]() -> std::string {
    i18n::set_language("de");
    auto s = store::Store::open(drive / "hallwerk.db");
    if (!s) return "open: " + s.error().message;
    auto import = [&](bool fill) {
      bool copying = false;
      util::fortschritt::Scope scope({.report = [&](std::uint64_t, std::uint64_t total) {
                                        if (std::exchange(copying, false) && total > 0 && fill) fill_up(drive / "fuellung");
                                      },
                                      .cancelled = {}});
      auto r = store::transfer_import_staged(**s, true, std::nullopt,
                                             [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
                                               auto done = import_outline_of(c, rich(), into, steps);
                                               copying = true;
                                               std::this_thread::sleep_for(150ms);  // the first piece is reported
                                               return done;
                                             });
      return r ? std::string("imported") : r.error().message();
    };
    auto count = [&](const char* sql) {
      auto n = (*s)->with_lock([&](Connection& c) { return c.query_value<std::int64_t>(sql); });
      return n && *n ? std::to_string(**n) : std::string("?");
    };
    std::string out = import(true) + "\n";
    std::filesystem::remove(drive / "fuellung");
    out += import(false) + "\n";
    out += "pending " + count("SELECT count(*) FROM hw_import_pending") + ", questions " +
           count("SELECT count(*) FROM questions WHERE source = 'datei.hwx'");
    return out;
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*got, "Datenbankfehler: database or disk is full\nimported\npending 0, questions 4");
}

// A save into the data folder while an import stands before its publish copies its rows
// with their mark: a colleague who opens that copy gets none of them (the open sweeps
// them), and the publish's commit marks the working copy unsaved, so the next save
// brings the whole import.
TEST(StagedImportFolder, ASaveBeforeThePublishGivesNoHalfImportAndThePublishIsSavedAgain) {
  TempDir root{"hw-staged-folder-"};
  Clock clock;
  const fs::path F = root / "share" / "HallWerk";
  fs::create_directories(F);
  Computer a{"PC-A", "ann", clock, root.path()};
  a.make_own_database("A1");
  ASSERT_EQ(a.start(F), dn::Lage::leer);
  ASSERT_TRUE(dn::einrichten(*a.state, *a.store));
  dn::guard_changes(a.state, *a.store);  // as the program does once the folder is set up
  bool applied = false, saved = false;
  util::fortschritt::Scope scope({.report = [&](std::uint64_t done, std::uint64_t total) {
                                    if (!applied || saved || total == 0) return;
                                    if (done < total) {
                                      std::this_thread::sleep_for(110ms);  // so that every piece reports
                                      return;
                                    }
                                    std::lock_guard lock(a.state->speicher_sperre);
                                    saved = dn::save_to_folder(*a.state, *a.store, false).has_value();
                                  },
                                  .cancelled = {}});
  auto r = store::transfer_import_staged(
      *a.store, true, std::nullopt, [&](Connection& c, std::optional<std::int64_t> into, const FileSteps& steps) {
        const std::string text = write_bundle(rich());
        auto outline = read_outline(text);
        if (!outline) return Result<TransferImportResult>(fail(AppError::invalid(outline.error().text())));
        auto out = import_outline(c, text, *outline, into, std::string("datei.hwx"), steps);
        applied = true;
        std::this_thread::sleep_for(150ms);  // the copy's first report is not skipped for its pace
        return out;
      });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(saved) << "no save after the last piece";
  EXPECT_TRUE(dn::read_lokal(a.app / "datenordner.json")->ungesichert) << "the publish is not saved yet";
  auto imported = [&](const fs::path& copy) -> std::int64_t {
    auto opened = store::Store::open(copy);
    EXPECT_TRUE(opened);
    if (!opened) return -1;
    auto n = (*opened)->with_lock([](Connection& c) {
      return c.query_value<std::int64_t>("SELECT count(*) FROM questions WHERE source = 'datei.hwx'");
    });
    return n && *n ? **n : -1;
  };
  fs::copy_file(F / "hallwerk.db", root / "kollege.db");
  EXPECT_EQ(imported(root / "kollege.db"), 0);
  EXPECT_EQ(topics_in(root / "kollege.db"), (std::vector<std::string>{"A1"}));
  dn::periodic_save(*a.state, *a.store);
  fs::copy_file(F / "hallwerk.db", root / "kollege2.db");
  EXPECT_EQ(imported(root / "kollege2.db"), 4);
}

}  // namespace
}  // namespace hw::test
