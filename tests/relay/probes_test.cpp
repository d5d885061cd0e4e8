// The relay probe, the self-test status and the link probe against the test relay.
#include <gtest/gtest.h>

#include "rig.hpp"
#include "session/relay/probes.hpp"

namespace hw::test {
namespace {

using session::relay::check_reachability;
using session::relay::link_check;
using session::relay::relay_check;

// Runs the probes against local test relays whose answers are set through options, and compares
// the exact result or the German error text. SetUp makes the probes trust the test CA. That
// setting belongs to no object, so TearDown clears it before the next test.
class ProbesTest : public ::testing::Test {
 protected:
  void SetUp() override { session::relay::set_trust_roots(test_ca().ca_file); }
  void TearDown() override { session::relay::set_trust_roots(std::nullopt); }
  // The relay runs as long as the returned pointer lives. In relay(o)->base() the temporary lasts
  // to the end of the full expression, so the relay still answers while relay_check runs.
  std::unique_ptr<TestRelay> relay(TestRelayOptions o = {}) {
    auto r = std::make_unique<TestRelay>(o, &test_ca());
    r->start();
    return r;
  }
};

const std::string kNoRelay = "Unter dieser Adresse antwortet kein HallWerk-Relay";

TEST_F(ProbesTest, RelayCheck) {
  auto ok = relay();
  // Blanks around the address and trailing slashes must not change the result.
  EXPECT_EQ(relay_check("  " + ok->base() + "///  "), std::nullopt);
  TestRelayOptions o;
  // A line break after the body is accepted, but the comparison is case-sensitive: "OK" below
  // counts as no relay.
  o.healthz_body = "ok\n";
  EXPECT_EQ(relay_check(relay(o)->base()), std::nullopt);
  o.healthz_body = "OK";
  EXPECT_EQ(relay_check(relay(o)->base()), kNoRelay);
  o.healthz = false;  // any web server without the route: 404
  EXPECT_EQ(relay_check(relay(o)->base()), kNoRelay);

  EXPECT_EQ(relay_check("relay.example.org"), "Die Relay-Adresse muss mit http:// oder https:// beginnen");
  EXPECT_EQ(relay_check("http://192.0.2.10"), session::relay::plain_relay_refusal());
  // The port has to be read before reset destroys the relay; afterwards the check meets a closed
  // port.
  const std::uint16_t gone = ok->port();
  ok.reset();
  EXPECT_EQ(relay_check("https://localhost:" + std::to_string(gone)),
            "Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst");
}

TEST_F(ProbesTest, ReachabilityStatus) {
  auto r = relay();
  const std::string status = r->base() + "/selftest/nonce123/status";
  // A nonce that was not seen yet is a valid answer, false, and not an error.
  EXPECT_EQ(check_reachability(status), false);
  r->see_selftest("nonce123");
  EXPECT_EQ(check_reachability(status), true) << "\"seen\" with a line break counts";
  TestRelayOptions o;
  o.selftest = false;
  auto old = relay(o);
  EXPECT_EQ(check_reachability(old->base() + "/selftest/n/status").error(),
            "Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht");
  // This address does answer, but not with a self-test status, so the text is the one for a
  // missing relay, not the one for an old relay.
  EXPECT_EQ(check_reachability(old->base() + "/healthz").error(), kNoRelay);
}

TEST_F(ProbesTest, LinkCheck) {
  auto r = relay();
  EXPECT_EQ(link_check("  " + r->base() + "/healthz "), 200);
  EXPECT_EQ(link_check(r->base() + "/nothing").error(), "Der Server liefert die Datei nicht (HTTP 404)");
  EXPECT_EQ(link_check("ftp://example.org").error(), "keine Webadresse");
  // Blanks around an address are dropped, as in the first check, but one inside the host makes it
  // invalid.
  EXPECT_EQ(link_check("https://exa mple.org").error(), "keine Webadresse");
}

}  // namespace
}  // namespace hw::test
