// The data-folder commands as the cockpit calls them: refusals before anything is
// closed, the restart sequence (a recorded restart instead of an exec), the arrangement
// the next start finds, setting up, taking over, leaving, the own-material count and the
// backup folder.
#include "commands/datenordner.hpp"
#include "commands/frame.hpp"
#include "commands/table.hpp"
#include "rig.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// Two computers share one clock and one folder, and commands act on the one started last, because
// `start` registers its state and store anew. Tests drive the commands by name through the table
// and then look at the files they leave.
class FolderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_language("en");
    // The parent exists but the data folder in it does not, so a first start on it finds nothing
    // there.
    fs::create_directories(root_ / "share");
    table_ = commands::build_table();
    // The first callback counts requests to end a session, the second counts restarts. A real
    // restart would not return; here the callback comes back with a text, and the command then
    // answers with a failure. Tests below therefore expect `ok` to be false where a restart was
    // reached and check `restarts_` as well.
    states_.manage(std::make_shared<commands::Neustart>(commands::Neustart{[this] { ++ended_; },
                                                                          [this] {
                                                                            ++restarts_;
                                                                            return std::string("recorded");
                                                                          }}));
    // Reads `running_` at each call, so a test can start or end a session simply by changing the
    // member.
    states_.manage(std::make_shared<commands::SessionQuery>(commands::SessionQuery{[this] { return running_; }}));
  }
  void TearDown() override { i18n::set_language("de"); }

  // Starts `c` on `folder` and registers its state and store for the commands.
  dn::Lage start(Computer& c, const std::optional<fs::path>& folder, dn::Quelle q = dn::Quelle::eigen) {
    const auto l = c.start(folder, q);
    states_.manage(c.state);
    // The computer keeps ownership of its store, so this pointer has an empty deleter; a normal
    // one would destroy the store twice.
    states_.manage(std::shared_ptr<store::Store>(c.store.get(), [](store::Store*) {}));
    return l;
  }
  struct Reply {
    bool ok;
    json body;
    // The answer text as sent, for tests that compare its exact form, including the order of the
    // keys.
    std::string raw;
    // Takes the message from an error object; any other kind of answer is returned as its JSON
    // text.
    std::string message() const { return body.is_object() ? body.value("message", "") : body.dump(); }
  };
  // The answer is written into a local variable and read as soon as `run` returns, so this works
  // for commands that answer before returning.
  Reply call(const std::string& name, const json& args = json::object()) {
    const auto* e = table_.find(name);
    EXPECT_TRUE(e) << name;
    commands::Answer answer;
    e->run(commands::Call{commands::Invocation{name, *commands::Payload::json(args.dump()), "cockpit",
                                               [&](commands::Answer a) { answer = std::move(a); }},
                          &states_});
    return Reply{answer.ok, json::parse(answer.json), answer.json};
  }

  // Declared before the computers, which take its path and the clock on construction. Members are
  // destroyed in reverse order, so the directory is removed after both computers are gone.
  TempDir root_{"hw-dn-cmd-"};
  Clock clock_;
  fs::path F_ = root_ / "share" / "HallWerk";
  Computer a_{"PC-A", "ann", clock_, root_.path()};
  Computer b_{"PC-B", "bob", clock_, root_.path()};
  commands::Table table_;
  commands::States states_;
  int restarts_ = 0;
  std::optional<std::int64_t> running_;
  int ended_ = 0;
};

