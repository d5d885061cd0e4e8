// The relay's probes: whether an address is a relay of this system (its health
// address), and the relay's side of the reachability test (the relay records a
// visit of its test link and tells it at the link's status address, "waiting" /
// "seen"). Each GET uses a fresh client with the relay's trusted roots and an
// overall time limit, never retries and keeps no state; blocking.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "error.hpp"

namespace hw::session::relay {

// GET <base>/healthz (8 s): nothing when the body, trimmed, is "ok"; else the text
// for the page (no relay at that address, or the network failure).
std::optional<std::string> relay_probe(const std::string& base);

// One GET of `status_url` (5 s). True when the relay has seen the visit, false while
// it waits; otherwise the user-facing text of what went wrong (a relay that lacks
// the test, no relay at that address, or the network failure).
Result<bool> check_reachability(const std::string& status_url);

}  // namespace hw::session::relay
