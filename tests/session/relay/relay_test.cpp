// The relay client against the test relay on loopback, with the real engine and
// store writer: pairing, sealed round trips, files both ways, reconnection,
// replacement, and what the relay and the log never see.
#include <future>

#include <gtest/gtest.h>

#include "rig.hpp"
#include "session/relay/blobs.hpp"
#include "session/relay/fetch.hpp"
#include "session/relay/frames.hpp"
#include "util/base64.hpp"

namespace hw::test {
namespace {

using session::relay::RelayStatus;

// Tests that need a whole session call start_engine, start_relay and connect in that order, then
// joined() for a phone that has completed its join.
class RelayTest : public RelayRig {};

TEST_F(RelayTest, APhoneJoinsAnswersAndGetsItsAckThroughTheRelay) {
  // Captured from the very start, so that the search for the key at the end covers the log of the
  // connection and the join too.
  testing::internal::CaptureStderr();
  start_engine();
  start_relay();
  connect();
  json state;
  auto p = joined(1, json::array({"app_1_17"}), &state);
  ASSERT_TRUE(p);
  EXPECT_EQ(state["d"]["active"]["sq_id"], 1);
  EXPECT_EQ(state["d"]["active"]["body_md"], "Wie viele?");

  p->send(answer_msg(1, "sub-1", {{"value", "42"}}));
  auto ack = p->next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["t"], "answer_ack");
  EXPECT_EQ((*ack)["d"]["submit_id"], "sub-1");

  // meta needs no join; messages of a peer that never joined go nowhere.
  auto stranger = phone();
  ASSERT_TRUE(stranger.open(relay_->port(), kRoom));
  // The answer goes out before the meta request on the same connection. Any reply to it would
  // arrive first, so reading "meta" next shows that it was dropped silently.
  stranger.send({{"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", 1}, {"submit_id", "x"}, {"payload", {{"value", "1"}}}}}});
  stranger.send({{"v", 2}, {"t", "meta_request"}});
  auto meta = stranger.next();
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["t"], "meta");
  EXPECT_EQ((*meta)["d"]["mode"], "anonymous");

  // The end reaches the phone, then the room is released.
  finish_writer();
  EXPECT_EQ(p->next_tag(), "session_end");
  EXPECT_EQ(text("SELECT payload_json FROM answers"), R"({"value":"42"})");
  auto sent = relay_->host_texts();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.front().find(R"("t":"hello")"), std::string::npos);
  EXPECT_EQ(sent.back(), R"({"d":{},"t":"release","v":1})");

  // The key went nowhere but into the sealing.
  const std::string key_text = session::crypto::key_to_b64(key_);
  // Searches each frame the host sent, the hello included, for the key in its base64 form.
  for (const auto& t : sent) EXPECT_EQ(t.find(key_text), std::string::npos) << t;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(key_text), std::string::npos);
}

TEST_F(RelayTest, WhatDoesNotOpenOrReadIsDroppedAndCountedAndTheLoopGoesOn) {
  start_engine();
  start_relay();
  connect();
  auto p = joined(1);
  ASSERT_TRUE(p);
  // Sealed correctly but under a key the host does not have, so the format is right and opening it
  // is what fails.
  const auto other = session::crypto::random_key();
  const std::string under_other = session::crypto::seal_text(other, answer_msg(1, "s", {{"value", "1"}}).dump(), "");
  const std::string not_envelope = session::crypto::seal_text(key_, R"({"v":2,"t":"nonsense"})", "");
  // The payload under the other key and the "%%%" count as unopened, the sealed nonsense as
  // unreadable, and "not json" as no frame. The other four frames (a payload that is no string, a
  // relay error, a late hello_ok, a leave with a numeric cid) raise none of these counters.
  for (const std::string& text :
       {std::string("not json"), std::string(R"({"t":"msg","d":{"from":"peer1-abc123","payload":")") + under_other + "\"}}",
        std::string(R"({"t":"msg","d":{"from":"peer1-abc123","payload":"%%%"}})"),
        std::string(R"({"t":"msg","d":{"from":"peer1-abc123","payload":")") + not_envelope + "\"}}",
        std::string(R"({"t":"msg","d":{"payload":5}})"), std::string(R"({"t":"error","d":{"code":"rate_limited"}})"),
        std::string(R"({"t":"hello_ok","d":{}})"), std::string(R"({"t":"peer_leave","d":{"cid":3}})")})
    relay_->to_host(kRoom, text);
  // Sent after the bad frames, so its ack shows that the loop survived them. It is also why the
  // counters below can be read without waiting.
  p->send(answer_msg(1, "after", {{"value", "2"}}));
  auto ack = p->next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["d"]["submit_id"], "after");
  EXPECT_EQ(handle_.counters()->unopened.load(), 2u);
  EXPECT_EQ(handle_.counters()->unreadable.load(), 1u);
  EXPECT_EQ(handle_.counters()->not_frames.load(), 1u);
  EXPECT_EQ(status_count(RelayStatus::Kind::lost), 0u);

  // An oversized message is a read error: the connection starts over.
  relay_->to_host(kRoom, std::string(R"({"t":"x","d":")") + std::string(1'100'000, 'a') + "\"}");
  EXPECT_TRUE(eventually([&] { return status_count(RelayStatus::Kind::lost) == 1; }));
}

