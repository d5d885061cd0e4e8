// A live session started through the relay by the session manager, against the test
// relay over TLS on loopback: the addresses, the greeting, the join link and its key,
// a participant's answer through the relay, the windows' relay events, the new codes
// for a taken room, and what the key never reaches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "../session/relay/service/relay_phone.hpp"
#include "../session/relay/service/test_relay.hpp"
#include "live/relay_start.hpp"
#include "live/session_store.hpp"
#include "manager_fixture.hpp"
#include "server/fernbedienung.hpp"
#include "session/relay/http.hpp"

namespace hw::test {
namespace {

using nlohmann::json;
using session::relay::RelayConnectError;

TEST(RelayAddresses, BaseSocketAndJoinLink) {
  struct Case {
    const char* given;
    const char* base;
    const char* ws;
  };
  for (const Case& c : {Case{"https://192.0.2.10/", "https://192.0.2.10", "wss://192.0.2.10/relay?role=host"},
                        Case{"http://192.0.2.10:8080", "http://192.0.2.10:8080", "ws://192.0.2.10:8080/relay?role=host"},
                        Case{"192.0.2.10", "192.0.2.10", "wss://192.0.2.10/relay?role=host"},
                        Case{"https://relay.example/sub//", "https://relay.example/sub", "wss://relay.example/sub/relay?role=host"},
                        // Only the lower-case schemes are mapped.
                        Case{"HTTPS://r.example", "HTTPS://r.example", "wss://HTTPS://r.example/relay?role=host"}}) {
    const live::RelayAddress a = live::relay_address(c.given);
    EXPECT_EQ(a.base, c.base) << c.given;
    EXPECT_EQ(a.ws_url, c.ws) << c.given;
  }
  EXPECT_EQ(live::relay_join_link("https://192.0.2.10", "004711", "KEY"), "https://192.0.2.10/j/004711#k=KEY");

  i18n::set_language("en");
  EXPECT_EQ(live::relay_error_text(RelayConnectError::Kind::rejected, "room_taken"),
            "The relay rejected the session. Please try again in a moment. (room_taken)");
  EXPECT_EQ(live::relay_error_text(RelayConnectError::Kind::unreachable, "no answer to hello"),
            "The relay cannot be reached. Please check your internet connection or choose a Wi-Fi access path on the "
            "“Connection” page. (no answer to hello)");
  i18n::set_language("de");
}

TEST(RelayAddresses, ResumedSessionsFindTheirRelay) {
  ::unsetenv("HALLWERK_RELAY_URL");
  EXPECT_EQ(live::default_relay_url(false, "https://given.example"), std::nullopt);
  EXPECT_EQ(live::default_relay_url(true, "  https://given.example//  "), "https://given.example");
  EXPECT_EQ(live::default_relay_url(true, std::nullopt), std::string(live::kBuiltinRelayUrl));
  ::setenv("HALLWERK_RELAY_URL", " http://127.0.0.1:9/ ", 1);
  EXPECT_EQ(live::default_relay_url(true, "  /  "), "http://127.0.0.1:9");
  EXPECT_EQ(live::default_relay_url(true, "https://given.example"), "https://given.example");
  ::unsetenv("HALLWERK_RELAY_URL");
}

const TestCa& relay_ca() { return TestCa::of_process("hw-live-ca-"); }

std::string after(const std::string& s, const std::string& mark) {
  const auto at = s.find(mark);
  return at == std::string::npos ? std::string() : s.substr(at + mark.size());
}

// The relay client's first wait after a loss, shortened so that the back-off
// tests wait a fraction of the shipped seconds.
constexpr auto kBackoff = 250ms;

class RelayStartTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    make_manager([](live::SessionManager::Options& o) { o.relay_backoff_first = kBackoff; });
    session::relay::set_trust_roots(relay_ca().ca_file);
  }
  void TearDown() override {
    ManagerTest::TearDown();
    relay_.reset();
    session::relay::set_trust_roots(std::nullopt);
  }
  void start_relay(TestRelayOptions o = {}) {
    relay_.emplace(std::move(o), &relay_ca());
    relay_->start();
  }
  live::PrepareArgs relay_args() {
    auto a = args();
    a.relay_url = relay_->base() + "/";
    return a;
  }
  // The hello frames the hosts sent, in order.
  std::vector<json> hellos() {
    std::vector<json> out;
    for (const auto& t : relay_->host_texts()) {
      json f = json::parse(t, nullptr, false);
      if (f.is_object() && f.value("t", "") == "hello") out.push_back(f);
    }
    return out;
  }
  std::vector<json> relay_events() {
    std::vector<json> out;
    for (const auto& e : sink_.named("session://relay")) out.push_back(json::parse(e.payload));
    return out;
  }
  // A participant's page on the relay, with the key taken from the join link.
  std::unique_ptr<RelayPhone> phone_for(const live::JoinInfo& info) {
    auto key = session::crypto::key_from_b64(after(info.join_url, "#k="));
    if (!key) return nullptr;
    auto p = std::make_unique<RelayPhone>(relay_ca().ca_file.string(), *key);
    if (!p->open(relay_->port(), info.code)) return nullptr;
    return p;
  }
  // Joins as device `n` and answers question 1; true once the answer is acknowledged.
  bool join_and_answer(RelayPhone& p, const std::string& code, int n, const std::string& value) {
    p.send({{"v", 2}, {"t", "join"}, {"d", {{"client_id", device(n)}, {"session_code", code}, {"caps", {"app_1_17"}}}}});
    auto state = p.next();
    if (!state || state->value("t", "") != "state") return false;
    p.send({{"v", 2},
            {"t", "answer_submit"},
            {"d", {{"sq_id", 1}, {"submit_id", "s-" + value}, {"payload", {{"value", value}}}}}});
    for (int i = 0; i < 10; ++i) {
      auto m = p.next();
      if (!m) return false;
      if (m->value("t", "") == "answer_ack") return (*m)["d"].value("submit_id", "") == "s-" + value;
    }
    return false;
  }
  static std::string device(int n) { return "device-" + std::to_string(n) + "-abcdefghijklmnopqrstuvwx"; }

