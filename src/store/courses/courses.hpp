// Courses and their participant lists: the course register, participants with their
// short codes, the purge of a course's personal data, and the import of participant
// lists from table files.
//
// The data-area functions in hw::store::courses take the locked connection (called
// inside Store::with_lock) and return Result<T>; database failures come back as `db`
// unchanged. The store operations at the end are one use of Store::with_lock each.
// The list-file steps (read_table_file, csv_preview, csv_extract) touch no database
// and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

class Store;

namespace courses {

// One course as the pages receive it.
struct CourseRow {
  std::int64_t id = 0;
  std::string name;
  std::string semester;
  std::string description;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> purge_after;
  bool is_sample = false;
  std::int64_t participant_count = 0;  // active or not
  bool archived = false;
  std::string i18n_json;  // the stored text, not parsed
  bool operator==(const CourseRow&) const = default;
};

// One participant of a course as the pages receive it.
struct ParticipantRow {
  std::int64_t id = 0;
  std::string display_name;
  std::optional<std::string> import_ref;
  std::optional<std::string> email;
  std::optional<std::string> note;
  bool active = true;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> source;
  std::optional<std::string> short_code;
  bool operator==(const ParticipantRow&) const = default;
};

// An active participant with its short code, as a session loads its course.
struct RosterEntry {
  std::int64_t id = 0;
  std::string display_name;
  std::string short_code;
  bool operator==(const RosterEntry&) const = default;
};

// What a purge would touch.
struct PurgePreview {
  std::int64_t participant_names = 0;
  std::int64_t sessions = 0;
  std::int64_t answers = 0;
  bool operator==(const PurgePreview&) const = default;
};

// Which CSV column (from 0, in header order) holds which field.
struct ColumnMap {
  std::uint64_t name_col = 0;
  std::optional<std::uint64_t> name2_col;  // joined behind the name with one blank
  std::optional<std::uint64_t> ref_col;
  std::optional<std::uint64_t> email_col;
  std::optional<std::uint64_t> note_col;
};

// One participant to import.
struct ImportEntry {
  std::string name;
  std::optional<std::string> import_ref;
  std::optional<std::string> email;
  std::optional<std::string> note;
  std::optional<std::string> source;
  bool operator==(const ImportEntry&) const = default;
};

// The header row, the first (at most 8) data rows and the number of data rows.
struct CsvPreview {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::uint64_t total = 0;
};

inline constexpr std::size_t kPreviewRows = 8;
inline constexpr std::string_view kShortCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
// Codes are drawn as three letters and four digits ("KXM4821"): a code is looked up
// to recognise it, so its space bounds what a guesser gains per look-up. Codes of
// the old form, one letter and three digits, stay valid where they were given.
inline constexpr std::size_t kShortCodeCount = 24 * 24 * 24 * 10'000;
inline constexpr std::size_t kOldShortCodeCount = 24 * 1000;
// A course holds at most this many participants.
inline constexpr std::size_t kMaxCourseParticipants = 24'000;
inline constexpr std::int64_t kMaxSnoozeDays = 36500;

// --- Course register -----------------------------------------------------------------

// Every course: sort_order ascending, then newest created_at first.
Result<std::vector<CourseRow>> list_courses(Connection& conn);
// True when `text` is a real calendar date written YYYY-MM-DD. Uses a "+0 days"
// modifier, since SQLite 3.40's date() gives back impossible dates such as 2026-02-29
// unchanged and only a modifier normalises them.
Result<bool> check_purge_date(Connection& conn, std::string_view text);
// The deadline to store: none for an absent or blank text, the trimmed text when it is
// a date, else `invalid` "<text>: keine gültige Löschfrist — ...".
Result<std::optional<std::string>> validate_course(Connection& conn, const std::optional<std::string>& purge_after);
Result<std::int64_t> insert_course(Connection& conn, std::string_view name, std::string_view semester,
                                   std::string_view description, const std::optional<std::string>& purge_after,
                                   const std::optional<std::string>& i18n_json);
Result<void> update_course(Connection& conn, std::int64_t id, std::string_view name, std::string_view semester,
                           std::string_view description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json);
// Renumbers all courses 0, 1, ... with `id` at `position` (clamped), all or nothing.
// Reports no missing course.
Result<void> move_course(Connection& conn, std::int64_t id, std::int64_t position);
// A copy placed first, with its participants (without short codes), all or nothing;
// `not_found` when the source does not exist. Returns the copy's id.
Result<std::int64_t> duplicate_course(Connection& conn, std::int64_t id, const std::optional<std::string>& new_name);
Result<void> set_course_archived(Connection& conn, std::int64_t id, bool archived);
// Unlinks sessions, playlists and session participants, then deletes the course (its
// participants and group sets by cascade). All or nothing. Refused with `invalid`
// while a session of the course is running; `not_found` for a missing course.
Result<void> delete_course(Connection& conn, std::int64_t id);
Result<void> require_course(Connection& conn, std::int64_t course_id);

// --- Purge ---------------------------------------------------------------------------

// Courses whose deadline is today (UTC) or earlier, earliest first.
Result<std::vector<CourseRow>> courses_due_for_purge(Connection& conn);
Result<PurgePreview> purge_preview(Connection& conn, std::int64_t course_id);
// Anonymises the course's history and deletes its participants, all or nothing. Their
// names go wherever they are stored: session rows of any session they joined, and the
// question-wall entries written under their labels, in other courses' sessions too.
// Refused with `invalid` while a session of the course runs or is paused (a paused
// session keeps its participants' names in its saved state until it ends).
Result<void> purge_course(Connection& conn, std::int64_t course_id);
// Sets the deadline to today plus `days`; `invalid` for a count outside 0 to
// kMaxSnoozeDays, `not_found` for a missing course.
Result<void> snooze_purge(Connection& conn, std::int64_t course_id, std::int64_t days);

// --- Participants --------------------------------------------------------------------

// A code "AAA0000" ... "ZZZ9999" not in `used`, drawn uniformly from the operating
// system's random source. `invalid` when 64 draws all met used codes (the space is
// far larger than any course); `io` when the random source fails. Thread-safe.
Result<std::string> new_short_code(const std::unordered_set<std::string>& used);
// Whether a normalised code has the old form (one letter, three digits), or either form.
bool is_short_form(std::string_view code);
bool is_code_form(std::string_view code);
// Gives every participant of the course without a code a new one, then returns the
// active participants ordered by name (HW_NAME).
Result<std::vector<RosterEntry>> ensure_short_codes(Connection& conn, std::int64_t course_id);
// All participants, inactive ones included, after giving missing codes; empty for a
// course that does not exist.
Result<std::vector<ParticipantRow>> list_participants(Connection& conn, std::int64_t course_id);
// `invalid` "Alle 24.000 Kurzcodes sind vergeben" (nothing written) when the course
// already holds kMaxCourseParticipants participants, active or not.
Result<std::int64_t> add_participant(Connection& conn, std::int64_t course_id, std::string_view name,
                                     const std::optional<std::string>& import_ref,
                                     const std::optional<std::string>& email, const std::optional<std::string>& note);
Result<void> update_participant(Connection& conn, std::int64_t id, std::string_view name,
                                const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                                const std::optional<std::string>& note);
// White space removed everywhere, the rest upper-cased; the format is not checked.
std::string normalize_short_code(std::string_view text);
// The trimmed name, or `invalid` "Der Name darf nicht leer sein".
Result<std::string> require_name(std::string_view name);

// --- Participant list import ---------------------------------------------------------

// The CSV text of a list file (workbooks converted, text files decoded).
Result<std::string> read_table_file(const std::string& path);
// The delimiter util::csv::sniff_delimiter picks: tab, ';' or ','.
char sniff_delimiter(std::string_view text);
// `invalid` "CSV konnte nicht gelesen werden: <cause>".
AppError csv_error(std::string_view cause);
Result<CsvPreview> csv_preview(std::string_view text);
// One entry per data row with a non-blank name, in file order; no de-duplication.
Result<std::vector<ImportEntry>> csv_extract(std::string_view text, const ColumnMap& map);
// The comparison key of the import's duplicate check: white space runs collapsed to
// one blank, trimmed, fully lower-cased.
std::string name_key(std::string_view text);
// Inserts the entries whose name and reference are new to the course (and to the
// entries before them); returns the count inserted. All or nothing, in one savepoint
// (inside the caller's transaction, if any). `invalid` "Alle 24.000 Kurzcodes sind
// vergeben" when the course would hold more than kMaxCourseParticipants participants.
Result<std::uint64_t> import_participants(Connection& conn, std::int64_t course_id,
                                          std::span<const ImportEntry> entries);

}  // namespace courses

