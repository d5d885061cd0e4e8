// The reachability self-test: its own test server, the nonce, what a visit records,
// and the relay's side through its status address.
#include <gtest/gtest.h>

#include "../support/loopback_http.hpp"
#include "rig.hpp"
#include "server/selftest.hpp"

namespace hw::test {
namespace {

namespace st = server::selftest;

// Test-side fixture: the tests start a self-test on pool_, send it blocking requests from the
// test's own thread, and read the outcome back through slot_, the one object that start, snapshot
// and stop share.
class SelfTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The stop comes first because join waits for all outstanding work on the pool. It also runs
    // after tests that already stopped theirs, where a second stop does nothing.
    st::reachability_stop(slot_);
    pool_.join();
  }
  // The port and path of a local test link ("http://<host>:<port>/selftest/<nonce>").
  static std::pair<std::uint16_t, std::string> where(const std::string& url) {
    const auto colon = url.find(':', 7);
    const auto slash = url.find('/', colon);
    return {static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1))), url.substr(slash)};
  }
  // Tests with the default 0 read the actual port from the returned URL instead of assuming one.
  st::Bind loopback(std::uint16_t first = 0) { return st::Bind{first, true}; }

  asio::thread_pool pool_{2};
  st::ReachabilitySlot slot_;
};

TEST_F(SelfTest, LocalTestConfirmsTheValidLinkOnly) {
  // No relay address in the third argument makes this a local test; the relay test below passes
  // one there.
  auto started = st::reachability_start(slot_, pool_.get_executor(), std::nullopt, loopback());
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_TRUE(started->url.starts_with("http://"));
  EXPECT_FALSE(started->qr_svg.empty());
  auto [port, path] = where(started->url);
  ASSERT_EQ(path.size(), std::string("/selftest/").size() + 8);

  auto before = st::snapshot(slot_);
  EXPECT_TRUE(before.running);
  EXPECT_FALSE(before.seen);
  EXPECT_EQ(before.from, std::nullopt);
  EXPECT_EQ(before.url, started->url);

  // A nonce of the right length but the wrong value still gets status 200, so only the body tells
  // the two pages apart, and the visit must not count as seen.
  auto wrong = http_request(port, http::verb::get, "/selftest/00000000");
  EXPECT_EQ(wrong.status, 200u);
  EXPECT_EQ(wrong.body, st::kInvalidPage);
  // The body is compared with the program's own constant, so only this size notices when the
  // page's text changes length.
  EXPECT_EQ(wrong.body.size(), 63u);
  EXPECT_FALSE(st::snapshot(slot_).seen);

  auto ok = http_request(port, http::verb::get, path);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(ok.body, st::kConfirmPage);
  EXPECT_EQ(ok.body.size(), 316u);
  auto after = st::snapshot(slot_);
  EXPECT_TRUE(after.seen);
  EXPECT_EQ(after.from, "127.0.0.1");

  EXPECT_EQ(http_request(port, http::verb::get, "/other").status, 404u);
  EXPECT_EQ(http_request(port, http::verb::post, path).status, 405u);
}

TEST_F(SelfTest, ANewTestReplacesTheOldOneAndStopEndsIt) {
  auto first = st::reachability_start(slot_, pool_.get_executor(), std::nullopt, loopback());
  ASSERT_TRUE(first);
  auto [port1, path1] = where(first->url);
  // Started on the same slot without a stop in between, so the start itself has to retire the
  // first test.
  auto second = st::reachability_start(slot_, pool_.get_executor(), std::nullopt, loopback());
  ASSERT_TRUE(second);
  auto [port2, path2] = where(second->url);
  EXPECT_NE(path1, path2);
  // The old link reaches nothing any more, or only the invalid page.
  const auto old = http_request(port1, http::verb::get, path1);
  // Both outcomes are accepted because the first acceptor may close a little later; status 0 is
  // how http_request reports a failed exchange.
  EXPECT_TRUE(old.status == 0 || old.body == st::kInvalidPage);
  EXPECT_EQ(http_request(port2, http::verb::get, path1).body, st::kInvalidPage);
  EXPECT_FALSE(st::snapshot(slot_).seen);

  st::reachability_stop(slot_);
  EXPECT_FALSE(st::snapshot(slot_).running);
  // Give the acceptor's close a moment on its strand.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(http_request(port2, http::verb::get, path2).status, 0u);
  st::reachability_stop(slot_);  // nothing to stop: nothing happens
}

TEST_F(SelfTest, TakenPortsMoveToTheNextAndAllTakenIsTheError) {
  // Four ports in a row that this test holds itself.
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> held;
  std::uint16_t base = 0;
  // Looks for four neighbouring free ports, 41000 to 41003, then 41007 to 41010 and so on. One
  // failure breaks off the row, and the next round's clear closes the sockets already held.
  for (std::uint16_t b = 41000; b < 60000 && held.size() < 4; b += 7) {
    held.clear();
    base = b;
    for (std::uint16_t p = b; p < b + 4; ++p) {
      auto a = std::make_unique<tcp::acceptor>(io);
      beast::error_code ec;
      a->open(tcp::v4(), ec);
      if (!ec) a->bind(tcp::endpoint(asio::ip::address_v4::any(), p), ec);
      if (!ec) a->listen(8, ec);
      if (ec) break;
      held.push_back(std::move(a));
    }
  }
  ASSERT_EQ(held.size(), 4u);
  held[1].reset();  // base+1 is free, base is taken
  auto one = st::reachability_start(slot_, pool_.get_executor(), std::nullopt, loopback(base));
  ASSERT_TRUE(one) << one.error().message();
  // With base 41000, port 41000 is refused and 41001 is taken.
  EXPECT_EQ(where(one->url).first, base + 1);
  st::reachability_stop(slot_);
  std::this_thread::sleep_for(100ms);

  // This constructor throws if the port is still in use, hence the stop and the pause before it.
  // Now all four ports from base on are held again.
  auto a = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::any(), base + 1));
  auto none = st::reachability_start(slot_, pool_.get_executor(), std::nullopt, loopback(base));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Kein Port aus 8712–8715 frei");
  EXPECT_FALSE(st::snapshot(slot_).running);
}

TEST_F(SelfTest, RelayTestBuildsItsLinkAndStatusAddress) {
  // Blanks at both ends and all trailing slashes must go before "/selftest/" is appended.
  auto started = st::reachability_start(slot_, pool_.get_executor(), std::string("  https://relay.example.org///  "));
  ASSERT_TRUE(started);
  const std::string prefix = "https://relay.example.org/selftest/";
  ASSERT_TRUE(started->url.starts_with(prefix)) << started->url;
  const std::string nonce = started->url.substr(prefix.size());
  // The relay link carries 32 lowercase hex digits, where the local one has 8 characters.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto s = st::snapshot(slot_);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.ask_relay, started->url + "/status");
  ASSERT_TRUE(s.record);
  // Once the relay reported the visit, the record alone answers.
  s.record->seen = true;
  // The record is shared between the slot and its snapshots: a flag set through the earlier
  // snapshot shows up in this new one, and the relay no longer needs asking.
  auto seen = st::snapshot(slot_);
  EXPECT_TRUE(seen.seen);
  EXPECT_EQ(seen.ask_relay, std::nullopt);
}

}  // namespace
}  // namespace hw::test
