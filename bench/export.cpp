// Figures for the results export on a file database of 500,000 answers (250 sessions of
// 100 people and 20 questions): the export as the command runs it, from the file into the
// workbook or the CSV file as the rows are read, with its peak memory for a quarter of the
// answers and for all of them beside the file's size (it must not grow with the rows),
// and its time beside the bare answer query plus libxlsxwriter writing the same cells
// alone. Then its parts: building the three tables whole beside the bare answer query on
// a connection of its own; the workbook of those tables beside libxlsxwriter writing the
// same cells in the same mode; the CSV file beside a plain buffered write of the same
// bytes.
//
// Measured on the shared 15-processor machine (load 10 to 28), three runs: the export
// into a workbook as the command runs it 27.9 to 32.5 s with a peak of 6.8 to 7.3 MiB
// above the process for the 52.8 MB file (6.2 to 6.6 MiB for a quarter of the answers),
// 1.04 to 1.38 times the bare answer query plus libxlsxwriter writing the same cells
// alone; building the whole tables first held 964 to 1,039 MiB. Into the CSV file 5.8 to
// 7.6 s, peak 15.4 MiB for 128.4 MB. The three tables whole: 1.73 to 2.34 times the bare
// answer query (3.05 to 4.33 before the export read its answers session by session).
#include <fmt/format.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/export.hpp"
#include "export_seed.hpp"
#include "i18n.hpp"
#include "raw_sqlite.hpp"
#include "rohdaten/rohdaten.hpp"
#include "rohdaten/schreiben.hpp"

using namespace hw;
using namespace hw::bench;

namespace {

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Kibibytes of the process's peak resident memory since the last reset.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak memory above the resident memory before `fn`, in MiB.
template <class F>
double extra_mib(F&& fn) {
  reset_peak();
  const long before = rss_kib();
  fn();
  return static_cast<double>(peak_kib() - before) / 1024.0;
}

// The answer query of the export without the store around it, every column read.
double bare_query_ms(const std::filesystem::path& file, std::size_t& rows) {
  sqlite3* db = open_db(file);
  const char* sql = kAnswerQuery;
  const auto t0 = Clock::now();
  sqlite3_stmt* st = nullptr;
  check(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
  rows = 0;
  std::size_t bytes = 0;
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      if (t) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    }
    ++rows;
  }
  check(db, rc);
  sqlite3_finalize(st);
  const double ms = ms_since(t0);
  sqlite3_close(db);
  if (bytes == 0) die("bare query read nothing");
  return ms;
}

// libxlsxwriter alone: the same cells, constant memory, no widths, no temporary file.
void reference_xlsx(const std::vector<rohdaten::ExportTable>& tables, const std::filesystem::path& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  const std::string name = path.string();
  lxw_workbook* wb = workbook_new_opt(name.c_str(), &options);
  for (const auto& t : tables) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, t.name.c_str());
    for (std::size_t c = 0; c < t.columns.size(); ++c)
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), t.columns[c].c_str(), nullptr);
    lxw_row_t r = 1;
    for (const auto& row : t.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        if (const auto* s = std::get_if<std::string>(&row[c])) {
          if (!s->empty()) worksheet_write_string(ws, r, col, s->c_str(), nullptr);
        } else if (const auto* i = std::get_if<std::int64_t>(&row[c])) {
          worksheet_write_number(ws, r, col, static_cast<double>(*i), nullptr);
        } else if (const auto* d = std::get_if<double>(&row[c])) {
          worksheet_write_number(ws, r, col, *d, nullptr);
        }
      }
      ++r;
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) die("reference workbook");
}

void plain_write(const std::filesystem::path& path, const std::string& bytes, bool sync) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("open " + path.string());
  static char buf[1 << 16];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) die("write");
  std::fflush(f);
  if (sync) ::fsync(::fileno(f));
  std::fclose(f);
}

}  // namespace

