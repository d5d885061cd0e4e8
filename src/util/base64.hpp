// Base64 (RFC 4648 section 4, with padding) and base64url (section 5, without
// padding): the one implementation of both. Decoders are strict: they accept
// only the canonical text of some byte sequence and give none for anything else.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::util {

using Bytes = std::vector<std::uint8_t>;

// The base64url text of `data`, without "=" padding.
std::string base64url_encode(std::span<const std::uint8_t> data);
std::string base64url_encode(std::string_view data);

// The bytes of a base64url text, or none when the text holds anything but the
// URL-safe alphabet ("=", "+", "/" and white space included), has a length that
// leaves one character in its last group, or has non-zero unused bits.
std::optional<Bytes> base64url_decode(std::string_view text);

// The standard base64 text of `data`, padded with "=" to a multiple of four.
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);

// The bytes of a padded standard base64 text, or none unless the text is
// exactly what base64_encode writes for them (alphabet, padding, no white space,
// zero unused bits).
std::optional<Bytes> base64_decode(std::string_view text);

// As base64_decode, with a stable description of the first fault for messages:
// "Invalid symbol <byte>, offset <i>." (outside the alphabet, or "=" out of place),
// "Invalid last symbol <byte>, offset <i>." (unused bits set), "Invalid input
// length: <symbols>" (a last group of one symbol) or "Invalid padding" (a short
// last group without its "=").
Result<Bytes> base64_decode_described(std::string_view text);

}  // namespace hw::util
