// A participant's WebSocket frames: the checks of the first frame before
// anything reaches the engine, what a connection sends of the engine's broadcast
// (the request each later message becomes is session/engine/device_request.hpp),
// and the gathering of a message read in pieces. Pure: no socket; the fuzz target
// drives the checks directly.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "session/engine/engine.hpp"
#include "session/protocol.hpp"

namespace hw::server {

// A refusal of the connection's own: sent as an error record, then the socket is
// dropped. An empty code drops the socket without any message.
struct Refusal {
  std::string code;
  std::string message;
  bool operator==(const Refusal&) const = default;
};

Refusal refusal_no_join();       // nothing usable arrived in time
Refusal refusal_join_first();    // a valid message, but not a join
Refusal refusal_version();       // protocol version other than 1 or 2
Refusal refusal_wrong_code();
Refusal refusal_full();
Refusal refusal_client_id();     // an id too short or with foreign characters

// The error record of a refusal.
session::ServerMsg refusal_msg(const Refusal& r);

// The first text frame read as a join: the join, or the refusal in the order the
// checks run (unreadable text, version, not a join, client id). The code is
// checked by the caller, after it has recorded the app's capabilities.
std::variant<session::ClientMsg::Join, Refusal> read_first_frame(std::string_view text);

// What a connection sends of one broadcast item: a message for all, or one for
// its own client id (compared byte for byte); null for everything else.
const session::ServerMsg* outbound(const session::EngineOut& item, std::string_view client_id);

// The text of one incoming message, gathered from the pieces it is read in. The first
// bytes of each message go into a small room of its own, so a connection waiting for
// its next message holds no buffer; a longer one grows a buffer, which is given back
// after the message when it grew past `kept` bytes. One reader at a time.
class MessageText {
 public:
  static constexpr std::size_t kInline = 256;
  explicit MessageText(std::size_t kept) : kept_(kept) {}
  // Where the next piece goes; never empty.
  std::span<char> room();
  // `n` bytes of the room that room() gave were filled.
  void took(std::size_t n);
  // The message so far; valid until the next room() or clear().
  std::string_view text() const;
  // The message is dealt with: the next one begins.
  void clear();
  // The bytes held beyond the small room.
  std::size_t held() const { return grown_.capacity(); }

 private:
  std::size_t kept_;
  std::array<char, kInline> inline_{};
  std::size_t inline_size_ = 0;
  bool spilled_ = false;  // the message is in `grown_`
  std::vector<char> grown_;
  std::size_t grown_size_ = 0;
};

// Lets `text` go of its room when it holds more than `kept` bytes of it; less stays for
// the next text. (Assigning an empty string keeps the room: the library copies a short
// string into the room it has.)
void give_back(std::string& text, std::size_t kept);

// A device id of at least 22 characters (128 bits) of base64url or hex.
bool valid_client_id(std::string_view id);

}  // namespace hw::server
