// A participant's WebSocket frames: the checks of the first frame before
// anything reaches the engine, and what a connection sends of the engine's
// broadcast (the request each later message becomes is
// session/engine/device_request.hpp). Pure: no socket, no state; the fuzz target
// drives them directly.
#pragma once

#include <string>
#include <string_view>
#include <variant>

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

// A device id of at least 22 characters (128 bits) of base64url or hex.
bool valid_client_id(std::string_view id);

}  // namespace hw::server