// --- Store operations ----------------------------------------------------------------

Result<std::vector<courses::CourseRow>> course_list(Store& store);
Result<std::int64_t> course_create(Store& store, const std::string& name, const std::string& semester,
                                   const std::string& description, const std::optional<std::string>& purge_after,
                                   const std::optional<std::string>& i18n_json);
Result<void> course_update(Store& store, std::int64_t id, const std::string& name, const std::string& semester,
                           const std::string& description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json);
Result<void> course_move(Store& store, std::int64_t id, std::int64_t position);
Result<std::int64_t> course_duplicate(Store& store, std::int64_t id, const std::optional<std::string>& new_name);
Result<void> course_set_archived(Store& store, std::int64_t id, bool archived);
// Deletes the course into the trash (kind "course", titled with its name).
Result<void> course_delete(Store& store, std::int64_t id);
Result<std::vector<courses::CourseRow>> courses_due_for_purge(Store& store);
Result<courses::PurgePreview> course_purge_preview(Store& store, std::int64_t course_id);
Result<void> course_purge(Store& store, std::int64_t course_id);
Result<void> course_snooze_purge(Store& store, std::int64_t course_id, std::int64_t days);
Result<std::vector<courses::RosterEntry>> course_short_codes(Store& store, std::int64_t course_id);
Result<std::vector<courses::ParticipantRow>> participant_list(Store& store, std::int64_t course_id);
Result<std::int64_t> participant_add(Store& store, std::int64_t course_id, const std::string& name,
                                     const std::optional<std::string>& import_ref,
                                     const std::optional<std::string>& email, const std::optional<std::string>& note);
