// The settings commands on a real Dienst: status, switching, keys and the switch of
// the environment.
#include <fstream>

#include "harness.hpp"

namespace hw::api::test {
namespace {

// Calls the settings commands directly and checks the status they return, the state left in
// `dienst` and, where it matters, what the server then answers over HTTP. A key and the switch are
// separate: the API runs only with both, and either can be changed while the other stays. The
// environment variable and an expired key override both without erasing them.
TEST_F(Api, FreshStatus) {
  auto s = run(api_status(dienst));
  EXPECT_FALSE(s.aktiv || s.laeuft || s.hat_schluessel || s.abgelaufen || s.gesperrt);
  EXPECT_TRUE(s.adressen.empty());
  EXPECT_EQ(s.gueltig_bis, std::nullopt);
  EXPECT_TRUE(s.anonym);
  EXPECT_EQ(s.rundung, "keine");
  EXPECT_EQ(s.abrufe, 0u);
  EXPECT_EQ(s.letzter_zugriff, std::nullopt);
  EXPECT_EQ(s.fehler, std::nullopt);
  EXPECT_EQ(example_url(*dienst), "");
  auto r = open_in_browser(*dienst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Die Schnittstelle läuft nicht");
}

TEST_F(Api, KeysComeAndGo) {
  // The values just outside the allowed range of 1 to 90 days.
  for (std::int64_t bad : {0, 91}) {
    auto r = run(api_schluessel_neu(dienst, bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Die Gültigkeit liegt zwischen 1 und 90 Tagen");
  }
  // Taken before the call so that the end can be bracketed: one day is 86400 seconds, and the
  // clock may move on while the key is made.
  const auto before = unix_now_secs();
  auto k1 = run(api_schluessel_neu(dienst, 1));
  ASSERT_TRUE(k1);
  EXPECT_TRUE(k1->status.hat_schluessel);
  EXPECT_FALSE(k1->status.aktiv);  // a key alone does not switch the API on
  EXPECT_GE(*k1->status.gueltig_bis, before + 86400);
  EXPECT_LE(*k1->status.gueltig_bis, unix_now_secs() + 86400);
  // The file holds the digest, never the key.
  std::ifstream in(dir / kZugangDatei);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file.find(k1->schluessel), std::string::npos);
  EXPECT_NE(file.find(key_hash_hex(k1->schluessel)), std::string::npos);

  auto s = run(api_set(dienst, on()));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->laeuft);
  EXPECT_EQ(s->adressen, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port()) + "/api/v1"});
  EXPECT_EQ(example_url(*dienst), "http://127.0.0.1:" + std::to_string(port()) + "/api/v1/antworten?session_id=letzte");
  auto k2 = run(api_schluessel_neu(dienst, 2));
  ASSERT_TRUE(k2);
  // A new key replaces the old one at once, on the running server and without switching again.
  EXPECT_EQ(get("/api/v1", k1->schluessel).status, 401);
  EXPECT_EQ(get("/api/v1", k2->schluessel).status, 200);

  // Off keeps the key; on again needs no new one.
  Wahl off = on();
  off.aktiv = false;
  auto offs = run(api_set(dienst, off));
  ASSERT_TRUE(offs);
  EXPECT_FALSE(offs->laeuft);
  EXPECT_TRUE(offs->hat_schluessel);
  ASSERT_TRUE(run(api_set(dienst, on())));
  EXPECT_EQ(get("/api/v1", k2->schluessel).status, 200);

  auto revoked = run(api_schluessel_widerrufen(dienst));
  ASSERT_TRUE(revoked);
  EXPECT_FALSE(revoked->hat_schluessel || revoked->laeuft);
  EXPECT_EQ(revoked->gueltig_bis, std::nullopt);
  // Revoking stops the server but leaves the switch on; only the key is missing now.
  EXPECT_TRUE(revoked->aktiv);
  EXPECT_TRUE(run(api_schluessel_widerrufen(dienst)));  // nothing to revoke is no error
}

TEST_F(Api, EnvironmentSwitchAndExpiryInTheStatus) {
  switch_on();
  ::setenv("HALLWERK_API_SPERRE", "1", 1);
  auto refused = run(api_set(dienst, on()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Die Schnittstelle ist auf diesem Rechner gesperrt");
  auto s = run(api_status(dienst));
  EXPECT_TRUE(s.gesperrt);
  EXPECT_FALSE(s.laeuft);
  Wahl off = on();
  off.aktiv = false;
  // The environment lock forbids only switching on; switching off must still succeed under it.
  EXPECT_TRUE(run(api_set(dienst, off)));
  ::unsetenv("HALLWERK_API_SPERRE");

  ASSERT_TRUE(run(api_set(dienst, on())));
  {
    std::unique_lock lock(dienst->zugang_mutex);
    dienst->zugang.gueltig_bis = unix_now_secs() - 1;
  }
  auto late = run(api_status(dienst));
  // The status goes by the stored end, which lies one second in the past.
  EXPECT_FALSE(late.laeuft);
  EXPECT_TRUE(late.abgelaufen);
}

TEST_F(Api, SaveFailureKeepsTheChangeInMemoryOnly) {
  // A directory in the place of the file makes the write fail.
  std::filesystem::create_directories(dir / kZugangDatei);
  auto r = run(api_schluessel_neu(dienst, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::io);
  // The new digest stays in memory although the caller gets the error and the file was not
  // written.
  EXPECT_TRUE(dienst->zugang_kopie().hash.has_value());
  EXPECT_FALSE(dienst->laufend_port());
}

}  // namespace
}  // namespace hw::api::test