  std::optional<TestRelay> relay_;
};

TEST_F(RelayStartTest, ASessionStartsThroughTheRelayAndTakesAnAnswer) {
  testing::internal::CaptureStderr();
  exec("INSERT INTO einstellungen (schluessel, wert) VALUES ('relay_reserve_tage', ' 45 ')");
  start_relay();
  auto info = prepare(relay_args());
  ASSERT_TRUE(info) << info.error().message();

  const std::string base = relay_->base();
  ASSERT_TRUE(std::regex_match(info->join_url, std::regex(std::regex_replace(base, std::regex("[.]"), "\\.") +
                                                          "/j/[0-9]{6}#k=[A-Za-z0-9_-]{43}")))
      << info->join_url;
  EXPECT_EQ(info->join_url.substr(base.size() + 3, 6), info->code);
  EXPECT_FALSE(info->saal_url);
  const auto id = mgr_->running_session_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(text("SELECT join_code FROM sessions WHERE id = ?1", *id), info->code);

  auto greeted = hellos();
  ASSERT_EQ(greeted.size(), 1u);
  const json& d = greeted[0]["d"];
  EXPECT_EQ(greeted[0]["v"], 1);
  EXPECT_EQ(d["role"], "host");
  EXPECT_EQ(d["room"], info->code);
  EXPECT_EQ(d["reserve_days"], 45);
  EXPECT_EQ(d["max_participants"], 500);
  EXPECT_EQ(d["host_token"].get<std::string>().size(), 43u);

  // The windows hear that the relay is up; the cockpit reads the relay mode.
  ASSERT_TRUE(eventually([&] { return !relay_events().empty(); }));
  EXPECT_EQ(sink_.named("session://relay").front().payload, R"({"connected":true,"reason":null})");
  const json current = json::parse(live::current_session_json(*mgr_));
  EXPECT_EQ(current["relay"], true);
  EXPECT_EQ(current["relay_connected"], true);
  EXPECT_EQ(current["join_url"], info->join_url);

  open_question(1);
  auto p = phone_for(*info);
  ASSERT_TRUE(p);
  EXPECT_TRUE(join_and_answer(*p, info->code, 1, "42"));
  // The relay learnt at the join that the app does not take the files from its storage:
  // the cockpit lists it.
  auto last_snapshot = [&] {
    auto states = sink_.named("session://state");
    return states.empty() ? json() : json::parse(states.back().payload);
  };
  EXPECT_TRUE(eventually([&] { return last_snapshot()["files_stale"] == json::array({device(1)}); }))
      << last_snapshot()["files_stale"];
  EXPECT_EQ(last_snapshot()["app_stale"], json::array());

  run(live::end_session(*mgr_, sink_));
  std::string tag;
  for (int i = 0; i < 10 && tag != "session_end"; ++i) tag = p->next_tag();
  EXPECT_EQ(tag, "session_end");
  EXPECT_EQ(text("SELECT a.payload_json FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
                 "WHERE sq.session_id = ?1",
                 *id),
            R"({"value":"42"})");
  EXPECT_EQ(mgr_->tasks_alive(), 0u);

  // The key is in the link's fragment and nowhere else: not towards the relay, not in
  // the windows' events, not on standard error.
  const std::string key = after(info->join_url, "#k=");
  for (const auto& t : relay_->host_texts()) EXPECT_EQ(t.find(key), std::string::npos) << t;
  for (const auto& e : sink_.all()) EXPECT_EQ(e.payload.find(key), std::string::npos) << e.name;
  EXPECT_EQ(testing::internal::GetCapturedStderr().find(key), std::string::npos);
}

