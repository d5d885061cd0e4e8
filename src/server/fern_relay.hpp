// The phone remote control as the relay's session loop reaches it: the process-wide
// remote-control state, with the phone page's relay peer id standing where the local
// routes use the client's address (so wrong codes are counted per peer).
#pragma once

#include <memory>

#include "session/relay/relay.hpp"

namespace hw::server::fernbedienung {

// Shares the one process-wide state; thread-safe.
std::shared_ptr<session::relay::RemoteControl> relay_remote();

}  // namespace hw::server::fernbedienung
