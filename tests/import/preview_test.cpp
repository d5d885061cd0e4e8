/*
 * Exercises the import as a caller sees it: a format name and a text go in, and a list of preview
 * rows or one error for the whole import comes out. Format and delimiter detection are checked on
 * their own first, then import_preview with its line-end handling, the numbering of table rows and
 * the failures that stop a table from being read. The fixture resets the language around each
 * test, since several checks compare translated messages.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace hw::import::test {
namespace {

using Preview = ImportTest;

// A table needs at least two different known columns, one of them a type or question column;
// repeating the same column does not count. Anything that matches no other format falls back to
// "gift", even an empty text. Line ends are normalised before the call because detection works on
// lines.
TEST_F(Preview, FormatDetection) {
  struct Case {
    std::string text;
    std::string_view format;
  };
  const std::vector<Case> cases = {
      {"Typ;Frage;Antwort 1\nOffen;Was?;", "csv"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\n  \n\"Question\",\"Answer_1\"\nx,y", "csv"},
      {"\n\xEF\xBB\xBF\"Question\",\"Answer_1\"\nx,y", "gift"},  // only leading marks are removed
      {"Titel;Antwort 1\nT;x", "gift"},        // neither Type nor Question
      {"Frage\nWas ist das?", "gift"},          // one column, no delimiter
      {"Frage;frage;Fragetext\nx;y;z", "gift"},  // one column three times
      {"Frage;Antwort 1;Antwort 2\nx;y;z", "csv"},
      {"  <?xml version=\"1.0\"?><quiz/>", "xml"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><root/>", "gift"},  // a byte order mark is no white space
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><quiz/>", "xml"},
      {"Frage\nA. x\nB. y\n  answer: A", "aiken"},
      {"Frage\nA. x\nAnSwEr:B", "aiken"},
      {"::T:: Frage {=a ~b}", "gift"},
      {"", "gift"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_format(normalize_line_ends(c.text)), c.format) << c.text;

  // The most frequent delimiter wins, and a tie goes to the semicolon first, then the comma, then
  // the tab: "a,b;c" has one of each and gives ';', while "a,b,c;d" has two commas and gives ','.
  // A line with none gives ';'.
  const std::vector<std::pair<std::string, char>> delimiters = {
      {"a,b;c", ';'}, {"a,b,c;d", ','}, {"a\tb\tc,d;e", '\t'}, {"a\tb,c", ','}, {"\"a;b\",c,d", ','}, {"abc", ';'}};
  for (const auto& [line, d] : delimiters) EXPECT_EQ(guess_delimiter(line), d) << line;
}

TEST_F(Preview, FormatsAreComparedExactly) {
  for (const std::string format : {"CSV", "csv ", "Auto", "json"}) {
    const auto r = import_preview(format, "x");
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error().message(), "Unbekanntes Importformat: " + format);
  }
  // Blank input is no error for these formats: the import succeeds with an empty list.
  for (const std::string format : {"auto", "csv", "gift", "aiken"}) {
    for (const std::string text : {"", " \n\t\n "}) {
      const auto r = import_preview(format, text);
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds rows.
      ASSERT_TRUE(r) << format << ": " << r.error().message();
      EXPECT_TRUE(r->empty()) << format;
    }
  }
}

TEST_F(Preview, LineEndsAreNormalisedFirst) {
  const std::string lf = "::A:: Eins {=a ~b}\n\n::B:: Zwei {=c ~d}";
  auto cr = lf, crlf = lf;
  // The empty line between the two blocks becomes two lone carriage returns here. Each must count
  // as a line end of its own, or the blocks would merge into one question.
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  crlf = "::A:: Eins {=a ~b}\r\n\r\n::B:: Zwei {=c ~d}";
  const auto want = import_preview("auto", lf);
  ASSERT_TRUE(want);
  EXPECT_EQ(want->size(), 2u);
  EXPECT_EQ(import_preview("auto", cr), want);
  EXPECT_EQ(import_preview("auto", crlf), want);
  // Only an empty line separates GIFT blocks; a line of spaces does not.
  EXPECT_EQ(import_preview("gift", "::A:: Eins {=a ~b}\n   \n::B:: Zwei {=c ~d}")->size(), 1u);
}

// Reduces every row to "number title options" so that a whole table compares as a list of strings;
// a row without a number shows -1. A failed import is reported and then returns an empty list
// instead of reading rows that do not exist.
std::vector<std::string> table(const std::string& text, const std::string& format = "csv") {
  auto r = import_preview(format, text);
  EXPECT_TRUE(r) << r.error().message();
  std::vector<std::string> out;
  if (r)
    for (const auto& row : *r) out.push_back(std::to_string(row.row.value_or(-1)) + " " + row.title + " " + row.options_json);
  return out;
}

TEST_F(Preview, TheTablePath) {
  // Records of only delimiters before the header shift nothing; after it they count;
  // empty lines never count.
  EXPECT_EQ(table(";;\n;\nTitel;Typ\n\nA;Offen\n ; \n\nB;Offen\n"),
            (std::vector<std::string>{R"(2 A {"max_len":500})", R"(4 B {"max_len":500})"}));
  // Cells past the header are ignored, missing ones are empty.
  EXPECT_EQ(table("Titel;Typ\nA;Offen;x;y\nB"),
            (std::vector<std::string>{R"(2 A {"max_len":500})", R"(3 B {"max_len":500})"}));
  // Answers are ordered by the number in their column name, and equal numbers keep their order
  // from left to right. The cells a, b, c under 2, 1, 2 therefore become b, a, c, and the ids are
  // given out after that ordering.
  EXPECT_EQ(table("Titel;Antwort 2;Antwort 1;Antwort 2\nT;a;b;c"),
            (std::vector<std::string>{
                R"(2 T {"choices":[{"id":"a","text_md":"b"},{"id":"b","text_md":"a"},{"id":"c","text_md":"c"}]})"}));
  // The rightmost of two columns wins, even empty.
  const auto two = import_preview("csv", "Titel;Frage;Frage\nT;links;");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->at(0).body_md, "");
  // A header without records is a valid, empty table.
  EXPECT_TRUE(table("Titel;Typ\n").empty());
  // Accepted with "csv" although "auto" would not take it.
  EXPECT_EQ(table("Titel;Antwort 1\nT;x"), (std::vector<std::string>{R"(2 T {"choices":[{"id":"a","text_md":"x"}]})"}));
  // The leading mark is dropped before the quoted header is read, and the comma inside the quotes
  // does not split the cell.
  EXPECT_EQ(table("\xEF\xBB\xBF\"Frage\",\"Typ\"\n\"Was, genau?\",Offen", "auto").size(), 1u);
  // A quoted cell may hold line breaks.
  const auto multi = import_preview("csv", "Frage;Typ\n\"Zeile 1\nZeile 2\";Offen");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->at(0).body_md, "Zeile 1\nZeile 2");
  // The title comes from the first line of the question only, while the body keeps both.
  EXPECT_EQ(multi->at(0).title, "Zeile 1");
}

TEST_F(Preview, TableFailures) {
  // Type and answer columns are recognised here, but without a question or title column the whole
  // table is refused.
  const auto unnamed = import_preview("csv", "Typ;Antwort 1\nOffen;x");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message(),
            "Die erste Zeile braucht die Spaltennamen — mindestens „Frage“ (oder „Titel“). Die Vorlage zeigt den Aufbau.");
  const auto broken = import_preview("csv", "Frage;Typ\n\"offen;Offen");
  ASSERT_FALSE(broken);
  // Only the prefix is compared, so the wording of the reason behind it stays free.
  EXPECT_TRUE(broken.error().message().starts_with("CSV: ")) << broken.error().message();
  // Messages follow the language set at the time of the call; the fixture's TearDown switches back
  // to German.
  i18n::set_language("en");
  EXPECT_EQ(import_preview("csv", "Typ\nOffen").error().message(),
            "The first row needs the column names — at least “Question” (or “Title”). The template shows the layout.");
}

}  // namespace
}  // namespace hw::import::test
