/*
 * Checks that workbooks and text files turn into the CSV text a list import takes, and that
 * refused input gives an exact message. The tests build their bytes from fixtures or from XML
 * zipped on the spot, then pass them to read_workbook, or through a temporary file to
 * read_table_file; a workbook that comes back goes on through first_filled_sheet and sheet_to_csv.
 * The interface language and one environment variable are shared state, set by guard objects, and
 * German messages are expected wherever no Language object is alive. Old xls files are read by a
 * separate process, so the later tests compare it with the same reader run in this process and
 * make it fail on purpose.
 */
#include "tabellen/tabellen.hpp"

#include <xlsxwriter.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "../support/sanitized.hpp"
#include "../support/temp_dir.hpp"
#include "fixtures.hpp"
#include "i18n.hpp"
#include "tabellen/detail.hpp"
#include "util/csv.hpp"

using namespace hw;
using hw::test::kSanitized;
using hw::test::TempDir;

namespace {

// The span borrows the string's storage. Passing a temporary is fine inside one call expression,
// because the temporary lives until that expression ends; a span stored from a temporary would
// dangle.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The rows every fixture shares, as the list import receives them.
const std::string kHead =
    "\"Name, Vorname\";Betrag;Datum;Aktiv\n"
    "\"Müller, Hans\";12345;45292;true\n"
    "\"say \"\"hi\"\"\nbye\";2.5;;false\n"
    ";-0.1;;\n";

// Switches the interface language for a scope. The destructor sets German rather than the language
// found before, so nested objects would not restore the outer one. It also runs when a failed
// ASSERT leaves the test early.
struct Language {
  explicit Language(const char* code) { i18n::set_language(code); }
  ~Language() { i18n::set_language("de"); }
};

// A success yields a marked text instead of a missing error, so a comparison with an expected
// message fails and shows what was read.
std::string error_of(const Result<std::string>& r) { return r ? "(no error) " + *r : r.error().message(); }

// Wraps table markup in the smallest ods package the tests need. The markup goes in as it is,
// without escaping, which lets a caller plant bytes that are not UTF-8.
std::string ods_of(const std::string& tables) {
  return fixtures::zip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>" +
            tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

}  // namespace

// Takes a file from its bytes to CSV text and then back through the CSV parser. The first sheet of
// the fixtures is empty, so getting rows at all shows that it was passed over.
TEST(TableFile, ReadsEveryWorkbookFormByContentFromItsFirstFilledSheet) {
  TempDir dir;
  // Names that do not match the content: only the content decides.
  fixtures::write_xlsx(dir / "liste.csv");
  fixtures::write_file(dir / "liste.xls", fixtures::ods_bytes());
  fixtures::write_file(dir / "liste", fixtures::xlsb_bytes());
  fixtures::write_file(dir / "liste.txt", fixtures::xls_bytes());
  struct Case {
    const char* name;
    std::string file;
    std::string csv;
  };
  // Serial number 45292 is 1 January 2024, the day the ods form gives as ISO text, so the same
  // date legitimately differs between the forms. In the xls rows, 59 is 28 February and 61 is 1
  // March 1900: the 1900 system counts a 29 February that did not exist as 60, and a conversion
  // that ignores it is off by one on one side. The half in 45292.5 is noon.
  const Case cases[] = {
      {"xlsx", "liste.csv", kHead},
      {"ods: dates as ISO text, repeated rows and cells, white space, error cells", "liste.xls",
       "\"Name, Vorname\";Betrag;Datum;Aktiv\n"
       "\"Müller, Hans\";12345;2024-01-01;true\n"
       "\"say \"\"hi\"\"\nbye\";2.5;;false\n"
       ";-0.1;;\n"
       "Anna   Berg am Rhein (Ost);0.5;0.5;#DIV/0!\n"
       "Anna   Berg am Rhein (Ost);0.5;0.5;#DIV/0!\n"},
      {"xlsb: RK numbers, inline text, surrogate pairs, error codes", "liste",
       kHead + "Zoë 😀;#DIV/0!;;\n"},
      // FreeXL reads truth values as the numbers 1 and 0; its date texts become
      // serial numbers again, the time of day and the days before March 1900 included.
      {"xls", "liste.txt",
       "\"Name, Vorname\";Betrag;Datum;Aktiv\n"
       "\"Müller, Hans\";12345;45292;1\n"
       "\"say \"\"hi\"\"\nbye\";2.5;45292.5;0\n"
       ";-0.1;59;\n"
       ";;61;\n"},
  };
  for (const auto& c : cases) {
    auto csv = tabellen::read_table_file((dir / c.file).string());
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(csv.has_value()) << c.name << ": " << csv.error().message();
    EXPECT_EQ(*csv, c.csv) << c.name;
    // The header cell with a comma is quoted, so the list's delimiter stays ';'.
    EXPECT_EQ(util::csv::sniff_delimiter(*csv), ';') << c.name;
    // Reading the text back shows that the quoting holds: the header cell with its comma returns
    // as one field, without the quotes.
    auto records = util::csv::read_all(*csv, ';');
    ASSERT_TRUE(records.has_value()) << c.name;
    EXPECT_EQ((*records)[0][0], "Name, Vorname") << c.name;
  }
}

// The expected rows equal those of the 1900 form. The starting days of the two systems lie 1462
// days apart, so mixing them up would show as a shift of that size, for example 43830 or 46754 in
// place of 45292.
TEST(TableFile, LegacyWorkbooksCountingFrom1904KeepTheirSerialNumbers) {
  auto book = tabellen::read_workbook(bytes_of(fixtures::xls_bytes(true)));
  ASSERT_TRUE(book.has_value()) << book.error().message();
  // The returned pointer leads into the workbook's own sheets, so the workbook has to outlive its
  // use.
  auto csv = tabellen::sheet_to_csv(*tabellen::first_filled_sheet(*book));
  ASSERT_TRUE(csv.has_value());
  EXPECT_EQ(*csv,
            "\"Name, Vorname\";Betrag;Datum;Aktiv\n"
            "\"Müller, Hans\";12345;45292;1\n"
            "\"say \"\"hi\"\"\nbye\";2.5;45292.5;0\n"
            ";-0.1;59;\n"
            ";;61;\n");
}

TEST(TableFile, KeepsSheetsInOrderWithTheirNamesAndKinds) {
  // The list holds the strings for the whole loop, so the spans taken from them stay valid in the
  // body.
  for (const std::string& bytes : {fixtures::ods_bytes(), fixtures::xlsb_bytes(), fixtures::xls_bytes()}) {
    auto book = tabellen::read_workbook(bytes_of(bytes));
    ASSERT_TRUE(book.has_value()) << book.error().message();
    ASSERT_EQ(book->sheets.size(), 2u);
    EXPECT_EQ(book->sheets[0].name, "Leer");
    // An empty sheet is still readable and keeps its place in the list. Having no cells and being
    // unreadable are separate states, and callers must not take one for the other.
    EXPECT_TRUE(book->sheets[0].readable);
    EXPECT_TRUE(book->sheets[0].cells.empty());
    EXPECT_EQ(book->sheets[1].name, "Liste");
    EXPECT_EQ(tabellen::first_filled_sheet(*book), &book->sheets[1]);
  }
  auto ods = tabellen::read_workbook(bytes_of(fixtures::ods_bytes()));
  ASSERT_TRUE(ods.has_value());
  const auto& cells = ods->sheets[1].cells;
  // Cells are stored with their own zero-based row and column, not as a grid, so a place has to be
  // searched for. A place without a stored cell gives a default Cell, whose kind is empty; the
  // check of (2, 2) therefore passes whether a blank is stored or left out.
  auto at = [&](std::uint32_t r, std::uint32_t c) {
    for (const auto& sc : cells) {
      if (sc.row == r && sc.col == c) return sc.cell;
    }
    return tabellen::Cell{};
  };
  EXPECT_EQ(at(1, 1), tabellen::Cell::of_number(12345));
  EXPECT_EQ(at(1, 2), tabellen::Cell::of_date_text("2024-01-01"));
  EXPECT_EQ(at(1, 3), tabellen::Cell::of_bool(true));
  // Row 4 is the first of the two repeated rows, so the error cell must be there after the
  // repetition has been expanded.
  EXPECT_EQ(at(4, 3), tabellen::Cell::of_error("#DIV/0!"));
  EXPECT_EQ(at(2, 2).kind, tabellen::CellKind::empty);
}

TEST(TableFile, ReadsSpreadsheetMlAsOtherWritersProduceIt) {
  // Prefixed elements, cells and rows without references, inline and formula
  // strings, rich shared strings with phonetic guides, escapes, error cells, and a
  // broken first sheet that is passed over.
  const std::string ns = "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The workbook part has an unusual name and can be found only through _rels/.rels. Its targets
  // try three forms: "/xl/wb.xml" counts from the package root, "sheets/one.xml" from the folder
  // of the workbook part, and "./sheets/../sheets/two.xml" must be reduced to xl/sheets/two.xml.
  const std::string package = fixtures::zip({
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"a\" Type=\"" + rel + "officeDocument\" Target=\"/xl/wb.xml\"/>"
       "</Relationships>"},
      {"xl/wb.xml", "<x:workbook " + ns + "><x:sheets><x:sheet name=\"Kaputt\" sheetId=\"1\" r:id=\"s1\"/>"
                    "<x:sheet name=\"Gut\" sheetId=\"2\" r:id=\"s2\"/></x:sheets></x:workbook>"},
      {"xl/_rels/wb.xml.rels",
       "<Relationships><Relationship Id=\"s1\" Type=\"" + rel + "worksheet\" Target=\"sheets/one.xml\"/>"
       "<Relationship Id=\"s2\" Type=\"" + rel + "worksheet\" Target=\"./sheets/../sheets/two.xml\"/>"
       "<Relationship Id=\"t\" Type=\"" + rel + "sharedStrings\" Target=\"strings.xml\"/></Relationships>"},
      {"xl/strings.xml", "<x:sst " + ns + "><x:si><x:t>plain</x:t></x:si>"
                         "<x:si><x:r><x:t>ri</x:t></x:r><x:r><x:t xml:space=\"preserve\">ch </x:t></x:r>"
                         "<x:rPh><x:t>phonetic</x:t></x:rPh></x:si></x:sst>"},
      {"xl/sheets/one.xml", "<x:worksheet " + ns + "><x:sheetData><x:row><x:c t=\"s\"><x:v>0"},
      {"xl/sheets/two.xml",
       "<x:worksheet " + ns + "><x:sheetData>"
       "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"s\"><x:v>1</x:v></x:c>"
       "<x:c t=\"inlineStr\"><x:is><x:t>a_x000D__x005F_x0041_b</x:t></x:is></x:c></x:row>"
       "<x:row r=\"3\"><x:c r=\"B3\" t=\"str\"><x:f>A1</x:f><x:v>formula</x:v></x:c>"
       "<x:c t=\"e\"><x:v>#N/A</x:v></x:c><x:c t=\"b\"><x:v>0</x:v></x:c><x:c r=\"F3\"><x:v>1.5E3</x:v></x:c>"
       "<x:c r=\"G3\" s=\"1\"/><x:c r=\"H3\" t=\"d\"><x:v>2024-01-01T00:00:00</x:v></x:c></x:row>"
       "</x:sheetData></x:worksheet>"},
  });
  auto book = tabellen::read_workbook(bytes_of(package));
  ASSERT_TRUE(book.has_value()) << book.error().message();
  ASSERT_EQ(book->sheets.size(), 2u);
  // The first sheet's XML breaks off in the middle of a cell. That does not fail the workbook
  // here: the sheet stays at its index with readable false, and first_filled_sheet moves on to the
  // next.
  EXPECT_FALSE(book->sheets[0].readable);
  const auto* sheet = tabellen::first_filled_sheet(*book);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->name, "Gut");
  auto csv = tabellen::sheet_to_csv(*sheet);
  ASSERT_TRUE(csv.has_value()) << csv.error().message();
  // The last cell is H3, so all rows are padded to eight columns and the absent row 2 becomes
  // seven delimiters. Cells without a reference follow their predecessor: after B3 come C3 and D3.
  // The escapes are decoded in one pass: _x000D_ gives a carriage return and _x005F_ an
  // underscore, and that underscore must not join the following x0041_ to form an A. The phonetic
  // text does not appear in "rich ".
  EXPECT_EQ(*csv,
            "plain;rich ;\"a\r_x0041_b\";;;;;\n"
            ";;;;;;;\n"
            ";formula;#N/A;false;;1500;;2024-01-01T00:00:00\n");
}

