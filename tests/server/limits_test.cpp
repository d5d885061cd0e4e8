// What one address, or a process out of descriptors, can take from the
// participant server: sockets, waiting places, the accept loops' processor
// time, and a session's end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <deque>

#include <boost/asio/detached.hpp>

#include "../support/descriptors.hpp"
#include "commands/dispatch.hpp"
#include "rig.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"

namespace hw::test {
namespace {

class LimitsTest : public ServerRig {
 protected:
  // A server at the caps `caps` sets, whose idle sockets and upgrades wait a minute for
  // their first request or frame: only the caps make a flood's sockets give way.
  void start_for_flood(const std::function<void(server::Config&)>& caps) {
    start([&](server::Config& c) {
      caps(c);
      c.timings.first_request = 60s;
      c.timings.first_frame = 60s;
    });
  }
  // Whether `full()` came to hold within `limit`; then the flood's newest socket is left
  // to wait past the time after which a waiting socket gives way.
  template <class Full>
  bool flooded(Full&& full, std::chrono::seconds limit) {
    if (!eventually(full, limit)) return false;
    std::this_thread::sleep_for(1500ms);
    return true;
  }
  // Seconds a fresh phone from `from` took to join as `client`; -1 when it was not in within 2 s.
  double joins_within(const std::string& from, const std::string& client) {
    const auto t0 = std::chrono::steady_clock::now();
    Phone p;
    if (!p.open(port_, from)) return -1.0;
    p.send(join_frame(client));
    if (p.next_tag(2s) != "state") return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The join times of a hall of 500 phones behind one address of their own.
  std::vector<double> hall_of_500() {
    return join_hall(port_, "127.0.0.7", 500, [](int i) { return std::vector<std::string>{join_frame(device(100 + i))}; });
  }
};

// A plain TCP connection from the loopback address `from`.
struct Raw {
  asio::io_context io;
  tcp::socket s{io};
  bool connect(std::uint16_t port, const std::string& from = "127.0.0.1") {
    beast::error_code ec;
    s.open(tcp::v4(), ec);
    if (!ec) s.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    if (!ec) s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
  }
  void write(const std::string& bytes) {
    beast::error_code ec;
    asio::write(s, asio::buffer(bytes), ec);
  }
  // True when the server closed the connection within `wait` (a read sees its
  // end), false when it is still open then.
  bool closed_within(std::chrono::milliseconds wait) {
    char c;
    bool closed = false;
    const bool done = await([&](auto done) {
      s.async_read_some(asio::buffer(&c, 1), [&, done](beast::error_code ec, std::size_t) {
        closed = static_cast<bool>(ec);
        *done = true;
      });
    }, wait);
    return done && closed;
  }
  // The reply to what was written: status and body; status 0 when none came within `wait`.
  std::pair<unsigned, std::string> reply(std::chrono::milliseconds wait = 10s) {
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code got;
    const bool done = await([&](auto done) {
      http::async_read(s, buf, res, [&, done](beast::error_code ec, std::size_t) {
        got = ec;
        *done = true;
      });
    }, wait);
    if (!done || got) return {0, ""};
    return {res.result_int(), res.body()};
  }
  // Starts a read with `start(done)` and runs it for `wait`; a read still open then is
  // cancelled. Whether it completed.
  template <class Start>
  bool await(Start start, std::chrono::milliseconds wait) {
    auto done = std::make_shared<bool>(false);
    start(done);
    io.restart();
    io.run_for(wait);
    if (!*done) {
      beast::error_code ignored;
      s.cancel(ignored);
      io.restart();
      io.run();
      return false;
    }
    return true;
  }
  // Sends a GET and reads the reply's status; 0 when there is none.
  unsigned get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    beast::error_code ec;
    http::write(s, req, ec);
    if (ec) return 0;
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    return ec ? 0 : res.result_int();
  }
};

// Past an address's cap or the server's, a new socket takes the place of the
// oldest that waits for a request, of its own address or of the address with the
// most waiting; with none waiting it is closed at once.
TEST_F(LimitsTest, SocketsAreCappedPerAddressAndInAll) {
  start([](server::Config& c) {
    c.max_sockets = 5;
    c.max_sockets_per_peer = 3;
  });
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < 3; ++i) {
    phones.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(phones.back()->join(port_, device(i)));
  }
  // Nothing of that address waits: a fourth from there is closed at once.
  Raw fourth;
  ASSERT_TRUE(fourth.connect(port_));
  EXPECT_TRUE(fourth.closed_within(2s));
  // Another address holds two that wait for their first request.
  Raw other;
  ASSERT_TRUE(other.connect(port_, "127.0.0.2"));
  Raw later;
  ASSERT_TRUE(later.connect(port_, "127.0.0.2"));
  std::this_thread::sleep_for(1200ms);  // a socket gives way only after a second of waiting
  // Five in all: a sixth from a third address takes the place of the oldest
  // waiting socket of the address with the most waiting.
  Raw sixth;
  ASSERT_TRUE(sixth.connect(port_, "127.0.0.3"));
  EXPECT_EQ(sixth.get("/nowhere"), 404u);
  EXPECT_TRUE(other.closed_within(2s));
  EXPECT_FALSE(later.closed_within(300ms));
  // A place given back is free again.
  phones.front().reset();
  EXPECT_TRUE(eventually([&] {
    Raw again;
    return again.connect(port_) && again.get("/nowhere") == 404u;
  }));
}

TEST_F(LimitsTest, AConnectionWithoutACompleteRequestIsClosedSoon) {
  start([](server::Config& c) { c.timings.first_request = 300ms; });
  Raw silent, partial, served;
  ASSERT_TRUE(silent.connect(port_));
  ASSERT_TRUE(partial.connect(port_));
  ASSERT_TRUE(served.connect(port_));
  partial.write("GET /meta HTTP/1.1\r\nHost: x\r\n");  // the header never ends
  EXPECT_EQ(served.get("/nowhere"), 404u);
  EXPECT_TRUE(silent.closed_within(3s));
  EXPECT_TRUE(partial.closed_within(3s));
  // Once a request was complete, the keep-alive wait is the longer idle one.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(served.get("/nowhere"), 404u);
}

TEST_F(LimitsTest, OneAddressCannotTakeEveryWaitingPlace) {
  // Three slots: six waiting places, three of them for one address.
  start([](server::Config& c) { c.max_connections = 3; });
  std::vector<std::unique_ptr<Phone>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(waiting.back()->open(port_)) << i;
  }
  std::this_thread::sleep_for(1200ms);  // a socket gives way only after a second of waiting
  // A fourth upgrade from that address takes the place of its oldest waiting one;
  // another address joins.
  Phone fourth;
  EXPECT_TRUE(fourth.open(port_));
  EXPECT_FALSE(waiting[0]->next(2s));
  EXPECT_NE(waiting[0]->error(), beast::error::timeout) << "the oldest waiting upgrade is still open";
  Phone honest;
  ASSERT_TRUE(honest.open(port_, "127.0.0.2"));
  honest.send(join_frame(device(1)));
  EXPECT_EQ(honest.next_tag(), "state");
  // A waiting socket that sends its join gives its place back.
  waiting[1]->send(join_frame(device(2)));
  EXPECT_EQ(waiting[1]->next_tag(), "state");
  EXPECT_TRUE(eventually([&] { return Phone().open(port_); }));
}

