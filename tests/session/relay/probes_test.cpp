// The relay probe and the self-test status against the test relay (https with the
// test's own roots).
#include <gtest/gtest.h>

#include "rig.hpp"
#include "session/relay/reachability.hpp"

namespace hw::test {
namespace {

using session::relay::check_reachability;
using session::relay::relay_probe;

// The trust roots are state of the whole process, not of one connection. They are set before each
// test and taken back afterwards, or later tests in the same binary would inherit them.
class ProbesTest : public ::testing::Test {
 protected:
  void SetUp() override { session::relay::set_trust_roots(test_ca().ca_file); }
  void TearDown() override { session::relay::set_trust_roots(std::nullopt); }
  std::unique_ptr<TestRelay> relay(TestRelayOptions o = {}) {
    auto r = std::make_unique<TestRelay>(o, &test_ca());
    r->start();
    return r;
  }
};

const std::string kNoRelay = "Unter dieser Adresse antwortet kein HallWerk-Relay";

TEST_F(ProbesTest, RelayProbe) {
  auto ok = relay();
  EXPECT_EQ(relay_probe(ok->base()), std::nullopt);
  TestRelayOptions o;
  o.healthz_body = "ok\n";
  // The temporary relay lives until the end of the full expression, so it is still serving while
  // the probe runs. A trailing line break is accepted, but the case of "ok" matters.
  EXPECT_EQ(relay_probe(relay(o)->base()), std::nullopt);
  o.healthz_body = "OK";
  EXPECT_EQ(relay_probe(relay(o)->base()), kNoRelay);
  o.healthz = false;  // any web server without the route: 404
  EXPECT_EQ(relay_probe(relay(o)->base()), kNoRelay);

  // The port is read before the relay is destroyed. Afterwards nothing listens there and the
  // connection is refused, which has a message of its own.
  const std::uint16_t gone = ok->port();
  ok.reset();
  EXPECT_EQ(relay_probe("https://localhost:" + std::to_string(gone)),
            "Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst");
  // Without the test's roots the relay's certificate is not trusted.
  session::relay::set_trust_roots(std::nullopt);
  auto strange = relay();
  EXPECT_NE(relay_probe(strange->base()), std::nullopt);
}

TEST_F(ProbesTest, ReachabilityStatus) {
  auto r = relay();
  const std::string status = r->base() + "/selftest/nonce123/status";
  // False is a proper answer, "not seen yet", and differs from the errors further down, where no
  // usable status came back.
  EXPECT_EQ(check_reachability(status), false);
  r->see_selftest("nonce123");
  EXPECT_EQ(check_reachability(status), true) << "\"seen\" with a line break counts";
  TestRelayOptions o;
  o.selftest = false;
  auto old = relay(o);
  // A relay without the self-test route is recognised as a relay that lacks this feature.
  EXPECT_EQ(check_reachability(old->base() + "/selftest/n/status").error().message(),
            "Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht");
  // The same relay's health page does answer, but not with a status, so the address is reported as
  // no relay.
  EXPECT_EQ(check_reachability(old->base() + "/healthz").error().message(), kNoRelay);
}

}  // namespace
}  // namespace hw::test
