/*
 * Keeps settings as key and text pairs in `einstellungen` and turns a stored text into a number
 * within given bounds. A read goes from the SELECT through parse_setting_integer to the range
 * test, and ends in the fallback wherever one of them gives nothing. Writes end in one shared
 * upsert, and the functions taking a Store do their work inside with_lock.
 */
#include "store/core/settings.hpp"

#include <charconv>
#include <string>

#include "i18n.hpp"
#include "store/core/store.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::store {

std::optional<std::int64_t> parse_setting_integer(std::string_view value) {
  std::string_view s = text::trim(value);
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  // from_chars takes a '-' but no '+', and must not see a second sign.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t n = 0;
  // Comparing ptr with the end refuses trailing text such as "12x"; a number beyond 64 bits is
  // reported through ec.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  // "+-5" gets this far, since the digit test looks past the '-' and from_chars reads -5; the plus
  // taken off earlier refuses it here.
  if (plus && s.front() == '-') return std::nullopt;
  return n;
}

std::int64_t read_number_setting(Connection& conn, std::string_view key, std::int64_t fallback, std::int64_t lo,
                                 std::int64_t hi) {
  auto v = conn.query_value<std::string>("SELECT wert FROM einstellungen WHERE schluessel = ?1", key);
  if (!v || !*v) return fallback;
  auto n = parse_setting_integer(**v);
  if (!n || *n < lo || *n > hi) return fallback;
  return *n;
}

Result<void> write_setting(Connection& conn, std::string_view key, std::string_view value) {
  HW_CHECK(conn.execute(
      "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, ?2) "
      "ON CONFLICT(schluessel) DO UPDATE SET wert = excluded.wert",
      key, value));
  return {};
}

std::int64_t read_min_group_size(Connection& conn) { return read_number_setting(conn, kMinGroupSizeKey, 5, 1, 100); }

Result<std::int64_t> write_min_group_size(Connection& conn, std::int64_t n) {
  // These bounds must match the ones in read_min_group_size: a value stored outside them would
  // read back as 5.
  if (n < 1 || n > 100) {
    return fail(invalid_tr("Die Mindestgröße muss zwischen 1 und 100 Personen liegen",
                           "The minimum group size must be between 1 and 100 people"));
  }
  HW_CHECK(write_setting(conn, kMinGroupSizeKey, util::decimal(n)));
  return n;
}

std::int64_t read_relay_reserve_days(Connection& conn) {
  return read_number_setting(conn, kRelayReserveKey, 180, 1, 366);
}

Result<std::int64_t> relay_reserve_days(Store& store) {
  return store.with_lock([](Connection& c) -> Result<std::int64_t> { return read_relay_reserve_days(c); });
}

Result<std::int64_t> relay_reserve_days_set(Store& store, std::int64_t tage) {
  return store.with_lock([tage](Connection& c) -> Result<std::int64_t> {
    // The caller must have checked the range: 400 would be stored, yet read back as 180.
    HW_CHECK(write_setting(c, kRelayReserveKey, util::decimal(tage)));
    return tage;
  });
}

}  // namespace hw::store