TEST_F(FolderCommands, ChoosingIsRefusedBeforeAnythingIsClosed) {
  a_.make_own_database("A1");
  // Starting on an empty folder does not fill it; setting up is a command of its own.
  ASSERT_EQ(start(a_, F_), dn::Lage::leer);
  ASSERT_TRUE(call("datenordner_einrichten").ok);
  // Any session id here makes the command refuse, before it looks at closing or restarting.
  running_ = 5;
  auto r = call("datenordner_waehlen", {{"pfad", (root_ / "other").string()}, {"einrichten", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.message(), ::testing::StartsWith("A session is running right now."));
  running_.reset();
  // With no session running, the next refusal concerns the path: a folder inside the program's own
  // directory.
  r = call("datenordner_waehlen", {{"pfad", (a_.app / "inside").string()}, {"einrichten", false}});
  EXPECT_EQ(r.message(), "The data folder must not be inside HallWerk's own directory");
  EXPECT_FALSE(a_.state->geschlossen) << "nothing closed";
  EXPECT_TRUE(fs::exists(F_ / "sperre.json"));
  EXPECT_EQ(restarts_, 0);

  // When IT sets the folder, both choosing and leaving are refused, whatever path is given.
  start(a_, F_, dn::Quelle::it);
  EXPECT_EQ(call("datenordner_waehlen", {{"pfad", "/x"}, {"einrichten", false}}).message(),
            "This data folder is set by IT");
  EXPECT_EQ(call("datenordner_verlassen").message(), "This data folder is set by IT");
}

TEST_F(FolderCommands, ChoosingAnEmptyFolderToSetUpRestartsIntoIt) {
  a_.make_own_database("A1");
  const MediaFile kBild = png_file("bild");
  spit(a_.app / "media" / kBild.name, kBild.bytes);
  ASSERT_EQ(start(a_, std::nullopt), dn::Lage::aus);
  // The chosen path is the parent; the command appends the `HallWerk` subfolder, and the stored
  // choice names that full path.
  auto r = call("datenordner_waehlen", {{"pfad", (root_ / "share").string()}, {"einrichten", true}});
  EXPECT_FALSE(r.ok);  // the recorded restart came back
  EXPECT_EQ(restarts_, 1);
  EXPECT_GE(ended_, 1) << "a running session is ended first";
  // The flag `true` marks the set-up as pending. The command itself sets nothing up; the next
  // start does.
  EXPECT_EQ(*dn::read_wahl(a_.app / "datenordner-wahl.json"), (dn::Wahl{dn::path_text(F_), true}));

  // The next start finds the choice and sets the folder up.
  auto chosen = dn::chosen_folder(a_.app);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(start(a_, chosen->first, chosen->second), dn::Lage::verbunden);
  // The set-up brings the image from the program's media directory along with the database and
  // takes the lock.
  for (const std::string& f : std::vector<std::string>{"hallwerk.db", "stand.json", "sperre.json", "LIESMICH-HallWerk.txt", "media/" + kBild.name})
    EXPECT_TRUE(fs::exists(F_ / f)) << f;
  EXPECT_EQ(slurp(F_ / "LIESMICH-HallWerk.txt"),
            "This folder is the HallWerk data folder (database, images).\r\n"
            "Please do not change it by hand. HallWerk works on a local copy and\r\n"
            "saves here on exit and every five minutes.\r\n");
  // The flag is cleared once the set-up is done, so later starts simply connect.
  EXPECT_FALSE(dn::read_wahl(a_.app / "datenordner-wahl.json")->einrichten);
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), std::vector<std::string>{"A1"});

  // Set up once: the command now answers the status and writes nothing.
  const auto stand = slurp(F_ / "stand.json");
  auto again = call("datenordner_einrichten");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.body["lage"], "verbunden");
  EXPECT_EQ(slurp(F_ / "stand.json"), stand);
}

