// The update check and the HTTP client under it, against a loopback server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/loopback_http.hpp"
#include "i18n.hpp"
#include "platform/http.hpp"
#include "platform/update.hpp"

namespace hw::platform {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::LoopbackHttp;
using test::SeenRequest;

// Switches the language for one scope. The destructor sets German, not the language found before,
// and runs even when an ASSERT leaves the test early, so later tests find the German messages they
// compare with.
struct Lang {
  explicit Lang(const char* code) { i18n::set_lang(code); }
  ~Lang() { i18n::set_lang("de"); }
};

// Pastes both arguments in unescaped. The extra text lands just before the closing brace and must
// therefore begin with a comma.
std::string feed(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","url":"https://example.org/download")" + extra + "}";
}

TEST(UpdateTest, OnlyALaterVersionIsAnUpdate) {
  struct Case {
    std::string version;
    bool newer;
  };
  const std::vector<Case> cases = {{"1.22.0", false}, {"1.22", false},    {"1.21.9", false},    {"0.99.99", false},
                                   {"1.22.1", true},  {"1.23", true},     {"2.0.0-rc1", true},  {"1.22.0.1", true},
                                   {" 1.22.1 ", true}, {"1.22.0+build7", false}};
  for (const auto& c : cases) {
    auto r = update::read_feed(feed(c.version), "1.22.0");
    ASSERT_TRUE(r) << c.version << ": " << r.error().message();
    // Two layers: the outer result tells whether the feed could be read, the inner optional
    // whether it offers something later. A feed without an update is a success holding nothing.
    EXPECT_EQ(r->has_value(), c.newer) << c.version;
  }
  auto rc = update::read_feed(feed("2.0.0-rc1"), "1.22.0");
  // The suffix is ignored only for comparing; the version is handed on as written.
  EXPECT_EQ((*rc)->version, "2.0.0-rc1");
  // A part that is not a number reads as 0 and keeps its place, so the 3 stays the third part.
  EXPECT_EQ(update::version_parts("1.x.3-beta"), (std::vector<std::uint64_t>{1, 0, 3}));
}

TEST(UpdateTest, FeedsNotAsRequiredAreUnexpectedContent) {
  // One fault each, in the version, in the address or in the JSON itself. They all have to end in
  // the same message, not in "no update".
  const std::vector<std::string> bad = {
      feed("v1.23"),
      feed("1..23"),
      feed(""),
      feed("-rc1"),
      R"({"version":"1.23","url":"ftp://example.org/x"})",
      R"({"version":"1.23","url":"https://example.org/a b"})",
      R"({"version":"1.23"})",
      R"({"version":1.23,"url":"https://example.org"})",
      R"(["1.23"])",
      "<html>not json</html>",
  };
  for (const auto& b : bad) {
    auto r = update::read_feed(b, "1.22.0");
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(r.error().message(), "latest.json: unerwarteter Inhalt") << b;
  }
  Lang en("en");
  EXPECT_EQ(update::read_feed("{}", "1.22.0").error().message(), "latest.json: unexpected content");
}

TEST(UpdateTest, NotesAndNewsFollowTheirRules) {
  // A faulty news entry is dropped by itself and does not spoil the feed. Language keys are
  // lower-cased and addresses trimmed, so DE becomes de; the keys "x" and "toolonglang" and the
  // value that is no web address fall out. Notes made of blanks count as none.
  auto r = update::read_feed(
      feed("1.23", R"(,"notes":"   ","news":{"DE":"  https://example.org/neu  ","x":"https://example.org/x",)"
                   R"("en":"not a web address","pt-BR":"https://example.org/pt","toolonglang":"https://example.org/l"})"),
      "1.22.0");
  ASSERT_TRUE(r && *r) << (r ? "no update" : r.error().message());
  EXPECT_EQ((*r)->notes, std::nullopt);
  EXPECT_EQ((*r)->news, (std::map<std::string, std::string>{{"de", "https://example.org/neu"},
                                                           {"pt-br", "https://example.org/pt"}}));
  // Unknown members such as "extra" are ignored.
  auto n = update::read_feed(feed("1.23", R"(,"notes":" Neu: Fernbedienung ","extra":[1,2])"), "1.22.0");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->notes, "Neu: Fernbedienung");
}

TEST(UpdateTest, CheckAsksTheFeedFromTheEnvironment) {
  LoopbackHttp server([](const SeenRequest& r) {
    // The check starts at /old, so it succeeds only if the redirect with its relative Location is
    // followed.
    if (r.target == "/old") return CannedReply{301, "", {{"Location", "/latest.json"}}};
    if (r.target == "/latest.json") return CannedReply{200, feed("1.23.0"), {{"Content-Type", "application/json"}}};
    return CannedReply{404, "nope"};
  });
  ::setenv("HW_UPDATE_URL", (server.base() + "/old").c_str(), 1);
  auto r = update::check_update(" 1.22.0 ");
  ::unsetenv("HW_UPDATE_URL");
  // The variable is already unset here, so a failing ASSERT cannot leave the loopback address to
  // later tests.
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "1.23.0");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Index 1 is the request after the redirect: the headers must be sent again there. The version
  // in User-Agent has lost the blanks it was passed with.
  EXPECT_EQ(seen[1].header("Cache-Control"), "no-cache");
  EXPECT_EQ(seen[1].header("User-Agent"), "HallWerk/1.22.0");

