// The short HTTP probes of the connection page and the self-test, and the
// bodies of the two commands that run them. Blocking: run each on the pool for
// blocking work. Each probe makes and drops its own client and never retries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hw::session::relay {

// GET <base>/healthz within 8 s: nothing when the body, trimmed, is "ok"; else
// the error text.
std::optional<std::string> relay_probe(std::string_view base);

// GET of the self-test's status address within 5 s: true for "seen", false for
// "waiting" (trimmed); else the error text (404: the relay has no self-test).
std::expected<bool, std::string> check_reachability(std::string_view status_url);

// GET within 10 s, following up to 10 redirects, body not read: the status when
// below 400, else the network error text (which names the status).
std::expected<std::uint16_t, std::string> link_probe(std::string_view url);

// The body of `relay_check` (argument url): trims the address, removes trailing
// "/", refuses anything but http:// or https:// (and http:// off this computer),
// then probes. Nothing on success, else the text for the page.
std::optional<std::string> relay_check(std::string_view url);

// The body of `link_check` (argument url): the address must be an http:// or
// https:// address without white space or control characters; then link_probe.
std::expected<std::uint16_t, std::string> link_check(std::string_view url);

}  // namespace hw::session::relay