TEST(TableFile, WritesNumbersInTheirShortestPlainForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The text has as few digits as still give the same double, and no exponent. 0.1 + 0.2 is not
  // the double nearest to 0.3, so it needs all 17 digits, while -0.1 stays short. Negative zero
  // loses its sign.
  const Case cases[] = {
      {12345.0, "12345"}, {2.5, "2.5"}, {-0.1, "-0.1"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"}, {1e-7, "0.0000001"}, {-0.0, "0"}, {45292.5, "45292.5"},
      {-3.0, "-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(tabellen::number_text(c.value), c.text) << c.text;
  EXPECT_EQ(tabellen::cell_text(tabellen::Cell::of_bool(false)), "false");
  EXPECT_EQ(tabellen::cell_text(tabellen::Cell::of_error("#REF!")), "#REF!");
  // A default cell is empty and gives an empty field, not a word for "nothing".
  EXPECT_EQ(tabellen::cell_text(tabellen::Cell{}), "");
}

TEST(TableFile, ReadsTextFilesAsUtf8OrWindows1252WithoutByteOrderMarks) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The strings with NUL bytes carry an explicit length, since a plain literal would end at the
  // first NUL. In the little endian case the units D83D and DE00 form one character: 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. Marks are dropped only at the start, even when doubled; the
  // one on the second line of the utf-8 case stays as text.
  const Case cases[] = {
      {"utf-8 unchanged", "Zoë;€\r\n", "Zoë;€\r\n"},
      {"every leading byte order mark removed", "\xEF\xBB\xBF\xEF\xBB\xBFName;x\n\xEF\xBB\xBF",
       "Name;x\n\xEF\xBB\xBF"},
      {"windows-1252", "M\xFCller;\x80 5;\x84zitiert\x93;\x96", "Müller;€ 5;„zitiert“;–"},
      {"unassigned bytes keep their code points", "a\x81\x9D", "a\u0081\u009D"},
      {"empty file", "", ""},
      {"utf-16 little endian", std::string("\xFF\xFE" "N\0;\0\xFC\0\xAC\x20\r\0\n\0\x3D\xD8\x00\xDE", 18),
       "N;ü€\r\n\U0001F600"},
      {"utf-16 big endian", std::string("\xFE\xFF\0N\0\t\x20\xAC", 8), "N\t€"},
      {"utf-16 with a second mark", std::string("\xFF\xFE\xFF\xFE" "a\0", 6), "a"},
      {"tab, page break and the DOS end mark are text", "a\tb\f\x1A", "a\tb\f\x1A"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto decoded = tabellen::decode_text(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_EQ(*decoded, c.text) << c.name;
    // The name claims a workbook while the content is text, so the result must match decode_text
    // exactly: the text path returns the decoded file without rewriting it as CSV.
    fixtures::write_file(dir / "liste.xlsx", c.bytes);
    auto read = tabellen::read_table_file((dir / "liste.xlsx").string());
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(*read, c.text) << c.name;
  }
}

TEST(TableFile, RefusesBytesThatAreNeitherTextNorAWorkbook) {
  std::string random(4096, '\0');
  // The seed must not be zero, because xorshift maps zero to zero and the string would hold
  // nothing but NULs.
  std::uint32_t x = 2463534242u;
  for (auto& ch : random) {  // xorshift: the same bytes on every run
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  // UTF-16 without its mark is valid UTF-8 byte for byte, with a NUL after each letter, so the
  // NULs have to cause the refusal. The unpaired surrogate is DC00, a second half with no first
  // half before it. The control bytes 01 and 02 are refused although tab, page break and 1A pass
  // as text in the test above.
  const Case cases[] = {
      {"random bytes", random},
      {"utf-16 without its mark", std::string("N\0a\0m\0e\0", 8)},
      {"utf-16 of odd length", std::string("\xFF\xFE" "a\0b", 5)},
      {"utf-16 with an unpaired surrogate", std::string("\xFF\xFE\x00\xDC" "a\0", 6)},
      {"utf-16 holding a NUL", std::string("\xFE\xFF\0a\0\0", 6)},
      {"windows-1252 with control bytes", "M\xFCller\x01\x02"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fixtures::write_file(dir / "liste.csv", c.bytes);
    // All these causes share one message; the streamed case name tells which input failed.
    EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.csv").string())),
              "Datei nicht lesbar: weder eine Textdatei noch eine Excel-Datei")
        << c.name;
    EXPECT_FALSE(tabellen::decode_text(c.bytes).has_value()) << c.name;
  }
  // The file still holds the last case of the loop, so the same refusal is now read in English.
  Language en("en");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.csv").string())),
            "Cannot read file: neither a text file nor a workbook");
}

// The start of a message names the stage that failed: opening or decoding the file, reading the
// workbook, or turning a sheet into CSV. The expected texts therefore also fix where each input is
// turned away.
TEST(TableFile, RefusesFilesItCannotReadWithTheirMessages) {
  TempDir dir;
  // A zip package keeps its directory at the end. The first 200 bytes still look like a package
  // but have lost that directory, so the file is refused as a broken zip and not tried as text.
  const std::string broken_zip = fixtures::xlsb_bytes().substr(0, 200);
  fixtures::write_file(dir / "kaputt.xlsx", broken_zip);
  fixtures::write_file(dir / "fremd.zip", fixtures::zip({{"readme.txt", "hello"}}));
  // One table has no rows and the other a single cell without a value. Neither counts as filled,
  // so a workbook that reads without error still ends in a refusal.
  fixtures::write_file(dir / "leer.ods", ods_of("<table:table table:name=\"A\"/><table:table table:name=\"B\">"
                                                    "<table:table-row><table:table-cell/></table:table-row>"
                                                    "</table:table>"));
  // The header of a compound file takes 512 bytes, so 600 bytes keep it whole and cut into what
  // follows.
  std::string compound = fixtures::xls_bytes().substr(0, 600);
  fixtures::write_file(dir / "kaputt.xls", compound);
  // The byte FC is an ü in Windows-1252 but not valid UTF-8. The reader lets it through and the
  // conversion to CSV refuses it, as the different start of the message shows.
  fixtures::write_file(dir / "latin1.ods",
                       ods_of("<table:table><table:table-row><table:table-cell office:value-type=\"string\">"
                              "<text:p>M\xFCller</text:p></table:table-cell></table:table-row></table:table>"));

  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "fehlt.csv").string())),
            "Datei nicht lesbar: No such file or directory");
  // Appending an empty name gives the path of the directory itself. The operating system's own
  // wording is not translated, so it stays English inside the German message.
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "").string())), "Datei nicht lesbar: Is a directory");
  // Only the beginning is compared; what follows "zip: " is left open.
  EXPECT_TRUE(error_of(tabellen::read_table_file((dir / "kaputt.xlsx").string()))
                  .starts_with("Excel-Datei konnte nicht gelesen werden: zip: "));
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "fremd.zip").string())),
            "Excel-Datei konnte nicht gelesen werden: ein Zip-Paket ohne Arbeitsmappe");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "leer.ods").string())),
            "Die Excel-Datei enthält kein befülltes Blatt");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "kaputt.xls").string())),
            "Excel-Datei konnte nicht gelesen werden: die Verbunddatei ist abgeschnitten (FreeXL-Fehler -8)");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "latin1.ods").string())),
            "Excel→CSV fehlgeschlagen: der Text des Blatts ist kein gültiges UTF-8");
  // read_workbook has no fallback to text. Plain text that read_table_file would accept is an
  // error here.
  auto text = tabellen::read_workbook(bytes_of("Name;x\n"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "Excel-Datei konnte nicht gelesen werden: keine Arbeitsmappe");

  Language en("en");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "fehlt.csv").string())),
            "Cannot read file: No such file or directory");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "leer.ods").string())),
            "The Excel file contains no filled sheet");
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "fremd.zip").string())),
            "Could not read Excel file: a zip package without a workbook");
  // The legacy reader runs as a program of its own, and speaks the same language.
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "kaputt.xls").string())),
            "Could not read Excel file: the compound file is truncated (FreeXL error -8)");
}

