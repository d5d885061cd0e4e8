// The running session's information for the cockpit, and its pause.
#include <nlohmann/json.hpp>

#include "live/events.hpp"
#include "live/exchange.hpp"
#include "json/json.hpp"
#include "live/join_code.hpp"
#include "live/manager.hpp"
#include "live/session_store.hpp"
#include "platform/adapters.hpp"
#include "store/playlists/playlists.hpp"
#include "util/qr.hpp"

namespace hw::live {

// Builds the whole text inside the manager's callback, so the fields come from one view of the
// session.
std::string current_session_json(SessionManager& mgr) {
  auto text = mgr.with([&](RunningSession& s) {
    const bool probe = session_is_probe(mgr.store(), s.session_id);
    // Computed anew each time: a change of network adapter shows at the next call.
    const std::string local = join_url(platform::pick_lan_ip().value_or("127.0.0.1"), s.port, s.code);
    const bool relay = s.relay();
    // Without the relay the join address is the local one. With it, participants get the relay's
    // address, and the local one appears separately as `saal_url` if the session has `saal` set.
    const std::string url = relay ? s.join_url : local;
    // Both stay JSON null unless relay and `saal` are on together, so the keys are present either
    // way.
    nlohmann::json saal_url = nullptr, saal_qr = nullptr;
    if (relay && s.saal) {
      saal_url = local;
      saal_qr = util::qr_svg(local);
    }
    auto opt = [](const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    // `relay_connected` tests the pointer before loading the flag, as a session may have none; it
    // then reads false.
    nlohmann::json j = {
        {"session_id", s.session_id},
        {"code", s.code},
        {"join_url", url},
        {"qr_svg", util::qr_svg(url)},
        {"saal_url", saal_url},
        {"saal_qr_svg", saal_qr},
        {"relay", relay},
        {"relay_connected", relay && s.relay_connected && s.relay_connected->load()},
        {"beamer_only", s.beamer_only},
        {"question_lang", s.question_lang},
        {"playlist_id", opt(s.playlist_id)},
        {"paused", s.paused},
        {"pause_talk", s.pause_talk},
        {"course_id", opt(s.course_id)},
        {"join_mode", s.join_mode},
        {"probe", probe},
    };
    return json::dump(j);  // an object of nlohmann's keeps its keys sorted
  });
  // Without a session the result is the JSON text null, which a page can parse like any other
  // answer.
  return text.value_or("null");
}

// Updates the session's flags first, then the playlist's time log, then the engine, and tells the
// windows last. An error in the log or the engine returns early, so the event goes out only once
// the engine has replied.
boost::asio::awaitable<Result<void>> pause_session(SessionManager& mgr, EventSink& sink, bool paused, bool talk) {
  // Talking counts only during a pause: resuming with `talk` set still stores and sends false.
  const bool talking = paused && talk;
  struct Taken {
    std::int64_t session_id;
    std::optional<std::int64_t> playlist_id;
    session::EngineSender engine;
  };
  // Copies out what the later steps need, since the session must not be referred to while the
  // coroutine waits.
  auto taken = mgr.with([&](RunningSession& s) {
    s.paused = paused;
    s.pause_talk = talking;
    return Taken{s.session_id, s.playlist_id, s.engine};
  });
  if (!taken) co_return fail(no_running_session());
  // Pausing closes the time log and resuming starts one, so paused time is not logged; a session
  // without a playlist skips this.
  if (taken->playlist_id) {
    auto logged = paused ? store::close_playlist_time_log(mgr.store(), taken->session_id)
                         : store::start_playlist_time_log(mgr.store(), *taken->playlist_id, taken->session_id);
    if (!logged) co_return fail(logged.error());
  }
  // The reply carries no value, so an error here means the engine was not reached or did not
  // answer.
  auto r = co_await ask_engine_with<std::monostate>(std::move(taken->engine), [&](session::DoneReply::Reply reply) {
    return session::EngineMsg::Pause{paused, std::move(reply)};
  });
  if (!r) co_return fail(r.error());
  sink.emit("session://pause", json::to_text(PauseEvent{paused, talking}));
  co_return Result<void>{};
}

}  // namespace hw::live
