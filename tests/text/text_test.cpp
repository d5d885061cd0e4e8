/*
 * Checks the text helpers and the error messages against literal inputs and results. The text
 * tests share no state and can run in any order. The error test switches the interface language
 * through i18n::set_language, which affects the messages built after it, so it sets the language
 * before each group of checks.
 */
#include "error.hpp"
#include "i18n.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

using namespace hw;

TEST(Text, CaseMappingIsFullAndLanguageNeutral) {
  struct Case { const char* in; const char* lower; const char* upper; };
  const Case cases[] = {
      {"ÄRGER", "ärger", "ÄRGER"},
      {"straße", "straße", "STRASSE"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},  // İ lowers to i + combining dot above
      {"ABC def", "abc def", "ABC DEF"},
      {"Σίσυφος", "σίσυφος", "ΣΊΣΥΦΟΣ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(text::to_upper(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(text::fold_case("Straße"), text::fold_case("STRASSE"));
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("  a b\t\n"), "a b");
  EXPECT_EQ(text::trim("\u00A0\u2003x\u3000"), "x");  // no-break, em and ideographic space
  EXPECT_EQ(text::trim("\u200Bx"), "\u200Bx");         // zero-width space is not White_Space
  EXPECT_TRUE(text::is_blank(" \u2028\t"));
  EXPECT_FALSE(text::is_blank(" . "));
}

TEST(Text, InvalidUtf8IsReplacedAndCountedPerBadSubpart) {
  EXPECT_TRUE(text::valid_utf8("grüß \xEF\xBF\xBD"));
  // In order: an overlong slash, a surrogate, a value above U+10FFFF, a three-byte sequence cut
  // after two bytes, and a byte that UTF-8 never uses.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(text::valid_utf8(bad)) << bad;
  }
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(text::make_valid("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(text::make_valid("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(text::char_count("aä€😀"), 4u);
  // C0 cannot start a sequence and AF cannot stand alone, so they count as two, while the cut E2
  // 82 above is one bad subpart.
  EXPECT_EQ(text::char_count("\xC0\xAF"), 2u);
  EXPECT_EQ(text::truncate_chars("ä€😀x", 3), "ä€😀");
}

TEST(Text, Properties) {
  EXPECT_TRUE(text::is_alphabetic(U'ß'));
  EXPECT_TRUE(text::is_alphabetic(U'ж'));
  EXPECT_FALSE(text::is_alphabetic(U'7'));
  EXPECT_TRUE(text::is_white_space(U'\u0085'));
}

TEST(AppErrorTest, MessagesFollowTheInterfaceLanguage) {
  i18n::set_language("de");
  EXPECT_EQ(AppError::db(1, "no such table: x").message(), "Datenbankfehler: no such table: x");
  EXPECT_EQ(AppError::not_found().message(), "Eintrag nicht gefunden");
  i18n::set_language("fr");
  EXPECT_EQ(AppError::not_found().message(), "Entry not found");
  EXPECT_EQ(i18n::tr("Ja", "Yes"), "Yes");
  i18n::set_language("de");
  EXPECT_EQ(AppError::invalid("x").code_name(), "invalid");
  EXPECT_EQ(AppError::io("y").message(), "y");
}
