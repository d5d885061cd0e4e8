// Group formation over several rounds: members should meet as many different
// people as possible and repeat as few earlier pairings as possible. Pure
// functions without state or locks; the same inputs and seed give the same plan
// on every machine because the random generator below is fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace hw::session::groups {

// A group is a list of member indices, a round a list of groups.
using Group = std::vector<std::size_t>;
using Round = std::vector<Group>;

struct GroupFormation {
  // Every index 0 … n−1 exactly once per round; each group sorted ascending.
  std::vector<Round> rounds;
  // Share of all n·(n−1)/2 pairs that share a group in at least one round; 0 when n < 2.
  double coverage = 0;
};

// Proposes `rounds` rounds of min(group_count, n) groups of the members 0 … n−1;
// group sizes differ by at most one, the larger groups first. `pairs` are pairs
// already together before ((i, j) stands for (j, i); equal indices or an index
// ≥ n are ignored). Group count, n or rounds of 0 give no rounds and coverage 0.
// Never fails.
GroupFormation form_groups(std::size_t n, std::size_t group_count, std::size_t rounds, std::uint64_t seed,
                           const std::set<std::pair<std::size_t, std::size_t>>& pairs);

// One empty member list per size, each with room for its size.
std::vector<Group> empty_groups(std::span<const std::size_t> sizes);

// The seeded generator of group formation: the seed is expanded to a 32-byte key
// by eight PCG32 steps, and the stream is the ChaCha keystream with 12 rounds,
// a 64-bit block counter from 0 and a zero nonce, read as 32-bit little-endian words.
class Generator {
 public:
  using Key = std::array<std::uint8_t, 32>;

  explicit Generator(std::uint64_t seed) : Generator(expand_seed(seed)) {}
  explicit Generator(const Key& key);

  static Key expand_seed(std::uint64_t seed);

  std::uint32_t next_u32();
  // Two consecutive words, the first as the low half.
  std::uint64_t next_u64();
  // Uniform in 0 … r−1 for r ≥ 1, by rejecting products that fall outside the zone.
  std::uint64_t below(std::uint64_t r);
  // Fisher–Yates from the back; lists of 0 or 1 entries draw nothing.
  void shuffle(std::span<std::size_t> list);

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, 16> block_{};
  std::size_t index_ = 16;
};

}  // namespace hw::session::groups
