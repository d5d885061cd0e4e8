// The writer of command results is the JSON writer's (json/write.hpp): a result's type is
// written through json::Write<T>, which the command units specialise for their records
// with field tables (HW_JSON_RECORD), beside the entries that answer them.
#pragma once

#include <string>
#include <utility>

#include "error.hpp"
#include "json/write.hpp"

namespace hw::commands {

using json::Obj;
using json::Out;
using json::write_double;
using json::write_string;
using json::write_value;

template <class T>
void write(Out& o, const T& v) {
  json::write(o, v);
}

// A parsed value from another subsystem's builder, answered under the shape S.
template <class S, class R>
auto shaped(R r) -> Result<json::Shaped<S>> {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::Shaped<S>{std::move(*r)};
}

template <class T>
std::string to_json(const T& v) {
  return json::to_text(v);
}

}  // namespace hw::commands
