// The analysis of past sessions for the archive pages: one question's results over
// every finished session it was asked in.
//
// Everything here only reads. The data-area functions take the locked connection and
// return the whole result or the first database failure (`db`); the store operations
// at the end are one use of Store::with_lock each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::store {
class Connection;
class Store;
}  // namespace hw::store

namespace hw::analyse {

// What the points of a question over time measure.
enum class Measure { p, median, none };

struct LongitudinalPoint {
  std::int64_t session_id = 0;
  std::string started_at;
  std::int64_t n = 0;
  std::optional<double> p;       // right ÷ n; measure p only
  std::optional<double> median;  // of the numbers given; measure median only
};
struct Longitudinal {
  Measure measure = Measure::none;
  std::string unit;  // the options' unit for the measure median, else empty
  std::vector<LongitudinalPoint> points;  // one per finished session, oldest first
};

// The question's results per finished, real session (no plenum, nothing excluded).
// A question that does not exist fails with `db`.
Result<Longitudinal> longitudinal(store::Connection& conn, std::int64_t question_id);
// The same under the store's lock, the unit in `lang` ("de" when absent).
Result<Longitudinal> analysis_longitudinal(store::Store& store, std::int64_t question_id,
                                           std::optional<std::string_view> lang);

}  // namespace hw::analyse
