// The one CSV reader and writer of HallWerk. The reader works on UTF-8 text and is
// strict where a lenient reader would silently garble data: an opening quote that
// is never closed, and text between a closing quote and the next delimiter, are
// errors. A double quote inside an unquoted field is kept as a literal character.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace hw::util::csv {

using Record = std::vector<std::string>;

// A reading failure: what went wrong and the 1-based line where the failing
// field starts. message() is "line N: <what>" (one language: it is appended to
// localised texts by the callers).
struct CsvError {
  std::size_t line = 0;
  std::string what;
  std::string message() const;
};

// Reads records one at a time from `text` (which must outlive the reader).
// Fields are separated by `delimiter` (a single ASCII byte); a field that starts
// with a double quote is quoted: it may hold delimiters and line breaks, and a
// doubled quote in it stands for one. Records end at LF, CR or CR LF; a line with
// no characters at all is no record; records may differ in length; nothing is
// trimmed. Not thread-safe; each reader is used by one thread.
class Reader {
 public:
  Reader(std::string_view text, char delimiter);

  // Reads the next record into `out` (replacing its content). Returns true for a
  // record, false at the end of the text, or the error; after an error the
  // reader stays at the end.
  std::expected<bool, CsvError> next(Record& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  char delimiter_;
};

// All records of `text`, read as Reader does, or the first error.
std::expected<std::vector<Record>, CsvError> read_all(std::string_view text, char delimiter);

// Counts of the candidate delimiters in the first record of a text, outside
// quoted cells.
struct DelimiterCounts {
  std::size_t semicolons = 0;
  std::size_t commas = 0;
  std::size_t tabs = 0;
};

// Counts ";", "," and tab in the first record of `text`, the one Reader reads
// first (leading U+FEFF and empty lines skipped). Quoted cells are passed over,
// line breaks inside them included, so a header cell "Name, Vorname" adds no
// comma; a quote opens a cell at the start of a line or after any of the three.
// The record ends at the first LF or CR outside quotes, or at the end of the text.
DelimiterCounts count_delimiters(std::string_view text);

// The delimiter of a list file, from the counts in its first record (outside
// quotes): tab when it holds more tabs than semicolons and more than commas, else
// ';' when it holds more semicolons than commas, otherwise ','.
char sniff_delimiter(std::string_view text);

// Writer settings: the delimiter, the end of every record ("\n" or "\r\n"), and
// further characters that make a field quoted (such as the other candidate
// delimiters, so that sniffing the written text cannot be misled by a cell).
struct WriteOptions {
  char delimiter = ';';
  std::string_view record_end = "\n";
  std::string_view quote_also = {};
};

// Appends one field: in double quotes (inner quotes doubled) only when it holds
// the delimiter, a double quote, CR, LF or one of `quote_also`; otherwise unchanged.
void append_field(std::string& out, std::string_view field, const WriteOptions& options);

// Appends the fields joined by the delimiter, followed by the record end.
void append_record(std::string& out, const std::vector<std::string>& fields,
                   const WriteOptions& options);

// True when a spreadsheet would run `field` as a formula: it starts with a tab or CR, or
// with "=", "+", "-" or "@" after any blanks, and is not a plain number such as -3 or +2,5.
bool formula_like(std::string_view field);

// `field` with an apostrophe in front when it is formula_like, so that a spreadsheet
// shows it as text; otherwise unchanged.
std::string neutralised(std::string_view field);

// The CSV `text` (fields separated by `delimiter`, optionally starting with U+FEFF)
// with every formula_like field neutralised in place: inside its quotes when quoted.
// All other bytes stay as they are; text that is no well-formed CSV is scanned as far
// as it reads.
std::string neutralise_formulas(std::string_view text, char delimiter);

}  // namespace hw::util::csv
