// Results of the admission transitions on SessionState: taking a record back by
// personal code or by verification against the course list. The operations
// themselves are members of SessionState (state.hpp); like the record they run on
// the engine task alone and never block.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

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

// Failed verifications from one device, or for one entered family name, that
// lock it for a minute; and failures of all devices in one minute that lock all.
inline constexpr std::uint32_t kDeviceFailureLimit = 5;
inline constexpr std::uint32_t kWindowFailureLimit = 20;
inline constexpr std::uint64_t kVerifyWindowMs = 60'000;
inline constexpr std::uint64_t kTakeoverWaitMs = 30'000;

}  // namespace hw::session
