#include "rohdaten/schreiben.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <xlsxwriter.h>

#include "i18n.hpp"
#include "rohdaten/antworttext.hpp"
#include "text/text.hpp"
#include "util/csv.hpp"
#include "util/decimal.hpp"
#include "util/files.hpp"
#include "util/xlsx_error.hpp"

namespace hw::rohdaten {

bool participant_column(std::string_view name) {
  if (name == "teilnehmer" || name == "antwort" || name == "antwort_roh" || name == "datei" ||
      name == "antwortgruppe")
    return true;
  return name.starts_with("antwort_") && name != "antwort_zahl";
}

namespace {

constexpr std::size_t kMaxCellChars = 32'767;
// What makes a CSV field quoted with ";" as the delimiter.
constexpr std::string_view kQuoted{";\"\r\n", 4};
constexpr double kMaxColumnPixels = 1790;
// The CSV file is formatted in blocks of this many rows, and the disk's writeback started
// after every few megabytes.
constexpr std::size_t kCsvBlockRows = 2048;
constexpr off_t kWritebackStep = 16 << 20;

std::string real_text(double v, std::string_view separator) {
  std::string s = number_text(v);
  if (separator != ".") std::replace(s.begin(), s.end(), '.', separator.front());
  return s;
}

using util::xlsx_error;

// The widest line of a text in characters.
std::size_t widest_line(std::string_view s) {
  std::size_t best = 0;
  while (true) {
    auto nl = s.find('\n');
    best = std::max(best, text::char_count(s.substr(0, nl)));
    if (nl == std::string_view::npos) return best;
    s.remove_prefix(nl + 1);
  }
}

// About 7 pixels per character of the default font, and room for the cell's margins.
double pixels_for(std::size_t chars, bool bold) {
  return std::min(kMaxColumnPixels, static_cast<double>(chars) * (bold ? 8.0 : 7.0) + 12.0);
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

}  // namespace

namespace {

// Byte classes of a text cell: plain, one that makes the field quoted, the start of
// a multi-byte character (the cell is then checked for UTF-8).
enum : unsigned char { kPlain = 0, kQuote = 1, kWide = 2 };
constexpr auto kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (char c : kQuoted) t[static_cast<unsigned char>(c)] = kQuote;
  for (int b = 0x80; b < 0x100; ++b) t[static_cast<std::size_t>(b)] = kWide;
  return t;
}();

unsigned char classes_of(std::string_view s) {
  unsigned char seen = 0;
  for (char c : s) seen |= kByteClass[static_cast<unsigned char>(c)];
  return seen;
}

AppError csv_encoding_error() {
  return invalid_tr("CSV-Kodierung fehlgeschlagen", "CSV encoding failed", i18n::tr("kein gültiges UTF-8", "not valid UTF-8"));
}

AppError csv_write_error(std::string_view cause) {
  return invalid_tr("CSV nicht schreibbar", "Cannot write CSV", cause);
}

// What formatting the rows needs, fixed before the first one: the decimal separator of
// the interface language (taken on the calling thread) and the columns participants fill.
struct CsvForm {
  std::string separator;
  std::vector<bool> neutralise;
  util::csv::WriteOptions opts{';', "\r\n", {}};
};

CsvForm csv_form(const ExportTable& table) {
  CsvForm f;
  f.separator = std::string(i18n::decimal_separator());
  for (const auto& c : table.columns) f.neutralise.push_back(participant_column(c));
  return f;
}

// The byte order mark and the header record; false when a name is no UTF-8.
bool csv_header(const ExportTable& table, const CsvForm& form, std::string& out) {
  out += "\xEF\xBB\xBF";
  for (const auto& c : table.columns)
    if (!text::valid_utf8(c)) return false;
  std::vector<std::string> fields(table.columns.begin(), table.columns.end());
  util::csv::append_record(out, fields, form.opts);
  return true;
}

// Rows [first, last) appended to `out`; every text cell is checked for UTF-8 on the way
// (numbers are ASCII). False at the first text that is no UTF-8.
bool csv_rows(const ExportTable& table, const CsvForm& form, std::size_t first, std::size_t last, std::string& out) {
  for (std::size_t r = first; r < last; ++r) {
    const ExportRow& row = table.rows[r];
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out.push_back(';');
      const ExportCell& cell = row[i];
      if (const auto* s = std::get_if<std::string>(&cell)) {
        const unsigned char seen = classes_of(*s);
        if ((seen & kWide) && !text::valid_utf8(*s)) return false;
        if (form.neutralise[i] && util::csv::formula_like(*s))
          util::csv::append_field(out, util::csv::neutralised(*s), form.opts);
        else if (!(seen & kQuote))
          out += *s;  // the common case, without the writer's general path
        else
          util::csv::append_field(out, *s, form.opts);
      } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
        util::append_decimal(out, *n);
      } else if (const auto* d = std::get_if<double>(&cell)) {
        out += real_text(*d, form.separator);
      }
    }
    out += "\r\n";
  }
  return true;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<std::string> write_csv(const ExportTable& table) {
  const CsvForm form = csv_form(table);
  std::string out;
  out.reserve(table.rows.size() * table.columns.size() * 6);
  if (!csv_header(table, form, out) || !csv_rows(table, form, 0, table.rows.size(), out))
    return fail(csv_encoding_error());
  return out;
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto ec = util::write_file_atomic(path, bytes)) return fail(csv_write_error(ec.message()));
  return {};
}

