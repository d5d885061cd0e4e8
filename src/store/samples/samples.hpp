// The built-in sample data: the three sample sets, their bookkeeping (`sample_sets`,
// `sample_stand`), counts, the outdated check, import from the built-in database,
// removal and restore, and the first-start fill.
//
// The functions of hw::store::samples take the locked read-write connection and work
// through connection-local temporary tables (temp.aw_topics, aw_courses, aw_playlists,
// aw_sessions, aw_eigene, aw_scenarios, aw_frei) that each selection rebuilds. The
// store operations at the end are one use of Store::with_lock each.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::store {

class Connection;
class Store;

namespace samples {

inline constexpr std::array<std::string_view, 3> kSetNames = {"standard", "einstieg", "fragetypen"};
inline constexpr std::string_view kFirstFillKey = "beispiele.erstbefuellung";

// An absent set means all sets.
using SetName = std::optional<std::string>;

struct SampleSetRow {
  std::string entity;  // "topic", "course" or "playlist"
  std::int64_t entity_id = 0;
  std::string set_name;
  bool operator==(const SampleSetRow&) const = default;
};

struct SampleState {
  std::string set;
  std::optional<std::string> lang;
  bool operator==(const SampleState&) const = default;
};

struct SampleCounts {
  std::int64_t courses = 0;
  std::int64_t participants = 0;
  std::int64_t sessions = 0;
  std::int64_t topics = 0;
  std::int64_t questions = 0;
  std::int64_t scenarios = 0;
  std::int64_t playlists = 0;
  bool operator==(const SampleCounts&) const = default;
};

// `invalid` "Unbekannter Beispiel-Satz" unless the set is absent or one of kSetNames.
Result<void> check_set_name(const SetName& set);

// Fills temp.aw_topics, aw_courses, aw_playlists and aw_sessions with the sample roots of
// `set` (all sets when absent) in schema `schema` ("main", "beispiel", or another plain
// identifier) and everything below them. A bad set name fails before anything changes.
Result<void> select_set(Connection& conn, std::string_view schema, const SetName& set);
// Fills temp.aw_eigene with the user's own sessions in the courses of aw_courses.
Result<void> select_own_sessions(Connection& conn);
// Selects the set in "main", builds aw_eigene and counts; the temp tables stay filled.
Result<SampleCounts> set_counts(Connection& conn, const SetName& set);
// All rows of sample_sets, in the database's order.
Result<std::vector<SampleSetRow>> list_sample_sets(Connection& conn);
// set name -> stand of the built-in database at `path`, read on its own read-only
// connection; a file that cannot be opened or read is a `db` error.
Result<std::map<std::string, std::string>> stands(const std::filesystem::path& path);
// The installed sets whose stand differs from the built-in one, in the order
// "fragetypen", "einstieg", "standard".
Result<std::vector<SampleState>> outdated_sets(Connection& conn, const std::filesystem::path& path);
// Records the built-in stand for each named set that the built-in database lists; a new
// row takes `lang`, an existing one keeps its language. Unknown names are skipped.
Result<void> acknowledge(Connection& conn, const std::filesystem::path& path, std::span<const std::string> sets,
                         std::string_view lang);
// Marks imported material (top-level topic, main playlist) as samples of "fragetypen".
Result<void> mark_fragetypen(Connection& conn, std::optional<std::int64_t> topic_id,
                             std::optional<std::int64_t> playlist_id);
// True when the first fill is not yet recorded, the seven content tables are empty and
// the file has fewer than 32 free pages.
Result<bool> needs_first_fill(Connection& conn);

// Registers hw_zeit (dates moved by `years`) and hw_jahr (year numbers in texts around
// `reference_year` moved by `years`) on the connection; they stay registered.
Result<void> register_date_functions(Connection& conn, std::int32_t reference_year, std::int32_t years);
// coalesce(max(id), 0) of main.<table>; `table` must be one of the copied tables.
Result<std::int64_t> max_id(Connection& conn, std::string_view table);
// PRAGMA beispiel.application_id: the material's reference date as YYYYMMDD.
Result<std::int64_t> builtin_date_stamp(Connection& conn);
// `invalid` "Gruppen-Zusammenstellung: <reason>".
AppError group_arrangement_error(std::string_view reason);
// The whole years from the reference date `stamp` (YYYYMMDD) to today (UTC, given as
// year, month, day): {reference year, shift}, or {0, 0} for an unusable stamp.
std::pair<std::int32_t, std::int32_t> year_shift(std::int64_t stamp, std::int32_t y, std::uint32_t m, std::uint32_t d);

// Copies the set (all sets when absent) from the built-in database at `path` with new
// ids and dates moved into the present, replacing the installed copy of the set, and
// returns the set's counts afterwards. The file is attached and its schema version
// checked first; the removal of the installed set, the copy and the German variants of
// what was copied run in one savepoint, so a refused or failed import leaves the
// installed samples as they were. Needs a
// connection outside any transaction (SQLite attaches only there).
Result<SampleCounts> import_builtin(Connection& conn, const std::filesystem::path& path, const SetName& set);

// Removes the set (all sets when absent) and returns its counts before. Keeps what the
// user made with it: courses with own sessions (renamed, no longer samples), questions
// that own playlists use (moved into the take-over topic), questions that sessions or
// the trash still need (without topic, archived). No transaction: what ran before a
// failing statement stays, and running it again works on the rest.
Result<SampleCounts> remove_set(Connection& conn, const SetName& set);
// The topics, questions and scenarios of schema `schema` that came with the samples, by
// table: its hw_beispiel_herkunft, or in a file without one what lies below the sample
// topics but for a colleague's handed-over topic and what lies below that.
using Provenance = std::map<std::string, std::vector<std::int64_t>>;
Result<Provenance> provenance(Connection& conn, std::string_view schema);
// Makes main's hw_beispiel_herkunft from the rows as they are when the file has none.
Result<void> ensure_provenance(Connection& conn);
// Records rows of main's `table` as having come with the samples.
Result<void> record_provenance(Connection& conn, std::string_view table, std::span<const std::int64_t> ids);
// True when the session belongs to the set's courses or playlists.
Result<bool> session_uses_set(Connection& conn, const SetName& set, std::int64_t session_id);
// The top-level topic named `name` outside the current selection, if any.
Result<std::optional<std::int64_t>> find_takeover_topic(Connection& conn, std::string_view name);

}  // namespace samples