// Past the waiting places, with none that may give way yet, an upgrade is answered as
// a full session (the text the phone shows, and its slow retry), not refused bare,
// which a browser's page sees only as a connection that keeps failing.
TEST_F(LimitsTest, AnUpgradeWithoutAWaitingPlaceHearsTheSessionIsFull) {
  start([](server::Config& c) { c.max_connections = 2; });
  std::vector<std::unique_ptr<Phone>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(waiting.back()->open(port_)) << i;
  }
  Phone third;
  ASSERT_TRUE(third.open(port_)) << "the upgrade was refused";
  third.send(join_frame(device(3)));
  auto reply = third.next(2s);
  ASSERT_TRUE(reply) << third.error().message();
  EXPECT_EQ((*reply)["t"], "error");
  EXPECT_EQ((*reply)["d"]["code"], "full");
  EXPECT_FALSE(third.next(2s));
  EXPECT_TRUE(third.closed_cleanly()) << third.error().message();
  // The two that wait still join.
  for (int i = 0; i < 2; ++i) {
    waiting[i]->send(join_frame(device(i)));
    EXPECT_EQ(waiting[i]->next_tag(), "state") << i;
  }
}

// An address that keeps the server's places full with sockets that never send a
// request and upgrades that never send a first frame, topping them up as they go.
class Flooder {
 public:
  Flooder(std::uint16_t port, std::string from, std::size_t hold) : hold_(hold) {
    thread_ = std::thread([this, port, from = std::move(from), hold] {
      // One I/O context for all: each of its own would cost descriptors too.
      asio::io_context io;
      std::deque<tcp::socket> raw;
      std::deque<websocket::stream<beast::tcp_stream>> upgraded;
      auto connect = [&](tcp::socket& s) {
        beast::error_code ec;
        s.open(tcp::v4(), ec);
        if (!ec) s.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (!ec) s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        return !ec;
      };
      // Nothing is let go: `hold` at once, then one a millisecond up to twice as many.
      for (std::size_t n = 0; !stop_; ++n) {
        if (n >= 2 * hold) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        if (n % 2 == 0) {
          raw.emplace_back(io);
          connect(raw.back());
        } else {
          upgraded.emplace_back(io);
          beast::error_code ec;
          if (connect(beast::get_lowest_layer(upgraded.back()).socket())) upgraded.back().handshake("127.0.0.1", "/ws", ec);
        }
        ++opened_;
        if (n >= hold) std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Flooder() {
    stop_ = true;
    thread_.join();
  }
  std::size_t opened() const { return opened_; }
  // Everything it will open is open (and held).
  bool done() const { return opened_ >= 2 * hold_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::size_t hold_;
  std::thread thread_;
};

// Four addresses flood the server at its limits (each past its own cap of sockets
// and waiting places, together past the server's): the oldest waiting sockets of
// the address that holds the most give way, so a phone from a fifth address and
// one coming back from behind a flooding address join within 2 s, and so does a
// hall of 500 behind one address.
TEST_F(LimitsTest, AFloodDisplacesOnlyItself) {
  start_for_flood([](server::Config& c) {
    c.max_connections = 600;  // 1,200 waiting places, 600 for one address
    c.max_sockets = 2'400;    // 1,200 for one address
  });
  Phone before;
  ASSERT_TRUE(before.open(port_, "127.0.0.2"));
  before.send(join_frame(device(2)));
  ASSERT_EQ(before.next_tag(), "state");
  before.ws().next_layer().socket().close();  // the phone's Wi-Fi drops

  std::vector<std::unique_ptr<Flooder>> floods;
  for (int a = 2; a <= 5; ++a) floods.push_back(std::make_unique<Flooder>(port_, "127.0.0." + std::to_string(a), 1'400));
  // Each far past its own caps, holding all it opened. Only a socket that has waited a
  // second gives way, and the server counts the wait from when it took the socket,
  // so the newest must be that old: on a loaded machine the flood takes longer to
  // open, and a fixed time from its start left some of it too young, which turned
  // the hall's single tries away as the rule says.
  ASSERT_TRUE(flooded([&] {
    for (auto& f : floods)
      if (!f->done()) return false;
    return true;
  }, 120s));

  const double fifth = joins_within("127.0.0.6", device(1));
  const double neighbour = joins_within("127.0.0.2", device(2));
  const auto hall = hall_of_500();
  std::size_t opened = 0;
  for (auto& f : floods) opened += f->opened();
  std::printf("four addresses flooding (%zu sockets opened): a fifth address joined in %.3f s, a flooding "
              "address's neighbour in %.3f s; a hall of 500 behind one address: %zu joined, the slowest in %.2f s\n",
              opened, fifth, neighbour, hall.size(), hall.empty() ? 0.0 : *std::max_element(hall.begin(), hall.end()));
  floods.clear();
  EXPECT_GE(fifth, 0.0) << "the phone from a fifth address did not join within 2 s";
  EXPECT_GE(neighbour, 0.0) << "the phone behind a flooding address did not join within 2 s";
  EXPECT_EQ(hall.size(), 500u);
}

// Four addresses that open past their caps and reopen at once whatever the server
// closes, half idle sockets and half upgrades without a first frame, all on one thread.
class ReopeningFlood {
 public:
  ReopeningFlood(std::uint16_t port, int addresses, int per_address) {
    for (int a = 0; a < addresses; ++a)
      for (int i = 0; i < per_address; ++i)
        asio::co_spawn(io_, keep_open(port, "127.0.0." + std::to_string(2 + a), i % 2 == 1), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ReopeningFlood() {
    stop_ = true;
    io_.stop();
    thread_.join();
  }
  std::size_t opened() const { return opened_; }

 private:
  asio::awaitable<void> keep_open(std::uint16_t port, std::string from, bool upgrade) {
    const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    const tcp::endpoint own(asio::ip::make_address(from), 0);
    while (!stop_) {
      websocket::stream<beast::tcp_stream> ws(io_);
      auto& s = beast::get_lowest_layer(ws).socket();
      beast::error_code ec;
      s.open(tcp::v4(), ec);
      if (!ec) s.bind(own, ec);
      if (ec) co_return;
      std::tie(ec) = co_await s.async_connect(to, bench::phones::tuple_awaitable);
      if (!ec) ++opened_;
      if (!ec && upgrade) std::tie(ec) = co_await ws.async_handshake("127.0.0.1", "/ws", bench::phones::tuple_awaitable);
      char c;
      // Held until the server closes it; then at once the next.
      if (!ec) co_await s.async_read_some(asio::buffer(&c, 1), bench::phones::tuple_awaitable);
    }
  }

  asio::io_context io_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

// At a desktop's file limit (1,024: 768 sockets, 384 for one address), four addresses
// each keep 500 open and reopen at once what the server closes, so their sockets are
// always young: a fifth address's phone and one behind a flooding address join at
// every try within 2 s, and a hall of 500 behind one address within 5 s.
TEST_F(LimitsTest, AFloodThatReopensAtOnceAtTheDesktopFileLimit) {
  start_for_flood([](server::Config& c) { c.max_sockets = 1024 - server::kReservedDescriptors; });
  ReopeningFlood flood(port_, 4, 500);
  // Everything full and the oldest long past the time a socket waits before it gives way.
  ASSERT_TRUE(flooded([&] { return flood.opened() >= 4 * 500; }, 60s));

  int fifth = 0, neighbour = 0;
  double slowest = 0;
  for (int i = 0; i < 15; ++i) {
    for (auto [from, client, count] : {std::tuple{"127.0.0.6", device(1), &fifth}, std::tuple{"127.0.0.2", device(2), &neighbour}}) {
      const double took = joins_within(from, client);
      if (took >= 0) ++*count;
      slowest = std::max(slowest, took);
    }
    std::this_thread::sleep_for(100ms);
  }
  const auto hall = hall_of_500();
  const double hall_slowest = hall.empty() ? 0.0 : *std::max_element(hall.begin(), hall.end());
  std::printf("four addresses reopening at once at 768 sockets (%zu opened): a fifth address joined %d of 15, a "
              "flooding address's neighbour %d of 15, the slowest in %.3f s; a hall of 500 behind one address: %zu "
              "joined, the slowest in %.2f s\n",
              flood.opened(), fifth, neighbour, slowest, hall.size(), hall_slowest);
  EXPECT_EQ(fifth, 15);
  EXPECT_EQ(neighbour, 15);
  EXPECT_EQ(hall.size(), 500u);
  EXPECT_LT(hall_slowest, 5.0);
}

TEST_F(LimitsTest, APhoneThatStopsReadingIsDropped) {
  // Only a stalled write can drop a phone here: the silence limit is far beyond the
  // test, so neither phone depends on when this thread gets to run.
  start([](server::Config& c) {
    c.timings.ping = 100ms;  // how often the stall is looked at
    c.timings.silence = 10min;
    c.timings.write_stall = 500ms;
  });
  Phone reader, deaf;
  ASSERT_TRUE(reader.join(port_, device(1)));
  // A small fixed receive window, so that the server's writes stall soon.
  deaf.receive_buffer(4096);
  ASSERT_TRUE(deaf.join(port_, device(2)));
  // Far more for the deaf phone than its window and the server's send buffer hold;
  // it never reads.
  const std::string big(60'000, 'x');
  for (int i = 0; i < 200; ++i) {
    session::EngineOut out{session::EngineOut::ToClient{
        device(2), session::ServerMsg{session::ServerMsg::Tempo{session::RawJson::of(json(big))}}}};
    events_.send_to(device(2), std::move(out));
  }
  auto connected = [&](const std::string& id) {
    for (const auto& m : roster())
      if (m.client_id == id) return m.connected;
    return false;
  };
  EXPECT_TRUE(eventually([&] { return !connected(device(2)); }, 30s)) << "the deaf phone is still connected";
  // The reading phone is not affected.
  EXPECT_TRUE(connected(device(1)));
  reader.send(answer_frame(1, "r", R"({"value":"1"})"));
  auto ack = reader.next();
  ASSERT_TRUE(ack) << reader.error().message();
  EXPECT_EQ((*ack)["t"], "answer_ack") << ack->dump();
}

TEST_F(LimitsTest, TheEndDoesNotWaitForPhonesThatIgnoreTheClose) {
  start([](server::Config& c) { c.max_connections = 3; });
  std::vector<std::unique_ptr<Phone>> deaf;
  for (int i = 0; i < 3; ++i) {
    deaf.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(deaf.back()->join(port_, device(i)));
  }
  // Nor does one that has not sent its first frame: the stop must not wait for its deadline.
  std::vector<std::unique_ptr<Phone>> mute;
  for (int i = 0; i < 3; ++i) {
    mute.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(mute.back()->open(port_));
  }
  // Nor one told at its upgrade that the session is full (its address's waiting places are
  // taken) that never answers that close either.
  Phone refused;
  ASSERT_TRUE(refused.open(port_));
  // They never read again, so none answers the close.
  const auto t0 = std::chrono::steady_clock::now();
  stop_->stop();
  end_session();
  ASSERT_TRUE(eventually([&] { return stop_->ended(); }, 10s));
  const auto took = std::chrono::steady_clock::now() - t0;
  // The close handshake alone used to wait 5 s per phone; the bound is 250 ms, so the whole
  // end stays well under a second (about 265 ms here), with room for a loaded machine.
  EXPECT_LT(took, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // What was sent before the close still arrived.
  EXPECT_EQ(deaf[0]->next_tag(), "session_end");
  auto full = refused.next();
  ASSERT_TRUE(full) << refused.error().message();
  EXPECT_EQ((*full)["d"]["code"], "full");
}

// The cockpit's bridge in the same process, as in the application, on a thread
// of its own; without commands (a call without the token is all the tests make).
struct CockpitBridge {
  CockpitBridge() {
    auto b = shell::Bridge::start(io, dispatcher, access, {});
    if (!b) {
      error = b.error().message();
      return;
    }
    bridge = std::move(*b);
    thread = std::thread([this] {
      auto work = asio::make_work_guard(io);
      io.run();
    });
  }
  ~CockpitBridge() {
    bridge.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }
  bool started() const { return bridge != nullptr; }
  std::uint16_t port() const { return bridge->port(); }

  asio::io_context io;
  commands::Table table;
  commands::States states;
  commands::Dispatcher dispatcher{table, states};
  shell::PageAccessTable access;
  std::unique_ptr<shell::Bridge> bridge;
  std::thread thread;
  std::string error;
};

// Sockets opened (not connected) before any descriptor runs out.
std::vector<std::unique_ptr<Raw>> open_sockets(int n) {
  std::vector<std::unique_ptr<Raw>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(std::make_unique<Raw>());
    beast::error_code ec;
    out.back()->s.open(tcp::v4(), ec);
  }
  return out;
}

TEST_F(LimitsTest, OutOfDescriptorsNeitherAcceptLoopSpinsAndBothServeAfterwards) {
#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
  // UBSan's vptr check opens a pipe the first time it meets an object of a type; with
  // every descriptor taken that fails, and it reports a sound object as one with an
  // invalid vptr. The drought cannot run under it; the plain build runs this test.
  GTEST_SKIP() << "UBSan's type check needs descriptors of its own";
#endif
#endif
  start();
  CockpitBridge bridge;
  ASSERT_TRUE(bridge.started()) << bridge.error;

  auto to_server = open_sockets(1);
  auto to_bridge = open_sockets(1);
  const std::uint16_t bridge_port = bridge.port();
  std::chrono::microseconds used{};
  {
    DescriptorDrought drought;
    beast::error_code ec;
    to_server[0]->s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    ASSERT_FALSE(ec) << ec.message();
    to_bridge[0]->s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge_port), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Both accept loops now fail with EMFILE; a loop that retried at once would
    // burn a whole core for this second.
    const auto cpu0 = process_cpu_time();
    std::this_thread::sleep_for(1s);
    used = process_cpu_time() - cpu0;
  }
  EXPECT_LT(used, 300ms) << used.count() << " µs of processor time while out of descriptors";
  // With descriptors back, both take the waiting connection and answer it.
  EXPECT_EQ(to_server[0]->get("/nowhere"), 404u);
  {
    http::request<http::empty_body> req{http::verb::post, "/ipc/app_version", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(bridge_port));
    beast::error_code ec;
    http::write(to_bridge[0]->s, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(to_bridge[0]->s, buf, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 401u);  // no token: refused, but answered
  }
}

// A flood from one address, out of another process: `n` connections to
// 127.0.0.1:port that send nothing, held until the flood ends.
class Flood {
 public:
  // Forks now (before the test lowers its own limit); connects once started.
  Flood() {
    if (pipe(go_) != 0 || pipe(done_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      close(go_[1]);
      close(done_[0]);
      std::uint16_t port = 0;
      int n = 0;
      if (read(go_[0], &port, sizeof port) != sizeof port || read(go_[0], &n, sizeof n) != sizeof n) _exit(1);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int opened = 0;
      for (int i = 0; i < n; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) ++opened;
      }
      if (write(done_[1], &opened, sizeof opened) != sizeof opened) _exit(1);
      char c;
      while (read(go_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(go_[0]);
    close(done_[1]);
  }
  ~Flood() {
    close(go_[1]);
    close(done_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Opens the connections; returns how many the kernel took.
  int start(std::uint16_t port, int n) {
    if (write(go_[1], &port, sizeof port) != sizeof port || write(go_[1], &n, sizeof n) != sizeof n) return -1;
    int opened = -1;
    if (read(done_[0], &opened, sizeof opened) != sizeof opened) return -1;
    return opened;
  }

 private:
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST_F(LimitsTest, AFloodLeavesDescriptorsForTheBridgeAndRoomForOtherAddresses) {
  Flood flood;
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  // A small limit, so that the flood is larger than it: the server keeps the
  // reserve free for the rest of the process.
  rlimit low = saved;
  low.rlim_cur = 600;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit r;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};
  start();
  CockpitBridge bridge;
  ASSERT_TRUE(bridge.started()) << bridge.error;

  EXPECT_GT(flood.start(port_, 800), 600);
  std::this_thread::sleep_for(500ms);  // the server takes what it takes
  // The bridge answers at once, and a phone at another address is served.
  for (int i = 0; i < 3; ++i) {
    Raw call;
    ASSERT_TRUE(call.connect(bridge.port()));
    const timeval second{1, 0};  // the bridge answers within a second, or the read fails
    setsockopt(call.s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    http::request<http::empty_body> req{http::verb::post, "/ipc/app_version", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(bridge.port()));
    beast::error_code ec;
    http::write(call.s, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(call.s, buf, res, ec);
    EXPECT_EQ(res.result_int(), 401u) << ec.message();
  }
  Raw other;
  ASSERT_TRUE(other.connect(port_, "127.0.0.2"));
  EXPECT_EQ(other.get("/nowhere"), 404u);
}

// The head of an upload of `length` bytes by `device`.
std::string upload_head(const std::string& device, std::uint64_t length, const std::string& name = "a.txt") {
  return std::string("POST /upload/") + kCode + " HTTP/1.1\r\nHost: x\r\nX-Client-Id: " + device +
         "\r\nX-File-Name: " + name + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A phone of the address `from` that joined as `client`.
std::unique_ptr<Phone> joined_from(std::uint16_t port, const std::string& from, const std::string& client) {
  auto p = std::make_unique<Phone>();
  if (!p->open(port, from)) return nullptr;
  p->send(join_frame(client));
  if (p->next_tag() != "state") return nullptr;
  return p;
}

// Slow bodies from one address: four devices of 127.0.0.2 that each send a piece and
// then wait (well inside the per-piece stall) held every slot of the server, and an honest
// phone's five bytes waited. An address holds two slots, and a body below the window's
// rate is closed.
TEST_F(LimitsTest, SlowUploadsOfOneAddressLeaveSlotsForOthersAndAreClosedBelowTheRate) {
  start([](server::Config& c) {
    c.timings.upload_window = 1500ms;
    c.timings.upload_window_chunks = 2;
  });
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "slow-" + std::to_string(i) + "-0123456789abcdefghij";
    phones.push_back(joined_from(port_, "127.0.0.2", id));
    ASSERT_TRUE(phones.back()) << i;
    slow.push_back(std::make_unique<Raw>());
    ASSERT_TRUE(slow.back()->connect(port_, "127.0.0.2"));
    slow.back()->write(upload_head(id, 10u << 20) + std::string(64 * 1024, 't'));
  }
  // Two of them run; the address's third and fourth are sent back at once.
  std::vector<Raw*> running;
  std::vector<std::string> running_ids;
  for (int i = 0; i < 4; ++i) {
    const unsigned status = slow[i]->reply(300ms).first;
    if (status == 0) {
      running.push_back(slow[i].get());
      running_ids.push_back("slow-" + std::to_string(i) + "-0123456789abcdefghij");
    } else {
      EXPECT_EQ(status, 429u);
    }
  }
  EXPECT_EQ(running.size(), 2u);
  const std::string honest_id = "honest-0123456789abcdefghijk";
  auto honest_phone = joined_from(port_, "127.0.0.3", honest_id);
  ASSERT_TRUE(honest_phone);
  Raw honest;
  ASSERT_TRUE(honest.connect(port_, "127.0.0.3"));
  const auto t0 = std::chrono::steady_clock::now();
  honest.write(upload_head(honest_id, 5) + "hallo");
  EXPECT_EQ(honest.reply().first, 200u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The two running ones send one piece in a window that asks for two: closed within it.
  for (Raw* s : running) EXPECT_TRUE(s->closed_within(2500ms));
  // Their places come back when their handlers end, after the close the phone sees (on a
  // busy machine later than the next request read): each of the two devices is served again.
  for (const std::string& id : running_ids) {
    const auto served_again = [&] {
      Raw probe;
      if (!probe.connect(port_, "127.0.0.2")) return false;
      probe.write(upload_head(id, 5) + "hallo");
      return probe.reply().first == 200u;
    };
    ASSERT_TRUE(eventually(served_again, 5s, 50ms)) << id;
  }
  // A body at the rate passes, however long it is.
  Raw steady;
  ASSERT_TRUE(steady.connect(port_, "127.0.0.2"));
  steady.write(upload_head("slow-0-0123456789abcdefghij", 6 * 64 * 1024));
  for (int i = 0; i < 6; ++i) {
    steady.write(std::string(64 * 1024, 's'));
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(steady.reply().first, 200u);
}

// One phone filled the whole allowance with distinct 50 MiB files, then everyone's
// uploads were refused. A device and an address take only their share of it.
TEST_F(LimitsTest, ADeviceAndAnAddressTakeOnlyTheirShareOfTheUploadAllowance) {
  EXPECT_EQ(server::Config{}.upload_device_share * 8, server::Config{}.upload_total_limit);
  EXPECT_EQ(server::Config{}.upload_peer_share * 2, server::Config{}.upload_total_limit);
  start([](server::Config& c) {
    c.upload_total_limit = 800;
    c.upload_device_share = 100;
    c.upload_peer_share = 400;
  });
  std::vector<std::unique_ptr<Phone>> phones;
  auto upload = [&](const std::string& from, const std::string& id, char fill) {
    Raw r;
    if (!r.connect(port_, from)) return std::pair<unsigned, std::string>{0, ""};
    r.write(upload_head(id, 60) + std::string(60, fill));
    return r.reply();
  };
  auto id_of = [](int i) { return "share-" + std::to_string(i) + "-0123456789abcdefghij"; };
  for (int i = 0; i < 8; ++i) {
    phones.push_back(joined_from(port_, i < 7 ? "127.0.0.2" : "127.0.0.3", id_of(i)));
    ASSERT_TRUE(phones.back()) << i;
  }
  EXPECT_EQ(upload("127.0.0.2", id_of(0), 'a').first, 200u);
  EXPECT_EQ(upload("127.0.0.2", id_of(0), 'b'), (std::pair<unsigned, std::string>{507, "upload_full"}));
  // The address's other devices fill its half: 60 bytes each, 360 of 400.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(upload("127.0.0.2", id_of(i), static_cast<char>('c' + i)).first, 200u) << i;
  EXPECT_EQ(upload("127.0.0.2", id_of(6), 'x').first, 507u);
  // Another address still has its room.
  EXPECT_EQ(upload("127.0.0.3", id_of(7), 'y').first, 200u);
}

}  // namespace
}  // namespace hw::test
