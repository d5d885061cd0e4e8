// The reachability self-test: before a session the lecturer opens a test link on a
// real phone. For the local network a small web server of its own (not the
// participant server) answers GET /selftest/{nonce} and notes the visit; for the
// relay the link points to the relay, which is asked for the visit afterwards.
// At most one test exists at a time; it lives in the shared ReachabilitySlot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "error.hpp"

namespace hw::server::selftest {

inline constexpr std::uint16_t kFirstPort = 8712;
inline constexpr std::uint16_t kPortCount = 4;

// What one test has seen; shared between the test and its server.
struct SelfTestRecord {
  std::string nonce;  // 8 lower-case hex digits
  std::mutex m;
  std::optional<std::string> from;  // the last valid visitor's IP address
  std::atomic<bool> seen{false};
};

// Stops a local test's server when thrown or dropped: it accepts no more
// connections; requests in progress finish.
class ServerStop {
 public:
  struct Hub;
  explicit ServerStop(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  ServerStop(ServerStop&&) noexcept = default;
  ServerStop& operator=(ServerStop&& o) noexcept {
    if (this != &o) {
      stop();
      hub_ = std::move(o.hub_);
    }
    return *this;
  }
  ~ServerStop() { stop(); }
  void stop();

 private:
  std::shared_ptr<Hub> hub_;
};

struct ReachabilityTest {
  std::optional<ServerStop> stop;         // local test only
  std::string url;                        // the test link
  std::optional<std::string> status_url;  // relay test only: the link + "/status"
  std::shared_ptr<SelfTestRecord> record;
};

// The shared state the three commands take: empty at start, independent of any
// session. Its lock is held only to take, put or read the test.
struct ReachabilitySlot {
  std::mutex m;
  std::optional<ReachabilityTest> test;
};

struct StartAnswer {
  std::string url;
  std::string qr_svg;
};

// Where a local test binds; tests use loopback and their own ports.
struct Bind {
  std::uint16_t first_port = kFirstPort;
  bool loopback = false;  // false: 0.0.0.0
};

// Stops and drops the running test, then starts a new one: without `relay_url` a
// test server on the first free port of the range (none free: the error "Kein Port
// aus 8712–8715 frei", the slot stays empty), with it a relay test (nothing started).
Result<StartAnswer> reachability_start(ReachabilitySlot& slot, const boost::asio::any_io_executor& ex,
                                       const std::optional<std::string>& relay_url, Bind bind = {});

// What reachability_status answers, before the relay is asked.
struct Snapshot {
  bool running = false;
  bool seen = false;
  std::optional<std::string> from;
  std::string url;
  // A relay test not yet seen: where to ask, and the record to mark.
  std::optional<std::string> ask_relay;
  std::shared_ptr<SelfTestRecord> record;
};
Snapshot snapshot(ReachabilitySlot& slot);

// Takes the test out and stops it; nothing without a test.
void reachability_stop(ReachabilitySlot& slot);

// The two pages of the test server.
extern const std::string_view kInvalidPage;
extern const std::string_view kConfirmPage;

}  // namespace hw::server::selftest
