// The participants' WebSocket against the real engine, store writer and server.
#include <gtest/gtest.h>

#include "rig.hpp"
#include "server/state.hpp"
#include "session/relay/marks.hpp"

namespace hw::test {
namespace {

using session::EngineMsg;

class WsTest : public ServerRig {};

TEST_F(WsTest, AJoinedPhoneGetsTheOpenQuestionItsAckAndTheAnswerIsStored) {
  start();
  Phone phone;
  auto state = phone.join(port_, device(1));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["d"]["active"]["sq_id"], 1);
  EXPECT_EQ((*state)["d"]["active"]["title"], "Wie viele?");

  phone.send(answer_frame(1, "sub-1", R"({"value":"42"})"));
  auto ack = phone.next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["t"], "answer_ack");
  EXPECT_EQ((*ack)["d"]["submit_id"], "sub-1");

  // The lecturer ends the session: the phone hears of it before its socket closes.
  end_session();
  EXPECT_EQ(phone.next_tag(), "session_end");
  EXPECT_FALSE(phone.next());
  EXPECT_TRUE(phone.closed_cleanly()) << phone.error().message();

  finish_writer();
  EXPECT_EQ(text("SELECT payload_json FROM answers"), R"({"value":"42"})");
  EXPECT_EQ(integer("SELECT count(*) FROM session_participants WHERE client_id = '" + device(1) + "'"), 1);
}

TEST_F(WsTest, StopDeliversWhatTheEngineSendsWhileItEndsThenCloses) {
  start();
  Phone a, b;
  ASSERT_TRUE(a.join(port_, device(1)));
  ASSERT_TRUE(b.join(port_, device(2)));
  // The session manager throws the switch and ends the engine right after: the
  // connections wait for the engine's last messages.
  stop_->stop();
  end_session();
  for (Phone* p : {&a, &b}) {
    // Generous: the connections wait up to 2 s for the engine, on a loaded machine longer.
    EXPECT_EQ(p->next_tag(15s), "session_end");
    EXPECT_FALSE(p->next());
    EXPECT_TRUE(p->closed_cleanly()) << p->error().message();
  }
  EXPECT_TRUE(eventually([&] { return stop_->ended(); }));
  // Nothing is accepted any more.
  Phone late;
  EXPECT_FALSE(late.open(port_));
}

TEST_F(WsTest, ASecondTabReplacesTheFirstWithoutADeparture) {
  start();
  Phone first, second;
  ASSERT_TRUE(first.join(port_, device(1)));
  ASSERT_TRUE(second.join(port_, device(1)));
  EXPECT_EQ(first.next_tag(), "replaced");
  EXPECT_FALSE(first.next());
  EXPECT_TRUE(first.closed_cleanly());
  // The replaced tab's ending told the engine nothing: the device is connected.
  auto r = roster();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].connected);
  // The second tab still works, and its closing is the one departure.
  second.send(answer_frame(1, "s2", R"({"value":"7"})"));
  EXPECT_EQ(second.next_tag(), "answer_ack");
  second.ws().close(websocket::close_code::normal);
  EXPECT_TRUE(eventually([&] {
    auto now = roster();
    return now.size() == 1 && !now[0].connected;
  }));
}

TEST_F(WsTest, PastTheSlotsAJoinGetsFullAndTheEngineHearsOncePerDevice) {
  start([](server::Config& c) { c.max_connections = 2; });
  Phone a, b;
  ASSERT_TRUE(a.join(port_, device(1)));
  ASSERT_TRUE(b.join(port_, device(2)));
  auto seen = events_.subscribe();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Phone c;
    ASSERT_TRUE(c.open(port_));
    c.send(join_frame(device(3)));
    auto full = c.next();
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)["d"]["code"], "full");
    EXPECT_EQ((*full)["d"]["message"], "Session ist voll");
    EXPECT_FALSE(c.next());
  }
  Phone d;
  ASSERT_TRUE(d.open(port_));
  d.send(join_frame(device(4)));
  EXPECT_EQ(d.next_tag(), "error");
  // Three refusals, two devices: the cockpit counts two.
  EngineMsg m{EngineMsg::RequestState{}};
  tell(std::move(m));
  std::int64_t rejected = -1;
  EXPECT_TRUE(eventually([&] {
    for (auto r = seen.try_recv(); r.item || r.missed; r = seen.try_recv())
      if (r.item)
        if (const auto* s = std::get_if<session::EngineOut::State>(&r.item->item))
          rejected = (*s->snapshot)["rejected_devices"].get<std::int64_t>();
    return rejected == 2;
  })) << rejected;
  // A slot given back is free again.
  a.ws().close(websocket::close_code::normal);
  Phone e;
  EXPECT_TRUE(eventually([&] { return Phone().join(port_, device(5)).has_value(); }));
}

