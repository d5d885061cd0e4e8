// The management commands end to end: real HTTP to the loopback bridge in front of the
// real command table, on a store file the test also reads and writes with plain SQL.
#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <xlsxwriter.h>

#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "store/datenordner/datenordner.hpp"
#include "commands/table.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "../support/files.hpp"
#include "../support/store_fixture.hpp"
#include "text/text.hpp"

namespace hw::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

// The answer to one bridge call. body is the parsed JSON, raw the text as it was sent. Both are
// kept because json sorts members by name, so their order and the spacing can be checked on raw
// alone.
struct Reply {
  int status = 0;
  json body;
  std::string raw;
  // The rejection's message (an AppError record) or text (the frame's).
  std::string message() const { return body.is_object() ? body.value("message", "") : body.dump(); }
};

// The application as the commands see it, without windows: titles are ignored, and the data folder
// is the fixture's directory, so that files written by a command land where the test looks for
// them.
class TestApp : public commands::App {
 public:
  explicit TestApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void set_window_titles() override {}
  Result<std::filesystem::path> data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Runs the whole path in one process: post sends a request over a loopback socket, the bridge
// hands it to the dispatcher, and the command from the table works on the store file that the test
// also reads with SQL. Two worker threads serve the bridge while the test thread blocks in post.
class Arms : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-arms-");
    std::filesystem::create_directories(dir_ / "media");
    states_.manage(store_);
    // The type is named so that the object is registered as App; left to deduction it would be
    // registered as TestApp.
    states_.manage<commands::App>(std::make_shared<TestApp>(dir_));
    // The lambda reads running_ when it is called, so a test starts or ends the live session by
    // setting or resetting that member, without a new set-up.
    states_.manage(std::make_shared<commands::SessionQuery>(commands::SessionQuery{[this] { return running_; }}));
    states_.manage(std::make_shared<commands::Runtime>(commands::Runtime{ioc_.get_executor()}));
    dispatcher_ = std::make_unique<commands::Dispatcher>(table_, states_);
    auto b = shell::Bridge::start(ioc_, *dispatcher_, access_, {});
    ASSERT_TRUE(b) << b.error().message();
    bridge_ = std::move(*b);
    // The threads start after the bridge has been checked. If that check ends SetUp early,
    // TearDown still runs and finds no thread to join. With two threads, one blocked handler
    // leaves the other free to serve.
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    // The work guard keeps run() from returning by itself, so the joins would wait forever without
    // stop(). After them no worker can be inside a handler that uses the dispatcher or the bridge.
    ioc_.stop();
    for (auto& t : workers_) t.join();
    dispatcher_.reset();
    bridge_.reset();
    StoreFixture::TearDown();
  }

  // Sends a command as an HTTP POST with the token header and the arguments as JSON body. Socket
  // and io_context are local and used with blocking calls, apart from the ioc_ that the workers
  // run, so each call stands for itself and returns once the answer is complete.
  Reply post(const std::string& command, const json& args) {
    asio::io_context c;
    asio::ip::tcp::socket s(c);
    s.connect({asio::ip::address_v4::loopback(), bridge_->port()});
    // Beast writes HTTP/1.1 as 11. prepare_payload derives the content length from the body, so
    // the body has to be assigned before it.
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(bridge_->port()));
    req.set("X-HallWerk-Token", bridge_->token());
    req.body() = args.dump();
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    // With false as the third argument a text that is not JSON gives a discarded value instead of
    // an exception; the text itself stays readable in raw.
    return Reply{static_cast<int>(res.result_int()), json::parse(res.body(), nullptr, false), res.body()};
  }
  // A call that must succeed; its answer.
  json ok(const std::string& command, const json& args = json::object()) {
    auto r = post(command, args);
    // An EXPECT does not end the test, so after a failure the caller goes on with the error's
    // body; the message printed here shows what really came back.
    EXPECT_EQ(r.status, 200) << command << " " << args.dump() << ": " << r.body.dump();
    return r.body;
  }
  // A call that must be refused by its operation; the error's message.
  std::string refused(const std::string& command, const json& args) {
    auto r = post(command, args);
    // An operation's refusal and an argument the frame rejects both answer with 422, so the status
    // does not tell them apart. That is why callers compare the returned text.
    EXPECT_EQ(r.status, 422) << command << " " << args.dump() << ": " << r.body.dump();
    return r.message();
  }

  // The keys of the (first) record the command answers, in the order they were written.
  std::vector<std::string> keys(const std::string& command, const json& args = json::object()) {
    auto r = post(command, args);
    EXPECT_EQ(r.status, 200) << r.raw;
    // Parsed again from the raw text because ordered_json keeps the members as written. For a list
    // its first element is taken, so the command must answer at least one record; at(0) throws on
    // an empty list.
    auto v = nlohmann::ordered_json::parse(r.raw);
    if (v.is_array()) v = v.at(0);
    std::vector<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
    return out;
  }

  // A finished session with two participants who each answered the question once.
  std::int64_t finished_session(std::int64_t question, std::optional<std::int64_t> playlist = std::nullopt) {
    // The value is spliced into the SQL as text, so an absent playlist has to become the word
    // NULL.
    const auto pl = playlist ? std::to_string(*playlist) : std::string("NULL");
    // ended_at is set and suspended_at stays NULL, which is what lets the session be deleted;
    // tests that need a running or paused one change these two columns afterwards.
    const auto s = insert(
        "INSERT INTO sessions (join_mode, join_code, started_at, ended_at, playlist_id) "
        "VALUES ('anonymous', '123456', '2026-03-02 09:00:00', '2026-03-02 10:00:00', " + pl + ")");
    const auto sq = insert("INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, closed_at) VALUES (" +
                           std::to_string(s) + ", " + std::to_string(question) +
                           ", 0, '2026-03-02 09:05:00', '2026-03-02 09:06:00')");
    // Label and client id differ per participant (P0 with c0, P1 with c1), and each gets one
    // answer given while the question was open. Counts of 2 in the archive checks come from here.
    for (int i = 0; i < 2; ++i) {
      const auto sp = insert("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) VALUES (" +
                             std::to_string(s) + ", 'P" + std::to_string(i) + "', 'c" + std::to_string(i) +
                             "', '2026-03-02 09:01:00')");
      insert("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) VALUES (" +
             std::to_string(sq) + ", " + std::to_string(sp) + ", '{\"choice\":\"a\"}', '2026-03-02 09:05:30')");
    }
    return s;
  }

  // A valid single-choice question that tests vary. options_json is a JSON text inside the JSON,
  // not a nested object, and a question without a topic sends topic_id as null instead of leaving
  // it out.
  json mc_input(std::optional<std::int64_t> topic, const std::string& title) {
    json in{{"topic_id", nullptr},
            {"qtype", "mc_single"},
            {"title", title},
            {"options_json", R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})"}};
    if (topic) in["topic_id"] = *topic;
    return in;
  }

  // Members are destroyed from the last to the first, so the order is a rule: table, states and
  // io_context have to outlive the dispatcher and the bridge, which are built on them.
  commands::Table table_ = commands::build_table();
  commands::States states_;
  shell::PageAccessTable access_;
  asio::io_context ioc_;
  // Keeps run() from returning while no handler is pending, so that the workers last until
  // TearDown.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  std::unique_ptr<shell::Bridge> bridge_;
  std::vector<std::thread> workers_;
  // The live session's id, or empty when none runs. The test thread changes it between two
  // blocking calls, so a command sees the value set before its request.
  std::optional<std::int64_t> running_;
};