// A resumed session brings its key and host token; a stored key that is not 32 bytes
// of base64url is replaced.
TEST_F(RelayStartTest, AStoredKeyIsReusedWhenItIsAKey) {
  start_relay();
  const std::string good = session::crypto::key_to_b64(session::crypto::random_key());
  const std::string short_key = "AAECAwQFBgcICQoLDA0ODw";  // 16 bytes
  struct Case {
    std::string stored;
    bool kept;
  };
  int n = 0;
  for (const Case& c : {Case{good, true}, Case{"not base64url!", false}, Case{short_key, false}}) {
    const std::string code = "10000" + std::to_string(++n);
    exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '" + code + "', datetime('now'))");
    live::SessionStart st;
    st.session_id = integer("SELECT max(id) FROM sessions");
    st.state = session::SessionState::create(code, {});
    st.code = code;
    st.join_mode = "anonymous";
    st.relay_url = relay_->base();
    st.relay_key = c.stored;
    st.relay_host_token = "stored-token-" + code;
    auto info = live::start_live_session(*mgr_, sink_, std::move(st));
    ASSERT_TRUE(info) << info.error().message();
    const std::string key = after(info->join_url, "#k=");
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key == c.stored, c.kept) << c.stored;
    ASSERT_TRUE(session::crypto::key_from_b64(key));
    EXPECT_EQ(hellos().back()["d"]["host_token"], "stored-token-" + code);
    EXPECT_EQ(*mgr_->with([](live::RunningSession& s) { return s.relay_key.value_or(""); }), key);
  }
}

