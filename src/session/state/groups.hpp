// Group phase, podium and score helpers of the running session that are not
// members of SessionState. All are pure or change only the state passed in; the
// caller (the engine task) forwards any returned messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"

namespace hw::session {

// Equal byte for byte, or both default participant names with the same number.
bool labels_match(std::string_view a, std::string_view b);

// The letter name of k: A … Z, AA, AB, …
std::string letter_name(std::size_t k);

// Appends ("course-seat-<n>", the default participant name of n) for n in
// [first, end).
std::vector<std::pair<std::string, std::string>> placeholder_members(std::vector<std::pair<std::string, std::string>> list,
                                                                     std::uint32_t first, std::uint32_t end);

// The connected real participants, in the map's order.
std::vector<std::string> connected_persons(const SessionState& s);

// With the podium on show: recomputes and stores it, and returns each connected
// real participant's own place (null when unranked) to send as `podium_mine`; the
// caller sends `podium` with `s.podium->view` to everybody. Empty when not shown.
std::vector<std::pair<std::string, nlohmann::json>> refresh_podium(SessionState& s);

// The client ids that `SessionState::pick` chooses from, in the map's order.
std::vector<std::string> pick_candidates(const SessionState& s, bool only_answered_active);

// ---- Plain texts of answers and options ----
// Each returns none for an element it cannot use; the caller skips it.

// The `text_md` of the first element of `options[list]` with this id when not
// blank, else the id.
std::string option_label(const nlohmann::json& options, std::string_view list, std::string_view id);
// "<item>: <points>" for a whole non-negative point value.
std::optional<std::string> budget_item_text(const nlohmann::json& options, const nlohmann::json& answer,
                                            std::string_view item_id);
// "<item> → <category>" for a text assignment.
std::optional<std::string> matching_item_text(const nlohmann::json& options, const nlohmann::json& answer,
                                              std::string_view item_id);
// "<item>: x % / y %" (percent, ties to even); the coordinates alone for id "p".
std::optional<std::string> grid_item_text(const nlohmann::json& options, const nlohmann::json& answer,
                                          std::string_view item_id);
// "<statement>: <value>" for an integer value.
std::optional<std::string> scale_statement_text(const nlohmann::json& options, const nlohmann::json& answer,
                                                std::string_view statement_id);
// "<id>: <label>", an image option without text shown by its alt text or reference.
std::optional<std::string> export_option_entry(const nlohmann::json& option);
// "<item id> → <category id>".
std::optional<std::string> export_matching_solution_entry(const nlohmann::json& item);
// The explanation pairs of `options.choices` as an object keyed by choice id (the
// later of equal ids wins); null when there is none.
nlohmann::json explanation_object(const nlohmann::json& options);
// (choice id, explanation as written) for a non-blank explanation.
std::optional<std::pair<std::string, std::string>> explanation_pair(const nlohmann::json& choice);

}  // namespace hw::session
