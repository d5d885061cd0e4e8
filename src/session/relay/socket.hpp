// The relay WebSocket of one connection, behind a small interface of our own so
// that Beast stays in socket.cpp and the writer can be driven with a fake in
// tests. One reader and one writer may use it at once; every call runs on
// executor() (a strand), never from another thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "session/relay/frames.hpp"

namespace hw::session::relay {

class RelaySocket {
 public:
  enum class Kind { text, binary, closed, failed };
  struct Incoming {
    Kind kind = Kind::failed;
    std::string data;  // the message (text, binary) or the error's description (failed)
  };
  enum class Control { ping, pong, close };

  virtual ~RelaySocket() = default;
  virtual boost::asio::any_io_executor executor() const = 0;

  // One text message; the error's description when the write failed.
  virtual boost::asio::awaitable<std::optional<std::string>> write_text(std::string text) = 0;
  // A Ping with an empty payload; false when the write failed.
  virtual boost::asio::awaitable<bool> write_ping() = 0;
  // A Close without status; its outcome is not reported.
  virtual boost::asio::awaitable<void> close() = 0;
  // The next data message, the relay's Close, or a read error (messages over
  // kMaxIncomingBytes included).
  virtual boost::asio::awaitable<Incoming> read() = 0;
  // Called (on the executor) for every control frame read, before read() resumes.
  virtual void on_control(std::function<void(Control)> handler) = 0;
  // Cuts the connection at once; pending and later operations fail.
  virtual void drop() = 0;
};

struct OpenFailure {
  bool timed_out = false;
  std::string text;  // the client's description of the failure
};

// Opens the WebSocket of `endpoint` within `limit`: name lookup, TCP, for wss the
// TLS handshake with SNI and verification of the certificate chain and the host
// name against the trusted roots (http.hpp), then the upgrade. Incoming messages
// are limited to kMaxIncomingBytes.
boost::asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, OpenFailure>> open_socket(
    boost::asio::any_io_executor ex, RelayEndpoint endpoint, std::chrono::milliseconds limit);

}  // namespace hw::session::relay
