// Arbitrary text as an exchange document: the strict reader, the tolerant reader of pasted
// text with its backslash repair, and what runs on a document once read (preview, question
// check, media references). A document that reads must write and read back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hwx/hwx.hpp"
#include "store/transfer/bundle.hpp"
#include "text/text.hpp"

namespace {

void use(const hw::store::transfer::Bundle& b) {
  namespace t = hw::store::transfer;
  const auto refs = t::media_refs(b);
  const auto p = t::preview(b, refs);
  if (p.media != refs.size() || p.media_missing != 0) std::abort();
  (void)t::check_questions(b);
  (void)t::check_bundle(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = hw::store::transfer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto b = t::read_bundle(text)) {
    use(*b);
    const std::string written = t::write_bundle(*b);
    auto again = t::read_bundle(written);
    if (!again) std::abort();
    // Text that is not UTF-8 is written with replacement characters, so only valid input
    // must come back the same.
    if (hw::text::valid_utf8(text) && !(*again == *b)) std::abort();
    if (t::write_bundle(*again) != written) std::abort();
  }
  if (auto b = hw::hwx::parse_json(text)) use(*b);
  (void)hw::hwx::repair_backslashes(text);
  return 0;
}