TEST(TableFile, RefusesFilesLargerThanFiftyMegabytes) {
  TempDir dir;
  const auto path = dir / "gross.csv";
  fixtures::write_file(path, "Name\n");
  // The added bytes read as NULs, which would be refused as not being text. Getting the size
  // message instead shows that the size is checked before the content.
  std::filesystem::resize_file(path, 50u * 1024 * 1024 + 1);  // sparse: cheap to make
  EXPECT_EQ(error_of(tabellen::read_table_file(path.string())),
            "Datei nicht lesbar: die Datei ist größer als 50 MB");
  {
    // The block ends the English setting, so the German message expected at the end of the test
    // still applies.
    Language en("en");
    EXPECT_EQ(error_of(tabellen::read_table_file(path.string())),
              "Cannot read file: the file is larger than 50 MB");
  }
  // The limit itself is allowed.
  tabellen::Limits small;
  small.max_file_bytes = 1000;
  fixtures::write_file(path, std::string(1000, 'x'));
  EXPECT_TRUE(tabellen::read_table_file(path.string(), small).has_value());
  fixtures::write_file(path, std::string(1001, 'x'));
  EXPECT_TRUE(error_of(tabellen::read_table_file(path.string(), small)).starts_with("Datei nicht lesbar: "));
}

TEST(TableFile, StopsPackagesThatUnpackBeyondTheLimits) {
  tabellen::Limits limits;
  limits.max_entry_bytes = 1024 * 1024;
  // This is 1.5 times the entry limit, 1572864 bytes, the number quoted in the second message. One
  // full entry fits into it and two do not.
  limits.max_unpacked_bytes = 3 * 1024 * 1024 / 2;
  // A few kilobytes that unpack to two megabytes.
  const std::string bomb = ods_of("<table:table><table:table-row><table:table-cell office:value-type=\"string\">"
                                  "<text:p>" + std::string(2 * 1024 * 1024, 'a') +
                                  "</text:p></table:table-cell></table:table-row></table:table>");
  // Confirms the premise: the package itself is small, so the refusal can come only from its
  // unpacked size.
  ASSERT_LT(bomb.size(), 64u * 1024);
  auto one = tabellen::read_workbook(bytes_of(bomb), limits);
  ASSERT_FALSE(one.has_value());
  // Two megabytes exceed both limits. The entry is named because its own limit of 1048576 bytes is
  // reached first.
  EXPECT_EQ(one.error().message(),
            "Excel-Datei konnte nicht gelesen werden: content.xml ergibt entpackt mehr als 1048576 Bytes");

  // Entries each below the entry limit, together above the package limit.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Each sheet unpacks to 921600 bytes plus a little markup, below the entry limit of 1048576. Two
  // of them make at least 1843200, above the package limit of 1572864.
  const std::string big_sheet = "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>" +
                                std::string(900 * 1024, 'b') + "</t></is></c></row></sheetData></worksheet>";
  const std::string package = fixtures::zip({
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"1\" r:id=\"a\"/><sheet name=\"2\" r:id=\"b\"/>"
                          "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"a\" Type=\"" + rel + "worksheet\" Target=\"s1.xml\"/>"
       "<Relationship Id=\"b\" Type=\"" + rel + "worksheet\" Target=\"s2.xml\"/></Relationships>"},
      {"xl/s1.xml", big_sheet},
      {"xl/s2.xml", big_sheet},
  });
  auto two = tabellen::read_workbook(bytes_of(package), limits);
  // The package limit fails the whole workbook. It is not treated like a damaged sheet, which
  // would be marked unreadable while the rest is kept.
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(),
            "Excel-Datei konnte nicht gelesen werden: das Paket ergibt entpackt mehr als 1572864 Bytes");
}