Result<void> participant_update(Store& store, std::int64_t id, const std::string& name,
                                const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                                const std::optional<std::string>& note);
// Unlinks the participant from session rows, then deletes it; `not_found` when missing.
Result<void> participant_delete(Store& store, std::int64_t id);
Result<std::uint64_t> participants_import_list(Store& store, std::int64_t course_id,
                                               const std::vector<courses::ImportEntry>& entries);
// A guest of a running session added to its course with a name only.
Result<std::int64_t> session_guest_to_course(Store& store, std::int64_t course_id, const std::string& name);

// A course participant as the session start needs it.
struct CourseParticipant {
  std::int64_t id = 0;
  std::string display_name;
  bool operator==(const CourseParticipant&) const = default;
};
// All participants of the course (codes given first), inactive ones included.
Result<std::vector<CourseParticipant>> session_course_participants(Store& store, std::int64_t course_id);

// One entry of the roster of the join mode "name + student ID".
struct VerifiedRosterEntry {
  std::string display_name;
  std::int64_t id = 0;
  std::string import_ref;
  bool operator==(const VerifiedRosterEntry&) const = default;
};
// The course's active participants, each with a student ID; `invalid` without a course,
// without active participants or when one of them lacks a student ID.
Result<std::vector<VerifiedRosterEntry>> verified_join_roster(Store& store, std::optional<std::int64_t> course_id);

// Per member key, the course participant it stands for: "course-p<n>" gives n without
// a lookup, any other key the participant linked to the session's row of that client
// id, or none. Returns SQLite's error.
DbResult<std::vector<std::optional<std::int64_t>>> resolve_member_participants(
    Store& store, std::int64_t session_id, const std::vector<std::string>& keys);

}  // namespace hw::store
