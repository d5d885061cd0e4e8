// Suspending and resuming a live session end to end: the round trip of a full
// session, the failures that must leave it running or resumable, and a process that
// dies between the resumed start and the clearing of its suspension.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "live/forwarder.hpp"
#include "live/group_plan.hpp"
#include "live/instant.hpp"
#include "live/resume.hpp"
#include "live/session_store.hpp"
#include "live/suspend.hpp"
#include "manager_fixture.hpp"
#include "session/snapshot.hpp"
#include "session/state/suspend.hpp"

namespace hw::test {
namespace {

using nlohmann::json;
using session::EngineMsg;
namespace resume = live::resume;

class SuspendTest : public ManagerTest {
 protected:
  template <class T, class Make>
  Result<T> ask(Make make) {
    return run(live::ask_engine<T>(*mgr_, std::move(make)));
  }
  void tell(EngineMsg m) { ASSERT_TRUE(run(live::tell_engine(*mgr_, std::move(m)))); }
  // Every request before this one has been carried out.
  void sync() { ASSERT_TRUE(ask<std::uint32_t>([](auto r) { return EngineMsg::NextGuestNumber{std::move(r)}; })); }
  std::string join(const std::string& client_id) {
    session::JoinRequest req;
    req.client_id = client_id;
    auto r = ask<std::variant<session::StateMsg, session::ServerErrorMsg, session::JoinHeld>>(
        [&](auto reply) { return EngineMsg::Join{req, std::move(reply)}; });
    EXPECT_TRUE(r && std::holds_alternative<session::StateMsg>(*r)) << client_id;
    return r && std::holds_alternative<session::StateMsg>(*r) ? std::get<session::StateMsg>(*r).label : "";
  }
  void flow(std::int64_t sq, bool close, bool reveal) {
    auto ok = [](auto r) { return r && *r; };
    EXPECT_TRUE(ok(ask<std::expected<void, session::SessionError>>(
        [&](auto r) { return EngineMsg::OpenQuestion{sq, std::nullopt, std::move(r)}; })));
    if (close) {
      EXPECT_TRUE(ok(ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return EngineMsg::CloseQuestion{sq, std::move(r)}; })));
    }
    if (reveal) {
      EXPECT_TRUE(ok(ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return EngineMsg::Reveal{sq, std::move(r)}; })));
    }
  }
  void answer(std::int64_t sq, const std::string& client, int value) {
    tell(EngineMsg{EngineMsg::AnswerSubmit{sq, client + "-" + std::to_string(sq),
                                           json{{"value", std::to_string(value)}}, client, 3.5}});
  }
  Result<void> suspend() { return run(live::suspend_running_session(*mgr_, sink_)); }
  // The newest cockpit snapshot the windows got, once it is one built after every
  // request before this call was carried out (its clock is past that millisecond).
  json latest_snapshot() {
    sync();
    const std::uint64_t done = session::now_ms();
    while (session::now_ms() == done) std::this_thread::sleep_for(1ms);
    tell(EngineMsg{EngineMsg::RequestState{""}});
    json latest;
    EXPECT_TRUE(eventually([&] {
      const auto events = sink_.named("session://state");
      if (events.empty()) return false;
      // A state sent after the asked one leaves out the large parts that did not change:
      // put together what the windows hold, as they do.
      json held = json::object();
      for (const auto& e : events) {
        latest = json::parse(e.payload);
        for (const std::string_view part : live::kHeldParts) {
          const std::string key(part);
          if (latest.contains(key))
            held[key] = latest[key];
          else if (held.contains(key))
            latest[key] = held[key];
        }
      }
      return latest.value("server_now_ms", std::uint64_t{0}) > done;
    }));
    return latest;
  }
  void insert_questions(int first, int count) {
    for (int id = first; id < first + count; ++id)
      exec("INSERT INTO questions (id, qtype, title, tags, options_json, created_at, updated_at) VALUES (" +
           std::to_string(id) + ", 'numeric', 'Frage " + std::to_string(id) +
           "', '', '{\"answer\":42}', datetime('now'), datetime('now'))");
  }
  std::string column(const std::string& name, std::int64_t id) {
    return text("SELECT coalesce(" + name + ", '<null>') FROM sessions WHERE id = ?1", id);
  }
};