TEST_F(Arms, TopicsAreCreatedEditedAndRefusedWithTheirTexts) {
  // The name is trimmed before it is stored, as the later SELECT for "Mechanik" shows. A missing
  // parentId here and a null one on the next line both give a top-level topic.
  const auto a = ok("topic_create", {{"name", "  Mechanik "}});
  const auto b = ok("topic_create", {{"name", "Optik"}, {"parentId", nullptr}});
  const auto child = ok("topic_create", {{"parentId", a}, {"name", "Kräfte"}, {"i18nJson", R"({"en":{"name":"Forces"}})"}});
  auto tree = ok("topics_tree");
  // Three entries although one is a child: the tree comes as a flat list that is linked through
  // parent_id.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0]["id"], b) << "the newest top-level topic comes first";
  EXPECT_EQ(keys("topics_tree"), (std::vector<std::string>{"id", "parent_id", "name", "sort_order", "question_count",
                                                     "time_sum_s", "untimed_count", "archived", "is_sample", "created_at",
                                                     "updated_at", "i18n_json", "scenarios", "note"}));

  EXPECT_EQ(refused("topic_create", {{"name", "   "}}), "Der Themenname darf nicht leer sein");
  // An unknown parent is told apart from a bad name by its code. The whole body is compared, so
  // the record may hold no further member.
  EXPECT_EQ(post("topic_create", {{"parentId", 9999}, {"name", "x"}}).body, json({{"code", "not_found"}, {"message", "Eintrag nicht gefunden"}}));
  // "Neu" would be a valid name, but the broken language versions must stop the whole rename.
  // rfind with start 0 tests for a prefix and leaves open what detail follows it.
  EXPECT_EQ(refused("topic_rename", {{"id", a}, {"name", "Neu"}, {"i18nJson", "{kein json"}})
                .rfind("Sprachfassungen sind kein gültiges JSON", 0),
            0u);
  EXPECT_EQ(text("SELECT name FROM topics WHERE id = ?1", a.get<std::int64_t>()), "Mechanik") << "a refusal changes nothing";
  // child lies under a, so this move would close a loop in which neither topic could be reached
  // from the top.
  EXPECT_EQ(refused("topic_move", {{"id", a}, {"parentId", child}, {"position", 0}}),
            "Ein Thema kann nicht in sein eigenes Unterthema verschoben werden");
  EXPECT_EQ(ok("topic_note_set", {{"id", a}, {"note", " merken "}}), nullptr);
  // b has neither children nor questions: counts are then 0 and the lists are empty arrays, not
  // null.
  EXPECT_EQ(ok("topic_usage", {{"id", b}}),
            json::parse(R"({"subtopics":0,"questions":0,"scenarios":0,"playlist_refs":0,"session_refs":0,)"
                        R"("external_refs":0,"playlist_names":[],"session_list":[]})"));
  // The frame's texts for a missing key and a refused value, before anything runs.
  auto missing = post("topic_rename", {{"name", "x"}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "invalid args `id` for command `topic_rename`: command topic_rename missing required key id");
  // A flag has to be a JSON boolean; 1 is not taken for true.
  EXPECT_EQ(post("topic_archive", {{"id", a}, {"archived", 1}}).status, 422);
}

TEST_F(Arms, QuestionsOfEveryTypeAndTheValidatorsMessages) {
  const auto topic = ok("topic_create", {{"name", "Alles"}});
  // The name has the stored form, 64 characters and an extension, but no such file is created. The
  // hotspot case below is accepted all the same, so creating a question does not need the image to
  // be there.
  const std::string img = "media/" + std::string(64, 'c') + ".png";
  const std::string choices = R"([{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}])";
  const std::string items = R"([{"id":"a","text_md":"eins"},{"id":"b","text_md":"zwei"},{"id":"c","text_md":"drei"}])";
  struct Case {
    std::string qtype, options, body;
  };
  // One valid example for each question type, with its options as text. The loop creates and reads
  // back each of them, so a type added to the application needs a line here and a new count below.
  const std::vector<Case> valid{
      {"open", R"({"max_len":500})", ""},
      {"mc_single", R"({"choices":)" + choices + R"(,"correct":["a"],"shuffle":true})", ""},
      {"mc_multi", R"({"choices":)" + choices + R"(,"correct":["a","b"]})", ""},
      {"numeric", R"({"answer":9.81,"tolerance":0.05,"unit":"m/s²"})", ""},
      {"estimate", R"({"unit":"km","reference":384400})", ""},
      {"order", R"({"items":)" + items + R"(,"correct_order":["a","b","c"]})", ""},
      {"matching", R"({"categories":[{"id":"k1","text_md":"Säuger"},{"id":"k2","text_md":"Vogel"}],)"
                   R"("items":[{"id":"i1","text_md":"Hund","category":"k1"},{"id":"i2","text_md":"Amsel","category":"k2"}]})",
       ""},
      {"poll", R"({"choices":)" + choices + "}", ""},
      {"poll_multi", R"({"choices":)" + choices + "}", ""},
      {"info", R"({})", ""},
      {"cloze", R"({})", "Die Hauptstadt ist {{Berlin}}."},
      {"hotspot", R"({"image":")" + img + R"(","regions":[{"x":0.1,"y":0.2,"w":0.1,"h":0.1}]})", ""},
      {"scale", R"({"statements":[{"id":"s1","text_md":"Tempo"},{"id":"s2","text_md":"Inhalt"}],"min":1,"max":5})", ""},
      {"wordcloud", R"({"max_words":3})", ""},
      {"ranking", R"({"items":)" + items + "}", ""},
      {"budget", R"({"items":)" + items + R"(,"total":100})", ""},
      {"ideas", R"({"max_ideas":3})", ""},
      {"grid", R"({"items":[{"id":"a","text_md":"Kaffee"}],"x_min":"billig","x_max":"teuer","y_min":"kalt","y_max":"heiß"})", ""},
      {"formula", R"({"answers":["2x+1"],"variables":["x"]})", ""},
  };
  ASSERT_EQ(valid.size(), 19u);
  for (const auto& c : valid) {
    // body_md matters for cloze, whose gap stands in the text as {{Berlin}} while its options are
    // empty. The other cases send an empty body.
    json input{{"topic_id", topic}, {"qtype", c.qtype}, {"title", "Frage " + c.qtype}, {"body_md", c.body}, {"options_json", c.options}};
    // The note travels beside the input, not inside it, and comes back without its outer blanks.
    auto r = post("question_create", {{"input", input}, {"note", "  zum Merken  "}});
    ASSERT_EQ(r.status, 200) << c.qtype << ": " << r.body.dump();
    auto q = ok("question_get", {{"id", r.body}});
    EXPECT_EQ(q["qtype"], c.qtype);
    EXPECT_EQ(q["note"], "zum Merken");
    EXPECT_EQ(q.size(), 23u) << "the detail form";
  }
  EXPECT_EQ(ok("question_search", {{"filter", {{"topic_id", topic}}}}).size(), 19u);
  // A query of blanks does not filter everything out. List records have 18 members against the 23
  // of question_get, so a page that needs the full question has to fetch it.
  EXPECT_EQ(ok("question_search", {{"filter", {{"topic_id", topic}, {"query", "   "}}}})[0].size(), 18u) << "the list form";

  // The validator's messages reach the page; nothing is stored.
  struct Bad {
    json input;
    std::string message;
  };
  // Starts from a valid question and replaces top-level members, so each case breaks one rule and
  // its message cannot stem from another fault.
  auto with = [&](json patch) {
    json in = mc_input(topic.get<std::int64_t>(), "T");
    in.update(patch);
    return in;
  };
  const std::vector<Bad> bad{
      {with({{"title", "  "}}), "Der Titel darf nicht leer sein"},
      {with({{"difficulty", 6}}), "Schwierigkeit muss 1–5 sein"},
      {with({{"time_budget_s", 0}}), "Die Bearbeitungszeit muss größer als 0 Sekunden sein"},
      {with({{"qtype", "formula"}, {"options_json", R"({"answers":[]})"}}), "Eine bis zehn Lösungen angeben"},
  };
  // Taken before the refusals and compared after them, so that a question stored by any of the
  // refused calls would show.
  const auto before = integer("SELECT count(*) FROM questions");
  for (const auto& b : bad) EXPECT_EQ(refused("question_create", {{"input", b.input}}), b.message) << b.input.dump();
  EXPECT_EQ(post("question_create", {{"input", with({{"scenario_id", 999}})}}).body["code"], "not_found");
  auto no_options = with(json::object());
  // Without a required member the arguments cannot be read at all. The answer is then a plain JSON
  // string that names the member, not an error record with code and message.
  no_options.erase("options_json");
  auto r = post("question_create", {{"input", no_options}});
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(r.body.is_string() && r.body.get<std::string>().find("options_json") != std::string::npos) << r.body;
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), before);

  const auto id = ok("question_create", {{"input", with(json::object())}});
  // 24 hours are 86400 seconds, so 86401 is the first value above the range.
  EXPECT_EQ(refused("question_time_budget_set", {{"id", id}, {"seconds", 86401}}),
            "Die Planzeit muss zwischen 1 Sekunde und 24 Stunden liegen");
  // The kinds are kept as a set: b, a, b comes back sorted and without the repeat. question_get
  // gives it as JSON text, hence the comparison with a string.
  EXPECT_EQ(ok("question_hinweise_ok_set", {{"id", id}, {"arten", {"b", "a", "b"}}}), nullptr);
  EXPECT_EQ(ok("question_get", {{"id", id}})["hinweise_ok"], R"(["a","b"])");
}