TEST(TableFile, StopsSheetsThatWouldFillMemoryWithCells) {
  // One cell repeated over a whole sheet: a few bytes, billions of cells.
  const std::string repeated = ods_of(
      "<table:table><table:table-row table:number-rows-repeated=\"1048576\">"
      "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"float\" office:value=\"1\"/>"
      "</table:table-row></table:table>");
  // The repeat counts multiply to 1048576 × 16384, about 17 billion cells, so the limit has to
  // take effect while they are being expanded.
  auto book = tabellen::read_workbook(bytes_of(repeated));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().message(),
            "Excel-Datei konnte nicht gelesen werden: mehr als 200000 Zellen mit Wert (die Grenze für eine Liste)");

  // Two cells at opposite corners: few cells, but a range of 17 billion.
  TempDir dir;
  const auto path = dir / "ecken.xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  worksheet_write_string(ws, 0, 0, "oben", nullptr);
  // Rows and columns count from zero here, so this is the last cell a sheet can have.
  worksheet_write_string(ws, 1048575, 16383, "unten", nullptr);
  // Closing writes the file and frees the workbook with its worksheets, so wb and ws must not be
  // used afterwards.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  // Two cells pass the cell limit, so reading succeeds. The refusal comes from the conversion to
  // CSV, which would have to write out every blank between them.
  EXPECT_EQ(error_of(tabellen::read_table_file(path.string())),
            "Excel→CSV fehlgeschlagen: der benutzte Bereich umfasst mehr als 2000000 Zellen");
}