// The members of a snapshot that do not outlast a suspension by design: the tempo
// votes (a resume starts them afresh), the writer's counters and the windows' revisions
// of this run, and the clock.
json stable(json snap) {
  for (const char* k : {"tempo", "store_dropped", "write_failures", "writes_failing", "revisions", "server_now_ms"}) snap.erase(k);
  if (snap["active"].is_object()) snap["active"].erase("server_now_ms");  // the clock of the moment
  return snap;
}

TEST_F(SuspendTest, FullSessionComesBackFieldByFieldAndNumberingGoesOn) {
  insert_questions(100, 50);
  std::vector<std::int64_t> ids;
  for (int id = 100; id < 150; ++id) ids.push_back(id);
  ASSERT_TRUE(prepare(args(ids)));
  const auto session_id = *mgr_->running_session_id();
  const std::string code = text("SELECT join_code FROM sessions WHERE id = ?1", session_id);

  std::vector<std::string> devices;
  for (int i = 0; i < 500; ++i) devices.push_back("dev-" + std::to_string(i));
  for (const auto& d : devices) join(d);

  flow(1, false, false);
  for (const auto& d : devices) answer(1, d, 1);
  ask<std::expected<void, session::SessionError>>([](auto r) { return EngineMsg::CloseQuestion{1, std::move(r)}; });
  for (std::int64_t sq = 2; sq <= 50; ++sq) {
    flow(sq, false, false);
    for (int k = 0; k < 20; ++k) answer(sq, devices[(sq * 7 + k) % 500], static_cast<int>(sq + k));
    if (sq < 50) flow(sq, true, sq % 5 == 0);
  }
  sync();

  // Two group rounds from a kept plan of two rounds.
  auto planned = run(live::session_groups_plan(*mgr_, live::GroupsPlanArgs{50, std::nullopt, 2, std::nullopt}));
  ASSERT_TRUE(planned) << planned.error().message();
  ASSERT_EQ((*planned)["rounds_total"], 2);
  auto kept = session::read_groups_plan(*mgr_->with([](live::RunningSession& s) { return *s.groups_plan; }));
  ASSERT_TRUE(kept);
  for (std::size_t round = 1; round <= 2; ++round) {
    session::GroupArrangement a;
    a.groups = live::round_groups(round, kept->rounds[round - 1]);
    a.round = static_cast<std::int64_t>(round);
    a.rounds_total = 2;
    ASSERT_TRUE(ask<std::monostate>([&](auto r) { return EngineMsg::GroupsRound{a, std::move(r)}; }));
  }

  // Wall posts with votes, a hand-out, tempo votes.
  ASSERT_TRUE(ask<std::monostate>([](auto r) { return EngineMsg::QaSet{true, false, true, std::move(r)}; }));
  for (int i = 0; i < 10; ++i)
    tell(EngineMsg{EngineMsg::QaAsk{devices[i], "Frage zur Folie " + std::to_string(i), nullptr, std::nullopt}});
  sync();
  for (int i = 10; i < 60; ++i) tell(EngineMsg{EngineMsg::QaVote{devices[i], static_cast<std::uint32_t>(1 + i % 10), true}});
  ASSERT_TRUE(ask<std::uint64_t>(
      [](auto r) { return EngineMsg::SendFiles{session::HandoutAn::alle(), "Lesen bis Seite 4", {}, std::move(r)}; }));
  ASSERT_TRUE(ask<std::monostate>([](auto r) { return EngineMsg::TempoSet{true, std::move(r)}; }));
  for (int i = 0; i < 30; ++i) tell(EngineMsg{EngineMsg::TempoVote{devices[i], i % 2 ? "fast" : "slow"}});
  for (const auto& d : devices) tell(EngineMsg{EngineMsg::Disconnected{d}});
  sync();
  const json before = latest_snapshot();

  ASSERT_TRUE(suspend());
  EXPECT_FALSE(mgr_->is_running());
  ASSERT_NE(column("suspended_at", session_id), "<null>");
  const json stored = json::parse(column("suspend_json", session_id));
  for (const char* k : {"groups_plan", "group_set_id", "relay_key", "relay_host_token"}) EXPECT_TRUE(stored.contains(k)) << k;
  EXPECT_EQ(stored["relay_key"], nullptr);
  EXPECT_EQ(stored["groups_plan"], session::groups_plan_value(*kept));
  EXPECT_EQ(integer("SELECT count(*) FROM answers a JOIN session_questions q ON q.id = a.session_question_id "
                    "WHERE q.session_id = ?1",
                    session_id),
            500 + 49 * 20);
  EXPECT_EQ(integer("SELECT count(*) FROM session_qa WHERE session_id = ?1", session_id), 10);

  // The rebuilt state writes the same form and shows the same cockpit.
  auto restored = resume::session_load_suspended(*store_, session_id);
  ASSERT_TRUE(restored) << restored.error().message();
  json again = restored->state.suspend_state();
  json without_additions = stored;
  for (const char* k : {"groups_plan", "group_set_id", "relay_key", "relay_host_token"}) without_additions.erase(k);
  EXPECT_EQ(again, without_additions);
  ASSERT_TRUE(restored->groups_plan);
  EXPECT_EQ(session::groups_plan_value(*restored->groups_plan), stored["groups_plan"]);
  EXPECT_EQ(restored->next_question_no, 51);
  EXPECT_EQ(json::diff(stable(before), stable(session::cockpit_snapshot(restored->state))), json::array());

  // Resumed: same code, the snapshot as before, new numbers after the highest.
  auto info = resume::resume_session(*mgr_, sink_, resume::ResumeArgs{session_id, std::nullopt, false});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->code, code);
  EXPECT_EQ(column("suspended_at", session_id), "<null>");
  EXPECT_EQ(column("suspend_json", session_id), "<null>");
  EXPECT_EQ(json::diff(stable(before), stable(latest_snapshot())), json::array());

  auto added = run(live::add_instant_question(*mgr_, live::InstantArgs{"poll", std::string("Noch Fragen?"), 2, std::nullopt}));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 51);
  EXPECT_EQ(join("dev-new"), "Teilnehmer 501");
  tell(EngineMsg{EngineMsg::QaAsk{"dev-new", "Neue Frage", nullptr, std::nullopt}});
  sync();
  live::end_running_session(*mgr_);
  EXPECT_EQ(integer("SELECT max(qa_no) FROM session_qa WHERE session_id = ?1", session_id), 11);
  EXPECT_EQ(text("SELECT text FROM session_qa WHERE session_id = ?1 AND qa_no = 11", session_id), "Neue Frage");
  EXPECT_EQ(integer("SELECT sort_order FROM session_questions WHERE session_id = ?1 ORDER BY sort_order DESC LIMIT 1",
                    session_id),
            50);
}

