// The saved form of a suspended session and its tolerant reader. Writing takes
// the parts of a SessionState that the database does not hold; reading puts them
// back into a state rebuilt from the database, falling back to a default for every
// member that is missing or of the wrong type. Only the relay key and host token
// are secret: a copy for anything but the session row is written without them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "session/state/state.hpp"

namespace hw::session {

// Whether the relay key and host token go into a written suspend state.
enum class Secrets { keep, omit };

// The group formation plan as the running session holds it: rounds of groups of
// (id, label) members.
struct GroupsPlan {
  using Member = std::pair<std::string, std::string>;
  std::vector<std::vector<std::vector<Member>>> rounds;
  double coverage = 0;
};

// The stored object: the state's members plus those the suspend command adds
// (groups_plan, group_set_id, relay_key, relay_host_token).
struct SuspendState {
  nlohmann::json object = nlohmann::json::object();
};

// The engine's suspend step: clears every question's deadline, takes the state's
// object and copies every member of `payload` (when it is an object) over it.
// The result is what the store writer keeps in the session row.
SuspendState suspend_session(SessionState& state, const nlohmann::json& payload);
// The same object without touching the state.
SuspendState suspend_form(const SessionState& state, const nlohmann::json& payload);

// Compact text, keys in byte order. `Secrets::omit` leaves out relay_key and
// relay_host_token; only the session row's own copy may keep them.
std::string to_json(const SuspendState& saved, Secrets secrets);

// The stored column read as a generic value: a missing column or text that is
// not JSON gives null (every member then takes its default).
nlohmann::json parse_suspend_json(std::optional<std::string_view> column);

// The stored groups of one round (ordered by id) and the questions assigned to them.
struct StoredRound {
  std::vector<LiveGroup> groups;
  KeyedMap<std::int64_t, std::vector<std::string>> task_of;
};

// What the resume needs from the database besides the rows already in the state.
struct ResumeSource {
  // The highest stored Q&A number of the session, when there is one.
  std::optional<std::int64_t> max_qa_no;
  // Only called when the object names a round but holds no group phase.
  std::function<hw::Result<StoredRound>(std::int64_t round)> groups_of_round;
};

// The plan in its stored form {"coverage", "rounds": [[[[key, label], ...], ...], ...]}
// and back; a value of another form, or one without rounds, reads as none.
nlohmann::json groups_plan_value(const GroupsPlan& plan);
std::optional<GroupsPlan> read_groups_plan(const nlohmann::json& value);

// The stored column without relay_key and relay_host_token, for every copy that
// leaves the session row; none stays none, text that is not a JSON object unchanged.
std::optional<std::string> suspend_json_without_secrets(std::optional<std::string_view> column);

// What the resume hands on to the session start.
struct ResumeExtras {
  std::optional<GroupsPlan> plan;
  // True when `groups_plan` was not an object: the caller rebuilds the plan from
  // all stored groups of the session.
  bool plan_from_stored_groups = false;
  std::optional<std::int64_t> group_set_id;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
};

// Puts the stored object back into `state`, which holds the questions (with the
// playlist's units and block texts) and the participants (with their stored pick
// counts) from the database. Fails only when `db.groups_of_round` fails.
hw::Result<ResumeExtras> apply_suspend_state(SessionState& state, const nlohmann::json& stored,
                                             const ResumeSource& db);

}  // namespace hw::session
