/*
 * Builds group plans by random trial: many greedy attempts are made and the one with the fewest
 * repeated pairings wins, with the number of different pairs met deciding ties. form_groups() sets
 * the group sizes and the matrix of earlier pairings, then lets run_attempt() fill the rounds from
 * one shared Generator. The generator is a ChaCha stream keyed from the seed, so the order and
 * number of draws are part of the result: an added, dropped or moved draw changes the plans that a
 * seed gives.
 */
#include "session/group_formation.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace hw::session::groups {
namespace {

constexpr std::uint64_t kWorkBudget = 20'000'000;
constexpr std::uint64_t kMinAttempts = 50;
constexpr std::uint64_t kMaxAttempts = 400;

// Puts the word together by shifts, so the result does not depend on the machine's byte order.
std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The ChaCha quarter round on four words of the state; additions wrap modulo 2^32 as the cipher
// needs.
void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

// R·n·n, saturated: an overflow only means "far above the budget".
std::uint64_t work_per_attempt(std::size_t n, std::size_t rounds) {
  std::uint64_t q = 0;
  if (__builtin_mul_overflow(std::uint64_t{n}, std::uint64_t{n}, &q) ||
      __builtin_mul_overflow(q, std::uint64_t{rounds}, &q))
    return std::numeric_limits<std::uint64_t>::max();
  // The caller divides by this, so zero work is returned as 1.
  return q == 0 ? 1 : q;
}

// Divides the work budget by the cost of one attempt and clamps to 50 … 400. For 30 members and 4
// rounds the cost is 3,600 and the quotient 5,555 is cut to 400; 200 members and 5 rounds give
// 100. For 1,000 members and 10 rounds the quotient 2 is raised to 50, so the minimum may exceed
// the budget.
std::uint64_t attempts_for(std::size_t n, std::size_t rounds) {
  const std::uint64_t q = work_per_attempt(n, rounds);
  const std::uint64_t a = q <= kWorkBudget ? kWorkBudget / q : 0;
  return std::max(std::min(a, kMaxAttempts), kMinAttempts);
}

struct Attempt {
  std::vector<Round> rounds;
  std::uint32_t repeats = 0;   // pairs put together whose count was already at least 1
  std::uint64_t distinct = 0;  // pairs that share a group in some round
};

// One randomised greedy attempt, starting from the counts of earlier pairings.
Attempt run_attempt(std::size_t n, std::size_t rounds, const std::vector<std::size_t>& sizes,
                    const std::vector<std::uint32_t>& base, Generator& rng) {
  // A copy, because the counts grow with each round of this attempt and the next attempt must
  // start from the earlier pairings again. Entry a·n+b holds how often a and b were together, kept
  // equal to b·n+a.
  std::vector<std::uint32_t> w = base;
  std::vector<bool> met(n * n, false);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;

  Attempt out;
  out.rounds.reserve(rounds);
  for (std::size_t r = 0; r < rounds; ++r) {
    rng.shuffle(order);
    std::vector<Group> round = empty_groups(sizes);
    for (std::size_t x : order) {
      const std::uint32_t* wx = &w[x * n];
      // sizes.size() stands for "no group yet". The sizes must add up to n, so that a group with
      // room exists for each member and round[best] is valid.
      std::size_t best = sizes.size();
      std::uint64_t best_score = 0;
      for (std::size_t g = 0; g < round.size(); ++g) {
        if (round[g].size() >= sizes[g]) continue;
        std::uint64_t s = 0;
        for (std::size_t m : round[g]) s += wx[m];
        // The lowest sum of earlier meetings wins, then the smaller group, then the one with the
        // lower index. With sums 2, 0, 0 and current sizes 1, 2, 1 the third group is taken.
        if (best == sizes.size() || s < best_score || (s == best_score && round[g].size() < round[best].size())) {
          best = g;
          best_score = s;
        }
      }
      round[best].push_back(x);
    }
    for (const Group& group : round) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        for (std::size_t j = i + 1; j < group.size(); ++j) {
          const std::size_t a = group[i], b = group[j];
          // Checked before the count is raised. A pair known from before that meets in two rounds
          // adds 2 to repeats but just 1 to distinct.
          if (w[a * n + b] >= 1) ++out.repeats;
          ++w[a * n + b];
          ++w[b * n + a];
          const std::size_t lo = std::min(a, b), hi = std::max(a, b);
          if (!met[lo * n + hi]) {
            met[lo * n + hi] = true;
            ++out.distinct;
          }
        }
      }
    }
    out.rounds.push_back(std::move(round));
  }
  return out;
}

}  // namespace