TEST_F(SuspendTest, SuspendFailuresLeaveTheSessionRunning) {
  // Without a session there is nothing to do.
  EXPECT_TRUE(suspend());

  // A rehearsal is refused.
  auto probe = args();
  probe.probe = true;
  ASSERT_TRUE(prepare(probe));
  i18n::set_lang("en");
  auto refused = suspend();
  i18n::set_lang("de");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "A test run cannot be paused — end it, and it will be discarded");
  EXPECT_TRUE(mgr_->is_running());
  live::end_running_session(*mgr_);

  // A write that fails.
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  exec("CREATE TRIGGER no_suspend BEFORE UPDATE OF suspend_json ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto failed = suspend();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), ErrorCode::db);
  EXPECT_TRUE(mgr_->is_running());
  EXPECT_EQ(column("suspended_at", id), "<null>");
  open_question(1);  // the engine still answers
  exec("DROP TRIGGER no_suspend");

  // An engine that is gone.
  {
    auto engine = mgr_->engine();
    ASSERT_TRUE(engine);
    session::EngineMsg end{session::EngineMsg::End{}};
    ASSERT_EQ(engine->try_send(std::move(end)), rt::TrySend::sent);
  }
  ASSERT_TRUE(eventually([&] { return mgr_->engine()->closed(); }));
  auto unreachable = suspend();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(mgr_->is_running());
}