Result<void> write_csv_file(const ExportTable& table, const std::filesystem::path& path) {
  const std::filesystem::path temp = util::temp_path_for(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(csv_write_error(last_error().message()));
  std::error_code ec;
  off_t written = 0, started = 0;
  auto flush = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        ec = last_error();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written += n;
    }
    // The disk starts on what is written while the rest is formatted, so the flush
    // before the rename has little left to wait for.
    if (written - started >= kWritebackStep) {
      (void)::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
    return true;
  };
  // A few threads format blocks of rows while this one writes the blocks before them in
  // order: the whole text is never held, and the file takes little longer than writing
  // its bytes.
  const CsvForm form = csv_form(table);
  const std::size_t rows = table.rows.size();
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  struct Block {
    std::string text;
    bool valid = true;
  };
  std::size_t next = 0;
  auto launch = [&] {
    std::vector<std::future<Block>> wave;
    for (unsigned w = 0; w < workers && next < rows; ++w) {
      const std::size_t first = next, last = std::min(rows, next + kCsvBlockRows);
      next = last;
      wave.push_back(std::async(std::launch::async, [&table, &form, first, last] {
        Block b;
        b.valid = csv_rows(table, form, first, last, b.text);
        return b;
      }));
    }
    return wave;
  };
  bool ok = true;
  try {
    std::string header;
    ok = csv_header(table, form, header) && flush(header);
    auto current = launch();
    while (ok && !current.empty()) {
      auto following = launch();
      for (auto& f : current) {
        Block b = f.get();
        if (!b.valid || !flush(b.text)) {
          ok = false;
          break;
        }
      }
      current = std::move(following);
    }
  } catch (const std::exception&) {
    // A thread that cannot be started, or memory running out in one.
    ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    ec = last_error();
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(ec ? csv_write_error(ec.message()) : csv_encoding_error());
  }
  if (auto e = util::commit_temp_file(temp, path)) return fail(csv_write_error(e.message()));
  return {};
}

std::string xlsx_text(std::string_view column, const std::string& s) {
  if (s.size() < 32'768 || text::char_count(s) <= kMaxCellChars) return s;
  if (column == "skizze_svg") return "(Skizze zu groß für XLSX — siehe CSV)";
  return text::truncate_chars(s, kMaxCellChars);
}

Result<void> write_xlsx(const std::vector<ExportTable>& tables, const std::filesystem::path& path) {
  const std::filesystem::path temp = util::temp_path_for(path);
  const std::string temp_name = temp.string();
  auto written = [&]() -> Result<void> {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The rows wait in temporary files beside the target, not in a /tmp that may be
    // held in memory.
    std::string tmpdir = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    options.tmpdir = tmpdir.data();
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(temp_name.c_str(), &options));
    if (!wb) return fail(xlsx_error(i18n::tr("Arbeitsmappe nicht anlegbar", "cannot create the workbook")));
    lxw_format* bold = workbook_add_format(wb.get());
    format_set_bold(bold);
    format_set_bg_color(bold, 0xDDEBF7);
    for (const auto& t : tables) {
      lxw_worksheet* ws = workbook_add_worksheet(wb.get(), t.name.c_str());
      if (!ws) return fail(xlsx_error("sheet " + t.name));
      std::vector<double> widths(t.columns.size(), 0);
      auto check = [&](lxw_error e) -> Result<void> {
        if (e != LXW_NO_ERROR) return fail(xlsx_error(e, errno));
        return {};
      };
      for (std::size_t c = 0; c < t.columns.size(); ++c) {
        HW_CHECK(check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), t.columns[c].c_str(), bold)));
        widths[c] = pixels_for(text::char_count(t.columns[c]), true);
      }
      lxw_row_t r = 1;
      std::string buf;
      for (const auto& row : t.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
          const auto col = static_cast<lxw_col_t>(c);
          const ExportCell& cell = row[c];
          std::size_t chars = 0;
          if (const auto* s = std::get_if<std::string>(&cell)) {
            if (s->empty()) continue;
            buf = text::valid_utf8(*s) ? xlsx_text(t.columns[c], *s) : xlsx_text(t.columns[c], text::make_valid(*s));
            HW_CHECK(check(worksheet_write_string(ws, r, col, buf.c_str(), nullptr)));
            if (widths[c] < kMaxColumnPixels) chars = widest_line(buf);
          } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
            HW_CHECK(check(worksheet_write_number(ws, r, col, static_cast<double>(*n), nullptr)));
            chars = util::decimal(*n).size();
          } else if (const auto* d = std::get_if<double>(&cell)) {
            HW_CHECK(check(worksheet_write_number(ws, r, col, *d, nullptr)));
            chars = std::min<std::size_t>(number_text(*d).size(), 16);
          }
          if (chars) widths[c] = std::max(widths[c], pixels_for(chars, false));
        }
        ++r;
      }
      worksheet_freeze_panes(ws, 1, 0);
      for (std::size_t c = 0; c < widths.size(); ++c)
        HW_CHECK(check(worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                                   static_cast<std::uint32_t>(widths[c]), nullptr)));
    }
    errno = 0;
    lxw_error e = workbook_close(wb.release());
    if (e != LXW_NO_ERROR) return fail(xlsx_error(e, errno));
    return {};
  }();
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return written;
  }
  if (auto ec = util::commit_temp_file(temp, path)) return fail(xlsx_error(ec.message()));
  return {};
}

}  // namespace hw::rohdaten
