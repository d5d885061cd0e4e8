/*
 * Follows a participant list from a file to the course. A text file or workbook is read into
 * delimited UTF-8 text, the text is previewed, a column map picks names and details out of it, and
 * the entries are inserted, passing over people already present. Workbooks become
 * semicolon-separated text first, so the later steps handle a single format. The tests without a
 * store cover the text steps one by one, and one test runs a workbook through the whole chain.
 */
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/courses/courses.hpp"
#include "text/text.hpp"

namespace hw::store {
namespace {

using courses::ColumnMap;
using courses::ImportEntry;

// Owns a fresh directory for the lifetime of the object and removes it with its content
// afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X in place, so the template has to be a writable string; `dir_`
    // takes the name only after that.
    std::string tmpl = (std::filesystem::temp_directory_path() / "hw-courses-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name, const std::string& bytes) const {
    auto p = (dir_ / name).string();
    // Binary mode keeps line ends and non-UTF-8 bytes exactly as given. The stream is a temporary,
    // so the file is closed before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Builds a path without creating anything, for a file that another library writes or that has to
  // be missing.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

TEST(ListImport, DelimiterFromTheFirstLineOutsideQuotes) {
  struct Case {
    std::string text;
    char delimiter;
  } cases[] = {
      {"a;b,c\n1;2", ','},      // a tie gives ','
      {"a;b;c\n1,2,3,4", ';'},  // only the first line counts
      {"abc", ','},
      {"", ','},
      {"\xEF\xBB\xBF" "a;b\n", ';'},
      {"\"M\xC3\xBCller, Hans\";x\n", ';'},  // a converted workbook: the comma is inside quotes
      {"a,b\r\nc;d;e;f", ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(courses::sniff_delimiter(c.text), c.delimiter);
  }
}

TEST(ListImport, TabSeparatedListsKeepTheirColumns) {
  // The header has two tabs and no comma, so the tab is chosen and the comma in the last name does
  // not split the field.
  const std::string text = "Nachname\tVorname\tMail\nM\xC3\xBCller, Dr.\tHans\th@x\n";
  auto p = courses::csv_preview(text);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->headers, (std::vector<std::string>{"Nachname", "Vorname", "Mail"}));
  // The map names the columns for last name, first name, reference, mail and note. An entry holds
  // name, reference, mail, note and source.
  auto e = courses::csv_extract(text, ColumnMap{0, 1, std::nullopt, 2, std::nullopt});
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(*e, (std::vector<ImportEntry>{{"M\xC3\xBCller, Dr. Hans", std::nullopt, "h@x", std::nullopt, std::nullopt}}));
}

TEST(ListImport, PreviewKeepsEightRowsAndCountsAll) {
  // Two byte order marks in a row are both removed, or the first header would not equal "Name".
  // The blanks around the second header stay, as the preview does not trim.
  std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF" "Name; Mail \n";
  // Row 3 has a single field, which the preview shows as a shorter row without padding it.
  for (int i = 1; i <= 10; ++i) text += " P" + std::to_string(i) + (i == 3 ? "" : ";x") + "\r\n";
  // The blank line does not count. The quoted field with a line break belongs to one row, so ten
  // rows and this one give the total of 11.
  text += "\n\"Zeile\nmit Umbruch\";\"a\"\"b\"\n";
  auto p = courses::csv_preview(text);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->headers, (std::vector<std::string>{"Name", " Mail "}));
  ASSERT_EQ(p->rows.size(), courses::kPreviewRows);
  EXPECT_EQ(p->rows[0], (std::vector<std::string>{" P1", "x"}));
  EXPECT_EQ(p->rows[2], (std::vector<std::string>{" P3"}));
  EXPECT_EQ(p->total, 11u);

  auto one = courses::csv_preview("Nur;Kopf");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->headers.size(), 2u);
  EXPECT_TRUE(one->rows.empty());
  EXPECT_EQ(one->total, 0u);
  EXPECT_TRUE(courses::csv_extract("Nur;Kopf", ColumnMap{})->empty());
  EXPECT_TRUE(courses::csv_preview("")->headers.empty());

