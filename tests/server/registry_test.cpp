// The connection registry: joins of different devices side by side, a device's
// joins and departures in order, and a reconnecting device keeping its slot.
#include <gtest/gtest.h>

#include "rig.hpp"

namespace hw::test {
namespace {

using session::EngineMsg;

class RegistryTest : public ServerRig {
 protected:
  // The server talks to a stand-in engine the test answers by hand.
  void start_with_stand_in(std::size_t capacity = 64) {
    auto [tx, rx] = rt::Queue<EngineMsg>::make(pool_.get_executor(), capacity);
    stand_in_.emplace(std::move(rx));
    start([tx = std::move(tx)](server::Config& c) mutable {
      c.engine = std::move(tx);
      c.timings.drain = 100ms;
    });
  }
  void TearDown() override {
    stand_in_.reset();  // closed: the connections need not wait for it at the stop
    ServerRig::TearDown();
  }
  // The next request the server sent, waiting up to `wait`.
  std::optional<EngineMsg> request(std::chrono::milliseconds wait = 3s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto m = stand_in_->try_recv()) return m;
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  // The next request, which must be a join of `client`.
  std::optional<EngineMsg::Join> join_of(const std::string& client) {
    auto m = request();
    if (!m) return std::nullopt;
    auto* j = std::get_if<EngineMsg::Join>(&m->body);
    if (j == nullptr || j->request.client_id != client) return std::nullopt;
    return std::move(*j);
  }
  static void admit(EngineMsg::Join& j) {
    session::StateMsg s;
    s.phase = "idle";
    j.reply.send(std::move(s));
  }

  std::optional<rt::Queue<EngineMsg>::Receiver> stand_in_;
};

TEST_F(RegistryTest, AJoinWaitingForTheEngineHoldsUpNoOtherDevice) {
  start_with_stand_in();
  Phone a, b;
  ASSERT_TRUE(a.open(port_));
  a.send(join_frame(device(1)));
  auto first = join_of(device(1));
  ASSERT_TRUE(first);
  // The first join's reply is still out: the second device's join reaches the
  // engine and is answered regardless.
  ASSERT_TRUE(b.open(port_));
  b.send(join_frame(device(2)));
  auto second = join_of(device(2));
  ASSERT_TRUE(second) << "the second join waited for the first";
  admit(*second);
  EXPECT_EQ(b.next_tag(), "state");
  admit(*first);
  EXPECT_EQ(a.next_tag(), "state");
}

TEST_F(RegistryTest, ADepartureDuringTheDevicesNewerJoinGoesAfterItsOutcome) {
  start_with_stand_in();
  struct Case {
    std::string what;
    std::string client;
    bool admitted;
    bool departure;  // the engine hears the old connection's departure
  };
  for (const Case& c : {Case{"the newer join admitted", device(1), true, false},
                       Case{"the newer join refused", device(2), false, true}}) {
    Phone old_tab, new_tab;
    ASSERT_TRUE(old_tab.open(port_)) << c.what;
    old_tab.send(join_frame(c.client));
    auto first = join_of(c.client);
    ASSERT_TRUE(first) << c.what;
    admit(*first);
    ASSERT_EQ(old_tab.next_tag(), "state") << c.what;

    ASSERT_TRUE(new_tab.open(port_)) << c.what;
    new_tab.send(join_frame(c.client));
    auto second = join_of(c.client);
    ASSERT_TRUE(second) << c.what;
    // The old tab leaves while the engine thinks about the new one: nothing
    // may reach the engine before that join's outcome.
    old_tab.ws().close(websocket::close_code::normal);
    EXPECT_FALSE(request(300ms)) << c.what;
    if (c.admitted) {
      admit(*second);
      EXPECT_EQ(new_tab.next_tag(), "state") << c.what;
    } else {
      second->reply.send(session::ServerErrorMsg{"join_closed", "Beitritt geschlossen", {}, {}});
      EXPECT_EQ(new_tab.next_tag(), "error") << c.what;
    }
    auto after = request(c.departure ? 3s : 300ms);
    if (c.departure) {
      ASSERT_TRUE(after) << c.what;
      auto* d = std::get_if<EngineMsg::Disconnected>(&after->body);
      ASSERT_NE(d, nullptr) << c.what;
      EXPECT_EQ(d->client_id, c.client) << c.what;
    } else {
      EXPECT_FALSE(after) << c.what;
      // The new tab's own end is the device's departure.
      new_tab.ws().close(websocket::close_code::normal);
      auto gone = request();
      ASSERT_TRUE(gone) << c.what;
      EXPECT_TRUE(std::holds_alternative<EngineMsg::Disconnected>(gone->body)) << c.what;
    }
  }
}

// A join that finds the engine's channel full waits for room; the device's
// departure that comes meanwhile must wait behind it, not take the room first.
TEST_F(RegistryTest, AJoinWaitingForRoomKeepsTheDevicesDepartureBehindIt) {
  start_with_stand_in(1);
  Phone old_tab, filler, new_tab;
  ASSERT_TRUE(old_tab.open(port_));
  old_tab.send(join_frame(device(1)));
  auto first = join_of(device(1));
  ASSERT_TRUE(first);
  admit(*first);
  ASSERT_EQ(old_tab.next_tag(), "state");

  // Another device's join fills the channel; the new tab's join waits for room.
  ASSERT_TRUE(filler.open(port_));
  filler.send(join_frame(device(2)));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(new_tab.open(port_));
  new_tab.send(join_frame(device(1)));
  std::this_thread::sleep_for(100ms);
  old_tab.ws().close(websocket::close_code::normal);
  std::this_thread::sleep_for(100ms);

  // Room, one request at a time: the new tab's join comes before anything else
  // of the device, and once admitted no departure follows.
  auto other = join_of(device(2));
  ASSERT_TRUE(other);
  auto second = join_of(device(1));
  ASSERT_TRUE(second) << "the departure overtook the join that was waiting";
  admit(*second);
  EXPECT_EQ(new_tab.next_tag(), "state");
  EXPECT_FALSE(request(300ms)) << "a departure of a device whose newer tab joined";
  admit(*other);
}

TEST_F(RegistryTest, AReconnectingDeviceTakesOverItsSlotWhenTheHallIsFull) {
  start([](server::Config& c) { c.max_connections = 2; });
  Phone lingering, other, again;
  ASSERT_TRUE(lingering.join(port_, device(1)));
  ASSERT_TRUE(other.join(port_, device(2)));
  // The first phone's old socket is still open when it comes back.
  ASSERT_TRUE(again.join(port_, device(1))) << "the device's own slot was not free to it";
  EXPECT_EQ(lingering.next_tag(), "replaced");
  // One slot per device: a third device is still refused.
  Phone third;
  ASSERT_TRUE(third.open(port_));
  third.send(join_frame(device(3)));
  auto full = third.next();
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)["d"]["code"], "full");
  // The replaced socket's end gives back nothing: the device still holds its slot.
  EXPECT_FALSE(lingering.next());
  Phone fourth;
  ASSERT_TRUE(fourth.open(port_));
  fourth.send(join_frame(device(4)));
  EXPECT_EQ(fourth.next()->at("d").at("code"), "full");
  // The device's slot goes back when its current connection ends.
  again.ws().close(websocket::close_code::normal);
  EXPECT_TRUE(eventually([&] { return Phone().join(port_, device(5)).has_value(); }));
}

}  // namespace
}  // namespace hw::test