TEST_F(Arms, QuestionGetLiveShowsTheRunningSessionsOrder) {
  json input = mc_input(std::nullopt, "Gemischt");
  std::string many = R"({"shuffle":true,"correct":["a"],"choices":[)";
  // Eight choices, a to h, have 40320 possible orders. A shuffle is thus very unlikely to give
  // back the written one, on which the inequality below relies.
  for (char c = 'a'; c <= 'h'; ++c) many += std::string(c == 'a' ? "" : ",") + R"({"id":")" + c + R"(","text_md":"x"})";
  input["options_json"] = many + "]}";
  const auto id = ok("question_create", {{"input", input}});
  const auto plain = ok("question_get", {{"id", id}});
  EXPECT_EQ(ok("question_get_live", {{"id", id}}), plain) << "no session runs";
  // The inserted row gives the session its id; assigning that id to running_ is what makes it live
  // for the command. Before this line the same call answered the unshuffled question.
  running_ = insert("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '1', datetime('now'))");
  const auto live = ok("question_get_live", {{"id", id}});
  EXPECT_EQ(live, ok("question_get_live", {{"id", id}})) << "one order for the whole session";
  EXPECT_NE(live["options_json"], plain["options_json"]);
  // Shuffling may move choices but not lose any, so all eight are still there.
  EXPECT_EQ(json::parse(live["options_json"].get<std::string>())["choices"].size(), 8u);
}

TEST_F(Arms, ScenariosWithVersions) {
  const auto topic = ok("topic_create", {{"name", "Fall"}});
  const auto s1 = ok("scenario_create", {{"topicId", topic}, {"title", " Lager "}, {"bodyMd", "Text"}, {"i18nJson", "{}"}});
  EXPECT_EQ(ok("scenario_get", {{"id", s1}})["title"], "Lager");
  auto q = mc_input(topic.get<std::int64_t>(), "Mit Fall");
  q["scenario_id"] = s1;
  ok("question_create", {{"input", q}});

  // Making a version creates one scenario and archives another. A blank title has to be noticed
  // before either happens, which the next check confirms on the old one.
  EXPECT_EQ(refused("scenario_new_version", {{"id", s1}, {"title", " "}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}}),
            "Der Titel darf nicht leer sein");
  EXPECT_EQ(ok("scenario_get", {{"id", s1}})["archived"], false) << "a refused version leaves the old one alone";
  // The question created above still uses s1. Once the new version has taken that reference over,
  // the same delete succeeds further down.
  EXPECT_EQ(refused("scenario_delete", {{"id", s1}}),
            "Das Szenario wird von Fragen oder Playlists verwendet und kann nur archiviert werden");

  // moveRefs hands the question from s1 to the new version: the usage of s1 falls from 1 to 0 and
  // that of s2 is 1. Without it the old version would stay in use and could not be deleted below.
  const auto s2 = ok("scenario_new_version",
                     {{"id", s1}, {"title", "Lager 2"}, {"bodyMd", "Neu"}, {"i18nJson", R"({"en":{"title":"Store 2"}})"}, {"moveRefs", true}});
  EXPECT_EQ(ok("scenario_usage", {{"id", s1}}), json::parse(R"({"questions":0,"playlists":0})"));
  EXPECT_EQ(ok("scenario_usage", {{"id", s2}}), json::parse(R"({"questions":1,"playlists":0})"));
  auto old = ok("scenario_get", {{"id", s1}});
  EXPECT_EQ(old["archived"], true);
  EXPECT_EQ(ok("scenario_get", {{"id", s2}})["has_en"], true);
  // The archived s1 is left out unless it is asked for: 1 entry without archived scenarios, 2 with
  // them.
  EXPECT_EQ(ok("scenario_list", {{"topicId", topic}, {"includeArchived", false}}).size(), 1u);
  EXPECT_EQ(ok("scenario_list", {{"topicId", topic}, {"includeArchived", true}}).size(), 2u);
  EXPECT_EQ(ok("scenario_delete", {{"id", s1}}), nullptr);
  // [] is valid JSON but not an object, so it gets a message of its own, different from the one
  // for text that does not parse.
  EXPECT_EQ(refused("scenario_update", {{"id", s2}, {"title", "x"}, {"bodyMd", ""}, {"i18nJson", "[]"}}),
            "Sprachfassungen müssen ein Objekt sein");
}

