/*
 * Pins down a seeded random generator and the group plans that form_groups() makes from a seed.
 * The generator tests compare exact words and count how many a shuffle uses, since one extra draw
 * would shift all later results. The plan tests check fixed plans for known seeds, then rules that
 * hold for any seed: each round is a partition with sizes as even as possible, earlier pairs are
 * avoided where possible, and coverage tells what share of all pairs has met. Two helpers,
 * expect_partition() and meetings(), read a plan for these checks.
 */
#include "session/group_formation.hpp"

#include <gtest/gtest.h>

#include <map>

namespace hw::session::groups {
using Pairs = std::set<std::pair<std::size_t, std::size_t>>;

namespace {

// Every index once per round, groups sorted, sizes as wanted.
void expect_partition(const GroupFormation& f, std::size_t n, const std::vector<std::size_t>& sizes) {
  // A plan without rounds passes untouched, so callers check the number of rounds themselves.
  for (const Round& round : f.rounds) {
    // Has to stop here on a mismatch, because sizes is indexed by group below. ASSERT leaves just
    // this function, not the calling test.
    ASSERT_EQ(round.size(), sizes.size());
    std::vector<int> seen(n, 0);
    for (std::size_t g = 0; g < round.size(); ++g) {
      EXPECT_EQ(round[g].size(), sizes[g]) << "group " << g;
      EXPECT_TRUE(std::is_sorted(round[g].begin(), round[g].end()));
      for (std::size_t m : round[g]) {
        // Guards the index into seen on the next line.
        ASSERT_LT(m, n);
        ++seen[m];
      }
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "member " << i;
  }
}

// How often each pair shares a group over all rounds.
std::map<std::pair<std::size_t, std::size_t>, int> meetings(const GroupFormation& f) {
  // Groups are sorted, so the smaller index comes first and a pair has one key: group {0, 2, 4}
  // counts {0, 2}, {0, 4} and {2, 4}.
  std::map<std::pair<std::size_t, std::size_t>, int> out;
  for (const Round& round : f.rounds)
    for (const Group& g : round)
      for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t j = i + 1; j < g.size(); ++j) ++out[{g[i], g[j]}];
  return out;
}

// Moves the generator on by n words, so later draws from it continue after them.
std::vector<std::uint32_t> words(Generator& g, int n) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(g.next_u32());
  return out;
}

}  // namespace

// The reference values below come from the published ChaCha12 keystream for the
// zero key and nonce, and from an independent implementation of the generator.
TEST(Generator, KeystreamAndSeedExpansion) {
  Generator zero(Generator::Key{});
  EXPECT_EQ(words(zero, 17), (std::vector<std::uint32_t>{
                                 0x6a9af49b, 0x53f95507, 0x12ce1f81, 0xd583265f, 0xbbc32904, 0x1474e049,
                                 0xa589007e, 0x5f15ae2e, 0x79f86405, 0xc0e37ad2, 0x3428e82c, 0x798cfaac,
                                 0x2c9f623a, 0x1969dea0, 0x2fe80b61, 0xbe261341,
                                 0x4188d50b,  // the first word of block 1: the counter moved on
                             }));

  const Generator::Key k0 = Generator::expand_seed(0);
  // The word's bytes from the lowest up are ec, f2, 73, f9, so index 0 holds 0xec and index 3
  // holds 0xf9.
  EXPECT_EQ(k0[0], 0xec);  // little-endian bytes of the first PCG32 output 0xf973f2ec
  EXPECT_EQ(k0[3], 0xf9);
  EXPECT_EQ(k0[31], 0xfe);

  Generator s0(0), s42(42);
  EXPECT_EQ(words(s0, 4), (std::vector<std::uint32_t>{0xcd2c6f7f, 0xbb2a3fb2, 0x8e27697b, 0xc6017c94}));
  EXPECT_EQ(words(s42, 4), (std::vector<std::uint32_t>{0x222724a2, 0x86cc7763, 0x3fad517d, 0x8af00a13}));

  Generator a(9), b(9);
  // Two words make the value: 0x9777a987 comes first and is the low half, 0xa58d8848 the high
  // half. b has the same seed and has not drawn yet, so its checks start from the beginning of the
  // stream.
  EXPECT_EQ(a.next_u64(), 0xa58d88489777a987ULL);  // the first word is the low half
  // The bound is above 2^33, so a single 32-bit word could not reach all results. The calls down
  // to below(1) form one sequence and cannot be reordered.
  EXPECT_EQ(b.below((std::uint64_t{1} << 33) + 5), 5555032212ULL);
  EXPECT_EQ(b.below((std::uint64_t{1} << 33) + 5), 6455167979ULL);
  EXPECT_EQ(b.below((std::uint64_t{1} << 33) + 5), 5422996264ULL);
  EXPECT_EQ(b.below(10), 1u);
  EXPECT_EQ(b.below(10), 6u);
  EXPECT_EQ(b.below(10), 9u);
  EXPECT_EQ(b.below(1), 0u);
}

