// The relay client: a live session's connection to the internet relay when the
// hall's network keeps phones from reaching this machine. The host claims the
// session's room with hello, then one task keeps the connection: it runs the
// session loop (participants' sealed messages to the engine, the engine's output
// back), reconnects after a loss with a back-off of 1 s doubling to 15 s, and
// reports its status. The session key never leaves this process: only sealed
// payloads and blobs and ids derived from the key go to the relay.
//
// Use (the session start): handshake() once (a refusal or an unreachable relay
// stops the start), then start() with that connection; stop() ends the task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session/crypto.hpp"
#include "session/keyed_hash.hpp"
#include "session/engine/engine.hpp"
#include "session/protocol.hpp"
#include "session/relay/forward.hpp"
#include "session/relay/socket.hpp"

namespace hw::session::relay {

// What the task reports through the status callback.
struct RelayStatus {
  enum class Kind { connected, lost, rejected, replaced };
  Kind kind = Kind::connected;
  std::string text;  // rejected: the relay's code or the unexpected-answer text
};

// Why a handshake failed. `text` never holds the session key.
struct RelayConnectError {
  enum class Kind { unreachable, rejected };
  Kind kind = Kind::unreachable;
  std::string text;
  // "Relay-Verbindung fehlgeschlagen: …" / "Relay hat den Beitritt abgelehnt: …"
  std::string written() const;
};

// A connection that passed the handshake.
struct RelayConnection {
  std::shared_ptr<RelaySocket> socket;
  bool files = false;  // the relay keeps files for the room
};

// The durations of the client; tests shorten them. The back-off waits go
// through RelayConfig::sleep.
struct RelayTimings {
  std::chrono::milliseconds open{10'000};      // name lookup, TCP, TLS and upgrade
  std::chrono::milliseconds hello{10'000};     // hello -> its answer
  std::chrono::milliseconds tick{10'000};      // keep-alive
  std::chrono::milliseconds silence{30'000};   // longer without a message ends the connection
  std::chrono::milliseconds writer_grace{5'000};
  std::chrono::milliseconds backoff_first{1'000};
  std::chrono::milliseconds backoff_max{15'000};
  std::chrono::milliseconds blob_timeout{120'000};
};

// The remote control's sign-in, state and keys, for the phone page that reaches
// the session through the relay; the relay peer id stands for the client key.
class RemoteControl {
 public:
  virtual ~RemoteControl() = default;
  struct Login {
    std::optional<std::string> token;   // signed in
    std::optional<std::string> reason;  // refused: "falsch" or "gesperrt"; none: locked out
  };
  virtual Login login(const std::string& client_key, const std::string& code) = 0;
  virtual std::optional<nlohmann::json> state_for_token(const std::string& token) = 0;
  virtual bool press_key(const std::string& token, const std::string& key) = 0;
};

// Counts of what the session loop threw away, for diagnostics and tests.
struct RelayCounters {
  std::atomic<std::uint64_t> unopened{0};   // msg payloads that did not open with the key
  std::atomic<std::uint64_t> unreadable{0}; // opened payloads that were no participant message
  std::atomic<std::uint64_t> not_frames{0}; // texts that were no relay frame
  std::atomic<std::uint64_t> replayed{0};   // sealed payloads whose nonce was seen before
};

// The nonces of the participant messages one session has opened, shared by all
// its connections. The seal binds no peer id, so without this a message caught
// on the way could be sent again under another peer id. Thread-safe.
class SeenNonces {
 public:
  // True the first time a nonce is offered, false ever after.
  bool first(std::span<const std::uint8_t> nonce);

 private:
  std::mutex m_;
  KeyedSet<std::string> seen_;
};

// The relay session: the same for every connection of one session.
struct RelayConfig {
  std::string url;  // wss://host/relay?role=host (ws:// only for a loopback host)
  std::string room;  // the six-digit join code
  std::optional<std::string> host_token;
  crypto::Key key{};
  std::optional<std::uint32_t> reserve_days;
  std::vector<std::string> media_names;  // collect_media_refs over the session's questions
  std::filesystem::path media_dir;
  EngineSender engine;
  EngineOutSender events;
  MetaMsg meta;
  std::shared_ptr<CountedQuestions> counted;  // made when null
  std::function<void(const RelayStatus&)> on_status;
  boost::asio::any_io_executor blocking;       // downloads, uploads
  std::shared_ptr<RemoteControl> remote;       // none: remote-control messages are ignored
  std::shared_ptr<RelayCounters> counters;     // made when null
  std::shared_ptr<SeenNonces> seen;            // made when null
  RelayTimings timings;
  // How the back-off waits; none: a steady timer.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// The relay's participant limit from the last hello_ok (300 at first), and the
// devices admitted in the hall beside the relay (500 or 0, set by the session start).
std::uint64_t relay_max_participants();
void set_hall_extra_devices(std::uint64_t n);
std::uint64_t hall_extra_devices();

// Opens the relay WebSocket and greets it: hello with the room, host token,
// reserve days and 500, answered by hello_ok or error within the time.
boost::asio::awaitable<std::expected<RelayConnection, RelayConnectError>> handshake(
    boost::asio::any_io_executor ex, std::string url, std::string room, std::optional<std::string> host_token,
    std::optional<std::uint32_t> reserve_days, RelayTimings timings = {});

// The running relay task of one session.
class RelayHandle {
 public:
  struct Shared;
  RelayHandle() = default;
  explicit RelayHandle(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  // Ends the task: the connection is dropped and nothing reconnects. Thread-safe.
  void stop();
  // Whether the task has ended (stopped, replaced, or the session is over).
  bool ended() const;
  const std::shared_ptr<RelayCounters>& counters() const;

 private:
  std::shared_ptr<Shared> s_;
};

// Starts the relay task on the connection's executor with the first connection.
RelayHandle start(RelayConfig config, RelayConnection first);

// One connection's session loop (the relay task runs it after each handshake):
// returns how the connection ended and the writer's context for the next one.
boost::asio::awaitable<std::pair<RunEnd, RelaySendContext>> run(std::shared_ptr<RelaySocket> socket,
                                                                RelaySendContext context,
                                                                std::shared_ptr<const RelayConfig> config);

}  // namespace hw::session::relay