// A package of one worksheet part with the given XML.
std::string one_sheet_xlsx(const std::string& sheet_xml, const std::string& name = "Liste") {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // There is no _rels/.rels, so the workbook must be found at its usual place, xl/workbook.xml.
  // The sheet XML and the name are inserted unescaped, which is how the tests plant broken markup.
  return fixtures::zip({
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"" + name + "\" r:id=\"a\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"a\" Type=\"" + rel + "worksheet\" Target=\"s1.xml\"/></Relationships>"},
      {"xl/s1.xml", sheet_xml},
  });
}

TEST(TableFile, ABadCellIsReportedWithItsSheetAndPlace) {
  // The whole message in the interface language, the cause included.
  struct Case {
    const char* name;
    std::string sheet;
    std::string de, en;
  };
  // Places are counted where the file gives none: the third cell of a first row without references
  // is C1. A row that claims number 0 is reported as row 1, its counted position. Markup errors
  // name the part and a zero-based offset instead: the tags and the digit before the wrong </row>
  // take 11 + 11 + 5 + 3 + 3 + 1 + 4 = 38 bytes. The parser's own words stay English in both
  // languages.
  const Case cases[] = {
      {"a number with a comma",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c></row>"
       "<row r=\"7\"><c r=\"B7\"><v>1,5</v></c></row></sheetData></worksheet>",
       "Excel-Datei konnte nicht gelesen werden: Blatt Liste: Zelle B7: ungültige Zahl 1,5",
       "Could not read Excel file: sheet Liste: cell B7: bad number 1,5"},
      {"a shared string that is not there",
       "<worksheet><sheetData><row><c/><c/><c t=\"s\"><v>3</v></c></row></sheetData></worksheet>",
       "Excel-Datei konnte nicht gelesen werden: Blatt Liste: Zelle C1: Verweis auf einen Eintrag außerhalb der "
       "Tabelle gemeinsamer Texte",
       "Could not read Excel file: sheet Liste: cell C1: shared string index out of range"},
      {"a row number of zero",
       "<worksheet><sheetData><row r=\"0\"><c><v>1</v></c></row></sheetData></worksheet>",
       "Excel-Datei konnte nicht gelesen werden: Blatt Liste: Zeile 1: ungültige Zeilennummer",
       "Could not read Excel file: sheet Liste: row 1: bad row number"},
      {"broken XML",
       "<worksheet><sheetData><row><c><v>1</v></row></sheetData></worksheet>",
       "Excel-Datei konnte nicht gelesen werden: Blatt Liste: xl/s1.xml: XML-Fehler an Stelle 38: </row> where </c> "
       "was expected",
       "Could not read Excel file: sheet Liste: xl/s1.xml: XML error at offset 38: </row> where </c> was expected"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fixtures::write_file(dir / "liste.xlsx", one_sheet_xlsx(c.sheet));
    EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.xlsx").string())), c.de) << c.name;
    // The object ends with each pass, so the next case starts in German again.
    Language en("en");
    EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.xlsx").string())), c.en) << c.name;
  }
}

TEST(TableFile, ReadsWorksheetsAsTheyUnpackAndStopsAtTheCellLimit) {
  // More cells than a list may hold, followed by markup that is broken: the reader
  // stops at the limit before it reaches the damage, so it never held the whole part.
  std::string sheet = "<worksheet><sheetData>";
  // 2001 rows of 100 cells make 200100, so the limit of 200000 is passed at the start of the last
  // row, ahead of the damaged end. A reader that parsed the whole part first would report an XML
  // error instead.
  for (int r = 1; r <= 2001; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 100; ++c) sheet += "<c><v>" + std::to_string(c) + "</v></c>";
    sheet += "</row>";
  }
  sheet += "<<< damaged";
  auto book = tabellen::read_workbook(bytes_of(one_sheet_xlsx(sheet)));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().message(),
            "Excel-Datei konnte nicht gelesen werden: mehr als 200000 Zellen mit Wert (die Grenze für eine Liste)");

  // The limit itself is allowed; the same cells in a smaller budget are not.
  sheet.resize(sheet.size() - std::string("<<< damaged").size());
  // Cuts off row 2001 and leaves 2000 rows of 100 cells, exactly the limit.
  sheet.resize(sheet.rfind("<row r=\"2001\">"));
  sheet += "</sheetData></worksheet>";
  auto full = tabellen::read_workbook(bytes_of(one_sheet_xlsx(sheet)));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->sheets.at(0).cells.size(), 200000u);
  // Stored rows count from zero, so the row written as 2000 is 1999, and its last cell holds 99.
  EXPECT_EQ(full->sheets[0].cells.back().row, 1999u);
  EXPECT_EQ(full->sheets[0].cells.back().cell, tabellen::Cell::of_number(99));
  tabellen::Limits small;
  small.max_cells = 199999;
  EXPECT_FALSE(tabellen::read_workbook(bytes_of(one_sheet_xlsx(sheet)), small).has_value());
}

