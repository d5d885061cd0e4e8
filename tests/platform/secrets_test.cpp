// Protected values: the encrypted file of the application folder (private files, a wrong
// key or an altered file refused with a clear error and nothing told anywhere else), and
// the keyring where a Secret Service runs.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "i18n.hpp"
#include "platform/secrets.hpp"

namespace hw::platform {
namespace {
namespace fs = std::filesystem;


// Reads in binary so that sealed bytes arrive unchanged. A file that cannot be opened gives an
// empty string instead of an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The unnamed stream is destroyed at the end of the statement, so the new content is on file and
// closed before the caller goes on.
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::trunc) << s; }
// Keeps only the nine permission bits. A failed stat gives 0, which can never pass for the 0600
// the test expects.
unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Shared by the file and the keyring test. The entries bring blanks, quotes and non-ASCII bytes in
// names and values, and an empty value that must come back as an entry and not vanish.
const std::map<std::string, std::string> kValues{
    {"conn.wlan.hotspot", "Hörsaal-Geheimnis 42"},
    {"conn.wlan.history:Café \"Mensa\"", "p@ss wört"},
    {"conn.session", ""},
};

TEST(SecretFile, ValuesComeBackFromPrivateEncryptedFiles) {
  test::TempDir d("hw-secrets-");
  auto s = file_secret_store(d.path());
  EXPECT_EQ(s->kind(), "file");
  ASSERT_TRUE(s->all());
  EXPECT_TRUE(s->all()->empty());
  // Has to stand before the first set, which creates the key and data files.
  EXPECT_TRUE(fs::is_empty(d.path())) << "reading makes no files";
  for (const auto& [k, v] : kValues) ASSERT_TRUE(s->set(k, v)) << k;
  EXPECT_EQ(s->all().value(), kValues);

  const fs::path key = d.path() / kSecretKeyFile, data = d.path() / kSecretDataFile;
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode(key), 0600u);
  EXPECT_EQ(mode(data), 0600u);
  const std::string sealed = slurp(data);
  EXPECT_TRUE(sealed.starts_with("HWG1"));
  for (const auto& [k, v] : kValues) {
    EXPECT_EQ(sealed.find(k), std::string::npos) << "names are sealed too";
    // find("") reports position 0 in any text, so the empty value would look like a leak.
    if (!v.empty()) {
      EXPECT_EQ(sealed.find(v), std::string::npos);
    }
  }
  std::size_t left = 0;
  // Each comparison adds 0 or 1, so the sum counts the entries that are neither the key nor the
  // data file.
  for (const auto& e : fs::directory_iterator(d.path())) left += e.path() != key && e.path() != data;
  EXPECT_EQ(left, 0u) << "no temporary file stays";

  // Another store on the same folder (the next start) reads them; replacing and removing.
  auto again = file_secret_store(d.path());
  EXPECT_EQ(again->all().value(), kValues);
  ASSERT_TRUE(again->set("conn.wlan.hotspot", "neu"));
  ASSERT_TRUE(again->remove("conn.session"));
  // Removing a name that was never stored counts as success.
  EXPECT_TRUE(again->remove("gibt es nicht"));
  // Read through the first store after the second one wrote: an open store must see changes made
  // by another on the same folder.
  EXPECT_EQ(s->all().value(), (std::map<std::string, std::string>{{"conn.wlan.hotspot", "neu"},
                                                                  {"conn.wlan.history:Café \"Mensa\"", "p@ss wört"}}));
  // Bytes 4 to 15 follow the four bytes of "HWG1". The copy taken before the later writes must
  // differ from them there.
  EXPECT_NE(slurp(data).substr(4, 12), sealed.substr(4, 12)) << "a fresh nonce for every write";
}

