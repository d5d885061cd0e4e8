/*
 * Pins the CSV rules from reading to writing: records are split with quotes respected, the
 * delimiter is guessed from the first record, and fields are written back so that reading returns
 * them unchanged. Failures carry a line number and a reason. The last test covers the apostrophe
 * put before fields that look like formulas, for single fields and for whole texts.
 */
#include "util/csv.hpp"

#include <gtest/gtest.h>

using hw::util::csv::Record;
namespace csv = hw::util::csv;

TEST(CsvReader, ReadsQuotesLineBreaksAndRaggedRecords) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    std::vector<Record> records;
  };
  // An empty line yields no record, but a line holding just "" yields one record with one empty
  // field. A delimiter at the end of a line opens one more empty field, so ";" alone gives two.
  const Case cases[] = {
      {"plain", "a;b\nc;d", ';', {{"a", "b"}, {"c", "d"}}},
      {"every line end", "a;b\r\nc\rd\n", ';', {{"a", "b"}, {"c"}, {"d"}}},
      {"empty lines are no records", "\n\r\na\n\n\r", ';', {{"a"}}},
      {"trailing delimiter", "a;\n;\n", ';', {{"a", ""}, {"", ""}}},
      {"nothing trimmed", " a ; b \n", ';', {{" a ", " b "}}},
      {"quoted delimiter and doubled quotes", "\"x;y\";\"he said \"\"hi\"\"\"\n", ';',
       {{"x;y", "he said \"hi\""}}},
      {"line breaks inside quotes", "\"l1\nl2\r\nl3\";b\nc", ';', {{"l1\nl2\r\nl3", "b"}, {"c"}}},
      {"empty quoted field is a record", "\"\"\n", ';', {{""}}},
      {"quote inside an unquoted field is literal", "ab\"c;d", ';', {{"ab\"c", "d"}}},
      {"other delimiter is text", "a;b,c\n", ',', {{"a;b", "c"}}},
      {"tab", "a\tb\t\"c\td\"", '\t', {{"a", "b", "c\td"}}},
      {"utf-8 passes through", "Müller;€\n", ';', {{"Müller", "€"}}},
      {"empty text", "", ';', {}},
  };
  for (const auto& c : cases) {
    auto got = csv::read_all(c.text, c.delimiter);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.records) << c.name;
  }
}

TEST(CsvReader, RefusesFieldsThatWouldGarbleTheRestWithTheirLine) {
  struct Case {
    std::string text;
    std::size_t line;
    const char* what;
  };
  const Case cases[] = {
      {"a;b\n\n;\"open\nrest;of;file\n", 3, "quoted field is not closed"},
      {"x\n\"ab\"c;d\n", 2, "text after the closing quote of a field"},
      {"\"multi\r\nline\"x;y", 2, "text after the closing quote of a field"},
  };
  for (const auto& c : cases) {
    auto got = csv::read_all(c.text, ';');
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().line, c.line) << c.text;
    EXPECT_EQ(got.error().what, c.what) << c.text;
    EXPECT_EQ(got.error().message(), "line " + std::to_string(c.line) + ": " + c.what);
  }
  // After an error the reader stays at the end.
  csv::Reader reader("\"open", ';');
  Record r;
  EXPECT_FALSE(reader.next(r).has_value());
  auto again = reader.next(r);
  // The outer result tells failure from success, the bool inside tells a record from the end.
  // After the error the second call succeeds with false, so a loop that runs until false still
  // ends.
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST(CsvSniffing, IgnoresSeparatorsInsideQuotedCells) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
  };
  // The most frequent separator outside quotes in the first record wins. On a tie a comma beats a
  // semicolon and both beat a tab; with no separator at all the answer is a comma.
  const Case cases[] = {
      {"one of each is a tie", "a;b,c\nx", ','},
      {"two semicolons", "a;b;c", ';'},
      {"quoted header cell with a comma", "\"Name, Vorname\";Matrikel\nx", ';'},
      {"same cell unquoted", "Name, Vorname;Matrikel\nx", ','},
      {"only the first record counts", "a,b;c;d\n;;;;;;", ';'},
      {"byte order marks are skipped", "\xEF\xBB\xBF\xEF\xBB\xBF\"a,b\";c", ';'},
      {"quoted line break keeps the first record open", "\"two\nlines, here\";y;z\nnext,,,,,,", ';'},
      {"doubled quotes stay inside the cell", "\"say \"\"a,b\"\"\";c", ';'},
      {"a quote after a comma opens a cell too", "a,\"b;c;d\"", ','},
      {"empty text", "", ','},
      {"tabs alone give a tab", "a\tb\tc", '\t'},
      {"tabs beside fewer commas", "Name, Vorname\tMatrikel\tMail\nx", '\t'},
      {"a tie of tabs and semicolons gives ';'", "a\tb;c", ';'},
      {"a tie of tabs and commas gives ','", "a\tb,c", ','},
      {"quoted tabs do not count", "\"a\tb\tc\",d", ','},
      {"CR ends the first line", "a;b\rc,d,e", ';'},
      {"empty lines before the header are no record", "\r\n\na;b\nc,d,e", ';'},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::sniff_delimiter(c.text), c.delimiter) << c.name;

  // Tabs count after a and f, the comma after b, the semicolon after the closing quote. The tab
  // and semicolon inside the quotes and the four commas after the line break are left out.
  const auto counts = csv::count_delimiters("a\tb,\"c\td;e\";f\tg\nh,,,,");
  EXPECT_EQ(counts.tabs, 2u);
  EXPECT_EQ(counts.commas, 1u);
  EXPECT_EQ(counts.semicolons, 1u);
}

