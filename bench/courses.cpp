// Times of the participant list import: a 20,000-row list from CSV and from an xlsx
// workbook (read, extract, import into a fresh course on a file database, beside the
// raw SQL of the same inserts in one transaction on a file of its own), the refusal
// of a workbook of 8,000 x 1,000 numbers, and the preview of a 50 MB CSV.
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "smoke.hpp"
#include "store/core/store.hpp"
#include "store/courses/courses.hpp"

using namespace hw::store;
using Clock = std::chrono::steady_clock;

namespace {

// Reading the clock doesn't restart it, so callers reset their own start point before each phase.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string row(int i) {
  return "Nachname" + std::to_string(i) + ";Vorname;" + std::to_string(100000 + i) + ";p" + std::to_string(i) +
         "@example.org\n";
}

// The same INSERT as the import, bound and stepped on a bare connection in one
// transaction; returns milliseconds.
double raw_inserts(const std::filesystem::path& file, const std::vector<courses::ImportEntry>& entries) {
  {
    // The inner block drops this store before the bare connection below opens the same file.
    auto store = Store::open(file);  // the same schema, migrated by the real code
    if (!store) return -1;
    // The INSERT below names course_id 1, so this must be the first course in a fresh file;
    // import_file deletes raw.db beforehand.
    if (!course_create(**store, "Roh", "", "", std::nullopt, std::nullopt)) return -1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  const auto t = Clock::now();
  // The clock is already running and stops after COMMIT, so preparing the statement and committing
  // count towards the result.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, source, "
                     "created_at, updated_at) VALUES (1, ?1, ?2, ?3, NULL, 1, NULL, datetime('now'), datetime('now'))",
                     -1, &st, nullptr);
  for (const auto& e : entries) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because the strings
    // belong to entries, which outlives the statement.
    sqlite3_bind_text(st, 1, e.name.data(), static_cast<int>(e.name.size()), SQLITE_STATIC);
    // An absent value is bound as NULL explicitly, since bindings survive sqlite3_reset and the
    // previous row's value would otherwise be inserted again.
    const auto opt = [&](int i, const std::optional<std::string>& v) {
      if (v) sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
      else sqlite3_bind_null(st, i);
    };
    opt(2, e.import_ref);
    opt(3, e.email);
    if (sqlite3_step(st) != SQLITE_DONE) std::printf("raw insert: %s\n", sqlite3_errmsg(db));
    // A stepped statement must be reset before it accepts new bindings for the next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double ms = ms_since(t);
  sqlite3_close(db);
  return ms;
}

void import_file(const std::filesystem::path& dir, const std::string& label, const std::string& path) {
  // The -wal and -shm files go along with each database, so nothing from an earlier run or the
  // previous list carries over. Removing a file that doesn't exist is no error.
  for (const char* name : {"bench.db", "bench.db-wal", "bench.db-shm", "raw.db", "raw.db-wal", "raw.db-shm"}) {
    std::filesystem::remove(dir / name);
  }
  auto store = Store::open(dir / "bench.db");
  if (!store) return;
  auto course = course_create(**store, "Bench", "", "", std::nullopt, std::nullopt);
  auto t = Clock::now();
  auto text = courses::read_table_file(path);
  double read = ms_since(t);
  if (!text) {
    std::printf("%s: %s\n", label.c_str(), text.error().message().c_str());
    return;
  }
  t = Clock::now();
  // Columns are zero-based and match the order Nachname, Vorname, Matrikel, Mail that main writes
  // to both lists.
  auto entries = courses::csv_extract(*text, courses::ColumnMap{0, 1, 2, 3, std::nullopt});
  double extract = ms_since(t);
  t = Clock::now();
  auto n = participants_import_list(**store, *course, *entries);
  double import = ms_since(t);
  const double raw = raw_inserts(dir / "raw.db", *entries);
  std::printf("%-28s read %8.1f ms  extract %8.1f ms  import %8.1f ms  (%llu rows, file database)\n", label.c_str(),
              read, extract, import, n ? static_cast<unsigned long long>(*n) : 0ULL);
  // A ratio above 1 means the import took longer than the bare inserts: 300 ms against 200 ms
  // prints 1.50.
  std::printf("%-28s raw SQL, one transaction %8.1f ms  import / raw %5.2f\n", "", raw, import / raw);
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / "hw-bench-courses";
  std::filesystem::create_directories(dir);
  const int rows = hw::bench::sized(20000, 500);

  std::string csv = "Nachname;Vorname;Matrikel;Mail\n";
  for (int i = 0; i < rows; ++i) csv += row(i);
  auto csv_path = (dir / "liste.csv").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before import_file reads it.
  std::ofstream(csv_path, std::ios::binary) << csv;
  import_file(dir, fmt::format("{} rows from CSV", rows), csv_path);

  auto xlsx_path = (dir / "liste.xlsx").string();
  lxw_workbook* wb = workbook_new(xlsx_path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  const char* heads[] = {"Nachname", "Vorname", "Matrikel", "Mail"};
  for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
  for (int i = 0; i < rows; ++i) {
    // Row 0 holds the headings, so entry i lands in row i + 1.
    auto r = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(ws, r, 0, ("Nachname" + std::to_string(i)).c_str(), nullptr);
    worksheet_write_string(ws, r, 1, "Vorname", nullptr);
    // Stored as a numeric cell, unlike the CSV, where the same value is plain text.
    worksheet_write_number(ws, r, 2, 100000 + i, nullptr);
    worksheet_write_string(ws, r, 3, ("p" + std::to_string(i) + "@example.org").c_str(), nullptr);
  }
  // libxlsxwriter writes the file on closing and frees the workbook with its sheets, so this must
  // precede the import.
  workbook_close(wb);
  import_file(dir, fmt::format("{} rows from xlsx", rows), xlsx_path);

  // Sheets far beyond any list: refused at a limit, after reading only that much.
  for (int height : {hw::bench::sized(4000, 40), hw::bench::sized(8000, 80)}) {
    auto huge_path = (dir / "gross.xlsx").string();
    lxw_workbook_options options = {};
    // In this mode libxlsxwriter keeps only the current row in memory, so cells must be written
    // row by row, as the loops below do.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* hb = workbook_new_opt(huge_path.c_str(), &options);
    lxw_worksheet* hs = workbook_add_worksheet(hb, nullptr);
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < 1000; ++c) {
        worksheet_write_number(hs, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), r + c, nullptr);
      }
    }
    workbook_close(hb);
    auto t0 = Clock::now();
    auto huge = courses::read_table_file(huge_path);
    const std::string label = std::to_string(height) + " x 1,000 number sheet";
    std::printf("%-28s %8.1f ms  (%.0f KB file: %s)\n", label.c_str(), ms_since(t0),
                std::filesystem::file_size(huge_path) / 1024.0, huge ? "read" : huge.error().message().c_str());
  }

  std::string big = "Nachname;Vorname;Matrikel;Mail\n";
  const std::size_t big_bytes = hw::bench::sized(50u, 1u) * 1000 * 1000;
  // Stops at the first row that reaches the target, so the text exceeds it by less than one row.
  for (int i = 0; big.size() < big_bytes; ++i) big += row(i);
  auto t = Clock::now();
  auto preview = courses::csv_preview(big);
  std::printf("%-28s %8.1f ms  (%llu data rows, %.1f MB)\n", "preview of a large CSV", ms_since(t),
              preview ? static_cast<unsigned long long>(preview->total) : 0ULL, big.size() / 1e6);

  std::error_code ec;
  // With an error code, a failed cleanup doesn't throw and the benchmark still ends normally.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
