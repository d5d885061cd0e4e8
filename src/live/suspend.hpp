// Suspending the running session so that a later resume carries on with the same
// numbers, participants, answers, groups and wall.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "error.hpp"
#include "live/event_sink.hpp"
#include "live/manager.hpp"

namespace hw::live {

// The four members the suspension adds to the state's own form: the kept group plan
// (or null), the group set id, the relay key and host token (each null without one).
nlohmann::json suspension_additions(const RunningSession& s);

// Stores the suspend form in the session row (suspended_at now) while the session has
// not ended; `invalid` when the row is gone or ended, `db` when the write fails.
Result<void> store_suspension(store::Store& store, std::int64_t session_id, const nlohmann::json& form);

// The lecturer's suspension. The remote control and overlay go off first. Without a
// running session: success, nothing else. A rehearsal is refused and keeps running.
// The engine is asked for the suspend form, which is stored before anything stops:
// when the engine cannot be reached or the write fails, the error is returned and
// the session keeps running. Then the engine ends (its last form goes through the
// store writer), the server stops once the engine's last messages are out, and the
// writer's drain is awaited; a paused session's windows learn that the pause is over.
boost::asio::awaitable<Result<void>> suspend_running_session(SessionManager& mgr, EventSink& sink);

}  // namespace hw::live
