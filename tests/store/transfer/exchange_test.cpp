// Exports built from rows and imports applied to a fresh store: scenario keys and homes,
// the catch-all topic, note counts, the orders of courses and playlist children, the
// receiving topic, uids, baton packages, that a refusal leaves nothing behind, and the
// search index the import writes for its questions.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/search_index.hpp"
#include "../../support/store_fixture.hpp"
#include "store/questions/questions.hpp"
#include "store/transfer/transfer.hpp"

namespace hw::test {
namespace {

using namespace store::transfer;
using store::Connection;

// Fixture for the whole suite. The small helpers put rows into the fixture's store, some through
// the store's own insert functions and some as plain SQL, and hand back the new id. The tests then
// call export or import functions through run(), import() or import_text(), which hold the store's
// lock for the length of the call, and check the outcome with SQL.
class Exchange : public StoreFixture {
 protected:
  // The checks in these helpers are EXPECT, since a function that returns a value cannot use
  // ASSERT. After a failed insert the test therefore goes on with -1 as the id, so the first
  // failure reported is the one to read and later ones may just follow from it.
  std::int64_t topic(std::optional<std::int64_t> parent, const std::string& name) {
    auto r = locked([&](Connection& c) { return store::questions::insert_topic(c, parent, name); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(-1);
  }
  // The scenario gets an empty body and "{}" for its JSON argument. Its home topic is required,
  // unlike a question's, and that home decides where a topic export writes the scenario.
  std::int64_t scenario(std::int64_t topic_id, const std::string& title) {
    auto r = locked([&](Connection& c) { return store::questions::insert_scenario(c, topic_id, title, "", "{}"); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(-1);
  }
  // Without a topic the question is a loose one, which the question and playlist exports treat
  // differently. The options must be parseable JSON, because an export reads them and refuses the
  // question otherwise, as QuestionExportAndItsRefusals shows by overwriting them.
  std::int64_t question(std::optional<std::int64_t> topic_id, const std::string& title,
                        std::optional<std::int64_t> scenario_id = std::nullopt) {
    store::questions::QuestionInput in;
    in.topic_id = topic_id;
    in.qtype = "open";
    in.title = title;
    in.options_json = "{}";
    in.scenario_id = scenario_id;
    auto r = locked([&](Connection& c) { return store::questions::insert_question(c, in); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(-1);
  }
  // The kind follows from the parent: no parent gives a "root", any parent a "section". The name
  // goes into the SQL text as it is, so it must not hold a single quote. The order defaults to 0,
  // so siblings that need a definite sequence have to be given theirs.
  std::int64_t playlist(std::optional<std::int64_t> parent, const std::string& name, std::int64_t order = 0) {
    return insert("INSERT INTO playlists (parent_id, kind, name, sort_order) VALUES (" +
                  (parent ? std::to_string(*parent) : std::string("NULL")) + ", '" + (parent ? "section" : "root") +
                  "', '" + name + "', " + std::to_string(order) + ")");
  }
  // The same question may be put into a playlist more than once. Priority 2 is the value an export
  // leaves out, so an item made with the default comes back without a priority.
  void item(std::int64_t playlist_id, std::int64_t question_id, std::int64_t order, std::int64_t priority = 2) {
    insert("INSERT INTO playlist_items (playlist_id, question_id, sort_order, priority) VALUES (" +
           std::to_string(playlist_id) + ", " + std::to_string(question_id) + ", " + std::to_string(order) + ", " +
           std::to_string(priority) + ")");
  }
  template <class F>
  auto run(F&& f) {
    // The lambda's result, error included, is passed through unchanged, so a test can look at the
    // Result itself. Whatever f does happens under one hold of the lock, which means f must work
    // on the connection it is given.
    return locked([&](Connection& c) { return f(c); });
  }
  Result<TransferImportResult> import(const Bundle& b, std::optional<std::int64_t> target = std::nullopt,
                                      std::optional<std::string> file = std::nullopt) {
    // This takes the document as built in memory, without going through JSON. Tests that should
    // cover the text form use import_text instead, and both are expected to give the same rows.
    return run([&](Connection& c) { return import_bundle(c, b, target, file); });
  }
  // The same document as a file's text and outline (its questions read ahead of their rows).
  Result<TransferImportResult> import_text(const Bundle& b, std::optional<std::int64_t> target = std::nullopt) {
    // The text stays in a local until import_outline returns, because the import is handed the
    // outline together with the text it was read from. The two must belong to each other.
    const std::string text = write_bundle(b);
    auto outline = read_outline(text);
    // read_outline reports its own error type, so the error is turned into an AppError to fit the
    // return type. A test that expects a refusal by the import would also see this one, which is
    // why such tests check the message too.
    if (!outline) return fail(AppError::invalid(outline.error().text()));
    return run([&](Connection& c) { return import_outline(c, text, *outline, target, std::nullopt); });
  }
  // Every row of the content tables, to see that a refused import left nothing.
  std::vector<std::string> everything() {
    std::vector<std::string> all;
    // Each row is prefixed with its table, so equal rows of two tables stay distinct. A content
    // table that is not in this list is not compared: a new one written by the import has to be
    // added here, or the refusal tests would not notice rows left in it. The search index is
    // compared separately in ImportSearch.
    for (const char* t : {"topics", "scenarios", "questions", "playlists", "playlist_items", "courses", "participants",
                          "staffelstab", "staffelstab_verlauf"})
      for (auto& r : rows(std::string("SELECT * FROM ") + t)) all.push_back(std::string(t) + ": " + r);
    return all;
  }
};

// An empty document with the format name and version set. Every import test starts from it and
// adds just the parts it is about.
Bundle doc() { return Bundle{.format = "hallwerk-export", .version = 2}; }
QuestionX open_q(std::string title) {
  // The options are set to an empty object rather than left at JSON null. This matters for the
  // round trip in OutlinedImportsRunTheFileStepsBeforeTheRowsCommit, where the exported question
  // is compared with this one field by field.
  return QuestionX{.qtype = "open", .title = std::move(title), .options_json = nlohmann::json::object()};
}

TEST_F(Exchange, TopicExportNumbersScenarioKeysDepthFirstAndAppendsOutsideOnes) {
  const auto root = topic(std::nullopt, "Root");
  const auto a = topic(root, "A");
  const auto outside = topic(std::nullopt, "Outside");
  const auto b = topic(a, "B");
  const auto sa = scenario(a, "SA");
  const auto sb = scenario(b, "SB");
  const auto so = scenario(outside, "SO");
  // A question in A names a scenario whose home is A's child B. The key must be the one B's
  // scenario gets in the walk, s2, although the question is written before B is reached.
  question(a, "uses later child", sb);
  question(a, "uses outside", so);
  question(b, "own", sa);
  // Archived questions belong to an export as well, and the mark must travel with them.
  exec("UPDATE questions SET archived = 1 WHERE title = 'own'");

  // Only the subtree of A is exported. Depth first, SA in A becomes s1 and SB in B becomes s2. SO
  // lives outside the subtree, so it is numbered after both as s3 and written with the exported
  // topic, since a question there needs it.
  auto bundle = run([&](Connection& c) { return export_topic(c, a); });
  ASSERT_TRUE(bundle) << bundle.error().message();
  // The path runs from the root down to the exported topic and includes that topic. An import may
  // use its last name for a receiving topic.
  EXPECT_EQ(bundle->source_path, (std::vector<std::string>{"Root", "A"}));
  ASSERT_EQ(bundle->topics.size(), 1u);
  const TopicX& t = bundle->topics[0];
  ASSERT_EQ(t.scenarios.size(), 2u);
  EXPECT_EQ(t.scenarios[0].key, "s1");
  EXPECT_EQ(t.scenarios[1].key, "s3");  // appended after the topic's own
  EXPECT_EQ(t.scenarios[1].title, "SO");
  EXPECT_EQ(t.questions[0].scenario, "s2");
  EXPECT_EQ(t.questions[1].scenario, "s3");
  ASSERT_EQ(t.children.size(), 1u);
  EXPECT_EQ(t.children[0].scenarios.size(), 1u);
  EXPECT_EQ(t.children[0].scenarios[0].key, "s2");
  EXPECT_TRUE(t.children[0].questions[0].archived);
  // A topic export gives questions no keys. A key is there for a playlist item to point at, and
  // this document has no playlists.
  EXPECT_FALSE(t.children[0].questions[0].key);
  // The time differs with every run, so its length is checked instead: a stamp like
  // 2026-12-16T10:00:00Z has 20 characters.
  EXPECT_EQ(bundle->exported_at->size(), 20u);
  // The version is spelled out here and has to be changed together with the one the export writes.
  EXPECT_EQ(bundle->app_version, "1.22.0");
  (void)sa;
}

// The streamed form of the topic exports gives write_bundle's text of the document the
// record builders make, notes left out or kept, with the counts and media of that document.
TEST_F(Exchange, StreamedTopicExportsWriteTheTextOfTheirDocuments) {
  const auto root = topic(std::nullopt, "Root");
  const auto a = topic(root, "A");
  const auto outside = topic(std::nullopt, "Outside");
  const auto b = topic(a, "B");
  const auto sb = scenario(b, "SB");
  const auto so = scenario(outside, "SO");
  question(a, "uses later child", sb);
  question(a, "uses outside", so);
  const auto own = question(b, "own", scenario(a, "SA"));
  const std::string image = std::string(64, 'c') + ".png";
  // The body holds double quotes and a letter outside ASCII, so both writers have to escape the
  // quotes and pass the UTF-8 through in the same way. The image reference gives the media list
  // something to find, and since it stands in the body and not in the note, it must be listed with
  // notes left out too.
  exec("UPDATE questions SET body_md = '![x](media/" + image + ") \"Zitat\" ü', note = 'Notiz' WHERE id = " +
       std::to_string(own));
  exec("UPDATE topics SET note = 'Themennotiz' WHERE id = " + std::to_string(b));

  struct Case {
    std::optional<std::int64_t> topic;
    bool notes;
  };
  // One topic or all topics, each with and without notes. Leaving the notes out happens in two
  // different ways: clear_notes strips them from the finished document, while write_topics is told
  // not to write them. The texts must still be equal.
  for (const Case c : {Case{a, true}, Case{a, false}, Case{std::nullopt, true}, Case{std::nullopt, false}}) {
    const std::string label = (c.topic ? "topic" : "all") + std::string(c.notes ? " with notes" : " without");
    auto whole = run([&](Connection& conn) { return c.topic ? export_topic(conn, *c.topic) : export_all_topics(conn); });
    ASSERT_TRUE(whole) << whole.error().message();
    if (!c.notes) clear_notes(*whole);
    std::vector<std::string> pieces;
    DocumentWriter w([&](std::string_view piece) {
      // Each piece is copied, because a string_view does not own the characters it shows. The
      // pieces are joined afterwards, so where the writer splits its output has no influence on
      // the comparison.
      pieces.emplace_back(piece);
      return true;
    });
    auto written = run([&](Connection& conn) { return write_topics(conn, c.topic, c.notes, w); });
    ASSERT_TRUE(written) << written.error().message();
    std::string text;
    for (const auto& p : pieces) text += p;
    // exported_at is the database's clock: the same second for both, or one apart.
    whole->exported_at = read_bundle(text).value().exported_at;
    EXPECT_EQ(text, write_bundle(*whole)) << label;
    // preview counts the finished document, and write_topics counts while it writes. The
    // comparison comes after clear_notes, so without notes both must report none.
    const auto p = preview(*whole, {});
    EXPECT_EQ(written->topics, p.topics) << label;
    EXPECT_EQ(written->scenarios, p.scenarios) << label;
    EXPECT_EQ(written->questions, p.questions) << label;
    EXPECT_EQ(written->notes, p.notes) << label;
    EXPECT_EQ(written->media, media_refs(*whole)) << label;
    EXPECT_EQ(written->media, std::vector<std::string>{image}) << label;
  }

  // The refusals need a writer but not its output, so this sink accepts every piece and keeps
  // none.
  DocumentWriter sink([](std::string_view) { return true; });
  EXPECT_EQ(run([&](Connection& conn) { return write_topics(conn, 9999, true, sink); }).error().code(),
            ErrorCode::not_found);
  // Questions go first because they point at scenarios and topics, and scenarios go before the
  // topics they live in. In the emptied store the streamed export has to refuse with the same
  // message as export_all_topics does.
  exec("DELETE FROM questions; DELETE FROM scenarios; DELETE FROM topics;");
  EXPECT_EQ(run([&](Connection& conn) { return write_topics(conn, std::nullopt, true, sink); }).error().message(),
            "Es gibt keine Themen");
}

TEST_F(Exchange, ScenarioKeysSortByNumber) {
  ScenarioKeys keys;
  // Keys are handed out in the order in which ids are first asked for, not by the size of the id:
  // 100 gets s1, 99 gets s2, and so on down to 89 with s12.
  for (std::int64_t id = 100; id > 88; --id) key_for_id(keys, id);
  auto sorted = sorted_keys(keys);
  ASSERT_EQ(sorted.size(), 12u);
  // Sorted as text, s10 to s12 would come right after s1 and s9 would be last, at index 11. By
  // number s9 stands at index 8 and s10 at index 9. The tenth id asked for was 100 - 9 = 91.
  EXPECT_EQ(sorted[8].second, "s9");
  EXPECT_EQ(sorted[9].second, "s10");
  EXPECT_EQ(sorted[9].first, 91);
}

TEST_F(Exchange, QuestionExportAndItsRefusals) {
  const auto t = topic(std::nullopt, "T");
  const auto loose = question(std::nullopt, "loose");
  const auto inside = question(t, "inside", scenario(t, "S"));
  // The same id twice in the selection is written twice, and the order is the caller's. The source
  // path is taken from the first question, so putting the loose one first leaves it empty.
  auto b = run([&](Connection& c) { return export_questions(c, {loose, inside, loose}); });
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->questions.size(), 3u);
  EXPECT_TRUE(b->source_path.empty());  // the first question has no topic
  // With no topics in the document, the scenario of a selected question is written at the top
  // level, where the question can refer to it by key.
  ASSERT_EQ(b->scenarios.size(), 1u);
  EXPECT_EQ(b->questions[1].scenario, "s1");

  // The messages below are checked in English, while the other tests compare German ones. The
  // language is a global setting and has to be set before the call that builds the message.
  i18n::set_language("en");
  auto none = run([&](Connection& c) { return export_questions(c, {}); });
  EXPECT_EQ(none.error().message(), "No questions selected");
  exec("UPDATE questions SET options_json = '{' WHERE id = " + std::to_string(inside));
  auto broken = run([&](Connection& c) { return export_questions(c, {inside}); });
  ASSERT_FALSE(broken);
  // The parser's own words follow the prefix, so the check is that the message begins with it:
  // rfind with position 0 can match at the start and nowhere else.
  EXPECT_EQ(broken.error().message().rfind("Question options are not valid JSON (id " + std::to_string(inside) + "): ", 0),
            0u)
      << broken.error().message();
  // An unknown id refuses the whole export instead of being skipped. note_count is more lenient
  // with the same kind of input: there an unknown question adds nothing to the number.
  EXPECT_EQ(run([&](Connection& c) { return export_questions(c, {9999}); }).error().code(), ErrorCode::not_found);
  EXPECT_EQ(run([&](Connection& c) { return export_topic(c, 9999); }).error().code(), ErrorCode::not_found);
}

TEST_F(Exchange, NothingToExport) {
  // The fresh store is empty, and an export of everything answers with an error instead of a
  // document without content.
  EXPECT_EQ(run([](Connection& c) { return export_all_topics(c); }).error().message(), "Es gibt keine Themen");
  EXPECT_EQ(run([](Connection& c) { return export_all_playlists(c); }).error().message(), "Es gibt keine Playlists");
  EXPECT_EQ(run([](Connection& c) { return export_all_courses(c); }).error().message(), "Es gibt keine Kurse");
  EXPECT_EQ(run([](Connection& c) { return course_record(c, 5); }).error().code(), ErrorCode::not_found);
}

TEST_F(Exchange, NoteCountsFollowTheExportsSelection) {
  const auto root = topic(std::nullopt, "R");
  const auto child = topic(root, "C");
  const auto other = topic(std::nullopt, "O");
  // Both questions get a note below, but only q1 is put into a playlist. This tells the playlist
  // counts apart from the count over all topics, where q2 is included.
  const auto q1 = question(child, "q1");
  const auto q2 = question(other, "q2");
  exec("UPDATE topics SET note = '   ' WHERE id = " + std::to_string(root));      // spaces only: not counted
  exec("UPDATE topics SET note = char(10) WHERE id = " + std::to_string(child));  // a line break counts
  exec("UPDATE questions SET note = 'n' WHERE id IN (" + std::to_string(q1) + "," + std::to_string(q2) + ")");
  const auto p = playlist(std::nullopt, "P");
  const auto s = playlist(p, "S");
  item(s, q1, 0);
  exec("UPDATE playlists SET note = 'pn' WHERE id = " + std::to_string(s));
  exec("UPDATE topics SET note = 'ancestor' WHERE id = " + std::to_string(root));

  struct Case {
    std::string what;
    std::optional<std::int64_t> topic;
    std::optional<std::vector<std::int64_t>> questions;
    std::optional<std::int64_t> playlist;
    std::int64_t count;
  };
  const std::vector<Case> cases{
      {"topic", root, {}, {}, 3},  // root (now noted), child, q1
      {"topic", child, {}, {}, 2},
      {"all_topics", {}, {}, {}, 4},
      {"questions", {}, std::vector<std::int64_t>{q1, q1, 999}, {}, 2},
      {"questions", {}, std::vector<std::int64_t>{}, {}, 0},
      {"playlist", {}, {}, p, 4},  // node S, q1, its topic C and the ancestor R
      {"all_playlists", {}, {}, {}, 4},
      {"topic", 424242, {}, {}, 0},
  };
  for (const auto& c : cases) {
    auto n = run([&](Connection& conn) { return note_count(conn, c.what, c.topic, c.questions, c.playlist); });
    ASSERT_TRUE(n) << c.what << ": " << n.error().message();
    EXPECT_EQ(*n, c.count) << c.what;
  }
  // "Topic" fails because the name of the kind is case sensitive. The other three are known kinds
  // called without the id or the list they need. All four give the same message, which ends in the
  // kind that was asked for.
  for (std::string bad : {"Topic", "topic", "questions", "playlist"}) {
    auto n = run([&](Connection& conn) { return note_count(conn, bad, std::nullopt, std::nullopt, std::nullopt); });
    ASSERT_FALSE(n) << bad;
    EXPECT_EQ(n.error().message(), "transfer_export_note_count: " + bad);
  }
}

TEST_F(Exchange, PlaylistExportCarriesExactlyWhatTheTreesNeed) {
  const auto root = topic(std::nullopt, "Root");
  const auto used = topic(root, "Used");
  topic(root, "Sibling");  // holds no used question: not written
  const auto far = topic(std::nullopt, "Far");
  const auto in_root = scenario(root, "in ancestor");
  const auto far_s = scenario(far, "far but used");
  const auto node_only = scenario(far, "node only");
  // q1 lives in Root > Used but uses a scenario from Far. The export must bring that scenario
  // along without writing the topic Far, so it has to find another place for it.
  const auto q1 = question(used, "q1", far_s);
  // q2 has no topic, so it needs the catch-all topic, while its scenario has a home in Root. Root
  // is written anyway as the ancestor of Used, and the scenario can stay there.
  const auto q2 = question(std::nullopt, "q2 loose", in_root);
  question(used, "not in any playlist");

  const auto p = playlist(std::nullopt, "Main");
  item(p, q1, 0, 1);
  item(p, q2, 2, 3);
  // This is q1 for the second time. The item repeats the key q1, and the question itself is
  // written once.
  item(p, q1, 4);
  // Items sit at 0, 2 and 4 and the sections at -1, 2 and 9 in the same sequence. The file stores
  // a section's place as the number of items before it: none at or below -1 gives 0, the items at
  // 0 and 2 give 2, and a section behind all three items carries no number.
  const auto before = playlist(p, "before", -1);
  const auto same = playlist(p, "same as item", 2);
  const auto after = playlist(p, "after", 9);
  // A section can use a scenario that none of the questions uses. It has to be exported as well,
  // or the section's key would point at nothing.
  exec("UPDATE playlists SET scenario_id = " + std::to_string(node_only) + " WHERE id = " + std::to_string(after));
  (void)before;
  (void)same;

  auto b = run([&](Connection& c) { return export_playlists(c, {p}); });
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->source_path, std::vector<std::string>{"Main"});
  const PlaylistX& tree = b->playlists[0];
  ASSERT_EQ(tree.items.size(), 3u);
  EXPECT_EQ(tree.items[0].question, "q1");
  EXPECT_EQ(tree.items[0].priority, 1);
  EXPECT_EQ(tree.items[1].question, "q2");
  EXPECT_EQ(tree.items[1].priority, 3);
  EXPECT_EQ(tree.items[2].question, "q1");
  // Priority 2 is the default and is left out of the file, whereas 1 and 3 above are written.
  EXPECT_FALSE(tree.items[2].priority);
  ASSERT_EQ(tree.children.size(), 3u);
  EXPECT_EQ(tree.children[0].after_items, 0u);
  EXPECT_EQ(tree.children[1].after_items, 2u);  // counts the item of equal sort order
  EXPECT_FALSE(tree.children[2].after_items);
  // The section's scenario holds s1, so it got its key ahead of the scenarios that the questions
  // use.
  EXPECT_EQ(tree.children[2].scenario, "s1");

  // Topics: Root > Used with q1; far_s placed with q1's topic; q2 and the node's scenario
  // in the catch-all topic; the ancestor's own scenario stays in Root.
  ASSERT_EQ(b->topics.size(), 2u);
  const TopicX& r = b->topics[0];
  EXPECT_EQ(r.name, "Root");
  ASSERT_EQ(r.scenarios.size(), 1u);
  EXPECT_EQ(r.scenarios[0].title, "in ancestor");
  EXPECT_TRUE(r.questions.empty());
  ASSERT_EQ(r.children.size(), 1u);
  EXPECT_EQ(r.children[0].name, "Used");
  ASSERT_EQ(r.children[0].questions.size(), 1u);
  EXPECT_EQ(r.children[0].questions[0].key, "q1");
  ASSERT_EQ(r.children[0].scenarios.size(), 1u);
  EXPECT_EQ(r.children[0].scenarios[0].title, "far but used");
  const TopicX& catch_all = b->topics[1];
  // The catch-all topic takes the playlist's name. It stands for no row of the store and therefore
  // carries no uid, so an import has nothing to match it against.
  EXPECT_EQ(catch_all.name, "Main");
  EXPECT_FALSE(catch_all.uid);
  ASSERT_EQ(catch_all.questions.size(), 1u);
  EXPECT_EQ(catch_all.questions[0].key, "q2");
  ASSERT_EQ(catch_all.scenarios.size(), 1u);
  EXPECT_EQ(catch_all.scenarios[0].title, "node only");
}

TEST_F(Exchange, CoursesInNameOrderWithTheirParticipants) {
  insert("INSERT INTO courses (name, semester, description, created_at, updated_at) VALUES ('Fuchs', '', '', datetime('now'), datetime('now'))");
  // The name starts with an accented capital, which is what tells sorting by letter from sorting
  // by byte. In byte order Fuchs would come before eber and Éule would come last. The expected
  // order is eber, Éule, Fuchs, so neither case nor accent counts.
  insert("INSERT INTO courses (name, semester, description, created_at, updated_at) VALUES ('Éule', 'WS', 'd', datetime('now'), datetime('now'))");
  insert("INSERT INTO courses (name, semester, description, created_at, updated_at) VALUES ('eber', '', '', datetime('now'), datetime('now'))");
  // A second course of the same name. It must be listed after the first Fuchs, and the checks on
  // b->courses[3] rely on that because the participants belong to this one.
  const auto k = insert("INSERT INTO courses (name, semester, description, archived, created_at, updated_at) VALUES ('Fuchs', '', '', 1, datetime('now'), datetime('now'))");
  insert("INSERT INTO participants (course_id, display_name, active, email) VALUES (" + std::to_string(k) + ", 'Zoe', 0, NULL)");
  insert("INSERT INTO participants (course_id, display_name, import_ref) VALUES (" + std::to_string(k) + ", 'anna', 'r')");
  auto b = run([](Connection& c) { return export_all_courses(c); });
  ASSERT_TRUE(b) << b.error().message();
  std::vector<std::string> names;
  for (const auto& c : b->courses) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"eber", "Éule", "Fuchs", "Fuchs"}));
  const CourseX& last = b->courses[3];
  EXPECT_TRUE(last.archived);
  ASSERT_EQ(last.participants.size(), 2u);
  // anna comes before Zoe although she was inserted later and the byte value of "Z" is lower:
  // participants are ordered by name without regard to case.
  EXPECT_EQ(last.participants[0].display_name, "anna");
  EXPECT_FALSE(last.participants[1].active);
  EXPECT_FALSE(last.participants[1].email);
}

// --- Import ---------------------------------------------------------------------------

TEST_F(Exchange, ImportCreatesNewRowsAndTakesFreeUids) {
  Bundle b = doc();
  // The uid has the 32 hex digits a uid needs and is free in the store, so the new topic takes it.
  // The blanks around the note are there to be trimmed.
  TopicX a{.name = "A", .uid = std::string(32, 'a'), .note = "  note  "};
  // At 31 characters this uid is not valid. The import does not refuse the file for it but gives
  // the scenario a uid of its own.
  a.scenarios.push_back({.key = "s1", .uid = std::string(31, 'b'), .title = "S"});
  QuestionX q = open_q("Q");
  q.scenario = "s2";  // defined by a later topic
  q.uid = std::string(32, 'c');
  a.questions.push_back(q);
  TopicX later{.name = "B"};
  later.scenarios.push_back({.key = "s2", .title = "S2", .archived = true});
  b.topics = {a, later, TopicX{.name = "C"}};
  const auto parent = topic(std::nullopt, "Parent");
  const auto old_child = topic(parent, "Old");

  auto first = import(b, parent, std::string("x.hwx"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->topics, 3u);
  EXPECT_EQ(first->scenarios, 2u);
  EXPECT_EQ(first->questions, 1u);
  // Each new topic is put in front of its siblings, so the document's order A, B, C comes out as
  // C, B, A, with the older child behind them.
  EXPECT_EQ(rows("SELECT name FROM topics WHERE parent_id = " + std::to_string(parent) + " ORDER BY sort_order"),
            (std::vector<std::string>{"C", "B", "A", "Old"}));
  EXPECT_EQ(text("SELECT uid FROM topics WHERE name = 'A'"), std::string(32, 'a'));
  EXPECT_EQ(text("SELECT note FROM topics WHERE name = 'A'"), "note");
  EXPECT_NE(text("SELECT uid FROM scenarios WHERE title = 'S'"), std::string(31, 'b'));  // invalid: not taken
  EXPECT_EQ(integer("SELECT archived FROM scenarios WHERE title = 'S2'"), 1);
  // The question stands in A and its scenario in B, which comes later in the document. Scenario
  // keys therefore hold for the whole document, and all of them must be known before a question's
  // key is looked up.
  EXPECT_EQ(text("SELECT s.title FROM questions q JOIN scenarios s ON s.id = q.scenario_id WHERE q.title = 'Q'"), "S2");
  EXPECT_EQ(text("SELECT source FROM questions WHERE title = 'Q'"), "x.hwx");
  // The result names the first topic of the document, not the one that ends up first in the list.
  EXPECT_EQ(first->first_topic_id, integer("SELECT id FROM topics WHERE name = 'A'"));

  // Without a baton a second import creates everything anew. The name A then exists twice, but its
  // uid once: it is taken by now, so the new row gets another.
  auto second = import(b, parent);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE name = 'A'"), 2);
  EXPECT_EQ(integer("SELECT count(*) FROM topics WHERE uid = '" + std::string(32, 'a') + "'"), 1);
  (void)old_child;
}

// A file of many sibling topics: each one moving all its siblings made the import
// quadratic (20,000 of them held the cockpit for minutes). The parent's children move once.
TEST_F(Exchange, ManySiblingTopicsMoveTheirSiblingsOnce) {
  constexpr int kTopics = 3000;
  Bundle b = doc();
  for (int i = 0; i < kTopics; ++i) b.topics.push_back(TopicX{.name = "T" + std::to_string(i)});
  const auto parent = topic(std::nullopt, "Parent");
  topic(parent, "Old");
  // total_changes counts the rows changed over this connection since it was opened. The difference
  // around the import measures its work without depending on how fast the machine is.
  const auto before = run([](Connection& c) -> Result<std::int64_t> { return c.total_changes(); });
  auto r = import(b, parent);
  ASSERT_TRUE(r) << r.error().message();
  const auto changed = run([](Connection& c) -> Result<std::int64_t> { return c.total_changes(); });
  // The bound is 20 changes per topic, 60,000 in all. Moving every sibling for each new topic
  // would take about 3000 * 3000 / 2, or 4.5 million, so the check fails clearly if that comes
  // back.
  EXPECT_LT(*changed - *before, 20 * kTopics);
  auto names = rows("SELECT name FROM topics WHERE parent_id = " + std::to_string(parent) + " ORDER BY sort_order");
  ASSERT_EQ(names.size(), kTopics + 1u);
  EXPECT_EQ(names.front(), "T" + std::to_string(kTopics - 1));
  EXPECT_EQ(names[kTopics - 1], "T0");
  EXPECT_EQ(names.back(), "Old");
  // No two siblings may share a position: with Old included there must be 3,001 different ones.
  // The name check above alone could pass with ties that happen to sort well.
  EXPECT_EQ(integer("SELECT count(DISTINCT sort_order) FROM topics WHERE parent_id = " + std::to_string(parent)),
            kTopics + 1);
}

TEST_F(Exchange, TopLevelQuestionsFindTheirReceivingTopic) {
  Bundle b = doc();
  b.questions.push_back(open_q("loose"));
  struct Case {
    std::vector<std::string> source_path;
    std::optional<std::string> file;
    std::string topic;
  };
  const std::vector<Case> cases{
      {{}, "Statistik.hwx", "Statistik"}, {{}, "a.json.hwx", "a"}, {{}, "a.hwx.json", "a.hwx"},
      {{}, std::nullopt, "Import"},       {{"Oben", "Unten"}, "f.hwx", "Unten"},
  };
  for (const auto& c : cases) {
    b.source_path = c.source_path;
    auto r = import(b, std::nullopt, c.file);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->topics, 1u);
    EXPECT_EQ(text("SELECT name FROM topics WHERE id = " + std::to_string(*r->first_topic_id)), c.topic);
  }
  b.source_path.clear();
  // Taking the ending off ".hwx" leaves an empty name, and the import refuses it instead of
  // falling back to "Import".
  auto empty = import(b, std::nullopt, std::string(".hwx"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Der Themenname darf nicht leer sein");

  const auto target = topic(std::nullopt, "Ziel");
  auto into = import(b, target);
  ASSERT_TRUE(into) << into.error().message();
  // Given a target, the questions go straight into it. No topic is created, so the count is 0 and
  // there is no first topic to name.
  EXPECT_EQ(into->topics, 0u);
  EXPECT_FALSE(into->first_topic_id);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE topic_id = " + std::to_string(target)), 1);
}

TEST_F(Exchange, ARefusalAnywhereLeavesTheDatabaseAsItWas) {
  topic(std::nullopt, "Existing");
  const auto before = everything();
  // Adds a course that would be accepted on its own, so a refusal caused by a question also has to
  // leave the courses and participants tables untouched.
  auto with_courses = [](Bundle b) {
    b.courses.push_back(CourseX{.name = "K", .participants = {{.display_name = "Anna"}}});
    return b;
  };
  Bundle dup_scenario = doc();
  dup_scenario.topics.push_back(TopicX{.name = "T", .scenarios = {{.key = "s", .title = "a"}, {.key = "s", .title = "b"}}});
  Bundle dup_question = doc();
  QuestionX k = open_q("k");
  k.key = "q";
  dup_question.topics.push_back(TopicX{.name = "T", .questions = {k, k}});
  Bundle unknown_type = with_courses(doc());
  unknown_type.questions.push_back(QuestionX{.qtype = "essay", .title = "Aufsatz"});
  Bundle unknown_item = doc();
  // The question has no key, so nothing in the document defines q7 and the item cannot be
  // resolved. The blanks in " Liste " show that the message uses the trimmed name.
  unknown_item.topics.push_back(TopicX{.name = "T", .questions = {open_q("no key")}});
  unknown_item.playlists.push_back(PlaylistX{.name = " Liste ", .items = {{.question = "q7"}}});
  Bundle blank_playlist = doc();
  blank_playlist.playlists.push_back(PlaylistX{.name = "   "});
  Bundle twins = doc();
  // The names are equal once the blanks are trimmed, so the comparison must come after the
  // trimming.
  twins.courses.push_back(CourseX{.name = "K", .participants = {{.display_name = "Anna"}, {.display_name = " Anna "}}});
  Bundle bad_variants = doc();
  // A topic's variants hold a "name", as the round trip below shows. "title" belongs to questions
  // and is refused here. The expected message is empty, which below means that its wording is not
  // compared.
  bad_variants.topics.push_back(TopicX{.name = "T", .i18n = {{"en", {{"title", "x"}}}}});
  // Names and texts from a file are bounded: a topic name of 500 MB was taken.
  Bundle long_name = doc();
  long_name.topics.push_back(TopicX{.name = std::string(4097, 'n')});
  Bundle long_body = doc();
  QuestionX big = open_q("big");
  // One byte more than 4 MiB. The names above and below have 4,097 characters. Each is refused
  // with the table and column it was meant for.
  big.body_md = std::string((4u << 20) + 1, 'b');
  long_body.topics.push_back(TopicX{.name = "T", .questions = {big}});
  Bundle long_participant = doc();
  long_participant.courses.push_back(CourseX{.name = "K", .participants = {{.display_name = std::string(4097, 'p')}}});

  struct Case {
    // A pointer, so that the bundle with the 4 MiB body is not copied into the table. The bundles
    // are locals of this test and outlive the cases.
    const Bundle* b;
    std::string message;
  };
  const std::vector<Case> cases{
      {&dup_scenario, "Doppelter Szenario-Schlüssel in der Datei: \u201es\u201c"},
      {&dup_question, "Doppelter Fragen-Schlüssel in der Datei: \u201eq\u201c"},
      {&unknown_type, "Unbekannter Fragetyp: \u201eessay\u201c (Aufsatz)"},
      {&unknown_item, "Fragen-Schlüssel ist in der Datei nicht definiert: \u201eq7\u201c (Liste)"},
      {&blank_playlist, "Der Playlist-Name darf nicht leer sein"},
      {&twins, "Anna: steht schon auf der Teilnehmerliste"},
      {&bad_variants, ""},
      {&long_name, "Zu lang: topics.name"},
      {&long_body, "Zu lang: questions.body_md"},
      {&long_participant, "Zu lang: participants.display_name"},
  };
  for (const auto& c : cases) {
    auto r = import(*c.b);
    ASSERT_FALSE(r) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    // All cases run against the same store and the same snapshot. If one of them left a row
    // behind, the cases after it would fail as well, so the first failure is the one that counts.
    EXPECT_EQ(everything(), before) << c.message;
  }
  // The German variants are given in the import's transaction: a failed lift takes the
  // rows back too.
  exec("CREATE TEMP TRIGGER no_variant BEFORE UPDATE OF i18n_json ON main.questions "
       "BEGIN SELECT RAISE(ABORT, 'keine Sprachfassung'); END");
  Bundle plain = doc();
  plain.topics.push_back(TopicX{.name = "T", .questions = {open_q("ohne Variante")}});
  auto unlifted = import(plain);
  ASSERT_FALSE(unlifted);
  EXPECT_NE(unlifted.error().message().find("keine Sprachfassung"), std::string::npos) << unlifted.error().message();
  EXPECT_EQ(everything(), before);
  exec("DROP TRIGGER temp.no_variant");
}

// A document held as text and outline imports like the whole document, and the file
// steps run just before the rows commit: a refusal there rolls the rows back and undoes.
TEST_F(Exchange, OutlinedImportsRunTheFileStepsBeforeTheRowsCommit) {
  Bundle b = doc();
  b.topics.push_back(TopicX{.name = "T", .questions = {open_q("eins"), open_q("zwei")},
                            .children = {TopicX{.name = "U", .questions = {open_q("drei")}}}});
  const std::string text = write_bundle(b);
  auto outline = read_outline(text);
  ASSERT_TRUE(outline) << outline.error().text();
  const auto before = everything();

  int flushed = 0, undone = 0;
  // The first callback writes the files and may refuse, the second undoes them. When the first
  // fails, its error must come out of the import unchanged and the second must run exactly once.
  FileSteps refusing{[&]() -> Result<void> {
                       ++flushed;
                       return fail(AppError::invalid("Platte voll"));
                     },
                     [&] { ++undone; }};
  auto refused = run([&](Connection& c) { return import_outline(c, text, *outline, std::nullopt, "f.hwx", refusing); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Platte voll");
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(everything(), before);

  auto done = run([&](Connection& c) {
    FileSteps counting{[&]() -> Result<void> {
                         ++flushed;
                         // Every row is written when the files are flushed.
                         EXPECT_EQ(c.query_value<std::int64_t>("SELECT count(*) FROM questions").value(), 3);
                         return {};
                       },
                       [&] { ++undone; }};
    return import_outline(c, text, *outline, std::nullopt, "f.hwx", counting);
  });
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(flushed, 2);
  // Still 1 from the refused import: after a success the files stay and nothing is undone.
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(done->topics, 2u);
  EXPECT_EQ(done->questions, 3u);
  auto back = run([&](Connection& c) { return export_topic(c, *done->first_topic_id); });
  ASSERT_TRUE(back);
  // The document had no uids, and the store gave its rows some. They are removed so that the rest
  // can be compared with what was imported.
  back->topics[0].uid.reset();
  back->topics[0].children[0].uid.reset();
  // The rows got their German variants in the same transaction.
  for (auto* t : {&back->topics[0], &back->topics[0].children[0]}) {
    EXPECT_EQ(t->i18n, nlohmann::json({{"de", {{"name", t->name}}}}));
    t->i18n = nullptr;
    for (auto& q : t->questions) {
      q.uid.reset();
      // The variant holds the title alone, because the question's other texts are empty and empty
      // texts get no entry.
      EXPECT_EQ(q.i18n, nlohmann::json({{"de", {{"title", q.title}}}}));
      q.i18n = nullptr;
    }
  }
  // With uids and variants taken out, the export must equal the document that was imported, in
  // structure, order and fields.
  EXPECT_EQ(back->topics, b.topics);
}

// The import's commit syncs its log and leaves the copy into the database to the next
// commit; the connection's own checkpoint size comes back whether the import commits or
// is refused, or the log would grow without end.
TEST_F(Exchange, AnImportLeavesItsLogToTheNextCommitAndKeepsTheCheckpointSize) {
  // This test needs a database on disk, since it watches the size of the file and opens it a
  // second time.
  open_file("hw-exchange-log-");
  // The threshold of 10 pages is low, so that an ordinary commit of the size below would start a
  // checkpoint. The explicit checkpoint empties the log first, which makes the file's size a firm
  // starting point.
  exec("PRAGMA wal_autocheckpoint = 10; PRAGMA wal_checkpoint(TRUNCATE)");
  const auto db = dir_ / "hallwerk.db";
  const auto size_before = std::filesystem::file_size(db);
  Bundle b = doc();
  TopicX t{.name = "T"};
  // 40 bodies of 2,000 bytes make 80,000 bytes, around 20 pages at SQLite's default page size of
  // 4,096. That is well past the threshold of 10, so an unchanged file size really shows that the
  // import did not checkpoint.
  for (int i = 0; i < 40; ++i) {
    QuestionX q = open_q("Frage " + std::to_string(i));
    q.body_md = std::string(2000, static_cast<char>('a' + i % 26));
    t.questions.push_back(std::move(q));
  }
  b.topics.push_back(std::move(t));
  Bundle refused = doc();
  refused.questions.push_back(QuestionX{.qtype = "essay", .title = "Aufsatz"});

  // The refused import comes first: the setting must be back at 10 after the error path as well,
  // before the successful import gets a chance to restore it.
  ASSERT_FALSE(import_text(refused));
  EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), 10);
  auto done = import_text(b);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), 10);
  EXPECT_EQ(std::filesystem::file_size(db), size_before);
  // Another process sees the import: it is in the synced log.
  auto other = store::Store::open(db);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ((*other)->with_lock([](Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM questions"); })
                .value(),
            40);
  // The second store is closed before the size is measured again. SQLite checkpoints when the last
  // connection to a database closes, but the fixture's own is still open, so the file must not
  // have changed.
  other->reset();
  ASSERT_EQ(std::filesystem::file_size(db), size_before);
  // An ordinary commit under the restored threshold. It finds the log longer than 10 pages, copies
  // it into the database, and the file grows.
  topic(std::nullopt, "Danach");
  EXPECT_GT(std::filesystem::file_size(db), size_before);
}

TEST_F(Exchange, PlaylistsPlaceChildrenAmongItemsAndKeepTheirLimits) {
  Bundle b = doc();
  TopicX t{.name = "T"};
  for (int i = 0; i < 3; ++i) {
    QuestionX q = open_q("Q" + std::to_string(i));
    q.key = "q" + std::to_string(i);
    t.questions.push_back(q);
  }
  b.topics.push_back(t);
  // Values outside the limits are corrected, not refused. At the top level the kind becomes root
  // whatever the file says, the pool of -3 becomes 0, and priorities 0 and 4 turn into the default
  // 2, while 3 is kept.
  PlaylistX a{.name = "A", .kind = "section", .pool_n = -3, .archived = true,
              .items = {{.question = "q0", .priority = 0}, {.question = "q1", .priority = 3}, {.question = "q2", .priority = 4}}};
  // As a child it cannot be a root and becomes a section. Its pool of 9999 is cut to 500, and its
  // archived mark is dropped, whereas the mark on the top playlist A is kept.
  a.children.push_back(PlaylistX{.name = "C1", .kind = "root", .pool_n = 9999, .archived = true, .after_items = 1});
  a.children.push_back(PlaylistX{.name = "C0", .kind = "complex", .after_items = 0});
  // 17 is more than the three items there are, so this child goes to the end.
  a.children.push_back(PlaylistX{.name = "Cend", .after_items = 17});
  // It names the same place as C1. Children with an equal number keep the document's order, which
  // puts C1b behind C1.
  a.children.push_back(PlaylistX{.name = "C1b", .after_items = 1});
  b.playlists = {a, PlaylistX{.name = "B"}};
  const auto older = playlist(std::nullopt, "Older");
  (void)older;

  auto r = import(b);
  ASSERT_TRUE(r) << r.error().message();
  // Two trees, A and B. The four children are not included in this count.
  EXPECT_EQ(r->playlists, 2u);
  EXPECT_EQ(r->items, 3u);
  EXPECT_EQ(r->first_playlist_id, integer("SELECT id FROM playlists WHERE name = 'A'"));
  // New playlists go in front of the older ones one by one, as topics do, so B comes before A.
  EXPECT_EQ(rows("SELECT name FROM playlists WHERE parent_id IS NULL ORDER BY sort_order"),
            (std::vector<std::string>{"B", "A", "Older"}));
  const std::string a_id = std::to_string(*r->first_playlist_id);
  EXPECT_EQ(rows("SELECT kind || '|' || pool_n || '|' || archived FROM playlists WHERE id = " + a_id),
            std::vector<std::string>{"root|0|1"});
  // Items and children share one sequence: C0, Q0, C1, C1b, Q1, Q2, Cend.
  EXPECT_EQ(rows("SELECT x FROM (SELECT sort_order o, 'item ' || priority x FROM playlist_items WHERE playlist_id = " +
                 a_id + " UNION ALL SELECT sort_order, name || ' ' || kind || ' ' || pool_n || ' ' || archived "
                        "FROM playlists WHERE parent_id = " + a_id + ") ORDER BY o"),
            (std::vector<std::string>{"C0 complex 0 0", "item 2", "C1 section 500 0", "C1b section 0 0", "item 3",
                                      "item 2", "Cend section 0 0"}));
}

TEST_F(Exchange, CoursesKeepValidDatesAndShortCodesOnly) {
  Bundle b = doc();
  // The purge date is not in the form year-month-day and is dropped, but the course is still
  // imported. In the second course the same field has blanks around it and is valid once trimmed.
  CourseX k{.name = "K", .purge_after = "31.12.2025", .archived = true};
  // " a 123 " is brought to the form A123. B then asks for the same code and goes without, since
  // the first one keeps it. I123 and AB12 are not accepted as codes. In each case the participant
  // is kept and just the code is left out.
  k.participants = {{.display_name = "A", .short_code = " a 123 "}, {.display_name = "B", .short_code = "A123"},
                    {.display_name = "C", .short_code = "I123"},    {.display_name = "D", .short_code = "AB12"},
                    {.display_name = "E", .active = false}};
  CourseX l{.name = "L", .purge_after = " 2027-02-28 "};
  // The code A123 is in use in course K, but codes have to differ within one course and not across
  // courses, so it is kept here.
  l.participants = {{.display_name = "A", .short_code = "A123"}};
  b.courses = {k, l};
  auto r = import(b);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->courses, 2u);
  // All six participants arrive, five in K and one in L, although three of them lost their codes.
  EXPECT_EQ(r->participants, 6u);
  EXPECT_EQ(rows("SELECT name || '|' || coalesce(purge_after, '-') || '|' || archived FROM courses ORDER BY sort_order"),
            (std::vector<std::string>{"L|2027-02-28|0", "K|-|1"}));
  EXPECT_EQ(rows("SELECT p.display_name || '|' || coalesce(p.short_code, '-') || '|' || p.active FROM participants p "
                 "JOIN courses c ON c.id = p.course_id WHERE c.name = 'K' ORDER BY p.display_name"),
            (std::vector<std::string>{"A|A123|1", "B|-|1", "C|-|1", "D|-|1", "E|-|0"}));
  EXPECT_EQ(text("SELECT p.short_code FROM participants p JOIN courses c ON c.id = p.course_id WHERE c.name = 'L'"), "A123");
}

TEST_F(Exchange, BatonPackagesReuseWhatTheyFindByUid) {
  const auto mine = topic(std::nullopt, "Mein Thema");
  exec("UPDATE topics SET uid = '" + std::string(32, '1') + "' WHERE id = " + std::to_string(mine));
  const auto known_s = scenario(mine, "bekannt");
  exec("UPDATE scenarios SET uid = '" + std::string(32, '2') + "' WHERE id = " + std::to_string(known_s));
  const auto known_q = question(mine, "bekannte Frage");
  exec("UPDATE questions SET uid = '" + std::string(32, '3') + "' WHERE id = " + std::to_string(known_q));
  const auto elsewhere = topic(std::nullopt, "Woanders");
  // This uid is in use in a topic other than the one the package puts it under. It must not make
  // the import reuse or move the scenario that is there.
  const auto taken_s = scenario(elsewhere, "uid vergeben");
  exec("UPDATE scenarios SET uid = '" + std::string(32, '4') + "' WHERE id = " + std::to_string(taken_s));

  Bundle b = doc();
  // The uid matches "Mein Thema" under another name. The import uses the existing topic and leaves
  // its name alone.
  TopicX t{.name = "Sein Thema", .uid = std::string(32, '1')};
  t.scenarios = {{.key = "s1", .uid = std::string(32, '2'), .title = "bekannt"}};
  QuestionX kq = open_q("bekannte Frage");
  kq.uid = std::string(32, '3');
  kq.key = "q1";
  QuestionX nq = open_q("neue Frage");
  // The new question points at s1, which is matched to an existing scenario. The key must lead to
  // that row and not to a copy.
  nq.scenario = "s1";
  t.questions = {kq, nq};
  TopicX fresh{.name = "Neu", .uid = std::string(32, '9')};
  fresh.scenarios = {{.key = "s2", .uid = std::string(32, '4'), .title = "neu trotz uid"}};
  t.children = {fresh};
  b.topics = {t};
  // The item names a question that is found by uid and not inserted. The keys of reused questions
  // have to be recorded too, or this item could not be resolved.
  b.playlists = {PlaylistX{.name = "P", .items = {{.question = "q1"}}}};
  // The root is the uid of the topic above it in the document. This part is what makes the import
  // look for existing rows by uid at all: without it the same uids lead to new rows, as
  // ImportCreatesNewRowsAndTakesFreeUids shows.
  b.staffelstab = StaffelstabX{.wurzel = std::string(32, '1'), .art = "topic", .von = "inst-x", .von_name = " Eva ",
                               .stab = true, .lauf = 3, .gesendet = "2026-12-16T10:00:00Z"};

  auto r = import(b);
  ASSERT_TRUE(r) << r.error().message();
  // The first topic is the existing one, although it was not created and is not in the count of
  // topics.
  EXPECT_EQ(r->first_topic_id, mine);
  EXPECT_EQ(r->topics, 1u);     // only "Neu"
  EXPECT_EQ(r->scenarios, 1u);  // "neu trotz uid", created with a uid of its own
  EXPECT_EQ(r->questions, 1u);
  EXPECT_EQ(text("SELECT name FROM topics WHERE id = " + std::to_string(mine)), "Mein Thema");
  // The known question was not inserted again, and the new one joined it in the same topic.
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE topic_id = " + std::to_string(mine)), 2);
  EXPECT_EQ(integer("SELECT s.id FROM questions q JOIN scenarios s ON s.id = q.scenario_id WHERE q.title = 'neue Frage'"),
            known_s);
  EXPECT_EQ(integer("SELECT question_id FROM playlist_items"), known_q);
  EXPECT_NE(text("SELECT uid FROM scenarios WHERE title = 'neu trotz uid'"), std::string(32, '4'));
  // The holder is "ich" and the sender becomes the partner, with the blanks around the name
  // trimmed. Round 3 comes from the package, and the column for the time of passing on is still
  // empty.
  EXPECT_EQ(rows("SELECT art || '|' || inhaber || '|' || partner || '|' || lauf || '|' || stab_gewechselt || '|' || "
                 "(weitergegeben_am IS NULL) FROM staffelstab"),
            std::vector<std::string>{"topic|ich|Eva|3|1|1"});
  // The same package again: the baton row stays, another first contact is recorded.
  exec("UPDATE staffelstab SET partner = 'kept'");
  ASSERT_TRUE(import(b));
  EXPECT_EQ(text("SELECT partner FROM staffelstab"), "kept");
  EXPECT_EQ(rows("SELECT ereignis || '|' || partner || '|' || lauf FROM staffelstab_verlauf ORDER BY id"),
            (std::vector<std::string>{"erstkontakt|Eva|3", "erstkontakt|Eva|3"}));

  // A root that matches none of the imported topics writes nothing of the baton.
  b.staffelstab->wurzel = std::string(32, 'f');
  exec("DELETE FROM staffelstab_verlauf");
  ASSERT_TRUE(import(b));
  EXPECT_EQ(integer("SELECT count(*) FROM staffelstab_verlauf"), 0);
}

// The import indexes its questions and gives them their uids once, those triggers set
// aside meanwhile: the index must come out as the triggers would have left it, found by
// every text, and the triggers must be back as the schema made them, also after a refusal.
class ImportSearch : public Exchange {
 protected:
  std::vector<std::string> found(const std::string& words) {
    auto titles = run([&](Connection& c) { return found_titles(c, words); });
    EXPECT_TRUE(titles) << titles.error().message();
    return titles.value_or(std::vector<std::string>{});
  }
  // Every entry of the index; with `rebuilt`, as a rebuild makes it.
  std::vector<std::string> index_words(bool rebuilt = false) {
    // Both readings come from index_entries, so they can be compared directly. A difference means
    // that the import wrote an entry a rebuild would not, or left one out.
    auto r = run([&](Connection& c) { return index_entries(c, rebuilt); });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(std::vector<std::string>{});
  }
  std::vector<std::string> triggers() {
    // The definitions are compared with the names, so a trigger that is put back with other text
    // is noticed. Reading main.sqlite_master leaves out TEMP triggers.
    return rows("SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' ORDER BY name");
  }
  void index_sound() {
    // The first check compares the entries with those of a rebuild. The second is an FTS5 command
    // written as an insert: it adds no row and raises an error if the index is damaged.
    EXPECT_EQ(index_words(), index_words(true));
    exec("INSERT INTO questions_fts (questions_fts) VALUES ('integrity-check')");
  }
};

TEST_F(ImportSearch, ImportedQuestionsAreFoundByTheirTextsAsTheTriggersWouldIndexThem) {
  const auto home = topic(std::nullopt, "Mechanik");
  question(home, "Was ist Masse?");
  // A row of the store without its German variant: the import lifts its own rows only.
  exec("UPDATE questions SET i18n_json = '{}' WHERE title = 'Was ist Masse?'");
  const auto schema_triggers = triggers();
  // Two empty lists would be equal as well, so the comparisons below mean something only if the
  // schema has triggers at all.
  ASSERT_FALSE(schema_triggers.empty());

  Bundle b = doc();
  QuestionX impuls = open_q("Was ist Impuls?");
  impuls.body_md = "Produkt aus Masse und Geschwindigkeit";
  impuls.i18n = {{"en", {{"title", "What is momentum?"}, {"body_md", "mass times velocity"}}}};
  impuls.key = "q1";
  QuestionX arbeit = open_q("Was ist Arbeit?");
  arbeit.tags = "Energieerhaltung";
  arbeit.note = "eine Notiz";
  arbeit.uid = std::string(32, 'd');
  QuestionX alt = open_q("Was ist Leistung?");
  alt.archived = true;
  TopicX t{.name = "Dynamik", .questions = {impuls, arbeit}};
  t.children = {TopicX{.name = "Alt", .questions = {alt}}};
  b.topics = {t};
  // This question stands outside the document's topics and goes into the target. It takes a
  // different way in than the nested ones and must be indexed like them.
  b.questions = {open_q("Was ist Kraft?")};
  b.playlists = {PlaylistX{.name = "P", .items = {{.question = "q1"}}}};

  auto r = import(b, home);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->questions, 4u);
  EXPECT_EQ(triggers(), schema_triggers);
  index_sound();
  // Each of the four imported questions has a German variant with its own title. The fifth row of
  // the store keeps its "{}", so it is not counted.
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE json_extract(i18n_json, '$.de.title') = title"), 4);
  EXPECT_EQ(text("SELECT i18n_json FROM questions WHERE title = 'Was ist Masse?'"), "{}");
  // The uid trigger was set aside as well: every new question has a uid of its own, the
  // document's where it gave one.
  EXPECT_EQ(text("SELECT uid FROM questions WHERE title = 'Was ist Arbeit?'"), std::string(32, 'd'));
  // 32 characters with none outside 0-9 and a-f. Five different ones are expected, for the four
  // imported questions and the one there before: DISTINCT would give fewer if two shared a uid.
  EXPECT_EQ(integer("SELECT count(DISTINCT uid) FROM questions WHERE length(uid) = 32 AND uid NOT GLOB '*[^0-9a-f]*'"),
            5);

  struct Case {
    const char* words;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"Impuls", {"Was ist Impuls?"}},
      {"Geschwindigkeit", {"Was ist Impuls?"}},                 // the body
      {"momentum", {"Was ist Impuls?"}},                        // a variant's title
      {"velocity", {"Was ist Impuls?"}},                        // a variant's body
      {"Energieerhaltung", {"Was ist Arbeit?"}},                // the tags
      {"Kraft", {"Was ist Kraft?"}},                            // a question outside the topics
      {"Masse", {"Was ist Impuls?", "Was ist Masse?"}},         // the question there before, too
      {"Leistung", {}},                                         // archived: indexed, not listed
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.words), c.titles) << c.words;

