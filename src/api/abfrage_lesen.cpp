// The query's parameters as the request brings them, checked and read: pure, no database.
#include "api/abfrage.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "text/text.hpp"

namespace hw::api {
namespace {

// The names a request may use. "format" and "probe" are accepted but do not enter the `Abfrage`.
const std::vector<std::string_view>& known() {
  static const std::vector<std::string_view> k{"session_id", "session", "tage",  "von",    "bis",  "kurs_id",
                                               "kurs",       "thema_id", "thema", "format", "probe"};
  return k;
}

// A blank value counts as absent, so "kurs=" is the same as leaving the parameter out.
std::optional<std::string> text_param(const Query& q, std::string_view name) {
  auto it = q.find(std::string(name));
  if (it == q.end()) return std::nullopt;
  auto t = text::trim(it->second);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Optional single sign, digits only, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  // from_chars does not accept a leading plus, so it is removed here: "+5" reads as 5, and "++5"
  // is refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Values beyond 64 bits end here: 9223372036854775807 is still read, one more is refused.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Absent, a number, or the fault.
Result<std::optional<std::int64_t>> int_param(const Query& q, std::string_view name) {
  auto t = text_param(q, name);
  if (!t) return std::optional<std::int64_t>();
  if (auto v = parse_i64(*t)) return std::optional(*v);
  return fail(AppError::invalid(fmt::format("{}: keine Zahl", name)));
}

// Checks the form first and the calendar second. The length must be tested before the fixed
// positions are read, and the digits before they are turned into numbers.
bool real_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  // The month has to be in range before it indexes the table of lengths.
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years divisible by 100 are leap years only if 400 divides them too: 2000 has a 29 February,
  // 1900 does not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

Result<std::optional<Datum>> date_param(const Query& q, std::string_view name) {
  auto t = text_param(q, name);
  if (!t) return std::optional<Datum>();
  const std::string v = text::to_lower(*t);
  // The relative words stay markers; the actual day is worked out later by the database's clock,
  // which keeps parsing free of it. Lower-casing makes "Heute" work as well.
  if (v == "heute" || v == "today") return std::optional<Datum>(Heute{});
  if (v == "gestern" || v == "yesterday") return std::optional<Datum>(Gestern{});
  if (real_day(v)) return std::optional<Datum>(v);
  return fail(AppError::invalid(fmt::format("{}: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet", name)));
}

}  // namespace

// Stops at the first fault, with unknown names checked before any value is read. Where an id and a
// name are both given, both are stored, and `resolve_filter` picks between them.
Result<Abfrage> parse_query(const Query& q) {
  for (const auto& [name, value] : q)
    if (std::find(known().begin(), known().end(), name) == known().end())
      return fail(AppError::invalid("Unbekannter Parameter: " + name));
  Abfrage a;
  // "session_id" wins over "session"; a blank one falls through to the other. Both take the same
  // values.
  auto sel = text_param(q, "session_id");
  if (!sel) sel = text_param(q, "session");
  if (sel) {
    const std::string v = text::to_lower(*sel);
    if (v == "letzte" || v == "last" || v == "latest")
      a.session = Letzte{};
    else if (v == "heute" || v == "today")
      a.session = Heute{};
    else if (auto id = parse_i64(v))
      a.session = *id;
    else
      return fail(AppError::invalid("session_id: Kennung, „letzte“ oder „heute“ erwartet"));
  }
  HW_TRY(tage, int_param(q, "tage"));
  if (tage) {
    // The lower bound is needed later, as `resolve_filter` subtracts 1 and casts the result to
    // unsigned.
    if (*tage < 1 || *tage > 3660) return fail(AppError::invalid("tage: 1 bis 3660"));
    a.tage = *tage;
  }
  // Each pair joins a parameter name to the address of its field, so one loop fills both; an
  // absent date leaves its field empty.
  for (auto [name, slot] : {std::pair{"von", &a.von}, std::pair{"bis", &a.bis}}) {
    HW_TRY(d, date_param(q, name));
    if (d) *slot = std::move(*d);
  }
  HW_TRY(kurs_id, int_param(q, "kurs_id"));
  if (kurs_id) a.kurs_id = *kurs_id;
  a.kurs = text_param(q, "kurs");
  HW_TRY(thema_id, int_param(q, "thema_id"));
  if (thema_id) a.thema_id = *thema_id;
  a.thema = text_param(q, "thema");
  return a;
}

}  // namespace hw::api
