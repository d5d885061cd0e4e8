// Bringing a live session up through the internet relay: the relay addresses, the
// session key and host token, the first greeting (a new session whose room is taken
// tries again under a new join code, at most three times), the relay task, and the
// "session://relay" events that tell the windows whether the relay is reachable.
//
// The session key leaves this process only inside the participants' join link
// (its fragment); it is never part of an error text, an event or a relay frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "live/event_sink.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"
#include "session/relay/relay.hpp"

namespace hw::live {

class SessionManager;

// The relay used when nothing else names one (a placeholder until a relay is run).
inline constexpr std::string_view kBuiltinRelayUrl = "https://relay.hallwerk.example";

// The relay base URL of a resumed session: none unless `wanted`; otherwise the first
// non-empty of `url`, HALLWERK_RELAY_URL (each trimmed of white space and trailing
// "/") and the built-in relay.
std::optional<std::string> default_relay_url(bool wanted, std::optional<std::string_view> url);

// The two addresses of a relay base URL: the base without trailing "/" (the join
// link starts with it), and the host's WebSocket address: "https://" becomes
// "wss://", "http://" becomes "ws://", anything else gets "wss://" in front, then
// "/relay?role=host".
struct RelayAddress {
  std::string base;
  std::string ws_url;
};
RelayAddress relay_address(std::string_view relay_url);

// base + "/j/" + code + "#k=" + key: what participants open.
std::string relay_join_link(std::string_view base, std::string_view code, std::string_view key_b64);

// The page's text of a failed relay start: the kind's message, " (", detail, ")".
std::string relay_error_text(session::relay::RelayConnectError::Kind kind, std::string_view detail);

// The running relay task of a session, kept in its RunningSession. The task ends by
// itself once the engine's end or suspension has been forwarded; stop() cuts it off.
struct RelayTask {
  session::relay::RelayHandle handle;
};

// What the start of a relay session needs of the session being started.
struct RelayStartInput {
  std::int64_t session_id = 0;
  std::string relay_url;  // as the cockpit or the resume gave it
  std::optional<std::string> relay_key;         // a suspended session's key
  std::optional<std::string> relay_host_token;  // and its host token
  std::string code;                             // the join code so far
  std::string join_mode;
  std::vector<session::MetaParticipant> participants;  // the join list (named mode)
  bool allow_guests = true;
  std::filesystem::path media_dir;
  std::vector<std::string> media_names;  // collect_media_refs over the questions
  session::EngineSender engine;
  session::EngineOutSender events;
  server::Config server_config;  // for starting the local server again under a new code
};

struct RelayStarted {
  std::string code;  // the join code in effect (new when the room was taken)
  std::string join_url;
  std::string relay_key;  // text form
  std::string relay_host_token;
  std::shared_ptr<RelayTask> task;
  std::shared_ptr<std::atomic<bool>> connected;  // kept current by the status reports
};

// Greets the relay and starts the relay task; `server` is the local participant
// server, replaced when the room was taken and the server started again under the
// new code. Blocks the calling thread while it waits on the network (at most 10 s
// to connect and 10 s for the answer, per attempt); never call it on one of the
// manager's own threads. Fails with AppError invalid and relay_error_text, the
// server start's text, or a store error of the join-code update.
Result<RelayStarted> start_relay(SessionManager& mgr, EventSink& sink, RelayStartInput in, server::Started& server);

}  // namespace hw::live
