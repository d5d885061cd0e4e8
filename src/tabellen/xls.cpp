// Legacy Excel workbooks (BIFF inside a compound file), read with FreeXL. FreeXL
// reads only from a path, so the bytes go to an anonymous in-memory file (or, where
// that is unavailable, a private temporary file removed right after opening).
// FreeXL hands dates out as text; they are turned back into serial day numbers so
// that every Excel form gives the same cells.
//
// FreeXL once overflowed its stack inside iconv on a damaged file, so the process
// never calls it itself: read_xls_apart hands the bytes to the program hallwerk-xls
// (beside the executable), which runs read_xls and answers the cells as JSON; a
// child that crashes or hangs is an error of this one file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include <freexl.h>

#include "i18n.hpp"
#include "platform/child.hpp"
#include "tabellen/detail.hpp"

namespace hw::tabellen::detail {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted as months of the year before, so a leap day comes last in its
  // year and the month formula below needs no leap-year case.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down.
  // January of year 0 gives y = -1, era -1 and year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that begins on 1 March: 1 March is 0, 1 January is (153 * 10 + 2) / 5 = 306. The
  // -3 wraps in unsigned arithmetic and still yields the right month number.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly len decimal digits. The comparison of p with the end refuses a field such as "1 "
// that from_chars would accept in part, and an unsigned target admits no minus sign.
bool number_at(std::string_view s, std::size_t at, std::size_t len, unsigned& out) {
  if (s.size() < at + len) return false;
  const auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
  return ec == std::errc{} && p == s.data() + at + len;
}

// "YYYY-MM-DD" as a serial day number of the workbook's date system. In the 1900
// system Excel counts the non-existent 1900-02-29 as day 60, so the days before
// March 1900 are one less.
std::optional<double> date_serial(std::string_view s, bool system1904) {
  unsigned y = 0, m = 0, d = 0;
  // Looks at the first ten characters and ignores what follows, so the same function takes the
  // date from a date with a time behind it.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !number_at(s, 0, 4, y) || !number_at(s, 5, 2, m) ||
      !number_at(s, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(y, m, d);
  // The 1904 system counts from zero: 1904-01-01 is 0 and 1904-01-02 is 1.
  if (system1904) return static_cast<double>(days - days_from_civil(1904, 1, 1));
  // The earlier base date makes room for the day that did not exist: 1900-03-01 becomes 61, while
  // 1900-02-28, counted from 1899-12-31 below, becomes 59.
  if (days >= days_from_civil(1900, 3, 1)) return static_cast<double>(days - days_from_civil(1899, 12, 30));
  return static_cast<double>(days - days_from_civil(1899, 12, 31));
}

// "HH:MM:SS" as a fraction of a day.
std::optional<double> time_fraction(std::string_view s) {
  // Characters after the eighth are ignored. "18:00:00" gives 64800 / 86400 = 0.75, which can be
  // added to a day number as it is.
  unsigned h = 0, m = 0, sec = 0;
  if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !number_at(s, 0, 2, h) || !number_at(s, 3, 2, m) ||
      !number_at(s, 6, 2, sec)) {
    return std::nullopt;
  }
  return static_cast<double>(h * 3600 + m * 60 + sec) / 86400.0;
}

// FreeXL reports numbers only; these are its own meanings of them.
std::string freexl_cause(int rc) {
  std::string_view what;
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND: what = i18n::tr("die Datei lässt sich nicht öffnen", "the file cannot be opened"); break;
    case FREEXL_INSUFFICIENT_MEMORY: what = i18n::tr("nicht genug Speicher", "not enough memory"); break;
    case FREEXL_INVALID_CFBF_HEADER:
      what = i18n::tr("kein gültiger Kopf einer Verbunddatei", "not a valid compound file header");
      break;
    // Both codes share one wording; the number appended at the end still tells them apart.
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      what = i18n::tr("die Verbunddatei ist abgeschnitten", "the compound file is truncated");
      break;
    case FREEXL_CFBF_INVALID_SIGNATURE: what = i18n::tr("keine Verbunddatei", "not a compound file"); break;
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: what = i18n::tr("ungültige Sektorgröße", "invalid sector size"); break;
    case FREEXL_CFBF_EMPTY_FAT_CHAIN: what = i18n::tr("leere Sektorkette", "empty sector chain"); break;
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      what = i18n::tr("ungültiger Eintrag der Sektortabelle", "invalid sector table entry");
      break;
    case FREEXL_BIFF_INVALID_BOF:
      what = i18n::tr("ungültiger Anfang eines Arbeitsmappen-Datenstroms", "invalid start of a workbook stream");
      break;
    case FREEXL_BIFF_INVALID_SST: what = i18n::tr("ungültige Tabelle der Texte", "invalid table of strings"); break;
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      what = i18n::tr("ein Textverweis außerhalb der Tabelle", "a string index out of range");
      break;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      what = i18n::tr("kein Arbeitsmappen-Datenstrom in der Datei", "no workbook stream in the file");
      break;
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
      what = i18n::tr("ein Blattverweis außerhalb der Mappe", "a sheet index out of range");
      break;
    case FREEXL_INVALID_CHARACTER: what = i18n::tr("ungültige Zeichen in einem Text", "invalid characters in a text"); break;
    case FREEXL_UNSUPPORTED_CHARSET:
      what = i18n::tr("ein nicht unterstützter Zeichensatz", "an unsupported character set");
      break;
    case FREEXL_ILLEGAL_CELL_ROW_COL: what = i18n::tr("eine Zelle außerhalb des Blatts", "a cell outside the sheet"); break;
    case FREEXL_ILLEGAL_RK_VALUE: what = i18n::tr("eine ungültige Zahl", "an invalid number"); break;
    case FREEXL_INVALID_MINI_STREAM:
      what = i18n::tr("ungültiger Datenstrom kleiner Blöcke", "invalid small-block stream");
      break;
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
      what = i18n::tr("ungültiger Eintrag der Tabelle kleiner Blöcke", "invalid small-block table entry");
      break;
    case FREEXL_CRAFTED_FILE: what = i18n::tr("eine schwer beschädigte Datei", "a severely damaged file"); break;
    // A code without a wording here returns at once with its bare number, so the last line below
    // can count on a filled text.
    default: return cause("FreeXL-Fehler {}", "FreeXL error {}", rc);
  }
  return cause("{} (FreeXL-Fehler {})", "{} (FreeXL error {})", what, rc);
}

