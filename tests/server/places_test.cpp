// The participant server's bookkeeping of places (sockets, and waiting places before a
// first frame) while sockets give way to newcomers, against a model of what is open.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/asio/io_context.hpp>

#include "server/state.hpp"

namespace hw::test {
namespace {

using namespace std::chrono_literals;

// The server's places and what the test holds open, socket by socket; a socket the
// server closed is ended the way a connection ends: its waiting place, then its socket.
class Places {
 public:
  explicit Places(std::chrono::milliseconds give_way_after) {
    server::Config c;
    c.code = "482915";
    c.max_connections = 2;  // four waiting places, two for one address
    c.max_sockets = 4;
    c.max_sockets_per_peer = 3;
    c.timings.give_way_after = give_way_after;
    st = std::make_shared<server::ServerState>(io.get_executor(), std::move(c));
  }

  // A socket from `peer` that waits for a request; none when it was refused.
  std::optional<std::uint64_t> idle(const std::string& peer) {
    auto id = take(peer);
    if (!id) return std::nullopt;
    st->waits_for_request(peer, *id, true, closer(*id));
    settle();
    return id;
  }
  // ... which is serving a request (a joined WebSocket: it never gives way).
  std::optional<std::uint64_t> busy(const std::string& peer) {
    auto id = take(peer);
    if (id) st->waits_for_request(peer, *id, false);
    settle();
    return id;
  }
  // ... which then upgrades and waits for its first frame; false when it found no place.
  bool upgrade(std::uint64_t id) {
    auto& s = open.at(id);
    st->waits_for_request(s.peer, id, false);
    if (!st->take_waiting(s.peer, id, closer(id))) return false;
    s.waiting = true;
    settle();
    return true;
  }
  // The connection ends on its own.
  void end(std::uint64_t id) {
    const Open s = open.at(id);
    if (s.waiting) st->give_waiting(s.peer, id);
    st->give_socket(s.peer, id);
    open.erase(id);
  }
  // Ends the sockets the server closed to make room, as their connections do.
  void settle() {
    for (std::uint64_t id : closed)
      if (open.contains(id)) end(id);
    closed.clear();
  }

  // The server's counts equal what is open, per address and in all.
  void expect_counts(const char* when) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> want;
    std::uint64_t sockets = 0, waiting = 0;
    for (const auto& [id, s] : open) {
      ++want[s.peer].first;
      ++sockets;
      if (s.waiting) ++want[s.peer].second, ++waiting;
    }
    std::lock_guard lock(st->peers_mutex);
    EXPECT_EQ(st->sockets_total, sockets) << when;
    EXPECT_EQ(st->waiting_total, waiting) << when;
    for (const auto& [peer, counts] : want) {
      ASSERT_TRUE(st->peers.contains(peer)) << when << ": " << peer;
      EXPECT_EQ(st->peers.at(peer).sockets, counts.first) << when << ": " << peer;
      EXPECT_EQ(st->peers.at(peer).waiting, counts.second) << when << ": " << peer;
    }
    // An address that holds nothing may be kept a while (it gave way lately).
    for (const auto& [peer, count] : st->peers) {
      if (!want.contains(peer)) {
        EXPECT_TRUE(count.sockets == 0 && count.waiting == 0) << when << ": " << peer;
      }
    }
    if (open.empty()) {
      EXPECT_TRUE(st->displaced_sockets.empty()) << when;
      EXPECT_TRUE(st->displaced_waiting.empty()) << when;
    }
  }

  boost::asio::io_context io;
  std::shared_ptr<server::ServerState> st;
  struct Open {
    std::string peer;
    bool waiting = false;
  };
  std::map<std::uint64_t, Open> open;
  std::vector<std::uint64_t> closed;

