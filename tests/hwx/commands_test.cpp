// The exchange commands through the real table, between two installations: the built-in
// sample data (every question type, playlists with sections and blocks, courses, images)
// goes out as files and comes back equal field by field; the check of pasted text never
// touches the lecturer's database.
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "app/resources.hpp"
#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "commands/transfer.hpp"
#include "hwx/hwx.hpp"
#include "i18n.hpp"
#include "store/core/store.hpp"
#include "store/transfer/transfer.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the application towards the commands: titles are ignored and the data folder is
// whatever the test passes, so two installations in one process keep their files apart.
class DirApp : public commands::App {
 public:
  explicit DirApp(fs::path dir) : dir_(std::move(dir)) {}
  void set_window_titles() override {}
  Result<fs::path> data_dir() const override { return dir_; }

 private:
  fs::path dir_;
};

// One installation: its own data folder, database file and command table.
struct Installation {
  // The folder and the seed must be in place before the store opens, because the store works on
  // the copied file. Without a seed it opens a path where no file exists yet. copy_file throws if
  // the target is there already, so each installation needs a directory of its own.
  explicit Installation(const fs::path& dir, const std::optional<fs::path>& seed = std::nullopt) : dir(dir) {
    fs::create_directories(dir / "media");
    if (seed) fs::copy_file(*seed, dir / "hallwerk.db");
    auto s = store::Store::open(dir / "hallwerk.db");
    EXPECT_TRUE(s) << s.error().message;
    store = std::shared_ptr<store::Store>(std::move(*s));
    table = commands::build_table();
    states.manage(store);
    // The type is given explicitly so that the object is registered as commands::App; deduced from
    // the argument it would be DirApp, which is only the test's own type.
    states.manage<commands::App>(std::make_shared<DirApp>(dir));
    // The file readings are asynchronous commands: they run on a runtime.
    states.manage(std::make_shared<commands::Runtime>(commands::Runtime{ioc.get_executor()}));
    dispatcher = std::make_unique<commands::Dispatcher>(table, states);
    // Started last, when the states and the dispatcher exist. The work guard keeps run() from
    // returning while no command is pending, so the thread can serve calls until the destructor.
    runner = std::thread([this] { ioc.run(); });
  }
  // Dropping the guard lets run() return once its remaining handlers are done. The join has to
  // come before the members go, since the thread still uses ioc, and destroying a joinable
  // std::thread ends the process.
  ~Installation() {
    work.reset();
    runner.join();
  }
  // The answer's JSON, or the rejection's message with `ok` false.
  struct Reply {
    // For a rejection, message() reads the "message" field, or gives "" when the object has none.
    // A value that is not an object is dumped whole, so a failed assertion still shows what came
    // back.
    bool ok;
    json value;
    std::string message() const { return value.is_object() ? value.value("message", "") : value.dump(); }
  };
  // Makes an asynchronous command look synchronous: the callback fulfils a promise, possibly on
  // the runner thread, and the caller blocks on its future. That wait is also why the callback may
  // capture the local `done` by reference. A command must answer once only, as a second set_value
  // throws.
  Reply call(const std::string& name, const json& args) {
    auto p = commands::Payload::json(args.dump());
    EXPECT_TRUE(p);
    std::promise<commands::Answer> done;
    commands::Invocation inv{name, std::move(*p), "cockpit", [&](commands::Answer a) { done.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher->invoke(std::move(inv))) << name;
    auto a = done.get_future().get();
    // Parsing runs with exceptions off, so an answer that is not JSON becomes a discarded value
    // and fails the caller's expectations instead of throwing here.
    return {a.ok, json::parse(a.json, nullptr, false)};
  }
  // Runs one query under the store's lock and returns a string per row. A failing query is
  // recorded as a test failure and yields an empty list, so callers that need a row use at(0),
  // which then throws and ends the test.
  std::vector<std::string> rows(const std::string& sql) {
    auto r = store->with_lock([&](store::Connection& c) -> store::DbResult<std::vector<std::string>> {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      std::vector<std::string> out;
      for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return out;
        std::string line;
        // NULL is spelled out so that it stays distinct from an empty text: a row of 3, NULL and
        // '' becomes "3|NULL|".
        for (int i = 0; i < st->column_count(); ++i) line += (i ? "|" : "") + (st->is_null(i) ? "NULL" : st->text(i));
        out.push_back(line);
      }
    });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r.value_or(std::vector<std::string>{});
  }
  // Takes several statements in one string, as source() uses it. The assertion returns from this
  // function only; the calling test carries on after a failure.
  void exec(const std::string& sql) {
    auto r = store->with_lock([&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // Declaration order matters here: `work` is initialised from ioc and so must follow it, and
  // members are destroyed in reverse, so the dispatcher goes before the table and states it was
  // built from, and ioc goes last.
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(ioc);
  std::thread runner;
  fs::path dir;
  std::shared_ptr<store::Store> store;
  commands::Table table;
  commands::States states;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// The rows that carry what an exchange file moves, keyed by uid and by parents' uids, never
// by row ids or sibling positions among topics and roots (an import puts new rows first).
std::vector<std::string> content(Installation& in) {
  // Lines are sorted within each kind, so two installations compare equal whatever order their
  // rows were read in, while duplicates still count. The prefix before ": " lets a test pick out
  // the kinds that one file moves.
  std::vector<std::string> all;
  auto add = [&](const std::string& what, const std::string& sql) {
    auto r = in.rows(sql);
    std::sort(r.begin(), r.end());
    for (auto& line : r) all.push_back(what + ": " + line);
  };
  // The left join keeps root topics in the list, with NULL as the parent's uid; an inner join
  // would drop them and a lost root would go unnoticed.
  add("topic", "SELECT t.uid, t.name, t.archived, t.i18n_json, t.note, p.uid FROM topics t LEFT JOIN topics p ON p.id = t.parent_id");
  // Position is compared as a rank, not as the raw sort_order: the subquery counts the siblings
  // that sort earlier, with the id breaking ties. Siblings with sort_order 10, 20, 20 and ids 5,
  // 6, 7 get 0, 1, 2, and keep these ranks if an import renumbers them in the same order.
  add("scenario",
      "SELECT s.uid, s.title, s.body_md, s.archived, s.i18n_json, t.uid, "
      "(SELECT count(*) FROM scenarios o WHERE o.topic_id = s.topic_id AND (o.sort_order, o.id) < (s.sort_order, s.id)) "
      "FROM scenarios s JOIN topics t ON t.id = s.topic_id");
  // Questions without a topic are ranked among themselves because the comparison uses IS, which
  // holds for NULL and NULL. With = the count would be 0 for each of them and their order would
  // not be checked.
  add("question",
      "SELECT q.uid, q.qtype, q.title, q.body_md, q.options_json, q.solution_md, q.difficulty, q.tags, q.time_budget_s, "
      "s.uid, q.archived, q.i18n_json, q.note, t.uid, "
      "(SELECT count(*) FROM questions o WHERE o.topic_id IS q.topic_id AND (o.sort_order, o.id) < (q.sort_order, q.id)) "
      "FROM questions q LEFT JOIN scenarios s ON s.id = q.scenario_id LEFT JOIN topics t ON t.id = q.topic_id");
  // Both joins are left joins, since a playlist may have no scenario and a root has no parent.
  add("playlist",
      "SELECT p.uid, p.name, p.kind, p.preamble_md, s.uid, p.skipped, p.i18n_json, p.archived, p.pool_n, p.note, pp.uid "
      "FROM playlists p LEFT JOIN scenarios s ON s.id = p.scenario_id LEFT JOIN playlists pp ON pp.id = p.parent_id");
  // Items and child nodes share one sequence per node.
  add("entry",
      "SELECT parent, row_number() OVER (PARTITION BY parent ORDER BY o, id, kind), what FROM ("
      " SELECT pp.uid parent, i.sort_order o, i.id id, 1 kind, 'item ' || q.uid || ' ' || i.priority || ' ' || "
      "   i.peer_instruction what FROM playlist_items i JOIN playlists pp ON pp.id = i.playlist_id "
      "   JOIN questions q ON q.id = i.question_id"
      " UNION ALL SELECT pp.uid, c.sort_order, c.id, 0, 'node ' || c.uid FROM playlists c JOIN playlists pp ON pp.id = c.parent_id)");
  // Courses and participants are compared by name and by their own fields, not by a uid. A
  // participant's line starts with the course name, so landing in the wrong course shows up as a
  // difference.
  add("course", "SELECT name, semester, description, purge_after, archived, i18n_json FROM courses");
  add("participant",
      "SELECT c.name, p.display_name, p.import_ref, p.email, p.note, p.active, p.short_code FROM participants p "
      "JOIN courses c ON c.id = p.course_id");
  return all;
}

class TransferCommands : public ::testing::Test {
 protected:
  // The language is fixed because tests compare German messages word for word. The assertion on
  // the sample database stops a test early when the resources are not found, before source() tries
  // to copy them.
  void SetUp() override {
    i18n::set_lang("de");
    auto res = app::resource_dir();
    ASSERT_TRUE(res) << res.error().message();
    samples_ = *res / "beispieldaten";
    ASSERT_TRUE(fs::exists(samples_ / "hallwerk.db"));
  }
  void TearDown() override { i18n::set_lang("de"); }

  // The sample data with every field the exchange carries set somewhere.
  std::unique_ptr<Installation> source() {
    auto in = std::make_unique<Installation>(dir_ / "source", samples_ / "hallwerk.db");
    // The images are copied too, because exports pack them from the installation's own media
    // folder and report the ones they cannot find there.
    for (const auto& e : fs::directory_iterator(samples_ / "media")) fs::copy_file(e.path(), in->dir / "media" / e.path().filename());
    // Sets values that would otherwise hide a lost field behind its default. Most updates pick
    // single rows by min or max id, so changed and unchanged rows travel side by side. Other tests
    // rely on the literals: 'Themennotiz' is used to find a topic, and the participant's note 'n'
    // is searched for in an exported file.
    in->exec(
        "UPDATE topics SET note = 'Themennotiz', archived = 1 WHERE id = (SELECT max(id) FROM topics);"
        "UPDATE questions SET note = 'Fragennotiz', difficulty = 4, time_budget_s = 90, tags = 'x, y' "
        " WHERE id IN (SELECT id FROM questions ORDER BY id LIMIT 3);"
        "UPDATE questions SET archived = 1 WHERE id = (SELECT max(id) FROM questions);"
        "UPDATE scenarios SET archived = 1;"
        "UPDATE playlists SET note = 'Knotennotiz', skipped = 1, preamble_md = 'Vorwort' WHERE parent_id IS NOT NULL "
        " AND id = (SELECT max(id) FROM playlists WHERE parent_id IS NOT NULL);"
        "UPDATE playlists SET pool_n = 2 WHERE kind = 'complex';"
        "UPDATE playlist_items SET priority = 3, peer_instruction = 1 WHERE id = (SELECT min(id) FROM playlist_items);"
        "UPDATE playlist_items SET priority = 1 WHERE id = (SELECT max(id) FROM playlist_items);"
        "UPDATE courses SET purge_after = '2030-01-31', archived = 1 WHERE id = (SELECT min(id) FROM courses);"
        "UPDATE participants SET active = 0, note = 'n', email = 'a@b.c', short_code = 'K123' "
        " WHERE id = (SELECT min(id) FROM participants);");
    return in;
  }

  TempDir dir_{"hw-transfer-"};
  fs::path samples_;
};

TEST_F(TransferCommands, ExchangeFilesMoveEverythingLosslessly) {
  auto from = source();
  // These three preconditions keep the comparison meaningful: if the sample data lost its question
  // types, complex playlists or image references, the round trip would still pass but prove much
  // less.
  ASSERT_GT(from->rows("SELECT DISTINCT qtype FROM questions").size(), 18u);
  ASSERT_FALSE(from->rows("SELECT 1 FROM playlists WHERE kind = 'complex'").empty());
  ASSERT_FALSE(from->rows("SELECT 1 FROM questions WHERE body_md LIKE '%media/%' OR options_json LIKE '%media/%'").empty());

  struct Part {
    std::string command;
    std::string file;
    std::vector<std::string> tables;  // the parts of content() this file moves
  };
  const std::vector<Part> parts{
      {"transfer_export_all_topics", "themen.hwx", {"topic", "scenario", "question"}},
      {"transfer_export_all_playlists", "playlists.hwx", {"playlist", "entry"}},
      {"transfer_export_all_courses", "kurse.hwx", {"course", "participant"}},
  };
  // Taken once, before the exports, so an export that changed its own source would show up as a
  // difference as well.
  const auto expected = content(*from);
  for (const auto& part : parts) {
    const fs::path file = dir_ / part.file;
    // Notes have to be asked for: content() compares the note columns, and an export without this
    // flag leaves them out.
    auto out = from->call(part.command, {{"path", file.string()}, {"notes", true}});
    ASSERT_TRUE(out.ok) << part.command << ": " << out.message();
    EXPECT_TRUE(out.value["missing_media"].empty()) << out.value.dump();

    // Each file gets a fresh installation, so what is found there can only have come from that
    // file.
    Installation to(dir_ / ("to-" + part.file));
    auto in = to.call("transfer_import", {{"path", file.string()}, {"targetTopicId", nullptr}});
    ASSERT_TRUE(in.ok) << part.command << ": " << in.message();
    auto got = content(to);
    // Keeps the lines of the kinds this file moves. rfind with position 0 tests for a prefix, and
    // the ": " belongs to it. The playlists file, for example, is judged by its "playlist" and
    // "entry" lines, though questions arrive with it too.
    auto keep = [&](const std::vector<std::string>& lines) {
      std::vector<std::string> out;
      for (const auto& l : lines)
        for (const auto& t : part.tables)
          if (l.rfind(t + ": ", 0) == 0) out.push_back(l);
      return out;
    };
    // Without a minimum size, two empty lists would compare equal and the test would pass on
    // nothing.
    ASSERT_GT(keep(expected).size(), 5u) << part.file;
    EXPECT_EQ(keep(got), keep(expected)) << part.file;
    for (const auto& name : store::transfer::media_refs(hwx::read_document(file).value()))
      EXPECT_EQ(slurp(to.dir / "media" / name), slurp(from->dir / "media" / name)) << name;
  }
}

TEST_F(TransferCommands, ExportsLeaveNotesOutUnlessAskedAndReportMissingMedia) {
  auto from = source();
  // Finds the topic by the note source() gave it, so the export below is sure to have a note to
  // leave out or to carry.
  const std::string topic = from->rows("SELECT id FROM topics WHERE note = 'Themennotiz'").at(0);
  const std::string with_media =
      from->rows("SELECT topic_id FROM questions WHERE (body_md LIKE '%media/%' OR options_json LIKE '%media/%') "
                 "AND topic_id IS NOT NULL LIMIT 1")
          .at(0);
  // The flag is absent here, which must mean the same as false: no note is counted.
  auto plain = from->call("transfer_export_topic", {{"topicId", std::stoll(topic)}, {"path", (dir_ / "t.hwx").string()}});
  ASSERT_TRUE(plain.ok) << plain.message();
  EXPECT_EQ(plain.value["notes"], 0);
  EXPECT_EQ(slurp(dir_ / "t.hwx").find("\"note\""), std::string::npos);
  auto noted = from->call("transfer_export_topic",
                          {{"topicId", std::stoll(topic)}, {"path", (dir_ / "n.json").string()}, {"notes", true}});
  ASSERT_TRUE(noted.ok) << noted.message();
  EXPECT_GE(noted.value["notes"].get<int>(), 1);
  // The ending of the path chooses the form. A .json export is bare text, so it packs no image,
  // whatever the topic refers to.
  EXPECT_EQ(noted.value["media"], 0);
  EXPECT_NE(slurp(dir_ / "n.json").find("\"note\": \"Themennotiz\""), std::string::npos);

  // One image removed from the media folder: listed, the rest packed.
  auto b = store::transfer_export_topic(*from->store, std::stoll(with_media));
  // The bundle is built directly from the store to learn which images this topic refers to, before
  // one of them is deleted.
  ASSERT_TRUE(b);
  const auto refs = store::transfer::media_refs(*b);
  ASSERT_FALSE(refs.empty());
  fs::remove(from->dir / "media" / refs.front());
  auto out = from->call("transfer_export_topic", {{"topicId", std::stoll(with_media)}, {"path", (dir_ / "m.hwx").string()}});
  ASSERT_TRUE(out.ok) << out.message();
  // A missing image does not fail the export. With three references and the first file removed,
  // the answer lists that one name and counts two packed.
  EXPECT_EQ(out.value["missing_media"], json::array({refs.front()}));
  EXPECT_EQ(out.value["media"].get<std::size_t>(), refs.size() - 1);

  // Courses always go out without lecturer notes but with the participants' own.
  auto courses = from->call("transfer_export_all_courses", {{"path", (dir_ / "k.json").string()}});
  ASSERT_TRUE(courses.ok) << courses.message();
  // The whole answer is compared: the counts cover topics, scenarios and questions, so they stay 0
  // for a file of courses. The "notes" count is 0 as well, although the participant's note is in
  // the file, as the next check shows.
  EXPECT_EQ(courses.value, json::parse(R"({"topics":0,"scenarios":0,"questions":0,"media":0,"missing_media":[],"notes":0})"));
  EXPECT_NE(slurp(dir_ / "k.json").find("\"note\": \"n\""), std::string::npos);

  Installation empty(dir_ / "empty");
  // With nothing to export the command rejects, and it must not leave an empty file at the chosen
  // path.
  auto none = empty.call("transfer_export_all_topics", {{"path", (dir_ / "none.hwx").string()}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message(), "Es gibt keine Themen");
  EXPECT_FALSE(fs::exists(dir_ / "none.hwx"));
  // An empty selection is not an error here; it yields an empty array.
  auto print = empty.call("questions_print_data", {{"questionIds", json::array()}});
  EXPECT_EQ(print.value, json::array());
}

TEST_F(TransferCommands, TwoWritesOfOneExportAreTheSameBytes) {
  auto from = source();
  auto b = store::transfer_export_all_topics(*from->store);
  ASSERT_TRUE(b);
  // The same bundle goes to two names. Equal bytes cover more than the document: a ZIP also
  // records entry order and a time for each entry, so neither may vary from one write to the next.
  ASSERT_TRUE(commands::write_package(from->dir / "media", *b, dir_ / "1.hwx", true));
  ASSERT_TRUE(commands::write_package(from->dir / "media", *b, dir_ / "2.hwx", true));
  EXPECT_EQ(slurp(dir_ / "1.hwx"), slurp(dir_ / "2.hwx"));
  // Rules out that two empty or nearly empty files were found equal.
  EXPECT_GT(fs::file_size(dir_ / "1.hwx"), 1000u);
}

TEST_F(TransferCommands, CheckingPastedTextNeverTouchesTheDatabase) {
  auto in = source();
  auto b = store::transfer_export_all_playlists(*in->store);
  ASSERT_TRUE(b);
  // The document is wrapped in chat-like sentences, so the check has to find the JSON inside
  // surrounding text.
  const std::string pasted = "Gern, hier ist der Export:\n" + store::transfer::write_bundle(*b) + "\nViel Erfolg!\n";
  in->store->checkpoint_on_exit();
  // The write-ahead log is read along with the main file: in WAL mode SQLite writes new pages
  // there first, so a write could leave hallwerk.db itself unchanged.
  const std::string before = slurp(in->dir / "hallwerk.db") + slurp(in->dir / "hallwerk.db-wal");

  auto ok = in->call("transfer_check_json", {{"text", pasted}});
  ASSERT_TRUE(ok.ok) << ok.message();
  EXPECT_TRUE(ok.value["error"].is_null()) << ok.value["error"];
  EXPECT_EQ(ok.value["preview"]["media"], 0);
  // Every reference counts as missing, although this installation's media folder holds the sample
  // images: the check judges the text alone and does not look into the folder.
  EXPECT_EQ(ok.value["preview"]["media_missing"].get<std::size_t>(), store::transfer::media_refs(*b).size());
  EXPECT_FALSE(ok.value["questions"].empty());
  for (const auto& row : ok.value["questions"]) EXPECT_TRUE(row["error"].is_null()) << row.dump();

  // Unusable text is still answered, with the fault in "error", a null preview and no rows, so the
  // caller reads the fault from the value and not from a rejection.
  auto prose = in->call("transfer_check_json", {{"text", "Keine Daten hier."}});
  EXPECT_EQ(prose.value, json::parse(R"j({"error":"Das ist keine HallWerk-Exportdatei (weder ZIP noch JSON)","preview":null,"questions":[]})j"));

  auto broken = *b;
  // Adds a question that points to a scenario key the file does not define. The question's own row
  // gives the plain fault, while the overall error appends the title in brackets so that the
  // question can be found. The preview is still filled.
  broken.questions.push_back(store::transfer::QuestionX{
      .qtype = "open", .title = "Fall fehlt", .options_json = json::object(), .scenario = "s404"});
  auto bad = in->call("transfer_check_json", {{"text", store::transfer::write_bundle(broken)}});
  EXPECT_EQ(bad.value["questions"][0]["error"], "Szenario-Schlüssel ist in der Datei nicht definiert: \u201es404\u201c");
  EXPECT_EQ(bad.value["error"], "Szenario-Schlüssel ist in der Datei nicht definiert: \u201es404\u201c (Fall fehlt)");
  EXPECT_TRUE(bad.value["preview"].is_object());

  // Covers all three checks above, the failing ones included.
  EXPECT_EQ(slurp(in->dir / "hallwerk.db") + slurp(in->dir / "hallwerk.db-wal"), before);
}

TEST_F(TransferCommands, PreviewAndImportOfFiles) {
  auto from = source();
  const std::string topic =
      from->rows("SELECT topic_id FROM questions WHERE body_md LIKE '%media/%' OR options_json LIKE '%media/%' LIMIT 1").at(0);
  ASSERT_TRUE(from->call("transfer_export_topic", {{"topicId", std::stoll(topic)}, {"path", (dir_ / "a.hwx").string()}}).ok);
  ASSERT_TRUE(from->call("transfer_export_topic", {{"topicId", std::stoll(topic)}, {"path", (dir_ / "a.json").string()}}).ok);

  Installation to(dir_ / "to");
  auto zip = to.call("transfer_import_preview", {{"path", (dir_ / "a.hwx").string()}});
  ASSERT_TRUE(zip.ok) << zip.message();
  EXPECT_EQ(zip.value["media_missing"], 0);
  // The count from the archive becomes the yardstick for the rest of the test: the bare text of
  // the same topic must report exactly this many images as missing, and the final import must
  // leave this many files.
  const auto carried = zip.value["media"].get<int>();
  EXPECT_GT(carried, 0);
  auto text = to.call("transfer_import_preview", {{"path", (dir_ / "a.json").string()}});
  EXPECT_EQ(text.value["media"], 0);
  EXPECT_EQ(text.value["media_missing"], carried);

  // An altered image inside the archive: refused, nothing of the document imported.
  auto file = hwx::read_file(dir_ / "a.hwx");
  ASSERT_TRUE(file);
  const std::string name = file->media_names().at(0);
  fs::copy_file(dir_ / "a.hwx", dir_ / "altered.hwx");
  {
    // Static because zip_source_buffer with a last argument of 0 neither copies nor frees the
    // bytes. libzip reads them only in zip_close, so they must outlive every call up to there.
    static const std::string other = "other bytes under the same name";
    int err = 0;
    zip_t* z = zip_open((dir_ / "altered.hwx").c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    const auto index = zip_name_locate(z, ("media/" + name).c_str(), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_file_replace(z, index, zip_source_buffer(z, other.data(), other.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  auto altered = to.call("transfer_import", {{"path", (dir_ / "altered.hwx").string()}});
  EXPECT_FALSE(altered.ok);
  // An image's name is derived from the hash of its bytes, so replacing the bytes under the old
  // name is detectable.
  EXPECT_EQ(altered.message(), "Bilddatei passt nicht zu ihrem Namen (beschädigter Export): media/" + name);
  EXPECT_TRUE(to.rows("SELECT id FROM questions").empty()) << altered.message();
  EXPECT_TRUE(fs::is_empty(to.dir / "media"));

  // A fault of the document beside good images (staged while the document is read): the
  // fault is named where it stands in the text as written, and no image stays.
  fs::copy_file(dir_ / "a.hwx", dir_ / "broken.hwx");
  {
    // The stray x gives the position expected below. It is in the fourth line, where two spaces,
    // "topics" in quotes, a colon, a space, the bracket and another space fill columns 1 to 14, so
    // x stands in column 15.
    static const std::string doc = "{\n  \"format\": \"hallwerk-export\",\n  \"version\": 2,\n  \"topics\": [ x ]\n}";
    int err = 0;
    zip_t* z = zip_open((dir_ / "broken.hwx").c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    const auto index = zip_name_locate(z, "export.json", 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_file_replace(z, index, zip_source_buffer(z, doc.data(), doc.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  auto broken = to.call("transfer_import", {{"path", (dir_ / "broken.hwx").string()}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.message(), "Exportdatei-Fehler: kein gültiges JSON in Zeile 4, Spalte 15 (expected value)");
  // Reading the file directly must give the same words as the import, so both ways name the same
  // place in the text.
  EXPECT_EQ(broken.message(), hwx::read_file(dir_ / "broken.hwx").error().message());
  EXPECT_TRUE(to.rows("SELECT id FROM questions").empty());
  EXPECT_TRUE(fs::is_empty(to.dir / "media"));

  // Images whose bytes are named rightly but are not of their name's type: refused alike.
  for (const std::string page : {"<html><script>fetch('/ipc/export_list_csv')</script></html>",
                                 "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><script>x()</script></html>"}) {
    // Two pages under two endings make four cases. The second page opens with an XML declaration,
    // as an SVG file may, so that opening alone cannot settle the type.
    for (const char* ext : {".svg", ".png"}) {
      const fs::path planted = dir_ / "planted";
      fs::create_directories(planted);
      // The name is the true hash of the page, so the name check passes and only the check of the
      // content against the ending can refuse it.
      const std::string page_name = util::sha256_hex(page) + ext;
      // The stream is a temporary, closed and flushed at the end of this statement, so the bytes
      // are on disk before write_file reads the folder.
      std::ofstream(planted / page_name, std::ios::binary) << page;
      store::transfer::Bundle b = file->bundle();
      // The reference makes the page an image of the document. The planted folder holds none of
      // the other images, but missing images do not stop an import, so the refusal comes from the
      // page.
      b.topics.at(0).questions.at(0).body_md += " ![](media/" + page_name + ")";
      ASSERT_TRUE(hwx::write_file(dir_ / "planted.hwx", b, planted));
      auto r = to.call("transfer_import", {{"path", (dir_ / "planted.hwx").string()}});
      EXPECT_FALSE(r.ok) << page_name;
      EXPECT_EQ(r.message(), "Bildinhalt passt nicht zu seinem Typ: " + page_name);
      EXPECT_TRUE(to.rows("SELECT id FROM questions").empty());
      EXPECT_TRUE(fs::is_empty(to.dir / "media"));
    }
  }

  // Rows refused after every image was written: neither rows nor images stay.
  store::transfer::Bundle refused = file->bundle();
  // Finds a question by walking the children from the back before looking at the topic's own
  // questions, and gives null if the subtree has none. With children A (one question) and B
  // (empty), B yields null and A's question is returned. It is a std::function because the lambda
  // has to call itself by name.
  std::function<store::transfer::QuestionX*(store::transfer::TopicX&)> last = [&](store::transfer::TopicX& t) {
    for (auto it = t.children.rbegin(); it != t.children.rend(); ++it)
      if (auto* q = last(*it)) return q;
    return t.questions.empty() ? nullptr : &t.questions.back();
  };
  ASSERT_NE(last(refused.topics.at(0)), nullptr);
  last(refused.topics.at(0))->qtype = "essay";
  auto written = hwx::write_file(dir_ / "refused.hwx", refused, from->dir / "media");
  // The file must really contain images; otherwise the empty media folder checked below would say
  // nothing about cleaning up.
  ASSERT_TRUE(written && written->written > 0);
  auto rows_refused = to.call("transfer_import", {{"path", (dir_ / "refused.hwx").string()}});
  EXPECT_FALSE(rows_refused.ok);
  EXPECT_EQ(rows_refused.message().rfind("Unbekannter Fragetyp", 0), 0u) << rows_refused.message();
  EXPECT_TRUE(to.rows("SELECT id FROM questions").empty());
  EXPECT_TRUE(fs::is_empty(to.dir / "media"));

  // The unaltered file goes into the same installation after all the refusals, so it also shows
  // that they left nothing behind that blocks an import or adds to the image count.
  auto good = to.call("transfer_import", {{"path", (dir_ / "a.hwx").string()}});
  ASSERT_TRUE(good.ok) << good.message();
  EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(to.dir / "media"), {})), carried);
  EXPECT_EQ(good.value["topics"], 1);
  // The source column holds the file name without its folder. DISTINCT reduces all questions to a
  // single row, so one question with another source would fail this.
  EXPECT_EQ(to.rows("SELECT DISTINCT source FROM questions"), std::vector<std::string>{"a.hwx"});
}

// A file that lacks an image it refers to still imports, and says how many images the
// media folder lacks after it; an image the folder has already is not missing.
// A file of many records is applied beside the database and copied in: its images are in
// the media folder with its rows, in both forms, and no stage file stays in the folder.
TEST_F(TransferCommands, ALargeFileComesInWithItsImagesAndLeavesNoStageBehind) {
  auto from = source();
  const std::string topic =
      from->rows("SELECT topic_id FROM questions WHERE body_md LIKE '%media/%' OR options_json LIKE '%media/%' LIMIT 1").at(0);
  ASSERT_TRUE(from->call("transfer_export_topic", {{"topicId", std::stoll(topic)}, {"path", (dir_ / "a.hwx").string()}}).ok);
  auto file = hwx::read_file(dir_ / "a.hwx");
  ASSERT_TRUE(file);
  // Needed for the loop over the images further down, which would pass without checking anything
  // if the list were empty.
  ASSERT_FALSE(file->media_names().empty());
  store::transfer::Bundle big = file->bundle();
  store::transfer::TopicX many{.name = "Viele"};
  // The large number of records is what makes this a large file; the real topic with its images
  // stays in the bundle beside them.
  for (int i = 0; i < 5000; ++i)
    many.questions.push_back({.qtype = "open", .title = "Frage " + std::to_string(i), .options_json = json::object()});
  big.topics.push_back(std::move(many));
  for (const char* name : {"big.hwx", "big.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(hwx::write_file(dir_ / name, big, from->dir / "media"));
    Installation to(dir_ / (std::string("to-") + name));
    auto done = to.call("transfer_import", {{"path", (dir_ / name).string()}});
    ASSERT_TRUE(done.ok) << done.message();
    EXPECT_GE(done.value["questions"].get<int>(), 5000);
    // The installation was empty before, so the reported number and the rows in the table must
    // agree exactly.
    EXPECT_EQ(to.rows("SELECT count(*) FROM questions").at(0), std::to_string(done.value["questions"].get<int>()));
    // Only the archive carries images, so only there can the folder be complete after the import.
    if (std::string(name) == "big.hwx") {
      EXPECT_EQ(done.value["media_missing"], 0);
      for (const auto& m : file->media_names()) EXPECT_TRUE(fs::exists(to.dir / "media" / m)) << m;
    }
    // Looks at the data folder itself, not its subfolders: that is where the database lies and
    // where a leftover stage file would be seen.
    for (const auto& e : fs::directory_iterator(to.dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST_F(TransferCommands, ImportsSayHowManyImagesTheyLack) {
  auto from = source();
  const std::string topic =
      from->rows("SELECT topic_id FROM questions WHERE body_md LIKE '%media/%' OR options_json LIKE '%media/%' LIMIT 1").at(0);
  ASSERT_TRUE(from->call("transfer_export_topic", {{"topicId", std::stoll(topic)}, {"path", (dir_ / "a.hwx").string()}}).ok);
  ASSERT_TRUE(from->call("transfer_export_topic", {{"topicId", std::stoll(topic)}, {"path", (dir_ / "a.json").string()}}).ok);
  auto file = hwx::read_file(dir_ / "a.hwx");
  ASSERT_TRUE(file);
  const auto carried = static_cast<int>(file->media_names().size());
  ASSERT_GT(carried, 0);
  const fs::path fewer = dir_ / "fewer";
  fs::create_directories(fewer);
  // Starts at 1, leaving out the image at index 0, so exactly one reference has no file. This is
  // what the size of `missing` confirms.
  for (std::size_t i = 1; i < file->media_names().size(); ++i)
    fs::copy_file(from->dir / "media" / file->media_names()[i], fewer / file->media_names()[i]);
  auto written = hwx::write_file(dir_ / "short.hwx", file->bundle(), fewer);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->missing.size(), 1u);

  Installation to(dir_ / "to");
  auto short_file = to.call("transfer_import", {{"path", (dir_ / "short.hwx").string()}});
  ASSERT_TRUE(short_file.ok) << short_file.message();
  EXPECT_EQ(short_file.value["media_missing"], 1);
  EXPECT_FALSE(to.rows("SELECT id FROM questions").empty());

  // The bare text carries no image: all are missing in a new installation, none where
  // the folder has them.
  Installation bare(dir_ / "bare");
  auto text = bare.call("transfer_import", {{"path", (dir_ / "a.json").string()}});
  ASSERT_TRUE(text.ok) << text.message();
  EXPECT_EQ(text.value["media_missing"], carried);
  // The order of these two imports matters. The full archive first supplies the image the short
  // file lacked; only then does the bare text, which brings no image itself, find all of them in
  // the folder.
  auto whole = to.call("transfer_import", {{"path", (dir_ / "a.hwx").string()}});
  ASSERT_TRUE(whole.ok) << whole.message();
  EXPECT_EQ(whole.value["media_missing"], 0);
  auto again = to.call("transfer_import", {{"path", (dir_ / "a.json").string()}});
  ASSERT_TRUE(again.ok) << again.message();
  EXPECT_EQ(again.value["media_missing"], 0);
}

TEST_F(TransferCommands, PastedImportsAsSamplesAndUnderATarget) {
  auto from = source();
  auto b = store::transfer_export_all_playlists(*from->store);
  ASSERT_TRUE(b);
  const std::string text = store::transfer::write_bundle(*b);
  Installation to(dir_ / "to");
  // Imported as samples, the file is recorded in sample_sets by its first playlist and first
  // topic. The order by entity puts "playlist" before "topic", and dump() turns the numeric ids of
  // the answer into the text that rows() returns.
  auto r = to.call("transfer_import_json", {{"text", text}, {"alsBeispiel", true}});
  ASSERT_TRUE(r.ok) << r.message();
  EXPECT_EQ(to.rows("SELECT entity || ' ' || entity_id FROM sample_sets WHERE set_name = 'fragetypen' ORDER BY entity"),
            (std::vector<std::string>{"playlist " + r.value["first_playlist_id"].dump(),
                                      "topic " + r.value["first_topic_id"].dump()}));
  EXPECT_EQ(to.rows("SELECT count(*) FROM topics WHERE is_sample = 1"), std::vector<std::string>{"1"});

  to.exec("INSERT INTO topics (name, sort_order, created_at, updated_at) VALUES ('Ziel', 0, datetime('now'), datetime('now'))");
  const auto target = std::stoll(to.rows("SELECT id FROM topics WHERE name = 'Ziel'").at(0));
  // The same text is imported a second time into the same installation, now below a topic. The
  // answer's first topic must be a child of the target and not a new root.
  auto under = to.call("transfer_import_json", {{"text", text}, {"targetTopicId", target}});
  ASSERT_TRUE(under.ok) << under.message();
  EXPECT_EQ(to.rows("SELECT parent_id FROM topics WHERE id = " + under.value["first_topic_id"].dump()),
            std::vector<std::string>{std::to_string(target)});
}

}  // namespace
}  // namespace hw::test