TEST_F(RelayTest, ALostRelayIsRetriedAfterOneTwoFourSecondsAndTheSessionGoesOn) {
  start_engine();
  start_relay();
  const std::uint16_t port = relay_->port();
  // Guards waits, which the client's coroutine fills while the test thread reads it.
  std::mutex wm;
  std::vector<std::chrono::milliseconds> waits;
  // The waits are recorded and cut short; the relay comes back refusing the room
  // once, then accepting it.
  connect([&](session::relay::RelayConfig& c) {
    // Stands in for the client's pause and drives the scenario. After the first wait the relay is
    // still down and the attempt fails; at the second wait a relay that refuses the room comes up;
    // at the third the refusal is lifted and the next attempt succeeds.
    c.sleep = [&, port](std::chrono::milliseconds d) -> asio::awaitable<void> {
      std::size_t n;
      {
        // The lock ends with this block, before the relay is started and before the co_await, so
        // the coroutine never suspends while holding the mutex.
        std::lock_guard lock(wm);
        waits.push_back(d);
        n = waits.size();
      }
      if (n == 2) {
        TestRelayOptions o;
        // The client keeps retrying the address it was given, so the new relay must take over the
        // old port.
        o.port = port;
        o.refuse_hosts = "room_taken";
        relay_.emplace(o, &test_ca());
        relay_->start();
      } else if (n == 3) {
        relay_->options().refuse_hosts.clear();
      }
      // A short real pause is kept, so the coroutine still yields to its executor between
      // attempts.
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
    };
  });
  auto p = joined(1);
  ASSERT_TRUE(p);
  testing::internal::CaptureStderr();
  relay_->stop();
  // The first "connected" is from the original connection, the second from the successful retry.
  ASSERT_TRUE(eventually([&] { return status_count(RelayStatus::Kind::connected) == 2; }));
  const std::string err = testing::internal::GetCapturedStderr();
  {
    std::lock_guard lock(wm);
    // Each failure doubles the wait, and a refusal by the relay counts as a failure just like an
    // unreachable one.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
  }
  EXPECT_NE(err.find("Relay: Wiederverbindung gescheitert (Relay-Verbindung fehlgeschlagen: "), std::string::npos) << err;
  EXPECT_NE(err.find("), neuer Versuch in 2s\n"), std::string::npos) << err;
  EXPECT_NE(err.find("(Relay hat den Beitritt abgelehnt: room_taken), neuer Versuch in 4s\n"), std::string::npos) << err;
  auto st = statuses();
  // Connected, lost, rejected, connected. The first retry, which found no relay at all, appears in
  // the log above but adds no status.
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[1].kind, RelayStatus::Kind::lost);
  EXPECT_EQ(st[2].kind, RelayStatus::Kind::rejected);
  EXPECT_EQ(st[2].text, "room_taken");
  // The device of the lost connection was marked offline; on the new one it joins again.
  auto r = roster();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].connected);
  auto again = joined(1);
  ASSERT_TRUE(again);
  again->send(answer_msg(1, "back", {{"value", "5"}}));
  EXPECT_EQ(again->next_tag(), "answer_ack");
}

