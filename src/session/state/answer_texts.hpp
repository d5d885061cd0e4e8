// Plain texts of answers and options, for displays and exports: an answer's item with
// its value, an option's entry, the explanations of the choices. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace hw::session {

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
