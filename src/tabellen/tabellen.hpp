// Table files: the one reader of spreadsheet workbooks and text tables that every
// importer shares. The format is recognised by the content, never by the file
// name: zip packages holding an Excel workbook (XML or binary form) or an
// OpenDocument spreadsheet, compound files holding a legacy Excel workbook, and
// anything else as text. Every function is a pure function of its input and may
// run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::tabellen {

// What a cell holds. Dates and times that a workbook keeps as serial day numbers
// (Excel's own forms) are numbers; OpenDocument keeps them as ISO text, which is
// `date_text`. `error` holds the spreadsheet's error code, such as "#DIV/0!".
enum class CellKind { empty, text, number, boolean, error, date_text };

struct Cell {
  CellKind kind = CellKind::empty;
  std::string text;     // text, error code or ISO date text
  double number = 0.0;  // number
  bool flag = false;    // truth value

  static Cell of_text(std::string s);
  static Cell of_number(double v);
  static Cell of_bool(bool b);
  static Cell of_error(std::string code);
  static Cell of_date_text(std::string iso);
  bool operator==(const Cell&) const = default;
};

// A cell with its 0-based position.
struct SheetCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  Cell cell;
};

// One sheet in workbook order: its name, its cells that hold a value (empty cells
// and empty texts are left out), and whether it could be read at all; for a sheet
// that could not, why (naming the cell where one is to blame).
struct Sheet {
  std::string name;
  std::vector<SheetCell> cells;
  bool readable = true;
  std::string problem;
};

struct Workbook {
  std::vector<Sheet> sheets;
};

// Upper bounds that keep hostile files from exhausting memory and time. The
// defaults fit every genuine participant list (at most 24,000 people) by a wide
// margin; sheets are read as they unpack, so memory follows these cell counts and
// the text they hold, not the size of the file (a shared string counts in every cell
// that shows it).
struct Limits {
  std::size_t max_file_bytes = 50u * 1024 * 1024;   // the file as read from disk
  std::size_t max_entry_bytes = 128u * 1024 * 1024; // one unpacked zip entry
  std::size_t max_unpacked_bytes = 256u * 1024 * 1024;  // all unpacked entries together
  std::size_t max_cells = 200'000;                 // cells with a value, whole workbook
  std::size_t max_text_bytes = 32u * 1024 * 1024;  // the text of all those cells together
  std::uint64_t max_range_cells = 2'000'000;       // rows x columns of a sheet written as CSV
  std::chrono::milliseconds max_xls_time{30'000};  // reading a legacy (.xls) workbook
};

// The kind of content, from its first bytes alone.
enum class FileKind { zip, compound, text };
FileKind detect_kind(std::span<const unsigned char> bytes);

// Opens a workbook from its bytes (a zip package or a compound file). Sheets that
// fail to read are kept with `readable` false and their `problem`. Failure (format not recognised,
// broken package, a limit exceeded): `invalid` with "Excel-Datei konnte nicht
// gelesen werden" / "Could not read Excel file", ": " and the cause.
Result<Workbook> read_workbook(std::span<const unsigned char> bytes, const Limits& limits = {});

// The first readable sheet with at least one cell, or nullptr.
const Sheet* first_filled_sheet(const Workbook& workbook);

// The text of a cell in CSV form: empty for an empty cell, text, error codes and
// ISO dates unchanged, "true"/"false", and numbers in their shortest form that
// reads back as the same double, never with an exponent and without a fraction
// when whole (3.0 gives "3").
std::string cell_text(const Cell& cell);

// The shortest decimal form of `v` that reads back as `v`, without exponent and
// without a trailing ".0".
std::string number_text(double v);

// The used range of the sheet (first to last used row and column) as CSV text:
// delimiter ';', quotes only where needed, every record ended by LF. Failure: the
// range exceeds `max_range_cells`, or the text is not valid UTF-8 — `invalid` with
// "Excel→CSV fehlgeschlagen" / "Excel→CSV failed", ": " and the cause.
Result<std::string> sheet_to_csv(const Sheet& sheet, const Limits& limits = {});

// The text of a text file: UTF-16 (little or big endian) when it starts with that
// byte order mark, else the bytes when they are valid UTF-8, else read as
// Windows-1252 (the Western code page of Windows exports, a superset of
// ISO 8859-1); every U+FEFF at the start removed. Failure: `invalid` "Datei nicht
// lesbar: weder eine Textdatei noch eine Excel-Datei" / "Cannot read file: neither
// a text file nor a workbook" for broken UTF-16 and for text holding control
// characters other than tab, line and page breaks and U+001A (binary data).
Result<std::string> decode_text(std::string_view bytes);

// The CSV text of the file at `path`: a workbook's first filled sheet converted
// by sheet_to_csv, any other file as decode_text gives it. Failures, all
// `invalid`: "Datei nicht lesbar" / "Cannot read file" with the cause (also for a
// file larger than `max_file_bytes`); the errors of read_workbook and
// sheet_to_csv; the errors of decode_text; for a workbook without a filled sheet,
// the cause of its first unreadable sheet ("Excel-Datei konnte nicht gelesen
// werden: Blatt <name>: cell B7: ..." / "Could not read Excel file: sheet <name>:
// ..."), else "Die Excel-Datei enthält kein befülltes Blatt" / "The Excel file
// contains no filled sheet".
Result<std::string> read_table_file(const std::string& path, const Limits& limits = {});

}  // namespace hw::tabellen