TEST(SecretFile, AWrongKeyOrAnAlteredFileIsRefused) {
  i18n::set_lang("de");
  const std::string refused =
      "Die geschützten Werte lassen sich nicht entschlüsseln (falscher Schlüssel oder veränderte Datei)";
  struct Case {
    std::string what;
    std::function<void(const fs::path& key, const fs::path& data)> spoil;
    std::string message;
  };
  // Inverting one bit guarantees a changed byte, whatever stood there. at() throws when the
  // position lies outside the file, so a case cannot pass without having altered anything.
  auto flip = [](const fs::path& p, std::size_t at) {
    std::string s = slurp(p);
    s.at(at) ^= 0x01;
    put(p, s);
  };
  // The positions follow the file layout: 0 is in the four header bytes, 6 in the twelve nonce
  // bytes after them, 20 past both, and the last byte belongs to the tag. A 32-byte key of other
  // content gets the general refusal, while 31 bytes are reported as a damaged key.
  const std::vector<Case> cases{
      {"another key", [](auto& key, auto&) { put(key, std::string(32, 'k')); }, refused},
      {"the key gone", [](auto& key, auto&) { fs::remove(key); }, refused},
      {"a key of the wrong size", [](auto& key, auto&) { put(key, std::string(31, 'k')); },
       "Der Schlüssel der geschützten Werte ist beschädigt"},
      {"the header altered", [&](auto&, auto& data) { flip(data, 0); }, refused},
      {"the nonce altered", [&](auto&, auto& data) { flip(data, 6); }, refused},
      {"the text altered", [&](auto&, auto& data) { flip(data, 20); }, refused},
      {"the tag altered", [&](auto&, auto& data) { flip(data, slurp(data).size() - 1); }, refused},
      {"cut short", [](auto&, auto& data) { put(data, slurp(data).substr(0, 20)); }, refused},
      {"emptied", [](auto&, auto& data) { put(data, ""); }, refused},
  };
  for (const auto& c : cases) {
    test::TempDir d("hw-secrets-");
    auto s = file_secret_store(d.path());
    // Creates both files, so that each case has something to spoil.
    ASSERT_TRUE(s->set("conn.wlan.wifi", "streng geheim"));
    const fs::path key = d.path() / kSecretKeyFile, data = d.path() / kSecretDataFile;
    c.spoil(key, data);
    // Taken after the spoiling, because the later comparison must show that the refused calls left
    // the spoiled file as it was.
    const std::string before = slurp(data);
    // Both captures end before the first ASSERT. An ASSERT that fails leaves the function, and
    // would otherwise leave the output captured.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto all = s->all();
    auto set = s->set("conn.wlan.router", "x");
    auto removed = s->remove("conn.wlan.wifi");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what << ": nothing is told elsewhere";
    ASSERT_FALSE(all) << c.what;
    EXPECT_EQ(all.error().code(), ErrorCode::io) << c.what;
    EXPECT_EQ(all.error().message(), c.message) << c.what;
    EXPECT_EQ(all.error().message().find("streng geheim"), std::string::npos);
    EXPECT_FALSE(set) << c.what << ": values it cannot read are not written over";
    EXPECT_FALSE(removed) << c.what;
    EXPECT_EQ(slurp(data), before) << c.what;
  }
}

TEST(SecretKeyring, ValuesComeBackFromTheKeyring) {
  std::random_device rd;
  // A random scope keeps entries of earlier or parallel runs out of the comparison with kValues.
  const std::string scope = "/tmp/hw-keyring-test-" + std::to_string(rd());
  std::string why;
  auto s = keyring_secret_store(scope, &why);
  // Without a keyring the test is normally skipped. Setting HW_EXPECT_KEYRING turns that into a
  // failure, so a run meant to cover the keyring cannot pass by skipping it.
  if (!s && std::getenv("HW_EXPECT_KEYRING")) FAIL() << "the run promised a keyring: " << why;
  if (!s) GTEST_SKIP() << "no keyring to test against: " << why;
  EXPECT_EQ(s->kind(), "keyring");
  for (const auto& [k, v] : kValues) {
    auto set = s->set(k, v);
    ASSERT_TRUE(set) << k << ": " << set.error().message();
  }
  auto all = s->all();
  // The entries are removed before the result of all() is asserted, so a failed read does not
  // leave them in the user's keyring.
  for (const auto& [k, v] : kValues) EXPECT_TRUE(s->remove(k)) << k;
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, kValues);
  EXPECT_TRUE(s->all().value().empty());
  auto other = keyring_secret_store(scope + "-other");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->all().value().empty()) << "another folder sees none of them";
}

}  // namespace
}  // namespace hw::platform
