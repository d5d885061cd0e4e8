/*
 * Checks that base64 text survives encoding and decoding in the standard and URL alphabets, and
 * that each decoder accepts just one spelling of a byte string. Fixed tables pin the accepted and
 * refused texts, and a round trip covers the group lengths. The last test ties the describing
 * decoder to the plain one: equal bytes on success, refusal of the same texts, plus a message.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace hw::util {

namespace {

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

}  // namespace

TEST(Base64, KnownTextsBothAlphabets) {
  struct Case { std::string_view plain, std, url; };
  // The last two rows force the symbols that differ: fb ff bf splits into the six-bit values 62,
  // 63, 62, 63, so "+/+/" in one alphabet and "-_-_" in the other.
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
  // "Zg" ends in g = 32 (100000), whose low four bits are unused and zero; h = 33 sets one of
  // them, so "Zh" would be a second spelling of "f".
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
  // Lengths leave remainders 0, 1 and 2 modulo 3, so full and partial last groups all occur; only
  // 256 reaches every byte value.
  for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u, 33u, 256u}) {
    std::span<const std::uint8_t> part(all.data(), n);
    EXPECT_EQ(base64url_decode(base64url_encode(part)), Bytes(part.begin(), part.end())) << n;
    EXPECT_EQ(base64_decode(base64_encode(part)), Bytes(part.begin(), part.end())) << n;
  }
}

// The described decoder takes exactly what the plain one takes and names the first fault.
TEST(Base64, DescribedDecoderNamesTheFault) {
  for (std::string_view good : {"", "Zg==", "Zm8=", "Zm9v", "+/8=", "Zm9vYmFy"}) {
    auto d = base64_decode_described(good);
    ASSERT_TRUE(d) << good << ": " << d.error().message();
    EXPECT_EQ(*d, *base64_decode(good));
  }
  struct Case {
    std::string_view text, fault;
  };
  // Symbols are given as decimal byte codes and offsets count from 0: in "Zh==" the h is 104 at
  // offset 1. Padding does not count towards the length, hence 1 for "Z===".
  const Case cases[] = {
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"Z===", "Invalid input length: 1"},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zg= =", "Invalid symbol 32, offset 3."},
      {"Zm9vYg===", "Invalid symbol 61, offset 8."},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(base64_decode(c.text)) << c.text;
    auto d = base64_decode_described(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().message(), c.fault) << c.text;
  }
}

}  // namespace hw::util
