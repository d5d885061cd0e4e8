// The engine request a joined device's message becomes, shared by the two paths a
// device's messages arrive on (the participant server and the relay's session loop).
// Pure: no socket, no state; the fuzz target drives it directly.
#pragma once

#include <optional>
#include <string>

#include "session/engine/engine.hpp"
#include "session/protocol.hpp"

namespace hw::session {

// The request tagged with the client id of the connection's join; none for the
// messages these paths handle themselves or ignore (join, pong, meta request,
// remote-control messages).
std::optional<EngineMsg> engine_request(const std::string& client_id, ClientMsg msg);

}  // namespace hw::session
