// The podium and the random pick of the running session, beside SessionState's own
// members (scores, ranking, podium view, pick). They change only the state passed in;
// the caller (the engine task) sends what they return.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"

namespace hw::session {

// The connected real participants, in the map's order.
std::vector<std::string> connected_persons(const SessionState& s);

// With the podium on show: recomputes and stores it, and returns each connected
// real participant's own place (null when unranked) to send as `podium_mine`; the
// caller sends `podium` with `s.podium->view` to everybody. Empty when not shown.
std::vector<std::pair<std::string, nlohmann::json>> refresh_podium(SessionState& s);

// The client ids that `SessionState::pick` chooses from, in the map's order.
std::vector<std::string> pick_candidates(const SessionState& s, bool only_answered_active);

}  // namespace hw::session
