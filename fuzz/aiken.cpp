// Arbitrary text through the Aiken reader, as the preview hands it over (line ends
// normalised): every block gives a row whose verdict and message agree, and a valid row
// is a single-choice question with lower-case letter ids.
#include "import/import.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace imp = hw::import;
  for (const auto& r : imp::parse_aiken(imp::normalize_line_ends(text))) {
    if (r.valid == r.error.has_value()) std::abort();
    if (r.valid && r.qtype != "mc_single") std::abort();
    if (r.time_budget_s || r.row || !r.tags.empty()) std::abort();
  }
  return 0;
}