  // Refused halfway (after questions were written): triggers and index as before.
  const auto index_before = index_words();
  Bundle refused = doc();
  // The same question twice with one key. The second is refused for its key when the first has
  // already been dealt with, which is while the triggers are set aside.
  QuestionX k = open_q("Was ist Reibung?");
  k.key = "k";
  refused.topics = {TopicX{.name = "T", .questions = {k, k}}};
  ASSERT_FALSE(import(refused, home));
  EXPECT_EQ(triggers(), schema_triggers);
  EXPECT_EQ(index_words(), index_before);
  EXPECT_EQ(found("Reibung"), std::vector<std::string>{});

  // The triggers keep the imported rows in step again.
  exec("UPDATE questions SET title = 'Was ist Druck?', i18n_json = '{}' WHERE title = 'Was ist Impuls?'");
  EXPECT_EQ(found("Druck"), (std::vector<std::string>{"Was ist Druck?"}));
  EXPECT_EQ(found("momentum"), std::vector<std::string>{});
  exec("DELETE FROM questions WHERE title = 'Was ist Arbeit?'");
  EXPECT_EQ(found("Energieerhaltung"), std::vector<std::string>{});
  // An ordinary insert, not an import: it needs both the index trigger, to be found, and the uid
  // trigger, to get its 32 characters.
  const auto later = question(home, "Was ist Reibung?");
  EXPECT_EQ(found("Reibung"), (std::vector<std::string>{"Was ist Reibung?"}));
  EXPECT_EQ(integer("SELECT length(uid) FROM questions WHERE id = " + std::to_string(later)), 32);
  index_sound();
}

// The import counts the positions in a topic itself, writes the document's uid with the
// row where it is free, and sets the id triggers aside after its first question: ids must
// still never be handed out twice, and the triggers must work again afterwards.
TEST_F(ImportSearch, ImportedQuestionsTakeNewIdsTheNextPositionsAndOnlyFreeUids) {
  const auto home = topic(std::nullopt, "Mechanik");
  const auto kept = question(home, "Was ist Masse?");
  question(home, "geloescht 1");
  const auto last = question(home, "geloescht 2");
  exec("UPDATE questions SET uid = '" + std::string(32, 'e') + "' WHERE id = " + std::to_string(kept));
  // The two questions with the highest ids are deleted. Going by the highest id still in the table
  // would hand theirs out again, so the import must know about ids already used. Their positions 1
  // and 2, however, become free.
  exec("DELETE FROM questions WHERE title LIKE 'geloescht%'");
  const auto schema_triggers = triggers();

  Bundle b = doc();
  QuestionX taken = open_q("uid vergeben");
  taken.uid = std::string(32, 'e');
  QuestionX free1 = open_q("uid frei");
  free1.uid = std::string(32, 'f');
  QuestionX free2 = open_q("uid doppelt");
  // This uid was free when the import began, but the question before it has just taken it. Uids
  // from the same document must therefore be watched as well as those in the store.
  free2.uid = std::string(32, 'f');
  b.questions = {taken, free1, free2};
  ASSERT_TRUE(import(b, home));
  EXPECT_EQ(triggers(), schema_triggers);
  // The existing question keeps position 0, and the new ones follow with 1, 2 and 3 in the
  // document's order. The last number shows whether the id is above the last deleted one, which
  // must hold for all three imported rows.
  EXPECT_EQ(rows("SELECT title || '|' || sort_order || '|' || (id > " + std::to_string(last) +
                 ") FROM questions WHERE topic_id = " + std::to_string(home) + " ORDER BY id"),
            (std::vector<std::string>{"Was ist Masse?|0|0", "uid vergeben|1|1", "uid frei|2|1", "uid doppelt|3|1"}));
  EXPECT_EQ(text("SELECT uid FROM questions WHERE title = 'uid frei'"), std::string(32, 'f'));
  // Four questions, four different uids: the two that could not have the uid they asked for got
  // others.
  EXPECT_EQ(integer("SELECT count(DISTINCT uid) FROM questions WHERE length(uid) = 32"), 4);

  // The id triggers are back: the newest question deleted, the next one still gets a new id.
  const auto newest = integer("SELECT max(id) FROM questions");
  exec("DELETE FROM questions WHERE id = " + std::to_string(newest));
  // Greater than the deleted id, not merely different: an id that was once given out does not come
  // back after the import either.
  EXPECT_GT(question(home, "danach"), newest);
  index_sound();
}

// The questions after the first are written several to a statement, with their search
// index entries where none before them lacked a German variant: across full and partial
// statements each keeps its place, its id in turn, its archived mark and note, the
// playlist items that name it by key, and the index entries the triggers would give it
// (with every question carrying its variant, and with one in the middle that lacks it).
TEST_F(ImportSearch, ManyQuestionsKeepIdsPlacesMarksKeysAndTheirIndex) {
  const auto home = topic(std::nullopt, "Optik");
  question(home, "Was ist Licht?");
  constexpr int kQuestions = 150;
  // Four imports: as a whole document and as text with outline, each once with German variants on
  // every question and once with question 100 lacking its own. -1 matches no index, so nothing is
  // left out there.
  for (const auto& [unlifted, outlined] : {std::pair{-1, false}, std::pair{100, false}, std::pair{-1, true},
                                            std::pair{100, true}}) {
    SCOPED_TRACE(std::to_string(unlifted) + (outlined ? " outlined" : ""));
    const std::string name = std::string(unlifted < 0 ? "Linsen" : "Spiegel") + (outlined ? " Datei" : "");
    Bundle b = doc();
    TopicX t{.name = name};
    for (int i = 0; i < kQuestions; ++i) {
      QuestionX q = open_q("Frage " + std::to_string(i));
      q.body_md = "Text " + std::to_string(i);
      q.key = "q" + std::to_string(i);
      // Remainders of 7, 5, 3 and 2 spread the marks, notes and variants unevenly over the
      // questions. A row that got the values of its neighbour would break the pattern checked
      // below.
      q.archived = i % 7 == 3;
      if (i % 5 == 1) q.note = "  Notiz " + std::to_string(i) + " ";
      if (i != unlifted) {
        q.i18n = {{"de", {{"title", q.title}}}};
        if (i % 2 == 0) q.i18n["en"] = {{"title", "Question " + std::to_string(i)}, {"body_md", "Light"}};
        // A language with an empty object holds no text to index, but must be accepted and leave
        // the entries as a rebuild would make them.
        if (i % 3 == 0) q.i18n["da"] = nlohmann::json::object();
      }
      t.questions.push_back(std::move(q));
    }
    b.topics = {t};
    // The first question, one in the middle and the last, so that the keys are checked across the
    // whole run of rows.
    b.playlists = {PlaylistX{.name = name, .items = {{.question = "q0"}, {.question = "q64"}, {.question = "q149"}}}};
    auto r = outlined ? import_text(b, home) : import(b, home);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->questions, static_cast<std::uint64_t>(kQuestions));
    const std::string in_topic = " FROM questions q JOIN topics t ON t.id = q.topic_id WHERE t.name = '" + name + "'";
    const std::string first = std::to_string(integer("SELECT min(q.id)" + in_topic));
    // One query checks every row against its own position: the id is the first id plus the
    // position, and title, archived mark, trimmed note and German title follow from it. A row that
    // is wrong in any of these drops out of the count and the sum stays below 150. Question 100
    // has to pass too, which means its variant was added.
    EXPECT_EQ(integer("SELECT count(*)" + in_topic + " AND q.id - " + first + " = q.sort_order AND "
                      "q.title = 'Frage ' || q.sort_order AND q.archived = (q.sort_order % 7 = 3) AND "
                      "q.note = CASE WHEN q.sort_order % 5 = 1 THEN 'Notiz ' || q.sort_order ELSE '' END AND "
                      "json_extract(q.i18n_json, '$.de.title') = q.title"),
              kQuestions);
    EXPECT_EQ(rows("SELECT q.title FROM playlist_items i JOIN playlists p ON p.id = i.playlist_id "
                   "JOIN questions q ON q.id = i.question_id WHERE p.name = '" + name + "' ORDER BY i.sort_order"),
              (std::vector<std::string>{"Frage 0", "Frage 64", "Frage 149"}));
    index_sound();
  }
  // 148 is even, so it has an English title in each of the four imports, and question 100, the one
  // without variants, is not affected.
  EXPECT_EQ(found("Question 148").size(), 4u);  // a variant's title, in every import
}

// A file's questions are read and checked ahead of their rows, many at a time: the refusal
// reported is still the first in the document, and nothing stays.
TEST_F(ImportSearch, TheFirstRefusalOfAFileIsTheOneReported) {
  const auto before = everything();
  Bundle b = doc();
  TopicX t{.name = "Viele"};
  for (int i = 0; i < 700; ++i) t.questions.push_back(open_q("Frage " + std::to_string(i)));
  // Three faults of different kinds, far apart: an undefined scenario key at 300, an unknown type
  // at 450 and an empty title at 650. However the questions are grouped for checking, the one at
  // 300 has to be reported.
  t.questions[300].scenario = "s404";
  t.questions[450].qtype = "telepathie";
  t.questions[650].title = "";
  b.topics = {t};
  auto r = import_text(b);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Szenario-Schlüssel"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("Frage 300"), std::string::npos) << r.error().message();
  EXPECT_EQ(everything(), before);
  // With the first fault removed, the one at 450 is next. b.topics holds a copy of t, so it is
  // assigned again for the change to reach the document.
  t.questions[300].scenario.reset();
  b.topics = {t};
  r = import_text(b);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("telepathie"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace hw::test
