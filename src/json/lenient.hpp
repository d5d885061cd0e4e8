// Reading JSON text the program stored itself, where a text that is not JSON counts as
// absent rather than as an error: nlohmann's parser without exceptions (a repeated key
// keeps its last value). Typed input from outside goes through the strict reader in
// json.hpp instead.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hw::json {

// The value of `text`, or none when it is not JSON (the empty text included).
std::optional<nlohmann::json> parse_lenient(std::string_view text);

// The value of `text`, or `fallback` when it is not JSON.
nlohmann::json parse_lenient_or(std::string_view text, nlohmann::json fallback);

// The value of `text` when it is a JSON object, else an empty object.
nlohmann::json lenient_object(std::string_view text);

}  // namespace hw::json
