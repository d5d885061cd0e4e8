// Arbitrary text as the stored content of a trash entry, as a restore or the bookkeeping
// reads it from the file. Besides crashes it checks that an entry that reads writes a text
// that reads back to the same text, and that every cell goes back to a database value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/papierkorb/papierkorb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pk = hw::store::papierkorb;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto in = pk::read_inhalt(text);
  if (!in) {
    if (in.error().message().empty()) std::abort();
    return 0;
  }
  const std::string written = in->serialize();
  auto again = pk::read_inhalt(written);
  if (!again || again->serialize() != written) std::abort();
  pk::RowKeySet held;
  again->held_rows(held);
  if (held.size() > static_cast<std::size_t>(pk::count_rows(*again))) std::abort();
  for (const auto& [name, t] : again->tabellen) {
    for (const auto& [rowid, cells] : t.geloescht) {
      for (const auto& cell : cells) {
        if (pk::json_to_value(cell).art == pk::Wert::Art::json) std::abort();
      }
    }
  }
  return 0;
}
