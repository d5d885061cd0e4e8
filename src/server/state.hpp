// What every handler and connection of one participant server shares. Internal
// to src/server: it carries Asio types and is included by the server's own units
// only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

  // While a connection reads its first frame nobody waits on the bell: the stop
  // runs this instead (once), which must only post to the connection's strand.
  void set_interrupt(std::function<void()> f) {
    std::lock_guard lock(interrupt_mutex);
    interrupt = std::move(f);
  }
  void run_interrupt() {
    std::function<void()> f;
    {
      std::lock_guard lock(interrupt_mutex);
      f.swap(interrupt);
    }
    if (f) f();
  }

 private:
  std::mutex interrupt_mutex;
  std::function<void()> interrupt;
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

// One device's place in the connection registry. The device's slot stays taken
// while the entry exists: while a connection of it is joined, admitted, on its
// way through the engine, or owes the engine its departure.
struct RegistryEntry {
  // The engine hears of this device's joins and departures in the order the entry
  // changes. A request goes into the engine's channel under the registry's mutex
  // when the channel has room and no other request of the device is on its way
  // there; else it waits for room holding `order`, made on first need, and every
  // later request of the device queues behind it. Never held across the engine's
  // reply, so joins of different devices run in parallel.
  std::shared_ptr<AsyncLock> order;
  std::uint32_t order_users = 0;     // requests holding or waiting for `order`
  std::uint64_t connection_id = 0;   // the joined connection; 0: none
  std::shared_ptr<Control> control;  // its replacement signal
  std::uint64_t joined_seq = 0;      // the join order of the joined connection
  std::uint64_t last_seq = 0;        // the newest join sent to the engine
  std::uint32_t waiting = 0;         // joins admitted, not yet sent
  std::uint32_t in_flight = 0;       // joins sent, the engine's reply outstanding
  bool departure_owed = false;       // the joined connection ended while a join was in flight

  bool empty() const {
    return connection_id == 0 && waiting == 0 && in_flight == 0 && !departure_owed && order_users == 0;
  }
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
  const std::uint64_t max_sockets;
  const std::uint64_t max_sockets_per_peer;
  const std::uint64_t max_waiting_per_peer;
  const std::uint64_t upload_total_limit;
  const std::uint64_t upload_device_share;
  const std::uint64_t upload_peer_share;
  const Timings timings;
  const boost::asio::any_io_executor executor;
  session::EngineSender engine;
  session::EngineOutSender events;
  std::shared_ptr<StopSwitch::Hub> stop;

  std::atomic<std::uint64_t> next_connection_id{1};
  // Sockets (HTTP and WebSocket) still open; the server has ended when it is
  // stopped and this reaches 0.
  std::atomic<std::uint64_t> live_sockets{0};

  // What each peer address holds: its sockets and its WebSockets waiting for a
  // first frame, and the server's totals. Sockets the server waits on for a first
  // word (a request, or a WebSocket's first frame) are kept by age with a way to
  // close them: when a place is short, the oldest of the address holding the most
  // is closed to make room, so a flood only ever displaces itself while phones,
  // which speak at once, pass. Under `peers_mutex`.
  using Closer = std::function<void()>;
  struct Waiter {
    std::uint64_t socket = 0;
    std::chrono::steady_clock::time_point since;
    Closer close;
  };
  using Waiters = std::map<std::uint64_t, Waiter>;  // by the order they began to wait
  struct PeerCount {
    std::uint64_t sockets = 0;
    std::uint64_t waiting = 0;
    Waiters idle_requests;
    Waiters idle_frames;
    std::unordered_map<std::uint64_t, std::uint64_t> waiter_of;  // socket id -> its key in either
    // When a socket of the address last gave way. A flood that reopens what was closed
    // at once has only young sockets; an address displaced lately gives way at any age.
    std::optional<std::chrono::steady_clock::time_point> gave_way_at;
  };
  std::mutex peers_mutex;
  std::unordered_map<std::string, PeerCount> peers;
  std::uint64_t sockets_total = 0;
  std::uint64_t waiting_total = 0;
  std::uint64_t next_socket_id = 1;
  std::uint64_t next_waiter = 1;
  // Sockets and waiting places already given up for a socket that was closed to
  // make room; its own give-back then counts nothing.
  std::unordered_set<std::uint64_t> displaced_sockets;
  std::unordered_set<std::uint64_t> displaced_waiting;

