// Arbitrary text through the question table path (CSV reading, header mapping, the row
// parser) and through the detection of "auto": rows come in ascending row numbers from 2
// on, each with a verdict that agrees with its message and an error that names its row.
#include "import/import.hpp"
#include "import/tabelle.hpp"
#include "i18n.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace imp = hw::import;
  hw::i18n::set_language("en");
  if (auto rows = imp::import_preview("csv", text)) {
    std::int64_t last = 1;
    for (const auto& r : *rows) {
      if (!r.row || *r.row <= last) std::abort();
      last = *r.row;
      if (r.valid == r.error.has_value()) std::abort();
      if (r.error && !r.error->starts_with("Row ")) std::abort();
    }
  }
  (void)imp::import_preview("auto", text);
  (void)imp::column_from_header(text);
  (void)imp::typ_von(text);
  (void)imp::parse_decimal(text);
  return 0;
}
