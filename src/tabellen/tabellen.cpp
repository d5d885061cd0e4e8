/*
 * Turns the bytes of a table file into CSV text. The first bytes decide the path: a zip package or
 * compound file goes to the matching workbook reader, whose first filled sheet is written out as
 * CSV, while everything else is decoded as text and must pass a check for control characters. The
 * workbook readers hand back only a cause, and the public functions here wrap it in the message
 * the user sees. Limits apply at several stages: to the file while it is read, inside the workbook
 * readers, and to the used range before a row is written.
 */
#include "tabellen/tabellen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "i18n.hpp"
#include "tabellen/detail.hpp"
#include "text/text.hpp"
#include "util/files.hpp"
#include "util/fortschritt.hpp"
#include "util/csv.hpp"

namespace hw::tabellen {

// Each factory fills only the member its kind uses and leaves the others at their defaults. The
// defaulted `==` compares all members, so a stray value in an unused one would make equal cells
// differ.
Cell Cell::of_text(std::string s) { return Cell{CellKind::text, std::move(s), 0.0, false}; }
Cell Cell::of_number(double v) { return Cell{CellKind::number, {}, v, false}; }
Cell Cell::of_bool(bool b) { return Cell{CellKind::boolean, {}, 0.0, b}; }
Cell Cell::of_error(std::string code) { return Cell{CellKind::error, std::move(code), 0.0, false}; }
Cell Cell::of_date_text(std::string iso) { return Cell{CellKind::date_text, std::move(iso), 0.0, false}; }

namespace {

AppError workbook_error(std::string_view cause) {
  return invalid_tr("Excel-Datei konnte nicht gelesen werden", "Could not read Excel file", cause);
}

AppError conversion_error(std::string_view cause) {
  return invalid_tr("Excel→CSV fehlgeschlagen", "Excel→CSV failed", cause);
}

AppError file_error(std::string_view cause) {
  return invalid_tr("Datei nicht lesbar", "Cannot read file", cause);
}

// Only `s` is folded to lower case, and only for ASCII letters, so `tail` must be passed in lower
// case.
bool iends_with(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}

// Looks for the main part in three steps: the package's own relationships, then the usual Excel
// part names, then an OpenDocument `content.xml`. The relationships come first because the main
// part may have any name.
detail::Read<Workbook> read_package(std::span<const unsigned char> bytes, const Limits& limits) {
  auto package = detail::ZipPackage::open(bytes, limits);
  if (!package) return std::unexpected(package.error());
  std::string workbook;
  for (const auto& rel : detail::relationships(*package, "")) {
    // Only the end of the type is compared, because the URI before it differs between the
    // transitional and strict forms of OOXML. If several entries match, the last one wins.
    if (rel.type.ends_with("/officeDocument")) workbook = rel.target;
  }
  if (workbook.empty()) {
    if (package->has("xl/workbook.xml")) workbook = "xl/workbook.xml";
    else if (package->has("xl/workbook.bin")) workbook = "xl/workbook.bin";
  }
  if (!workbook.empty()) {
    // The part name's ending alone chooses between the binary and the XML reader.
    if (iends_with(workbook, ".bin")) return detail::read_xlsb(*package, workbook, limits);
    return detail::read_xlsx(*package, workbook, limits);
  }
  if (package->has("content.xml")) return detail::read_ods(*package, limits);
  return detail::broken(detail::cause("ein Zip-Paket ohne Arbeitsmappe", "a zip package without a workbook"), true);
}

// Windows-1252 at 0x80..0x9F; the five unassigned bytes keep their C1 code points,
// as Windows itself maps them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns a view into `s`, so nothing is copied and the caller's text must outlive the result.
std::string_view strip_boms(std::string_view s) {
  while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

AppError not_text() {
  return file_error(i18n::tr("weder eine Textdatei noch eine Excel-Datei", "neither a text file nor a workbook"));
}

// Text has no control characters but tab, line and page breaks (and the end-of-file
// mark of old DOS exports); random bytes have them within a few bytes. Checked on
// UTF-8, where no byte of a longer sequence is below 0x80.
bool looks_like_text(std::string_view utf8) {
  return std::none_of(utf8.begin(), utf8.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A;
  });
}

// UTF-16 text after its byte order mark, as UTF-8; nullopt when it is not UTF-16
// (an odd length or an unpaired surrogate).
std::optional<std::string> utf16_text(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // The order decides which byte is the high one: the bytes 00 41 are 'A' in big endian, but
    // U+4100 in little endian.
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A low surrogate may only follow a high one, and those are consumed as a pair below, so one
    // met here is unpaired.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits. For D83D DE00, 0x3D << 10 is 0xF400 and the low half adds
      // 0x200; with 0x10000 that makes U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    text::append_utf8(out, c);
  }
  return out;
}

// The first unreadable sheet's cause, for a workbook with no filled sheet.
std::optional<AppError> sheet_problem(const Workbook& book) {
  for (const auto& sheet : book.sheets) {
    if (!sheet.readable && !sheet.problem.empty()) {
      return workbook_error(fmt::format("{} {}: {}", i18n::tr("Blatt", "sheet"), sheet.name, sheet.problem));
    }
  }
  return std::nullopt;
}

}  // namespace

