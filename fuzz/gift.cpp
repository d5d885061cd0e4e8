// Arbitrary text through the GIFT answer helpers, the way the importer applies
// them to one answer section: split into answers, then weight, feedback, escapes
// and matching pairs of each; and the same text as one block and as a whole import,
// whose rows' verdicts agree with their messages.
#include "import/gift.hpp"
#include "import/import.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace imp = hw::import;
  for (const auto& a : imp::split_gift_answers(text)) {
    if (a.marker != '=' && a.marker != '~') std::abort();
    auto [answer, feedback] = imp::split_gift_feedback(imp::strip_gift_weight(a.text));
    (void)imp::gift_unescape(answer);
    (void)imp::gift_unescape(feedback);
    if (auto pair = imp::gift_matching_pair(a.text); pair && (pair->first.empty() || pair->second.empty())) std::abort();
  }
  (void)imp::gift_unescape(text);
  if (auto row = imp::parse_gift_question(text); row && row->valid == row->error.has_value()) std::abort();
  if (auto rows = imp::import_preview("gift", text)) {
    for (const auto& r : *rows)
      if (r.valid == r.error.has_value()) std::abort();
  } else {
    std::abort();  // the GIFT path never fails
  }
  return 0;
}
