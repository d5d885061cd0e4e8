/*
 * Decodes and encodes UTF-8 by hand and leaves case mapping and character properties to ICU.
 * Validation, trimming, counting, truncation and conversion step through their text with next(),
 * the one decoder, and append_utf8() is its counterpart for writing. Case mapping takes non-ASCII
 * text to UTF-16 for ICU and back again. Positions are byte offsets, while counts are scalar
 * values. No state is kept between calls.
 */
#include "text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>



namespace hw::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `i`; on an invalid sequence returns U+FFFD and
// advances over its maximal subpart, as the Unicode standard recommends.
char32_t next(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads without a bounds check, so `i` must be below s.size(). Every path moves `i` forward by
  // at least one byte, which is what ends the callers' loops.
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len;
  char32_t cp;
  // Bounds for the second byte only. Some lead bytes narrow them, which rules out bad values
  // before they are assembled.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the single-byte replacement
  // below.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    // After E0 a smaller second byte would be an overlong form of a value below U+0800; after ED a
    // larger one would give a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    // After F0 a smaller second byte would encode a value below U+10000; after F4 a larger one
    // would pass U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 1; n < len; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    unsigned char t = b(k);
    if (t < lo || t > hi) {
      // Stops at the offending byte without consuming it, as it may start a character: E2 82 41
      // gives U+FFFD and then "A".
      i = k;
      return kReplacement;
    }
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC, the euro sign.
    cp = (cp << 6) | (t & 0x3F);
  }
  i = k;
  return cp;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Enough in every case: one to three bytes give one unit and four bytes give two.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next(s, i);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c;
    // Moves `i` by one or two units. An unpaired surrogate comes out as it is, and append_utf8()
    // then writes U+FFFD for it.
    U16_NEXT(s.data(), i, s.size(), c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

enum class Mapping { lower, upper, fold };

std::string map_case(std::string_view s, Mapping m) {
  bool ascii = true;
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // ASCII text needs neither ICU nor UTF-16. Folding and lower-casing are the same there, so both
  // use the second branch.
  if (ascii) {
    std::string out(s);
    for (char& ch : out) {
      if (m == Mapping::upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      } else if (ch >= 'A' && ch <= 'Z') {
        ch = static_cast<char>(ch + 32);
      }
    }
    return out;
  }
  std::u16string src = to_utf16(s);
  // Mapped text can be longer than its source, as when "ß" becomes "SS"; the spare units often
  // save the second attempt.
  std::u16string dst(src.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Has to be reset for each attempt, since ICU functions return at once when they are handed a
    // failure code.
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    auto* d = reinterpret_cast<UChar*>(dst.data());
    auto* sp = reinterpret_cast<const UChar*>(src.data());
    auto cap = static_cast<int32_t>(dst.size());
    auto len = static_cast<int32_t>(src.size());
    switch (m) {
      // The empty locale selects the language-neutral rules, so "I" becomes "i" whatever the
      // system's language is.
      case Mapping::lower: n = u_strToLower(d, cap, sp, len, "", &err); break;
      case Mapping::upper: n = u_strToUpper(d, cap, sp, len, "", &err); break;
      case Mapping::fold: n = u_strFoldCase(d, cap, sp, len, U_FOLD_CASE_DEFAULT, &err); break;
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the second attempt gets a buffer of
      // exactly that size.
      dst.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    // A result that fills the buffer exactly only sets a warning about the missing terminator,
    // which does not count as a failure. On a real failure the text comes back unmapped but valid.
    if (U_FAILURE(err)) return make_valid(s);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16(dst);
  }
  return make_valid(s);
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t c = next(s, i);
    // A genuine U+FFFD is three bytes long; a replacement for a bad sequence is not,
    // or does not start with EF BF BD.
    if (c == kReplacement && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string make_valid(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next(s, i));
  return out;
}

char32_t next_char(std::string_view s, std::size_t& pos) { return next(s, pos); }

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing before the length is chosen keeps the output well-formed whatever value is passed
  // in.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E4 gives 0xC0 | 3 = C3 and 0x80 | 0x24 = A4.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string to_lower(std::string_view s) { return map_case(s, Mapping::lower); }
std::string to_upper(std::string_view s) { return map_case(s, Mapping::upper); }
std::string fold_case(std::string_view s) { return map_case(s, Mapping::fold); }

std::u32string lower_char(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= 'A' && c <= 'Z') ? c + 32 : c);
  std::string utf8;
  append_utf8(utf8, c);
  // The result can hold more than one character: U+0130 becomes "i" followed by the combining dot
  // U+0307.
  return decode(to_lower(utf8));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

bool is_numeric(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_grapheme_extend(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
}

bool is_printable(char32_t c) {
  // Tested first, because the blank belongs to the space separators that the switch rejects.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    char32_t c = next(s, i);
    if (!is_white_space(c)) break;
    begin = i;
  }
  // Walk forward remembering the end of the last non-space character, so that
  // multi-byte sequences are never split.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t c = next(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next(s, i);
    if (is_white_space(c)) {
      // A gap counts only once something has been written, which drops leading space. It is
      // written only before the next character, which drops trailing space: "  a \t b " becomes "a
      // b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    append_utf8(out, c);
  }
  return out;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::string out;
  std::size_t i = 0;
  // `k` counts characters while `i` moves in bytes, so a multi-byte sequence is not cut. A
  // combining mark counts by itself and can be separated from its base.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) append_utf8(out, next(s, i));
  return out;
}

}  // namespace hw::text