std::string temp_file_cause(int err) {
  return cause("temporäre Datei: {}", "temporary file: {}", std::error_code(err, std::generic_category()).message());
}

// An unnamed file holding the bytes, with a path that FreeXL can open.
class ByteFile {
 public:
  // Also cleans up after a fill that failed halfway: the descriptor is closed, and a temporary
  // file whose name was not yet released is removed.
  ~ByteFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  // Meant for one call on a fresh object. It leaves the file offset at the end of the data, which
  // matters to whoever reads through fd() but not to an open of path(), since that starts at
  // offset 0 of its own.
  Read<bool> fill(std::span<const unsigned char> bytes) {
    fd_ = ::memfd_create("hallwerk-xls", MFD_CLOEXEC);
    if (fd_ >= 0) {
      // The path refers to the descriptor of the calling process, so it works in this process and
      // as long as fd_ stays open.
      path_ = fmt::format("/proc/self/fd/{}", fd_);
    } else {
      std::error_code ec;
      auto dir = std::filesystem::temp_directory_path(ec);
      if (ec) return broken(cause("kein Ordner für temporäre Dateien: {}", "no temporary folder: {}", ec.message()), true);
      temp_ = (dir / "hallwerk-xls-XXXXXX").string();
      // mkstemp replaces the six X in place, so temp_ holds the real name afterwards. The file is
      // created readable and writable for its owner alone.
      fd_ = ::mkstemp(temp_.data());
      if (fd_ < 0) {
        // No file was created, so the destructor must not find a name to unlink.
        temp_.clear();
        return broken(temp_file_cause(errno), true);
      }
      path_ = temp_;
    }
    std::size_t done = 0;
    // write may take fewer bytes than offered or be interrupted by a signal; the loop continues
    // from what was really written. Empty input skips it and leaves an empty file.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return broken(temp_file_cause(errno), true);
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // The temporary file is no longer needed once FreeXL has it open.
  void release_name() {
    // Unlinking removes the name, while the contents live on until the last open descriptor is
    // closed. With the in-memory file temp_ is empty and nothing happens. Clearing it keeps the
    // destructor from unlinking the same name again.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
  // Not empty only while a named temporary file may have to be removed; path_ keeps its text even
  // after that.
  std::string temp_;
};

// Closes the FreeXL handle on every way out of read_xls, including the early returns from inside
// the cell loops. It must not be copied, or the handle would be closed twice.
struct Handle {
  const void* h = nullptr;
  ~Handle() {
    if (h != nullptr) freexl_close(h);
  }
};

}  // namespace

// Failures have two scopes. If the file cannot be opened or a limit is exceeded, the whole
// workbook is an error; if FreeXL fails on one sheet, that sheet is listed as unreadable with its
// cause and the others are still read.
Read<Workbook> read_xls(std::span<const unsigned char> bytes, const Limits& limits) {
  ByteFile file;
  if (auto ok = file.fill(bytes); !ok) return std::unexpected(ok.error());
  // Declared after the file so that it is destroyed first: FreeXL lets go of the file before the
  // descriptor is closed.
  Handle handle;
  const int rc = freexl_open(file.path().c_str(), &handle.h);
  // Comes before the check of rc, so the name disappears on a failed open as well.
  file.release_name();
  if (rc != FREEXL_OK) return broken(freexl_cause(rc), true);

  unsigned int count = 0, mode = 0;
  if (freexl_get_info(handle.h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;
  // Without an answer the 1900 system is assumed, the usual one in Excel.
  if (freexl_get_info(handle.h, FREEXL_BIFF_DATEMODE, &mode) != FREEXL_OK) mode = FREEXL_BIFF_DATEMODE_1900;
  const bool system1904 = mode == FREEXL_BIFF_DATEMODE_1904;

  Workbook book;
  // One budget for all sheets: the limits apply to the workbook as a whole, not to each sheet
  // anew.
  CellBudget budget(limits);
  // FreeXL takes sheet indexes of 16 bits. The second condition stops before the cast would wrap
  // 65536 back to sheet 0.
  for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
    Sheet sheet;
    const char* name = nullptr;
    // A sheet without a readable name keeps an empty one and is read all the same.
    if (freexl_get_worksheet_name(handle.h, static_cast<unsigned short>(i), &name) == FREEXL_OK && name) {
      sheet.name = name;
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    // The dimensions and cell calls below refer to the active sheet, so selecting has to come
    // first. sheet_rc keeps the first failure of the two calls.
    int sheet_rc = freexl_select_active_worksheet(handle.h, static_cast<unsigned short>(i));
    if (sheet_rc == FREEXL_OK) sheet_rc = freexl_worksheet_dimensions(handle.h, &rows, &cols);
    if (sheet_rc != FREEXL_OK) {
      sheet.problem = freexl_cause(sheet_rc);
      sheet.readable = false;
      book.sheets.push_back(std::move(sheet));
      continue;
    }
    // The loops below visit every position of the rectangle, empty ones too, so its area is
    // checked beforehand. The product is taken in 64 bits so that it cannot overflow and slip
    // under the limit.
    if (static_cast<std::uint64_t>(rows) * cols > limits.max_range_cells) {
      return broken(cause("ein Blatt von mehr als {} Zellen", "a sheet of more than {} cells", limits.max_range_cells),
                    true);
    }
    bool ok = true;
    for (unsigned int r = 0; r < rows && ok; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        // One unreadable cell ends the sheet. The message names the cell, and ok carries the stop
        // to the outer loop.
        if (const int cell_rc = freexl_get_cell_value(handle.h, r, c, &v); cell_rc != FREEXL_OK) {
          sheet.problem = cause("Zelle {}: {}", "cell {}: {}", cell_name(r, c), freexl_cause(cell_rc));
          ok = false;
          break;
        }
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell = Cell::of_number(v.value.int_value);
            break;
          case FREEXL_CELL_DOUBLE:
            cell = Cell::of_number(v.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            // A null or empty text leaves the cell as constructed, just like a cell type not
            // listed here, and the check for empty cells further down drops it.
            if (v.value.text_value != nullptr && *v.value.text_value != '\0') {
              cell = Cell::of_text(v.value.text_value);
            }
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: {
            const std::string_view s = v.value.text_value != nullptr ? v.value.text_value : "";
            std::optional<double> serial;
            if (v.type == FREEXL_CELL_TIME) {
              serial = time_fraction(s);
            } else {
              serial = date_serial(s, system1904);
              if (serial && v.type == FREEXL_CELL_DATETIME) {
                // Position 10 is the separator, so the time begins at 11. In the 1900 system
                // "2000-01-01 12:00:00" gives 36526 + 0.5.
                const auto t = s.size() > 11 ? time_fraction(s.substr(11)) : std::nullopt;
                // If the time cannot be read, the date is given up too. The cell then keeps its
                // full text instead of a number that has silently lost the time.
                serial = t ? std::optional(*serial + *t) : std::nullopt;
              }
            }
            // A date FreeXL could not express stays as it was written.
            cell = serial ? Cell::of_number(*serial) : Cell::of_text(std::string(s));
            break;
          }
          default:
            break;
        }
        // Empty cells are neither stored nor charged to the budget; each stored cell carries its
        // own row and column instead.
        if (cell.kind == CellKind::empty) continue;
        if (auto over = budget.take(1, cell.text.size())) return broken(std::move(*over), true);
        sheet.cells.push_back({r, c, std::move(cell)});
      }
    }
    if (!ok) {
      // A sheet is delivered whole or without cells, so nobody mistakes the part before the fault
      // for the full contents. What those cells took from the budget is not given back.
      sheet.cells.clear();
      sheet.readable = false;
    }
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

std::filesystem::path xls_reader_program() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the path is empty and the result is the bare program name.
  return (ec ? std::filesystem::path() : exe.parent_path()) / "hallwerk-xls";
}

Read<Workbook> read_xls_apart(std::span<const unsigned char> bytes, const Limits& limits) {
  ByteFile file;
  if (auto ok = file.fill(bytes); !ok) return std::unexpected(ok.error());
  // fill has left the offset at the end. The child reads from this very descriptor and would
  // otherwise meet the end of the file at once.
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) {
    return broken(temp_file_cause(errno), true);
  }
  platform::ChildOptions options;
  options.timeout = limits.max_xls_time;
  options.stdin_fd = file.fd();
  options.max_output = limits.max_unpacked_bytes;
  // The reader's causes are in the interface language too.
  const std::vector<std::string> argv = {xls_reader_program().string(), std::to_string(limits.max_cells),
                                         std::to_string(limits.max_range_cells), std::to_string(limits.max_text_bytes),
                                         i18n::current_lang()};
  // The arguments must stay in the order in which main of hallwerk-xls reads them, and their
  // count, five with the program name, must match its check of argc.
  const auto run = platform::run_child(argv, options);
  file.release_name();
  if (!run) {
    return broken(std::string(i18n::tr("das Leseprogramm startet nicht", "the reading program does not start")) +
                      " (" + argv[0] + "): " + run.error().text,
                  true);
  }
  // Asked before the exit status, so that a reader that ran out of time is reported as slow and
  // not as crashed.
  if (run->timed_out) {
    const double secs = std::chrono::duration<double>(limits.max_xls_time).count();
    return broken(fmt::format("{} {:g} s", i18n::tr("das Lesen dauerte länger als", "reading took longer than"), secs),
                  true);
  }
  // A workbook that cannot be read is still answered with status 0 and an error reply. Any other
  // status means that no complete reply was delivered.
  if (run->exit_status != 0) {
    return broken(std::string(i18n::tr("der Leseprozess ist abgestürzt", "the reading process crashed")), true);
  }
  auto book = read_xls_reply(run->out, limits);
  // Errors from read_xls are all fatal and pass through with their own cause, as do exceeded
  // limits found while reading the reply.
  if (!book && !book.error().fatal) {
    // Only a reply we cannot read gives a plain failure: name it as what it is.
    return broken(std::string(i18n::tr("unlesbare Antwort des Leseprozesses", "unreadable reply of the reading process")) +
                      ": " + book.error().cause,
                  true);
  }
  return book;
}

}  // namespace hw::tabellen::detail
