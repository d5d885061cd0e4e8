// Arbitrary bytes through the JSON reader: whole-text and first-value reading of generic
// values, one option record and the option validation. Besides crashes it checks that a
// value read back from its own dump is the same value, and that every fault has a place
// inside the text.
#include "json/json.hpp"
#include "question/options.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_place(const hw::json::Error& e, std::string_view text) {
  if (e.line == 0 || e.column > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto whole = hw::json::parse(text);
  std::size_t used = 0;
  auto first = hw::json::parse_first(text, hw::json::default_depth, &used);
  if (whole) {
    if (!first || *first != *whole) std::abort();
    auto again = hw::json::parse(hw::json::dump(*whole));
    if (!again || *again != *whole) std::abort();
  } else {
    check_place(whole.error(), text);
  }
  if (first && used > size) std::abort();
  if (!first) check_place(first.error(), text);

  auto mc = hw::json::read<hw::options::McOptions>(text);
  if (!mc) check_place(mc.error(), text);
  // A text that reads as a record is a well-formed JSON text.
  if (mc && !whole) std::abort();

  (void)hw::options::validate("matching", text);
  (void)hw::options::validate("info", text);
  return 0;
}