 private:
  server::ServerState::Closer closer(std::uint64_t id) {
    return [this, id] { closed.push_back(id); };
  }
  std::optional<std::uint64_t> take(const std::string& peer) {
    auto later = std::make_shared<std::uint64_t>(0);
    auto id = st->take_socket(peer, [this, later] { closed.push_back(*later); });
    if (id) {
      *later = *id;
      open[*id] = {peer, false};
    }
    return id;
  }
};

const std::string kFlood = "10.0.0.2", kOther = "10.0.0.3", kThird = "10.0.0.4";

// A flood at its own cap and at the server's gives way socket by socket; every
// displaced socket's own ending counts nothing, so the counts follow what is open at
// every step and are zero once all is closed.
TEST(Places, DisplacedSocketsAndWaitingPlacesAreGivenUpOnce) {
  Places p(0ms);
  auto a1 = p.idle(kFlood), a2 = p.idle(kFlood), a3 = p.idle(kFlood);
  ASSERT_TRUE(a1 && a2 && a3);
  ASSERT_TRUE(p.upgrade(*a2));
  ASSERT_TRUE(p.upgrade(*a3));
  p.expect_counts("a flood at its own cap");

  // At its own cap, a phone of the flooding address takes the place of the address's
  // own oldest waiting socket.
  EXPECT_TRUE(p.busy(kFlood)) << "a phone behind a flooding address at its cap was refused";
  EXPECT_FALSE(p.open.contains(*a1));
  p.expect_counts("the oldest idle socket gave way");

  // Another address fills the server; a third then displaces the flood's oldest, an
  // upgrade waiting for its first frame: its waiting place goes with it.
  ASSERT_TRUE(p.idle(kOther));
  p.expect_counts("the server full");
  auto c1 = p.idle(kThird);
  ASSERT_TRUE(c1);
  p.expect_counts("an upgrade gave way");
  EXPECT_FALSE(p.open.contains(*a2));
  ASSERT_TRUE(p.upgrade(*c1));
  p.expect_counts("a third address waits");
  // Full again: whichever waiter gives way now, the counts still follow.
  ASSERT_TRUE(p.idle(kOther));
  p.expect_counts("after the second displacement");
  std::vector<std::uint64_t> ids;
  for (const auto& [id, s] : p.open) ids.push_back(id);
  for (std::uint64_t id : ids) p.end(id);
  p.expect_counts("all closed");
}

// Without a socket that waits, a full address or server refuses. A socket that began
// to wait only now is kept, unless its address gave way lately (a flood that reopens
// what was closed at once) or the newcomer's address holds nothing yet.
TEST(Places, YoungSocketsAreKeptUnlessTheirAddressWasDisplacedLately) {
  Places p(1h);
  std::vector<std::uint64_t> joined;
  for (int i = 0; i < 3; ++i) {
    auto id = p.busy(kOther);
    ASSERT_TRUE(id);
    joined.push_back(*id);
  }
  EXPECT_FALSE(p.busy(kOther)) << "past its cap with nothing waiting";
  p.expect_counts("refused at the address's cap");
  for (std::size_t i = 1; i < joined.size(); ++i) p.end(joined[i]);

  // A flood of young sockets fills the server beside the neighbour's one.
  auto f1 = p.idle(kFlood), f2 = p.idle(kFlood), f3 = p.idle(kFlood);
  ASSERT_TRUE(f1 && f2 && f3);
  EXPECT_FALSE(p.idle(kOther)) << "a young socket gave way to an address that holds one already";
  // An address that holds nothing gets a place from the one holding the most waiting.
  auto hall = p.idle(kThird);
  ASSERT_TRUE(hall) << "a phone from a new address found no place beside a young flood";
  EXPECT_FALSE(p.open.contains(*f1));
  // Displaced now, the flood gives way at once, to a newcomer of any address ...
  auto other = p.idle(kOther);
  ASSERT_TRUE(other) << "an address displaced lately kept its young socket";
  EXPECT_FALSE(p.open.contains(*f2));
  // ... its reopened sockets too, while the hall's young socket is kept.
  auto f4 = p.idle(kFlood);
  ASSERT_TRUE(f4);
  EXPECT_FALSE(p.open.contains(*f3));
  EXPECT_TRUE(p.open.contains(*hall) && p.open.contains(*other));
  p.expect_counts("after the flood reopened");
  std::vector<std::uint64_t> ids;
  for (const auto& [id, s] : p.open) ids.push_back(id);
  for (std::uint64_t id : ids) p.end(id);
  p.expect_counts("all closed");
}

}  // namespace
}  // namespace hw::test
