// The settings table `einstellungen` (key -> text value) and the two numeric settings
// of the store core: the minimum group size of evaluations and the relay reservation.
//
// Reading rule of a numeric setting: the stored text, trimmed, read as a signed 64-bit
// decimal integer (optional sign, digits, nothing else) and within its range; anything
// else (no row, an unreadable table, a bad or out-of-range value) gives the default.
// Reading never fails and never writes. Writes are one upsert of the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"

namespace hw::store {

class Connection;
class Store;

inline constexpr std::string_view kMinGroupSizeKey = "auswertung.mindestgroesse";
inline constexpr std::string_view kRelayReserveKey = "relay_reserve_tage";

// A setting's text as a signed decimal integer, or nullopt (see the reading rule).
std::optional<std::int64_t> parse_setting_integer(std::string_view value);

// The numeric setting `key` by the reading rule, on any connection.
std::int64_t read_number_setting(Connection& conn, std::string_view key, std::int64_t fallback, std::int64_t lo,
                                 std::int64_t hi);

// Stores `value` under `key` (insert, or update `wert` on a conflict of the key).
Result<void> write_setting(Connection& conn, std::string_view key, std::string_view value);

// `auswertung.mindestgroesse`: default 5, range 1 to 100. Works on any connection.
std::int64_t read_min_group_size(Connection& conn);
// Stores n when 1 <= n <= 100 and returns it; else fails with `invalid` and writes nothing.
Result<std::int64_t> write_min_group_size(Connection& conn, std::int64_t n);
// `relay_reserve_tage`: default 180, range 1 to 366.
std::int64_t read_relay_reserve_days(Connection& conn);

// Store operations (one use of Store::with_lock each).
// The relay reservation in days; always a value unless the lock is broken.
Result<std::int64_t> relay_reserve_days(Store& store);
// Stores the days as given (the command checks the range) and returns them.
Result<std::int64_t> relay_reserve_days_set(Store& store, std::int64_t tage);

}  // namespace hw::store
