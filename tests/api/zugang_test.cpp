/*
 * Checks the stored access record in three stages: its JSON text, the keys and the condition for
 * running, and the loading from a data folder with a database row as the older source. The first
 * two stages are plain calls without a store. The load tests share a fixture that opens a database
 * file and names a folder without creating it; each test puts a row or a file in place if it needs
 * one, then compares the loaded record with what is left in the folder or the table. The
 * environment switch is process-wide, so the test using it clears it before and after.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/zugang.hpp"
#include "../support/store_fixture.hpp"

namespace hw::api {
namespace {

// A missing member keeps its default and an unknown one is skipped. A wrong type, a repeated
// member, an unknown word or broken JSON rejects the whole text, so no half-read record comes out.
TEST(ZugangFile, ReadsWhatItCanAndNothingPartial) {
  auto empty = read_zugang("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Zugang{});
  EXPECT_TRUE(empty->anonym);

  auto extra = read_zugang(R"({"aktiv": true, "rundung": "tag", "gueltig_bis": 77, "farbe": "blau"})");
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->aktiv);
  EXPECT_EQ(extra->rundung, rohdaten::Rundung::tag);
  EXPECT_EQ(extra->gueltig_bis, 77);

  // 1.5 is refused rather than cut to 1, and the repeated member is refused rather than letting
  // the last one win.
  for (const char* bad : {R"({"aktiv": "true"})", R"({"aktiv": true, "aktiv": false})", R"({"rundung": "woche"})",
                          R"({"gueltig_bis": 1.5})", "{", "[]"})
    EXPECT_FALSE(read_zugang(bad)) << bad;
}

TEST(ZugangFile, EveryRecordReadsBackAndKeepsItsMemberOrder) {
  Zugang all;
  all.aktiv = all.im_netz = all.nutzer_anonym = all.beispiele = all.mindestgroesse = true;
  all.anonym = false;
  all.hash = std::string(64, 'a');
  all.gueltig_bis = 1700000000;
  all.rundung = rohdaten::Rundung::tag;
  auto hour = Zugang{};
  hour.rundung = rohdaten::Rundung::stunde;
  // An explicit 0 must survive the round trip; a writer or reader that took 0 for absent would
  // fail the equality below.
  hour.gueltig_bis = 0;
  std::optional<std::vector<std::string>> order;
  for (const Zugang& z : {Zugang{}, all, hour}) {
    const std::string text = write_zugang(z);
    EXPECT_EQ(read_zugang(text), z) << text;
    // One JSON object whose members stand in the same order whatever their values, so
    // that a changed setting changes one line of the file.
    const auto v = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(v.is_object()) << text;
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    // The first record sets the order, so the comparison starts with the second.
    if (order) {
      EXPECT_EQ(keys, *order) << text;
    }
    order = keys;
  }
  EXPECT_TRUE(nlohmann::json::parse(write_zugang(Zugang{}))["hash"].is_null()) << "no key is stored as null";
}

TEST(Keys, FormAndDigest) {
  const std::string k = new_key();
  // Three characters of prefix plus 43 from the URL-safe Base64 alphabet checked below.
  ASSERT_EQ(k.size(), 46u);
  EXPECT_TRUE(k.starts_with("hw_"));
  EXPECT_EQ(k.substr(3).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(new_key(), k);
  const std::string h = key_hash_hex(k);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h, key_hash_hex(k));
  // The prefix is part of the hashed text, so a key without it has another digest and does not
  // match.
  EXPECT_NE(h, key_hash_hex(k.substr(3)));
  // The digest is SHA-256 of the key's text, in lower-case hex (the standard test vector).
  EXPECT_EQ(key_hash_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(key_matches(k, h));
  EXPECT_FALSE(key_matches(k.substr(3), h));
  // A stored digest one digit short is a mismatch; it is not compared over the shorter length.
  EXPECT_FALSE(key_matches(k, h.substr(1)));
}

TEST(Keys, RunningConditionAndSwitch) {
  const auto now = unix_now_secs();
  Zugang z;
  z.aktiv = true;
  z.hash = key_hash_hex("k");
  z.gueltig_bis = now + 100;
  ::unsetenv("HALLWERK_API_SPERRE");
  EXPECT_TRUE(may_run(z, now));
  EXPECT_FALSE(key_expired(z, now));
  // The end is exclusive: with now + 100 the key is valid, at now itself it has already expired.
  auto at_end = z;
  at_end.gueltig_bis = now;
  EXPECT_FALSE(may_run(at_end, now));
  EXPECT_TRUE(key_expired(at_end, now));
  // A key without an end counts as expired, not as unlimited. A record without a key, as in the
  // last check, has nothing that could expire.
  auto no_end = z;
  no_end.gueltig_bis.reset();
  EXPECT_FALSE(may_run(no_end, now));
  EXPECT_TRUE(key_expired(no_end, now));
  EXPECT_FALSE(key_expired(Zugang{}, now));

  struct Case {
    const char* value;
    bool off;
  };
  // Blanks and a trimmed 0 leave the interface on; other readable text, even "false" or "00",
  // turns it off. The lone byte 0xff is not valid UTF-8 and does not turn it off.
  for (auto [value, off] : {Case{"", false}, Case{"  ", false}, Case{" 0 ", false}, Case{"00", true}, Case{"1", true},
                            Case{"false", true}, Case{"\xff", false}}) {
    ::setenv("HALLWERK_API_SPERRE", value, 1);
    EXPECT_EQ(disabled_by_env(), off) << "[" << value << "]";
    EXPECT_EQ(may_run(z, now), !off) << "[" << value << "]";
  }
  ::unsetenv("HALLWERK_API_SPERRE");
}

class ZugangLoad : public hw::test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-zugang-");
    // The process id keeps test processes running side by side apart; remove_all clears what an
    // earlier run with the same id may have left.
    dir = std::filesystem::temp_directory_path() / ("hw-zugang-dir-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    StoreFixture::TearDown();
  }
  Zugang load() {
    return store().with_lock([&](store::Connection& c) -> Result<Zugang> { return load_zugang(dir, c); }).value();
  }
  // nullopt means that no file could be opened, which differs from the empty text of an empty
  // file.
  std::optional<std::string> file() {
    std::ifstream in(dir / kZugangDatei);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::int64_t rows() { return integer("SELECT count(*) FROM einstellungen WHERE schluessel = 'api.zugang'"); }
  std::filesystem::path dir;
};

TEST_F(ZugangLoad, NothingStoredGivesDefaultAndWritesNothing) {
  EXPECT_EQ(load(), Zugang{});
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(ZugangLoad, OldSettingIsTakenOverOnce) {
  exec(R"(INSERT INTO einstellungen (schluessel, wert) VALUES ('api.zugang', '{"aktiv":true,"gueltig_bis":5}'))");
  auto z = load();
  EXPECT_TRUE(z.aktiv);
  EXPECT_EQ(z.gueltig_bis, 5);
  EXPECT_EQ(file(), write_zugang(z));  // the directory is made on the way
  EXPECT_EQ(rows(), 0);
  // The file now wins; a row put back is not looked at.
  exec(R"(INSERT INTO einstellungen (schluessel, wert) VALUES ('api.zugang', '{"aktiv":false}'))");
  EXPECT_TRUE(load().aktiv);
  EXPECT_EQ(rows(), 1);
}

// The unreadable row is removed as well, so it is not tried again on the next load.
TEST_F(ZugangLoad, UnreadableOldSettingBecomesTheDefaultFile) {
  exec(R"(INSERT INTO einstellungen (schluessel, wert) VALUES ('api.zugang', 'kaputt'))");
  EXPECT_EQ(load(), Zugang{});
  EXPECT_EQ(file(), write_zugang(Zugang{}));
  EXPECT_EQ(rows(), 0);
}

TEST_F(ZugangLoad, DamagedFileGivesDefaultAndStaysAsItIs) {
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / kZugangDatei) << R"({"aktiv": "ja"})"; }
  EXPECT_EQ(load(), Zugang{});
  EXPECT_EQ(file(), R"({"aktiv": "ja"})");
}

TEST_F(ZugangLoad, SaveFailureIsAnIoErrorWithTheText) {
  std::filesystem::create_directories(dir);
  // A folder in the way makes the save fail for a user with full rights too, which withdrawn write
  // permission would not do.
  std::filesystem::create_directories(dir / kZugangDatei);  // a folder where the file must go
  auto r = save_zugang(dir, Zugang{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::io);
  EXPECT_TRUE(r.error().message().starts_with("Zugang der Schnittstelle nicht speicherbar: ")) << r.error().message();
}

}  // namespace
}  // namespace hw::api
