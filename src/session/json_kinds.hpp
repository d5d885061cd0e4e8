// How the strict reader reads the session's enumerations and sets: private to the
// session units that read protocol frames and saved session parts.
#pragma once

#include "json/json.hpp"
#include "session/protocol.hpp"

#include <set>
#include <string>

namespace hw::session::detail {

// A JSON text naming one of `names`; anything else is refused the reader's way.
template <class E, std::size_t N>
bool read_variant(json::Reader& r, E& out, const std::string_view (&names)[N], std::string_view what) {
  auto c = r.peek();
  if (!c || *c != '"') return c ? r.fail_type(what) : r.fail_peek(json::Code::eof_while_parsing_value);
  std::string s;
  if (!r.read_string(s)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) {
      out = static_cast<E>(i);
      return true;
    }
  }
  std::string msg = "unknown variant `" + s + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) msg.append(i ? ", `" : "`").append(names[i]).append("`");
  return r.fail_data(std::move(msg));
}

inline constexpr std::string_view kReachNames[] = {"teacher", "all", "group"};

}  // namespace hw::session::detail

namespace hw::json {

template <>
struct Kind<hw::session::QaReach> {
  static bool read(Reader& r, hw::session::QaReach& v) {
    return hw::session::detail::read_variant(r, v, hw::session::detail::kReachNames, "enum QaReach");
  }
};

// A list of texts kept as a set: repeated texts collapse.
template <>
struct Kind<std::set<std::string>> {
  static bool read(Reader& r, std::set<std::string>& v) {
    std::vector<std::string> list;
    if (!Kind<std::vector<std::string>>::read(r, list)) return false;
    v = std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return true;
  }
};

}  // namespace hw::json