TEST_F(RelayTest, ReplacedStopsTheTaskWithoutReconnecting) {
  start_engine();
  start_relay();
  connect();
  auto p = joined(1);
  ASSERT_TRUE(p);
  relay_->replace_host(kRoom);
  // The task ends by itself here; a relay that is merely lost would be retried instead.
  ASSERT_TRUE(eventually([&] { return handle_.ended(); }));
  EXPECT_EQ(statuses().back().kind, RelayStatus::Kind::replaced);
  // One host connection in total: reconnecting would push the replacement out again, and the two
  // would go on displacing each other.
  EXPECT_EQ(relay_->hosts_seen(), 1u);
  auto r = roster();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].connected);
}

TEST_F(RelayTest, ASecondTabOfADeviceReplacesTheFirst) {
  start_engine();
  start_relay();
  connect();
  auto first = joined(1);
  auto second = joined(1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->next_tag(), "replaced");
  // The old tab's leave arrives after the new tab has taken over the device. It must be matched to
  // the connection, not the device, or the new tab would be marked offline.
  first->close();
  second->send(answer_msg(1, "s2", {{"value", "7"}}));
  EXPECT_EQ(second->next_tag(), "answer_ack");
  auto r = roster();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].connected) << "the first tab's leaving is no departure";
  // The second tab's leaving is.
  second->close();
  // The leave travels through the relay, so the roster is polled instead of being read once.
  EXPECT_TRUE(eventually([&] {
    auto now = roster();
    return now.size() == 1 && !now[0].connected;
  }));
}

// The seal names no peer: a join caught on the way and sent again from another
// connection must not take the device over, nor may the device's own answer count twice.
TEST_F(RelayTest, ASealedMessageSentAgainIsDropped) {
  start_engine();
  start_relay();
  connect();
  // Built by hand instead of with joined(), because the test needs the sealed text of the join
  // itself to send it a second time.
  auto owner = std::make_unique<RelayPhone>(test_ca().ca_file.string(), key_);
  ASSERT_TRUE(owner->open(relay_->port(), kRoom));
  const json join_frame = {{"v", 2},
                           {"t", "msg"},
                           {"d", {{"payload", session::crypto::seal_text(key_, join_msg(device(1)).dump(), "")}}}};
  owner->send_frame(join_frame);
  ASSERT_EQ(owner->next_tag(), "state");

  auto thief = phone();
  ASSERT_TRUE(thief.open(relay_->port(), kRoom));
  // Exactly the same sealed text as the owner's join, now from another connection. Sealing the
  // join again would make a new message and not a repetition.
  thief.send_frame(join_frame);
  thief.send({{"v", 2}, {"t", "meta_request"}});
  EXPECT_EQ(thief.next_tag(), "meta") << "the replayed join got an answer";

  const json answer_frame = {
      {"v", 2},
      {"t", "msg"},
      {"d", {{"payload", session::crypto::seal_text(key_, answer_msg(1, "s1", {{"value", "3"}}).dump(), "")}}}};
  owner->send_frame(answer_frame);
  EXPECT_EQ(owner->next_tag(), "answer_ack") << "the device was replaced";
  // The repeated s1 goes out before s2. If it were handled, its ack would be read first and the
  // submit_id below would be s1.
  owner->send_frame(answer_frame);
  owner->send(answer_msg(1, "s2", {{"value", "4"}}));
  auto ack = owner->next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["d"]["submit_id"], "s2");
  // One for the join and one for the answer. Both open correctly under the key, which is why they
  // are counted apart from the unopened ones.
  EXPECT_EQ(handle_.counters()->replayed.load(), 2u);
  EXPECT_EQ(handle_.counters()->unopened.load(), 0u);
}

