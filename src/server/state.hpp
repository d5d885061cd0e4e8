// What every handler and connection of one participant server shares. Internal
// to src/server: it carries Asio types and is included by the server's own units
// only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "rt/doorbell.hpp"
#include "rt/queue.hpp"
#include "server/server.hpp"
#include "server/upload_places.hpp"
#include "session/throttle.hpp"

namespace hw::server {

// The wake-up of one connection: stop, replacement, the end of its reader and
// its timers all ring the same bell and leave a flag. Shared with the registry
// entry and the stop hub, which only ring it.
struct Control {
  explicit Control(const boost::asio::any_io_executor& ex) : wake(ex) {}
  rt::Doorbell wake;
  std::atomic<bool> stop{false};
  std::atomic<bool> replaced{false};
};

// The stop switch's shared side: the flag and the connections to ring.
struct StopSwitch::Hub {
  std::mutex m;
  bool stopped = false;
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<Control>> controls;
  std::atomic<bool> ended{false};

  // Rings `c` at once when the hub has stopped already. Returns its key.
  std::uint64_t add(const std::shared_ptr<Control>& c);
  void remove(std::uint64_t id);
  bool is_stopped();
  void stop();
};

// An asynchronous lock: one holder at a time, waiters resume in turn. Made of a
// queue with room for one item, so it works across threads and executors.
class AsyncLock {
 public:
  explicit AsyncLock(const boost::asio::any_io_executor& ex, std::size_t holders = 1);
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  rt::Queue<char>::Sender tx_;
  rt::Queue<char>::Receiver rx_;
};

// Holds an AsyncLock from take() until release() or the end of its scope.
class LockHold {
 public:
  explicit LockHold(AsyncLock& lock) : lock_(lock) {}
  ~LockHold() { release(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  boost::asio::awaitable<void> take() {
    co_await lock_.lock();
    held_ = true;
  }
  void release() {
    if (held_) lock_.unlock();
    held_ = false;
  }

 private:
  AsyncLock& lock_;
  bool held_ = false;
};

// A connection's place in the stop hub for as long as it exists.
class HubEntry {
 public:
  HubEntry(StopSwitch::Hub& hub, const std::shared_ptr<Control>& c) : hub_(hub), id_(hub.add(c)) {}
  ~HubEntry() { hub_.remove(id_); }
  HubEntry(const HubEntry&) = delete;
  HubEntry& operator=(const HubEntry&) = delete;

 private:
  StopSwitch::Hub& hub_;
  std::uint64_t id_;
};

struct RegistryEntry {
  std::uint64_t connection_id = 0;
  std::shared_ptr<Control> control;  // its replacement signal
};

struct ServerState {
  ServerState(const boost::asio::any_io_executor& ex, Config c);

  const std::string code;
  const std::filesystem::path media_dir;
  const std::string join_mode;
  const std::vector<session::MetaParticipant> participants;
  const bool allow_guests;
  const bool loopback;  // bound to 127.0.0.1 only
  const std::uint64_t max_connections;
  const std::uint64_t upload_total_limit;
  const Timings timings;
  session::EngineSender engine;
  session::EngineOutSender events;
  std::shared_ptr<StopSwitch::Hub> stop;

  std::atomic<std::uint64_t> open_connections{0};
  std::atomic<std::uint64_t> next_connection_id{0};
  // WebSockets waiting for their first frame: capped so that the wait cannot
  // hold unlimited sockets.
  std::atomic<std::uint64_t> pre_join{0};
  // Sockets (HTTP and WebSocket) still open; the server has ended when it is
  // stopped and this reaches 0.
  std::atomic<std::uint64_t> live_sockets{0};
  std::atomic<bool> listening{true};

  // The connection registry: client id -> newest joined connection. Read and
  // written only while `registry_lock` is held.
  AsyncLock registry_lock;
  std::unordered_map<std::string, RegistryEntry> registry;

  // Devices already reported to the engine as turned away because the server was full.
  std::mutex rejected_mutex;
  std::unordered_set<std::string> rejected_clients;

  std::atomic<std::uint64_t> uploaded_bytes{0};
  AsyncLock upload_slots;  // at most four uploads at once
  UploadPlaces upload_places;

  // Wrong join codes per peer address (WebSocket, /meta, /upload together).
  std::mutex throttle_mutex;
  session::FailureThrottle wrong_codes;

  // True when the peer may try a code now; counts a wrong one when `wrong`.
  bool code_allowed(const std::string& peer);
  void code_failed(const std::string& peer);

  // Marks the server ended once it is stopped and no socket is left.
  void socket_closed();
  void check_ended();
};

// Counts a socket as live for as long as it exists.
class SocketLease {
 public:
  explicit SocketLease(std::shared_ptr<ServerState> s) : s_(std::move(s)) { s_->live_sockets.fetch_add(1); }
  ~SocketLease() { s_->socket_closed(); }
  SocketLease(const SocketLease&) = delete;
  SocketLease& operator=(const SocketLease&) = delete;

 private:
  std::shared_ptr<ServerState> s_;
};

}  // namespace hw::server