  // A socket place for `peer`, its id, or none when neither its cap nor the
  // server's has room and no waiting socket can make some. The socket waits for its
  // first request from now on, closed by `close` should it have to make room: under
  // a flood the accepted sockets outrun their connections' start.
  std::optional<std::uint64_t> take_socket(const std::string& peer, Closer close);
  void give_socket(const std::string& peer, std::uint64_t id);
  // A place to wait for a first frame (twice max_connections in all, and
  // max_waiting_per_peer for one address) for socket `id`, closed by `close`
  // when it must make room before its first frame; false when none is free.
  bool take_waiting(const std::string& peer, std::uint64_t id, Closer close);
  // The first frame came: the socket no longer gives way. Keeps the place.
  void first_frame(const std::string& peer, std::uint64_t id);
  void give_waiting(const std::string& peer, std::uint64_t id);
  // The socket waits for a request (true; one that waits already keeps its turn) or is
  // serving one (false).
  void waits_for_request(const std::string& peer, std::uint64_t id, bool waits, Closer close = {});
  std::atomic<bool> listening{true};

  // The connection registry: client id -> its entry, one slot per device (at
  // most max_connections). Read and written only under `registry_mutex`, which
  // is never held across a wait.
  std::mutex registry_mutex;
  std::unordered_map<std::string, RegistryEntry> registry;

  // Devices already reported to the engine as turned away because the server was full.
  std::mutex rejected_mutex;
  std::unordered_set<std::string> rejected_clients;

  std::atomic<std::uint64_t> uploaded_bytes{0};
  AsyncLock upload_slots;  // at most four uploads at once
  UploadPlaces upload_places;

  // Wrong join codes per peer address (WebSocket, /meta, /upload together). The address is
  // the only key a guesser cannot choose, so a spent one is refused every code; a hall behind
  // one address mistypes more than one phone does, hence a fifth of the places a minute.
  static std::uint32_t wrong_code_limit(std::uint64_t places) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(places / 5, 20, 1000));
  }
  std::mutex throttle_mutex;
  session::FailureThrottle wrong_codes;

  // True when the peer may try a code now; counts a wrong one when `wrong`.
  bool code_allowed(const std::string& peer);
  void code_failed(const std::string& peer);

  // Marks the server ended once it is stopped and no socket is left.
  void socket_closed();
  void check_ended();
};

// The closer of a WebSocket that waits for its first frame: its place is taken
// before the connection that can close it exists, which sets it later. A close
// asked for before that runs at once when it is set. Thread-safe.
class LateCloser {
 public:
  void set(std::function<void()> f);
  void run();

 private:
  std::mutex m_;
  std::function<void()> f_;
  bool asked_ = false;
};

// A socket's place (ServerState::take_socket), given back when the lease ends.
class SocketLease {
 public:
  SocketLease(std::shared_ptr<ServerState> s, std::string peer, std::uint64_t id)
      : s_(std::move(s)), peer_(std::move(peer)), id_(id) {}
  ~SocketLease() {
    if (s_) s_->give_socket(peer_, id_);
  }
  SocketLease(SocketLease&& o) noexcept = default;
  SocketLease(const SocketLease&) = delete;
  SocketLease& operator=(const SocketLease&) = delete;
  const std::string& peer() const { return peer_; }
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ServerState> s_;
  std::string peer_;
  std::uint64_t id_ = 0;
};

}  // namespace hw::server