TEST_F(RelayTest, HandshakeRefusals) {
  start_relay();
  // Short limits, so that the relay that stays mute and the one that stalls the upgrade fail in
  // well under a second each.
  session::relay::RelayTimings quick;
  quick.open = 500ms;
  quick.hello = 300ms;
  using K = session::relay::RelayConnectError::Kind;
  struct Case {
    std::string name;
    std::function<void(TestRelayOptions&)> tune;
    K kind;
    std::string text;
  };
  // A refusal has its own kind and carries the relay's code; the other three count as unreachable.
  // The stalled upgrade fails before hello is sent, hence a different text from the mute relay's.
  const Case cases[] = {
      {"mute", [](auto& o) { o.mute = true; }, K::unreachable, "keine Antwort auf hello"},
      {"ping first", [](auto& o) { o.ping_first = true; }, K::unreachable, "kein hello_ok"},
      {"refused", [](auto& o) { o.refuse_hosts = "room_taken"; }, K::rejected, "room_taken"},
      {"stalled", [](auto& o) { o.stall_upgrade = true; }, K::unreachable, " antwortet nicht"},
  };
  for (const auto& c : cases) {
    TestRelayOptions o;
    c.tune(o);
    // Replaces the previous relay, so the address has to be read again from the new one each time.
    relay_.emplace(o, &test_ca());
    relay_->start();
    auto r = greet(relay_->host_url(), quick);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_NE(r.error().text.find(c.text), std::string::npos) << c.name << ": " << r.error().text;
  }
  // Still the stalled relay of the last case; this time the whole text is checked, address
  // included.
  EXPECT_EQ(greet(relay_->host_url(), quick).error().text, relay_->host_url() + " antwortet nicht");

  // hello_ok without a limit: 300.
  relay_.emplace(TestRelayOptions{}, &test_ca());
  relay_->start();
  ASSERT_TRUE(greet(relay_->host_url()));
  EXPECT_EQ(session::relay::relay_max_participants(), 300u);

  // Certificates: another authority, and a certificate for another name.
  const TestCa stranger = TestCa::make(dir_ / "other-ca", {"localhost"}, {"127.0.0.1"});
  session::relay::set_trust_roots(stranger.ca_file);
  auto untrusted = greet(relay_->host_url());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, K::unreachable);
  session::relay::set_trust_roots(test_ca().ca_file);
  // The reverse case: the authority is trusted, and only the name in the certificate does not
  // match the host.
  const TestCa misnamed = TestCa::make(dir_ / "misnamed", {"relay.example.org"}, {});
  TestRelay wrong_name(TestRelayOptions{}, &misnamed);
  wrong_name.start();
  session::relay::set_trust_roots(misnamed.ca_file);
  EXPECT_FALSE(greet(wrong_name.host_url())) << "the certificate names another host";
  // Puts the rig's roots back, since they hold for the whole process.
  session::relay::set_trust_roots(test_ca().ca_file);

  // Plain WebSocket: this computer only.
  TestRelayOptions plain;
  plain.tls = false;
  TestRelay loopback(plain, nullptr);
  loopback.start();
  // Port and path are the same in both addresses, so the host alone makes the difference: loopback
  // connects, the other gets the refusal text.
  EXPECT_TRUE(greet("ws://127.0.0.1:" + std::to_string(loopback.port()) + "/relay?role=host"));
  auto far = greet("ws://192.0.2.10:" + std::to_string(loopback.port()) + "/relay?role=host");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().text, session::relay::plain_relay_refusal());
}

// ---- files -------------------------------------------------------------------

std::string png_bytes(char tag) {
  // The eight-byte PNG signature and 64 filler bytes, 72 in all: it starts like a PNG but holds no
  // picture. The tag makes the contents differ, and with them the hash that names the stored file.
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string(64, tag);
  return s;
}