TEST_F(RelayStartTest, ATakenRoomMovesTheSessionToANewCodeAtMostThreeTimes) {
  // Two refusals: the third code gets the room, the row, the engine and the local server.
  TestRelayOptions o;
  o.refuse_hosts = "room_taken";
  o.refuse_count = 2;
  start_relay(o);
  auto info = prepare(relay_args());
  ASSERT_TRUE(info) << info.error().message();
  auto greeted = hellos();
  ASSERT_EQ(greeted.size(), 3u);
  std::set<std::string> rooms;
  for (const auto& h : greeted) rooms.insert(h["d"]["room"].get<std::string>());
  EXPECT_EQ(rooms.size(), 3u);
  EXPECT_EQ(greeted.back()["d"]["room"], info->code);
  EXPECT_EQ(greeted[0]["d"]["host_token"], greeted[2]["d"]["host_token"]);
  const auto id = *mgr_->running_session_id();
  EXPECT_EQ(text("SELECT join_code FROM sessions WHERE id = ?1", id), info->code);
  EXPECT_EQ(after(*mgr_->with([](live::RunningSession& s) { return s.local_url; }), "/j/"), info->code);
  open_question(1);
  auto p = phone_for(*info);
  ASSERT_TRUE(p);
  EXPECT_TRUE(join_and_answer(*p, info->code, 1, "7"));
  run(live::end_session(*mgr_, sink_));

  // A relay that keeps saying so: four codes, then the refusal; the row keeps the last.
  relay_.reset();
  o.refuse_count = -1;
  start_relay(o);
  auto refused = prepare(relay_args());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Das Relay hat die Session abgelehnt. Bitte versuchen Sie es in einem Augenblick noch einmal. (room_taken)");
  greeted = hellos();
  ASSERT_EQ(greeted.size(), 4u);
  rooms.clear();
  for (const auto& h : greeted) rooms.insert(h["d"]["room"].get<std::string>());
  EXPECT_EQ(rooms.size(), 4u);
  EXPECT_EQ(text("SELECT join_code FROM sessions ORDER BY id DESC LIMIT 1"), greeted.back()["d"]["room"].get<std::string>());
  EXPECT_FALSE(mgr_->is_running());
  EXPECT_TRUE(eventually([&] { return mgr_->tasks_alive() == 0; }));

  // A resumed session keeps its room or fails at once.
  relay_.reset();
  start_relay(o);
  exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '246810', datetime('now'))");
  live::SessionStart st;
  st.session_id = integer("SELECT max(id) FROM sessions");
  st.state = session::SessionState::create("246810", {});
  st.code = "246810";
  st.join_mode = "anonymous";
  st.relay_url = relay_->base();
  st.relay_key = session::crypto::key_to_b64(session::crypto::random_key());
  st.relay_host_token = "kept-token";
  auto resumed = live::start_live_session(*mgr_, sink_, std::move(st));
  ASSERT_FALSE(resumed);
  EXPECT_NE(resumed.error().message().find("(room_taken)"), std::string::npos);
  EXPECT_EQ(hellos().size(), 1u);
  EXPECT_EQ(text("SELECT join_code FROM sessions ORDER BY id DESC LIMIT 1"), "246810");
}

TEST_F(RelayStartTest, RefusalsAndUnreachableRelaysReachThePageAsText) {
  i18n::set_language("en");
  const std::string rejected = "The relay rejected the session. Please try again in a moment. (";
  const std::string unreachable = "The relay cannot be reached. Please check your internet connection";
  TestRelayOptions o;
  o.refuse_hosts = "bad_token";
  start_relay(o);
  auto r = prepare(relay_args());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), rejected + "bad_token)");
  const std::uint16_t port = relay_->port();
  relay_.reset();  // nothing listens there any more

  auto a = args();
  a.relay_url = "https://localhost:" + std::to_string(port);
  r = prepare(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().substr(0, unreachable.size()), unreachable);
  EXPECT_EQ(r.error().message().back(), ')');
  // Plain WebSocket only on this computer: a relay elsewhere needs TLS.
  a.relay_url = "http://192.0.2.10:8080";
  r = prepare(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().substr(0, unreachable.size()), unreachable);
  EXPECT_FALSE(mgr_->is_running());
  EXPECT_TRUE(sink_.named("cockpit://show-live").empty());
}

