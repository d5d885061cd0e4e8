// The files of the results export: one table as CSV text (UTF-8 with byte order mark,
// ";" between fields, CR LF after every record) and the three tables as an XLSX
// workbook, one worksheet per table. Both write through a temporary file beside the
// target that is renamed over it, so a reader never sees half a file.
#pragma once

#include <filesystem>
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

// A cell's text as the XLSX writer stores it: whole up to 32,767 characters; longer,
// a fixed note in column `skizze_svg` and the first 32,767 characters elsewhere.
std::string xlsx_text(std::string_view column, const std::string& text);

}  // namespace hw::rohdaten
