// Group phase, podium and score helpers of the running session that are not
// members of SessionState. All are pure or change only the state passed in; the
// caller (the engine task) forwards any returned messages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/state.hpp"

namespace hw::session {

// Equal byte for byte, or both default participant names with the same number.
bool labels_match(std::string_view a, std::string_view b);

// The connected real participants, in the map's order.
std::vector<std::string> connected_persons(const SessionState& s);

// With the podium on show: recomputes and stores it, and returns each connected
// real participant's own place (null when unranked) to send as `podium_mine`; the
// caller sends `podium` with `s.podium->view` to everybody. Empty when not shown.
std::vector<std::pair<std::string, nlohmann::json>> refresh_podium(SessionState& s);

}  // namespace hw::session
