/*
 * Reads, writes and defuses delimited text. Reader walks the text once, keeping its position and
 * line number between calls to next, and read_all gathers its records until the end or the first
 * error. sniff_delimiter guesses the separator from the header line and needs no Reader, so it can
 * run before one is built. Writing goes from append_record through append_field, which quotes only
 * where needed. The formula functions are separate: neither writer calls them, so a caller who
 * wants cells defused must apply them itself.
 */
#include "util/csv.hpp"

#include <fmt/format.h>

namespace hw::util::csv {

std::string CsvError::message() const { return fmt::format("line {}: {}", line, what); }

Reader::Reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

// Gives true with a record in `out`, false at the end of the text, or an error. `out` is cleared
// first, so it holds one record at most, and after an error it may contain the fields read before
// the fault.
std::expected<bool, CsvError> Reader::next(Record& out) {
  out.clear();
  const std::size_t n = text_.size();
  // Lines without any character are no records.
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    // "\r\n" is stepped over as a pair so that it counts as one line.
    if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= n) return false;

  auto stop = [&](std::size_t line, const char* what) -> std::unexpected<CsvError> {
    // Moving to the end makes any later call return false instead of resuming in the middle of a
    // broken record.
    pos_ = n;
    return std::unexpected(CsvError{line, what});
  };

  for (;;) {
    std::string field;
    if (pos_ < n && text_[pos_] == '"') {
      // line_ moves on while breaks inside the cell are counted, so the opening line is kept for
      // the error message.
      const std::size_t start_line = line_;
      ++pos_;
      for (;;) {
        const std::size_t q = text_.find('"', pos_);
        if (q == std::string_view::npos) return stop(start_line, "quoted field is not closed");
        for (std::size_t i = pos_; i < q; ++i) {
          // A "\r" followed by "\n" is left for the "\n" to count; a lone "\r" counts by itself,
          // also right before the quote.
          if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= q || text_[i + 1] != '\n'))) ++line_;
        }
        field.append(text_.substr(pos_, q - pos_));
        pos_ = q + 1;
        // Two quotes stand for one, and the cell goes on: "a""b" in quotes is read in two pieces
        // and becomes a"b.
        if (pos_ < n && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
      if (pos_ < n && text_[pos_] != delimiter_ && text_[pos_] != '\n' && text_[pos_] != '\r') {
        return stop(line_, "text after the closing quote of a field");
      }
    } else {
      std::size_t end = pos_;
      while (end < n && text_[end] != delimiter_ && text_[end] != '\n' && text_[end] != '\r') ++end;
      field.assign(text_.substr(pos_, end - pos_));
      pos_ = end;
    }
    out.push_back(std::move(field));
    if (pos_ >= n) return true;
    const char c = text_[pos_];
    ++pos_;
    // A delimiter promises another field even at the end of the text: "a," goes round once more
    // and yields "a" and an empty field.
    if (c == delimiter_) continue;
    if (c == '\r' && pos_ < n && text_[pos_] == '\n') ++pos_;
    ++line_;
    return true;
  }
}

std::expected<std::vector<Record>, CsvError> read_all(std::string_view text, char delimiter) {
  std::vector<Record> records;
  Reader reader(text, delimiter);
  Record record;
  for (;;) {
    auto more = reader.next(record);
    if (!more) return std::unexpected(more.error());
    if (!*more) return records;
    // The moved-from record can be reused because next clears it before filling it.
    records.push_back(std::move(record));
  }
}

// Counts candidates in the header only and outside quoted cells. A line break inside quotes does
// not end the header, and "a;b";c counts one semicolon.
DelimiterCounts count_delimiters(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Empty lines are no records for the reader, so the header is the first line with text.
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  DelimiterCounts counts;
  bool field_start = true;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          ++i;
        } else {
          quoted = false;
        }
      }
      continue;
    }
    if (c == '\n' || c == '\r') break;
    // The delimiter is not known yet, so a quote opens a cell after any candidate.
    if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
      continue;
    }
    // A quote in the middle of a cell is plain text, so it must not hide the delimiters after it.
    field_start = false;
    if (c == ';') ++counts.semicolons;
    else if (c == ',') ++counts.commas;
    else if (c == '\t') ++counts.tabs;
    else continue;
    field_start = true;
  }
  return counts;
}

char sniff_delimiter(std::string_view text) {
  const DelimiterCounts counts = count_delimiters(text);
  // Ties go to ',' and then ';': a tab wins only where it is plainly the separator.
  if (counts.tabs > counts.semicolons && counts.tabs > counts.commas) return '\t';
  // Without any candidate all counts are 0 and the answer is a comma; two tabs against two
  // semicolons give a semicolon.
  return counts.semicolons > counts.commas ? ';' : ',';
}

