// The session manager end to end: prepare, start, a participant over /ws, the windows'
// events, the current-session answer, the end; and what a failed start leaves behind.
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "../server/rig.hpp"
#include "live/instant.hpp"
#include "live/session_store.hpp"
#include "manager_fixture.hpp"
#include "session/state/store_write.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// Whether nothing listens on any port of the range. Asked by connecting, not by binding:
// a client socket of another test may hold one of these ports as its own end, which
// would make a bind fail though no server is there.
bool range_free(std::uint16_t first) {
  boost::asio::io_context io;
  // Four ports, as many as the failed-start test blocks. A single accepted connection is enough to
  // call the range taken.
  for (std::uint16_t p = first; p < first + 4; ++p) {
    // With an error code a refused connection, the expected case here, does not throw.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket s(io);
    s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), p), ec);
    if (!ec) return false;
  }
  return true;
}

// The cockpit's list of phones with an outdated app comes from what the server learns
// at each join.
TEST_F(ManagerTest, TheCockpitListsThePhonesWithAnOutdatedApp) {
  auto info = prepare(args());
  ASSERT_TRUE(info) << info.error().message();
  Phone current, outdated;
  ASSERT_TRUE(current.open(info->port));
  current.send(join_frame(device(1), info->code));
  ASSERT_EQ(current.next_tag(), "state");
  ASSERT_TRUE(outdated.open(info->port));
  // Written by hand to send an empty caps list, which is what puts this phone on the list. The
  // phone that joined through join_frame must stay off it.
  outdated.send(R"({"v":2,"t":"join","d":{"client_id":")" + device(2) + R"(","session_code":")" + info->code +
                R"(","caps":[]}})");
  ASSERT_EQ(outdated.next_tag(), "state");
  // Before the first state event this gives null, whose app_stale is null as well, so the wait
  // below simply tries again.
  auto last_snapshot = [&] {
    auto states = sink_.named("session://state");
    return states.empty() ? json() : json::parse(states.back().payload);
  };
  ASSERT_TRUE(eventually([&] { return last_snapshot()["app_stale"] == json::array({device(2)}); }))
      << last_snapshot()["app_stale"];
  // A held part: the newest message that carries it says it.
  json files_stale;
  // Not each state message has to carry files_stale, so the loop keeps the value of the last one
  // that does. If none did, the value would stay null and differ from the empty array.
  for (const auto& m : sink_.named("session://state"))
    if (const json state = json::parse(m.payload); state.contains("files_stale")) files_stale = state["files_stale"];
  EXPECT_EQ(files_stale, json::array()) << "no relay: every device has the files";
}