TEST(Generator, ShuffleDrawsOneWordPerStepUnlessRejected) {
  struct Case {
    std::uint64_t seed;
    std::vector<std::size_t> shuffled;
    // Three items take two steps, so two words are the least; seeds 5 and 6 need a third because a
    // draw was rejected.
    int words_drawn;
  };
  const Case cases[] = {{0, {0, 1, 2}, 2}, {4, {0, 1, 2}, 2}, {5, {1, 2, 0}, 3}, {6, {2, 1, 0}, 3}};
  for (const auto& c : cases) {
    Generator g(c.seed), fresh(c.seed);
    std::vector<std::size_t> list{0, 1, 2};
    g.shuffle(list);
    EXPECT_EQ(list, c.shuffled) << c.seed;
    // Compares the next word after the shuffle with the same place in an untouched stream: after
    // two drawn words it must be the third.
    EXPECT_EQ(g.next_u32(), words(fresh, c.words_drawn + 1).back()) << c.seed;
  }

  Generator g(3), fresh(3);
  std::vector<std::size_t> one{7};
  g.shuffle({});
  g.shuffle(one);
  // Lists of no or one item use up no word, so both generators are still level.
  EXPECT_EQ(g.next_u32(), fresh.next_u32());
}

TEST(FormGroups, SizesAndDegenerateInputs) {
  struct Case {
    std::size_t n, groups, rounds;
    std::vector<std::size_t> sizes;
    // Pairs that met divided by all pairs. Seven members in groups of 3, 2 and 2 meet in 3 + 1 + 1
    // = 5 of 7 * 6 / 2 = 21 pairs. A value of -1 leaves coverage unchecked.
    double coverage;
  };
  const Case cases[] = {
      {7, 3, 1, {3, 2, 2}, 5.0 / 21},
      {10, 4, 2, {3, 3, 2, 2}, -1},
      {5, 8, 2, {1, 1, 1, 1, 1}, 0},  // more groups than members: one each, nobody meets
      {4, 2, 1, {2, 2}, 2.0 / 6},
      {1, 1, 3, {1}, 0},
      {0, 2, 1, {}, 0},
      {4, 0, 1, {}, 0},
      {4, 2, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << "/" << c.groups << "/" << c.rounds);
    const GroupFormation f = form_groups(c.n, c.groups, c.rounds, 11, {});
    // Without members, groups or rounds the plan has no rounds at all, not rounds of empty groups.
    EXPECT_EQ(f.rounds.size(), c.sizes.empty() ? 0 : c.rounds);
    expect_partition(f, c.n, c.sizes);
    if (c.coverage >= 0) {
      EXPECT_DOUBLE_EQ(f.coverage, c.coverage);
    }
  }
}

TEST(FormGroups, SameSeedSamePlan) {
  // Plans worked out with an independent implementation of the procedure.
  EXPECT_EQ(form_groups(4, 2, 1, 7, {}).rounds, (std::vector<Round>{{{1, 3}, {0, 2}}}));

  const GroupFormation six = form_groups(6, 3, 2, 42, {{0, 1}});
  // The earlier pair {0, 1} stays apart in both rounds. Three pairs meet per round without a
  // repeat, which makes 6 of 15.
  EXPECT_EQ(six.rounds, (std::vector<Round>{{{0, 2}, {1, 4}, {3, 5}}, {{1, 3}, {2, 5}, {0, 4}}}));
  EXPECT_DOUBLE_EQ(six.coverage, 6.0 / 15);

  const GroupFormation big = form_groups(30, 5, 4, 2026, {{0, 1}, {2, 3}, {4, 5}});
  ASSERT_EQ(big.rounds.size(), 4u);
  EXPECT_EQ(big.rounds[0], (Round{{12, 14, 16, 22, 23, 24},
                                  {1, 3, 20, 27, 28, 29},
                                  {5, 6, 10, 11, 19, 25},
                                  {0, 2, 7, 13, 17, 18},
                                  {4, 8, 9, 15, 21, 26}}));
  EXPECT_EQ(big.rounds[3], (Round{{1, 2, 9, 10, 12, 19},
                                  {3, 11, 13, 17, 23, 26},
                                  {0, 6, 14, 15, 27, 28},
                                  {5, 8, 18, 21, 24, 29},
                                  {4, 7, 16, 20, 22, 25}}));
  // Five groups of six hold 15 pairs each, so four rounds give 300 meetings. 269 different pairs
  // out of 435 means that 31 meetings are repeats.
  EXPECT_DOUBLE_EQ(big.coverage, 269.0 / 435);

  EXPECT_EQ(form_groups(30, 5, 4, 2026, {{0, 1}, {2, 3}, {4, 5}}).rounds, big.rounds);
  EXPECT_NE(form_groups(30, 5, 4, 2027, {{0, 1}, {2, 3}, {4, 5}}).rounds, big.rounds);
}

