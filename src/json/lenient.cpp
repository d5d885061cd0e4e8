/*
 * Turns a failed parse into nullopt, which the two wrappers then replace with the caller's
 * fallback or an empty object.
 */
#include "json/lenient.hpp"

#include <utility>

namespace hw::json {

std::optional<nlohmann::json> parse_lenient(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

nlohmann::json parse_lenient_or(std::string_view text, nlohmann::json fallback) {
  auto v = parse_lenient(text);
  return v ? std::move(*v) : std::move(fallback);
}

nlohmann::json lenient_object(std::string_view text) {
  auto v = parse_lenient(text);
  // Valid JSON of another kind, such as [1], also gives {}.
  return v && v->is_object() ? std::move(*v) : nlohmann::json::object();
}

}  // namespace hw::json