TEST_F(WsTest, TheRealCapOfFiveHundredHolds) {
  start();
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < 500; ++i) {
    phones.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(phones.back()->join(port_, device(i))) << i;
  }
  Phone extra;
  ASSERT_TRUE(extra.open(port_));
  extra.send(join_frame(device(500)));
  auto full = extra.next();
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)["d"]["code"], "full");
}

TEST_F(WsTest, FirstFramesAreCheckedBeforeTheEngineSeesThem) {
  start([](server::Config& c) { c.timings.first_frame = 1s; });
  struct Case {
    std::string what;
    std::optional<std::string> frame;  // none: send nothing
    std::string code;                  // "" : closed without a message
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nothing in time", std::nullopt, "join_expected", "Beitritt erwartet"},
      {"version 3", join_frame(device(1), kCode, 3), "version", "Bitte Seite neu laden"},
      {"not a join", answer_frame(1, "s", "1"), "join_expected", "Zuerst beitreten"},
      {"not JSON", std::string("hello"), "", ""},
      {"a join without its code", std::string(R"({"v":2,"t":"join","d":{"client_id":")") + device(1) + "\"}}", "", ""},
      {"wrong code", join_frame(device(1), "000000"), "wrong_code", "Unbekannter Session-Code"},
      {"short id", join_frame("abc123"), "client_id_invalid", "Diese Gerätekennung ist nicht zulässig"},
      {"id with a slash", join_frame("abcdefghijklmnopqrstuvwxyz/1"), "client_id_invalid",
       "Diese Gerätekennung ist nicht zulässig"},
  };
  for (const auto& c : cases) {
    Phone p;
    ASSERT_TRUE(p.open(port_)) << c.what;
    if (c.frame) p.send(*c.frame);
    auto reply = p.next(3s);
    if (c.code.empty()) {
      EXPECT_FALSE(reply) << c.what << ": " << reply->dump();
    } else {
      ASSERT_TRUE(reply) << c.what;
      EXPECT_EQ((*reply)["t"], "error") << c.what;
      EXPECT_EQ((*reply)["d"]["code"], c.code) << c.what;
      EXPECT_EQ((*reply)["d"]["message"], c.message) << c.what;
      EXPECT_FALSE((*reply)["d"].contains("sq_id")) << c.what;
      EXPECT_FALSE(p.next(3s)) << c.what;
    }
    // Dropped without a close frame.
    EXPECT_FALSE(p.closed_cleanly()) << c.what;
  }
  EXPECT_TRUE(roster().empty());
  // A binary first frame counts as nothing usable.
  Phone bin;
  ASSERT_TRUE(bin.open(port_));
  bin.send_binary("\x01\x02");
  auto r = bin.next(3s);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["d"]["message"], "Beitritt erwartet");
  // Version 1 is still accepted.
  Phone v1;
  ASSERT_TRUE(v1.open(port_));
  v1.send(join_frame(device(2), kCode, 1));
  EXPECT_EQ(v1.next_tag(), "state");
}

TEST_F(WsTest, AWrongCodeStillRecordsTheAppsVersion) {
  start();
  Phone p;
  ASSERT_TRUE(p.open(port_));
  p.send(R"({"v":2,"t":"join","d":{"client_id":")" + device(77) + R"(","session_code":"111111","caps":[]}})");
  EXPECT_EQ(p.next_tag(), "error");
  const auto stale = session::relay::app_stale();
  EXPECT_NE(std::find(stale.begin(), stale.end(), device(77)), stale.end());
}

TEST_F(WsTest, WrongCodesFromOneAddressAreThrottled) {
  start();
  // A hall of 500 places behind one address may mistype 100 times a minute: the right code
  // still joins after 99 wrong ones.
  ASSERT_EQ(server::ServerState::wrong_code_limit(server::kMaxConnections), 100u);
  const auto wrong = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      Phone p;
      ASSERT_TRUE(p.open(port_));
      p.send(join_frame(device(i), "000000"));
      ASSERT_EQ(p.next_tag(), "error");
    }
  };
  wrong(0, 99);
  {
    Phone honest;
    ASSERT_TRUE(honest.join(port_, device(100)));
  }
  wrong(99, 100);
  // Now even the right code is refused from this address, so guessing learns nothing;
  // the HTTP routes that take the code share the count.
  Phone p;
  ASSERT_TRUE(p.open(port_));
  p.send(join_frame(device(99)));
  auto r = p.next();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["d"]["code"], "wrong_code");
  EXPECT_EQ(http_request(port_, http::verb::get, std::string("/meta?code=") + kCode).status, 429u);
  EXPECT_EQ(http_request(port_, http::verb::get, std::string("/j/") + kCode).status, 429u);
  EXPECT_EQ(roster().size(), 1u);
}