void append_field(std::string& out, std::string_view field, const WriteOptions& options) {
  // One look at each byte for the common case of a field that needs no quotes; the
  // per-byte find_first_of searched the set of specials anew for every byte.
  const char d = options.delimiter;
  std::size_t i = 0;
  // The extra set is searched only when there is one, which keeps the usual loop to four
  // comparisons a byte.
  if (options.quote_also.empty()) {
    for (; i < field.size(); ++i) {
      const char c = field[i];
      if (c == d || c == '"' || c == '\r' || c == '\n') break;
    }
  } else {
    for (; i < field.size(); ++i) {
      const char c = field[i];
      if (c == d || c == '"' || c == '\r' || c == '\n' || options.quote_also.find(c) != std::string_view::npos) break;
    }
  }
  if (i == field.size()) {
    out.append(field);
    return;
  }
  out.push_back('"');
  std::size_t from = 0;
  // Each piece is copied up to and including its quote, then the quote is written again: a"b
  // becomes "a""b".
  for (std::size_t q = field.find('"'); q != std::string_view::npos; q = field.find('"', q + 1)) {
    out.append(field.substr(from, q + 1 - from));
    out.push_back('"');
    from = q + 1;
  }
  out.append(field.substr(from));
  out.push_back('"');
}

void append_record(std::string& out, const std::vector<std::string>& fields,
                   const WriteOptions& options) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(options.delimiter);
    append_field(out, fields[i], options);
  }
  // The record end follows the last record too, so records can be appended one after another.
  out.append(options.record_end);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]?digits([.,]digits)?
bool plain_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == start) return false;
  if (i == s.size()) return true;
  if (s[i] != '.' && s[i] != ',') return false;
  const std::size_t frac = ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // A separator needs at least one digit after it: "-1,5" is a number, "-5." is not.
  return i > frac && i == s.size();
}

}  // namespace

// Tells whether a spreadsheet could take the cell for a formula. Signed numbers are spared, so
// "-5" is left alone while "-5+A1" and "  =A1" are caught; "=" and "@" can never begin a plain
// number.
bool formula_like(std::string_view field) {
  if (field.empty()) return false;
  if (field.front() == '\t' || field.front() == '\r') return true;
  // Blanks before the sign do not keep a spreadsheet from running it.
  const std::size_t at = field.find_first_not_of(' ');
  if (at == std::string_view::npos) return false;
  const char c = field[at];
  if (c != '=' && c != '+' && c != '-' && c != '@') return false;
  return !plain_number(field.substr(at));
}

std::string neutralised(std::string_view field) {
  if (!formula_like(field)) return std::string(field);
  std::string out = "'";
  out.append(field);
  return out;
}

// Works on finished text and copies its bytes as they are, only adding apostrophes, so quoting and
// line ends survive. Each round of the loop starts at a field and consumes at least one character,
// which guarantees that it ends.
std::string neutralise_formulas(std::string_view text, char delimiter) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  if (text.starts_with("\xEF\xBB\xBF")) {
    out.append(text.substr(0, 3));
    pos = 3;
  }
  while (pos < text.size()) {
    // At the start of a field.
    if (text[pos] == '"') {
      std::size_t end = pos + 1;
      // Doubled quotes are undone only for the check, so the cell is judged by its real content;
      // the output is copied from the original text.
      std::string content;
      while (end < text.size()) {
        if (text[end] == '"') {
          if (end + 1 < text.size() && text[end + 1] == '"') {
            content.push_back('"');
            end += 2;
            continue;
          }
          break;
        }
        content.push_back(text[end++]);
      }
      out.push_back('"');
      // The apostrophe goes inside the quotes, or the cell would no longer count as quoted.
      if (formula_like(content)) out.push_back('\'');
      // The quoted part as written, closing quote included when there is one.
      const std::size_t stop = end < text.size() ? end + 1 : end;
      out.append(text.substr(pos + 1, stop - pos - 1));
      pos = stop;
    } else {
      std::size_t end = pos;
      while (end < text.size() && text[end] != delimiter && text[end] != '\n' && text[end] != '\r') ++end;
      std::string_view content = text.substr(pos, end - pos);
      if (formula_like(content)) out.push_back('\'');
      out.append(content);
      pos = end;
    }
    // Up to the start of the next field: what follows a closing quote, the delimiter,
    // or the record end.
    while (pos < text.size() && text[pos] != delimiter && text[pos] != '\n' && text[pos] != '\r')
      out.push_back(text[pos++]);
    // A delimiter is taken singly because an empty field may follow it, whereas a run of line ends
    // is copied in one go.
    if (pos < text.size() && text[pos] == delimiter) {
      out.push_back(text[pos++]);
    } else {
      while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) out.push_back(text[pos++]);
    }
  }
  return out;
}

}  // namespace hw::util::csv
