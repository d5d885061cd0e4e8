// What of a question's options gives its solution away, per type, and the removal of
// it before options go to participants. Pure and thread-safe.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hw::question {

// Removes from `options` (an options object of a question of type `qtype`, or one
// language variant's options) what gives a solution away: under every type the keys
// (correct, answer, tolerance, correct_order, reference, accept) and the choices'
// explanations; under its own type a hotspot's regions, a formula's answers and the
// matching items' categories (under an unknown type all three). Anything but an
// object is left as it is.
void strip_solution(nlohmann::json& options, std::string_view qtype);

}  // namespace hw::question