// Follows one session from prepare to end and checks each stage in three places: the manager's
// answers, the database and the events the windows receive.
TEST_F(ManagerTest, PreparedSessionTakesAnAnswerOverTheServerAndEndsWithItStored) {
  EXPECT_FALSE(mgr_->is_running());
  // Without a session the answer is the JSON text null, not an empty string.
  EXPECT_EQ(live::current_session_json(*mgr_), "null");

  auto info = prepare(args());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(std::regex_match(info->code, std::regex("[0-9]{6}")));
  // The slash, the letter, the slash and six digits make the nine characters compared.
  EXPECT_EQ(info->join_url.substr(info->join_url.size() - 9), "/j/" + info->code);
  // The range was free, so the server takes its first port.
  EXPECT_EQ(info->port, mgr_->options().first_port);
  EXPECT_NE(info->qr_svg.find("<svg"), std::string::npos);
  EXPECT_FALSE(info->saal_url);
  const std::string page = live::join_info_json(*info);
  // Compared as text because parsing would lose the order of the members: code stands first, and
  // the two saal members close the object as nulls.
  EXPECT_TRUE(page.find(R"({"code":)") == 0 && page.find(R"(,"saal_url":null,"saal_qr_svg":null})") != std::string::npos)
      << page;

  const auto id = mgr_->running_session_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(text("SELECT join_code FROM sessions WHERE id = ?1", *id), info->code);
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = ?1", *id), 1);
  ASSERT_FALSE(sink_.named("cockpit://show-live").empty());

  // Live questions are numbered from 1 within the session, so 1 is the only question prepared
  // here.
  open_question(1);
  Phone phone;
  ASSERT_TRUE(phone.open(info->port));
  phone.send(join_frame(device(1), info->code));
  ASSERT_EQ(phone.next_tag(), "state");
  phone.send(answer_frame(1, "sub-1", R"({"value":"42"})"));
  std::string tag;
  // Other frames may arrive before the acknowledgement. The limit of ten makes the test fail
  // instead of reading on without end.
  for (int i = 0; i < 10 && tag != "answer_ack"; ++i) tag = phone.next_tag();
  ASSERT_EQ(tag, "answer_ack");

  // The acknowledgement to the phone and the event to the windows travel separately, so the event
  // may arrive a little later.
  ASSERT_TRUE(eventually([&] { return !sink_.named("session://answer_in").empty(); }));
  const json answer = json::parse(sink_.named("session://answer_in").front().payload);
  EXPECT_EQ(answer["sq_id"], 1);
  EXPECT_EQ(answer["payload"], json::parse(R"({"value":"42"})"));
  EXPECT_TRUE(answer["time_taken_s"].is_null() || answer["time_taken_s"].is_number());
  ASSERT_TRUE(eventually([&] { return !sink_.named("session://presence").empty(); }));
  EXPECT_EQ(json::parse(sink_.named("session://presence").front().payload)["connected"], true);
  ASSERT_TRUE(eventually([&] { return !sink_.named("session://state").empty(); }));

  const json current = json::parse(live::current_session_json(*mgr_));
  std::vector<std::string> keys;
  // A JSON object is walked in sorted key order, so the list below is alphabetical and a new
  // member has to be added at its sorted place.
  for (auto it = current.begin(); it != current.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"beamer_only", "code", "course_id", "join_mode", "join_url", "pause_talk",
                                            "paused", "playlist_id", "probe", "qr_svg", "question_lang", "relay",
                                            "relay_connected", "saal_qr_svg", "saal_url", "session_id"}));
  EXPECT_EQ(current["session_id"], *id);
  EXPECT_EQ(current["relay"], false);
  EXPECT_TRUE(current["saal_url"].is_null());
  EXPECT_TRUE(current["course_id"].is_null());
  EXPECT_EQ(current["join_url"].get<std::string>().substr(0, 7), "http://");

  const auto before = std::chrono::steady_clock::now();
  run(live::end_session(*mgr_, sink_));
  // The end holds back for at least end_grace, which the fixture sets to 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - before, mgr_->options().end_grace);
  EXPECT_FALSE(mgr_->is_running());
  // coalesce turns a missing end time into an empty string, so anything else proves that the end
  // was recorded.
  EXPECT_NE(text("SELECT coalesce(ended_at, '') FROM sessions WHERE id = ?1", *id), "");
  EXPECT_EQ(integer("SELECT count(*) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
                    "WHERE sq.session_id = ?1",
                    *id),
            1);
  // Checked at once and without eventually: when end_session returns, the tasks must already have
  // finished and the ports must be closed.
  EXPECT_EQ(mgr_->tasks_alive(), 0u);
  EXPECT_TRUE(range_free(mgr_->options().first_port));
  EXPECT_TRUE(sink_.named("session://pause").empty());  // it was not paused
  // Asking for the engine after the end gives an error with a message for the user.
  auto engine = mgr_->engine();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().message(), "Keine laufende Session");
}

