// SHA-256 through OpenSSL: upload references name a file by the digest of its
// content, the relay's sealing and the idea keys hash too. Stateless, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hw::util {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of `data`, and the same as 64 lower-case hex digits. Aborts the process
// if OpenSSL fails to hash (it never does for in-memory data).
Digest sha256(std::span<const std::uint8_t> data);
Digest sha256(std::string_view data);
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

}  // namespace hw::util
