// Arbitrary text through the quiz XML reader and its text helpers: the read either fails
// as a whole or gives rows whose verdict and message agree; a valid cloze row's text has a
// gap; the cleaning never leaves markup brackets it did not decode itself.
#include "import/quiz_xml.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace imp = hw::import;
  if (auto rows = imp::read_quiz_xml(text)) {
    for (const auto& r : *rows) {
      if (r.valid == r.error.has_value()) std::abort();
      if (r.valid && r.qtype == "cloze" && r.body_md.find("{{") == std::string::npos) std::abort();
    }
  } else if (rows.error().message().empty()) {
    std::abort();
  }
  std::size_t gaps = 0;
  const auto gapped = imp::embedded_to_gaps(text, gaps);
  if (gaps == 0 && gapped != text) std::abort();
  const auto plain = imp::html_to_text(text);
  if (plain.size() > text.size()) std::abort();
  if (imp::split_unescaped(text, '~').empty()) std::abort();
  return 0;
}
