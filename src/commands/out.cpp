#include "commands/out.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace hw::commands {

void write_string(Out& o, std::string_view s) {
  // nlohmann's writer escapes exactly what JSON requires and replaces broken UTF-8.
  o.text += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_double(Out& o, double d) {
  if (!std::isfinite(d)) {
    o.text += "null";
    return;
  }
  o.text += json::format_float(d);
}

void write_value(Out& o, const nlohmann::json& v) {
  o.text += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace hw::commands