TEST_F(RelayTest, ImagesAreUploadedOnceAndNamedByBlob) {
  const std::string content = png_bytes('i');
  const std::string name = session::crypto::sha256_hex(content) + ".png";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the engine and the upload look for it.
  std::ofstream(media_ / name, std::ios::binary) << content;
  start_engine("numeric", json::object(), "![Bild](media/" + name + ")");
  start_relay();
  connect();
  const std::string path = "/d/" + std::string(kRoom) + "/" + session::relay::blob_id(key_, name);
  // The upload runs alongside the connection. Waiting for it first means that the phone joins when
  // the blob is already there.
  ASSERT_TRUE(eventually([&] { return relay_->puts().count(path) == 1; }));
  json state;
  auto p = joined(1, json::array({"app_1_17", "media_table", "media_files"}), &state);
  ASSERT_TRUE(p);
  // This phone announced media_files, so it gets a table from the media path to blob id and type
  // and fetches the image itself; no table "m" comes with it.
  EXPECT_EQ(state["mf"]["media/" + name], json({{"id", session::relay::blob_id(key_, name)}, {"t", "image/png"}}));
  EXPECT_FALSE(state.contains("m"));
  // The stored blob is the sealed file.
  session::relay::HttpRequest get;
  get.url = relay_->base() + path;
  auto fetched = session::relay::http_request(get);
  ASSERT_TRUE(fetched);
  // What the relay hands out must open with the session key and give back the file byte for byte.
  auto opened = session::crypto::open_bytes(
      key_, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(fetched->body.data()), fetched->body.size()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), content);
  // An older app gets the image inside the message.
  json old_state;
  auto old = joined(2, json::array({"app_1_17"}), &old_state);
  ASSERT_TRUE(old);
  EXPECT_NE(old_state["d"]["active"]["body_md"].get<std::string>().find("data:image/png;base64,"), std::string::npos);
  // Two phones have joined by now, and the count for this path is still one.
  EXPECT_EQ(relay_->puts().at(path), 1) << "no second upload";
}

TEST_F(RelayTest, AParticipantsFileIsFetchedStoredAndTheBlobDeleted) {
  // The fetch cache outlives a single test in the process; a leftover entry could answer without a
  // fetch from this relay.
  session::relay::clear_fetch_cache();
  start_engine("open", {{"upload", true}});
  start_relay();
  connect();
  auto p = joined(1);
  ASSERT_TRUE(p);
  const std::string content = png_bytes('u');
  const std::string up = "0123456789abcdef0123456789abcdef";
  const auto sealed = session::crypto::seal_bytes(
      key_, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  // Plays the phone's upload. The blob must be there before the answer is sent, as the answer
  // carries only its id and the host goes to fetch it.
  relay_->put_blob(kRoom, up, std::string(sealed.begin(), sealed.end()));
  const json file = {{"up", up}, {"name", "foto.png"}, {"mime", "image/png"}, {"size", content.size()}};
  p->send(answer_msg(1, "f1", {{"text", "mein Bild"}, {"file", file}}));
  auto ack = p->next(10s);
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["t"], "answer_ack") << ack->dump();
  // Checked without waiting: the blob must be gone by the time the ack arrives.
  EXPECT_FALSE(relay_->has_blob(kRoom, up));
  finish_writer();
  const json stored = json::parse(text("SELECT payload_json FROM answers"));
  // The stored answer names the file by the hash of its opened content, and the upload id is gone,
  // since the blob it pointed to no longer exists.
  EXPECT_EQ(stored["file"]["ref"], session::crypto::sha256_hex(content) + ".png");
  EXPECT_FALSE(stored["file"].contains("up"));
  EXPECT_TRUE(std::filesystem::exists(media_ / stored["file"]["ref"].get<std::string>()));
}