// The end on a store that takes no write: refused before anything stops, like the
// suspension, so the lecturer frees space and ends again; and an end whose records the
// writer could not store says so although the session has ended.
TEST_F(SuspendTest, AnEndThatCannotBeStoredIsRefusedOrReported) {
  auto end = [&] { return run(live::end_session(*mgr_, sink_)); };
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  flow(1, false, false);
  exec("CREATE TRIGGER no_write BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  i18n::set_lang("en");
  auto refused = end();
  i18n::set_lang("de");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "The session cannot be ended right now: nothing can be stored (the disk is probably full). Free space on the "
            "drive, then end the session again — it keeps running.");
  EXPECT_TRUE(mgr_->is_running());
  EXPECT_EQ(column("ended_at", id), "<null>");
  sync();  // the engine still answers
  exec("DROP TRIGGER no_write");

  // The end is written before anything stops; the writer's second write of it fails.
  exec("CREATE TRIGGER no_end BEFORE UPDATE OF ended_at ON sessions WHEN OLD.ended_at IS NOT NULL "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto incomplete = end();
  ASSERT_FALSE(incomplete);
  EXPECT_NE(incomplete.error().message().find("Die Session ist beendet, aber ihr Ende konnte nicht vollständig"),
            std::string::npos);
  EXPECT_FALSE(mgr_->is_running());
  EXPECT_NE(column("ended_at", id), "<null>") << "the end itself is kept";
  exec("DROP TRIGGER no_end");
  EXPECT_TRUE(end()) << "nothing running: nothing to report";
}

// An answer still waiting to be written again when the session is suspended is not kept
// with it; its phone was never told it was stored, so it still holds it and sends it again
// when the resumed session shows the question: then it is stored.
TEST_F(SuspendTest, AnAnswerWaitingToBeWrittenAgainAtTheSuspensionIsStoredWhenItsPhoneSendsItAfterTheResume) {
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  join("dev-a");
  flow(1, false, false);
  exec("CREATE TEMP TRIGGER no_answer BEFORE INSERT ON answers BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  answer(1, "dev-a", 7);
  EXPECT_TRUE(eventually([&] { return latest_snapshot().value("write_failures", 0) == 1; }));
  ASSERT_TRUE(suspend());
  exec("DROP TRIGGER temp.no_answer");
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 0);

  auto info = resume::resume_session(*mgr_, sink_, resume::ResumeArgs{id, std::nullopt, false});
  ASSERT_TRUE(info) << info.error().message();
  session::JoinRequest req;
  req.client_id = "dev-a";
  auto back = ask<std::variant<session::StateMsg, session::ServerErrorMsg, session::JoinHeld>>(
      [&](auto reply) { return EngineMsg::Join{req, std::move(reply)}; });
  ASSERT_TRUE(back && std::holds_alternative<session::StateMsg>(*back));
  const auto& state = std::get<session::StateMsg>(*back);
  ASSERT_TRUE(state.active) << "the phone resends the answers of the question it is shown";
  EXPECT_EQ(state.active->sq_id, 1);
  EXPECT_TRUE(state.answered.empty());
  answer(1, "dev-a", 7);
  EXPECT_TRUE(eventually([&] { return integer("SELECT count(*) FROM answers") == 1; }));
  EXPECT_EQ(text("SELECT payload_json FROM answers"), R"({"value":"7"})");
}

// A phone whose acknowledgement was lost before the suspension sends the same
// submission again after the resume: it is the stored answer, not a new one, so the
// lecturer's grade and exclusion stand. A changed answer still replaces it.
TEST_F(SuspendTest, AStoredAnswerSentAgainAfterTheResumeKeepsItsGradeAndExclusion) {
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  join("dev-a");
  join("dev-b");
  flow(1, false, false);
  answer(1, "dev-a", 7);
  answer(1, "dev-b", 8);
  EXPECT_TRUE(eventually([&] { return integer("SELECT count(*) FROM answers") == 2; }));
  auto ok = [](auto r) { return r && *r; };
  EXPECT_TRUE(ok(ask<std::expected<void, session::SessionError>>(
      [](auto r) { return EngineMsg::GradeAnswer{1, "dev-a", 100, "gut", std::move(r)}; })));
  EXPECT_TRUE(ok(ask<std::expected<void, session::SessionError>>(
      [](auto r) { return EngineMsg::ExcludeAnswer{1, "dev-b", true, std::move(r)}; })));
  ASSERT_TRUE(suspend());
  ASSERT_TRUE(resume::resume_session(*mgr_, sink_, resume::ResumeArgs{id, std::nullopt, false}));
  join("dev-a");
  join("dev-b");
  answer(1, "dev-a", 7);
  answer(1, "dev-b", 8);
  sync();
  ASSERT_TRUE(suspend());
  EXPECT_EQ(text("SELECT coalesce(grade, -1) || ' ' || grade_comment FROM answers a JOIN session_participants p "
                 "ON p.id = a.session_participant_id WHERE p.client_id = 'dev-a'"),
            "100 gut");
  EXPECT_EQ(integer("SELECT count(*) FROM answers WHERE excluded_at IS NOT NULL"), 1);

  ASSERT_TRUE(resume::resume_session(*mgr_, sink_, resume::ResumeArgs{id, std::nullopt, false}));
  join("dev-a");
  answer(1, "dev-a", 9);
  sync();
  ASSERT_TRUE(suspend());
  EXPECT_EQ(text("SELECT payload_json || ' ' || coalesce(grade, -1) FROM answers a JOIN session_participants p "
                 "ON p.id = a.session_participant_id WHERE p.client_id = 'dev-a'"),
            R"({"value":"9"} -1)");
}

TEST_F(SuspendTest, PausedSessionEndsItsPauseAndSecretsLeaveNoCopy) {
  ASSERT_TRUE(prepare(args()));
  const auto id = *mgr_->running_session_id();
  ASSERT_TRUE(run(live::pause_session(*mgr_, sink_, true, false)));
  mgr_->touch([](live::RunningSession& s) {
    s.relay_key = "a2V5LWtleS1rZXkta2V5LWtleS1rZXkta2V5LWtleS0";
    s.relay_host_token = "host-token";
  });
  const auto pauses = sink_.named("session://pause").size();
  ASSERT_TRUE(suspend());
  auto events = sink_.named("session://pause");
  ASSERT_EQ(events.size(), pauses + 1);
  EXPECT_EQ(json::parse(events.back().payload), json::parse(R"({"paused":false,"talk":false})"));

  const std::string stored = column("suspend_json", id);
  EXPECT_NE(stored.find("host-token"), std::string::npos);  // the row's own copy keeps them
  const auto copy = session::suspend_json_without_secrets(stored);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->find("relay_"), std::string::npos);
  for (const auto& e : sink_.all()) EXPECT_EQ(e.payload.find("host-token"), std::string::npos) << e.name;

  // A relay session resumes through the relay only; where that cannot be reached the
  // attempt fails and the row keeps its suspension and its code.
  const std::string code = text("SELECT join_code FROM sessions WHERE id = ?1", id);
  auto relay = resume::resume_session(*mgr_, sink_, {id, std::nullopt, false});
  ASSERT_FALSE(relay);
  EXPECT_NE(relay.error().message().find("Relay"), std::string::npos) << relay.error().message();
  EXPECT_FALSE(mgr_->is_running());
  EXPECT_EQ(column("suspend_json", id), stored);
  EXPECT_EQ(text("SELECT join_code FROM sessions WHERE id = ?1", id), code);

  // Ending the suspended session takes the secrets out of the row.
  ASSERT_TRUE(live::session_discard_suspended(*store_, id));
  EXPECT_EQ(column("suspend_json", id), "<null>");
}