// Text is what remains when no signature fits, not something recognised, so callers still have to
// check it.
FileKind detect_kind(std::span<const unsigned char> bytes) {
  static constexpr unsigned char kZip[] = {'P', 'K', 0x03, 0x04};
  static constexpr unsigned char kEmptyZip[] = {'P', 'K', 0x05, 0x06};
  static constexpr unsigned char kCompound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  auto starts = [&](std::span<const unsigned char> magic) {
    // The length is compared first, so an empty or very short file is never read past its end and
    // counts as text.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts(kZip) || starts(kEmptyZip)) return FileKind::zip;
  if (starts(kCompound)) return FileKind::compound;
  return FileKind::text;
}

// Picks the reader by content and gives every failure the same heading. A sheet that could not be
// read is not a failure here; it stays in the workbook with its problem.
Result<Workbook> read_workbook(std::span<const unsigned char> bytes, const Limits& limits) {
  detail::Read<Workbook> book;
  switch (detect_kind(bytes)) {
    case FileKind::zip:
      book = read_package(bytes, limits);
      break;
    case FileKind::compound:
      book = detail::read_xls_apart(bytes, limits);
      break;
    case FileKind::text:
      return fail(workbook_error(i18n::tr("keine Arbeitsmappe", "not a workbook")));
  }
  if (!book) return fail(workbook_error(book.error().cause));
  return std::move(*book);
}

// The pointer leads into `workbook` and is valid only while that object lives and its sheets stay
// unchanged.
const Sheet* first_filled_sheet(const Workbook& workbook) {
  for (const auto& sheet : workbook.sheets) {
    if (sheet.readable && !sheet.cells.empty()) return &sheet;
  }
  return nullptr;
}

std::string number_text(double v) {
  if (v == 0) return "0";  // also for -0
  std::array<char, 400> buf;  // the longest fixed form of a double has 309 integer digits
  // Without a precision, `to_chars` writes the fewest digits that read back as the same double,
  // and the fixed format rules out an exponent: 1e21 becomes a 1 and 21 zeros. Tiny values need
  // the room as well, since 5e-324 takes "0." and 324 digits.
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf.data(), end);
}

std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::empty: return {};
    case CellKind::number: return number_text(cell.number);
    case CellKind::boolean: return cell.flag ? "true" : "false";
    case CellKind::text:
    case CellKind::error:
    case CellKind::date_text: return cell.text;
  }
  return {};
}

// Finds the used range, sorts pointers to the cells by row and column, then walks every row of the
// range once. With cells in B2 and D3 the range is 3 columns by 2 rows; B2 lands in field 0 of the
// first record and D3 in field 2 of the second.
Result<std::string> sheet_to_csv(const Sheet& sheet, const Limits& limits) {
  if (sheet.cells.empty()) return std::string();
  std::vector<const SheetCell*> order;
  order.reserve(sheet.cells.size());
  // The minima start at the top and the maxima at 0, so the first cell sets all four. This needs
  // at least one cell, which the early return ensures.
  std::uint32_t r0 = UINT32_MAX, c0 = UINT32_MAX, r1 = 0, c1 = 0;
  for (const auto& sc : sheet.cells) {
    order.push_back(&sc);
    r0 = std::min(r0, sc.row);
    r1 = std::max(r1, sc.row);
    c0 = std::min(c0, sc.col);
    c1 = std::max(c1, sc.col);
  }
  // Widened before the + 1, because a range from column 0 to the last 32-bit index has 2^32
  // columns and would wrap to 0.
  const std::uint64_t width = std::uint64_t{c1} - c0 + 1;
  const std::uint64_t height = std::uint64_t{r1} - r0 + 1;
  // Checked before the field vector is allocated, because two cells far apart can span a vast
  // range. The division avoids overflow in width * height: with a limit of 2,000,000 and 1,000
  // columns, up to 2,000 rows pass. `width` is at least 1.
  if (width > limits.max_range_cells || height > limits.max_range_cells / width) {
    return fail(conversion_error(detail::cause("der benutzte Bereich umfasst mehr als {} Zellen",
                                                "the used range spans more than {} cells", limits.max_range_cells)));
  }
  // Ties keep the order of the cells (the pointers run along one vector).
  std::sort(order.begin(), order.end(), [](const SheetCell* a, const SheetCell* b) {
    if (a->row != b->row) return a->row < b->row;
    if (a->col != b->col) return a->col < b->col;
    return std::less<const SheetCell*>{}(a, b);
  });

  // Commas and tabs in cells are quoted too: the list import picks the delimiter
  // from the first line, and a header cell "Name, Vorname" must not tip it to ",".
  const util::csv::WriteOptions options{';', "\n", ",\t"};
  std::string out;
  std::vector<std::string> fields(static_cast<std::size_t>(width));
  std::size_t next = 0;
  // The 64-bit counter can pass `r1` even when that is the largest 32-bit value, so the loop ends.
  // Rows without cells are written too, which keeps the distance between the filled ones.
  for (std::uint64_t r = r0; r <= r1; ++r) {
    // The fields are reused for every row, so a value left in place would show up again in the
    // next one.
    for (auto& f : fields) f.clear();
    // Of two cells at one place the later one wins.
    while (next < order.size() && order[next]->row == r) {
      fields[order[next]->col - c0] = cell_text(order[next]->cell);
      ++next;
    }
    util::csv::append_record(out, fields, options);
  }
  // One check over the finished text covers every cell, whichever reader it came from.
  if (!text::valid_utf8(out)) return fail(conversion_error(i18n::tr("der Text des Blatts ist kein gültiges UTF-8", "the sheet's text is not valid UTF-8")));
  return out;
}

