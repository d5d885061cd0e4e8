/*
 * Checks the standard and the URL-safe Base64 codecs against fixed texts, malformed input and raw
 * bytes. Encoders and decoders are first compared with known pairs, so that the round trip at the
 * end cannot hide a mistake both directions share. The refusal lists pin down strictness: for each
 * byte sequence a decoder accepts just one spelling.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

using namespace hw::util;

namespace {

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

}  // namespace

TEST(Base64, KnownTextsBothAlphabets) {
  struct Case { std::string_view plain, std, url; };
  // The last row by hand: fb ff gives the six-bit groups 62, 63 and 60, the last filled up with
  // two zero bits, hence "+/8" and one padding sign.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.std);
    EXPECT_EQ(base64url_encode(c.plain), c.url);
    auto s = base64_decode(c.std);
    ASSERT_TRUE(s) << c.std;
    EXPECT_EQ(str(*s), c.plain);
    auto u = base64url_decode(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(str(*u), c.plain);
  }
}

TEST(Base64, UrlDecoderRefusesEverythingButCanonicalText) {
  for (std::string_view bad : {
           "Zg==", "Zg=",        // padding
           "Z", "Zm9vY",         // one character left in the last group
           "Zh", "Zm9",          // unused low bits not zero
           "+/8", "Zm9v/w",      // standard alphabet
           "Zm9v Yg", " Zg", "Zg\n", "Zm\t9v",  // white space anywhere
           "Zm9v*", "Zm\xc3\xa4v",             // foreign characters
       }) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

TEST(Base64, StandardDecoderWantsExactPadding) {
  for (std::string_view bad : {"Zg", "Zg=", "Zm8", "Zh==", "Zm9=", "-_8=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zg= ="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // The lengths cover all three remainders of a division by 3, and so all forms of the last group.
  for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u, 33u, 256u}) {
    std::span<const std::uint8_t> part(all.data(), n);
    EXPECT_EQ(base64url_decode(base64url_encode(part)), Bytes(part.begin(), part.end())) << n;
    EXPECT_EQ(base64_decode(base64_encode(part)), Bytes(part.begin(), part.end())) << n;
  }
}