// A lost relay is tried again after a wait that doubles (0.25, 0.5, 1 s here); the
// windows hear the loss and the return, and the session goes on.
TEST_F(RelayStartTest, ALostRelayComesBackAndTheSessionGoesOn) {
  testing::internal::CaptureStderr();
  start_relay();
  auto info = prepare(relay_args());
  ASSERT_TRUE(info) << info.error().message();
  open_question(1);
  ASSERT_TRUE(eventually([&] { return relay_events().size() == 1; }));

  relay_->stop();
  ASSERT_TRUE(eventually([&] { return relay_events().size() == 2; }));
  // The back-off runs from the moment the session saw the loss (its event), not from the
  // stop: on a busy machine the two lie apart.
  const auto lost = sink_.named("session://relay")[1].at;
  EXPECT_EQ(relay_events()[1], json::parse(R"({"connected":false,"reason":null})"));
  EXPECT_EQ(*mgr_->with([](live::RunningSession& s) { return s.relay_connected->load(); }), false);
  // Attempts at 0.25 s and 0.75 s fail; the one at 1.75 s finds the relay again.
  std::this_thread::sleep_for(4 * kBackoff - (std::chrono::steady_clock::now() - lost));
  relay_->start();
  ASSERT_TRUE(eventually([&] { return relay_events().size() == 3; }, 10s));
  const auto back = sink_.named("session://relay")[2].at - lost;
  EXPECT_EQ(relay_events()[2], json::parse(R"({"connected":true,"reason":null})"));
  EXPECT_GE(back, 6 * kBackoff);   // a wait that never grew would be back by 1.25 s
  EXPECT_LE(back, 14 * kBackoff);  // the attempt after it is due at 3.75 s
  const std::string err = testing::internal::GetCapturedStderr();
  std::size_t failed = 0;
  for (auto at = err.find("Wiederverbindung gescheitert"); at != std::string::npos;
       at = err.find("Wiederverbindung gescheitert", at + 1))
    ++failed;
  EXPECT_EQ(failed, 2u) << err;
  EXPECT_EQ(*mgr_->with([](live::RunningSession& s) { return s.relay_connected->load(); }), true);

  auto p = phone_for(*info);
  ASSERT_TRUE(p);
  EXPECT_TRUE(join_and_answer(*p, info->code, 2, "after"));
}

TEST_F(RelayStartTest, AnotherHostTakingTheRoomStopsTheRelayTask) {
  start_relay();
  auto info = prepare(relay_args());
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(eventually([&] { return relay_events().size() == 1; }));
  const std::size_t seen = relay_->hosts_seen();
  relay_->replace_host(info->code);
  ASSERT_TRUE(eventually([&] { return relay_events().size() == 2; }));
  EXPECT_EQ(relay_events()[1], json::parse(R"({"connected":false,"reason":"replaced"})"));
  EXPECT_TRUE(eventually([&] {
    return *mgr_->with([](live::RunningSession& s) { return s.relay_task->handle.ended(); });
  }));
  EXPECT_EQ(*mgr_->with([](live::RunningSession& s) { return s.relay_connected->load(); }), false);
  std::this_thread::sleep_for(4 * kBackoff);  // past the first back-off wait: no new greeting
  EXPECT_EQ(relay_->hosts_seen(), seen);
  EXPECT_EQ(relay_events().size(), 2u);
}

// The phone remote control reaches the session as a relay peer without joining.
TEST_F(RelayStartTest, TheRemoteControlLogsInThroughTheRelay) {
  start_relay();
  auto info = prepare(relay_args());
  ASSERT_TRUE(info) << info.error().message();
  const std::string code = server::fernbedienung::new_code();
  server::fernbedienung::fern_stand(json{{"session", true}, {"titel", "Frage 1"}});
  auto remote = phone_for(*info);
  ASSERT_TRUE(remote);
  auto ask = [&](const std::string& t, const json& d) {
    remote->send({{"v", 2}, {"t", t}, {"d", d}});
    return remote->next().value_or(json());
  };
  const std::string wrong = code == "000000" ? "000001" : "000000";
  EXPECT_EQ(ask("fern_anmelden", {{"code", wrong}})["d"], json::parse(R"({"fehler":"falsch","ok":false})"));
  const json ok = ask("fern_anmelden", {{"code", code}});
  ASSERT_EQ(ok["t"], "fern_zugang");
  ASSERT_EQ(ok["d"]["ok"], true);
  const std::string token = ok["d"]["token"];
  const json stand = ask("fern_stand", {{"t", token}});
  EXPECT_EQ(stand["t"], "fern_stand");
  EXPECT_EQ(stand["d"]["stand"]["titel"], "Frage 1");
  // Once the remote control is ended, the phone hears so.
  server::fernbedienung::fern_beenden();
  EXPECT_EQ(ask("fern_stand", {{"t", token}})["d"], json::parse(R"({"fehler":"beendet","ok":false})"));
}

}  // namespace
}  // namespace hw::test