TEST_F(Arms, PlaylistsWithSectionsBlocksPoolsAndTheNextMarker) {
  const auto topic = ok("topic_create", {{"name", "Stoff"}});
  std::vector<std::int64_t> qs;
  for (int i = 0; i < 3; ++i) qs.push_back(ok("question_create", {{"input", mc_input(topic.get<std::int64_t>(), "F" + std::to_string(i))}}));
  const auto root = ok("playlist_create", {{"name", "Vorlesung 1"}});
  const auto other = ok("playlist_create", {{"name", "Vorlesung 2"}});
  const auto section = ok("playlist_create", {{"parentId", root}, {"name", "Teil A"}});
  const auto block = ok("playlist_create", {{"parentId", root}, {"name", "Block"}});
  EXPECT_EQ(refused("playlist_create", {{"parentId", root}, {"name", " "}}), "Der Name darf nicht leer sein");
  // The same three questions are sent twice. The second call succeeds without adding anything, so
  // the section has 3 items; with the one in the block the tree later counts 4.
  EXPECT_EQ(ok("playlist_add_questions", {{"playlistId", section}, {"questionIds", qs}}), nullptr);
  EXPECT_EQ(ok("playlist_add_questions", {{"playlistId", section}, {"questionIds", qs}}), nullptr);
  // Turns the node into a question block, reported as "complex". The refusal of peer instruction
  // below depends on it.
  EXPECT_EQ(ok("playlist_set_complex", {{"id", block}, {"complex", true}, {"preambleMd", "Vorweg"}, {"i18nJson", "{}"}}), nullptr);
  ok("playlist_add_questions", {{"playlistId", block}, {"questionIds", {qs[0]}}});
  EXPECT_EQ(post("playlist_set_complex", {{"id", block}, {"complex", true}}).body,
            "invalid args `i18nJson` for command `playlist_set_complex`: command playlist_set_complex missing required key i18nJson");
  EXPECT_EQ(ok("playlist_set_pool", {{"id", section}, {"n", 2}}), nullptr);
  // Neither refusal touches the pool: 501 is not capped at 500 and 2.5 is not rounded. The tree
  // below still shows 2.
  EXPECT_EQ(refused("playlist_set_pool", {{"id", section}, {"n", 501}}), "Die Poolgröße liegt zwischen 0 und 500");
  EXPECT_EQ(post("playlist_set_pool", {{"id", section}, {"n", 2.5}}).status, 422);
  // The marker is kept at the root and has to name a node of the same playlist. section lies under
  // root, so the next call with the other root is refused.
  EXPECT_EQ(ok("playlist_set_next", {{"rootId", root}, {"nodeId", section}}), nullptr);
  EXPECT_EQ(refused("playlist_set_next", {{"rootId", other}, {"nodeId", section}}), "Die Marke muss in derselben Playlist liegen");
  // Node and new parent are the same here: a node counts as part of its own subtree.
  EXPECT_EQ(refused("playlist_move", {{"id", block}, {"parentId", block}, {"position", 0}}),
            "Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden");

  auto tree = ok("playlist_tree", {{"rootId", root}});
  ASSERT_EQ(tree["nodes"].size(), 3u);
  EXPECT_EQ(tree["items"].size(), 4u) << "a second add without erneut adds nothing";
  // The nodes are told apart by id, so this loop does not depend on their order. With three nodes,
  // what is neither root nor section is the block.
  for (const auto& n : tree["nodes"]) {
    if (n["id"] == root) {
      EXPECT_EQ(n["next_node_id"], section);
    } else if (n["id"] == section) {
      EXPECT_EQ(n["pool_n"], 2);
    } else {
      EXPECT_EQ(n["kind"], "complex");
    }
  }
  // Looks up the one item of the block by its playlist. If there were none the lambda would give
  // null, and the next call would not be refused for the expected reason.
  const auto in_block = [&] {
    for (const auto& i : tree["items"])
      if (i["playlist_id"] == block) return i["id"];
    return json();
  }();
  EXPECT_EQ(refused("playlist_item_set_pi", {{"id", in_block}, {"pi", true}}),
            "Peer Instruction gibt es nicht für Fragen in einem Fragenblock");
  EXPECT_EQ(refused("playlist_items_set_priority", {{"ids", {in_block}}, {"priority", 4}}), "Priorität muss 1, 2 oder 3 sein");
  // Leaving nodeId out is the way to clear the marker; the tree then shows null at the root.
  EXPECT_EQ(ok("playlist_set_next", {{"rootId", root}}), nullptr);
  EXPECT_EQ(ok("playlist_roots")[0].size(), 18u);
  EXPECT_EQ(ok("playlist_tree", {{"rootId", root}})["nodes"][0]["next_node_id"], nullptr);
}

