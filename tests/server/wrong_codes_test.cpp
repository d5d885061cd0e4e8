// Guessing personal codes and student ids through the participant server from
// any number of loopback addresses, an honest phone behind the same address as a
// guesser, and a hall behind one address that mistypes: the server holds a look-up
// that must wait, and sends its join again once it is due.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdio>
#include <mutex>

#include "rig.hpp"
#include "session/state/transitions.hpp"
#include "store/courses/courses.hpp"

namespace hw::test {
namespace {

class WrongCodesTest : public ServerRig {
 protected:
  // A named session of a course whose participants have these codes; in verified
  // mode they join with their name and student id ("M" and their number) instead.
  void start_course(std::vector<std::string> codes, bool verified = false) {
    exec("INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', datetime('now'))");
    for (std::size_t i = 0; i < codes.size(); ++i)
      exec("INSERT INTO participants (id, course_id, display_name, short_code) VALUES (" + std::to_string(i + 1) +
           ", 1, 'P" + std::to_string(i) + "', '" + codes[i] + "')");
    start({}, [codes, verified](session::SessionState& s) {
      s.names_required = true;
      s.named_with_course = true;
      s.verified = verified;
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto id = static_cast<std::int64_t>(i + 1);
        s.course_codes[codes[i]] = {id, "P" + std::to_string(i)};
        s.course_list.insert(id);
        if (verified) s.verify_roster.push_back({"P" + std::to_string(i), id, "M" + std::to_string(i)});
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

std::string verifying(const std::string& client, const std::string& name, const std::string& id) {
  return join_frame(client, kCode, 2, R"(,"name":")" + name + R"(","matrikel":")" + id + "\"");
}

std::string swept(int i) {
  char code[8];
  std::snprintf(code, sizeof code, "A%03d", i % 1000);
  return code;
}

std::vector<std::string> drawn(std::size_t n) {
  std::unordered_set<std::string> used;
  std::vector<std::string> out;
  while (out.size() < n) {
    auto c = store::courses::new_short_code(used);
    used.insert(*c);
    out.push_back(*c);
  }
  return out;
}

// The loopback address of the i-th of `n`.
std::string address(int i, int n) { return "127.1." + std::to_string(i % n / 250) + "." + std::to_string(1 + i % n % 250); }

// Guessers on `threads` threads, each try a fresh device on a fresh connection
// from the address `from(n)` gives, sending what `frame(n)` gives, until stopped.
class Guessers {
 public:
  Guessers(std::uint16_t port, int threads, std::function<std::string(int)> from,
           std::function<std::string(const std::string&, int)> frame) {
    for (int g = 0; g < threads; ++g)
      threads_.emplace_back([this, port, from, frame] {
        while (!stop_) {
          const int n = next_++;
          Phone p;
          if (!p.open(port, from(n))) continue;
          p.send(frame(device(1'000'000 + n), n));
          auto reply = p.next(3s);
          if (!reply) continue;
          const std::string tag = reply->value("t", "");
          const std::string code = tag == "error" ? (*reply)["d"].value("code", "") : "";
          if (tag == "state") ++taken_;
          if (code == "code_unknown" || code == "verify_failed") ++failed_;
        }
      });
  }
  ~Guessers() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  int failed() const { return failed_; }
  int taken() const { return taken_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{0}, failed_{0}, taken_{0};
  std::vector<std::thread> threads_;
};

// Three minutes of the session's clock (nine seconds at twentyfold) of eight
// guessers, a fresh device each try, from one address, eight or a thousand: the
// session lets no more look-ups fail than its gate's bound, however many
// addresses they come from, and nobody of the course is taken over.
struct AddressCase {
  const char* name;
  int addresses;
  bool old_codes;
  const char* id;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
class GuessesFromAddresses : public WrongCodesTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(GuessesFromAddresses, StayWithinTheSessionsBound) {
  const AddressCase c = GetParam();
  const std::uint64_t span = 3 * 60'000, rate = 20;
  fast_clock(rate);
  const auto codes = c.old_codes ? std::vector<std::string>{"A100", "A200", "A333", "A500", "A700", "A900"} : drawn(300);
  start_course(codes);
  const auto start = std::chrono::steady_clock::now();
  Guessers guessers(
      port_, 8, [&](int n) { return address(n, c.addresses); },
      [&](const std::string& client, int n) {
        return with_code(client, c.old_codes ? swept(n) : *store::courses::new_short_code({}));
      });
  std::this_thread::sleep_until(start + std::chrono::milliseconds(span / rate));
  guessers.stop();
  const auto limits = c.old_codes ? session::kShortCodePace : session::kCodePace;
  // The guessers' last replies may come up to their 3 s read limit late.
  const double bound = session::LookupPace::failures_within(limits, span + 3'000 * rate);
  std::printf("%s: %d failed look-ups in 3 min of the session's clock (bound %.0f), %d took somebody over\n", c.name,
              guessers.failed(), bound, guessers.taken());
  EXPECT_LE(guessers.failed(), bound);
  EXPECT_GE(guessers.failed(), static_cast<int>(limits.burst));
  EXPECT_EQ(guessers.taken(), 0);
}

INSTANTIATE_TEST_SUITE_P(WrongCodes, GuessesFromAddresses,
                         ::testing::Values(AddressCase{"1 address", 1, false, "one_address"},
                                           AddressCase{"8 addresses", 8, false, "eight_addresses"},
                                           AddressCase{"1,000 addresses", 1000, false, "thousand_addresses"},
                                           AddressCase{"1 address, old short codes", 1, true, "old_codes"}),
                         [](const auto& info) { return std::string(info.param.id); });

// While eight guessers keep the session's gate full from the honest phones'
// own address, each honest phone with its right code, or its right name and
// student id, is in within 2 s.
class HonestBehindAGuesser : public WrongCodesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HonestBehindAGuesser, IsInWithinTwoSeconds) {
  const bool verified = GetParam();
  const auto codes = drawn(300);
  start_course(codes, verified);
  Guessers guessers(
      port_, 8, [](int) { return std::string("127.0.0.2"); },
      [&](const std::string& client, int n) {
        // The verification's guesser tries student ids under the names of others.
        if (verified) return verifying(client, "P" + std::to_string(100 + n % 200), "M9" + std::to_string(n));
        return with_code(client, *store::courses::new_short_code({}));
      });
  std::this_thread::sleep_for(500ms);  // past the free failures: the gate is full
  std::vector<double> took;
  for (int i = 0; i < 10; ++i) {
    // Apart, so that each comes to a full gate: a right code leaves the slot it took to the next.
    std::this_thread::sleep_for(150ms);
    const auto t0 = std::chrono::steady_clock::now();
    Phone p;
    ASSERT_TRUE(p.open(port_, "127.0.0.2"));
    p.send(verified ? verifying(device(i), "P" + std::to_string(i), "M" + std::to_string(i))
                    : with_code(device(i), codes[static_cast<std::size_t>(i)]));
    auto reply = p.next(10s);
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->value("t", ""), "state") << reply->dump();
  }
  const int failed = guessers.failed();
  guessers.stop();
  std::sort(took.begin(), took.end());
  std::printf("%s behind a guesser's address (%d failed guesses meanwhile): p50 %.2f s, slowest %.2f s\n",
              verified ? "name and student id" : "right code", failed, took[took.size() / 2], took.back());
  EXPECT_GT(failed, static_cast<int>(session::kCodePace.burst));
  EXPECT_LT(took.back(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(WrongCodes, HonestBehindAGuesser, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "verified" : "code"; });

// 500 phones behind one address join with their codes, 20 of them mistyping
// once and trying again at once: every one is in within 5 s of its first try,
// with the old short codes and with the long ones.
class HallThatMistypes : public WrongCodesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HallThatMistypes, AllJoinWithinFiveSeconds) {
  const bool old_codes = GetParam();
  std::vector<std::string> codes;
  if (old_codes)
    for (int i = 0; i < 500; ++i) codes.push_back(swept(i));
  else
    codes = drawn(500);
  start_course(codes);
  const auto took = join_hall(port_, "127.0.0.4", 500, [&](int i) {
    const std::string& code = codes[static_cast<std::size_t>(i)];
    // Every 25th phone mistypes its first letter.
    if (i % 25 == 0) return std::vector<std::string>{with_code(device(i), "Z" + code.substr(1)), with_code(device(i), code)};
    return std::vector<std::string>{with_code(device(i), code)};
  });
  ASSERT_EQ(took.size(), 500u);
  const double slowest = *std::max_element(took.begin(), took.end());
  std::printf("500 phones behind one address, 20 mistyping once (%s): the slowest in %.2f s of its first try\n",
              old_codes ? "old codes" : "long codes", slowest);
  EXPECT_LT(slowest, 5.0);
}

INSTANTIATE_TEST_SUITE_P(WrongCodes, HallThatMistypes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "old_codes" : "long_codes"; });

// Joins held while others' failures make their look-ups wait keep no place a
// phone needs: once the server is full, a held socket gives way like one that
// never spoke.
TEST_F(WrongCodesTest, HeldGuessesGiveWayToAPhone) {
  start([](server::Config& c) {
    c.max_sockets = 24;
    c.max_sockets_per_peer = 24;
  });
  // Old short codes: 24 failures cost nothing, then a look-up waits minutes.
  for (std::uint32_t i = 0; i < session::kShortCodePace.burst; ++i) {
    Phone p;
    ASSERT_TRUE(p.open(port_, "127.0.0.2"));
    p.send(with_code(device(1000 + static_cast<int>(i)), "Z" + std::to_string(100 + i)));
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

// The descriptors this process holds open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Phones that give up on a held join (their page closed) take their sockets with
// them, however long the hold still lasts.
TEST_F(WrongCodesTest, AHeldJoinWhosePhoneLeftKeepsNoSocket) {
  start();
  // Wrong codes until the address's look-ups wait (the first held one gives up too).
  std::unique_ptr<Phone> held_one;
  for (int i = 0; i < 60 && !held_one; ++i) {
    auto p = std::make_unique<Phone>();
    ASSERT_TRUE(p->open(port_, "127.0.0.2"));
    p->send(with_code(device(1000 + i), "Z" + std::to_string(100 + i)));
    if (!p->next(1500ms)) held_one = std::move(p);
  }
  ASSERT_TRUE(held_one) << "no look-up was held";
  const std::size_t before = open_descriptors();
  {
    std::vector<std::unique_ptr<Phone>> leaving;
    for (int i = 0; i < 20; ++i) {
      leaving.push_back(std::make_unique<Phone>());
      ASSERT_TRUE(leaving.back()->open(port_, "127.0.0.2")) << i;
    }
    // Half close their WebSocket, half just drop the connection.
    for (int i = 0; i < 20; ++i) leaving[i]->send(with_code(device(2000 + i), "Z" + std::to_string(200 + i)));
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 20; i += 2) leaving[i]->ws().async_close(websocket::close_code::going_away, [](beast::error_code) {});
    for (int i = 0; i < 20; i += 2) leaving[i]->next(50ms);
  }
  const bool freed = eventually([&] { return open_descriptors() <= before; }, 1500ms);
  EXPECT_TRUE(freed) << open_descriptors() - before << " descriptors still open for phones that left";
}

}  // namespace
}  // namespace hw::test