TEST_F(SuspendTest, ResumeRefusalsAndAFailedStartWriteTheSuspensionBack) {
  exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (7, NULL, 'root', 'Vorlesung')");
  auto a = args();
  a.playlist_id = 7;
  ASSERT_TRUE(prepare(a));
  const auto id = *mgr_->running_session_id();
  i18n::set_lang("en");
  auto running = resume::resume_session(*mgr_, sink_, {id, std::nullopt, false});
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message(), "A session is already running — end it in the live session first");
  ASSERT_TRUE(suspend());
  const std::string at = column("suspended_at", id), form = column("suspend_json", id);

  auto unknown = resume::resume_session(*mgr_, sink_, {id + 99, std::nullopt, false});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), ErrorCode::not_found);
  const std::int64_t never = insert("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '111111', datetime('now'))");
  auto not_suspended = resume::resume_session(*mgr_, sink_, {never, std::nullopt, false});
  ASSERT_FALSE(not_suspended);
  EXPECT_EQ(not_suspended.error().message(), "This session is not suspended");
  i18n::set_lang("de");

  // Every port taken: the start fails, the row is as it was, the attempt's time log closed.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> taken;
  boost::asio::io_context io;
  for (std::uint16_t p = mgr_->options().first_port; p < mgr_->options().first_port + 4; ++p)
    taken.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), p)));
  auto failed = resume::resume_session(*mgr_, sink_, {id, std::nullopt, false});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("Server-Start fehlgeschlagen: ", 0), 0u) << failed.error().message();
  EXPECT_FALSE(mgr_->is_running());
  EXPECT_EQ(column("suspended_at", id), at);
  EXPECT_EQ(column("suspend_json", id), form);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", id), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1", id), 2);

  taken.clear();
  auto again = resume::resume_session(*mgr_, sink_, {id, std::nullopt, false});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(column("suspended_at", id), "<null>");
}

