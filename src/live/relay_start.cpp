/*
 * Derives the relay addresses from one base URL, greets the relay as host and hands the accepted
 * connection to a relay task that runs on. One join code serves the relay room, the session row,
 * the engine and the local server, so a change of code has to reach all of them before the next
 * greeting. Coroutines run on the manager's io contexts while the calling thread waits on their
 * futures. Afterwards the task's status reports update a shared flag and go to the event sink.
 */
#include "live/relay_start.hpp"

#include "live/events.hpp"

#include <cstdlib>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "live/join_code.hpp"
#include "live/manager.hpp"
#include "live/session_store.hpp"
#include "rt/blocking.hpp"
#include "server/fern_relay.hpp"
#include "session/crypto.hpp"
#include "store/core/settings.hpp"
#include "text/text.hpp"

namespace hw::live {

namespace asio = boost::asio;
using session::relay::RelayConnectError;
using session::relay::RelayStatus;

namespace {

std::string_view without_trailing_slashes(std::string_view v) {
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return v;
}

// Treats a blank value like a missing one, so the caller can go on to its next source: " / " is
// trimmed to "/" and then to nothing.
std::optional<std::string> usable(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  std::string_view s = without_trailing_slashes(text::trim(*v));
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string relay_event(bool connected, const std::optional<std::string>& reason) {
  return json::to_text(RelayEvent{connected, reason});
}

// Reports the relay task's status: the session's flag and the windows' event.
std::function<void(const RelayStatus&)> status_reporter(EventSink& sink, std::shared_ptr<std::atomic<bool>> connected) {
  // The sink is held by reference and has to outlive the relay task; the flag is shared, so either
  // owner may go first.
  return [&sink, connected = std::move(connected)](const RelayStatus& s) {
    connected->store(s.kind == RelayStatus::Kind::connected);
    // Stays empty for every kind but these two, and only a rejection passes on the relay's own
    // text.
    std::optional<std::string> reason;
    if (s.kind == RelayStatus::Kind::replaced) reason = "replaced";
    if (s.kind == RelayStatus::Kind::rejected) reason = s.text;
    try {
      sink.emit("session://relay", relay_event(s.kind == RelayStatus::Kind::connected, reason));
    } catch (...) {
      // A window that cannot be reached does not stop the relay.
    }
  };
}

using Greeting = std::expected<session::relay::RelayConnection, RelayConnectError>;

Greeting greet(SessionManager& mgr, const std::string& ws_url, const std::string& room, const std::string& token,
               std::optional<std::uint32_t> reserve_days) {
  auto op = session::relay::handshake(mgr.relay_io(), ws_url, room, token, reserve_days);
  // get() blocks until the handshake ends and rethrows an exception that escaped it. A thread that
  // runs relay_io would wait here for work it has to do itself.
  return asio::co_spawn(mgr.relay_io(), std::move(op), asio::use_future).get();
}

void tell_engine(SessionManager& mgr, session::EngineSender engine, std::string code) {
  // With the engine closed nobody is left to learn the code; the caller's change of code goes on
  // regardless.
  if (engine.closed()) return;
  auto send = [engine = std::move(engine), code = std::move(code)]() mutable -> asio::awaitable<void> {
    session::EngineMsg m{session::EngineMsg::SetJoinCode{std::move(code), {}}};
    co_await engine.send(std::move(m));
  };
  // The lambda itself is passed, not its result, so co_spawn keeps the captures alive until the
  // coroutine ends. Waiting here means the send is over before the local server is restarted.
  asio::co_spawn(mgr.io(), std::move(send), asio::use_future).get();
}

AppError start_failure(const RelayConnectError& e) { return AppError::invalid(relay_error_text(e.kind, e.text)); }

}  // namespace

std::optional<std::string> default_relay_url(bool wanted, std::optional<std::string_view> url) {
  if (!wanted) return std::nullopt;
  if (auto given = usable(url)) return given;
  const char* env = std::getenv("HALLWERK_RELAY_URL");
  // A null pointer from getenv must become nullopt first, since a string_view cannot be built from
  // it.
  if (auto preset = usable(env ? std::optional<std::string_view>(env) : std::nullopt)) return preset;
  return std::string(kBuiltinRelayUrl);
}

RelayAddress relay_address(std::string_view relay_url) {
  RelayAddress a;
  a.base = std::string(without_trailing_slashes(relay_url));
  std::string ws;
  if (a.base.starts_with("https://")) ws = "wss://" + a.base.substr(8);
  else if (a.base.starts_with("http://")) ws = "ws://" + a.base.substr(7);
  else ws = "wss://" + a.base;
  a.ws_url = std::string(without_trailing_slashes(ws)) + "/relay?role=host";
  return a;
}

std::string relay_join_link(std::string_view base, std::string_view code, std::string_view key_b64) {
  // Browsers do not send the part after "#" with a request, so the key stays out of what the
  // server receives.
  return fmt::format("{}/j/{}#k={}", base, code, key_b64);
}

std::string relay_error_text(RelayConnectError::Kind kind, std::string_view detail) {
  const std::string_view head =
      kind == RelayConnectError::Kind::rejected
          ? i18n::tr("Das Relay hat die Session abgelehnt. Bitte versuchen Sie es in einem Augenblick noch einmal.",
                     "The relay rejected the session. Please try again in a moment.")
          : i18n::tr("Das Relay ist nicht erreichbar. Bitte prüfen Sie die Internetverbindung oder wählen Sie auf der "
                     "Seite „Verbindung“ einen Zugangsweg im WLAN.",
                     "The relay cannot be reached. Please check your internet connection or choose a Wi-Fi access "
                     "path on the “Connection” page.");
  return fmt::format("{} ({})", head, detail);
}

Result<RelayStarted> start_relay(SessionManager& mgr, EventSink& sink, RelayStartInput in, server::Started& server) {
  const RelayAddress addr = relay_address(in.relay_url);
  const bool resumed = in.relay_key.has_value();
  std::optional<session::crypto::Key> key;
  if (in.relay_key) key = session::crypto::key_from_b64(*in.relay_key);
  // Covers both a new session and a stored key that does not decode, so *key is set from here on.
  if (!key) key = session::crypto::random_key();
  const std::string token = in.relay_host_token ? *in.relay_host_token
                                                : session::crypto::key_to_b64(session::crypto::random_key());
  // May start as true because it is handed out only after a successful greeting, and the status
  // reports take over from there.
  auto connected = std::make_shared<std::atomic<bool>>(true);

  // A broken store leaves the days out of the greeting; the relay keeps its own.
  std::optional<std::uint32_t> reserve_days;
  if (auto days = store::relay_reserve_days(mgr.store())) reserve_days = static_cast<std::uint32_t>(*days);

  std::string code = in.code;
  Greeting greeting = greet(mgr, addr.ws_url, code, token, reserve_days);
  // Up to three further greetings follow the first, four in all. A resumed session gets no new
  // code, so links already handed out keep their room.
  for (int retries = 0; !greeting && !resumed && retries < 3; ++retries) {
    const RelayConnectError& e = greeting.error();
    if (e.kind != RelayConnectError::Kind::rejected || e.text != "room_taken") break;
    // Another session holds the room: this one moves to a fresh code, its local
    // server with it.
    code = draw_join_code();
    // The row comes first: if the update fails, the engine and the local server still hold the old
    // code. If the server start below fails, the row and engine already have the new code and the
    // old server is stopped.
    HW_CHECK(session_set_join_code(mgr.store(), in.session_id, code));
    tell_engine(mgr, in.engine, code);
    server.stop.stop();
    // Copied, not moved, because another round of the loop may need the configuration again.
    server::Config cfg = in.server_config;
    cfg.code = code;
    auto again = server::start(mgr.io(), std::move(cfg));
    if (!again) {
      return fail(invalid_tr("Server-Start fehlgeschlagen", "Server start failed", again.error().message()));
    }
    server = std::move(*again);
    greeting = greet(mgr, addr.ws_url, code, token, reserve_days);
  }
  if (!greeting) return fail(start_failure(greeting.error()));

  session::relay::RelayConfig c;
  c.url = addr.ws_url;
  // This is the code that was accepted, which differs from in.code after a retry.
  c.room = code;
  c.host_token = token;
  c.key = *key;
  c.reserve_days = reserve_days;
  if (const auto first = mgr.options().relay_backoff_first) c.timings.backoff_first = *first;
  c.media_names = std::move(in.media_names);
  c.media_dir = std::move(in.media_dir);
  c.engine = std::move(in.engine);
  c.events = std::move(in.events);
  c.meta.mode = in.join_mode;
  c.meta.participants = std::move(in.participants);
  c.meta.allow_guests = in.allow_guests;
  c.meta.codes = true;
  c.on_status = status_reporter(sink, connected);
  c.blocking = rt::blocking_pool().get_executor();
  c.remote = server::fernbedienung::relay_remote();

  RelayStarted out;
  // The greeted connection moves into the task, which therefore begins on the room already won.
  out.task = std::make_shared<RelayTask>(RelayTask{session::relay::start(std::move(c), std::move(*greeting))});
  out.relay_key = session::crypto::key_to_b64(*key);
  // Has to be built before `code` is moved out below.
  out.join_url = relay_join_link(addr.base, code, out.relay_key);
  out.relay_host_token = token;
  out.code = std::move(code);
  out.connected = std::move(connected);
  return out;
}

}  // namespace hw::live
