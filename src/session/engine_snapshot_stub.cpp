// Temporary until the cockpit snapshot lands.
#include "session/engine.hpp"

namespace hw::session {
nlohmann::json cockpit_snapshot(const SessionState&) { return nlohmann::json::object(); }
}  // namespace hw::session
