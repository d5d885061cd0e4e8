#include "rohdaten/schreiben.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <span>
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
// Rows handed over one at a time are held until their block is written: smaller blocks
// keep that to a few megabytes.
constexpr std::size_t kCsvHeldRows = 512;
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

CsvForm csv_form(const std::vector<std::string>& columns) {
  CsvForm f;
  f.separator = std::string(i18n::decimal_separator());
  for (const auto& c : columns) f.neutralise.push_back(participant_column(c));
  return f;
}

// The byte order mark and the header record; false when a name is no UTF-8.
bool csv_header(const std::vector<std::string>& columns, const CsvForm& form, std::string& out) {
  out += "\xEF\xBB\xBF";
  for (const auto& c : columns)
    if (!text::valid_utf8(c)) return false;
  util::csv::append_record(out, columns, form.opts);
  return true;
}

// The rows appended to `out`; every text cell is checked for UTF-8 on the way (numbers
// are ASCII). False at the first text that is no UTF-8.
bool csv_rows(std::span<const ExportRow> rows, const CsvForm& form, std::string& out) {
  for (const ExportRow& row : rows) {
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
  const CsvForm form = csv_form(table.columns);
  std::string out;
  out.reserve(table.rows.size() * table.columns.size() * 6);
  if (!csv_header(table.columns, form, out) || !csv_rows(table.rows, form, out))
    return fail(csv_encoding_error());
  return out;
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto ec = util::write_file_atomic(path, bytes)) return fail(csv_write_error(ec.message()));
  return {};
}

struct CsvFile::State {
  std::filesystem::path path, temp;
  int fd = -1;
  CsvForm form;
  unsigned workers = 1;
  off_t written = 0, started = 0;
  std::error_code ec;
  bool valid = true;  // every text so far UTF-8
  struct Block {
    std::string text;
    bool valid = true;
  };
  std::deque<std::future<Block>> pending;  // in the file's order
  std::shared_ptr<std::vector<ExportRow>> filling;
  bool done = false;

  ~State() {
    // A formatting thread still reads its rows: it ends before they go.
    for (auto& f : pending)
      if (f.valid()) f.wait();
    if (fd >= 0) ::close(fd);
    if (!done && !temp.empty()) ::unlink(temp.c_str());
  }

  bool ok() const { return valid && !ec; }

  bool flush(std::string_view bytes) {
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
  }

  // Writes the formatted blocks in order until at most `left` wait.
  bool drain(std::size_t left) {
    while (ok() && pending.size() > left) {
      Block b = pending.front().get();
      pending.pop_front();
      if (!b.valid) valid = false;
      else flush(b.text);
    }
    return ok();
  }

