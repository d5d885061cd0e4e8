// What the statistics units share inside the store: the filter's SQL blocks and small
// helpers. Not for use outside src/store/stats.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/lenient.hpp"
#include "question/analysis.hpp"
#include "store/core/sqlite.hpp"
#include "store/stats/stats.hpp"

namespace hw::store::stats {

using ::hw::analysis::median;

namespace sql {
// The topic CTE prefix (binds ?4), the session conditions on `s` (?1, ?2, ?3, ?5), the
// question conditions on `q` (?4, ?5), the exclusion condition on `sq` and `a`, and the
// joins from `answers a` to `sq`, `s`, `q` and `session_participants sp`. Each block
// begins and ends with a blank.
extern const std::string_view cte;
extern const std::string_view sessions;
extern const std::string_view questions;
extern const std::string_view excluded;
extern const std::string_view answer_joins;
}  // namespace sql

// For maps keyed by text that are searched with a view of a row's column.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
// How many different answer texts of one question such a map keeps.
constexpr std::size_t kTextMemo = 256;

// Binds the filter as ?1..?5.
void bind_filter(Statement& st, const StatsFilter& f);
// Prepares the topic CTE prefix followed by `body`, with the filter bound.
Result<Statement> prepare_filtered(Connection& conn, std::string_view body, const StatsFilter& f);
// JSON text parsed, or null when it is none.
inline nlohmann::json parse_or_null(std::string_view text) { return ::hw::json::parse_lenient_or(text, nullptr); }
// The mean as a percentage with one decimal; none over nothing.
std::optional<double> mean_pct(double sum, std::int64_t n);
// Adds `times` to the count of every option the payload picks ("choice" or "choices").
void count_picks(std::unordered_map<std::string, std::int64_t>& picks, const nlohmann::json& payload, std::int64_t times);
// What the overview's hints take from the question statistics: the rows with n >= 10 and
// a negative discrimination (from the answers alone: safe beside work on the connection),
// and the never-played questions.
std::int64_t count_negative_discrimination(const StatsAnswers& answers);
Result<std::int64_t> count_never_played(Connection& conn, const StatsFilter& f);
// The time statistics over a base already read for the same filter, and their playlists
// alone (which read no answer).
Result<StatsTimesData> times_of(Connection& conn, const StatsFilter& f, const StatsAnswers& answers);
Result<std::vector<StatsPlaylistTime>> playlist_times(Connection& conn, const StatsFilter& f);
// Stored title (UTF-8 bytes) first, then id.
bool title_less(std::string_view a, std::int64_t ia, std::string_view b, std::int64_t ib);

}  // namespace hw::store::stats
