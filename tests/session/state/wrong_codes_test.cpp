// Guessing personal codes against the session state with a clock of the test's
// own: what any number of addresses, the relay's phones and a whole hall can get
// through in a session.
#include <algorithm>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "session/state/state.hpp"
#include "store/courses/courses.hpp"

namespace hw::session {
namespace {

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kSession = 90 * kMinute;

// A named session of a course of `n` whose codes are drawn as the course list
// draws them, or of the old short form.
SessionState course_of(std::size_t n, bool old_codes = false) {
  auto s = SessionState::create("123456", {});
  s.names_required = true;
  s.named_with_course = true;
  std::mt19937_64 rng(11);
  std::unordered_set<std::string> used;
  while (used.size() < n) {
    std::string code;
    if (old_codes) {
      code = std::string(1, store::courses::kShortCodeLetters[rng() % 24]) + std::to_string(100 + rng() % 900);
    } else {
      code = *store::courses::new_short_code(used);
    }
    if (!used.insert(code).second) continue;
    const auto id = static_cast<std::int64_t>(used.size());
    s.course_codes[code] = {id, "P" + std::to_string(id)};
    s.course_list.insert(id);
  }
  return s;
}

JoinRequest coded(std::string client, std::string code) {
  JoinRequest r;
  r.client_id = std::move(client);
  r.rejoin_code = std::move(code);
  return r;
}

// Expected take-overs of `failed` failed look-ups against `held` codes of `space`:
// a guesser's hits before that many misses, each look-up hitting with at most
// held / (space - held - failed).
double expected_takeovers(double failed, double held, double space) { return failed * held / (space - held - failed); }

struct Sweep {
  std::size_t failed = 0;  // look-ups made that found nobody
  std::size_t taken = 0;   // look-ups made that took somebody over
};

// A guesser with a fresh device for every try, each try as soon as the session
// lets it, for `span` of the session's clock; `from` says where a try comes from.
Sweep sweep(SessionState& s, std::uint64_t span, bool short_form, const std::function<void(JoinRequest&, int)>& from) {
  std::mt19937_64 rng(7);
  Sweep out;
  std::uint64_t t = 0;
  for (int i = 0; t < span; ++i) {
    std::string code;
    if (short_form) {
      code = std::string(1, store::courses::kShortCodeLetters[rng() % 24]) + std::to_string(100 + rng() % 900);
    } else {
      code = *store::courses::new_short_code({});
    }
    JoinRequest r = coded("guess-" + std::to_string(i), code);
    from(r, i);
    auto o = s.join(r, t);
    if (o.held_until) {
      EXPECT_GT(*o.held_until, t);
      t = *o.held_until;
      continue;
    }
    if (o.reply) ++out.taken;
    else ++out.failed;
  }
  return out;
}

// A 90-minute session of a course of 300, guessed in the pattern that suits the
// guesser best (every try as soon as allowed, a fresh device each time): from one
// address, eight, a thousand, or a fresh relay connection each try, the session
// lets no more look-ups fail than its gate's bound, and the take-overs that bound
// allows are below one; courses of the old short codes have their own tighter gate.
TEST(GuessingTest, NinetyMinutesTakeOverLessThanOneOfACourseOf300WhateverTheAddresses) {
  i18n::set_language("de");
  struct Form {
    const char* name;
    bool old_codes;
    LookupPace::Limits limits;
    double space;
  } forms[] = {
      {"codes of three letters and four digits", false, kCodePace, double(store::courses::kShortCodeCount)},
      {"old codes of one letter and three digits", true, kShortCodePace, double(store::courses::kOldShortCodeCount)},
  };
  struct From {
    const char* name;
    std::function<void(JoinRequest&, int)> set;
  } froms[] = {
      {"1 address", [](JoinRequest& r, int) { r.peer = "10.0.0.9"; }},
      {"8 addresses", [](JoinRequest& r, int i) { r.peer = "10.0.1." + std::to_string(i % 8); }},
      {"1,000 addresses", [](JoinRequest& r, int i) { r.peer = "10.1." + std::to_string(i % 1000 / 250) + "." + std::to_string(i % 250); }},
      {"relay, a connection a try", [](JoinRequest& r, int i) { r.relay_peer = "peer-" + std::to_string(i); }},
  };
  for (const auto& f : forms) {
    const double bound = LookupPace::failures_within(f.limits, kSession);
    const double odds = expected_takeovers(bound, 300, f.space);
    std::printf("%s: %u failures free, then one every %llu ms; bound over 90 min %.0f failed look-ups, "
                "expected take-overs of a course of 300 at most %.3f\n",
                f.name, f.limits.burst, static_cast<unsigned long long>(f.limits.interval_ms), bound, odds);
    EXPECT_LT(odds, 1.0) << f.name;
    for (const auto& from : froms) {
      auto s = course_of(300, f.old_codes);
      const Sweep got = sweep(s, kSession, f.old_codes, from.set);
      std::printf("  %s: %zu failed look-ups in 90 min (bound %.0f), %zu took somebody over\n", from.name, got.failed,
                  bound, got.taken);
      EXPECT_LE(static_cast<double>(got.failed), bound) << f.name << ", " << from.name;
      EXPECT_GE(static_cast<double>(got.failed), bound - 2) << f.name << ", " << from.name;
    }
  }
}

// A wait never refuses: a held look-up with the right code passes once it is due,
// which is one interval at most; a device that failed itself comes an interval
// behind the others; codes of the other form and joins without a look-up never
// wait; a family name's failures hold look-ups under that name.
TEST(GuessingTest, OthersFailuresMakeLookupsWaitAShortTimeNeverRefuse) {
  i18n::set_language("de");
  auto s = course_of(6);
  const std::string right = s.course_codes.begin()->first;
  std::string wrong = "ZZZ9999";
  while (s.course_codes.contains(wrong)) wrong[6]--;
  auto from = [](std::string client, std::string code) {
    JoinRequest r = coded(std::move(client), std::move(code));
    r.peer = "10.0.0.9";
    return r;
  };
  // A hall's typos cost nothing.
  for (std::uint32_t i = 0; i < kCodePace.burst; ++i)
    EXPECT_FALSE(s.join(from("t" + std::to_string(i), wrong), 1000).held_until) << i;
  // Past them every look-up waits for the next slot, a right one too, from any
  // address and through the relay.
  auto held = s.join(from("honest", right), 1000);
  ASSERT_TRUE(held.held_until);
  EXPECT_EQ(*held.held_until, 1000 + kCodePace.interval_ms);
  EXPECT_TRUE(held.moves.empty());
  JoinRequest relayed = coded("relayed", right);
  relayed.relay_peer = "peer-1";
  // Those that came later come a moment after the first; a device that failed
  // itself one interval later still.
  EXPECT_EQ(s.join(relayed, 1000).held_until, 1000 + kCodePace.interval_ms + 25);
  EXPECT_EQ(s.join(from("t0", right), 1000).held_until, 1000 + 2 * kCodePace.interval_ms + 25);
  // An old short code, and a join without a look-up, do not wait.
  EXPECT_FALSE(s.join(from("short", "K042"), 1000).held_until);
  JoinRequest plain = from("plain", "");
  plain.rejoin_code.reset();
  plain.name = "Gast";
  EXPECT_FALSE(s.join(plain, 1000).held_until);
  // Once due, the right code is admitted.
  auto o = s.join(from("honest", right), 1000 + kCodePace.interval_ms);
  EXPECT_FALSE(o.held_until);
  ASSERT_TRUE(o.reply.has_value());
  EXPECT_EQ(o.reply->label, s.course_codes.at(right).name);

  // Verified mode: a family name's failures hold look-ups under that name only,
  // and the session's gate holds every verification once it is full.
  auto v = SessionState::create("123456", {});
  v.names_required = true;
  v.verified = true;
  v.verify_roster = {{"Müller", 7, "AB12"}, {"Schmidt", 8, "CD34"}, {"Weber", 9, "EF56"}};
  auto verifying = [](std::string client, std::string family, std::string id) {
    JoinRequest r = coded(std::move(client), "");
    r.rejoin_code.reset();
    r.name = std::move(family);
    r.matrikel = std::move(id);
    r.peer = "10.0.2.1";
    return r;
  };
  for (std::uint32_t i = 0; i < kNamePace.burst; ++i)
    EXPECT_EQ(v.join(verifying("m" + std::to_string(i), "Müller", "X" + std::to_string(i)), 1000).reply.error().code,
              "verify_failed");
  EXPECT_EQ(v.join(verifying("mueller", "Mueller", "AB12"), 1000).held_until, 1000 + kNamePace.interval_ms);
  EXPECT_FALSE(v.join(verifying("schmidt", "Schmidt", "CD34"), 1000).held_until);
  EXPECT_TRUE(v.join(verifying("mueller", "Mueller", "AB12"), 1000 + kNamePace.interval_ms).reply.has_value());
  for (std::uint32_t i = 0; i < kCodePace.burst; ++i)
    v.join(verifying("g" + std::to_string(i), "N" + std::to_string(i), "X"), 40'000);
  EXPECT_EQ(v.join(verifying("weber", "Weber", "EF56"), 40'000).held_until, 40'000 + kCodePace.interval_ms);
  EXPECT_TRUE(v.join(verifying("weber", "Weber", "EF56"), 40'000 + kCodePace.interval_ms).reply.has_value());
}

}  // namespace
}  // namespace hw::session
