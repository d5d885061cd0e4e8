// The group plan that the running session holds (`RunningSession::groups_plan`): the
// JSON object {"rounds": [[[[key, label], ...] per group] per round], "coverage": n},
// the shape the suspension keeps. Round r, group n (both from 1) has the slot
// "group-r<r>-g<n>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"

namespace hw::live {


// The plan's rounds (empty for a plan that holds none or is not of this shape).
std::size_t plan_rounds(const nlohmann::json& plan);

// Round `round` (from 1, brought into the plan's range; 0 counts as 1) as the engine's
// arrangement, with one task per (question, group position) pair whose position names
// a group of that round (a later pair for the same question wins). The plan must hold
// at least one round.
session::GroupArrangement plan_round(const nlohmann::json& plan, std::uint32_t round,
                                     const std::vector<std::pair<std::int64_t, std::uint32_t>>& tasks);

// The plan copy of a move the engine made: in round `round` (0 counts as 1) every member
// labelled `label` or keyed `key` leaves its group; with `target`, (key, label) joins the
// end of that group. A round or group the plan does not hold changes nothing of it.
void plan_move(nlohmann::json& plan, std::int64_t round, std::string_view key, std::string_view label,
               std::optional<std::size_t> target);

// The plan as the cockpit's group dialog shows it: participants (the members of the first
// round), rounds_total, coverage and per round its groups' names and member labels.
nlohmann::json groups_plan_json(const nlohmann::json& plan);

}  // namespace hw::live