// A stored type this program does not know (a file written with the table's check
// off) is refused where the questions are read: neither a new nor a resumed session
// plays a question it cannot check or grade.
TEST_F(SuspendTest, AQuestionOfAnUnknownStoredTypeIsNeitherStartedNorResumed) {
  ASSERT_TRUE(prepare(args({1, 2})));
  const auto id = *mgr_->running_session_id();
  ASSERT_TRUE(suspend());
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE questions SET qtype = 'slider' WHERE id = 2");
  exec("PRAGMA ignore_check_constraints = OFF");

  i18n::set_lang("en");
  auto started = prepare(args({1, 2}));
  auto resumed = resume::resume_session(*mgr_, sink_, {id, std::nullopt, false});
  i18n::set_lang("de");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Unknown question type: slider");
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().message(), "Unknown question type: slider");
  EXPECT_FALSE(mgr_->is_running());
  EXPECT_EQ(integer("SELECT count(*) FROM sessions"), 1);
  EXPECT_NE(column("suspended_at", id), "<null>");
}

TEST_F(SuspendTest, RestoreReadsStampsPairsPicksAndThePlenumFromTheRows) {
  exec("INSERT INTO questions (id, qtype, title, tags, options_json, created_at, updated_at) VALUES "
       "(3, 'mc_single', 'Paar', '', '{\"choices\":[{\"id\":\"a\"},{\"id\":\"b\"}],\"correct\":[\"a\"]}', "
       "datetime('now'), datetime('now'))");
  const auto id = insert(
      "INSERT INTO sessions (join_mode, join_code, started_at, suspended_at, suspend_json) VALUES "
      "('anonymous', '012345', '2026-01-01 09:00:00', '2026-01-01 11:00:00', 'not json')");
  struct Row {
    std::int64_t question, round;
    const char *opened, *closed, *revealed;
  };
  const std::vector<Row> rows = {
      {1, 1, "'2026-01-01 10:00:07'", "'2026-01-01 10:00:05'", "NULL"},  // reopened after closing: open
      {1, 1, "'2026-01-01 10:00:05'", "'2026-01-01 10:00:05'", "NULL"},  // equal stamps: closed
      {1, 1, "'2026-01-01 10:00:01'", "'2026-01-01 10:00:09'", "'2026-01-01 10:00:08'"},  // revealed, closed later
      {1, 1, "'2026-01-01 10:00:01'", "NULL", "'2026-01-01 10:00:08'"},  // same reveal time, later row: on show
      {3, 1, "'2026-01-01 10:01:00'", "'2026-01-01 10:02:00'", "NULL"},  // first vote of a pair, ended last
      {3, 2, "NULL", "NULL", "NULL"},
      {3, 1, "NULL", "NULL", "NULL"},  // a lone first round keeps its key
  };
  for (std::size_t k = 0; k < rows.size(); ++k)
    exec("INSERT INTO session_questions (session_id, question_id, round, sort_order, opened_at, closed_at, revealed_at) "
         "VALUES (" + std::to_string(id) + ", " + std::to_string(rows[k].question) + ", " + std::to_string(rows[k].round) +
         ", " + std::to_string(k) + ", " + rows[k].opened + ", " + rows[k].closed + ", " + rows[k].revealed + ")");
  const auto plenum = insert("INSERT INTO session_participants (session_id, display_label, client_id, joined_at, "
                             "picked_count) VALUES (" + std::to_string(id) + ", 'Plenum', 'plenum', datetime('now'), -3)");
  exec("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, updated_at) "
       "SELECT id, " + std::to_string(plenum) + ", '{\"value\":\"7\"}', datetime('now'), datetime('now') "
       "FROM session_questions WHERE session_id = " + std::to_string(id) + " AND sort_order = 0");
  exec("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, updated_at) "
       "SELECT id, " + std::to_string(plenum) + ", 'broken', datetime('now'), datetime('now') "
       "FROM session_questions WHERE session_id = " + std::to_string(id) + " AND sort_order = 1");

  auto r = resume::session_load_suspended(*store_, id);
  ASSERT_TRUE(r) << r.error().message();
  const auto& s = r->state;
  using S = session::QuestionStatus;
  std::vector<S> status;
  for (const auto& q : s.questions) status.push_back(q.status);
  EXPECT_EQ(status, (std::vector<S>{S::open, S::closed, S::revealed, S::revealed, S::closed, S::queued, S::queued}));
  EXPECT_EQ(s.shown_reveal, 4);
  EXPECT_EQ(s.last_closed, 5);       // the first vote ended last, at 10:02
  EXPECT_EQ(s.current_question, 5);  // closed, outside a block: the discussion question
  EXPECT_FALSE(s.questions[4].options.contains("correct"));
  EXPECT_TRUE(s.questions[6].options.contains("correct"));
  EXPECT_EQ(s.phase, session::Phase::active);
  const auto& p = s.participants.at("plenum");
  EXPECT_EQ(p.picked, 0u);
  EXPECT_EQ(p.answers.size(), 1u);  // the broken payload is skipped
  EXPECT_EQ(p.answers.at(1), json::parse(R"({"value":"7"})"));
  EXPECT_EQ(r->next_question_no, 8);
  EXPECT_EQ(r->join_code, "012345");
  EXPECT_FALSE(r->groups_plan);
  EXPECT_FALSE(r->relay_key);
}