// Tries the encodings from the strictest to the loosest. Windows-1252 must come last because it
// accepts any byte sequence: UTF-8 "ü" (C3 BC) would turn into "Ã¼".
Result<std::string> decode_text(std::string_view bytes) {
  const bool le = bytes.starts_with("\xFF\xFE"), be = bytes.starts_with("\xFE\xFF");
  if (le || be) {
    auto out = utf16_text(bytes.substr(2), be);
    if (!out || !looks_like_text(*out)) return fail(not_text());
    return std::string(strip_boms(*out));
  }
  if (text::valid_utf8(bytes)) {
    if (!looks_like_text(bytes)) return fail(not_text());
    return std::string(strip_boms(bytes));
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      text::append_utf8(out, kCp1252High[b - 0x80]);
    } else {
      // From 0xA0 on, the byte value is the Unicode code point: 0xFC is U+00FC, "ü".
      text::append_utf8(out, b);
    }
  }
  // Any bytes at all reach this point, so this check is what turns binary data away.
  if (!looks_like_text(out)) return fail(not_text());
  return std::string(strip_boms(out));
}

// Reads the file into memory under the size limit, then either returns its text or converts the
// first filled sheet.
Result<std::string> read_table_file(const std::string& path, const Limits& limits) {
  const auto too_large = [&] {
    const auto mb = limits.max_file_bytes / (1024 * 1024);
    return file_error(fmt::format("{} {} MB", i18n::tr("die Datei ist größer als", "the file is larger than"), mb));
  };
  const auto os_error = [](int err) { return file_error(std::error_code(err, std::generic_category()).message()); };

  // Only a regular file: a named pipe or a device would never end.
  auto file = util::open_regular_file(path);
  if (!file) return fail(file_error(util::error_text(file.error())));
  const int fd = file->fd();
  if (file->size() > limits.max_file_bytes) return fail(too_large());
  // Read at most one byte past the limit, so a file that grows meanwhile is refused too
  // instead of filling memory.
  std::string bytes;
  // The extra byte lets the end show up without growing the buffer: for a file of 10 bytes the
  // first read can fill 10 of 11, and the next one returns 0.
  bytes.resize(static_cast<std::size_t>(file->size()) + 1);
  std::size_t got = 0;
  for (;;) {
    // A full buffer means the file has grown since its size was taken. The buffer then doubles up
    // to one byte past the limit; once that is full too, the loop stops and the check after it
    // refuses the file.
    if (got == bytes.size()) {
      if (bytes.size() > limits.max_file_bytes) break;
      bytes.resize(std::min(bytes.size() * 2, limits.max_file_bytes + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A false result asks to stop, and the part read so far is dropped.
    if (!util::fortschritt::step(got, file->size())) return fail(util::fortschritt::cancelled());
  }
  if (got > limits.max_file_bytes) return fail(too_large());
  bytes.resize(got);

  // A view of `bytes`, not a copy, so `bytes` must not change until the workbook has been read.
  const std::span<const unsigned char> raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (detect_kind(raw) == FileKind::text) {
    // UTF-16 with its byte order mark goes this way too, since FF and FE never occur in valid
    // UTF-8. For valid UTF-8 the lines below repeat the steps of `decode_text` in place, so a
    // change to one belongs in the other.
    if (!text::valid_utf8(bytes)) return decode_text(bytes);
    if (!looks_like_text(bytes)) return fail(not_text());
    const std::size_t boms = bytes.size() - strip_boms(bytes).size();
    bytes.erase(0, boms);
    return bytes;  // no copy of a file that may be 50 MB
  }
  auto book = read_workbook(raw, limits);
  if (!book) return fail(book.error());
  const Sheet* sheet = first_filled_sheet(*book);
  if (sheet == nullptr) {
    // An unreadable sheet may be the one that holds the data, so its cause is reported in
    // preference to the plain message that no sheet is filled.
    if (auto problem = sheet_problem(*book)) return fail(std::move(*problem));
    return fail(AppError::invalid(std::string(
        i18n::tr("Die Excel-Datei enthält kein befülltes Blatt", "The Excel file contains no filled sheet"))));
  }
  return sheet_to_csv(*sheet, limits);
}

}  // namespace hw::tabellen
