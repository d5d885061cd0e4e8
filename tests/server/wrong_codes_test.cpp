// Guessing personal codes through the participant server from one address, and a
// hall behind one address that mistypes: the server holds a look-up that must
// wait, and sends its join again once it is due.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "../../bench/phones.hpp"
#include "rig.hpp"
#include "session/state/transitions.hpp"

namespace hw::test {
namespace {

class WrongCodesTest : public ServerRig {
 protected:
  // A named session of a course whose participants have these codes.
  void start_course(std::vector<std::string> codes) {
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
  namespace bp = bench::phones;
  using Ws = websocket::stream<beast::tcp_stream>;
  asio::thread_pool clients(2);
  std::mutex m;
  std::vector<double> took;
  std::atomic<int> joined{0};
  auto phone = [&](int i) -> asio::awaitable<void> {
    const auto t0 = std::chrono::steady_clock::now();
    const bool mistypes = i % 25 == 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      Ws ws(co_await asio::this_coro::executor);
      co_await bp::connect_local(ws, port_, "127.0.0.4");
      const std::string code = mistypes && attempt == 0 ? "Z" + codes[static_cast<std::size_t>(i)].substr(1) : codes[static_cast<std::size_t>(i)];
      const std::string frame = with_code(device(i), code);
      co_await ws.async_write(asio::buffer(frame), bp::tuple_awaitable);
      beast::flat_buffer buf;
      auto [ec, n] = co_await ws.async_read(buf, bp::tuple_awaitable);
      if (ec) co_return;
      const json reply = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (reply.value("t", "") == "state") {
        ++joined;
        std::lock_guard lock(m);
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        beast::get_lowest_layer(ws).socket().close(ec);
        co_return;
      }
      beast::get_lowest_layer(ws).socket().close(ec);
    }
  };
  std::vector<std::future<void>> done;
  for (int i = 0; i < 500; ++i) done.push_back(asio::co_spawn(clients, phone(i), asio::use_future));
  for (auto& f : done) f.get();
  clients.join();
  ASSERT_EQ(joined, 500);
  const double slowest = *std::max_element(took.begin(), took.end());
  std::printf("500 phones behind one address, 20 mistyping once: the slowest in %.2f s of its first try\n", slowest);
  EXPECT_LT(slowest, 5.0);
}

}  // namespace
}  // namespace hw::test
