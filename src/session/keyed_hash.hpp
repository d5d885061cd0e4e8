// Hash maps and sets whose keys come from participants' devices (client ids,
// typed terms). A plain std::hash lets a crafted set of ids collide on purpose and
// turn every lookup into a list walk; SipHash-2-4 with a secret random key per map
// takes that away. Each hasher gets its key when it is constructed, so every map
// built fresh gets its own key; a copied map keeps the key of its original.
// The hashers are plain values: thread-safe as far as the map holding them is.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "session/crypto.hpp"

namespace hw::session {

// SipHash-2-4 of `data` under the 128-bit key (k0, k1).
inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) {
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const auto* p = static_cast<const unsigned char*>(data);
  auto load_le = [](const unsigned char* q, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{q[i]} << (8 * i);
    return m;
  };
  std::size_t full = len - len % 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  std::uint64_t b = (std::uint64_t{len} << 56) | load_le(p + full, len % 8);
  v3 ^= b;
  round();
  round();
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

namespace detail {
// The keys for new hashers: SipHash of a counter under a secret drawn from the OS
// once per thread. Every key is as unpredictable as the secret, and distinct; asking
// the OS for every map cost more than the rest of a join (a participant holds four).
inline void next_hash_key(std::uint64_t& k0, std::uint64_t& k1) {
  struct Secret {
    std::uint64_t s0 = 0, s1 = 0, n = 0;
    Secret() {
      std::array<std::uint8_t, 16> seed{};
      crypto::random_bytes(seed);
      std::memcpy(&s0, seed.data(), 8);
      std::memcpy(&s1, seed.data() + 8, 8);
    }
  };
  thread_local Secret secret;
  const std::uint64_t a = secret.n++;
  const std::uint64_t b = secret.n++;
  k0 = siphash24(secret.s0, secret.s1, &a, sizeof a);
  k1 = siphash24(secret.s0, secret.s1, &b, sizeof b);
}
}  // namespace detail

// A hasher with its own random key. Strings hash their bytes (string_view lookups
// work on maps keyed by std::string); integers hash their 8-byte little-endian form.
template <class K>
struct KeyedHash {
  using is_transparent = void;
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;

  KeyedHash() { detail::next_hash_key(k0, k1); }

  std::size_t operator()(std::string_view s) const
    requires std::same_as<K, std::string>
  {
    return static_cast<std::size_t>(siphash24(k0, k1, s.data(), s.size()));
  }

  std::size_t operator()(K v) const
    requires std::integral<K>
  {
    auto u = static_cast<std::uint64_t>(v);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(u >> (8 * i));
    return static_cast<std::size_t>(siphash24(k0, k1, bytes, 8));
  }
};

template <class K, class V>
using KeyedMap = std::unordered_map<K, V, KeyedHash<K>, std::equal_to<>>;

template <class K>
using KeyedSet = std::unordered_set<K, KeyedHash<K>, std::equal_to<>>;

}  // namespace hw::session
