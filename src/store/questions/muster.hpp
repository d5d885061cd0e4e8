// Pattern questions (the question list of the answer-pattern view) and the reordering of
// one JSON list by element ids.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace hw::store {

class Connection;

namespace muster {

// One question with everything the view needs to show and localise it on its own.
struct PatternQuestion {
  std::int64_t id = 0;
  std::string title;
  std::string topic;                   // "" without topic
  std::string topic_i18n_json = "{}";  // "{}" without topic
  std::string qtype;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::string i18n_json = "{}";
  std::optional<std::int64_t> time_budget_s;
  std::string hinweise_ok;
};

// The non-archived questions of the playlist node `playlist_id` (depth first, items and
// child nodes by their shared sort order, each question once, archived nodes skipped),
// or else of the topic `topic_id` with its subtopics, or else of the whole bank. An
// unknown or archived node, or an unknown topic, gives an empty list. Only reads; SQL
// errors of the lists are `db`, a question whose own row fails to read is left out.
Result<std::vector<PatternQuestion>> pattern_questions(Connection& conn, std::optional<std::int64_t> topic_id,
                                                       std::optional<std::int64_t> playlist_id);

// The compact JSON object of a record, keys in declaration order.
std::string to_json(const PatternQuestion& q);
std::string to_json(std::span<const PatternQuestion> list);

// Puts the elements of the list `value` into the order of `ids` (their string "id"s) and
// returns true; returns false and leaves `value` unchanged unless `value` is a list whose
// elements carry distinct string ids and `ids` names each exactly once.
bool reorder_by_ids(nlohmann::json& value, std::span<const std::string> ids);

}  // namespace muster
}  // namespace hw::store
