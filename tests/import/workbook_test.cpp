/*
 * Writes question tables as XLSX, reads them back and compares the result, and checks how stored
 * questions become rows of such a table. Two tests write into the fixture's temporary directory
 * and read the file again through tabellen, as rows to import or as raw cells addressed by
 * zero-based row and column. The third needs no file and compares what table_row_of returns.
 * Headings, type labels and the decimal sign depend on a language code, so many expectations have
 * a German and an English form.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"
#include "import/tabelle.hpp"
#include "support.hpp"
#include "tabellen/tabellen.hpp"

namespace hw::import::test {
namespace {

using nlohmann::json;

class Workbook : public ImportTest {
 protected:
  hw::test::TempDir dir_{"hw-import-wb-"};

  // Parses the bytes that reached the disk. A failure is recorded without ending the test and
  // yields a workbook with no sheets, so the sheet list needs a check before it is indexed.
  tabellen::Workbook read_back(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto wb = tabellen::read_workbook(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(wb) << wb.error().message();
    return wb ? *wb : tabellen::Workbook{};
  }
  // Searches the sheet's list of cells and returns a pointer into it, or null when nothing stands
  // at that place. The sheet must outlive the pointer.
  static const tabellen::Cell* cell(const tabellen::Sheet& s, std::uint32_t row, std::uint32_t col) {
    for (const auto& c : s.cells)
      if (c.row == row && c.col == col) return &c.cell;
    return nullptr;
  }
};

TEST_F(Workbook, TheTemplateReadsBackAsItsNineQuestions) {
  for (const std::string lang : {"de", "en"}) {
    const auto path = dir_ / ("vorlage-" + lang + ".xlsx");
    ASSERT_TRUE(import_table_template(path, lang));
    auto csv = tabellen::read_table_file(path.string());
    ASSERT_TRUE(csv) << csv.error().message();
    auto rows = import_preview("auto", *csv);
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> types;
    for (const auto& r : *rows) {
      EXPECT_TRUE(r.valid) << lang << ": " << show(r);
      types.push_back(r.qtype);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"mc_single", "mc_multi", "poll", "open", "numeric", "order", "scale",
                                               "wordcloud", "ranking"}))
        << lang;
    ASSERT_EQ(rows->size(), 9u);
    // The tolerance must be the number 0.05 in both languages although the German sheet holds the
    // text 0,05, so the decimal comma is covered too. Question 4 stands in sheet row 5, since row
    // 0 holds the headings.
    EXPECT_EQ(options_of(rows->at(4)), (json{{"answer", 9.81}, {"tolerance", 0.05}, {"unit", "m/s²"}})) << lang;
    EXPECT_EQ(rows->at(0).time_budget_s, 60);
    EXPECT_EQ(rows->at(0).solution_md, "$R = U / I = 5\\,\\Omega$");
    EXPECT_EQ(rows->at(0).tags, lang == "en" ? "electrical engineering" : "elektrotechnik");
    EXPECT_EQ(options_of(rows->at(3))["accept"].size(), 2u);

    const auto wb = read_back(path);
    ASSERT_EQ(wb.sheets.size(), 2u);
    EXPECT_EQ(wb.sheets[0].name, lang == "en" ? "Questions" : "Fragen");
    EXPECT_EQ(wb.sheets[1].name, lang == "en" ? "Notes" : "Hinweise");
    EXPECT_EQ(cell(wb.sheets[1], 11, 0)->text, lang == "en" ? "Not in the table" : "Nicht in der Tabelle");
    EXPECT_EQ(cell(wb.sheets[0], 0, 15)->text, lang == "en" ? "Solution" : "Lösung");
    EXPECT_EQ(cell(wb.sheets[0], 5, 16)->text, lang == "en" ? "0.05" : "0,05");  // text, not a number
    EXPECT_EQ(cell(wb.sheets[0], 1, 19)->kind, tabellen::CellKind::number);
  }
  // Just the exact code en selects English; another case, a region suffix, another language or an
  // empty code gives the German template.
  for (const std::string lang : {"EN", "en-US", "fr", ""}) {
    const auto path = dir_ / "vorlage.xlsx";
    ASSERT_TRUE(import_table_template(path, lang));
    const auto wb = read_back(path);
    ASSERT_FALSE(wb.sheets.empty());
    EXPECT_EQ(wb.sheets[0].name, "Fragen") << lang;
    EXPECT_EQ(cell(wb.sheets[0], 1, 0)->text, "Einfachauswahl") << lang;
  }
}

TEST_F(Workbook, RowsCellsAndFailures) {
  TableRow full;
  full.type_label = "Rangfolge";
  full.title = "Viele";
  // Two answers more than the sheet has columns for: they run from 3 to 14, so e1 lands in column
  // 3 and e12 in column 14, and e13 must not spill into column 15, the solution.
  for (int i = 1; i <= 14; ++i) full.answers.push_back("e" + std::to_string(i));
  full.time = 90;
  TableRow blank;  // leaves a blank row behind
  TableRow last;
  last.title = "Letzte";
  const auto path = dir_ / "export.xlsx";
  ASSERT_TRUE(write_workbook(path, "en", {full, blank, last}, false));
  const auto wb = read_back(path);
  ASSERT_EQ(wb.sheets.size(), 1u);
  const auto& s = wb.sheets[0];
  EXPECT_EQ(cell(s, 0, 3)->text, "Answer 1");
  EXPECT_EQ(cell(s, 1, 14)->text, "e12");
  EXPECT_EQ(cell(s, 1, 15), nullptr);
  EXPECT_EQ(cell(s, 1, 19)->number, 90);
  EXPECT_EQ(cell(s, 2, 1), nullptr);
  EXPECT_EQ(cell(s, 3, 1)->text, "Letzte");
  EXPECT_EQ(cell(s, 3, 19), nullptr);

  ASSERT_TRUE(write_workbook(path, "de", {}, false));
  // Writing over export.xlsx must also remove the cells of the earlier, longer table.
  EXPECT_EQ(read_back(path).sheets[0].cells.size(), 21u);  // the header row only

  // The language of messages is a global setting, separate from the one passed for the sheet; the
  // de below must not turn the message German.
  i18n::set_language("en");
  const auto missing = write_workbook(dir_ / "fehlt" / "x.xlsx", "de", {}, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("Could not write XLSX: ")) << missing.error().message();
  // A target that cannot be replaced stays as it was, and no temporary file is left.
  std::filesystem::create_directories(dir_ / "ordner.xlsx" / "inhalt");
  EXPECT_FALSE(write_workbook(dir_ / "ordner.xlsx", "de", {}, false));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "ordner.xlsx" / "inhalt"));
  std::size_t files = 0;
  // The iteration does not descend, so inhalt is not counted, while a leftover temporary file
  // would raise the total.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2u) << "export.xlsx and ordner.xlsx only";
}

TEST_F(Workbook, StoredQuestionsAsTableRows) {
  struct Case {
    std::string qtype;
    std::string options;
    std::string lang;
    std::optional<std::vector<std::string>> answers;  // none: skipped
    std::string solution = "";
    std::string tolerance = "";
    std::string unit = "";
  };
  const std::string abc = R"([{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}])";
  // Correct choices get a star. A scale puts its end labels into the answers and its range into
  // the solution, so -2 to 2 reads -2-2, while equal ends fall back to 1-5. An order question
  // follows correct_order and drops the unknown id x, giving C, A, B. A negative budget total
  // becomes 100. A poll with an image, a scale with statements and a formula with variables give
  // no row; an empty image text does not count as an image.
  const std::vector<Case> cases = {
      {"mc_multi", R"({"choices":)" + abc + R"(,"correct":["a","c"]})", "de", std::vector<std::string>{"*A", "B", "*C"}},
      {"poll", R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B","image":"media/x.png"}]})", "de",
       std::nullopt},
      {"poll", R"({"choices":[{"id":"a","text_md":"A","alt":"x"},{"id":"b","text_md":"B","image":""}]})", "de",
       std::vector<std::string>{"A", "B"}},
      {"numeric", R"({"answer":2.5,"tolerance":0.1,"unit":"m"})", "de", std::vector<std::string>{}, "2,5", "0,1", "m"},
      {"numeric", R"({"answer":2.5,"tolerance":0.1,"unit":"m"})", "en", std::vector<std::string>{}, "2.5", "0.1", "m"},
      {"numeric", R"({"answer":2.5,"tolerance":0,"unit":7})", "EN", std::vector<std::string>{}, "2,5", "", ""},
      {"numeric", "kein json", "de", std::vector<std::string>{}, "0"},
      {"estimate", R"({"reference":null,"unit":"kg"})", "de", std::vector<std::string>{}, "", "", "kg"},
      {"scale", R"({"min":-2,"max":2,"label_min":"nein"})", "de", std::vector<std::string>{"nein", ""}, "-2-2"},
      {"scale", R"({"min":3,"max":3})", "de", std::vector<std::string>{"", ""}, "1-5"},
      {"scale", R"({"statements":[{"id":"a","text_md":"x"}]})", "de", std::nullopt},
      {"order", R"({"items":)" + abc + R"(,"correct_order":["c","a","x","b"]})", "de",
       std::vector<std::string>{"C", "A", "B"}},
      {"budget", R"({"items":)" + abc + R"(,"total":-5})", "de", std::vector<std::string>{"A", "B", "C"}, "100"},
      {"wordcloud", R"({"max_words":4})", "de", std::vector<std::string>{}, "4"},
      {"ideas", "{}", "de", std::vector<std::string>{}, "3"},
      {"open", R"({"accept":["x","y"]})", "de", std::vector<std::string>{}, "x | y"},
      {"formula", R"({"answers":["x^2","x*x"]})", "de", std::vector<std::string>{}, "x^2 | x*x"},
      {"formula", R"({"answers":["x^2"],"variables":["x"]})", "de", std::nullopt},
      {"matching", "{}", "de", std::nullopt},
      {"cloze", "{}", "de", std::nullopt},
      {"info", "{}", "de", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = table_row_of({c.qtype, "T", "B", c.options, "M", "tags", 30}, c.lang);
    // Both sides must agree on whether there is a row, so once r holds a value, c.answers does too
    // and can be dereferenced.
    ASSERT_EQ(r.has_value(), c.answers.has_value()) << c.qtype << " " << c.options;
    if (!r) continue;
    EXPECT_EQ(r->answers, *c.answers) << c.qtype << " " << c.options;
    EXPECT_EQ(r->solution, c.solution) << c.qtype << " " << c.options;
    EXPECT_EQ(r->tolerance, c.tolerance) << c.qtype << " " << c.options;
    EXPECT_EQ(r->unit, c.unit) << c.qtype << " " << c.options;
    EXPECT_EQ(r->time, 30);
    EXPECT_EQ(r->model_answer, "M");
  }
  EXPECT_EQ(table_row_of({"mc_single", "T", "", "{}", "", "", std::nullopt}, "en")->type_label, "Single choice");
  EXPECT_EQ(table_row_of({"mc_single", "T", "", "{}", "", "", std::nullopt}, "EN")->type_label, "Einfachauswahl");
}

}  // namespace
}  // namespace hw::import::test