TEST(FormGroups, InvalidPairsAreIgnoredAndPairsAreUnordered) {
  const auto plain = form_groups(5, 2, 3, 99, {}).rounds;
  // Members are numbered 0 to 4, so 9 does not exist, and {2, 2} pairs a member with itself.
  // Dropping them must not disturb the random sequence either, or the plan would change.
  EXPECT_EQ(form_groups(5, 2, 3, 99, {{2, 2}, {1, 9}, {9, 1}}).rounds, plain);

  const auto forward = form_groups(5, 2, 3, 99, {{1, 3}}).rounds;
  EXPECT_EQ(form_groups(5, 2, 3, 99, {{3, 1}}).rounds, forward);
  // Giving the pair in both directions must not weigh it twice.
  EXPECT_EQ(form_groups(5, 2, 3, 99, {{1, 3}, {3, 1}}).rounds, forward);
}

TEST(FormGroups, AvoidsRepeatsAndPrefersWiderCoverage) {
  // Four members in pairs over three rounds: the plan without repeats meets everybody once.
  const GroupFormation all = form_groups(4, 2, 3, 5, {});
  // Two pairs in each of three rounds make six meetings, and four members have exactly six pairs,
  // so full coverage leaves no room for a repeat.
  EXPECT_DOUBLE_EQ(all.coverage, 1.0);
  for (const auto& [pair, count] : meetings(all)) EXPECT_EQ(count, 1) << pair.first << "-" << pair.second;

  // Earlier pairings are avoided while a grouping without them exists.
  const Pairs earlier{{0, 1}, {2, 3}, {4, 5}};
  const GroupFormation f = form_groups(6, 3, 1, 8, earlier);
  for (const auto& [pair, count] : meetings(f)) EXPECT_FALSE(earlier.contains(pair)) << pair.first << "-" << pair.second;

  // Every pair met before: each grouping repeats, so coverage decides among the
  // plans with the fewest repeats — three rounds of two pairs can still meet all six.
  const Pairs everyone{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  const GroupFormation again = form_groups(4, 2, 3, 5, everyone);
  EXPECT_DOUBLE_EQ(again.coverage, 1.0);
  for (const auto& [pair, count] : meetings(again)) EXPECT_EQ(count, 1) << pair.first << "-" << pair.second;
}

TEST(FormGroups, LargeInputStaysAPartition) {
  std::vector<std::size_t> sizes(7, 60 / 7);
  // 60 / 7 is 8 with 4 left over, so the first four groups get 9: 4 * 9 + 3 * 8 = 60.
  for (std::size_t i = 0; i < 60 % 7; ++i) ++sizes[i];
  const GroupFormation f = form_groups(60, 7, 20, 1234, {{0, 59}, {3, 4}});
  EXPECT_EQ(f.rounds.size(), 20u);
  expect_partition(f, 60, sizes);
  EXPECT_GT(f.coverage, 0.0);
  EXPECT_LE(f.coverage, 1.0);
}

TEST(FormGroups, EmptyGroupsHaveRoomForTheirSizes) {
  const std::vector<std::size_t> sizes{3, 2, 0};
  const auto groups = empty_groups(sizes);
  ASSERT_EQ(groups.size(), 3u);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_TRUE(groups[i].empty());
    // A vector may reserve more than it was asked for, so the capacity is a lower bound. A size of
    // 0 still gets its group.
    EXPECT_GE(groups[i].capacity(), sizes[i]);
  }
}

}  // namespace hw::session::groups
