// Arbitrary text through the CSV reader with each candidate delimiter and through
// the delimiter sniffing. Records that were read, written again by the writer,
// must read back the same.
#include "util/csv.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace csv = hw::util::csv;
  (void)csv::count_delimiters(text);
  const char sniffed = csv::sniff_delimiter(text);
  if (sniffed != ';' && sniffed != ',' && sniffed != '\t') std::abort();
  for (char delimiter : {';', ',', '\t'}) {
    auto records = csv::read_all(text, delimiter);
    if (!records) {
      if (records.error().line == 0) std::abort();
      continue;
    }
    std::string written;
    csv::WriteOptions options;
    options.delimiter = delimiter;
    std::size_t kept = 0;
    for (const auto& r : *records) {
      // One empty field writes an empty line, which is no record.
      if (r.size() == 1 && r[0].empty()) continue;
      csv::append_record(written, r, options);
      ++kept;
    }
    auto again = csv::read_all(written, delimiter);
    if (!again || again->size() != kept) std::abort();
    std::size_t i = 0;
    for (const auto& r : *records) {
      if (r.size() == 1 && r[0].empty()) continue;
      if ((*again)[i++] != r) std::abort();
    }
  }
  return 0;
}
