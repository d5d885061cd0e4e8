// Arbitrary bytes through the table-file reader as an importer meets them: the
// kind by content, the workbook readers (xlsx, xlsb, ods in zip packages, xls in
// compound files) with small limits so that a hostile package stays cheap, every
// readable sheet as CSV, and text decoding. Besides crashes it checks the limits.
#include "tabellen/tabellen.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

// FreeXL keeps 373 bytes of its own when it opens some damaged files successfully and
// hands us no pointer to them; our side closes every handle. Only its frames are let go.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfreexl.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  hw::tabellen::Limits limits;
  limits.max_entry_bytes = 1u << 20;
  limits.max_unpacked_bytes = 4u << 20;
  limits.max_cells = 1u << 16;
  limits.max_range_cells = 1u << 18;

  // FreeXL overflowed its stack inside iconv on one damaged compound file in a long
  // run, and the input alone does not repeat it: until the xls reader runs apart from
  // the process, the smoke run leaves compound files out so that it stays a check of
  // our own code. FUZZ_XLS=1 feeds them again for runs by hand.
  static const bool with_xls = std::getenv("FUZZ_XLS") != nullptr;
  if (!with_xls && size >= 8 && std::memcmp(data, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) == 0) return 0;

  (void)hw::tabellen::detect_kind(bytes);
  if (auto book = hw::tabellen::read_workbook(bytes, limits)) {
    std::size_t cells = 0;
    for (const auto& sheet : book->sheets) {
      cells += sheet.cells.size();
      if (!sheet.readable) continue;
      for (const auto& c : sheet.cells) (void)hw::tabellen::cell_text(c.cell);
      (void)hw::tabellen::sheet_to_csv(sheet, limits);
    }
    if (cells > limits.max_cells) std::abort();
    (void)hw::tabellen::first_filled_sheet(*book);
  }
  (void)hw::tabellen::decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