TEST_F(Arms, AbsentQuestionsCoursesAndItemsAreNotFoundNotADatabaseFault) {
  const auto topic = ok("topic_create", {{"name", "Stoff"}});
  const auto q = ok("question_create", {{"input", mc_input(topic.get<std::int64_t>(), "F")}});
  const auto root = ok("playlist_create", {{"name", "Vorlesung"}});
  const auto course = ok("course_create", {{"name", "Kurs"}, {"semester", "WS"}, {"description", ""}});
  ok("playlist_add_questions", {{"playlistId", root}, {"questionIds", {q}}});
  const auto item = ok("playlist_tree", {{"rootId", root}})["items"][0]["id"];
  // The tables of this fresh store hold a handful of rows with small ids, so 9999 belongs to none
  // of them.
  constexpr std::int64_t gone = 9999;
  // Each case sends a single absent id, in turn as question, playlist, course, topic or item, with
  // the other ids real. The answer can then be caused by that one id. The commands have to turn it
  // into the not-found text themselves instead of passing on a foreign key error.
  const std::pair<const char*, json> cases[] = {
      {"playlist_add_questions", {{"playlistId", root}, {"questionIds", {gone}}}},
      {"playlist_add_questions", {{"playlistId", root}, {"questionIds", {gone}}, {"erneut", true}}},
      {"playlist_add_questions", {{"playlistId", gone}, {"questionIds", {q}}}},
      {"playlist_set_meta", {{"id", root}, {"courseId", gone}}},
      {"playlist_set_meta", {{"id", root}, {"topicId", gone}}},
      {"playlist_duplicate", {{"id", root}, {"newCourseId", gone}}},
      {"playlist_item_replace_with_new", {{"itemId", gone}, {"input", mc_input(topic.get<std::int64_t>(), "N")}}},
      {"participant_add", {{"courseId", gone}, {"name", "Ada"}}},
      {"participants_import_list", {{"courseId", gone}, {"entries", json::array({json{{"name", "Ada"}}})}}},
      {"course_duplicate", {{"id", gone}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(std::string(command) + " " + args.dump());
    EXPECT_EQ(refused(command, args), "Eintrag nicht gefunden");
  }
  // The language holds for the whole process, as the command runs on another thread than this
  // call. It is set back at once because the other tests expect German texts; being an EXPECT, the
  // check between cannot skip that step.
  i18n::set_language("en");
  EXPECT_EQ(refused("playlist_add_questions", {{"playlistId", root}, {"questionIds", {gone}}}), "Entry not found");
  i18n::set_language("de");
  // Nothing of the refused calls stayed behind.
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items"), 1);
  // Some refused calls were to create something first: the replacement carried a valid new
  // question, the duplicate a new playlist. The counts of 1 show that neither is left behind.
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM participants"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM playlists"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM courses"), 1);

  // The item's question replaced by a new one: the item now shows it, the old one stays.
  const auto fresh = ok("playlist_item_replace_with_new", {{"itemId", item}, {"input", mc_input(std::nullopt, "Neu")}});
  EXPECT_EQ(integer("SELECT question_id FROM playlist_items WHERE id = ?1", item.get<std::int64_t>()),
            fresh.get<std::int64_t>());
  EXPECT_EQ(text("SELECT title FROM questions WHERE id = ?1", fresh.get<std::int64_t>()), "Neu");
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 2);
  (void)course;
}

TEST_F(Arms, CoursesWithParticipantListsImportedFromCsvAndXlsx) {
  // The first date has the right form but no such day exists; the second is a real day written
  // without leading zeros. Both get the same text with the rejected value in front.
  for (const std::string bad : {"2027-02-30", "2027-2-3"})
    EXPECT_EQ(refused("course_create", {{"name", "P"}, {"semester", ""}, {"description", ""}, {"purgeAfter", bad}}),
              bad + ": keine gültige Löschfrist — bitte ein Datum im Format JJJJ-MM-TT angeben");
  EXPECT_EQ(refused("course_create", {{"name", " "}, {"semester", ""}, {"description", ""}}), "Der Kursname darf nicht leer sein");
  // A blank purgeAfter counts as not given: it is stored as null and not refused as a bad date.
  const auto id = ok("course_create", {{"name", " Physik I "}, {"semester", "WS"}, {"description", ""}, {"purgeAfter", " "}});
  auto list = ok("course_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Physik I");
  EXPECT_EQ(list[0]["purge_after"], nullptr);
  // A course's language versions know "name" but not "title". One unknown field refuses the whole
  // update, so the new name is not stored either.
  EXPECT_NE(refused("course_update", {{"id", id}, {"name", "x"}, {"semester", ""}, {"description", ""}, {"i18nJson", R"({"en":{"title":"x"}})"}})
                .find("unbekanntes Feld"),
            std::string::npos);
  EXPECT_EQ(text("SELECT name FROM courses WHERE id = ?1", id.get<std::int64_t>()), "Physik I") << "nothing stored";

  const auto csv = dir_ / "liste.csv";
  // The file starts with a UTF-8 byte order mark. It must not stick to the first heading, which
  // the preview expects as plain "Vorname".
  std::ofstream(csv) << "\xEF\xBB\xBFVorname;Nachname;Matrikel\nAda;Lovelace;1815\nAlan;Turing;1912\n";
  const auto text = ok("read_table_file", {{"path", csv.string()}});
  auto preview = ok("csv_preview", {{"text", text}});
  EXPECT_EQ(preview["headers"], json({"Vorname", "Nachname", "Matrikel"}));
  EXPECT_EQ(preview["total"], 2);
  // As a list, the map assigns columns by position: columns 0 and 1 together form the name (Ada
  // and Lovelace become "Ada Lovelace"), column 2 gives import_ref, and null marks a field the
  // file does not have.
  auto entries = ok("csv_extract", {{"text", text}, {"map", {0, 1, 2, nullptr, nullptr}}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "Ada Lovelace");
  EXPECT_EQ(entries[0]["import_ref"], "1815");
  // The map may also be an object with named columns, as used for the workbook below. A negative
  // column is refused there, not read as "no such column".
  EXPECT_EQ(post("csv_extract", {{"text", text}, {"map", {{"name_col", -1}}}}).status, 422);
  // The answer counts the people newly added: 2 at first, then 0 for the same entries, without an
  // error.
  EXPECT_EQ(ok("participants_import_list", {{"courseId", id}, {"entries", entries}}), 2);
  EXPECT_EQ(ok("participants_import_list", {{"courseId", id}, {"entries", entries}}), 0) << "already on the list";

  const auto xlsx = dir_ / "liste.xlsx";
  lxw_workbook* wb = workbook_new(xlsx.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  worksheet_write_string(ws, 0, 0, "Name", nullptr);
  worksheet_write_string(ws, 0, 1, "Mail", nullptr);
  worksheet_write_string(ws, 1, 0, "Grace Hopper", nullptr);
  worksheet_write_string(ws, 1, 1, "grace@example.org", nullptr);
  // workbook_close writes the file and frees the workbook, so nothing can be read before it and wb
  // must not be used after it.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  // The same command reads text files and workbooks and answers text in both cases, so extracting
  // and importing follow one path from here on.
  const auto sheet = ok("read_table_file", {{"path", xlsx.string()}});
  auto more = ok("csv_extract", {{"text", sheet}, {"map", {{"name_col", 0}, {"email_col", 1}}}});
  EXPECT_EQ(ok("participants_import_list", {{"courseId", id}, {"entries", more}}), 1);
  EXPECT_EQ(post("participants_import_list", {{"courseId", id}, {"entries", {{{"email", "x"}}}}}).status, 422);

  auto people = ok("participant_list", {{"courseId", id}});
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(people[1]["display_name"], "Alan Turing") << "by name";
  EXPECT_EQ(people[2]["email"], "grace@example.org");
  // The name decides: a null importRef does not set her apart from the listed Ada Lovelace with
  // 1815. The count below stays at 3, two from the text file and one from the workbook.
  EXPECT_EQ(refused("participant_add", {{"courseId", id}, {"name", "Ada Lovelace"}, {"importRef", nullptr}}),
            "Ada Lovelace: steht schon auf der Teilnehmerliste");
  EXPECT_EQ(ok("course_list")[0]["participant_count"], 3);
}

TEST_F(Arms, DeletedIntoTheTrashAndRestored) {
  const auto topic = ok("topic_create", {{"name", "Weg"}});
  const auto q = ok("question_create", {{"input", mc_input(topic.get<std::int64_t>(), "Verschwinde")}});
  EXPECT_EQ(ok("question_delete", {{"id", q}}), nullptr);
  auto trash = ok("papierkorb_list");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(keys("papierkorb_list"), (std::vector<std::string>{"id", "art", "titel", "geloescht_am", "endet_am", "zeilen"}));
  EXPECT_EQ(trash[0]["art"], "question");
  EXPECT_EQ(trash[0]["titel"], "Verschwinde");
  EXPECT_GE(trash[0]["zeilen"].get<int>(), 1);
  // A new question takes the rowid; the restored one comes back under a new one.
  const auto taker = insert("INSERT INTO questions (id, qtype, title, options_json, created_at, updated_at) VALUES (" +
                            q.dump() + ", 'open', 'Neu', '{}', datetime('now'), datetime('now'))");
  EXPECT_EQ(ok("papierkorb_restore", {{"id", trash[0]["id"]}}), nullptr);
  // The old id now belongs to another question, so the restored one is looked for above it.
  EXPECT_EQ(text("SELECT title FROM questions WHERE id > ?1", taker), "Verschwinde");
  EXPECT_EQ(text("SELECT title FROM questions WHERE id = ?1", taker), "Neu");
  EXPECT_EQ(integer("SELECT count(DISTINCT uid) FROM questions"), 2) << "each keeps a uid of its own";
  // Restoring uses up the trash entry, so it cannot be done twice and cannot create a second copy.
  EXPECT_EQ(refused("papierkorb_restore", {{"id", trash[0]["id"]}}), "Nicht mehr im Papierkorb");

  // A session of a playlist, then the playlist: the session needs the playlist first.
  const auto pl = ok("playlist_create", {{"name", "Woche 3"}});
  const auto session = finished_session(taker, pl.get<std::int64_t>());
  EXPECT_EQ(ok("session_delete", {{"id", session}}), nullptr);
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 0);
  EXPECT_EQ(ok("playlist_delete", {{"id", pl}}), nullptr);
  trash = ok("papierkorb_list");
  // The latest deletion comes first: the playlist is entry 0, the session entry 1. The indices
  // below rely on this order.
  ASSERT_EQ(trash.size(), 2u);
  EXPECT_EQ(trash[0]["art"], "playlist");
  EXPECT_EQ(trash[1]["art"], "session");
  EXPECT_EQ(trash[1]["titel"].get<std::string>().rfind("Woche 3 · ", 0), 0u) << trash[1]["titel"];
  // The session's row refers to a playlist that lies in the trash itself, so the refusal can name
  // what to restore first. The two restores below follow that order; swapped, the session's would
  // be refused again.
  EXPECT_EQ(refused("papierkorb_restore", {{"id", trash[1]["id"]}}),
            "Wiederherstellen nicht möglich — inzwischen fehlt etwas, worauf der Eintrag verweist: stellen Sie zuerst "
            "„Woche 3“ aus dem Papierkorb wieder her");
  EXPECT_EQ(integer("SELECT count(*) FROM sessions"), 0) << "a refusal leaves everything as it was";
  EXPECT_EQ(ok("papierkorb_restore", {{"id", trash[0]["id"]}}), nullptr);
  EXPECT_EQ(ok("papierkorb_restore", {{"id", trash[1]["id"]}}), nullptr);
  // Nothing took the freed ids in the meantime, so session and playlist return under their old
  // ones and the link still fits. The question restored earlier shows the other case.
  EXPECT_EQ(integer("SELECT playlist_id FROM sessions WHERE id = ?1", session), pl.get<std::int64_t>());
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 2);
  EXPECT_EQ(ok("archive_sessions")[0]["answer_count"], 2);

  // Once the playlist is gone for good, the session comes back without it.
  ok("session_delete", {{"id", session}});
  ok("playlist_delete", {{"id", pl}});
  trash = ok("papierkorb_list");
  // Removes the playlist's entry itself. With nothing left that could be restored first, the rule
  // changes from refusing to dropping the link, and the session comes back with NULL.
  EXPECT_EQ(ok("papierkorb_delete", {{"id", trash[0]["id"]}}), nullptr);
  EXPECT_EQ(ok("papierkorb_restore", {{"id", trash[1]["id"]}}), nullptr);
  EXPECT_EQ(value("SELECT playlist_id FROM sessions WHERE id = ?1", session), std::nullopt);

  // Retention and emptying.
  EXPECT_EQ(ok("papierkorb_frist"), 30);
  // 0 and 3651 lie just outside the range; 3650, set below, is its highest value and must be
  // accepted.
  for (int bad : {0, 3651})
    EXPECT_EQ(refused("papierkorb_frist_set", {{"tage", bad}}), "Die Löschfrist muss zwischen 1 und 3650 Tagen liegen");
  EXPECT_EQ(ok("papierkorb_frist_set", {{"tage", 3650}}), 3650);
  EXPECT_EQ(ok("papierkorb_frist"), 3650);
  ok("topic_delete_deep", {{"id", topic}});
  // The deleted topic is the one entry left, since the earlier ones were restored or removed. It
  // took its question along in the same entry, so 1 is answered: entries are counted, not rows.
  EXPECT_EQ(ok("papierkorb_empty"), 1);
  EXPECT_EQ(ok("papierkorb_empty"), 0);
}

TEST_F(Arms, TheArchiveOfAFinishedSession) {
  const auto q = ok("question_create", {{"input", mc_input(std::nullopt, "Archivfrage")}});
  const auto s = finished_session(q);
  auto list = ok("archive_sessions", {{"courseId", nullptr}});
  ASSERT_EQ(list.size(), 1u);
  // Compared as an ordered list, so a renamed, added or moved member fails here and not first in a
  // page that reads it.
  EXPECT_EQ(keys("archive_sessions"), (std::vector<std::string>{"id", "course_id", "course_name", "playlist_name", "playlist_i18n_json",
                                                     "playlist_root_id", "join_mode", "join_code", "started_at", "ended_at",
                                                     "suspended_at", "question_count", "participant_count", "answer_count"}));
  EXPECT_EQ(list[0]["participant_count"], 2);
  EXPECT_EQ(list[0]["answer_count"], 2);
  auto detail = ok("archive_session_detail", {{"id", s}});
  ASSERT_EQ(detail["questions"].size(), 1u);
  EXPECT_EQ(detail["questions"][0]["title"], "Archivfrage");
  EXPECT_EQ(detail["participant_ids"].size(), 2u);
  EXPECT_EQ(post("archive_session_detail", {{"id", 999}}).body["code"], "not_found");
  EXPECT_EQ(ok("archive_session_qa", {{"id", s}}), json::array());

  const auto sq = detail["questions"][0]["session_question_id"];
  const auto sp = detail["participant_ids"][0];
  // 101 is the first whole number above the range. The valid call below adds a comment, which this
  // one leaves out, so a grade can be sent without one.
  EXPECT_EQ(refused("archive_grade_answer", {{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"grade", 101}}),
            "Die Wertung liegt zwischen 0 und 100 %");
  EXPECT_EQ(ok("archive_grade_answer", {{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"grade", 50}, {"comment", "halb"}}), nullptr);
  // 60 characters are the longest name accepted, 61 the first refused. The letters used take one
  // byte each, so characters and bytes agree in this case.
  EXPECT_EQ(refused("archive_cluster_answer", {{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"name", std::string(61, 'x')}}),
            "Ein Gruppenname hat höchstens 60 Zeichen");
  EXPECT_EQ(ok("archive_cluster_answer", {{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"name", std::string(60, 'x')}}), nullptr);
  EXPECT_EQ(post("archive_exclude_answer", {{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"excluded", 1}}).status, 422);
  EXPECT_EQ(ok("archive_exclude_answer", {{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"excluded", true}}), nullptr);
  // Excluding takes the answer out of the count without deleting it: of the two answers one is
  // left in the list.
  EXPECT_EQ(ok("archive_sessions")[0]["answer_count"], 1);
  EXPECT_EQ(ok("archive_exclude_question", {{"sessionQuestionId", sq}, {"excluded", true}}), nullptr);
  EXPECT_EQ(ok("archive_session_detail", {{"id", s}, {"lang", "en"}})["questions"][0]["excluded"], true);

  // A running or paused session is not deleted, and leaves no trash entry.
  exec("UPDATE sessions SET ended_at = NULL WHERE id = " + std::to_string(s));
  EXPECT_EQ(refused("session_delete", {{"id", s}}), "Eine laufende oder unterbrochene Session lässt sich nicht löschen");
  // This session has an end time but is also suspended. suspended_at outweighs ended_at, so it
  // still counts as open and is refused like the running one.
  exec("UPDATE sessions SET ended_at = datetime('now'), suspended_at = datetime('now') WHERE id = " + std::to_string(s));
  EXPECT_EQ(refused("session_delete", {{"id", s}}), "Eine laufende oder unterbrochene Session lässt sich nicht löschen");
  // The check of the session's state has to come before anything is moved; a refused delete must
  // not leave an entry from which the session could be restored a second time.
  EXPECT_EQ(ok("papierkorb_list"), json::array());
  EXPECT_EQ(post("session_delete", {{"id", 999}}).body["code"], "not_found");
}

TEST_F(Arms, UploadsAndSamplesDuringARunningSession) {
  const auto q = ok("question_create", {{"input", mc_input(std::nullopt, "Datei")}});
  const auto s = finished_session(q);
  // The session has answers but no uploaded files, so the counts are 0 and the overview is empty.
  // Saving still succeeds and answers its full record.
  EXPECT_EQ(ok("uploads_count", {{"sessionId", s}}), 0);
  EXPECT_EQ(ok("uploads_overview"), json::array());
  EXPECT_EQ(ok("uploads_delete"), json({0, 0}));
  EXPECT_EQ(keys("uploads_save", {{"sessionId", s}, {"ziel", dir_.string()}, {"anonym", true}}),
            (std::vector<std::string>{"ordner", "dateien", "fehlend"}));

  // A running session of a sample course keeps its samples.
  const auto course = insert("INSERT INTO courses (name, semester, description, is_sample, created_at) VALUES ('Beispiel', '', '', 1, datetime('now'))");
  // The row ties the course to the set "standard", the name that samples_remove is given below.
  exec("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('course', " + std::to_string(course) + ", 'standard')");
  running_ = insert("INSERT INTO sessions (join_mode, join_code, started_at, course_id) VALUES ('anonymous', '1', datetime('now'), " +
                    std::to_string(course) + ")");
  EXPECT_EQ(refused("samples_remove", {{"set", "standard"}}).rfind("Gerade läuft eine Session mit diesen Beispielen.", 0), 0u);
  EXPECT_EQ(integer("SELECT count(*) FROM courses WHERE id = ?1", course), 1);
  EXPECT_EQ(refused("samples_status", {{"set", "anders"}}), "Unbekannter Beispiel-Satz");
  // The session's row stays in the table without an end time. Resetting running_ alone lifts the
  // block, so it is the live state that counts and not the row.
  running_.reset();
  // The default -1 makes a missing member fail the check, as it can be no real count.
  EXPECT_EQ(ok("samples_remove", {{"set", "standard"}}).value("courses", -1), 1);
}

TEST_F(Arms, QrCodesAndTheSmallSettings) {
  const auto svg = ok("qr_svg_for", {{"data", "https://example.org"}}).get<std::string>();
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // The largest QR code holds 2953 bytes, so 5000 letters cannot fit. The command answers an empty
  // text instead of an error, and the page has to expect that.
  EXPECT_EQ(ok("qr_svg_for", {{"data", std::string(5000, 'a')}}), "");
  EXPECT_EQ(ok("stats_mindestgroesse"), 5);
  // 0 and 101 lie just outside the range from 1 to 100. The upper end is accepted below and
  // answered as the new value.
  for (int bad : {0, 101})
    EXPECT_EQ(refused("stats_mindestgroesse_set", {{"n", bad}}), "Die Mindestgröße muss zwischen 1 und 100 Personen liegen");
  EXPECT_EQ(ok("stats_mindestgroesse_set", {{"n", 100}}), 100);
  EXPECT_EQ(ok("stats_pattern_questions"), json::array());
}

TEST_F(Arms, QuestionsImportedFromATableLandAsPreviewed) {
  const auto topic = ok("topic_create", {{"parentId", nullptr}, {"name", "Import"}});
  const auto tmpl = dir_ / "vorlage.xlsx";
  // The template the application writes itself serves as the input, so a change to its columns
  // that the import does not follow fails here.
  EXPECT_EQ(ok("import_table_template", {{"path", tmpl.string()}, {"lang", "de"}}), nullptr);
  const auto text = ok("read_table_file", {{"path", tmpl.string()}}).get<std::string>();
  EXPECT_EQ(keys("import_preview", {{"format", "auto"}, {"text", text}}),
            (std::vector<std::string>{"qtype", "title", "body_md", "options_json", "solution_md", "valid", "error",
                                      "time_budget_s", "tags", "row"}));
  const auto preview = ok("import_preview", {{"format", "auto"}, {"text", text}});
  ASSERT_EQ(preview.size(), 9u);
  // Rows are counted as in the spreadsheet: row 1 holds the headings, so the first question stands
  // in row 2.
  EXPECT_EQ(preview[0]["row"], 2);
  EXPECT_EQ(preview[1]["time_budget_s"], nullptr);
  EXPECT_EQ(ok("import_commit", {{"topicId", topic}, {"format", "auto"}, {"text", text}, {"source", "vorlage.xlsx"}}), 9);
  // Builds from each preview the row that the import should have written, columns joined with |
  // and a missing time as NULL. Two columns follow rules of the import: tags get "import" in
  // front, so "x" becomes "import, x" and no tags become "import", and source is the file name
  // passed to import_commit.
  std::vector<std::string> previewed;
  for (const auto& r : preview)
    previewed.push_back(r["qtype"].get<std::string>() + "|" + r["title"].get<std::string>() + "|" +
                        r["body_md"].get<std::string>() + "|" + r["options_json"].get<std::string>() + "|" +
                        r["solution_md"].get<std::string>() + "|" +
                        (r["time_budget_s"].is_null() ? "NULL" : std::to_string(r["time_budget_s"].get<int>())) + "|" +
                        (r["tags"] == "" ? std::string("import") : "import, " + r["tags"].get<std::string>()) +
                        "|vorlage.xlsx");
  EXPECT_EQ(rows("SELECT qtype, title, body_md, options_json, solution_md, time_budget_s, tags, source FROM questions "
                 "WHERE topic_id = " + std::to_string(topic.get<std::int64_t>()) + " ORDER BY sort_order"),
            previewed);
  // The format describes the text, which has already been read out of the workbook at this point,
  // so xlsx is not a valid name here.
  EXPECT_EQ(refused("import_commit", {{"topicId", topic}, {"format", "xlsx"}, {"text", text}}),
            "Unbekanntes Importformat: xlsx");
  std::vector<std::int64_t> chosen;
  for (const auto& id : rows("SELECT id FROM questions ORDER BY sort_order")) chosen.push_back(std::stoll(id));
  const auto out = ok("questions_export_table", {{"questionIds", chosen}, {"path", (dir_ / "fragen.xlsx").string()}, {"lang", "en"}});
  EXPECT_EQ(out, (json{{"skipped", json::array()}, {"written", 9}}));
  // An id that does not exist fails the whole export; it is not listed under "skipped" next to the
  // questions that could be written.
  EXPECT_EQ(post("questions_export_table", {{"questionIds", {999999}}, {"path", (dir_ / "x.xlsx").string()}, {"lang", "en"}})
                .body.value("code", ""),
            "not_found");
}

TEST_F(Arms, CourseRecordsCarryTheirVariantsAsText) {
  EXPECT_EQ(post("course_list", json::object()).raw, "[]");
  ok("course_create", {{"name", "Ohne"}, {"semester", "WS"}, {"description", ""}});
  ok("course_create",
     {{"name", "Mit"}, {"semester", "SS"}, {"description", "d"}, {"i18nJson", R"({"en":{"name":"Say \"hi\""}})"}});
  const auto r = post("course_list", json::object());
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), 2u);
  for (const auto& c : r.body) {
    ASSERT_TRUE(c["i18n_json"].is_string());
    EXPECT_EQ(c["participant_count"], 0);
    EXPECT_TRUE(c.contains("updated_at") && c.contains("purge_after"));
  }
  // The order of the list is not under test, so the two records are picked by name.
  const auto& without = r.body[0]["name"] == "Ohne" ? r.body[0] : r.body[1];
  const auto& with = r.body[0]["name"] == "Ohne" ? r.body[1] : r.body[0];
  // A course without variants carries the text {}, not null, so a page can parse the member
  // without a check.
  EXPECT_EQ(without["i18n_json"], "{}");
  EXPECT_EQ(without["description"], "");
  EXPECT_TRUE(without["purge_after"].is_null());
  EXPECT_EQ(json::parse(with["i18n_json"].get<std::string>())["en"]["name"], "Say \"hi\"");
  // The variants are a JSON text within JSON, so a quote in the name is escaped twice: as \" in
  // the stored text and as \\\" in the response.
  EXPECT_NE(r.raw.find(R"("i18n_json":"{\"en\":{\"name\":\"Say \\\"hi\\\"\"}}")"), std::string::npos) << r.raw;
  // None of the values contains a colon followed by a blank, so a hit could come from the
  // formatting alone.
  EXPECT_EQ(r.raw.find(": "), std::string::npos) << "compact";
}


TEST_F(Arms, ABackupFolderIsMergedWithItsImages) {
  const auto topic = ok("topic_create", {{"name", "Hier"}});
  const auto backup = dir_ / "Sicherung";
  std::filesystem::create_directories(backup / "media");
  // Taken after "Hier" exists and before the two sides differ. Both then share this topic, and
  // each gains one of its own below.
  ASSERT_TRUE(store().backup_to(backup / "hallwerk.db"));
  // Beside the database: an image this side lacks, one it has, and files that must not
  // come in (a page named as an image, bytes of another name, names of no stored form).
  const auto bild = test::png_file("bild"), hier = test::png_file("hier");
  std::ofstream(backup / "media" / bild.name) << bild.bytes;
  std::ofstream(dir_ / "media" / hier.name) << hier.bytes;
  // The same image name as on this side but with other bytes. The merge must not overwrite the
  // local file, which is read back at the end.
  std::ofstream(backup / "media" / hier.name) << "dort";
  const std::string page = "<html><script>fetch('/ipc/export_list_csv')</script></html>";
  // The first two names fit the digest of their bytes, so a check of the name alone would let the
  // page in; the content has to be looked at. The third has the stored form but not the digest of
  // its bytes. The last three have no stored form: a free name, upper-case letters and a second
  // extension.
  const std::vector<std::pair<std::string, std::string>> planted{
      {util::sha256_hex(page) + ".svg", page},
      {util::sha256_hex(page) + ".png", page},
      {std::string(64, 'a') + ".png", bild.bytes},
      {"bild.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>"},
      {text::to_upper(bild.name), bild.bytes},
      {bild.name + ".html", bild.bytes},
  };
  for (const auto& [name, bytes] : planted) std::ofstream(backup / "media" / name) << bytes;
  ok("topic_create", {{"name", "Nur hier"}});
  {
    // The inner scope closes this store again before the merge opens the same file.
    auto other = store::Store::open(backup / "hallwerk.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->with_lock([](store::Connection& c) { return c.exec("INSERT INTO topics (name) VALUES ('Nur dort')"); }));
  }

  EXPECT_EQ(refused("bestand_zusammenfuehren", {{"pfad", (dir_ / "fehlt.db").string()}}), "Die gewählte Datei gibt es nicht");
  EXPECT_EQ(refused("bestand_zusammenfuehren", {{"pfad", backup.string()}}), "Die gewählte Datei gibt es nicht");
  // The path takes a detour through ".", so comparing the two paths as text would miss that they
  // are the same file. Merging the open database with itself has to be refused.
  EXPECT_EQ(refused("bestand_zusammenfuehren", {{"pfad", (dir_ / "." / "hallwerk.db").string()}}),
            "Das ist die geöffnete Datenbank selbst");
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 2) << "nothing merged";

  // Expected for the topics: "Hier" is on both sides and counts as gleich, "Nur dort" is neu, and
  // "Nur hier" exists on this side alone and appears in none of the counts.
  const auto r = post("bestand_zusammenfuehren", {{"pfad", (backup / "hallwerk.db").string()}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // "Hier" moved down a place when "Nur hier" came to the top: still the same topic.
  EXPECT_EQ(r.body["tabellen"]["topics"], (json{{"neu", 1}, {"gleich", 1}, {"uebersprungen", 0}}));
  EXPECT_EQ(r.body["entdoppelt"], 0);
  // Checked on the raw text because the parsed body no longer knows the order: tables first with
  // answers leading, entdoppelt last.
  EXPECT_EQ(r.raw.rfind("{\"tabellen\":{\"answers\":{\"neu\":0,\"gleich\":0,\"uebersprungen\":0},", 0), 0u) << r.raw;
  EXPECT_NE(r.raw.find("},\"entdoppelt\":0}"), std::string::npos) << r.raw;
  // Local topics keep their ids, and the one from the backup is added with the next one, so it
  // comes last.
  EXPECT_EQ(rows("SELECT name FROM topics ORDER BY id"), (std::vector<std::string>{"Hier", "Nur hier", "Nur dort"}));
  EXPECT_EQ(topic.get<std::int64_t>(), integer("SELECT id FROM topics WHERE name = 'Hier'"));
  // The images the data folder lacked came along; its own stayed.
  EXPECT_EQ(test::slurp(dir_ / "media" / bild.name), bild.bytes);
  EXPECT_EQ(test::slurp(dir_ / "media" / hier.name), hier.bytes);
  for (const auto& [name, bytes] : planted) EXPECT_FALSE(std::filesystem::exists(dir_ / "media" / name)) << name;
  // The copy before the merge holds the state before it.
  std::vector<std::filesystem::path> before;
  // The file name ends in a varying part, so the copy is searched for by its prefix. Exactly one
  // may be found although three calls were refused before: a refused merge makes no copy.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename().string().starts_with("hallwerk.vor-zusammenfuehren-")) before.push_back(e.path());
  }
  ASSERT_EQ(before.size(), 1u);
  auto copy = store::open_read_only(before[0]);
  ASSERT_TRUE(copy);
  // Two topics, "Hier" and "Nur hier"; after the merge the open store has three, so the copy was
  // made first.
  EXPECT_EQ(copy->query_value<std::int64_t>("SELECT count(*) FROM topics")->value_or(0), 2);
}

TEST_F(Arms, DataFolderStatusCountsBackupAndTheChoiceReorderingsBackup) {
  namespace dn = store::datenordner;
  // Registered here and not in SetUp because the other tests do without a data folder. With
  // nullopt no folder is set, which the status reports as "aus".
  states_.manage(dn::open_working_copy(std::nullopt, dir_, "PC", "user"));
  EXPECT_EQ(keys("datenordner_status"), (std::vector<std::string>{"lage", "ordner", "quelle", "arbeit", "sperre",
                                                                    "gesichert", "konfliktkopie", "fehler", "beiseite"}));
  EXPECT_EQ(ok("datenordner_status")["lage"], "aus");
  insert("INSERT INTO topics (name) VALUES ('Eigenes')");
  // The topic inserted by SQL is the single record in the store. The raw text is compared, which
  // fixes the order of the members too.
  EXPECT_EQ(post("datenordner_bestand", json::object()).raw, R"({"fragen":0,"themen":1,"kurse":0,"sessions":0,"playlists":0})");

  const std::string backup = ok("bestand_sichern", {{"ziel", (dir_ / "sicherungen").string()}}).get<std::string>();
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(backup) / "hallwerk.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(backup) / "LIESMICH.txt"));

  const auto q = ok("question_create", {{"input", mc_input(std::nullopt, "Reihe")}}).get<std::int64_t>();
  // reihenfolge lists the choice ids in their new order. The question was created with a, b, so b,
  // a is a real change: one question is changed and a backup is written.
  auto r = ok("questions_reorder_choices", {{"aenderungen", {{{"id", q}, {"reihenfolge", {"b", "a"}}}}}});
  EXPECT_EQ(r["geaendert"], 1);
  EXPECT_EQ(std::filesystem::path(r["sicherung"].get<std::string>()).parent_path(), dir_) << "beside the working copy";
  // With an empty list nothing is changed and no backup is named, so a caller must not take the
  // path for granted.
  EXPECT_EQ(ok("questions_reorder_choices", {{"aenderungen", json::array()}}).dump(), R"({"geaendert":0,"sicherung":""})");
  // No data folder is connected, so there are no two states to choose between.
  EXPECT_THAT(refused("datenordner_diesen_stand", json::object()), ::testing::HasSubstr("Nichts zu entscheiden"));
}

// A decision that is not a text is refused in the frame's words for an argument, before
// the package is read.
TEST_F(Arms, TakeoverDecisionsOfAWrongTypeAreRefusedInTheFramesWords) {
  const std::string pre = "invalid args `entscheidungen` for command `staffelstab_uebernehmen`: ";
  // The decisions may be a map or a list that gives its at most two parts by position. The cases
  // put a number and a boolean where a text belongs, add a third part, and send a bare number;
  // each message names its own fault.
  const struct {
    json decisions;
    std::string fault;
  } cases[] = {
      {{{"wertung", {{"q1", 5}}}}, "invalid type: integer `5`, expected a string"},
      {json::array({json::object(), {{"t1", true}}}), "invalid type: boolean `true`, expected a string"},
      {json::array({json::object(), json::object(), json::object()}), "invalid length 3, expected at most 2 elements"},
      {json(7), "invalid type, expected a sequence or a map"},
  };
  // The package named here does not exist. If the file were opened first, the answer would be
  // about the file and not about the argument.
  for (const auto& c : cases)
    EXPECT_EQ(refused("staffelstab_uebernehmen", {{"path", (dir_ / "fehlt.hwx").string()}, {"entscheidungen", c.decisions}}),
              pre + c.fault)
        << c.decisions.dump();
}

}  // namespace
}  // namespace hw::test