  Lang en("en");
  ::setenv("HW_UPDATE_URL", (server.base() + "/missing.json").c_str(), 1);
  auto missing = update::check_update("1.22.0");
  ::unsetenv("HW_UPDATE_URL");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The server does not deliver the file (HTTP 404)");
  // With the variable unset, the built-in address applies again.
  EXPECT_EQ(update::feed_url(), update::kFeedUrl);
}

TEST(HttpTest, FailuresAreSortedIntoTheirKinds) {
  LoopbackHttp server([](const SeenRequest& r) {
    if (r.target == "/slow") return CannedReply{200, "late", {}, 1500ms};
    // Each answer leads to a longer target, /loop to /loopx to /loopxx, so only the redirect limit
    // ends the chain.
    if (r.target.starts_with("/loop")) return CannedReply{302, "", {{"Location", r.target + "x"}}};
    if (r.target == "/file") return CannedReply{302, "", {{"Location", "file:///etc/passwd"}}};
    if (r.target == "/big") return CannedReply{200, std::string(5000, 'x')};
    return CannedReply{200, "ok"};
  });
  using K = i18n::NetFailure::Kind;
  http::Request req;
  req.url = server.base() + "/slow";
  // Well below the 1500 ms the server waits before answering /slow.
  req.timeout = 300ms;
  auto slow = http::get(req);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, K::timeout);

  // The same request object serves all cases, so each setting stays in force until it is changed.
  req.timeout = 5s;
  req.url = server.base() + "/loop";
  req.max_redirects = 3;
  auto loop = http::get(req);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, K::other);
  const auto seen = server.seen();
  // The first request and the three redirects followed.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const SeenRequest& r) { return r.target.starts_with("/loop"); }), 4);

  req.url = server.base() + "/file";
  EXPECT_FALSE(http::get(req));  // no redirect leaves http and https

  req.url = server.base() + "/big";
  req.max_body = 1000;
  EXPECT_FALSE(http::get(req));
  // Same address and same limit of 1000 for 5000 bytes: it succeeds now because the body is not
  // read and the limit has nothing to act on.
  req.read_body = false;
  auto head_only = http::get(req);
  ASSERT_TRUE(head_only);
  EXPECT_EQ(head_only->status, 200);

  // A port nobody listens on.
  req.url = "http://127.0.0.1:1/";
  auto refused = http::get(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(i18n::network_error_text(refused.error()),
            "Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst");
}

}  // namespace
}  // namespace hw::platform
