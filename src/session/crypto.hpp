// End-to-end sealing of what passes the internet relay: AES-256-GCM with a fresh
// random 12-byte nonce, sealed bytes = nonce | ciphertext | 16-byte tag, sealed
// text = base64url of those bytes. Also SHA-256 and the OS random source.
// Every function is stateless and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/sha256.hpp"

namespace hw::session::crypto {

using Key = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;
// Sealed bytes begin with the nonce.
inline constexpr std::size_t kNonceBytes = 12;

// Fills `out` from the operating system's random source (aborts if it fails).
void random_bytes(std::span<std::uint8_t> out);

// 32 fresh random bytes: the key of a new relay session.
Key random_key();

// The key's text form: 43 characters of base64url without padding.
std::string key_to_b64(const Key& key);

// The key in `text` (white space at both ends ignored), or none unless the text
// is base64url of exactly 32 bytes.
std::optional<Key> key_from_b64(std::string_view text);

// Seals `plaintext`. `aad` is additional authenticated data; the relay's format
// passes none, in either direction and for files, so a sealed message names
// neither its sender nor its peer id: the relay loop drops a message whose nonce
// it has already opened instead (relay.hpp, SeenNonces). Never fails.
std::string seal_text(const Key& key, std::string_view plaintext, std::string_view aad);
Bytes seal_bytes(const Key& key, std::span<const std::uint8_t> plaintext, std::string_view aad = {});

// Opens what seal_* produced under the same key and `aad`. None on any defect:
// bad base64url, too short, wrong key or aad, any changed byte. open_text ignores
// white space at both ends of the text; open_bytes takes the bytes as given. The
// plaintext is returned unchecked (not even for UTF-8).
std::optional<Bytes> open_text(const Key& key, std::string_view sealed, std::string_view aad);
std::optional<Bytes> open_bytes(const Key& key, std::span<const std::uint8_t> sealed, std::string_view aad = {});

// SHA-256 lives in util (uploads below the session hash with it too).
using util::Digest;
using util::sha256;
using util::sha256_hex;

}  // namespace hw::session::crypto