// Each fallible step of the start, failing: the error names the step, no session runs,
// the writer, engine and forwarder have ended and no port stays bound; a session that
// ran before is still the running one.
TEST_F(ManagerTest, AFailedStartLeavesNothingRunning) {
  // error_start is only the beginning of the message, since what follows may depend on the system.
  // An empty tune leaves the start data as it is.
  struct Case {
    const char* name;
    std::function<void(live::SessionStart&)> tune;
    std::string error_start;
    bool block_ports = false;
  };
  // The roster case asks for verified joining without naming a course. The media folder case is
  // recognised by its name in the loop, so renaming it here alone would disable its setup.
  const std::vector<Case> cases = {
      {"roster", [](live::SessionStart& s) { s.join_mode = "verified"; }, "„Name + Matrikelnummer“"},
      {"media folder", {}, "App-Datenverzeichnis: ", false},
      {"server", {}, "Server-Start fehlgeschlagen: ", true},
  };
  // This session runs on the fixture's manager throughout and must come out of each failure
  // unchanged.
  auto first = prepare(args());
  ASSERT_TRUE(first) << first.error().message();
  const auto running = mgr_->running_session_id();
  const std::uint16_t running_port = first->port;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t alive_before = mgr_->tasks_alive();
    // A second manager, so that the first session keeps running beside the failures.
    live::SessionManager::Options o = mgr_->options();
    // The copied options still name the ports of the running session. A fresh range keeps a
    // conflict with it from being the cause of a failure.
    o.first_port = free_port_range();
    if (std::string(c.name) == "media folder") {
      o.app_dir = []() -> Result<std::filesystem::path> { return fail(AppError::invalid("kein HOME")); };
    }
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> blockers;
    boost::asio::io_context io;
    if (c.block_ports) {
      // All four ports are occupied, so the server cannot fall back to a later one in its range.
      for (std::uint16_t p = o.first_port; p < o.first_port + 4; ++p) {
        auto a = std::make_unique<boost::asio::ip::tcp::acceptor>(io);
        a->open(boost::asio::ip::tcp::v4());
        a->bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), p));
        a->listen();
        blockers.push_back(std::move(a));
      }
    }
    live::SessionManager other(o);
    live::SessionStart st;
    // Calls the start directly and borrows the running session's row, so prepare's check for a
    // running session plays no part.
    st.session_id = *running;
    st.code = "123456";
    st.join_mode = "anonymous";
    st.state = session::SessionState::create("123456", {});
    // Applied last, so a case can override the values above, as "roster" does with the join mode.
    if (c.tune) c.tune(st);
    auto r = live::start_live_session(other, sink_, std::move(st));
    ASSERT_FALSE(r);
    // Position 0 means the message begins with the expected text.
    EXPECT_EQ(r.error().message().find(c.error_start), 0u) << r.error().message();
    EXPECT_FALSE(other.is_running());
    // A failed start may return before its tasks have wound down, so the count is given time to
    // reach zero.
    EXPECT_TRUE(eventually([&] { return other.tasks_alive() == 0; })) << other.tasks_alive();
    // The blockers accept connections themselves, so range_free would report them. Once they are
    // closed, it shows only what the failed start left open.
    blockers.clear();
    EXPECT_TRUE(range_free(o.first_port));
    // The failure on the other manager must change neither the running session nor its number of
    // tasks.
    EXPECT_EQ(mgr_->running_session_id(), running);
    EXPECT_EQ(mgr_->tasks_alive(), alive_before);
  }
  EXPECT_FALSE(range_free(running_port));  // the first session's server still listens
}

// Covers both ways to a second start: prepare refuses while a session runs, whereas
// start_live_session called directly replaces the running one.
TEST_F(ManagerTest, ASecondStartIsRefusedOrReplacesTheFirst) {
  auto first = prepare(args());
  ASSERT_TRUE(first);
  const auto first_id = mgr_->running_session_id();
  // Kept from before the replacement, so that the test can watch the old engine close.
  auto first_engine = mgr_->engine();
  ASSERT_TRUE(first_engine);

  auto again = prepare(args());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Es läuft bereits eine Session — zuerst in der Live-Session beenden");
  // The language is a global setting, so it goes back to German afterwards for the tests that
  // compare German messages.
  i18n::set_language("en");
  EXPECT_EQ(prepare(args()).error().message(), "A session is already running — end it in the live session first");
  i18n::set_language("de");

  // A start that skipped the check replaces the session: the old engine ends and only
  // the new record remains.
  live::SessionStart st;
  // The replacement reuses the first session's row; the new code is what tells the two apart.
  st.session_id = *first_id;
  st.code = "654321";
  st.join_mode = "anonymous";
  st.state = session::SessionState::create("654321", {});
  auto second = live::start_live_session(*mgr_, sink_, std::move(st));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(second->port, first->port);
  // with() runs the function on the running session's record and hands back its result.
  EXPECT_EQ(mgr_->with([](live::RunningSession& s) { return s.code; }), "654321");
  EXPECT_TRUE(eventually([&] { return first_engine->closed(); }));
  // Assigning an error drops the last hold this test has on the old engine before the tasks are
  // counted.
  first_engine = fail(AppError::not_found());
  EXPECT_TRUE(eventually([&] { return mgr_->tasks_alive() == 2; }));  // the new writer and forwarder
}

