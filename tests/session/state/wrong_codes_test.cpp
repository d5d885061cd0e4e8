// Guessing personal codes against the session state with a clock of the test's
// own: what one address, the relay's phones and a whole hall can get through.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "session/state/state.hpp"
#include "store/courses/courses.hpp"

namespace hw::session {
namespace {

constexpr std::uint64_t kMinute = 60'000;

std::string code_number(std::size_t i) {
  static constexpr std::string_view letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03zu", i % 1000);
  return std::string(1, letters[i / 1000]) + digits;
}

// A named session of a course of `n` whose codes are drawn as the course list draws them.
SessionState course_of(std::size_t n) {
  auto s = SessionState::create("123456", {});
  s.names_required = true;
  s.named_with_course = true;
  std::unordered_set<std::string> used;
  for (std::size_t i = 0; i < n; ++i) {
    auto code = store::courses::new_short_code(used);
    used.insert(*code);
    s.course_codes[*code] = {static_cast<std::int64_t>(i + 1), "P" + std::to_string(i)};
    s.course_list.insert(static_cast<std::int64_t>(i + 1));
  }
  return s;
}

JoinRequest coded(std::string client, std::string code) {
  JoinRequest r;
  r.client_id = std::move(client);
  r.rejoin_code = std::move(code);
  return r;
}

// Expected take-overs of `guesses` distinct guesses against `held` codes of `space`.
double expected_takeovers(double guesses, double held, double space) {
  double e = 0;
  for (int i = 0; i < static_cast<int>(guesses); ++i) e += held / (space - i);
  return e;
}

struct Sweep {
  std::size_t lookups = 0;  // guesses the session looked up
  std::size_t taken = 0;    // ... of which took somebody over
};

// A guesser with a fresh device for every try, sweeping the code space in a
// random order for `span` of the session's clock, each try as soon as the
// session lets it: from one address, or each try on a fresh relay connection.
Sweep sweep(SessionState& s, std::uint64_t span, std::function<void(JoinRequest&, int)> from) {
  std::vector<std::size_t> order(store::courses::kShortCodeCount);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  Sweep out;
  std::uint64_t t = 0;
  for (int i = 0; t < span && out.lookups < order.size(); ++i) {
    JoinRequest r = coded("guess-" + std::to_string(i), code_number(order[out.lookups]));
    from(r, i);
    auto o = s.join(r, t);
    if (o.held_until) {
      t = *o.held_until;
      continue;
    }
    ++out.lookups;
    if (o.reply) ++out.taken;
  }
  return out;
}

// A 90-minute session of a course of 300: one address, and the relay's phones
// together, get no more guesses than the pace's bound, and the take-overs that
// bound allows are below one.
TEST(GuessingTest, NinetyMinutesTakeOverLessThanOneOfACourseOf300) {
  i18n::set_language("de");
  const std::uint64_t span = 90 * kMinute;
  const double bound = LookupPace::failures_within(kAddressPace, span);
  const double odds = expected_takeovers(bound, 300, store::courses::kShortCodeCount);
  std::printf("pace of one address: %u free, then 1 s doubling, one forgotten every %llu s\n", kAddressPace.burst,
              static_cast<unsigned long long>(kAddressPace.drain_ms / 1000));
  std::printf("bound over 90 min: %u + 2 + log2(%llu) + 90/4 = %.1f failed guesses; expected take-overs %.3f\n",
              kAddressPace.burst, static_cast<unsigned long long>(kAddressPace.drain_ms / kAddressPace.step_ms), bound,
              odds);
  EXPECT_LT(odds, 1.0);

  struct Case {
    const char* name;
    std::function<void(JoinRequest&, int)> from;
  } cases[] = {
      {"one address", [](JoinRequest& r, int) { r.peer = "10.0.0.9"; }},
      {"relay, a connection a guess", [](JoinRequest& r, int i) { r.relay_peer = "peer-" + std::to_string(i); }},
  };
  for (const auto& c : cases) {
    auto s = course_of(300);
    const Sweep got = sweep(s, span, c.from);
    std::printf("%s: %zu guesses looked up in 90 min, %zu took somebody over\n", c.name, got.lookups, got.taken);
    EXPECT_LE(static_cast<double>(got.lookups - got.taken), bound) << c.name;
    EXPECT_GE(got.lookups, kAddressPace.burst) << c.name;
  }

  // Eight addresses share the session's pace once each has failed.
  auto s = course_of(300);
  const Sweep many = sweep(s, span, [](JoinRequest& r, int i) { r.peer = "10.0.1." + std::to_string(i % 8); });
  std::printf("eight addresses: %zu guesses looked up in 90 min, expected take-overs %.3f\n", many.lookups,
              expected_takeovers(static_cast<double>(many.lookups), 300, store::courses::kShortCodeCount));
  EXPECT_LE(static_cast<double>(many.lookups), LookupPace::failures_within(kSessionPace, span) + 8 * (1 + 90 / 4));
}

// A wait never refuses: a held look-up with the right code passes once it is
// due, others' failures hold only look-ups from the same address or name, and a
// phone from a clean address never waits for the session's pace.
TEST(GuessingTest, OthersFailuresMakeLookupsWaitNeverRefuse) {
  i18n::set_language("de");
  auto s = course_of(6);
  const std::string right = s.course_codes.begin()->first;
  auto from = [](std::string client, std::string code, std::string peer) {
    JoinRequest r = coded(std::move(client), std::move(code));
    r.peer = std::move(peer);
    return r;
  };
  std::string wrong = "Z999";
  while (s.course_codes.contains(wrong)) wrong[3]--;
  // A hall's typos cost nothing.
  for (int i = 0; i < 24; ++i) EXPECT_FALSE(s.join(from("t" + std::to_string(i), wrong, "10.0.0.9"), 1000).held_until);
  EXPECT_FALSE(s.join(from("t-next", wrong, "10.0.0.9"), 1000).held_until);
  // The 25th failure makes every look-up from there wait a second, a right one too.
  auto held = s.join(from("honest", right, "10.0.0.9"), 1500);
  ASSERT_TRUE(held.held_until);
  EXPECT_EQ(*held.held_until, 2000u);
  EXPECT_TRUE(held.moves.empty());
  // Another address, and a join without a look-up, do not wait.
  EXPECT_FALSE(s.join(from("elsewhere", wrong, "10.0.0.10"), 1500).held_until);
  JoinRequest plain = from("plain", "", "10.0.0.9");
  plain.rejoin_code.reset();
  plain.name = "Gast";
  EXPECT_FALSE(s.join(plain, 1500).held_until);
  // Once due, the right code is admitted.
  auto o = s.join(from("honest", right, "10.0.0.9"), 2000);
  EXPECT_FALSE(o.held_until);
  EXPECT_TRUE(o.reply.has_value());
  // Each further failure doubles the wait.
  EXPECT_FALSE(s.join(from("g1", wrong, "10.0.0.9"), 2000).held_until);
  EXPECT_EQ(s.join(from("g2", wrong, "10.0.0.9"), 2000).held_until, 4000u);

  // The relay's phones and the addresses share the session's pace: past its 32,
  // relay guesses hold the next look-up of an address that has failed, never one
  // of a clean address.
  auto r = course_of(6);
  for (int i = 0; i < 24; ++i) {
    JoinRequest g = coded("r" + std::to_string(i), wrong);
    g.relay_peer = "peer-" + std::to_string(i);
    EXPECT_FALSE(r.join(g, 1000).held_until) << i;
  }
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(r.join(from("a" + std::to_string(i), wrong, "10.0.3." + std::to_string(i)), 1000).held_until);
  EXPECT_TRUE(r.join(from("again", right, "10.0.3.1"), 1000).held_until);
  EXPECT_FALSE(r.join(from("clean", right, "10.0.3.99"), 1000).held_until);

  // Verified mode: a family name's failures hold look-ups under that name.
  auto v = SessionState::create("123456", {});
  v.names_required = true;
  v.verified = true;
  v.verify_roster = {{"Müller", 7, "AB12"}, {"Schmidt", 8, "CD34"}};
  auto verifying = [](std::string client, std::string family, std::string id) {
    JoinRequest r = coded(std::move(client), "");
    r.rejoin_code.reset();
    r.name = std::move(family);
    r.matrikel = std::move(id);
    r.peer = "10.0.2.1";
    return r;
  };
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(v.join(verifying("m" + std::to_string(i), "Müller", "X" + std::to_string(i)), 1000).reply.error().code,
              "verify_failed");
  EXPECT_TRUE(v.join(verifying("mueller", "Mueller", "AB12"), 1000).held_until);
  EXPECT_FALSE(v.join(verifying("schmidt", "Schmidt", "CD34"), 1000).held_until);
  EXPECT_TRUE(v.join(verifying("mueller", "Mueller", "AB12"), 2000).reply.has_value());
}

}  // namespace
}  // namespace hw::session
