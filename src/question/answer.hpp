// The one reader of an answer payload for its question type. Every consumer of
// answers (live results, grading, statistics) reads the ids of an answer here, so
// an answer counts only through its type's own member and each id only once:
// a payload that also carries another type's member, or repeats an id, weighs
// no more than an honest one. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "question/options.hpp"
#include "question/types.hpp"

namespace hw::question {

// The ids an answer picks or orders, through the type's member only:
// - `choice` (mc_single, poll): the one id when it is a text;
// - `choices` (mc_multi, poll_multi): the distinct texts of the array, first
//   occurrence first; other elements are skipped;
// - `order` (order, ranking): the texts of the array in their order; an order
//   that names an id twice is no order and reads as none.
// None when the type reads no ids or the member is missing or of the wrong kind.
std::optional<std::vector<std::string>> answer_ids(QuestionType type, const nlohmann::json& payload);

// The click of a hotspot answer when `x` and `y` are finite numbers within 0..1.
std::optional<std::pair<double, double>> hotspot_point(const nlohmann::json& payload);
// The options' regions; empty when missing or when any entry is not a region.
std::vector<options::HotspotRegion> hotspot_regions(const nlohmann::json& options);
// Edges belong to the region.
bool region_contains(const options::HotspotRegion& r, double x, double y);

// A share of credit as a whole percentage: rounded half away from zero and
// clamped to 0..100 (a non-finite share counts as 0).
unsigned percent(double share);

}  // namespace hw::question
