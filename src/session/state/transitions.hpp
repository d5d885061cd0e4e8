// Results of the admission transitions on SessionState: taking a record back by
// personal code or by verification against the course list. The operations
// themselves are members of SessionState (state.hpp); like the record they run on
// the engine task alone and never block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session/throttle.hpp"

namespace hw::session {

// A record moved from an earlier device to the joining one.
struct Rebound {
  std::string old_client_id;
  bool was_connected = false;
};
// A course participant's personal code that no device holds yet.
struct CodeOfCourse {
  std::int64_t participant_id = 0;
  std::string name;
};
struct CodeUnknown {};
using RejoinResult = std::variant<Rebound, CodeOfCourse, CodeUnknown>;

struct Verified {
  std::string name;
  std::int64_t participant_id = 0;
};
struct VerifyFailed {};
struct VerifyLocked {
  std::uint32_t seconds = 0;
};
using VerifyResult = std::variant<Verified, VerifyFailed, VerifyLocked>;

// Failed look-ups (verifications, personal codes) in a sliding minute: a device
// is held back from its fifth, a relay connection from its twentieth.
inline constexpr std::uint32_t kDeviceFailureLimit = 5;
inline constexpr std::uint32_t kPeerCodeFailureLimit = 20;
inline constexpr std::uint64_t kVerifyWindowMs = 60'000;
// The pace of look-ups (session/throttle.hpp), for the whole session whatever the
// addresses. Personal codes of the long form and verifications: 64 failures free
// (a hall's typos), then one every 50 ms; over a 90-minute session at most 108,065
// failed look-ups, against 138,240,000 codes of which a course of 300 holds one in
// 460,000: about 0.23 expected take-overs. Codes of the old short form (24,000, a
// course of 300 holds one in 80): 24 free, then one every three minutes, at most 55
// in 90 minutes, 0.70 expected take-overs. A family name: 5 free, then one every 30 s.
inline constexpr LookupPace::Limits kCodePace{64, 50};
inline constexpr LookupPace::Limits kShortCodePace{24, 180'000};
inline constexpr LookupPace::Limits kNamePace{5, 30'000};
inline constexpr std::uint64_t kTakeoverWaitMs = 30'000;

// One row of the confidence overview: answers at this level ("sure", "unsure",
// "guess", "none") and the share of right ones among them (none when n is 0).
struct ConfidenceShare {
  std::string level;
  std::uint32_t n = 0;
  std::optional<double> p;
};

// A join as the connection layer hands it over: the course participant picked
// in the app, the device, and what the device typed.
struct JoinRequest {
  std::optional<std::int64_t> participant_id;
  std::string client_id;
  std::optional<std::string> name;
  std::optional<std::string> matrikel;
  std::optional<std::string> rejoin_code;
  // The connection's peer address when the connection layer has one of its own
  // (none for joins through the relay). The look-ups' pace does not depend on it.
  std::optional<std::string> peer;
  // The relay's id of the phone's connection, for joins through the relay.
  std::optional<std::string> relay_peer = std::nullopt;
};

// A participant record that a join moved from an older device: the old device
// is told `replaced` when it was still connected, and the store writer points
// the participant's row at the new client id. Moves stand even when the join is
// refused afterwards.
struct JoinMove {
  std::string old_client_id;
  std::string new_client_id;
  bool send_replaced = false;
};

// Outcome of labelling one idea of one stored answer.
enum class IdeaLabelOutcome : std::uint8_t { done, no_such_answer, index_out_of_range };

}  // namespace hw::session