Generator::Key Generator::expand_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  Key key{};
  std::uint64_t s = seed;
  for (std::size_t i = 0; i < 8; ++i) {
    s = s * kMul + kInc;
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    const auto word = std::rotr(xorshifted, static_cast<int>(s >> 59));
    // Low byte first, the order load_le() reads, so the key words equal the eight generated words
    // on any machine.
    for (std::size_t b = 0; b < 4; ++b) key[i * 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return key;
}

Generator::Generator(const Key& key) {
  for (std::size_t i = 0; i < 8; ++i) key_[i] = load_le(&key[i * 4]);
}

void Generator::refill() {
  // "expand 32-byte k", key, 64-bit block counter, 64-bit zero nonce.
  std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i) in[4 + i] = key_[i];
  in[12] = static_cast<std::uint32_t>(counter_);
  in[13] = static_cast<std::uint32_t>(counter_ >> 32);
  std::array<std::uint32_t, 16> x = in;
  // Each pass does four column and four diagonal quarter rounds, which is two ChaCha rounds; six
  // passes make the twelve.
  for (int i = 0; i < 6; ++i) {
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < 16; ++i) block_[i] = x[i] + in[i];
  ++counter_;
  index_ = 0;
}

std::uint32_t Generator::next_u32() {
  // index_ starts at 16, so the first draw fills the block.
  if (index_ >= block_.size()) refill();
  return block_[index_++];
}

std::uint64_t Generator::next_u64() {
  // Two statements fix which word is drawn first; inside one expression the order of the calls
  // would be unspecified.
  const std::uint64_t lo = next_u32();
  const std::uint64_t hi = next_u32();
  return hi << 32 | lo;
}

std::uint64_t Generator::below(std::uint64_t r) {
  if (r <= std::numeric_limits<std::uint32_t>::max()) {
    const auto r32 = static_cast<std::uint32_t>(r);
    // The zone is the largest r·2^k that fits, minus 1. For r = 3 it is 3·2^30 − 1, so each of 0,
    // 1 and 2 is hit by exactly 2^30 accepted words and none is favoured. r must be at least 1, as
    // the shift would otherwise be 32.
    const std::uint32_t zone = (r32 << std::countl_zero(r32)) - 1;
    for (;;) {
      const std::uint64_t m = std::uint64_t{next_u32()} * r32;
      if (static_cast<std::uint32_t>(m) <= zone) return m >> 32;
    }
  }
  const std::uint64_t zone = (r << std::countl_zero(r)) - 1;
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * r;
    if (static_cast<std::uint64_t>(m) <= zone) return static_cast<std::uint64_t>(m >> 64);
  }
}

void Generator::shuffle(std::span<std::size_t> list) {
  // The test runs before the decrement: four entries give i = 3, 2, 1 with draws below 4, 3 and 2.
  for (std::size_t i = list.size(); i-- > 1;) std::swap(list[i], list[below(std::uint64_t{i} + 1)]);
}

std::vector<Group> empty_groups(std::span<const std::size_t> sizes) {
  std::vector<Group> out(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) out[i].reserve(sizes[i]);
  return out;
}

GroupFormation form_groups(std::size_t n, std::size_t group_count, std::size_t rounds, std::uint64_t seed,
                           const std::set<std::pair<std::size_t, std::size_t>>& pairs) {
  if (group_count == 0 || n == 0 || rounds == 0) return {};
  const std::size_t g = std::min(group_count, n);
  std::vector<std::size_t> sizes(g, n / g);
  // The remainder goes to the first groups: 10 members in 4 groups give 3, 3, 2, 2.
  for (std::size_t i = 0; i < n % g; ++i) ++sizes[i];

  std::vector<std::uint32_t> base(n * n, 0);
  for (const auto& [i, j] : pairs) {
    if (i == j || i >= n || j >= n) continue;
    base[i * n + j] = 1;
    base[j * n + i] = 1;
  }

  Generator rng(seed);
  const std::uint64_t attempts = attempts_for(n, rounds);
  Attempt best;
  bool have_best = false;
  for (std::uint64_t a = 0; a < attempts; ++a) {
    Attempt cur = run_attempt(n, rounds, sizes, base, rng);
    // Strict comparisons keep the earliest of equally good attempts.
    if (!have_best || cur.repeats < best.repeats || (cur.repeats == best.repeats && cur.distinct > best.distinct)) {
      best = std::move(cur);
      have_best = true;
    }
  }

  GroupFormation out;
  out.rounds = std::move(best.rounds);
  for (Round& round : out.rounds)
    for (Group& group : round) std::sort(group.begin(), group.end());
  // With one member there are no pairs, hence the guard against dividing by zero. Four members in
  // pairs for one round meet 2 of 6 pairs, a coverage of about 0.33.
  const std::uint64_t all_pairs = std::uint64_t{n} * (n - 1) / 2;
  out.coverage = all_pairs == 0 ? 0.0 : static_cast<double>(best.distinct) / static_cast<double>(all_pairs);
  return out;
}

}  // namespace hw::session::groups
