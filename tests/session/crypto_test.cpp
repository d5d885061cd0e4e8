/*
 * Checks key text, sealing, opening and SHA-256 against fixed reference values as well as against
 * their own output, so a mistake that sealing and opening share would still show. Sealed data is a
 * 12-byte nonce, the ciphertext and a 16-byte tag; the text calls carry those bytes as unpadded
 * base64url, the byte calls take them raw. The helpers turn hex and byte arrays into the types the
 * calls want, and kPongSealed is the fixed message that both the sender test and the tampering
 * test open.
 */
#include "session/crypto.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace hw::session::crypto {
using hw::util::base64url_decode;
using hw::util::base64url_encode;

namespace {

// Takes two digits per byte, so a single trailing digit is dropped and an empty string gives no
// bytes.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// b must have exactly 32 bytes, 64 hex digits in the vectors below: std::copy would write past k
// for a longer one and leave the end unfilled for a shorter one.
Key key_of(const Bytes& b) {
  Key k;
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

Key counting_key() {
  Key k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

// Sealed elsewhere (another AES-GCM implementation) under counting_key() with the
// nonce 0x64..0x6f: the frame {"v":2,"t":"pong"}, once without and once with the
// sending device's id "device-1" as additional data.
constexpr std::string_view kPongSealed = "ZGVmZ2hpamtsbW5vMzmoREPberxKQGXKqgoEmmC_oemhE-JK-JcKSpMDYN77Sw";
// Additional data enters only the GCM tag, so nonce and ciphertext, the first 40 characters, equal
// those of kPongSealed and just the last 22 differ.
constexpr std::string_view kPongSealedByDevice = "ZGVmZ2hpamtsbW5vMzmoREPberxKQGXKqgoEmmC_budy_c_srlproanq_Ajkww";

}  // namespace

TEST(Crypto, KeyTextForm) {
  const Key k = counting_key();
  const std::string text = key_to_b64(k);
  EXPECT_EQ(text, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(text.size(), 43u);
  for (std::string t : {text, " " + text, text + "\n", "\r\n\t" + text + " \u00a0"}) EXPECT_EQ(key_from_b64(t), k) << t;

  Key ones;
  // All bits set give 42 times '_' and a final '8', whose 6 bits are the last 4 key bits and two
  // zeros. The counting key's text has neither '-' nor '_', so it could not tell the two base64
  // alphabets apart.
  ones.fill(0xff);
  const std::string url = key_to_b64(ones);  // "__...__8"
  std::string standard = url;
  std::replace(standard.begin(), standard.end(), '_', '/');
  EXPECT_EQ(key_from_b64(url), ones);
  for (std::string bad : {text + "=", standard, std::string(text).insert(20, " "),
                          base64url_encode(std::string(31, 'k')), base64url_encode(std::string(33, 'k')), std::string()}) {
    EXPECT_FALSE(key_from_b64(bad)) << bad;
  }
}

TEST(Crypto, OpensGcmReferenceVectors) {
  // Sealed bytes are nonce | ciphertext | tag, so published AES-256-GCM vectors open as they stand.
  struct Case { std::string_view key, nonce, plain, aad, ct_tag; };
  // The cases cover a tag with no ciphertext, one whole 16-byte block, and 60 bytes, which end in
  // a partial block, with 20 bytes of additional data.
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    Bytes sealed = hex(c.nonce);
    const Bytes body = hex(c.ct_tag);
    sealed.insert(sealed.end(), body.begin(), body.end());
    const Bytes aad = hex(c.aad);
    auto plain = open_bytes(key_of(hex(c.key)), sealed, str(aad));
    ASSERT_TRUE(plain) << c.ct_tag;
    EXPECT_EQ(*plain, hex(c.plain));
  }
}

TEST(Crypto, SenderIsBoundThroughAdditionalData) {
  const Key k = counting_key();
  EXPECT_EQ(str(open_text(k, kPongSealed, "").value()), R"({"v":2,"t":"pong"})");
  EXPECT_EQ(str(open_text(k, kPongSealedByDevice, "device-1").value()), R"({"v":2,"t":"pong"})");
  // Re-addressed to another device, or stripped of its sender, the message no longer opens.
  EXPECT_FALSE(open_text(k, kPongSealedByDevice, "device-2"));
  EXPECT_FALSE(open_text(k, kPongSealedByDevice, ""));
  EXPECT_FALSE(open_text(k, kPongSealed, "device-1"));

  const std::string mine = seal_text(k, "hallo", "abc");
  EXPECT_EQ(str(open_text(k, mine, "abc").value()), "hallo");
  EXPECT_FALSE(open_text(k, mine, "abd"));
}

TEST(Crypto, SealOpenRoundTripsAndLengths) {
  const Key k = random_key();
  for (std::size_t n : {0u, 1u, 2u, 3u, 100u, 1000u}) {
    const std::string plain(n, 'x');
    const std::string sealed = seal_text(k, plain, "");
    // Nonce and tag add 28 bytes, and m bytes need (4m + 2) / 3 characters without padding: n = 1
    // gives 29 bytes and 118 / 3 = 39 characters.
    EXPECT_EQ(sealed.size(), (4 * (n + 28) + 2) / 3) << n;
    auto opened = open_text(k, sealed, "");
    ASSERT_TRUE(opened) << n;
    EXPECT_EQ(str(*opened), plain);
  }
  EXPECT_EQ(seal_text(k, "", "").size(), 38u);
  auto empty = open_text(k, seal_text(k, "", ""), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string a = seal_text(k, "same", ""), b = seal_text(k, "same", "");
  EXPECT_NE(a, b);
  EXPECT_EQ(str(open_text(k, a, "").value()), "same");
  EXPECT_EQ(str(open_text(k, b, "").value()), "same");

  const Bytes file = {0, 1, 2, 255};
  const Bytes sealed_file = seal_bytes(k, file);
  EXPECT_EQ(sealed_file.size(), file.size() + 28);
  EXPECT_EQ(open_bytes(k, sealed_file), file);
}

TEST(Crypto, TamperedOrMalformedSealsDoNotOpen) {
  const Key k = counting_key();
  const std::string good(kPongSealed);
  ASSERT_TRUE(open_text(k, good, ""));

  // One character changed in the nonce, the ciphertext and the tag.
  for (std::size_t pos : {std::size_t{0}, std::size_t{10}, std::size_t{20}, good.size() - 5}) {
    // The text has 62 characters: 0 to 15 are the nonce, 16 to 39 the ciphertext, 40 to 61 the
    // tag, so position 57 hits the tag. The very last character would be a poor target, since only
    // 2 of its 6 bits carry data.
    std::string t = good;
    t[pos] = t[pos] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open_text(k, t, "")) << pos;
  }
  Key other = k;
  other[0] ^= 1;
  EXPECT_FALSE(open_text(other, good, ""));

  EXPECT_TRUE(open_text(k, good + "\n", ""));
  EXPECT_TRUE(open_text(k, "  " + good + "\r\n", ""));
  // Unicode white space at the ends, also behind ASCII white space, is cut too.
  EXPECT_TRUE(open_text(k, "\u3000 " + good + " \u00a0\n", ""));
  EXPECT_FALSE(open_text(k, "\u00e4" + good, ""));
  // 62 characters would take exactly two '=' in padded base64; even that correct padding is
  // refused.
  EXPECT_FALSE(open_text(k, good + "==", ""));
  EXPECT_FALSE(open_text(k, good + "=", ""));
  EXPECT_FALSE(open_text(k, good.substr(0, 20) + " " + good.substr(20), ""));
  std::string standard = good;
  std::replace(standard.begin(), standard.end(), '_', '/');
  std::replace(standard.begin(), standard.end(), '-', '+');
  EXPECT_FALSE(open_text(k, standard, ""));

  // The shortest seal is 28 bytes, nonce and tag around an empty plaintext: 11 cannot fill the
  // nonce, 12 leaves no tag and 27 is one byte short.
  for (std::size_t n : {0u, 11u, 12u, 27u}) {
    EXPECT_FALSE(open_text(k, base64url_encode(std::string(n, '\0')), "")) << n;
    EXPECT_FALSE(open_bytes(k, Bytes(n, 0))) << n;
  }

  // Bytes are taken as given: no trimming.
  Bytes raw = base64url_decode(good).value();
  // The extra byte moves the last 16 bytes, where the tag is read, by one.
  raw.push_back('\n');
  EXPECT_FALSE(open_bytes(k, raw));
}

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace hw::session::crypto
