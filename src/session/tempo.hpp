// The audience's tempo feedback: recording a vote and the two views of the
// votes (a participant's own, the cockpit's). A vote counts for five minutes.
// Pure functions on the session's TempoVotes; they run on the engine task.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hw::session {
struct TempoVotes;
}

namespace hw::session::tempo {

inline constexpr std::uint64_t kWindowMs = 300'000;

// Stores "ok", "fast" or "slow" as the client's vote; the empty text withdraws
// it. True when the votes changed; always false while the feedback is off.
bool record_vote(TempoVotes& tempo, std::string_view client_id, std::string_view value, std::uint64_t now_ms);

// Null while off, else {"enabled": true, "mine": the counting vote or ""}.
nlohmann::json participant_view(const TempoVotes& tempo, std::string_view client_id, std::uint64_t now_ms);

// {"enabled", "votes": [[value, at], ...] by time, "window_ms": 300000}.
nlohmann::json cockpit_view(const TempoVotes& tempo, std::uint64_t now_ms);

}  // namespace hw::session::tempo
