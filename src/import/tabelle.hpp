// The question table: one question per row under a header of column names in German or
// English. Its columns and their header aliases, the type labels, the reading of one
// row into a checked preview row, the workbook writer, the template and the table form
// of a stored question. Pure functions but for write_workbook and
// import_table_template, which write the file at their path; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "import/import.hpp"
#include "question/types.hpp"

namespace hw::import {

// The kind of a column; `answer` is 1 to 12 for Kind::answer.
struct TableColumn {
  enum class Kind { type, title, question, answer, solution, tolerance, unit, model_answer, time, tags };
  Kind kind = Kind::type;
  int answer = 0;
  bool operator==(const TableColumn&) const = default;
};

// One data row as read, every cell trimmed; missing columns give empty texts.
struct TableCells {
  std::string type_label;
  std::string title;
  std::string question;
  std::vector<std::pair<int, std::string>> answers;  // (answer number, text), non-empty, sorted stably
  std::string solution;
  std::string tolerance;
  std::string unit;
  std::string model_answer;
  std::string time;
  std::string tags;
};

// One row as written: to the 21 columns in their fixed order; answers past the twelfth
// are not written, empty texts leave blank cells, the time is a number cell.
struct TableRow {
  std::optional<std::int64_t> time;
  std::string type_label;
  std::string title;
  std::string question;
  std::vector<std::string> answers;
  std::string solution;
  std::string tolerance;
  std::string unit;
  std::string model_answer;
  std::string tags;
};

// The column a header cell names (case, "ö"/"oe", "_"/"-" and runs of white space do not
// matter), or none.
std::optional<TableColumn> column_from_header(std::string_view cell);

// The question type a Type cell names (trimmed, lower-cased, then looked up), or none.
std::optional<question::QuestionType> typ_von(std::string_view label);

// The label the table writes for a stored type: English for `lang` exactly "en", else
// German; none for a type the table cannot hold.
std::optional<std::string_view> type_label(question::QuestionType type, std::string_view lang);

// A decimal number with "," or "." as decimal mark; none for anything else, also for
// values that are not finite.
std::optional<double> parse_decimal(std::string_view text);

// One data row (row number `row`, the header being row 1) as a checked preview row;
// a cell it cannot read makes an error row naming the row.
ImportPreviewRow parse_row(const TableCells& cells, std::int64_t row);

// The table path of the preview: CSV text (line ends LF) with the delimiter guessed from
// its first non-blank line, a header row, then the data rows. Fails with "CSV: " and the
// reader's error, or the first-row message without a Title or Question column.
Result<std::vector<ImportPreviewRow>> read_table(std::string_view text);

// The header texts of the 21 columns in the table language.
std::vector<std::string> header_texts(std::string_view lang);

// A number as the table writes it: shortest form, a decimal comma unless `lang` is "en".
std::string number_cell(double v, std::string_view lang);

// The twelve (column, meaning) pairs of the notes sheet, its header first.
std::vector<std::pair<std::string, std::string>> notes_rows(std::string_view lang);

// The nine sample rows of the template.
std::vector<TableRow> template_rows(std::string_view lang);

// Writes the question sheet (and with `with_notes` the notes sheet) to a temporary file
// beside `path` and renames it over `path`; a failure leaves an existing file as it was
// and is `invalid` "XLSX konnte nicht geschrieben werden: <cause>".
Result<void> write_workbook(const std::filesystem::path& path, std::string_view lang,
                            const std::vector<TableRow>& rows, bool with_notes);

// The template: the sample rows with the notes sheet.
Result<void> import_table_template(const std::filesystem::path& path, std::string_view lang);

// A stored question as the export reads it.
struct StoredQuestion {
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::string tags;
  std::optional<std::int64_t> time_budget_s;
};

// The table row of a stored question, or none when the table has no form for it (its
// type, images in its choices or items, scale statements, formula variables).
std::optional<TableRow> table_row_of(const StoredQuestion& q, std::string_view lang);

}  // namespace hw::import