TEST_F(WsTest, BadFramesAfterTheJoinChangeNothing) {
  start();
  Phone phone;
  ASSERT_TRUE(phone.join(port_, device(1)));
  // Unreadable text, messages this path ignores and binary frames get no answer;
  // the next real answer's ack is the next message.
  phone.send("{not json");
  phone.send(R"({"v":2,"t":"meta_request"})");
  phone.send(R"({"v":2,"t":"fern_stand","d":{"t":"x"}})");
  phone.send(R"({"v":2,"t":"answer_submit","d":{"sq_id":1}})");
  phone.send_binary("\x00\x01");
  phone.send(answer_frame(1, "real", R"({"value":"3"})"));
  auto ack = phone.next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["t"], "answer_ack");
  EXPECT_EQ((*ack)["d"]["submit_id"], "real");
  // A message of 65,536 bytes is read; one byte more ends the connection; the answer stands.
  const auto sized = [](const std::string& submit, std::size_t size) {
    std::string f = answer_frame(1, submit, R"({"value":"3"})");
    return f.insert(1, size - f.size(), ' ');  // blanks between the JSON tokens
  };
  phone.send(sized("edge", 65'536));
  auto edge = phone.next();
  ASSERT_TRUE(edge);
  EXPECT_EQ((*edge)["d"]["submit_id"], "edge");
  phone.send(sized("over", 65'537));
  EXPECT_FALSE(phone.next());
  EXPECT_TRUE(eventually([&] {
    auto r = roster();
    return r.size() == 1 && !r[0].connected;
  }));
  finish_writer();
  EXPECT_EQ(text("SELECT payload_json FROM answers"), R"({"value":"3"})");
}

TEST_F(WsTest, ADeviceReceivesOnlyItsOwnMessages) {
  start();
  Phone a, b;
  ASSERT_TRUE(a.join(port_, device(1)));
  ASSERT_TRUE(b.join(port_, device(2)));
  a.send(answer_frame(1, "from-a", R"({"value":"1"})"));
  EXPECT_EQ(a.next()->at("d").at("submit_id"), "from-a");
  b.send(answer_frame(1, "from-b", R"({"value":"2"})"));
  auto got = b.next();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["d"]["submit_id"], "from-b");
  // No device id of another device reaches a participant in its state either.
  Phone c;
  auto state = c.join(port_, device(3));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->dump().find(device(1)), std::string::npos);
}

TEST_F(WsTest, ARemovedDeviceHearsItThenCloses) {
  start();
  Phone phone;
  ASSERT_TRUE(phone.join(port_, device(1)));
  auto removed = ask<std::expected<void, session::SessionError>>(
      [](auto r) { return EngineMsg::RemoveParticipant{device(1), std::move(r)}; });
  ASSERT_TRUE(removed && *removed);
  EXPECT_EQ(phone.next_tag(), "removed");
  EXPECT_FALSE(phone.next());
  EXPECT_TRUE(phone.closed_cleanly());
}

TEST_F(WsTest, SilenceDropsADeviceAndPongsKeepItConnected) {
  start([](server::Config& c) {
    c.timings.ping = 300ms;
    c.timings.silence = 900ms;
  });
  Phone silent, talking, pinging;
  ASSERT_TRUE(silent.join(port_, device(1)));
  ASSERT_TRUE(talking.join(port_, device(2)));
  ASSERT_TRUE(pinging.join(port_, device(3)));
  const auto t0 = std::chrono::steady_clock::now();
  // The talking phone answers every ping; the other one only sends WebSocket pings.
  int pings = 0;
  while (std::chrono::steady_clock::now() - t0 < 1650ms) {
    auto m = talking.next(5s, true);
    ASSERT_TRUE(m) << talking.error().message();
    if ((*m)["t"] == "ping") {
      ++pings;
      talking.send(R"({"v":2,"t":"pong"})");
      beast::error_code ec;
      pinging.ws().ping({}, ec);
    }
  }
  EXPECT_GE(pings, 3);
  // The silent one was dropped at the first tick after the silence, without a message.
  while (auto m = silent.next(5s, true)) EXPECT_EQ((*m)["t"], "ping");
  EXPECT_FALSE(silent.closed_cleanly());
  while (auto m = pinging.next(5s, true)) EXPECT_EQ((*m)["t"], "ping");
  EXPECT_FALSE(pinging.closed_cleanly());
  // The talking one is still there.
  talking.send(answer_frame(1, "still", R"({"value":"5"})"));
  EXPECT_EQ(talking.next()->at("t"), "answer_ack");
}

}  // namespace
}  // namespace hw::test
