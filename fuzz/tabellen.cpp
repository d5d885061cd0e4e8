// Arbitrary bytes through the table-file reader as an importer meets them: the
// kind by content, the workbook readers (xlsx, xlsb, ods in zip packages; xls in
// compound files with FUZZ_XLS=1) with small limits so that a hostile package stays
// cheap, every readable sheet as CSV, the legacy reader's reply, and text decoding.
// Besides crashes it checks the limits and that a reply carries a workbook unchanged.
#include "tabellen/detail.hpp"
#include "tabellen/tabellen.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

// FreeXL keeps 373 bytes of its own when it opens some damaged files successfully and
// hands us no pointer to them; our side closes every handle. Only its frames are let go.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfreexl.so\n"; }

namespace {

void check_book(const hw::tabellen::Workbook& book, const hw::tabellen::Limits& limits) {
  std::size_t cells = 0;
  for (const auto& sheet : book.sheets) {
    cells += sheet.cells.size();
    if (!sheet.readable) continue;
    for (const auto& c : sheet.cells) (void)hw::tabellen::cell_text(c.cell);
    (void)hw::tabellen::sheet_to_csv(sheet, limits);
  }
  if (cells > limits.max_cells) std::abort();
  (void)hw::tabellen::first_filled_sheet(book);
}

// A workbook sent as the reading program's reply arrives unchanged.
void same_after_reply(const hw::tabellen::Workbook& book, const hw::tabellen::Limits& limits) {
  namespace detail = hw::tabellen::detail;
  auto back = detail::read_xls_reply(detail::xls_reply(book), limits);
  if (!back || back->sheets.size() != book.sheets.size()) std::abort();
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const auto &a = book.sheets[i], &b = back->sheets[i];
    if (a.name != b.name || a.readable != b.readable || a.problem != b.problem || a.cells.size() != b.cells.size())
      std::abort();
    for (std::size_t j = 0; j < a.cells.size(); ++j) {
      const auto &x = a.cells[j], &y = b.cells[j];
      // Bit patterns, so that NaN and -0 count as themselves.
      if (x.row != y.row || x.col != y.col || x.cell.kind != y.cell.kind || x.cell.text != y.cell.text ||
          x.cell.flag != y.cell.flag || std::memcmp(&x.cell.number, &y.cell.number, sizeof(double)) != 0)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  hw::tabellen::Limits limits;
  limits.max_entry_bytes = 1u << 20;
  limits.max_unpacked_bytes = 4u << 20;
  limits.max_cells = 1u << 16;
  limits.max_range_cells = 1u << 18;

  // Compound files go to FreeXL only by hand (FUZZ_XLS=1): the application reads them
  // in a child process, and FreeXL's own faults are not ours to find in the smoke
  // run. Without it, the input is read as the reading program's reply instead, and
  // every reply accepted must read back the same after writing it again.
  static const bool with_xls = std::getenv("FUZZ_XLS") != nullptr;
  namespace detail = hw::tabellen::detail;
  if (auto reply = detail::read_xls_reply(std::string_view(reinterpret_cast<const char*>(data), size), limits)) {
    same_after_reply(*reply, limits);
  }
  if (hw::tabellen::detect_kind(bytes) == hw::tabellen::FileKind::compound) {
    if (with_xls) {
      if (auto book = detail::read_xls(bytes, limits)) check_book(*book, limits);
    }
  } else if (auto book = hw::tabellen::read_workbook(bytes, limits)) {
    check_book(*book, limits);
    same_after_reply(*book, limits);
  }
  (void)hw::tabellen::decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