// The child half of the crash test: resumes the session named in the environment and
// stands still between the start and the clearing until it is killed.
TEST_F(SuspendTest, DISABLED_ChildResumesThenStandsStill) {
  const char* db = std::getenv("HW_RESUME_CHILD_DB");
  const char* fd = std::getenv("HW_RESUME_CHILD_FD");
  const char* id = std::getenv("HW_RESUME_CHILD_SESSION");
  ASSERT_TRUE(db && fd && id);
  mgr_.reset();
  store_.reset();
  // This process is killed: nothing of its own fixture may stay behind.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dir_ = std::filesystem::path(db).parent_path();
  auto opened = store::Store::open(db);
  ASSERT_TRUE(opened);
  store_ = std::shared_ptr<store::Store>(std::move(*opened));
  make_manager();
  const int out = std::atoi(fd);
  resume::ResumeHooks hooks;
  hooks.started = [out] {
    (void)!::write(out, "started\n", 8);
    for (;;) ::pause();
  };
  auto r = resume::resume_session(*mgr_, sink_, {std::atoll(id), std::nullopt, false}, hooks);
  // Reached only when the resume failed; the parent's folder must not be cleaned up here.
  std::fprintf(stderr, "child resume failed: %s\n", r ? "" : r.error().message().c_str());
  ::_exit(1);
}

TEST_F(SuspendTest, ProcessKilledBetweenStartAndClearingLeavesTheSessionResumable) {
  ASSERT_TRUE(prepare(args({1, 2})));
  const auto id = *mgr_->running_session_id();
  open_question(1);
  ASSERT_TRUE(suspend());
  const std::string at = column("suspended_at", id), form = column("suspend_json", id);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setenv("HW_RESUME_CHILD_DB", (dir_ / "hallwerk.db").c_str(), 1);
    ::setenv("HW_RESUME_CHILD_FD", std::to_string(pipe_fds[1]).c_str(), 1);
    ::setenv("HW_RESUME_CHILD_SESSION", std::to_string(id).c_str(), 1);
    ::execl("/proc/self/exe", "test_live", "--gtest_also_run_disabled_tests",
            "--gtest_filter=SuspendTest.DISABLED_ChildResumesThenStandsStill", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  pollfd p{pipe_fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "the child never started the session";
  char buf[16] = {};
  ASSERT_GT(::read(pipe_fds[0], buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, 7), "started");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);

  EXPECT_EQ(column("suspended_at", id), at);
  EXPECT_EQ(column("suspend_json", id), form);
  auto info = resume::resume_session(*mgr_, sink_, {id, std::nullopt, false});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(column("suspended_at", id), "<null>");
}

}  // namespace
}  // namespace hw::test
