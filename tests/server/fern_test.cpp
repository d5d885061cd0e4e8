// The phone remote control: the state's login guard and the four routes on the
// participant server.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "rig.hpp"
#include "server/fern_web.hpp"
#include "server/fernbedienung.hpp"

namespace hw::test {
namespace {

namespace fb = server::fernbedienung;
using Outcome = fb::Login::Outcome;

constexpr std::uint64_t T0 = 1'700'000'000'000;

std::string reason(const fb::Login& l) {
  switch (l.outcome) {
    case Outcome::accepted: return "accepted";
    case Outcome::throttled: return "throttled";
    case Outcome::refused: return l.reason;
  }
  return "?";
}

TEST(FernStateTest, CodesAreSixDigitsAndTokensVersion4) {
  std::set<std::string> seen;
  bool leading_zero = false;
  for (int i = 0; i < 3000; ++i) {
    const std::string c = fb::draw_code();
    ASSERT_EQ(c.size(), 6u);
    ASSERT_EQ(c.find_first_not_of("0123456789"), std::string::npos) << c;
    leading_zero |= c[0] == '0';
    seen.insert(c);
  }
  EXPECT_TRUE(leading_zero);  // about 300 of 3000 begin with 0
  EXPECT_GT(seen.size(), 2900u);
  const std::string t = fb::draw_token();
  ASSERT_EQ(t.size(), 32u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(t[12], '4');
  EXPECT_NE(std::string("89ab").find(t[16]), std::string::npos);
}

TEST(FernStateTest, ACodeIsTakenOnceTrimmedAndWithinTenMinutes) {
  struct Case {
    std::string what, submitted;
    std::uint64_t after_ms;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"exact", "004711", 0, "accepted"},
      {"blanks around it", " \t004711\n", 1'000, "accepted"},
      {"blank inside", "004 711", 0, "falsch"},
      {"leading zeros dropped", "4711", 0, "falsch"},
      {"on the last millisecond", "004711", fb::kCodeValidMs, "accepted"},
      {"one millisecond late", "004711", fb::kCodeValidMs + 1, "falsch"},
  };
  for (const auto& c : cases) {
    fb::Zustand z;
    z.set_code_for_test("004711", T0);
    EXPECT_EQ(reason(z.login("ip:10.0.0.2", c.submitted, T0 + c.after_ms)), c.outcome) << c.what;
  }
  fb::Zustand z;
  z.set_code_for_test("004711", T0);
  EXPECT_EQ(reason(z.login("ip:a", "004711", T0)), "accepted");
  EXPECT_EQ(reason(z.login("ip:a", "004711", T0)), "falsch");  // one use

  // The status does not look at the age; the first late attempt removes the code.
  z.set_code_for_test("123456", T0);
  EXPECT_TRUE(z.status()["code_offen"].get<bool>());
  EXPECT_TRUE(z.status()["code_offen"].get<bool>());
  EXPECT_EQ(reason(z.login("ip:a", "123456", T0 + fb::kCodeValidMs + 1)), "falsch");
  EXPECT_FALSE(z.status()["code_offen"].get<bool>());
}

TEST(FernStateTest, OneClientIsLockedOnItsFifthFailure) {
  fb::Zustand z;
  z.set_code_for_test("111111", T0);
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(reason(z.login("ip:10.0.0.9", "999999", T0 + i)));
  EXPECT_EQ(got, (std::vector<std::string>{"falsch", "falsch", "falsch", "falsch", "gesperrt"}));
  // From now on even the right code is throttled, and these attempts count nowhere.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(reason(z.login("ip:10.0.0.9", "111111", T0 + 10)), "throttled");
  // 5 of the bucket's 20 are used: 15 other clients still get through.
  for (int i = 0; i < 15; ++i)
    EXPECT_NE(reason(z.login("ip:other-" + std::to_string(i), "000000", T0 + 20)), "throttled") << i;
  // A new code lifts the lock.
  z.set_code_for_test("222222", T0 + 30);
  EXPECT_EQ(reason(z.login("ip:10.0.0.9", "222222", T0 + 4'000)), "accepted");
}

// Everybody's failures fill a bucket of 20 that leaks one per 3 s. A full bucket
// never refuses a login: a phone that has not failed, the lecturer's, gets in;
// each further failure locks its own client at once.
TEST(FernStateTest, TheSharedBucketRefusesOnlyTheGuessers) {
  fb::Zustand z;
  z.set_code_for_test("777777", T0);
  auto attempt = [&](std::string client, std::string code, std::uint64_t at) { return reason(z.login(client, code, at)); };
  for (int i = 0; i < 20; ++i) EXPECT_EQ(attempt("c" + std::to_string(i), "000000", T0 + i * 100), "falsch") << i;
  EXPECT_EQ(attempt("c20", "000000", T0 + 2'500), "gesperrt");
  EXPECT_EQ(attempt("c20", "777777", T0 + 2'600), "throttled");
  EXPECT_EQ(attempt("c1", "000001", T0 + 2'700), "gesperrt");
  // One span leaked: a failure costs one count again.
  EXPECT_EQ(attempt("c21", "000000", T0 + 3'000), "falsch");
  EXPECT_EQ(attempt("c22", "000000", T0 + 3'100), "gesperrt");
  // A clock set back never makes a negative age: nothing leaks.
  EXPECT_EQ(attempt("c23", "000000", T0 - 60'000), "gesperrt");
  EXPECT_EQ(attempt("lecturer", "777777", T0 + 3'200), "accepted");

  // Ending the remote control empties the bucket; a new code does not.
  z.set_code_for_test("333333", T0 + 3'300);
  EXPECT_EQ(attempt("c24", "000000", T0 + 3'400), "gesperrt");
  z.reset();
  z.set_code_for_test("333333", T0 + 3'500);
  EXPECT_EQ(attempt("c25", "000000", T0 + 3'600), "falsch");
}

// Guessing from many clients: the right code still gets in while it lasts, and
// after kCodeFailures wrong codes in all it is replaced by a fresh one, which the
// cockpit's status shows and which a phone can then use.
TEST(FernStateTest, WrongCodesFromManyClientsReplaceTheCode) {
  fb::Zustand z;
  z.set_code_for_test("424242", T0);
  for (std::uint32_t i = 0; i + 1 < fb::kCodeFailures; ++i)
    EXPECT_NE(reason(z.login("ip:10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "000000", T0 + i)),
              "accepted");
  EXPECT_EQ(z.status()["code"], "424242");
  EXPECT_EQ(reason(z.login("ip:10.9.9.9", "000001", T0 + 1'000)), "gesperrt");
  const auto status = z.status();
  ASSERT_TRUE(status["code_offen"].get<bool>());
  const std::string fresh = status["code"];
  EXPECT_EQ(reason(z.login("ip:10.2.0.1", "424242", T0 + 1'100)), fresh == "424242" ? "accepted" : "gesperrt");
  EXPECT_EQ(reason(z.login("ip:lecturer", fresh, T0 + 1'200)), "accepted");
  EXPECT_FALSE(z.status().contains("code"));
}

TEST(FernStateTest, TokensStateAndKeys) {
  fb::Zustand z;
  EXPECT_EQ(z.state_for_token("", T0), std::nullopt);
  z.set_code_for_test("000001", T0);
  auto first = z.login("ip:a", "000001", T0);
  ASSERT_EQ(first.outcome, Outcome::accepted);
  EXPECT_FALSE(z.press_key("", "vor", T0));
  EXPECT_EQ(z.state_for_token("", T0), std::nullopt);
  // Nothing published yet: the value null, not no answer.
  auto nothing = z.state_for_token(first.token, T0 + 5);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->is_null());
  EXPECT_EQ(z.status()["zuletzt_ms"], T0 + 5);
  EXPECT_FALSE(z.press_key(first.token, "Vor", T0 + 9));
  EXPECT_EQ(z.status()["zuletzt_ms"], T0 + 5);
  for (const char* k : {"haupt", "vor", "zurueck", "aufloesen"}) EXPECT_TRUE(z.press_key(first.token, k, T0 + 10)) << k;
  z.set_stand(nlohmann::json{{"session", true}, {"titel", "Frage 3"}});
  EXPECT_EQ((*z.state_for_token(first.token, T0 + 11))["titel"], "Frage 3");

  // A newer code and a second phone: the first phone's token is refused.
  z.set_code_for_test("000002", T0 + 20);
  EXPECT_EQ(z.state_for_token(first.token, T0 + 21), std::nullopt);
  auto second = z.login("ip:b", "000002", T0 + 22);
  ASSERT_EQ(second.outcome, Outcome::accepted);
  EXPECT_NE(second.token, first.token);
  EXPECT_FALSE(z.press_key(first.token, "vor", T0 + 23));
  // The published state survives a new code; ending clears it.
  EXPECT_EQ((*z.state_for_token(second.token, T0 + 24))["titel"], "Frage 3");
  z.reset();
  EXPECT_EQ(z.status(), (nlohmann::json{{"angemeldet", false}, {"code_offen", false}, {"zuletzt_ms", 0}}));
}

TEST(FernStateTest, AcceptedKeysReachTheFirstInstalledCallback) {
  static std::vector<std::string> first_keys;
  static std::atomic<int> second_calls{0};
  fb::set_global_state([](const std::string& k) { first_keys.push_back(k); });
  fb::set_global_state([](const std::string&) { ++second_calls; });
  fb::fern_beenden();
  const std::string code = fb::new_code();
  auto l = fb::login("ip:127.0.0.1", code);
  ASSERT_EQ(l.outcome, Outcome::accepted);
  EXPECT_TRUE(fb::press_key(l.token, "aufloesen"));
  EXPECT_FALSE(fb::press_key(l.token, "weiter"));
  EXPECT_EQ(first_keys, std::vector<std::string>{"aufloesen"});
  EXPECT_EQ(second_calls, 0);
  fb::fern_beenden();
}

// ---- the routes ----------------------------------------------------------------

class FernRoutesTest : public ServerRig {
 protected:
  void SetUp() override {
    ServerRig::SetUp();
    fb::fern_beenden();
    start();
  }
  void TearDown() override {
    fb::fern_beenden();
    ServerRig::TearDown();
  }
  HttpReply post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
    return http_request(port_, http::verb::post, path, body, {{"Content-Type", type}});
  }
};

TEST_F(FernRoutesTest, PageIsServedUnchangedAndNotCached) {
  auto a = http_request(port_, http::verb::get, "/fernbedienung");
  auto b = http_request(port_, http::verb::get, "/fernbedienung");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body, server::fern_web::page());
  EXPECT_EQ(a.headers["Cache-Control"], "no-store");
  EXPECT_EQ(a.headers["Content-Type"], "text/html; charset=utf-8");
  // The page's own inline code is allowed by its hash, nothing else.
  const std::string csp(a.headers["Content-Security-Policy"]);
  EXPECT_NE(csp.find("script-src 'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  for (const char* id : {"punkt", "kopf", "anmeldung", "t-code-hilfe", "\"code\"", "fehler", "verbinden", "bedienung",
                         "t-gewaehlt", "titel", "info", "haupt", "zurueck", "vor", "aufloesen", "fehler2"})
    EXPECT_NE(a.body.find(std::string("id=") + (id[0] == '"' ? id : "\"" + std::string(id) + "\"")), std::string::npos)
        << id;
}

TEST_F(FernRoutesTest, LoginStateAndKeysOverHttp) {
  const std::string code = fb::new_code();
  // An empty record is an empty code; an extra field is ignored.
  auto empty = post("/fernbedienung/anmelden", "{}");
  EXPECT_EQ(empty.status, 403u);
  EXPECT_EQ(json::parse(empty.body), (json{{"fehler", "falsch"}}));
  auto ok = post("/fernbedienung/anmelden", R"({"code":")" + code + R"(","geraet":"Handy"})");
  ASSERT_EQ(ok.status, 200u) << ok.body;
  const std::string token = json::parse(ok.body).at("token");
  EXPECT_EQ(token.size(), 32u);

  auto before = post("/fernbedienung/stand", R"({"t":")" + token + R"("})");
  EXPECT_EQ(before.status, 200u);
  EXPECT_EQ(before.body, "null");
  fb::fern_stand(json{{"session", true}, {"titel", "Schätzfrage"}, {"antworten", 0}, {"teilnehmende", 12}});
  auto after = post("/fernbedienung/stand", R"({"t":")" + token + R"(","taste":"ignored"})");
  EXPECT_EQ(json::parse(after.body).at("titel"), "Schätzfrage");
  EXPECT_EQ(post("/fernbedienung/stand", R"({"t":""})").status, 401u);
  EXPECT_EQ(post("/fernbedienung/stand", R"({})").body, "");

  auto key = post("/fernbedienung/taste", R"({"t":")" + token + R"(","taste":"vor"})");
  EXPECT_EQ(key.status, 204u);
  EXPECT_EQ(key.body, "");
  EXPECT_EQ(post("/fernbedienung/taste", R"({"t":")" + token + R"(","taste":"neustart"})").status, 401u);
  EXPECT_EQ(post("/fernbedienung/taste", R"({"t":"0123","taste":"vor"})").status, 401u);

  // Ending the remote control logs the phone out.
  fb::fern_beenden();
  EXPECT_EQ(post("/fernbedienung/stand", R"({"t":")" + token + R"("})").status, 401u);
}

TEST_F(FernRoutesTest, UnreadableBodiesAreRefusedBeforeTheState) {
  fb::new_code();
  struct Case {
    std::string path, body, type;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"/fernbedienung/anmelden", R"({"code":"1"})", "text/plain", 415},
      {"/fernbedienung/anmelden", R"({"code":"1"})", "", 415},
      {"/fernbedienung/anmelden", "code=123456", "application/json", 400},
      {"/fernbedienung/anmelden", R"({"code":123456})", "application/json", 400},
      {"/fernbedienung/anmelden", R"({"code":"1","code":"2"})", "application/json", 400},
      {"/fernbedienung/anmelden", R"(["123456"])", "application/json", 400},
      {"/fernbedienung/taste", R"({"t":"x","taste":["vor"]})", "Application/JSON; charset=utf-8", 400},
      {"/fernbedienung/stand", "", "application/json", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.path, c.body, c.type).status, c.status) << c.body << " " << c.type;
  // None of them counted as a login attempt.
  EXPECT_EQ(post("/fernbedienung/anmelden", R"({"code":"x"})").status, 403u);
  for (int i = 0; i < 3; ++i) post("/fernbedienung/anmelden", R"({"code":"x"})");
  auto fifth = post("/fernbedienung/anmelden", R"({"code":"x"})");
  EXPECT_EQ(fifth.status, 403u);
  EXPECT_EQ(json::parse(fifth.body), (json{{"fehler", "gesperrt"}}));
  auto sixth = post("/fernbedienung/anmelden", R"({"code":"x"})");
  EXPECT_EQ(sixth.status, 429u);
  EXPECT_EQ(json::parse(sixth.body), (json{{"fehler", "gesperrt"}}));
}

}  // namespace
}  // namespace hw::test