// Ending while the writer still has thousands of records queued: the end waits until
// they are stored.
TEST_F(ManagerTest, EndingWaitsForABusyWriter) {
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  // Takes a copy of the writer's handle out of the record, so that records can be offered from
  // here, past the engine.
  auto writer = mgr_->with([](live::RunningSession& s) { return s.store_writer; });
  ASSERT_TRUE(writer);
  // With two records per device, 6000 records pass through the queue.
  constexpr int kDevices = 3000;
  for (int i = 0; i < kDevices; ++i) {
    const std::string client = "dev-" + std::to_string(i);
    // Each device's Joined is queued ahead of its Answer, both under the same client name.
    session::StoreWrite joined{session::StoreWrite::Joined{std::nullopt, client, "P" + std::to_string(i), std::nullopt}};
    session::StoreWrite answer{session::StoreWrite::Answer{std::nullopt, client, std::nullopt, json{{"value", "1"}}, 1,
                                                           "P" + std::to_string(i)}};
    // A full queue is retried with the same record after giving way to the writer. Any other
    // result ends the retries, and a record lost that way would show up in the count below.
    for (auto* rec : {&joined, &answer}) {
      while (writer->offer(*rec) == rt::TrySend::full) std::this_thread::yield();
    }
  }
  *writer = {};
  // The handle held by the test is given up just before. The count is then read without waiting,
  // so all 3000 answers must be stored when this call returns.
  live::end_running_session(*mgr_);
  EXPECT_EQ(integer("SELECT count(*) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
                    "WHERE sq.session_id = ?1",
                    id),
            kDevices);
  EXPECT_EQ(mgr_->tasks_alive(), 0u);
}

// Ends a normal session and then a rehearsal through the same call: the first keeps its rows and
// gets an end time, the second must leave none.
TEST_F(ManagerTest, EndingFromOutsideRecordsTheEndOrRemovesARehearsal) {
  // Without a session: nothing changes, the hooks still run.
  // The hook outlives this body (TearDown ends the manager), so it owns its count.
  auto gone_count = std::make_shared<int>(0);
  mgr_->on_session_gone([gone_count] { ++*gone_count; });
  // Reads the count that the hook shares. The reference stays valid because this body holds a
  // shared_ptr of its own.
  const int& gone = *gone_count;
  live::end_running_session(*mgr_);
  EXPECT_EQ(gone, 1);

  // A session prepared with a playlist writes to playlist_time_log, which the checks below read.
  exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (50, NULL, 'root', 'P')");
  auto a = args();
  a.playlist_id = 50;
  ASSERT_TRUE(prepare(a));
  const auto normal = *mgr_->running_session_id();
  live::end_running_session(*mgr_);
  EXPECT_EQ(gone, 2);
  EXPECT_NE(text("SELECT coalesce(ended_at, '') FROM sessions WHERE id = ?1", normal), "");
  // No row is open and, by the next check, exactly one exists, so the entry was closed and not
  // deleted.
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", normal), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1", normal), 1);

  // The same arguments as before except for this flag, so the different outcome comes from the
  // rehearsal alone.
  a.probe = true;
  ASSERT_TRUE(prepare(a));
  const auto rehearsal = *mgr_->running_session_id();
  // Adds a question during the rehearsal, so that the end also has something outside the session's
  // own row to remove.
  auto instant = run(live::add_instant_question(*mgr_, live::InstantArgs{"open", "Frage", {}, {}}));
  ASSERT_TRUE(instant) << instant.error().message();
  live::end_running_session(*mgr_);
  // The rehearsal's session row, its instant question and its time log entries must all be gone.
  EXPECT_EQ(integer("SELECT count(*) FROM sessions WHERE id = ?1", rehearsal), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE tags = 'sofort'"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1", rehearsal), 0);
}