// The file answers are fetched on a small pool: one phone sending many whose blobs
// come slowly must not keep another phone's file answer waiting behind them.
TEST_F(RelayTest, APhoneWithManySlowFilesHoldsUpNoOtherPhonesFile) {
  session::relay::clear_fetch_cache();
  start_engine("open", {{"upload", true}});
  TestRelayOptions o;
  // Slows down the blobs this relay serves, so the six files of the flood take far longer than the
  // exchange of messages.
  o.slow_blob = 3s;
  start_relay(o);
  connect();
  auto flooder = joined(1);
  auto other = joined(2);
  ASSERT_TRUE(flooder && other);
  // Puts a sealed blob on the relay and returns the file object an answer needs to refer to it.
  auto put = [&](const std::string& up, char tag) {
    const std::string content = png_bytes(tag);
    const auto sealed = session::crypto::seal_bytes(
        key_, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    relay_->put_blob(kRoom, up, std::string(sealed.begin(), sealed.end()));
    return json{{"up", up}, {"name", "foto.png"}, {"mime", "image/png"}, {"size", content.size()}};
  };
  for (int i = 0; i < 6; ++i) {
    // Gives 33 letters and digits, within the 16 to 64 an upload id may have, and a different id
    // for each round.
    const std::string up = "slow" + std::to_string(i) + "456789abcdef0123456789abcdef";
    flooder->send(answer_msg(1, "f" + std::to_string(i), {{"text", "Bild"}, {"file", put(up, 'a' + i)}}));
  }
  // When the flood's first acknowledgement comes, and when the other phone's.
  auto flood_first = std::async(std::launch::async, [&] {
    const std::string tag = flooder->next_tag(30s);
    return std::pair{tag, std::chrono::steady_clock::now()};
  });
  std::this_thread::sleep_for(200ms);  // the flood's fetches are under way
  other->send(answer_msg(1, "o1", {{"text", "mein Bild"}, {"file", put("quick0123456789abcdef0123456789ab", 'z')}}));
  auto ack = other->next(30s);
  const auto other_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["t"], "answer_ack") << ack->dump();
  // Waits for the reading thread to finish before flooder is read again below, so two threads
  // never read from it at once.
  const auto [tag, flood_at] = flood_first.get();
  EXPECT_EQ(tag, "answer_ack");
  // Compares the order of arrival, not a fixed duration, so a slow machine does not upset it.
  EXPECT_LT(other_at, flood_at) << "the other phone's file waited behind the flood";
  // Starts at 1 because the thread has taken the first ack. The flood is only made to wait its
  // turn; the rest of its answers must still be acknowledged.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(flooder->next_tag(10s), "answer_ack") << i;
}

TEST_F(RelayTest, RefusedFilesTellTheParticipant) {
  session::relay::clear_fetch_cache();
  start_engine("open", {{"upload", true}});
  start_relay();
  connect();
  auto p = joined(1);
  ASSERT_TRUE(p);
  // Sealed under another key, an id of the wrong form, and a file without up
  // that is no known upload.
  const auto other = session::crypto::random_key();
  const std::string content = png_bytes('x');
  const auto sealed = session::crypto::seal_bytes(
      other, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  relay_->put_blob(kRoom, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::string(sealed.begin(), sealed.end()));
  // The first id is valid and its blob exists but does not open. The second is 28 characters long,
  // an allowed length, and is refused for its dots and slashes.
  for (const std::string up : {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "../../d/482915/xyz0123456789"}) {
    p->send(answer_msg(1, "r", {{"text", "t"}, {"file", {{"up", up}, {"name", "a.png"}, {"mime", "image/png"}, {"size", 5}}}}));
    // Each attempt brings two messages, the rejected upload and then the engine's error. Both must
    // be read here, or the next round would start with a leftover.
    auto m = p->next(10s);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["t"], "upload_rejected") << up;
    EXPECT_EQ((*m)["d"]["reason"], "failed");
    // The answer still reaches the engine, which refuses the file object.
    auto refusal = p->next(10s);
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["t"], "error") << refusal->dump();
  }
  // The ref has the form of a stored file, 64 hex digits and an extension, but no upload stands
  // behind it, so the form alone is not enough.
  p->send(answer_msg(1, "r", {{"text", "t"}, {"file", {{"ref", std::string(64, 'f') + ".png"}, {"name", "a.png"}}}}));
  auto m = p->next();
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["t"], "upload_rejected");
  // A question to the teacher takes the same kind of file object, but its failure comes back in
  // qa_reply, with a reason of its own, and not as upload_rejected.
  p->send({{"v", 2}, {"t", "qa_ask"}, {"d", {{"text", "Frage"}, {"reach", "teacher"}, {"file", {{"name", "x"}}}}}});
  auto qa = p->next();
  ASSERT_TRUE(qa);
  EXPECT_EQ((*qa)["t"], "qa_reply");
  EXPECT_EQ((*qa)["d"]["reason"], "qa_file_failed");
}

}  // namespace
}  // namespace hw::test
