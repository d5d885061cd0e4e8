// A relay service for the relay client's tests and benchmark, not part of the
// product: the host and participant WebSocket endpoints with pairing by room,
// peer_leave, replaced, host_gone, the blob store under /d/, /healthz, the
// self-test and (when asked) the participants' app under /j/ and /a/, over TLS with the test authority's certificate (or plain, for the
// loopback case). It runs on one thread of its own; every accessor is
// thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <chrono>

#include <nlohmann/json.hpp>

#include "test_ca.hpp"

namespace hw::test {

struct TestRelayOptions {
  bool tls = true;
  bool files = true;                          // hello_ok's files
  nlohmann::json max_participants = nullptr;  // hello_ok's max_participants; null leaves it out
  std::string refuse_hosts;                   // non-empty: host hellos get this error code
  int refuse_count = -1;                      // only the first this many (-1: all)
  bool mute = false;                          // host hellos get no answer
  bool ping_first = false;                    // a Ping before hello_ok
  bool stall_upgrade = false;                 // TCP accepted, the upgrade never answered
  bool app = false;                           // serves the participants' app under /j/ and /a/
  bool selftest = true;
  bool healthz = true;
  std::string healthz_body = "ok";
  std::uint16_t port = 0;                     // 0: any free port
  // A blob GET whose id starts with "slow" is answered after this wait.
  std::chrono::milliseconds slow_blob{0};
};

class TestRelay {
 public:
  TestRelay(TestRelayOptions options, const TestCa* ca);
  ~TestRelay();

  void start();  // binds (the same port again after a stop) and serves
  void stop();   // closes the listener and every connection
  std::uint16_t port() const { return port_; }
  // https://localhost:<port> (http:// without TLS).
  std::string base() const;
  // The host's WebSocket address.
  std::string host_url() const { return ws_base() + "/relay?role=host"; }
  std::string ws_base() const;

  // Everything the hosts sent as text, in order.
  std::vector<std::string> host_texts() const;
  // Bytes of the text messages between the hosts and the relay, both directions.
  std::uint64_t host_bytes() const { return host_bytes_; }
  std::size_t hosts_seen() const { return hosts_seen_; }
  // PUT requests per blob path.
  std::map<std::string, int> puts() const;
  std::map<std::string, int> deletes() const;
  // Stores a blob as a participant upload would.
  void put_blob(const std::string& room, const std::string& id, std::string bytes);
  bool has_blob(const std::string& room, const std::string& id) const;
  // Marks the self-test nonce as opened by a phone.
  void see_selftest(const std::string& nonce);

  // Sends `text` as it stands to the current host of the room.
  void to_host(const std::string& room, const std::string& text);
  // Tells the room's host that another host took over (error replaced) and closes it.
  void replace_host(const std::string& room);
  // Cuts the host's connection without a close frame.
  void drop_host(const std::string& room);

  TestRelayOptions& options() { return options_; }

  struct Impl;

 private:
  TestRelayOptions options_;
  const TestCa* ca_;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> host_bytes_{0};
  std::atomic<std::size_t> hosts_seen_{0};
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
};

}  // namespace hw::test
