// Arbitrary bytes as the query parameters of a read API table request: split into pairs
// at '&' and '=' (after decoding a value may hold any byte; a later name wins), then
// parsed. Besides crashes it checks what a parsed query promises its users: only known
// names, a day count in range, days as JJJJ-MM-TT, names trimmed and not empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "api/abfrage.hpp"
#include "text/text.hpp"

namespace {

void check_name(const std::optional<std::string>& name) {
  if (name && (name->empty() || hw::text::trim(*name) != *name)) std::abort();
}

void check_day(const std::optional<hw::api::Datum>& d) {
  if (!d) return;
  if (const auto* day = std::get_if<std::string>(&*d); day && (day->size() != 10 || (*day)[4] != '-' || (*day)[7] != '-'))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  hw::api::Query q;
  for (std::size_t at = 0; at <= in.size();) {
    const std::size_t end = std::min(in.find('&', at), in.size());
    const std::string_view pair = in.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    q[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    at = end + 1;
  }
  const auto parsed = hw::api::parse_query(q);
  if (!parsed) {
    if (parsed.error().message().empty()) std::abort();
    return 0;
  }
  static constexpr std::string_view kKnown[] = {"session_id", "session", "tage",  "von",    "bis",  "kurs_id",
                                                "kurs",       "thema_id", "thema", "format", "probe"};
  for (const auto& [name, value] : q) {
    bool known = false;
    for (auto k : kKnown) known = known || name == k;
    if (!known) std::abort();
  }
  const auto& a = *parsed;
  if (a.tage && (*a.tage < 1 || *a.tage > 3660)) std::abort();
  check_name(a.kurs);
  check_name(a.thema);
  check_day(a.von);
  check_day(a.bis);
  return 0;
}