TEST(CsvWriter, QuotesOnlyWhereNeededAndReadsBack) {
  const std::vector<std::string> fields = {"a", "b;c", "say \"x\"", "l1\nl2", "", "cr\r", "1,5"};
  std::string out;
  csv::append_record(out, fields, {';', "\n"});
  // Delimiter, quote, LF or CR in a field forces quotes. The empty field stays bare, and so does
  // 1,5 because the comma is not the delimiter here.
  EXPECT_EQ(out, "a;\"b;c\";\"say \"\"x\"\"\";\"l1\nl2\";;\"cr\r\";1,5\n");

  std::string crlf;
  csv::append_record(crlf, {"1,5", "x"}, {',', "\r\n"});
  EXPECT_EQ(crlf, "\"1,5\",x\r\n");

  std::string extra;
  // The third setting lists further characters that force quotes though they do not separate
  // fields here, so sniffing or another delimiter would not split the cell.
  csv::append_record(extra, {"Name, Vorname", "tab\there", "plain"}, {';', "\n", ",\t"});
  EXPECT_EQ(extra, "\"Name, Vorname\";\"tab\there\";plain\n");

  // Two copies show that the written line end closes a record. The field ending in CR comes back
  // whole only because it was quoted; bare, the CR would end the record.
  auto back = csv::read_all(out + out, ';');
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::vector<Record>{fields, fields}));
}

TEST(CsvFormulas, FieldsASpreadsheetWouldRunGetAnApostrophe) {
  struct Case {
    std::string field;
    bool formula;
  };
  // A leading sign is harmless only before a plain number: -3 and +2,5 pass, while -1., -1e5 and
  // +49 170 do not. Leading blanks are looked through, so " =..." is caught and " -3" is not. A
  // field already starting with an apostrophe is left alone, so a second pass adds none.
  const std::vector<Case> cases{
      {"=1+1", true},  {"+49 170", true}, {"-", true},      {"@SUM(A1)", true}, {"\tx", true},  {"\rx", true},
      {"-3", false},   {"+2,5", false},   {"-0.25", false}, {"1.", false},      {"", false},    {"a=b", false},
      {"--1", true},   {"-1.", true},     {"-1e5", true},   {"'=x", false},
      {" =HYPERLINK(\"http://x\")", true}, {"\t=1", true}, {"   @SUM(A1)", true}, {" +1+cmd|' /C calc'!A0", true},
      {" -3", false},  {"   ", false},     {" a = b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv::formula_like(c.field), c.formula) << c.field;
    EXPECT_EQ(csv::neutralised(c.field), c.formula ? "'" + c.field : c.field) << c.field;
  }
  // In a whole text only the starts of fields change, inside quotes where quoted, and
  // what is no formula stays byte for byte.
  EXPECT_EQ(csv::neutralise_formulas("\xEF\xBB\xBF=a;\"=b;c\";-2\r\n\"x\"\"y\";@z\n;+\n", ';'),
            "\xEF\xBB\xBF'=a;\"'=b;c\";-2\r\n\"x\"\"y\";'@z\n;'+\n");
  // A quote that never closes, which read_all refuses, does not stop the rewriting; the apostrophe
  // goes after the opening quote, where the field's content starts.
  EXPECT_EQ(csv::neutralise_formulas("\"=open", ';'), "\"'=open");
  EXPECT_EQ(csv::neutralise_formulas("a,=b", ','), "a,'=b");
}