// Pauses, resumes and pauses again, and compares the time log, the current-session answer and the
// events after these steps.
TEST_F(ManagerTest, PauseKeepsTheRecordTheTimeLogAndTheWindowsInStep) {
  // Refused without a session, and without an event: the later count of three covers only the
  // calls that succeeded.
  auto refused = run(live::pause_session(*mgr_, sink_, true, true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Keine laufende Session");

  exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (50, NULL, 'root', 'P')");
  auto a = args();
  a.playlist_id = 50;
  ASSERT_TRUE(prepare(a));
  const auto id = *mgr_->running_session_id();

  ASSERT_TRUE(run(live::pause_session(*mgr_, sink_, true, true)));
  // Pausing closes the open time log entry, so paused time is not counted. Resuming below opens a
  // new one.
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", id), 0);
  json current = json::parse(live::current_session_json(*mgr_));
  EXPECT_EQ(current["paused"], true);
  EXPECT_EQ(current["pause_talk"], true);
  // talk is passed as true, yet the event for this step reports false: it has a meaning only while
  // paused.
  ASSERT_TRUE(run(live::pause_session(*mgr_, sink_, false, true)));
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", id), 1);
  // Leaves the session paused, so that the end below has a pause to lift.
  ASSERT_TRUE(run(live::pause_session(*mgr_, sink_, true, false)));

  auto pauses = sink_.named("session://pause");
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(json::parse(pauses[0].payload), json::parse(R"({"paused":true,"talk":true})"));
  EXPECT_EQ(json::parse(pauses[1].payload), json::parse(R"({"paused":false,"talk":false})"));

  run(live::end_session(*mgr_, sink_));
  pauses = sink_.named("session://pause");
  // Ending a paused session sends one more event with both flags false, so the windows do not stay
  // in the pause. A session that ends unpaused sends none.
  ASSERT_EQ(pauses.size(), 4u);
  EXPECT_EQ(json::parse(pauses[3].payload), json::parse(R"({"paused":false,"talk":false})"));
}

// Checks the built list first and then the rows that a real start writes from the same arguments.
TEST_F(ManagerTest, PreparationBuildsTheQuestionsAndTheirRows) {
  exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (50, NULL, 'root', 'P')");
  exec("INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (70, 50, 2)");
  // Question 2 is in the peer instruction list, so each of its two places gives two rounds: 2 + 1
  // + 2 = 5 entries. Indexes 0 and 1 come from the first place, 2 from question 1, and 3 and 4
  // from the last.
  auto a = args({2, 1, 2});
  a.peer_instruction_ids = {2};
  a.playlist_id = 50;
  a.playlist_item_ids = std::vector<std::int64_t>{70, 0};  // shorter than the questions, and a 0
  auto prepared = live::prepare_questions(store(), a);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto& qs = prepared->questions;
  ASSERT_EQ(qs.size(), 5u);
  EXPECT_EQ(qs[0].round, 1);
  // Round 1 carries no correct answer in its options; only round 2 does.
  EXPECT_FALSE(qs[0].options.contains("correct"));
  EXPECT_EQ(qs[1].round, 2);
  EXPECT_TRUE(qs[1].options.contains("correct"));
  EXPECT_EQ(qs[0].playlist_item_id, 70);
  // Numbers start at 1, so index 2 has number 3.
  EXPECT_EQ(qs[2].sq_id, 3);
  // The 0 in the item list means no item. Index 3 has none either, because the list ends before
  // the third question.
  EXPECT_FALSE(qs[2].playlist_item_id);
  EXPECT_FALSE(qs[3].playlist_item_id);
  // Five entries use the numbers 1 to 5, so a question added later gets 6.
  EXPECT_EQ(prepared->next_question_no, 6);

  // Stored without the outer blanks and in lower case, as "en-gb".
  a.question_lang = "  EN-gb ";
  a.followup_days = 45;
  ASSERT_TRUE(prepare(a));
  const auto id = *mgr_->running_session_id();
  EXPECT_EQ(text("SELECT question_lang FROM sessions WHERE id = ?1", id), "en-gb");
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = ?1", id), 5);
  // sort_order counts from 0, so rows 0 and 1 are the two rounds of the first question.
  EXPECT_EQ(integer("SELECT playlist_item_id FROM session_questions WHERE session_id = ?1 AND sort_order = 0", id), 70);
  EXPECT_EQ(integer("SELECT round FROM session_questions WHERE session_id = ?1 AND sort_order = 1", id), 2);
  EXPECT_EQ(mgr_->with([](live::RunningSession& s) { return s.next_question_no; }), 6);
  // Ended here because the next prepare would otherwise be refused for the running session and not
  // for the empty list.
  run(live::end_session(*mgr_, sink_));

  // An empty session only when asked for.
  auto empty = prepare(args({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Die Playlist ist leer");
  auto e = args({});
  e.allow_empty = true;
  ASSERT_TRUE(prepare(e));
  // With no questions the numbering still starts at 1.
  EXPECT_EQ(mgr_->with([](live::RunningSession& s) { return s.next_question_no; }), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = ?1", *mgr_->running_session_id()), 0);
}

// The refusal must come before the session row is written, or a failed prepare would leave an
// empty session behind.
TEST_F(ManagerTest, VerifiedJoinWithoutACompleteRosterWritesNothing) {
  exec("INSERT INTO courses (id, name, semester, created_at) VALUES (5, 'K', 'WS', datetime('now'))");
  // The participant has only a name, which makes the roster incomplete for joining by name and
  // number.
  exec("INSERT INTO participants (id, course_id, display_name) VALUES (1, 5, 'Ada')");
  auto a = args();
  a.join_mode = "verified";
  a.course_id = 5;
  // Counted beforehand, so the check does not depend on how many sessions the store starts with.
  const auto sessions = integer("SELECT count(*) FROM sessions");
  auto r = prepare(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(integer("SELECT count(*) FROM sessions"), sessions);
  EXPECT_FALSE(mgr_->is_running());
}

}  // namespace
}  // namespace hw::test
