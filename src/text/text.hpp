// Unicode text: the one place where HallWerk decodes UTF-8, maps case and asks
// character properties. Everything works on UTF-8 std::string values; invalid
// byte sequences are replaced by U+FFFD wherever a text is decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hw::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// `s` with every invalid byte sequence replaced by U+FFFD (one per maximal bad subpart).
std::string make_valid(std::string_view s);

// Decodes `s` to scalar values, invalid sequences as U+FFFD.
std::u32string decode(std::string_view s);

// The scalar value that starts at byte `pos` of `s` (pos < s.size()), moving `pos`
// past it; an invalid sequence gives U+FFFD and is skipped as one unit.
char32_t next_char(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `c` (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view s);

// Full Unicode case mappings (language-neutral): one character may map to several.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Full case folding, for comparisons that ignore case.
std::string fold_case(std::string_view s);
// Full lower-case mapping of one character.
std::u32string lower_char(char32_t c);

// Unicode properties.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// Grapheme_Extend: combining marks and the like that attach to the character before.
bool is_grapheme_extend(char32_t c);
// A character that shows as itself: not a control, format, surrogate, private-use or
// unassigned character, no line or paragraph separator, and no space other than U+0020.
bool is_printable(char32_t c);

// `s` without Unicode White_Space at both ends (a view into `s`).
std::string_view trim(std::string_view s);
// True when nothing but White_Space remains after trimming.
bool is_blank(std::string_view s);

// Runs of White_Space become one blank, none at either end.
std::string collapse_white_space(std::string_view s);

// Number of Unicode scalar values (each invalid byte sequence counts as one).
std::size_t char_count(std::string_view s);

// The first `n` scalar values of `s` (invalid sequences replaced).
std::string truncate_chars(std::string_view s, std::size_t n);

}  // namespace hw::text
