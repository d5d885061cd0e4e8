/*
 * Appends the high four bits of each byte, then the low four, so 47 becomes "2f"; the text
 * overload passes its bytes on as unsigned ones.
 */
#include "util/hex.hpp"

namespace hw::util {

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

void hex_encode(std::string_view bytes, std::string& out) {
  hex_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
}

}  // namespace hw::util
