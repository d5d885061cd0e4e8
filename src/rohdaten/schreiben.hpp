// The files of the results export: one table as CSV text (UTF-8 with byte order mark,
// ";" between fields, CR LF after every record) and the three tables as an XLSX
// workbook, one worksheet per table. Both write through a temporary file beside the
// target that is renamed over it, so a reader never sees half a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "rohdaten/rohdaten.hpp"

namespace hw::rohdaten {

// Whether participants fill the column (their labels, answers, file names and answer
// groups): there a text a spreadsheet would run (util::csv::formula_like) is written with
// an apostrophe in front, in this export's CSV and the read API's alike.
bool participant_column(std::string_view column);

// The CSV text of `table`. Reals use the decimal separator of the interface language.
// A text a spreadsheet would run as a formula gets an apostrophe in front in the
// columns participants fill (their labels, answers, file names and answer groups).
// Failure: `invalid` "CSV-Kodierung fehlgeschlagen: ..." when the text is no UTF-8.
Result<std::string> write_csv(const ExportTable& table);

// The same text written to `path` while it is formatted, in pieces (the whole text is
// never held), through a temporary file that is flushed and renamed over `path`.
// Failures: those of write_csv and write_text_file; the file at `path` is then unchanged.
Result<void> write_csv_file(const ExportTable& table, const std::filesystem::path& path);

// Writes `bytes` to `path`, replacing the file. Failure: `invalid` "CSV nicht
// schreibbar: <cause>"; the file at `path` is then unchanged.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view bytes);

// The workbook of `tables` at `path`, written row by row (memory does not grow with the
// rows); texts are always string cells, never formulas. Failure: `invalid` "XLSX konnte
// nicht geschrieben werden: <cause>"; the file at `path` is then unchanged.
Result<void> write_xlsx(const std::vector<ExportTable>& tables, const std::filesystem::path& path);

// The CSV file of write_csv_file written while its rows come: blocks of rows are
// formatted on a few threads while the blocks before them are written in order, so
// memory holds a few blocks, never the text or the table. Nothing is at `path` until
// `commit` renames the temporary file over it; a writer dropped without a commit leaves
// no file behind. Failures as write_csv_file's.
class CsvFile {
 public:
  static Result<CsvFile> create(const std::filesystem::path& path, const std::vector<std::string>& columns);
  CsvFile(CsvFile&&) noexcept;
  CsvFile& operator=(CsvFile&&) noexcept;
  ~CsvFile();
  // Takes the row's cells.
  Result<void> row(ExportRow& row);
  Result<void> commit();

  struct State;

 private:
  friend Result<void> write_csv_file(const ExportTable& table, const std::filesystem::path& path);
  explicit CsvFile(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The workbook of write_xlsx written while its rows come: the sheets in the order they
// are begun, each one's rows in order (a row is on disk once the next begins), every
// column as wide as its widest cell so far. Nothing is at `path` until `commit`; a
// writer dropped without a commit leaves no file behind. Failures as write_xlsx's.
class XlsxFile {
 public:
  static Result<XlsxFile> create(const std::filesystem::path& path);
  XlsxFile(XlsxFile&&) noexcept;
  XlsxFile& operator=(XlsxFile&&) noexcept;
  ~XlsxFile();
  // Ends the sheet before (its widths) and begins the next with its header row.
  Result<void> sheet(const std::string& name, const std::vector<std::string>& columns);
  Result<void> row(const ExportRow& row);
  Result<void> commit();

  struct State;

 private:
  explicit XlsxFile(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A cell's text as the XLSX writer stores it: whole up to 32,767 characters; longer,
// a fixed note in column `skizze_svg` and the first 32,767 characters elsewhere.
std::string xlsx_text(std::string_view column, const std::string& text);

}  // namespace hw::rohdaten
