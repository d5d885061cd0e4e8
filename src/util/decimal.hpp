// Integers as decimal text, the same in every locale.
#pragma once

#include <charconv>
#include <concepts>
#include <string>

namespace hw::util {

template <std::integral I>
void append_decimal(std::string& out, I v) {
  char buf[24];  // the longest 64-bit value has 20 digits and a sign
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <std::integral I>
std::string decimal(I v) {
  std::string out;
  append_decimal(out, v);
  return out;
}

}  // namespace hw::util
