// The relay's side of the reachability test: the relay records a visit of its test
// link and tells it at the link's status address ("waiting" / "seen").
#pragma once

#include <expected>
#include <string>

namespace hw::session::relay {

// One GET of `status_url` (5 s). True when the relay has seen the visit, false while
// it waits; otherwise the user-facing text of what went wrong (a relay that lacks
// the test, no relay at that address, or the network failure). Keeps no state;
// blocking.
std::expected<bool, std::string> check_reachability(const std::string& status_url);

}  // namespace hw::session::relay
