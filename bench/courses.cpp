// Times of the participant list import: a 20,000-row list from CSV and from an xlsx
// workbook (read, extract, import into a fresh course), and the preview of a 50 MB CSV.
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/core/store.hpp"
#include "store/courses/courses.hpp"

using namespace hw::store;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string row(int i) {
  return "Nachname" + std::to_string(i) + ";Vorname;" + std::to_string(100000 + i) + ";p" + std::to_string(i) +
         "@example.org\n";
}

void import_file(const std::string& label, const std::string& path) {
  auto store = Store::open_in_memory();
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
  auto entries = courses::csv_extract(*text, courses::ColumnMap{0, 1, 2, 3, std::nullopt});
  double extract = ms_since(t);
  t = Clock::now();
  auto n = participants_import_list(**store, *course, *entries);
  double import = ms_since(t);
  std::printf("%-28s read %8.1f ms  extract %8.1f ms  import %8.1f ms  (%llu rows)\n", label.c_str(), read, extract,
              import, n ? static_cast<unsigned long long>(*n) : 0ULL);
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / "hw-bench-courses";
  std::filesystem::create_directories(dir);
  const int rows = 20000;

  std::string csv = "Nachname;Vorname;Matrikel;Mail\n";
  for (int i = 0; i < rows; ++i) csv += row(i);
  auto csv_path = (dir / "liste.csv").string();
  std::ofstream(csv_path, std::ios::binary) << csv;
  import_file("20,000 rows from CSV", csv_path);

  auto xlsx_path = (dir / "liste.xlsx").string();
  lxw_workbook* wb = workbook_new(xlsx_path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  const char* heads[] = {"Nachname", "Vorname", "Matrikel", "Mail"};
  for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
  for (int i = 0; i < rows; ++i) {
    auto r = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(ws, r, 0, ("Nachname" + std::to_string(i)).c_str(), nullptr);
    worksheet_write_string(ws, r, 1, "Vorname", nullptr);
    worksheet_write_number(ws, r, 2, 100000 + i, nullptr);
    worksheet_write_string(ws, r, 3, ("p" + std::to_string(i) + "@example.org").c_str(), nullptr);
  }
  workbook_close(wb);
  import_file("20,000 rows from xlsx", xlsx_path);

  std::string big = "Nachname;Vorname;Matrikel;Mail\n";
  for (int i = 0; big.size() < 50u * 1000 * 1000; ++i) big += row(i);
  auto t = Clock::now();
  auto preview = courses::csv_preview(big);
  std::printf("%-28s %8.1f ms  (%llu data rows, %.1f MB)\n", "preview of a 50 MB CSV", ms_since(t),
              preview ? static_cast<unsigned long long>(preview->total) : 0ULL, big.size() / 1e6);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