// One long shared string shown in many cells: a few kilobytes of package that would
// read as gigabytes of text. The text a read produces is capped, in every form that
// can repeat a text (shared strings, repeated rows and columns, the legacy reader).
TEST(TableFile, TextThatSharedStringsExpandIsCapped) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The package stores the long string once and each cell refers to it by index 0. The package
  // barely grows with the number of cells, while the text they stand for grows by 100,000 bytes a
  // cell.
  const auto expanding = [&](int cells) {
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 1; r <= cells; ++r) sheet += "<row><c t=\"s\"><v>0</v></c></row>";
    sheet += "</sheetData></worksheet>";
    return fixtures::zip({
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Liste\" r:id=\"a\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"a\" Type=\"" + rel + "worksheet\" Target=\"s1.xml\"/>"
         "<Relationship Id=\"b\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(100'000, 'x') + "</t></si></sst>"},
        {"xl/s1.xml", sheet},
    });
  };
  // 20,000 cells of 100,000 characters: 2 GB of text from a package of a few kilobytes.
  const std::string bomb = expanding(20'000);
  // Guards the premise that a tiny package stands for gigabytes of text.
  ASSERT_LT(bomb.size(), 16u * 1024);
  TempDir dir;
  fixtures::write_file(dir / "liste.xlsx", bomb);
  // The clock starts after the file is written, so only the read is measured. The cap is reached
  // within a few hundred of the 20,000 cells, which leaves the five seconds ample room.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.xlsx").string())),
            "Excel-Datei konnte nicht gelesen werden: die Zellen enthalten zusammen mehr als 32 MB Text (die Grenze "
            "für eine Liste)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "stopped at the cap, not at the end";
  {
    Language en("en");
    EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.xlsx").string())),
              "Could not read Excel file: the cells hold more than 32 MB of text together (the limit for a list)");
  }

  // The cap itself is allowed: ten cells of the string fill a cap of 1,000,000 bytes, eleven pass it.
  tabellen::Limits small;
  small.max_text_bytes = 1'000'000;
  const auto ten = tabellen::read_workbook(bytes_of(expanding(10)), small);
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(ten->sheets.at(0).cells.size(), 10u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string long_text = "<text:p>" + std::string(100'000, 'y') + "</text:p>";
  // Each case comes to 11 × 100,000 = 1,100,000 bytes, one text above the cap. A repeated text
  // must count once for each cell that shows it, even if it is stored a single time.
  const Case over[] = {
      {"xlsx, eleven cells of one shared string", expanding(11)},
      {"ods, one cell repeated over eleven columns",
       ods_of("<table:table><table:table-row><table:table-cell table:number-columns-repeated=\"11\" "
              "office:value-type=\"string\">" + long_text + "</table:table-cell></table:table-row></table:table>")},
      {"ods, one row repeated eleven times",
       ods_of("<table:table><table:table-row table:number-rows-repeated=\"11\"><table:table-cell "
              "office:value-type=\"string\">" + long_text + "</table:table-cell></table:table-row></table:table>")},
  };
  for (const auto& c : over) {
    auto book = tabellen::read_workbook(bytes_of(c.bytes), small);
    ASSERT_FALSE(book.has_value()) << c.name;
    EXPECT_EQ(book.error().message(),
              "Excel-Datei konnte nicht gelesen werden: die Zellen enthalten zusammen mehr als 1000000 Bytes Text (die "
              "Grenze für eine Liste)")
        << c.name;
  }
  // The legacy reader, a program of its own, keeps the same cap.
  tabellen::Limits tiny;
  // The header text "Name, Vorname" alone is longer than four bytes, so the fixture must pass this
  // cap.
  tiny.max_text_bytes = 4;
  auto legacy = tabellen::read_workbook(bytes_of(fixtures::xls_bytes()), tiny);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_THAT(legacy.error().message(), ::testing::HasSubstr("die Zellen enthalten zusammen mehr als"));
}

TEST(TableFile, SurvivesDamagedWorkbooks) {
  // Every cut of the binary sheet, and damaged bytes all over the legacy stream:
  // each read ends in a workbook or a refusal with its cause, never in a crash (run
  // under ASan), and what is read of a cut sheet is never more than was there.
  const std::string prefix = "Excel-Datei konnte nicht gelesen werden: ";
  // The last entry has to be the filled sheet, because the loop below cuts that entry and expects
  // the damage in sheets[1].
  auto entries = fixtures::xlsb_entries();
  const std::string sheet = entries.back().second;
  // The entries are stored without compression, so the loop rebuilds the package for each cut
  // without deflating anything.
  auto whole_book = tabellen::read_workbook(bytes_of(fixtures::zip(entries, false)));
  ASSERT_TRUE(whole_book.has_value());
  const auto& all_cells = whole_book->sheets.at(1).cells;
  std::size_t refused = 0;
  for (std::size_t cut = 0; cut < sheet.size(); ++cut) {
    entries.back().second = sheet.substr(0, cut);
    auto book = tabellen::read_workbook(bytes_of(fixtures::zip(entries, false)));
    // The cut touches one sheet, so the workbook itself must still open with both sheets in their
    // places.
    ASSERT_TRUE(book.has_value()) << cut;
    ASSERT_EQ(book->sheets.size(), 2u);
    const auto& s = book->sheets[1];
    // A sheet that breaks off inside a record gives up all its cells and states a problem, rather
    // than passing on a part of its rows unnoticed.
    if (!s.readable) {
      ++refused;
      EXPECT_TRUE(s.cells.empty()) << cut;
      EXPECT_FALSE(s.problem.empty()) << cut;
      continue;
    }
    // A cut that falls between two records can pass as a shorter sheet. Its cells must then be the
    // first cells of the whole sheet, in the same order; the size check also keeps the index into
    // all_cells within range.
    ASSERT_LE(s.cells.size(), all_cells.size()) << cut;
    for (std::size_t i = 0; i < s.cells.size(); ++i) {
      EXPECT_EQ(s.cells[i].cell, all_cells[i].cell) << cut;
    }
  }
  // Without this count the loop would also pass if the reader took nearly every cut for a shorter
  // sheet.
  EXPECT_GT(refused, sheet.size() / 2);  // most cuts end inside a record

  const std::string stream = fixtures::xls_stream();
  for (std::size_t at = 0; at < stream.size(); at += 5) {
    std::string damaged = stream;
    // Inverts all bits of one byte in a fresh copy, so the byte is certain to change and damages
    // do not add up. The compound file is built around the damaged stream and is itself intact, so
    // the damage reaches the workbook reader.
    damaged[at] = static_cast<char>(~damaged[at]);
    // The loop moves in steps of 5, so a multiple of 50 comes up once in ten rounds; those rounds
    // still start the real program.
    if (kSanitized && at % 50 != 0) {
      // Under the sanitizers each start of the reader program costs about 0.2 s of
      // processor time (1.3-1.6 s on a loaded machine) and the test ran for more than
      // ten minutes: nine damages in ten are read here, by the same code the program
      // runs, its reply passed through the parent's reader as the program's would be.
      const auto here = tabellen::detail::read_xls(bytes_of(fixtures::compound_file(damaged)), {});
      auto book = tabellen::detail::read_xls_reply(tabellen::detail::xls_reply(here), {});
      if (!book) {
        // Errors at this level carry the bare cause; the translated prefix checked below belongs
        // to the message of read_workbook.
        EXPECT_FALSE(book.error().cause.empty()) << at;
      } else {
        // Whatever the damage, an unreadable sheet must say why.
        for (const auto& s : book->sheets) EXPECT_TRUE(s.readable || !s.problem.empty()) << at;
      }
      continue;
    }
    auto book = tabellen::read_workbook(bytes_of(fixtures::compound_file(damaged)));
    if (!book) {
      EXPECT_TRUE(book.error().message().starts_with(prefix)) << at;
    } else {
      for (const auto& s : book->sheets) EXPECT_TRUE(s.readable || !s.problem.empty()) << at;
    }
  }
  // A cut compound file is never taken for a workbook.
  const std::string whole = fixtures::xls_bytes();
  for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
    auto book = tabellen::read_workbook(bytes_of(whole.substr(0, cut)));
    ASSERT_FALSE(book.has_value()) << cut;
    EXPECT_TRUE(book.error().message().starts_with(prefix)) << cut;
  }
}