// The session manager's answer to "which live session runs now" (its database id). An
// empty function stands for "no session running".
using RunningSession = std::function<std::optional<std::int64_t>()>;

// The built-in database for a language: "beispieldaten/hallwerk.en.db" in the resource
// folder for exactly "en", else "beispieldaten/hallwerk.db". Not checked for existence.
// The caller finds the resource folder (app::resource_dir); the store never looks it up.
std::filesystem::path builtin_samples_path(const std::filesystem::path& resource_dir, std::string_view lang);

// Refuses (`invalid`, the long message) when the running session uses the set. Takes the
// store lock only while a session runs.
Result<void> ensure_samples_not_in_use(Store& store, const RunningSession& running, const samples::SetName& set);

Result<samples::SampleCounts> samples_status(Store& store, const samples::SetName& set);
Result<std::vector<samples::SampleSetRow>> samples_sets(Store& store);
Result<samples::SampleCounts> samples_remove(Store& store, const samples::SetName& set,
                                             const RunningSession& running = {});
// The guard, then samples_import: the set removed and imported anew.
Result<samples::SampleCounts> samples_restore(Store& store, const std::filesystem::path& media_dir,
                                              const std::filesystem::path& resource_dir, std::string_view lang, const samples::SetName& set,
                                              const RunningSession& running = {});
Result<std::vector<samples::SampleState>> samples_outdated(Store& store, const std::filesystem::path& resource_dir,
                                                                 std::string_view lang);
Result<void> samples_acknowledge(Store& store, const std::filesystem::path& resource_dir, std::string_view lang,
                                  std::span<const std::string> sets);
// Copies the built-in images missing from `media_dir` (created when missing; copy errors
// ignored, nothing overwritten), then imports under the lock and adds the German
// variants.
Result<samples::SampleCounts> samples_import(Store& store, const std::filesystem::path& media_dir,
                                             const std::filesystem::path& resource_dir, std::string_view lang, const samples::SetName& set);
// The same with the built-in database given by its path, for tools and tests.
Result<samples::SampleCounts> samples_import_from(Store& store, const std::filesystem::path& media_dir,
                                                  const std::filesystem::path& builtin, const samples::SetName& set);
Result<bool> samples_first_fill_due(Store& store);
Result<void> samples_mark_first_fill(Store& store);

// The start-up's first fill: asks whether it is due, records the marker in every case,
// and imports all sets in `lang` (lower-cased) when it was due or the database file is
// new. A failure goes to standard error only; returns whether an import succeeded.
bool samples_first_start(Store& store, const std::filesystem::path& media_dir,
                         const std::filesystem::path& resource_dir, std::string_view lang,
                         bool database_was_new);

}  // namespace hw::store
