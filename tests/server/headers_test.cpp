// Every reply of the participant server carries a content policy, nosniff and a
// cache rule, whatever route or error produced it.
#include <gtest/gtest.h>

#include "rig.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace hw::test {
namespace {

class HeadersTest : public ServerRig {};

TEST_F(HeadersTest, EveryRouteSendsPolicyNosniffAndACacheRule) {
  start([](server::Config& c) { c.network = true; });
  const std::string code(kCode);
  struct Case {
    http::verb method;
    std::string target;
    unsigned status;
    std::string cache;  // "" : any rule; "none": no rule
  };
  const std::vector<Case> cases = {
      {http::verb::get, "/", 200, "no-store"},                   // the page that asks for the code
      {http::verb::get, "/j/" + code, 200, "none"},              // the app's start page
      {http::verb::get, "/j/000000", 404, "no-store"},           // the unknown-code page
      {http::verb::get, "/meta?code=" + code, 200, "no-store"},  // the session's kind
      {http::verb::get, "/meta", 404, "no-store"},
      {http::verb::get, "/nowhere", 404, "no-store"},
      {http::verb::post, "/meta", 405, "no-store"},
      {http::verb::get, "/ws", 400, "no-store"},  // no upgrade
      {http::verb::get, "/a/missing.js", 404, "no-store"},
      {http::verb::get, "/media/x.png", 404, "no-store"},
      {http::verb::get, "/fernbedienung", 200, ""},
      {http::verb::post, "/upload/000000", 404, "no-store"},
  };
  for (const auto& c : cases) {
    auto r = http_request(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_FALSE(r.headers["Content-Security-Policy"].empty()) << c.target;
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff") << c.target;
    if (c.cache.empty()) {
      EXPECT_FALSE(r.headers["Cache-Control"].empty()) << c.target;
    } else if (c.cache == "none") {
      EXPECT_EQ(r.headers.count(http::field::cache_control), 0u) << c.target;
    } else {
      EXPECT_EQ(r.headers["Cache-Control"], c.cache) << c.target;
    }
  }
  // A body refused at its header is an error page like the others.
  auto big = http_request(port_, http::verb::get, "/meta", std::string(70'000, 'x'));
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(big.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(big.headers["Cache-Control"], "no-store");
}

TEST_F(HeadersTest, TheOwnPagesPolicyAllowsTheirStyleAndNothingElse) {
  start([](server::Config& c) { c.network = true; });
  for (const std::string target : {"/", "/j/000000"}) {
    auto r = http_request(port_, http::verb::get, target);
    const auto open = r.body.find("<style>");
    const auto close = r.body.find("</style>");
    ASSERT_NE(open, std::string::npos) << target;
    ASSERT_NE(close, std::string::npos) << target;
    const std::string css = r.body.substr(open + 7, close - open - 7);
    const auto digest = util::sha256(css);
    const std::string policy(r.headers["Content-Security-Policy"]);
    EXPECT_NE(policy.find("style-src 'sha256-" + util::base64_encode(std::span<const std::uint8_t>(digest)) + "'"),
              std::string::npos)
        << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  }
}

}  // namespace
}  // namespace hw::test
