// The relay's own frames as the host writes and reads them: {"v":1,"t":…,"d":…}
// text messages, the hello greeting and its answer, and the relay addresses the
// host accepts. Pure: nothing here touches a socket or keeps state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace hw::session::relay {

// Incoming messages and frames above this size are a read error of the connection.
inline constexpr std::size_t kMaxIncomingBytes = 1'048'576;
// What the host asks for in hello, and what it assumes when hello_ok names nothing.
inline constexpr std::uint64_t kAskedParticipants = 500;
inline constexpr std::uint64_t kDefaultParticipants = 300;

// One frame from the relay: its type and its data (null when absent).
struct Frame {
  std::string t;
  nlohmann::json d;
};

// The frame in `text`: one JSON object with a string `t`; `d` defaults to null and
// other keys are ignored. None for anything else, `t` or `d` named twice included.
std::optional<Frame> read_frame(std::string_view text);

// The text of {"v":1,"t":t,"d":d}, keys in ascending order.
std::string frame_text(std::string_view t, const nlohmann::json& d);

// The data of the host's hello.
nlohmann::json hello_data(std::string_view room, std::string_view host_token, std::optional<std::uint32_t> reserve_days);

// What the host takes from hello_ok: files only for the JSON boolean true; the
// participant limit only as a non-negative integer, else 300.
struct HelloOk {
  bool files = false;
  std::uint64_t max_participants = kDefaultParticipants;
};
HelloOk read_hello_ok(const nlohmann::json& d);

// The `code` of an error frame; "?" when absent or not a string.
std::string error_code(const nlohmann::json& d);

// A participant message as the relay hands it over: both members must be strings.
struct PeerMsg {
  std::string from;
  std::string payload;
};
std::optional<PeerMsg> read_peer_msg(const nlohmann::json& d);

// The `cid` of peer_leave when it is a string.
std::optional<std::string> read_peer_leave(const nlohmann::json& d);

// A relay WebSocket address the host may connect to.
struct RelayEndpoint {
  bool tls = true;
  std::string host;  // as written, brackets of an IPv6 literal removed
  std::string port;  // explicit port, or 443 / 80
  std::string target;  // path and query
};
// Reads a "wss://" or "ws://" address. A plain "ws://" one is refused unless its
// host is a loopback address (127.0.0.0/8, ::1, localhost): without TLS the relay's
// identity and the room's traffic would be open to the network. The error is a
// German/English text.
Result<RelayEndpoint> read_endpoint(std::string_view url);

// The refusal of a relay address without TLS off this computer.
std::string plain_relay_refusal();

// True for 127.0.0.0/8, ::1 (with or without brackets) and "localhost".
bool is_loopback_host(std::string_view host);

// The preset relay base address from the value of HALLWERK_RELAY_URL: trimmed,
// trailing "/" removed, kept only when it begins with "https://" or "http://".
std::optional<std::string> preset_relay_url(std::optional<std::string_view> env_value);
// {"relay_url": the preset from the environment, or null}: the body of the command
// that offers the preset to the connection page.
nlohmann::json umgebung_vorgaben();

}  // namespace hw::session::relay
