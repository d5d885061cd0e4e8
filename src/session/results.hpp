// The live results of the question types that show one while a question runs
// (scale, word cloud, idea wall, hotspot, grid, ranking, point budget, formula),
// the readers they share with answer checks and grading, and two answer text
// checks. Each builder is a pure function of the options and the answer payloads:
// bad input is skipped, nothing fails, and any thread may call them at once.
// Results are JSON objects with their keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "question/answer.hpp"
#include "question/options.hpp"

namespace hw::session {

// ---- Scale ---------------------------------------------------------------------

// Counts per step, mean and median, overall and per statement.
nlohmann::json scale_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// ---- Word cloud and idea wall ---------------------------------------------------

// White space collapsed, the quotes and punctuation . , ; : ! ? " ' „ “ ” ‚ ‘ ’ « » ( )
// stripped from both ends, lower-cased. May be empty.
std::string normalize_term(std::string_view text);

struct WordEntry {
  std::string key;
  std::string shown;
};
// The distinct words of one answer (first shown form wins), in answer order.
std::vector<WordEntry> wordcloud_words(const nlohmann::json& payload);
nlohmann::json wordcloud_result(const std::vector<nlohmann::json>& answers);

// (max_ideas, max_len), defaults 3 and 140.
std::pair<std::uint32_t, std::uint32_t> ideas_limits(const nlohmann::json& options);
// 10 hex digits of SHA-256(client id | sq id as 8 little-endian bytes), "-", position.
std::string idea_key(std::string_view client_id, std::int64_t sq_id, std::size_t position);
// Exactly `n` labels from a participant's clusters text (a JSON array of texts).
std::vector<std::string> idea_labels(const std::optional<std::string>& clusters, std::size_t n);

struct IdeaInput {
  std::string client_id;
  nlohmann::json answer;
  std::optional<std::string> clusters;
};
nlohmann::json ideas_result(std::int64_t sq_id, const std::vector<IdeaInput>& inputs,
                            const std::vector<std::string>& group_names);

// ---- Hotspot and grid -------------------------------------------------------------

nlohmann::json hotspot_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// The text ids of the options' items, or the single id "p".
std::vector<std::string> grid_items(const nlohmann::json& options);
nlohmann::json grid_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// ---- Ranking and point budget -------------------------------------------------------

// The text ids of the options' `items`, in order.
std::vector<std::string> option_items(const nlohmann::json& options);
// The options' `total` when a non-negative integer (as uint32), else 100.
std::uint32_t budget_total(const nlohmann::json& options);
nlohmann::json order_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);
nlohmann::json budget_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// ---- Formula and answer texts ----------------------------------------------------------

// The formula normal form: no white space, "," -> ".", ":" "÷" -> "/",
// "·" "×" "⋅" -> "*", "–" "−" -> "-".
std::string formula_normal_form(std::string_view text);
// The grouping key: the normal form with "**" -> "^".
std::string formula_answer_key(std::string_view text);
nlohmann::json formula_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// An open answer's `text` equals one of `accept` after normalize_term (never empty).
bool text_matches_accept(const nlohmann::json& options, const nlohmann::json& payload);
// The answer's `other_text` (if any) stands beside a free-text choice and has at
// most 200 characters.
bool other_text_ok(const nlohmann::json& options, const nlohmann::json& payload);

// ---- Number readers shared by the builders ---------------------------------------------

// A JSON number written without fraction or exponent that fits int64.
std::optional<std::int64_t> json_integer(const nlohmann::json& v);
// The same, not negative.
std::optional<std::uint64_t> json_non_negative(const nlohmann::json& v);

}  // namespace hw::session
