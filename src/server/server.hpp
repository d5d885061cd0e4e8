// The participant server: the HTTP and WebSocket server through which the
// participants' browsers reach a running session. One server per prepared or
// resumed session; it binds the first free port of its range and serves until
// its stop switch is thrown. Beast and Asio stay inside src/server/*.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "error.hpp"
#include "session/engine/engine.hpp"
#include "session/protocol.hpp"

namespace hw::server {

inline constexpr std::uint16_t kFirstPort = 8712;
inline constexpr std::uint16_t kPortCount = 4;
inline constexpr std::uint64_t kMaxConnections = 500;
// Descriptors the participant server leaves to the rest of the process (the
// cockpit's bridge, the database, the relay) however many phones connect.
inline constexpr std::uint64_t kReservedDescriptors = 256;
inline constexpr std::size_t kMaxRejected = 10'000;
// The upload route's body limit: a 50 MiB file with room for its framing.
inline constexpr std::uint64_t kUploadBodyLimit = 52'432'896;
// What the upload route accepts over one server's life.
inline constexpr std::uint64_t kUploadTotalLimit = 2'147'483'648;
// Of that, what one device and one address may fill: a phone about five of the largest
// files, a hall behind one address half of it.
inline constexpr std::uint64_t kUploadDeviceShare = 268'435'456;
inline constexpr std::uint64_t kUploadPeerShare = 1'073'741'824;
inline constexpr std::size_t kMaxMessageBytes = 65'536;

// The connection timings; tests shorten them.
struct Timings {
  std::chrono::milliseconds first_request{10'000};  // from accept to a complete request header
  std::chrono::milliseconds first_frame{10'000};
  std::chrono::milliseconds ping{10'000};
  std::chrono::milliseconds silence{25'000};  // more than this since the last text frame drops the device
  // One message's write that has not completed for longer drops the device: a phone
  // that stops reading must not keep its messages queued for ever.
  std::chrono::milliseconds write_stall{25'000};
  std::chrono::milliseconds drain{2'000};     // at stop: how long to wait for the engine's last messages
  // At stop: how long a phone may take to receive the last messages and answer
  // the close; one that does not is dropped.
  std::chrono::milliseconds close{250};
  // The longest wait for one 64 KiB piece of an upload's body: at least about 3 KB/s.
  std::chrono::milliseconds upload_stall{20'000};
  // Any window of an upload's body brings at least this many 64 KiB pieces (512 KiB in
  // 16 s, 32 KiB/s); a body's whole time is a window and one more per window's bytes.
  std::chrono::milliseconds upload_window{16'000};
  std::uint32_t upload_window_chunks = 8;
  // How long a socket must have waited (for a request or a first frame) before it gives
  // way to a newcomer at a full server; phones send both at once.
  std::chrono::milliseconds give_way_after{1'000};
};

struct Config {
  std::string code;  // the session's six-digit join code
  std::filesystem::path media_dir;
  std::string join_mode;
  std::vector<session::MetaParticipant> participants;  // for /meta
  session::EngineSender engine;
  session::EngineOutSender events;
  std::optional<bool> allow_guests;  // none counts as true
  bool network = false;              // true binds 0.0.0.0, false 127.0.0.1

  // The first port tried; the server tries kPortCount ports from it (tests pick
  // their own range, the application keeps kFirstPort).
  std::uint16_t first_port = kFirstPort;
  std::uint64_t max_connections = kMaxConnections;
  // Sockets of the whole server, and of one peer address (a NAT'd hall is one
  // address): 0 derives them from the open-file limit at start, an address taking
  // three quarters of it at most (a hall of max_connections fits at a desktop's
  // 1,024) and four per slot. A socket past either cap is closed at once unless a
  // waiting one gives way.
  std::uint64_t max_sockets = 0;
  std::uint64_t max_sockets_per_peer = 0;
  // WebSockets one address may keep waiting for their first frame (the server
  // keeps twice max_connections places); 0 is max_connections: one address
  // holds at most half the places, and a whole hall's phones fit.
  std::uint64_t max_waiting_per_peer = 0;
  std::uint64_t upload_total_limit = kUploadTotalLimit;
  std::uint64_t upload_device_share = kUploadDeviceShare;
  std::uint64_t upload_peer_share = kUploadPeerShare;
  Timings timings;
};

// The stop switch of one server: throwing it, or dropping it, stops the server.
// New connections are refused, HTTP requests in progress complete, and every
// WebSocket delivers what is queued for it and closes. Thread-safe.
class StopSwitch {
 public:
  struct Hub;
  StopSwitch() = default;
  explicit StopSwitch(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  StopSwitch(StopSwitch&&) noexcept = default;
  StopSwitch& operator=(StopSwitch&& o) noexcept {
    if (this != &o) {
      stop();
      hub_ = std::move(o.hub_);
    }
    return *this;
  }
  ~StopSwitch() { stop(); }

  void stop();
  // Whether the server has stopped serving: the listener is closed and every
  // connection has ended.
  bool ended() const;

 private:
  std::shared_ptr<Hub> hub_;
};

struct Started {
  std::string join_address;  // http://<lan address or 127.0.0.1>:<port>/j/<code>
  StopSwitch stop;
  std::uint16_t port = 0;
};

// Binds the first free port of the range on the address the network flag picks,
// starts serving on `ex` and returns the join address, the stop switch and the
// port. All ports taken: an `io` error "Kein Port aus 8712–8715 frei", and nothing
// keeps running.
Result<Started> start(const boost::asio::any_io_executor& ex, Config config);

// The port error's text for a range starting at `first`.
std::string no_port_text(std::uint16_t first);

}  // namespace hw::server