  // The rows formatted on a thread of their own while `keep` holds them.
  Result<void> submit(std::span<const ExportRow> rows, std::shared_ptr<const void> keep) {
    try {
      pending.push_back(std::async(std::launch::async, [this, rows, keep] {
        Block b;
        b.valid = csv_rows(rows, form, b.text);
        return b;
      }));
    } catch (const std::exception&) {
      // A thread that cannot be started, or memory running out in one.
      ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    // One block more than threads in flight keeps them busy while one is written. Blocks
    // of a whole table cost no memory of their own, so twice as many may wait; blocks of
    // rows handed over (`keep`) each hold their rows.
    drain(keep ? workers + 1 : 2 * workers);
    return failure();
  }

  Result<void> failure() const {
    if (ec) return fail(csv_write_error(ec.message()));
    if (!valid) return fail(csv_encoding_error());
    return {};
  }
};

CsvFile::CsvFile(std::unique_ptr<State> s) : s_(std::move(s)) {}
CsvFile::CsvFile(CsvFile&&) noexcept = default;
CsvFile& CsvFile::operator=(CsvFile&&) noexcept = default;
CsvFile::~CsvFile() = default;

Result<CsvFile> CsvFile::create(const std::filesystem::path& path, const std::vector<std::string>& columns) {
  auto s = std::make_unique<State>();
  s->path = path;
  const std::filesystem::path temp = util::temp_path_for(path);
  s->fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (s->fd < 0) return fail(csv_write_error(last_error().message()));
  s->temp = temp;
  s->form = csv_form(columns);
  s->workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::string header;
  if (!csv_header(columns, s->form, header)) s->valid = false;
  else s->flush(header);
  HW_CHECK(s->failure());
  return CsvFile(std::move(s));
}

Result<void> CsvFile::row(ExportRow& row) {
  State& s = *s_;
  if (!s.filling) {
    s.filling = std::make_shared<std::vector<ExportRow>>();
    s.filling->reserve(kCsvHeldRows);
  }
  s.filling->push_back(std::move(row));
  if (s.filling->size() < kCsvHeldRows) return {};
  auto block = std::move(s.filling);
  return s.submit(*block, block);
}

Result<void> CsvFile::commit() {
  State& s = *s_;
  if (s.filling && !s.filling->empty()) {
    auto block = std::move(s.filling);
    HW_CHECK(s.submit(*block, block));
  }
  s.drain(0);
  HW_CHECK(s.failure());
  const int fd = std::exchange(s.fd, -1);
  if (::close(fd) != 0) return fail(csv_write_error(last_error().message()));
  if (auto e = util::commit_temp_file(s.temp, s.path)) return fail(csv_write_error(e.message()));
  s.done = true;
  return {};
}

Result<void> write_csv_file(const ExportTable& table, const std::filesystem::path& path) {
  HW_TRY(file, CsvFile::create(path, table.columns));
  // The table's own rows, block by block, without a copy.
  const std::span<const ExportRow> rows(table.rows);
  for (std::size_t first = 0; first < rows.size(); first += kCsvBlockRows)
    HW_CHECK(file.s_->submit(rows.subspan(first, std::min(kCsvBlockRows, rows.size() - first)), nullptr));
  return file.commit();
}

std::string xlsx_text(std::string_view column, const std::string& s) {
  if (s.size() < 32'768 || text::char_count(s) <= kMaxCellChars) return s;
  if (column == "skizze_svg") return "(Skizze zu groß für XLSX — siehe CSV)";
  return text::truncate_chars(s, kMaxCellChars);
}

struct XlsxFile::State {
  std::filesystem::path path, temp;
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb;
  lxw_format* bold = nullptr;
  lxw_worksheet* ws = nullptr;
  std::vector<std::string> columns;
  std::vector<double> widths;
  lxw_row_t next = 0;
  std::string buf;
  bool done = false;

  ~State() {
    if (done) return;
    wb.reset();
    std::error_code ec;
    if (!temp.empty()) std::filesystem::remove(temp, ec);
  }

  static Result<void> check(lxw_error e) {
    if (e != LXW_NO_ERROR) return fail(xlsx_error(e, errno));
    return {};
  }

  // The sheet's frozen header and its columns' widths.
  Result<void> end_sheet() {
    if (!ws) return {};
    worksheet_freeze_panes(ws, 1, 0);
    for (std::size_t c = 0; c < widths.size(); ++c)
      HW_CHECK(check(worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                                 static_cast<std::uint32_t>(widths[c]), nullptr)));
    ws = nullptr;
    return {};
  }
};

XlsxFile::XlsxFile(std::unique_ptr<State> s) : s_(std::move(s)) {}
XlsxFile::XlsxFile(XlsxFile&&) noexcept = default;
XlsxFile& XlsxFile::operator=(XlsxFile&&) noexcept = default;
XlsxFile::~XlsxFile() = default;

Result<XlsxFile> XlsxFile::create(const std::filesystem::path& path) {
  auto s = std::make_unique<State>();
  s->path = path;
  const std::filesystem::path temp = util::temp_path_for(path);
  const std::string temp_name = temp.string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  // The rows wait in temporary files beside the target, not in a /tmp that may be held
  // in memory.
  std::string tmpdir = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
  options.tmpdir = tmpdir.data();
  s->wb.reset(workbook_new_opt(temp_name.c_str(), &options));
  if (!s->wb) return fail(xlsx_error(i18n::tr("Arbeitsmappe nicht anlegbar", "cannot create the workbook")));
  s->temp = temp;
  s->bold = workbook_add_format(s->wb.get());
  format_set_bold(s->bold);
  format_set_bg_color(s->bold, 0xDDEBF7);
  return XlsxFile(std::move(s));
}

Result<void> XlsxFile::sheet(const std::string& name, const std::vector<std::string>& columns) {
  State& s = *s_;
  HW_CHECK(s.end_sheet());
  s.ws = workbook_add_worksheet(s.wb.get(), name.c_str());
  if (!s.ws) return fail(xlsx_error("sheet " + name));
  s.columns = columns;
  s.widths.assign(columns.size(), 0);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    HW_CHECK(State::check(worksheet_write_string(s.ws, 0, static_cast<lxw_col_t>(c), columns[c].c_str(), s.bold)));
    s.widths[c] = pixels_for(text::char_count(columns[c]), true);
  }
  s.next = 1;
  return {};
}

Result<void> XlsxFile::row(const ExportRow& row) {
  State& s = *s_;
  const lxw_row_t r = s.next++;
  for (std::size_t c = 0; c < row.size() && c < s.columns.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    const ExportCell& cell = row[c];
    std::size_t chars = 0;
    if (const auto* t = std::get_if<std::string>(&cell)) {
      if (t->empty()) continue;
      s.buf = text::valid_utf8(*t) ? xlsx_text(s.columns[c], *t) : xlsx_text(s.columns[c], text::make_valid(*t));
      HW_CHECK(State::check(worksheet_write_string(s.ws, r, col, s.buf.c_str(), nullptr)));
      if (s.widths[c] < kMaxColumnPixels) chars = widest_line(s.buf);
    } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
      HW_CHECK(State::check(worksheet_write_number(s.ws, r, col, static_cast<double>(*n), nullptr)));
      chars = util::decimal(*n).size();
    } else if (const auto* d = std::get_if<double>(&cell)) {
      HW_CHECK(State::check(worksheet_write_number(s.ws, r, col, *d, nullptr)));
      chars = std::min<std::size_t>(number_text(*d).size(), 16);
    }
    if (chars) s.widths[c] = std::max(s.widths[c], pixels_for(chars, false));
  }
  return {};
}

Result<void> XlsxFile::commit() {
  State& s = *s_;
  HW_CHECK(s.end_sheet());
  errno = 0;
  lxw_error e = workbook_close(s.wb.release());
  if (e != LXW_NO_ERROR) return fail(xlsx_error(e, errno));
  if (auto ec = util::commit_temp_file(s.temp, s.path)) return fail(xlsx_error(ec.message()));
  s.done = true;
  return {};
}

Result<void> write_xlsx(const std::vector<ExportTable>& tables, const std::filesystem::path& path) {
  HW_TRY(file, XlsxFile::create(path));
  for (const auto& t : tables) {
    HW_CHECK(file.sheet(t.name, t.columns));
    for (const auto& row : t.rows) HW_CHECK(file.row(row));
  }
  return file.commit();
}

}  // namespace hw::rohdaten