  auto bad = courses::csv_preview("a;b\n\"offen;x\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), ErrorCode::invalid);
  EXPECT_TRUE(bad.error().message().starts_with("CSV konnte nicht gelesen werden: line 2")) << bad.error().message();
}

TEST(ListImport, ExtractJoinsNamesAndTrimsFields) {
  // Name parts are joined as last name, blank, first name; one part alone stands without an extra
  // blank. The row with only a reference has no name and is dropped, and "Kurz" shows that missing
  // columns count as empty.
  const std::string text =
      "Nachname;Vorname;Matrikel;Mail;Notiz\n"
      " M\xC3\xBCller ; Hans ;  4711 ; m@x ;\n"
      ";Hans;;;\n"
      " ; ;1;;\n"
      "Kurz\n"
      "Berg;;  ;;n\n";
  ColumnMap map{0, 1, 2, 3, 4};
  auto e = courses::csv_extract(text, map);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(*e, (std::vector<ImportEntry>{
                    {"M\xC3\xBCller Hans", "4711", "m@x", std::nullopt, std::nullopt},
                    {"Hans", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                    {"Kurz", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                    {"Berg", std::nullopt, std::nullopt, "n", std::nullopt},
                }));
  // No row reaches column 9, so no row has a name and the result is empty without an error.
  EXPECT_TRUE(courses::csv_extract(text, ColumnMap{9, std::nullopt, std::nullopt, std::nullopt, std::nullopt})->empty());
}

// A separate suite name is needed because GoogleTest does not allow TEST and TEST_F in one suite,
// and `ListImport` already uses TEST.
class ListImportStore : public testing::StoreTest {};

TEST_F(ListImportStore, PassesOverNamesAndReferencesAlreadyThere) {
  auto c = add_course("K");
  exec("INSERT INTO participants (course_id, display_name, import_ref) VALUES (" + std::to_string(c) +
       ", 'ANNA MUSTER', ' S-1 '), (" + std::to_string(c) + ", 'anna berg', NULL)");
  // Names match regardless of case and spacing, references regardless of case and outer blanks.
  // That leaves Ben, Dora and the first spelling of the last name, three new rows; the others
  // repeat a row, repeat an earlier entry or have no name.
  std::vector<ImportEntry> entries = {
      {"Anna Muster", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" anna \t muster ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Anna  Berg", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Neu", std::string("s-1"), std::nullopt, std::nullopt, std::nullopt},  // reference already there
      {"  Ben  Kurz ", std::string(" 42 "), std::string(" "), std::string(" nb "), std::string(" Liste ")},
      {"Cem", std::string("42"), std::nullopt, std::nullopt, std::nullopt},  // same reference earlier in the list
      {"ben kurz", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Dora", std::string("   "), std::nullopt, std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\xC3\x9C" "BEL", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"\xC3\xBC" "bel", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // full lower-casing
  };
  auto n = participants_import_list(store(), c, entries);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 3u);
  auto list = *participant_list(store(), c);
  ASSERT_EQ(list.size(), 5u);
  const auto& ben = list[2];
  // Outer blanks go but the double blank inside stays: the collapsed form serves for comparison
  // and is not stored.
  EXPECT_EQ(ben.display_name, "Ben  Kurz");
  EXPECT_EQ(ben.import_ref, "42");
  EXPECT_FALSE(ben.email);
  EXPECT_EQ(ben.note, "nb");
  // The source is stored as given, while name, reference and note are trimmed and a blank mail
  // becomes none.
  EXPECT_EQ(ben.source, " Liste ");
  EXPECT_TRUE(ben.active);
  EXPECT_EQ(list[3].display_name, "Dora");
  EXPECT_FALSE(list[3].import_ref);

  auto missing = participants_import_list(store(), c + 10, entries);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);
  // The refused import added nothing: two rows from the set-up and three from the first import.
  EXPECT_EQ(count("SELECT count(*) FROM participants"), 5);
}

TEST(ListFiles, TextFilesDecodeAndLoseTheirByteOrderMark) {
  TempFolder dir;
  // The bytes are not valid UTF-8 and are read as Windows-1252, where FC is ü and 80 is the euro
  // sign.
  auto latin = courses::read_table_file(dir.file("liste.csv", "Name;Betrag\nJ\xFCrgen;5 \x80\n"));
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, "Name;Betrag\nJ\xC3\xBCrgen;5 \xE2\x82\xAC\n");
  auto utf8 = courses::read_table_file(dir.file("liste.txt", "\xEF\xBB\xBF" "Name\nZo\xC3\xAB\n"));
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, "Name\nZo\xC3\xAB\n");
  auto none = courses::read_table_file(dir.path("fehlt.csv"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("Datei nicht lesbar: ")) << none.error().message();
}

TEST_F(ListImportStore, WorkbookThroughAllFourSteps) {
  TempFolder dir;
  const std::string path = dir.path("liste.xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  // The first sheet stays empty, so the reader has to go on to the first one with content.
  workbook_add_worksheet(wb, "Leer");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Liste");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  worksheet_write_string(ws, 0, 0, "Name, Vorname", nullptr);
  worksheet_write_string(ws, 0, 1, "Matrikel", nullptr);
  worksheet_write_string(ws, 0, 2, "Seit", nullptr);
  worksheet_write_string(ws, 1, 0, "M\xC3\xBC" "ller, Hans", nullptr);
  worksheet_write_number(ws, 1, 1, 12345.0, nullptr);
  lxw_datetime day = {2024, 1, 1, 0, 0, 0};
  worksheet_write_datetime(ws, 1, 2, &day, date);
  worksheet_write_string(ws, 2, 0, "Berg, Anna", nullptr);
  worksheet_write_number(ws, 2, 1, 2.5, nullptr);
  // Closing writes the file and frees the workbook, so it has to happen before the file is read.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  auto text = courses::read_table_file(path);
  ASSERT_TRUE(text) << text.error().message();
  // Fields with a comma are quoted, so the semicolon wins when the delimiter is guessed. The
  // number 12345.0 loses its decimals, the date appears as its Excel day number, and the missing
  // last cell still leaves its separator.
  EXPECT_EQ(*text, "\"Name, Vorname\";Matrikel;Seit\n\"M\xC3\xBCller, Hans\";12345;45292\n\"Berg, Anna\";2.5;\n");

  auto preview = courses::csv_preview(*text);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->headers, (std::vector<std::string>{"Name, Vorname", "Matrikel", "Seit"}));
  EXPECT_EQ(preview->total, 2u);

  // Column 0 already holds the full name, so no first-name column is mapped.
  auto entries = courses::csv_extract(*text, ColumnMap{0, std::nullopt, 1, std::nullopt, std::nullopt});
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "M\xC3\xBCller, Hans");
  EXPECT_EQ((*entries)[0].import_ref, "12345");

  auto c = add_course("K");
  EXPECT_EQ(*participants_import_list(store(), c, *entries), 2u);
  // Running the same list again adds nobody, since each name and reference is now present.
  EXPECT_EQ(*participants_import_list(store(), c, *entries), 0u);
}

TEST(ListFiles, WorkbookWithoutFilledSheet) {
  TempFolder dir;
  const std::string path = dir.path("leer.xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  // The workbook has a sheet, named by the library's default, but no filled cell, which is
  // reported as an error and not read as an empty list.
  workbook_add_worksheet(wb, nullptr);
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  auto r = courses::read_table_file(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Die Excel-Datei enthält kein befülltes Blatt");
}

TEST(ListImport, NameKey) {
  EXPECT_EQ(courses::name_key("  M\xC3\xBCller \t HANS  "), "m\xC3\xBCller hans");
  // An em space and a no-break space count as white space too, not just the ASCII blanks.
  EXPECT_EQ(text::collapse_white_space("\xE2\x80\x83" "a \n b\xC2\xA0"), "a b");
}

}  // namespace
}  // namespace hw::store