namespace {

// Equal sheets, cells compared by their bits so that NaN and -0 count as themselves.
void expect_same_book(const tabellen::Workbook& a, const tabellen::Workbook& b, const std::string& what) {
  // A failed ASSERT returns from this helper and not from the calling test. The size checks come
  // before the loops because both sides are read with the same index.
  ASSERT_EQ(a.sheets.size(), b.sheets.size()) << what;
  for (std::size_t i = 0; i < a.sheets.size(); ++i) {
    const auto &x = a.sheets[i], &y = b.sheets[i];
    EXPECT_EQ(x.name, y.name) << what;
    EXPECT_EQ(x.readable, y.readable) << what;
    EXPECT_EQ(x.problem, y.problem) << what;
    ASSERT_EQ(x.cells.size(), y.cells.size()) << what << " " << x.name;
    for (std::size_t j = 0; j < x.cells.size(); ++j) {
      const auto &p = x.cells[j], &q = y.cells[j];
      EXPECT_EQ(p.row, q.row) << what;
      EXPECT_EQ(p.col, q.col) << what;
      EXPECT_EQ(p.cell.kind, q.cell.kind) << what;
      EXPECT_EQ(p.cell.text, q.cell.text) << what;
      EXPECT_EQ(p.cell.flag, q.cell.flag) << what;
      // With == a NaN would differ from itself and 0.0 would equal -0.0. The number, text and flag
      // are compared for all kinds, so a field that the kind does not use must match too.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.cell.number), std::bit_cast<std::uint64_t>(q.cell.number)) << what;
    }
  }
}

// Sets the variable in this process, from where a reader program started during the object's life
// inherits it. The destructor removes it, since a value left behind would disturb later reads of
// xls files.
struct ChildHook {
  explicit ChildHook(const char* hook) { ::setenv("HW_TEST_XLS_CHILD", hook, 1); }
  ~ChildHook() { ::unsetenv("HW_TEST_XLS_CHILD"); }
};

}  // namespace

