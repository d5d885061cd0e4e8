// Guessing personal codes through the participant server from one address, and a
// hall behind one address that mistypes: the server holds a look-up that must
// wait, and sends its join again once it is due.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "rig.hpp"
#include "session/state/transitions.hpp"

namespace hw::test {
namespace {

class WrongCodesTest : public ServerRig {
 protected:
  // A named session of a course whose participants have these codes.
  void start_course(std::vector<std::string> codes) {
    exec("INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', datetime('now'))");
    for (std::size_t i = 0; i < codes.size(); ++i)
      exec("INSERT INTO participants (id, course_id, display_name, short_code) VALUES (" + std::to_string(i + 1) +
           ", 1, 'P" + std::to_string(i) + "', '" + codes[i] + "')");
    start({}, [codes](session::SessionState& s) {
      s.names_required = true;
      s.named_with_course = true;
      for (std::size_t i = 0; i < codes.size(); ++i) {
        s.course_codes[codes[i]] = {static_cast<std::int64_t>(i + 1), "P" + std::to_string(i)};
        s.course_list.insert(static_cast<std::int64_t>(i + 1));
      }
    });
  }
  // The session's clock runs `rate` times as fast as the real one.
  void fast_clock(std::uint64_t rate) {
    const auto origin = std::chrono::steady_clock::now();
    join_clock_.rate = rate;
    join_clock_.now = [origin, rate] {
      const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin);
      return 1'000'000 + rate * static_cast<std::uint64_t>(real.count());
    };
  }
};

std::string with_code(const std::string& client, const std::string& code) {
  return join_frame(client, kCode, 2, R"(,"rejoin_code":")" + code + "\"");
}

std::string swept(int i) {
  char code[8];
  std::snprintf(code, sizeof code, "A%03d", i % 1000);
  return code;
}

// Ten minutes of the session's clock (six seconds at a hundredfold) of eight
// guessers at one address, each try from a fresh device: the codes of the
// course, all among the first thousand swept, stay with their owners.
TEST_F(WrongCodesTest, ATenMinuteSweepFromOneAddressTakesOverNobody) {
  const std::vector<std::string> codes = {"A100", "A200", "A333", "A500", "A700", "A900"};
  fast_clock(100);
  start_course(codes);
  std::vector<std::unique_ptr<Phone>> owners;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    owners.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(owners.back()->open(port_, "127.0.0.3"));
    owners.back()->send(with_code(device(100 + static_cast<int>(i)), codes[i]));
    ASSERT_EQ(owners.back()->next_tag(), "state");
  }

  const auto end = std::chrono::steady_clock::now() + 6s;
  std::atomic<int> next{0}, looked_up{0}, taken{0};
  std::vector<std::thread> guessers;
  for (int g = 0; g < 8; ++g)
    guessers.emplace_back([&, g] {
      for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        Phone p;
        if (!p.open(port_, "127.0.0.2")) continue;
        p.send(with_code(device(1000 + g * 100'000 + n), swept(next++)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        auto reply = p.next(std::max(left, 1ms));
        if (!reply) continue;
        const std::string tag = reply->value("t", "");
        if (tag == "state") ++taken, ++looked_up;
        if (tag == "error" && (*reply)["d"].value("code", "") == "code_unknown") ++looked_up;
      }
    });
  for (auto& t : guessers) t.join();

  const double bound = session::LookupPace::failures_within(session::kAddressPace, 10 * 60'000);
  std::printf("ten minutes from one address: %d guesses looked up (bound %.1f), %d took somebody over\n",
              looked_up.load(), bound, taken.load());
  EXPECT_EQ(taken, 0);
  EXPECT_LE(looked_up, bound);
  EXPECT_GE(looked_up, static_cast<int>(session::kAddressPace.burst));
  for (auto& o : owners) EXPECT_NE(o->next_tag(100ms), "replaced");
}

// 500 phones behind one address join with their codes, 20 of them mistyping
// once and trying again at once: every one is in within 5 s of its first try.
TEST_F(WrongCodesTest, AHallBehindOneAddressThatMistypesAllJoins) {
  std::vector<std::string> codes;
  for (int i = 0; i < 500; ++i) codes.push_back(swept(i));
  start_course(codes);
  const auto took = join_hall(port_, "127.0.0.4", 500, [&](int i) {
    const std::string& code = codes[static_cast<std::size_t>(i)];
    // Every 25th phone mistypes its letter first.
    if (i % 25 == 0) return std::vector<std::string>{with_code(device(i), "Z" + code.substr(1)), with_code(device(i), code)};
    return std::vector<std::string>{with_code(device(i), code)};
  });
  ASSERT_EQ(took.size(), 500u);
  const double slowest = *std::max_element(took.begin(), took.end());
  std::printf("500 phones behind one address, 20 mistyping once: the slowest in %.2f s of its first try\n", slowest);
  EXPECT_LT(slowest, 5.0);
}

// Joins held while others' failures make their look-ups wait keep no place a
// phone needs: once the server is full, a held socket gives way like one that
// never spoke.
TEST_F(WrongCodesTest, HeldGuessesGiveWayToAPhone) {
  start([](server::Config& c) {
    c.max_sockets = 24;
    c.max_sockets_per_peer = 24;
  });
  // 24 failures cost nothing; the next two wait 1 s and 2 s, after which the
  // address's look-ups wait 4 s.
  for (int i = 0; i < 27; ++i) {
    Phone p;
    ASSERT_TRUE(p.open(port_, "127.0.0.2"));
    p.send(with_code(device(1000 + i), "Z" + std::to_string(100 + i)));
    auto reply = p.next(5s);
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ((*reply)["d"].value("code", ""), "code_unknown") << reply->dump();
  }
  std::vector<std::unique_ptr<Phone>> held;
  for (int i = 0; i < 24; ++i) {
    held.push_back(std::make_unique<Phone>());
    ASSERT_TRUE(held.back()->open(port_, "127.0.0.2")) << i;
    held.back()->send(with_code(device(2000 + i), "Z" + std::to_string(200 + i)));
  }
  std::this_thread::sleep_for(1200ms);  // a socket gives way only after a second of waiting
  Phone phone;
  ASSERT_TRUE(phone.open(port_, "127.0.0.3"));
  phone.send(join_frame(device(1)));
  EXPECT_EQ(phone.next_tag(2s), "state");
}

}  // namespace
}  // namespace hw::test
