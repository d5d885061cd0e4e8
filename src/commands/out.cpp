#include "commands/out.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace hw::commands {

void write_string(Out& o, std::string_view s) {
  // nlohmann's writer escapes exactly what JSON requires and replaces broken UTF-8.
  o.text += json::dump(nlohmann::json(std::string(s)));
}

void write_double(Out& o, double d) {
  if (!std::isfinite(d)) {
    o.text += "null";
    return;
  }
  o.text += json::format_float(d);
}

void write_value(Out& o, const nlohmann::json& v) {
  o.text += json::dump(v);
}

}  // namespace hw::commands
