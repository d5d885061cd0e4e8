// Lower-case hex text of bytes: SHA-256 references, trash contents.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hw::util {

// Appends two lower-case hex digits per byte to `out`.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);
void hex_encode(std::string_view bytes, std::string& out);

}  // namespace hw::util
