// A phone that moves between the hall's network and the relay while the session
// runs: the real participant server and the relay client on one engine. The route a
// phone left says so late (a relay's peer_leave, a dead socket's time-out); by then
// the phone may be in on the other route.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "rig.hpp"
#include "server/server.hpp"

namespace hw::test {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A phone on the hall's network: the participant server's WebSocket on 127.0.0.1.
class LocalPhone {
 public:
  std::optional<json> join(std::uint16_t port, const std::string& client) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) ws_.handshake("127.0.0.1", "/ws", ec);
    if (ec) return std::nullopt;
    send(join_msg(client));
    auto s = next();
    if (!s || s->value("t", "") != "state") return std::nullopt;
    return s;
  }
  void send(const json& msg) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(msg.dump()), ec);
  }
  std::optional<json> next(std::chrono::milliseconds wait = 5s) {
    for (;;) {
      beast::flat_buffer buf;
      beast::get_lowest_layer(ws_).expires_after(wait);
      beast::error_code ec;
      bool done = false;
      ws_.async_read(buf, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
      });
      io_.restart();
      io_.run();
      if (!done || ec) return std::nullopt;
      json j = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (j.is_object() && j.value("t", "") == "ping") continue;
      return j;
    }
  }
  void close() {
    beast::error_code ec;
    ws_.close(beast::websocket::close_code::normal, ec);
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_{io_};
};

class RoutesTest : public RelayRig {
 protected:
  void TearDown() override {
    end_session_if_running();
    if (server_stop_) {
      server_stop_->stop();
      EXPECT_TRUE(eventually([&] { return server_stop_->ended(); }, 10s));
      server_stop_.reset();
    }
    RelayRig::TearDown();
  }

  // The engine with its relay connection and the participant server beside it.
  void start_both() {
    start_engine();
    start_relay();
    connect();
    server::Config c;
    c.code = kRoom;
    c.media_dir = media_;
    c.join_mode = "anonymous";
    c.engine = engine_;
    c.events = events_;
    c.first_port = 0;
    c.timings.ping = 60s;
    auto started = server::start(pool_.get_executor(), std::move(c));
    ASSERT_TRUE(started) << started.error().message();
    port_ = started->port;
    server_stop_.emplace(std::move(started->stop));
  }

  bool connected(int n) {
    for (const auto& m : roster())
      if (m.client_id == device(n)) return m.connected;
    return false;
  }

  // Waits until the relay loop has dealt with everything the relay sent it before:
  // a stranger's meta request is answered in the order of the host's frames.
  void relay_settled() {
    auto witness = phone();
    ASSERT_TRUE(witness.open(relay_->port(), kRoom));
    witness.send({{"v", 2}, {"t", "meta_request"}});
    ASSERT_EQ(witness.next_tag(), "meta");
  }

  std::uint16_t port_ = 0;
  std::optional<server::StopSwitch> server_stop_;
};

// The lecturer's list and the broadcasts that reach only present phones follow the
// device's last join, whichever route the late departure comes from.
TEST_F(RoutesTest, ALateDepartureOfTheRouteAPhoneLeftKeepsItPresent) {
  ASSERT_NO_FATAL_FAILURE(start_both());

  // From the relay onto the hall's network: the relay's peer_leave comes after the local join.
  auto by_relay = joined(1);
  ASSERT_TRUE(by_relay);
  LocalPhone local;
  ASSERT_TRUE(local.join(port_, device(1)));
  by_relay->close();
  ASSERT_NO_FATAL_FAILURE(relay_settled());
  EXPECT_TRUE(connected(1)) << "the relay's departure took the phone on the hall's network away";
  // The tempo vote is offered only to the phones present.
  ask<std::monostate>([](auto r) { return session::EngineMsg::TempoSet{true, std::move(r)}; });
  auto tempo = local.next();
  ASSERT_TRUE(tempo);
  EXPECT_EQ((*tempo)["t"], "tempo");
  local.send(answer_msg(1, "s1", {{"value", "5"}}));
  auto ack = local.next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["t"], "answer_ack");

  // And back: the local socket closes after the relay join.
  auto again = joined(1);
  ASSERT_TRUE(again);
  local.close();
  // The server's departure has no witness; it goes to the engine at once when it goes at all.
  EXPECT_FALSE(eventually([&] { return !connected(1); }, 1s)) << "the hall's departure took the relay phone away";

  // The route the phone is on still ends its presence.
  again->close();
  ASSERT_NO_FATAL_FAILURE(relay_settled());
  EXPECT_TRUE(eventually([&] { return !connected(1); }));
}

// The relay connection lost: the phones it carried are gone, but not one that has
// meanwhile come in on the hall's network.
TEST_F(RoutesTest, ALostRelayTakesAwayOnlyThePhonesStillOnIt) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  auto moved = joined(1);
  auto stays = joined(2);
  ASSERT_TRUE(moved && stays);
  LocalPhone local;
  ASSERT_TRUE(local.join(port_, device(1)));
  relay_->drop_host(kRoom);
  ASSERT_TRUE(eventually([&] { return status_count(session::relay::RelayStatus::Kind::lost) >= 1; }));
  EXPECT_TRUE(eventually([&] { return !connected(2); }));
  EXPECT_TRUE(connected(1));
}

}  // namespace
}  // namespace hw::test