TEST_F(FolderCommands, AChoiceFileThatCannotBeWrittenIsReported) {
  a_.make_own_database("A1");
  ASSERT_EQ(start(a_, std::nullopt), dn::Lage::aus);
  // The choice is first written beside its target under the name with `.neu`, which is why a
  // directory of that name stops the write.
  const fs::path wahl = a_.app / "datenordner-wahl.json";
  // A directory where the temporary file goes: the write fails, even for root.
  const fs::path blocker = a_.app / "datenordner-wahl.json.neu";
  fs::create_directories(blocker);
  const std::pair<const char*, std::string> langs[] = {
      {"de", "Die Wahl des Datenordners ließ sich nicht in „" + dn::path_text(wahl) + "“ speichern: "},
      {"en", "The choice of data folder could not be saved to “" + dn::path_text(wahl) + "”: "}};
  // The same failure is provoked in both languages; the path is part of the expected text, and
  // what follows it is the system's reason.
  for (const auto& [lang, text] : langs) {
    i18n::set_language(lang);
    auto r = call("datenordner_waehlen", {{"pfad", (root_ / "share").string()}, {"einrichten", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body["code"], "io");
    EXPECT_THAT(r.message(), ::testing::StartsWith(text)) << lang;
  }
  i18n::set_language("en");
  EXPECT_THAT(call("datenordner_waehlen", {{"pfad", (root_ / "share").string()}, {"einrichten", true}}).message(),
              ::testing::EndsWith(". The current folder stays in use."));
  EXPECT_EQ(restarts_, 0) << "no restart into the old choice";
  // The choice has to be stored before anything is closed. After the failure the old folder is
  // still open and no choice file exists.
  EXPECT_FALSE(a_.state->geschlossen);
  EXPECT_FALSE(fs::exists(wahl));

  // At start the pending set-up still runs; the flag that could not be cleared is reported.
  fs::remove(blocker);
  // The blocker is taken away just long enough to store a pending set-up, then put back so that
  // clearing the flag fails at the start.
  ASSERT_TRUE(dn::write_wahl(wahl, dn::Wahl{dn::path_text(F_), true}));
  fs::create_directories(blocker);
  EXPECT_EQ(start(a_, F_), dn::Lage::verbunden);
  ASSERT_TRUE(a_.setup_error);
  EXPECT_THAT(*a_.setup_error, ::testing::StartsWith(langs[1].second));
  // The folder is connected although the flag is still set, so a later start meets the flag again;
  // the start after the blocker is gone reports no error.
  EXPECT_TRUE(dn::read_wahl(wahl)->einrichten);
  fs::remove(blocker);
  EXPECT_EQ(start(a_, F_), dn::Lage::verbunden);
  EXPECT_FALSE(a_.setup_error);
}

TEST_F(FolderCommands, APendingSetUpWaitsForAReachableFolder) {
  a_.make_own_database("A1");
  const fs::path far = "/no-such-drive-hw/HallWerk";
  ASSERT_TRUE(dn::write_wahl(a_.app / "datenordner-wahl.json", dn::Wahl{far.string(), true}));
  EXPECT_EQ(start(a_, far), dn::Lage::unerreichbar);
  // An unreachable folder leaves the flag set, so the set-up is not lost and can happen once the
  // folder is back.
  EXPECT_TRUE(dn::read_wahl(a_.app / "datenordner-wahl.json")->einrichten);
  // Reachable and holding a database already: the flag goes, nothing is set up.
  spit(F_ / "hallwerk.db", "");
  spit(F_ / "LIESMICH-HallWerk.txt", "");
  // What remains is the readme without a database. The folder then counts as incomplete and not as
  // empty, so the set-up is dropped and no new database is created there.
  fs::remove(F_ / "hallwerk.db");
  ASSERT_TRUE(dn::write_wahl(a_.app / "datenordner-wahl.json", dn::Wahl{F_.string(), true}));
  EXPECT_EQ(start(a_, F_), dn::Lage::unvollstaendig);
  EXPECT_FALSE(dn::read_wahl(a_.app / "datenordner-wahl.json")->einrichten);
  EXPECT_FALSE(fs::exists(F_ / "hallwerk.db"));
}

TEST_F(FolderCommands, LeavingSavesLastAndKeepsTheChoiceWhenThatFailed) {
  // The comma makes the start run before the call. Without a data folder, leaving gets the same
  // refusal as for a folder set by IT.
  EXPECT_EQ((start(a_, std::nullopt), call("datenordner_verlassen").message()), "This data folder is set by IT");
  a_.make_own_database("A1");
  ASSERT_EQ(start(a_, F_), dn::Lage::leer);
  ASSERT_TRUE(call("datenordner_einrichten").ok);
  // The start above was given the folder directly, so a choice file has to be written here for the
  // test to see whether it is kept or removed.
  ASSERT_TRUE(dn::write_wahl(a_.app / "datenordner-wahl.json", dn::Wahl{F_.string(), false}));

  // Another computer's lock appears: the last save is a conflict, the choice stays.
  ASSERT_TRUE(dn::write_sperre(F_ / "sperre.json", dn::Sperre{"PC-B", "bob", 1, clock_.now}));
  // The new topic is the unsaved work that the last save would have to bring to the folder.
  a_.add_topic("A2");
  EXPECT_FALSE(call("datenordner_verlassen").ok);
  // The restart happens even though the save failed; keeping the choice file means the next start
  // returns to the same folder and the topic is not left behind.
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(fs::exists(a_.app / "datenordner-wahl.json"));
  EXPECT_EQ(a_.status().lage, dn::Lage::konflikt);
  EXPECT_THAT(call("datenordner_verlassen").message(), ::testing::StartsWith("The data folder is not connected"));

  // Connected again (the working copy in step, its unsaved mark kept): leaving saves last,
  // then the choice and the folder record go and the lock is released.
  fs::remove(F_ / "sperre.json");
  ASSERT_EQ(start(a_, F_), dn::Lage::verbunden);
  EXPECT_TRUE(a_.state->ungesichert);
  EXPECT_FALSE(call("datenordner_verlassen").ok);
  EXPECT_FALSE(fs::exists(a_.app / "datenordner-wahl.json"));
  EXPECT_FALSE(fs::exists(a_.app / "datenordner.json"));
  EXPECT_FALSE(fs::exists(F_ / "sperre.json"));
  // A2, added during the conflict, has now reached the folder's database through the last save.
  EXPECT_EQ(topics_in(F_ / "hallwerk.db"), (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(FolderCommands, TakingTheFoldersStateHappensAtTheNextStart) {
  a_.make_own_database("A1");
  ASSERT_EQ(start(a_, F_), dn::Lage::leer);
  ASSERT_TRUE(call("datenordner_einrichten").ok);
  // A quits first, so B meets two differing databases and not a lock.
  a_.quit();
  b_.make_own_database("B1");
  // Both sides hold own material, A1 in the folder and B1 on this computer, so the start connects
  // to neither and waits for a decision.
  ASSERT_EQ(start(b_, F_), dn::Lage::zwei_staende);
  EXPECT_EQ(call("datenordner_uebernehmen").body["lage"], "zwei_staende") << "not locked: unchanged";
  // The decision is only recorded here and leads to a restart; the databases are exchanged when
  // `start` runs next.
  EXPECT_FALSE(call("datenordner_ordner_stand").ok);
  EXPECT_EQ(restarts_, 1);
  ASSERT_EQ(start(b_, F_), dn::Lage::verbunden);
  EXPECT_EQ(topics_in(b_.db()), std::vector<std::string>{"A1"});
  bool aside = false;
  for (auto& e : fs::directory_iterator(b_.app))
    aside = aside || e.path().filename().string().starts_with("hallwerk.vor-datenordner-");
  EXPECT_TRUE(aside) << "B's own state is set aside, not lost";
  for (const char* cmd : {"datenordner_ordner_stand", "datenordner_diesen_stand"})
    EXPECT_EQ(call(cmd).message(), "Nichts zu entscheiden") << cmd << " while connected";
}

TEST_F(FolderCommands, TakingOverAFreshLockNamesThisComputer) {
  a_.make_own_database("A1");
  ASSERT_EQ(start(a_, F_), dn::Lage::leer);
  ASSERT_TRUE(call("datenordner_einrichten").ok);
  // B has only sample material, so there is nothing to decide between and the start reports A's
  // lock, as A is still running.
  b_.make_sample_database();
  ASSERT_EQ(start(b_, F_), dn::Lage::gesperrt);
  // Moving the clock sets the time of taking over apart from the time of A's lock, so the
  // comparison below shows that both times are written anew.
  clock_.now += 60;
  auto r = call("datenordner_uebernehmen");
  ASSERT_TRUE(r.ok);
  // Taking over a lock needs no restart: the same call answers with the connected state.
  EXPECT_EQ(r.body["lage"], "verbunden");
  EXPECT_TRUE(r.body["sperre"].is_null());
  EXPECT_EQ(*dn::read_sperre(F_ / "sperre.json"), (dn::Sperre{"PC-B", "bob", clock_.now, clock_.now}));
}

TEST_F(FolderCommands, OwnMaterialIsCountedWithoutSamples) {
  a_.make_own_database("own topic");
  ASSERT_EQ(start(a_, std::nullopt), dn::Lage::aus);
  // The rows mix own and sample material. Topic 101 is not marked itself but lies under sample
  // topic 100, and session 1 belongs to the demo course while session 2 has no course.
  ASSERT_TRUE(a_.store->with_lock([](store::Connection& c) {
    return c.exec(
        "INSERT INTO topics (id, name, is_sample) VALUES (100, 'sample', 1);"
        "INSERT INTO topics (id, parent_id, name) VALUES (101, 100, 'inside sample');"
        "INSERT INTO courses (id, name, semester, is_sample, created_at) VALUES (1, 'own', 'WS', 0, 'now'),"
        " (2, 'demo', 'WS', 1, 'now');"
        "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES"
        " (1, 101, 'open', 'in sample', 'now', 'now'), (2, NULL, 'open', 'never asked', 'now', 'now'),"
        " (3, NULL, 'open', 'asked in a demo course', 'now', 'now');"
        "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES"
        " (1, 2, 'anonymous', '1', '2026-01-01'), (2, NULL, 'anonymous', '2', '2026-01-01');"
        "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (1, 3, 0);");
  }));
  auto r = call("datenordner_bestand");
  ASSERT_TRUE(r.ok) << r.message();
  // Question 2 counts; question 1 lies in a sample topic and question 3 was asked in a demo
  // course. Of the topics only "own topic" counts, of the courses only the first, and of the
  // sessions only the one without a course.
  EXPECT_EQ(r.raw, R"({"fragen":1,"themen":1,"kurse":1,"sessions":1,"playlists":0})");
}

TEST_F(FolderCommands, BackupFoldersTakeTheNextFreeName) {
  a_.make_own_database("A1");
  ASSERT_EQ(start(a_, std::nullopt), dn::Lage::aus);
  // The state takes the test clock, so the date in the folder names is fixed by the next line and
  // not by the day the test runs.
  a_.state->uhr = clock_.uhr();
  clock_.now = 1773014400;  // 2026-03-09 00:00 UTC
  const fs::path target = root_ / "backups";
  // A plain file occupies the name with suffix 2, so the second backup has to go on to 3.
  spit(target / "HallWerk-Sicherung-2026-03-09-2", "a file takes the name too");
  std::vector<std::string> made;
  for (int i = 0; i < 2; ++i) {
    auto r = call("bestand_sichern", {{"ziel", target.string()}});
    ASSERT_TRUE(r.ok) << r.message();
    made.push_back(fs::path(r.body.get<std::string>()).filename().string());
  }
  // The first backup has no suffix, and numbering starts at 2.
  EXPECT_EQ(made, (std::vector<std::string>{"HallWerk-Sicherung-2026-03-09", "HallWerk-Sicherung-2026-03-09-3"}));
  std::vector<std::string> inside;
  for (auto& e : fs::directory_iterator(target / made[0])) inside.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"LIESMICH.txt", "hallwerk.db"})) << "no media folder without images";
  EXPECT_EQ(topics_in(target / made[0] / "hallwerk.db"), std::vector<std::string>{"A1"});
}

}  // namespace
}  // namespace hw::test