int main() {
  i18n::set_lang("de");
  const auto dir = fresh_dir("hw-bench-export");
  const auto file = dir / "hallwerk.db";
  auto s = open_store(file);
  fmt::print("load at start: {}\n", load());
  auto t0 = Clock::now();
  seed_semester(*s);
  fmt::print("seeded {} answers in {:.0f} ms\n", kSessions * kPeople * kQuestions, ms_since(t0));

  const rohdaten::ExportIdentity identity{"0b6c1f0e-8a55-4c3a-9a0e-6e1d2f3a4b5c", "Dr. Muster"};
  auto build = [&](const rohdaten::Scope& scope) {
    auto t = s->with_lock([&](store::Connection& c) { return rohdaten::export_tables(c, scope, false, identity); });
    if (!t) die("export", t.error().message());
    return std::move(*t);
  };

  // The export as the command runs it, before anything else is resident.
  struct Streamed {
    double ms = 0, mib = 0, mb = 0;
    std::int64_t rows = 0;
  };
  // The peak is taken above the process's memory before the first export: what one
  // export leaves to the allocator shows in the next one's figure too.
  const long before_exports = rss_kib();
  auto exported = [&](const rohdaten::Scope& scope, const std::string& name) {
    Streamed out;
    const auto path = dir / name;
    reset_peak();
    const auto t = Clock::now();
    auto n = commands::export_raw_file(*s, scope, false, identity, {}, {}, path.string());
    if (!n) die("export_raw", n.error().message());
    out.ms = ms_since(t);
    out.rows = *n;
    out.mib = static_cast<double>(peak_kib() - before_exports) / 1024.0;
    out.mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    return out;
  };
  rohdaten::Scope quarter;
  quarter.filter.to = "2025-01-11";
  const Streamed quarter_x = exported(quarter, "streamed-quarter.xlsx");
  const Streamed all_x = exported(rohdaten::Scope{}, "streamed.xlsx");
  const Streamed all_c = exported(rohdaten::Scope{}, "streamed.csv");
  fmt::print("export to xlsx of {} answers: {:.0f} ms, peak {:.1f} MiB above the process before it for a {:.1f} MB "
             "file; {} answers: {:.0f} ms, peak {:.1f} MiB for {:.1f} MB (load {})\n",
             quarter_x.rows, quarter_x.ms, quarter_x.mib, quarter_x.mb, all_x.rows, all_x.ms, all_x.mib, all_x.mb,
             load());
  fmt::print("export to csv of {} answers: {:.0f} ms, peak {:.1f} MiB above the process before the exports for a "
             "{:.1f} MB file\n",
             all_c.rows, all_c.ms, all_c.mib, all_c.mb);

  std::size_t bare_rows = 0;
  const double bare = bare_query_ms(file, bare_rows);
  t0 = Clock::now();
  auto tables = build(rohdaten::Scope{});
  const double built = ms_since(t0);
  const std::size_t rows = tables[0].rows.size();
  if (rows != bare_rows) die("row counts differ");
  fmt::print("tables of {} answers: {:.0f} ms; bare answer query {:.0f} ms; ratio {:.2f} (load {})\n", rows, built,
             bare, built / bare, load());
  fmt::print("resident with the tables in memory: {:.0f} MiB\n", static_cast<double>(rss_kib()) / 1024.0);

  // Workbook.
  double ours_x = 0, ref_x = 0;
  const double ours_x_mib = extra_mib([&] {
    const auto t = Clock::now();
    if (auto r = rohdaten::write_xlsx(tables, dir / "export.xlsx"); !r) die("xlsx", r.error().message());
    ours_x = ms_since(t);
  });
  const double ref_x_mib = extra_mib([&] {
    const auto t = Clock::now();
    reference_xlsx(tables, dir / "reference.xlsx");
    ref_x = ms_since(t);
  });
  fmt::print("xlsx of {} answers: {:.0f} ms; libxlsxwriter alone {:.0f} ms; ratio {:.2f} (load {})\n", rows, ours_x,
             ref_x, ours_x / ref_x, load());
  fmt::print("export to xlsx as the command runs it {:.0f} ms; bare answer query and libxlsxwriter alone {:.0f} ms; "
             "ratio {:.2f}; the whole tables, then their workbook {:.0f} ms\n",
             all_x.ms, bare + ref_x, all_x.ms / (bare + ref_x), built + ours_x);
  fmt::print("xlsx file {:.1f} MB, reference {:.1f} MB\n",
             static_cast<double>(std::filesystem::file_size(dir / "export.xlsx")) / 1e6,
             static_cast<double>(std::filesystem::file_size(dir / "reference.xlsx")) / 1e6);

  // CSV: the file written while it is formatted, beside a plain buffered write of the
  // same bytes (taken from the text form, which must equal the file).
  double csv_ms = 0;
  const double ours_c_mib = extra_mib([&] {
    const auto t = Clock::now();
    if (auto r = rohdaten::write_csv_file(tables[0], dir / "export.csv"); !r) die("csv file", r.error().message());
    csv_ms = ms_since(t);
  });
  t0 = Clock::now();
  auto csv = rohdaten::write_csv(tables[0]);
  if (!csv) die("csv", csv.error().message());
  const double csv_text = ms_since(t0);
  const std::string bytes = std::move(*csv);
  {
    std::ifstream in(dir / "export.csv", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file != bytes) die("the CSV file differs from the CSV text");
  }
  const double plain = best_ms(1, [&] { plain_write(dir / "reference.csv", bytes, false); });
  const double plain_sync = best_ms(1, [&] { plain_write(dir / "reference-sync.csv", bytes, true); });
  fmt::print(
      "csv of {} answers ({:.1f} MB): file {:.0f} ms (the text alone in memory {:.0f} ms); plain buffered write "
      "{:.0f} ms (ratio {:.2f}), with fsync {:.0f} ms (ratio {:.2f}) (load {})\n",
      rows, static_cast<double>(bytes.size()) / 1e6, csv_ms, csv_text, plain, csv_ms / plain, plain_sync,
      csv_ms / plain_sync, load());

  // Memory of the writers for a quarter of the answers.
  auto small = build(quarter);
  const double small_x_mib = extra_mib([&] {
    if (auto r = rohdaten::write_xlsx(small, dir / "quarter.xlsx"); !r) die("xlsx", r.error().message());
  });
  const double small_ref_mib = extra_mib([&] { reference_xlsx(small, dir / "quarter-reference.xlsx"); });
  fmt::print("xlsx writer peak above resident: {} answers {:.1f} MiB (reference {:.1f}), {} answers {:.1f} MiB "
             "(reference {:.1f})\n",
             small[0].rows.size(), small_x_mib, small_ref_mib, rows, ours_x_mib, ref_x_mib);
  fmt::print("csv file writer peak above resident for {} answers: {:.1f} MiB (the text is {:.1f} MB)\n", rows,
             ours_c_mib, static_cast<double>(bytes.size()) / 1e6);
  fmt::print("load at end: {}\n", load());
  std::filesystem::remove_all(dir);
  return 0;
}