// Reads the same bytes twice, through read_workbook with its separate process and through read_xls
// in this one. Any difference would come from the way the cells travel between the processes.
TEST(LegacyReader, TheChildGivesTheCellsFreeXlReads) {
  for (const bool system1904 : {false, true}) {
    const std::string bytes = fixtures::xls_bytes(system1904);
    auto apart = tabellen::read_workbook(bytes_of(bytes));
    ASSERT_TRUE(apart.has_value()) << apart.error().message();
    auto here = tabellen::detail::read_xls(bytes_of(bytes), {});
    ASSERT_TRUE(here.has_value()) << here.error().cause;
    expect_same_book(*apart, *here, system1904 ? "1904" : "1900");
  }
  // A refusal inside the child arrives as FreeXL's cause.
  auto cut = tabellen::read_workbook(bytes_of(fixtures::xls_bytes().substr(0, 600)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(),
            "Excel-Datei konnte nicht gelesen werden: die Verbunddatei ist abgeschnitten (FreeXL-Fehler -8)");
}

TEST(LegacyReader, ARepliedWorkbookArrivesUnchanged) {
  tabellen::Workbook book;
  tabellen::Sheet odd;
  odd.name = "Bl\xe4tter";  // Windows-1252, not UTF-8
  // The values are ones a text-based reply could easily lose: a byte that is not UTF-8, a negative
  // zero, a NaN with a payload and a number that needs 17 digits. Row 4000 stands before row 2, so
  // the order must be kept and not sorted.
  odd.cells = {{0, 0, tabellen::Cell::of_text("caf\xe9")},
               {0, 1, tabellen::Cell::of_number(-0.0)},
               {0, 2, tabellen::Cell::of_number(std::nan("7"))},
               {1, 0, tabellen::Cell::of_bool(true)},
               {1, 1, tabellen::Cell::of_error("#N/A")},
               {4000, 16383, tabellen::Cell::of_date_text("2024-01-01")},
               {2, 0, tabellen::Cell::of_number(0.1 + 0.2)}};
  tabellen::Sheet broken;
  broken.name = "kaputt";
  broken.readable = false;
  broken.problem = "cell B7: an invalid number (FreeXL error -19)";
  // The default sheet adds the case without a name and without cells.
  book.sheets = {odd, broken, tabellen::Sheet{}};
  auto back = tabellen::detail::read_xls_reply(tabellen::detail::xls_reply(book), {});
  ASSERT_TRUE(back) << back.error().cause;
  expect_same_book(book, *back, "reply");

  tabellen::Limits two;
  // The first sheet has seven cells. The parent applies the limits to the reply itself, so it
  // refuses the surplus even though the reply is well formed.
  two.max_cells = 2;
  auto over = tabellen::detail::read_xls_reply(tabellen::detail::xls_reply(book), two);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().fatal);
  // A refusal travels the same way as a workbook, and both its cause and its fatal mark must
  // survive the trip.
  const tabellen::detail::Read<tabellen::Workbook> refused = tabellen::detail::broken("no workbook stream", true);
  auto failed = tabellen::detail::read_xls_reply(tabellen::detail::xls_reply(refused), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().cause, "no workbook stream");
  EXPECT_TRUE(failed.error().fatal);
}

TEST(LegacyReader, AChildThatCrashesHangsOrBabblesIsAnErrorOfThatFile) {
  const std::string prefix = "Excel-Datei konnte nicht gelesen werden: ";
  tabellen::Limits quick;
  // Without a short limit the hanging child would hold up the test for the default time. The 300
  // milliseconds appear in the message as 0.3 s.
  quick.max_xls_time = std::chrono::milliseconds(300);
  struct Case {
    const char* hook;
    std::string message;
    tabellen::Limits limits;
  };
  const std::vector<Case> cases{
      {"abort", prefix + "der Leseprozess ist abgestürzt", {}},
      {"hang", prefix + "das Lesen dauerte länger als 0.3 s", quick},
      {"garbage", prefix + "unlesbare Antwort des Leseprozesses: EOF while parsing a list at line 1 column 12", {}},
  };
  TempDir dir;
  fixtures::write_file(dir / "liste.xls", fixtures::xls_bytes());
  for (const auto& c : cases) {
    {
      // The hook lives only inside the inner block, so the read after it starts an undisturbed
      // child. That read shows that the failure stayed with the one file.
      ChildHook hook(c.hook);
      auto book = tabellen::read_workbook(bytes_of(fixtures::xls_bytes()), c.limits);
      ASSERT_FALSE(book) << c.hook;
      EXPECT_EQ(book.error().message(), c.message) << c.hook;
      EXPECT_EQ(error_of(tabellen::read_table_file((dir / "liste.xls").string(), c.limits)), c.message) << c.hook;
    }
    // This process lives on and reads the same file again.
    auto again = tabellen::read_table_file((dir / "liste.xls").string());
    ASSERT_TRUE(again) << c.hook << ": " << again.error().message();
    EXPECT_TRUE(again->starts_with("\"Name, Vorname\";Betrag")) << c.hook;
  }
  // The text for a crash is produced in the interface language as well.
  Language en("en");
  ChildHook hook("abort");
  EXPECT_EQ(tabellen::read_workbook(bytes_of(fixtures::xls_bytes())).error().message(),
            "Could not read Excel file: the reading process crashed");
}
