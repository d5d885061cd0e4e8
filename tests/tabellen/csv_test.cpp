/*
 * Prints what the workbook reader and the CSV writer make of one sample in each of four formats
 * (xlsx, ods, xlsb, xls); it holds no expectations, so the output is for reading, and a reported
 * read error is printed rather than failing the test.
 */
#include "util/csv.hpp"
#include "tabellen/tabellen.hpp"
#include "fixtures.hpp"
#include <gtest/gtest.h>
#include <iostream>
using namespace hw;
static void dump(const std::string& bytes) {
  // Views `bytes` without copying it.
  std::span<const unsigned char> raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  auto b = tabellen::read_workbook(raw);
  if (!b) { std::cout << "ERR " << b.error().message() << "\n"; return; }
  for (auto& s : b->sheets) std::cout << "sheet " << s.name << " readable=" << s.readable << " cells=" << s.cells.size() << "\n";
  auto* s = tabellen::first_filled_sheet(*b);
  if (s) { auto csv = tabellen::sheet_to_csv(*s); std::cout << (csv ? *csv : csv.error().message()) << "----\n"; }
}
TEST(Explore, All) {
  fixtures::TempDir dir;
  fixtures::write_xlsx(dir.file("a.xlsx"));
  auto x = tabellen::read_table_file(dir.file("a.xlsx").string());
  std::cout << (x ? *x : x.error().message()) << "----\n";
  dump(fixtures::ods_bytes());
  dump(fixtures::xlsb_bytes());
  dump(fixtures::xls_bytes());
}
