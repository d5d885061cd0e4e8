// Part of every test unit (through prelude.hpp). clang refuses a text on the left of == against
// a JSON value (EXPECT_EQ(text, j["name"])), which g++ takes through C++20's reversed
// comparison; the sanitizer build compiles the tests with clang. These declarations make
// g++ refuse the same, so the form is caught where the tests are built every time. Compare
// `j["name"].get<std::string>()`, or put the JSON value on the left.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace nlohmann {

template <class T, class J>
concept TextAgainstJson =
    (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) && detail::is_basic_json<J>::value;

template <class T, class J>
  requires TextAgainstJson<T, J>
bool operator==(const T&, const J&) = delete;

// The JSON value on the left stays allowed; without this one, the deleted form above
// would be chosen for it too, as its reversed candidate.
template <class J, class T>
  requires TextAgainstJson<T, J>
bool operator==(const J& j, const T& text) {
  return j == J(text);
}

}  // namespace nlohmann
