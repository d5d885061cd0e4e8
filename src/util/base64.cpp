/*
 * Converts between bytes and the two base64 alphabets through one encoder and one strict decoder,
 * which take the alphabet or its reverse table as a parameter. The public functions choose the
 * table and settle padding: decode expects it to be cut off already and refuses any "=" left as a
 * foreign character. base64_decode_described makes its own checks in a fixed order to name the
 * first fault, then hands the same symbols to decode. The tables are compile-time constants, so no
 * changing state is shared.
 */
#include "util/base64.hpp"

#include <array>

namespace hw::util {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Builds the inverse of an alphabet. Foreign characters need -1 because 0 is the value of "A";
// with 256 entries, any unsigned byte is a valid index.
constexpr std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}

constexpr auto kStdRev = reverse(kStd);
constexpr auto kUrlRev = reverse(kUrl);

// Written into a buffer of the final size, four characters per three bytes: appending
// one character at a time costs several times the work itself on large payloads.
std::string encode(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
  const std::size_t whole = data.size() / 3;
  const std::size_t rest = data.size() - whole * 3;
  // Filling with "=" writes the padding in advance, so the code below only overwrites real
  // symbols. Four bytes give whole = 1 and rest = 1: 8 characters with padding, 6 without.
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '=');
  const char* abc = alphabet.data();
  const std::uint8_t* in = data.data();
  char* o = out.data();
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = abc[(n >> 18) & 63];
    o[1] = abc[(n >> 12) & 63];
    o[2] = abc[(n >> 6) & 63];
    o[3] = abc[n & 63];
  }
  if (rest > 0) {
    // A missing second byte counts as zero and is not read. This leaves the unused low bits of the
    // last symbol zero, as decode demands.
    const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0u);
    o[0] = abc[(n >> 18) & 63];
    o[1] = abc[(n >> 12) & 63];
    if (rest == 2) o[2] = abc[(n >> 6) & 63];
  }
  return out;
}

// Decodes unpadded text; `rev` maps characters to values (-1 = foreign). Whole groups of
// four go straight into a buffer of the final size.
std::optional<Bytes> decode(std::string_view text, const std::array<std::int8_t, 256>& rev) {
  const std::size_t tail = text.size() % 4;
  // One leftover symbol carries only 6 bits, too few for a byte.
  if (tail == 1) return std::nullopt;
  const std::size_t whole = text.size() / 4;
  // A tail of 2 or 3 symbols yields 1 or 2 bytes: 7 characters make 3 + 2 = 5.
  Bytes out(whole * 3 + (tail == 0 ? 0 : tail - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < whole; ++g, in += 4, o += 3) {
    const int a = rev[in[0]], b = rev[in[1]], c = rev[in[2]], d = rev[in[3]];
    // Valid values are 0 to 63, so the combined value is negative exactly when at least one of the
    // four is -1. This must come before the casts to unsigned.
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t n = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }
  if (tail > 0) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < tail; ++k) {
      const int v = rev[in[k]];
      if (v < 0) return std::nullopt;
      n |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    // The bits past the last whole byte must be zero, so that every byte sequence has
    // exactly one text.
    if (tail == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    // "TWE" leaves a zero low byte and decodes to two bytes; "TWF" leaves 0x40 there and is
    // refused.
    if (tail == 3 && (n & 0xFF) != 0) return std::nullopt;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    if (tail == 3) o[1] = static_cast<std::uint8_t>(n >> 8);
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> data) { return encode(data, kUrl, false); }
std::string base64url_encode(std::string_view data) { return encode(as_bytes(data), kUrl, false); }

std::optional<Bytes> base64url_decode(std::string_view text) { return decode(text, kUrlRev); }

std::string base64_encode(std::span<const std::uint8_t> data) { return encode(data, kStd, true); }
std::string base64_encode(std::string_view data) { return encode(as_bytes(data), kStd, true); }

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two "=" are cut, so a third one stays in the text and fails as a foreign character.
  // "TQ==" becomes "TQ", a tail of 2, and gives one byte.
  return decode(text.substr(0, text.size() - pad), kStdRev);
}

Result<Bytes> base64_decode_described(std::string_view text) {
  auto symbol_fault = [](std::string_view what, unsigned char c, std::size_t at) {
    return fail(AppError::invalid(std::string(what) + std::to_string(c) + ", offset " + std::to_string(at) + "."));
  };
  // The symbols end at the first "="; only "=" may follow.
  std::size_t symbols = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (symbols == text.size()) symbols = i;
      continue;
    }
    // Here symbols differs from the text size only once an "=" was seen. "TQ=A" therefore reports
    // byte 61 at offset 2, while a foreign character after "=" is reported at its own offset.
    if (kStdRev[c] < 0 || symbols != text.size()) {
      // A symbol after "=" puts the first "=" out of place.
      if (kStdRev[c] >= 0) return symbol_fault("Invalid symbol ", '=', symbols);
      return symbol_fault("Invalid symbol ", c, i);
    }
  }
  const std::size_t tail = symbols % 4;
  const std::size_t pad = text.size() - symbols;
  if (tail == 1) return fail(AppError::invalid("Invalid input length: " + std::to_string(symbols)));
  const std::size_t need = tail == 0 ? 0 : 4 - tail;
  // The first surplus "=" is the one named: "TQ===" has 2 symbols and needs 2, so the offset is 4.
  if (pad > need) return symbol_fault("Invalid symbol ", '=', symbols + need);
  if (pad < need) return fail(AppError::invalid("Invalid padding"));
  if (tail > 0) {
    const std::size_t last = symbols - 1;
    const int v = kStdRev[static_cast<unsigned char>(text[last])];
    // With two symbols the last one has 4 spare bits, with three it has 2. In "TR==" the R is 17,
    // and 17 & 0x0F is 1, so byte 82 at offset 1 is reported.
    const int unused = tail == 2 ? 0x0F : 0x03;
    if ((v & unused) != 0) return symbol_fault("Invalid last symbol ", static_cast<unsigned char>(text[last]), last);
  }
  auto out = decode(text.substr(0, symbols), kStdRev);
  if (!out) return fail(AppError::invalid("Invalid padding"));  // not reached: every fault is named above
  return std::move(*out);
}

}  // namespace hw::util
