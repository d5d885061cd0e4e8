// The relay writer: the one task per relay connection that writes to the relay
// socket after the handshake. It reads two bounded lanes, control first: every
// participant message becomes exactly one sealed `msg` frame (to one peer or
// the whole room), with its images rewritten into the text, as data: URLs
// beside it, or as blob references, by the addressee's media level.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "rt/doorbell.hpp"
#include "rt/oneshot.hpp"
#include "rt/queue.hpp"
#include "session/crypto.hpp"
#include "session/protocol.hpp"
#include "session/relay/blobs.hpp"
#include "session/relay/socket.hpp"
#include "upload/media.hpp"

namespace hw::session::relay {

inline constexpr std::size_t kControlCapacity = 64;
inline constexpr std::size_t kMessageCapacity = 4096;
// The data: URL cache is emptied before the next message once it holds more.
inline constexpr std::uint64_t kDataUrlCacheBytes = 67'108'864;
// A sealed message longer than this goes without its images.
inline constexpr std::size_t kMaxSealedChars = 62'914'560;

// How images reach one addressee: 0 rewritten into the text, 1 as data: URLs
// under "m", 2 as blob references under "mf" (data: URLs for the rest).
using MediaLevel = std::uint8_t;

struct RelayOut {
  struct Msg {
    ServerMsg msg;
    std::optional<std::string> to;  // a peer id; none: every participant of the room
    MediaLevel media = 0;
  };
  // A WebSocket message written unchanged: a Ping, the Close that ends the
  // control lane, or a ready relay frame as text.
  struct Raw {
    enum class Kind { ping, close, text };
    Kind kind = Kind::text;
    std::string text;
  };
  std::variant<Msg, Raw> item;
};

// The writer's two lanes: control (keep-alive and the closing mark) and
// messages. Producers never wait: a full lane or a gone writer refuses at once.
// A lane ends when all its senders are gone. Thread-safe.
class OutLanes {
  struct State;

 public:
  enum class Lane { control, messages };
  class Sender {
   public:
    Sender() = default;
    Sender(std::shared_ptr<State> s, Lane lane);
    Sender(const Sender& o);
    Sender(Sender&& o) noexcept;
    Sender& operator=(Sender o) noexcept;
    ~Sender();
    rt::TrySend try_send(RelayOut item);

   private:
    std::shared_ptr<State> s_;
    Lane lane_ = Lane::messages;
  };
  struct Next {
    enum class Kind { control, control_ended, message, messages_ended } kind;
    std::optional<RelayOut> item;
  };
  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();
    // The next item of the lanes still read, control first, or the end of a lane.
    boost::asio::awaitable<Next> next(bool read_control, bool read_messages);

   private:
    std::shared_ptr<State> s_;
  };
  struct Made {
    Sender control;
    Sender messages;
    Receiver receiver;
  };
  static Made make(const boost::asio::any_io_executor& ex, std::size_t control_capacity = kControlCapacity,
                   std::size_t message_capacity = kMessageCapacity);
};

// The writer's context, handed from one connection's writer to the next.
struct RelaySendContext {
  std::filesystem::path media_dir;
  std::shared_ptr<RelayBlobStore> blobs;  // only while the relay keeps files
  upload::media::DataUrlCache data_urls;
  std::uint64_t data_url_bytes = 0;
};

// Completes with a value when a write failed; dropped without one at a normal end.
using WriterDone = rt::Oneshot<std::monostate>;

// The writer task: runs until both lanes have ended (then writes a Close) or a
// write fails, and returns its context with its cache.
boost::asio::awaitable<RelaySendContext> send_to_peers(std::shared_ptr<RelaySocket> sink, RelaySendContext context,
                                                       crypto::Key key, OutLanes::Receiver lanes,
                                                       WriterDone::Reply done);

// Writes {"v":1,"t":t,"d":d} as one text message; the error's description on failure.
boost::asio::awaitable<std::optional<std::string>> send_frame(RelaySocket& sink, std::string_view t,
                                                              const nlohmann::json& d);

// The plaintext the writer seals for one message at `media` (steps up to the
// size check): the message's JSON with its images and handout files resolved.
std::string inner_text(const ServerMsg& msg, MediaLevel media, RelaySendContext& context);

}  // namespace hw::session::relay
