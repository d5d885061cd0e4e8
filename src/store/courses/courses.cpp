/*
 * Keeps the course register and the participant lists: creating, ordering, copying, deleting and
 * purging courses, giving out short codes and importing lists from CSV. The rules sit in the
 * functions that take a connection; most Store functions further down only take the lock and call
 * one of them. Checks come before the first write, and changes of several statements run in a
 * savepoint so that they hold together. An import goes from the text through csv_extract to
 * import_participants, and new participants get their short code later, when the course is next
 * listed. The trash's tidy-up at the end deletes through the same delete_course as the register.
 */
#include "store/courses/courses.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/courses/group_sets.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "tabellen/tabellen.hpp"
#include "text/text.hpp"
#include "util/csv.hpp"
#include "util/decimal.hpp"

namespace hw::store::courses {
namespace {

// Folds absent, empty and blank into none, so that optional columns hold NULL and not an empty
// string. A value such as "  12 " comes back as "12".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

AppError duplicate_name(std::string_view name) {
  return AppError::invalid(std::string(name) + ": " +
                           std::string(i18n::tr("steht schon auf der Teilnehmerliste",
                                                "is already on the participant list")));
}

// `sql` has to begin with kCourseColumns, since the indexes below follow its order from 0 to 10.
Result<std::vector<CourseRow>> read_course_rows(Connection& conn, std::string_view sql) {
  HW_TRY(st, conn.prepare_cached(sql));
  std::vector<CourseRow> out;
  HW_CHECK(each_row(st, [&](Row& row) {
    CourseRow r;
    r.id = row.i(0);
    r.name = row.t(1);
    r.semester = row.t(2);
    r.description = row.t(3);
    r.created_at = row.t(4);
    r.updated_at = row.ot(5);
    r.purge_after = row.ot(6);
    r.is_sample = row.i(7) != 0;
    r.participant_count = row.i(8);
    r.archived = row.i(9) != 0;
    r.i18n_json = row.t(10);
    out.push_back(std::move(r));
  }));
  return out;
}

// The participant count includes inactive participants. The text ends in a blank because callers
// append their WHERE directly.
constexpr std::string_view kCourseColumns =
    "SELECT c.id, c.name, c.semester, c.description, c.created_at, c.updated_at, c.purge_after, c.is_sample, "
    "(SELECT count(*) FROM participants p WHERE p.course_id = c.id), c.archived, c.i18n_json FROM courses c ";

// The rows the course's sessions (and sessions its participants took part in) write
// to: a session that is running, or with `paused`, one that is suspended.
Result<bool> has_session_in_state(Connection& conn, std::int64_t course_id, bool paused) {
  // The CASE turns one query into two: `paused` false asks for suspended_at IS NULL, true for the
  // opposite, and an ended session matches neither. A session of course 2 counts for course 1 as
  // well when a participant of course 1 is linked to it.
  HW_TRY(r, conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM sessions s WHERE s.ended_at IS NULL "
      "AND (CASE WHEN ?2 THEN s.suspended_at IS NOT NULL ELSE s.suspended_at IS NULL END) "
      "AND (s.course_id = ?1 OR EXISTS (SELECT 1 FROM session_participants sp "
      "JOIN participants p ON p.id = sp.participant_id WHERE sp.session_id = s.id AND p.course_id = ?1)))",
      course_id, paused));
  return r.value_or(false);
}

// Refuses for a running session only. A paused one passes here, which is why purge_course asks for
// that state separately.
Result<void> refuse_while_running(Connection& conn, std::int64_t course_id) {
  HW_TRY(running, has_session_in_state(conn, course_id, false));
  if (running) {
    return fail(AppError::invalid(std::string(
        i18n::tr("Eine Session dieses Kurses läuft gerade — bitte sie zuerst beenden",
                 "A session of this course is running — please end it first"))));
  }
  return {};
}

// An unbiased draw below `bound` (at most 2^32) from the operating system's source.
Result<std::uint32_t> random_below(std::uint32_t bound) {
  const std::uint64_t range = std::uint64_t{1} << 32;
  // Draws at or above the largest multiple of `bound` are thrown away, as they would favour the
  // small remainders. For bound 10 the limit is 4294967290, so the last six of the 2^32 values are
  // drawn again. `bound` must not be 0, because it is a divisor here.
  const std::uint64_t limit = range - range % bound;
  // The rejected part is always less than half of the range, so on average fewer than two draws
  // are needed.
  for (;;) {
    unsigned char b[4];
    if (RAND_bytes(b, sizeof b) != 1) {
      return fail(AppError::io(std::string(i18n::tr("Zufallsquelle des Betriebssystems nicht verfügbar",
                                                    "The operating system's random source is not available"))));
    }
    // Each shifted byte is widened to 64 bits first. As a plain int, a first byte of 128 or more
    // shifted by 24 would overflow.
    std::uint64_t v = (std::uint64_t{b[0]} << 24) | (std::uint64_t{b[1]} << 16) | (std::uint64_t{b[2]} << 8) | b[3];
    if (v < limit) return static_cast<std::uint32_t>(v % bound);
  }
}

// Writes the index as a mixed number from right to left: four decimal digits, then three places in
// base 24. Index 250123 gives the digits 0123 and leaves 25, which is letters 0, 1 and 1 of the
// alphabet. Indexes below 24 * 24 * 24 * 10000 give different codes; larger ones would repeat
// them.
std::string code_at(std::uint32_t index) {
  std::string code(7, '0');
  for (int i = 6; i >= 3; --i, index /= 10) code[static_cast<std::size_t>(i)] = static_cast<char>('0' + index % 10);
  for (int i = 2; i >= 0; --i, index /= 24) code[static_cast<std::size_t>(i)] = kShortCodeLetters[index % 24];
  return code;
}

// Tests against the alphabet code_at writes with, so a letter outside those 24 makes a code
// ill-formed.
bool is_letter(char c) { return kShortCodeLetters.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the view moves; the text is not copied. A mark left in place would become part of the first
// column's heading.
void strip_bom(std::string_view& text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
}

// No column chosen, a record too short for it and a blank cell all give none. Column 3 of a record
// with three fields (0 to 2) is none as well, so short rows do not fail an import.
std::optional<std::string> cell_value(const util::csv::Record& rec, std::optional<std::uint64_t> col) {
  if (!col || *col >= rec.size()) return std::nullopt;
  auto t = text::trim(rec[*col]);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}


// 24,000 is 24 letters times 1,000 three-digit numbers, the form is_short_form accepts. The same
// error serves a course that is full and a draw that found no free code.
AppError all_codes_taken() {
  return AppError::invalid(
      std::string(i18n::tr("Alle 24.000 Kurzcodes sind vergeben", "All 24,000 short codes are in use")));
}

// Every participant gets a short code when the course is listed, so a course never
// holds more participants than there are codes: one more would make every later
// listing fail.
Result<void> require_room(Connection& conn, std::int64_t course_id, std::uint64_t more) {
  // Inactive participants count too, since they also hold a code. Reaching the maximum exactly is
  // allowed; only one more is refused.
  HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM participants WHERE course_id = ?1", course_id));
  if (static_cast<std::uint64_t>(n.value_or(0)) + more > kMaxCourseParticipants) return fail(all_codes_taken());
  return {};
}

// Trash entries that still hold the course, its sessions or its participants go too,
// so no deleted copy of the personal data survives.
Result<void> forget_in_trash(Connection& conn, std::int64_t course_id) {
  HW_CHECK(papierkorb::forget_course(conn, course_id));
  return {};
}

}  // namespace

// --- Course register -------------------------------------------------------------------

Result<std::vector<CourseRow>> list_courses(Connection& conn) {
  // Uses the same filter and the same order as move_course, so a position seen in this list means
  // the same place there.
  return read_course_rows(conn, std::string(kCourseColumns) + "WHERE " + outside_pending("courses", "c.id") +
                                    " ORDER BY c.sort_order, c.created_at DESC");
}

// The modifier makes SQLite compute the date anew, so 30 February comes back as a day in March and
// differs from the input. Unreadable text gives NULL, and IS compares that as plain false where =
// would give NULL.
Result<bool> check_purge_date(Connection& conn, std::string_view text) {
  HW_TRY(r, conn.query_value<bool>("SELECT date(?1, '+0 days') IS ?1", text));
  return r.value_or(false);
}

// Returns the trimmed date, which is the value to store; blank input is valid and means no
// deadline. A date in the past passes, and courses_due_for_purge then reports the course at once.
Result<std::optional<std::string>> validate_course(Connection& conn, const std::optional<std::string>& purge_after) {
  auto t = trimmed_or_none(purge_after);
  if (!t) return std::optional<std::string>();
  HW_TRY(ok, check_purge_date(conn, *t));
  if (!ok) {
    return fail(AppError::invalid(
        *t + ": " +
        std::string(i18n::tr("keine gültige Löschfrist — bitte ein Datum im Format JJJJ-MM-TT angeben",
                             "not a valid retention deadline — please enter a date in the format YYYY-MM-DD"))));
  }
  return t;
}

namespace {
Result<std::string> require_course_name(std::string_view name) {
  auto t = text::trim(name);
  if (t.empty()) {
    return fail(AppError::invalid(
        std::string(i18n::tr("Der Kursname darf nicht leer sein", "The course name must not be empty"))));
  }
  return std::string(t);
}
}  // namespace

// The new course gets a sort_order one below the smallest, so it is listed first without
// renumbering the others: with 0, 1 and 2 present it gets -1, and so does the first course of an
// empty table. Absent variants are stored as an empty JSON object.
Result<std::int64_t> insert_course(Connection& conn, std::string_view name, std::string_view semester,
                                   std::string_view description, const std::optional<std::string>& purge_after,
                                   const std::optional<std::string>& i18n_json) {
  HW_TRY(n, require_course_name(name));
  HW_TRY(deadline, validate_course(conn, purge_after));
  HW_CHECK(conn.execute(
      "INSERT INTO courses (name, semester, description, created_at, updated_at, purge_after, sort_order, i18n_json) "
      "VALUES (?1, ?2, ?3, datetime('now'), datetime('now'), ?4, "
      "(SELECT coalesce(min(sort_order), 0) - 1 FROM courses), coalesce(?5, '{}'))",
      n, text::trim(semester), text::trim(description), deadline, i18n_json));
  return conn.last_insert_rowid();
}

// The optional arguments differ in meaning: an absent i18n_json keeps the stored variants, while
// an absent or blank purge_after removes the deadline.
Result<void> update_course(Connection& conn, std::int64_t id, std::string_view name, std::string_view semester,
                           std::string_view description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json) {
  HW_TRY(n, require_course_name(name));
  HW_TRY(deadline, validate_course(conn, purge_after));
  HW_TRY(r, conn.execute(
      "UPDATE courses SET name = ?2, semester = ?3, description = ?4, purge_after = ?5, "
      "i18n_json = coalesce(?6, i18n_json), updated_at = datetime('now') WHERE id = ?1",
      id, n, text::trim(semester), text::trim(description), deadline, i18n_json));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// Reads the other courses in list order, puts this one in at `position` and numbers the result
// from 0. With A, B, C and C moved to 0, the others are A, B and the new order is C, A, B. A
// position below 0 means the front, one past the end means the end.
Result<void> move_course(Connection& conn, std::int64_t id, std::int64_t position) {
  auto others =
      conn.query_column<std::int64_t>("SELECT id FROM courses WHERE id != ?1 AND " + outside_pending("courses", "id") +
                                          " ORDER BY sort_order, created_at DESC",
                                      id);
  if (!others) return fail(others.error());
  auto& ids = *others;
  auto at = std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(ids.size()));
  ids.insert(ids.begin() + at, id);
  // The savepoint keeps a failure halfway through from leaving a mix of old and new numbers.
  return in_savepoint(conn, "course_move", [&]() -> Result<void> {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      HW_CHECK(conn.execute("UPDATE courses SET sort_order = ?2 WHERE id = ?1", ids[i], static_cast<std::int64_t>(i)));
    }
    return {};
  });
}

namespace {
// Copies the course row, then its translated names, then its participants; it relies on
// duplicate_course for the savepoint around these steps. Sessions and playlists are not copied,
// and the copy starts without a purge deadline.
Result<std::int64_t> copy_course(Connection& conn, std::int64_t id, const std::optional<std::string>& new_name) {
  HW_CHECK(require_course(conn, id));
  auto name = trimmed_or_none(new_name);
  HW_TRY(ins, conn.execute(
      "INSERT INTO courses (name, semester, description, created_at, updated_at, purge_after, sort_order) "
      "SELECT coalesce(?2, name || ?3), semester, description, datetime('now'), datetime('now'), NULL, "
      "(SELECT coalesce(min(sort_order), 0) - 1 FROM courses) FROM courses WHERE id = ?1",
      id, name, i18n::tr(" (Kopie)", " (Copy)")));
  if (ins == 0) return fail(AppError::not_found());
  // Has to be read before the participants are inserted, because each insert changes the last row
  // id.
  const std::int64_t copy = conn.last_insert_rowid();

  HW_TRY(src, conn.query<std::string, std::string>("SELECT i18n_json, name FROM courses WHERE id = ?1", id));
  if (src.empty()) return fail(AppError::not_found());
  const auto& [variants_text, source_name] = src.front();
  nlohmann::json variants = nlohmann::json::object();
  // Text that does not parse leaves the empty object in place, so the copy gets no variants
  // instead of failing.
  if (auto parsed = json::parse(variants_text)) variants = std::move(*parsed);
  if (variants.is_object()) {
    for (auto& [lang, entry] : variants.items()) {
      if (!entry.is_object()) continue;
      auto it = entry.find("name");
      if (it == entry.end() || !it->is_string()) continue;
      // A variant that merely repeats the old base name takes the new name; any other keeps its
      // text and gets a suffix. Copying "Algebra" as "Algebra II" turns the variant "Algebra" into
      // "Algebra II" and "Algèbre" into "Algèbre (Copy)". The suffix follows the variant's
      // language, not that of the interface.
      if (name && it->get_ref<const std::string&>() == source_name) {
        *it = *name;
      } else {
        *it = it->get<std::string>() + (lang == "de" ? " (Kopie)" : " (Copy)");
      }
    }
  }
  HW_CHECK(conn.execute("UPDATE courses SET i18n_json = ?2 WHERE id = ?1", copy,
                         json::dump(variants)));

  // short_code is not among the columns, so the copies get codes of their own when the new course
  // is first listed. ORDER BY id keeps the participants in their original order of entry.
  HW_CHECK(conn.execute(
      "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, source, created_at, "
      "updated_at) SELECT ?2, display_name, import_ref, email, note, active, source, datetime('now'), "
      "datetime('now') FROM participants WHERE course_id = ?1 ORDER BY id",
      id, copy));
  return copy;
}
}  // namespace

Result<std::int64_t> duplicate_course(Connection& conn, std::int64_t id, const std::optional<std::string>& new_name) {
  return in_savepoint(conn, "course_copy", [&] { return copy_course(conn, id, new_name); });
}

Result<void> set_course_archived(Connection& conn, std::int64_t id, bool archived) {
  HW_TRY(r, conn.execute("UPDATE courses SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                        archived ? 1 : 0));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// Sessions, their participant rows and playlists outlive the course: they are detached by setting
// their links to NULL, and then the course row goes. The running check comes before the savepoint,
// so a refusal has changed nothing.
Result<void> delete_course(Connection& conn, std::int64_t id) {
  HW_CHECK(refuse_while_running(conn, id));
  HW_TRY(sp, Savepoint::begin(conn, "course_delete"));
  static constexpr std::string_view steps[] = {
      "UPDATE sessions SET course_id = NULL WHERE course_id = ?1",
      "UPDATE session_participants SET participant_id = NULL "
      "WHERE participant_id IN (SELECT id FROM participants WHERE course_id = ?1)",
      "UPDATE playlists SET course_id = NULL WHERE course_id = ?1",
  };
  // The links are cut while the participants still exist, as the second statement finds its rows
  // through their course_id.
  for (auto sql : steps) {
    HW_CHECK(conn.execute(sql, id));
  }
  HW_TRY(del, conn.execute("DELETE FROM courses WHERE id = ?1", id));
  // Returning here leaves the savepoint unreleased, so the detaching above does not stand for a
  // course that was not deleted.
  if (del == 0) return fail(AppError::not_found());
  HW_CHECK(sp.release());
  return {};
}

// The entry check of operations that need a usable course: an unknown id is `not_found`, and an
// existing one still has to pass require_published.
Result<void> require_course(Connection& conn, std::int64_t course_id) {
  HW_TRY(r, conn.query_value<std::int64_t>("SELECT id FROM courses WHERE id = ?1", course_id));
  if (!r) return fail(AppError::not_found());
  return require_published(conn, "courses", course_id);
}

// --- Purge -----------------------------------------------------------------------------

Result<std::vector<CourseRow>> courses_due_for_purge(Connection& conn) {
  // Dates written as year, month, day sort as text in calendar order, so a plain <= is enough. A
  // deadline of today is already due. SQLite's date('now') is in UTC, and the longest overdue
  // course comes first.
  return read_course_rows(conn, std::string(kCourseColumns) +
                                    "WHERE c.purge_after IS NOT NULL AND c.purge_after <= date('now') AND " +
                                    outside_pending("courses", "c.id") + " "
                                    "ORDER BY c.purge_after");
}

// Counts participants, sessions and answers, in the order PurgePreview is filled. The answer count
// covers the course's own sessions and includes excluded answers.
Result<PurgePreview> purge_preview(Connection& conn, std::int64_t course_id) {
  HW_CHECK(require_course(conn, course_id));
  static constexpr std::string_view counts[] = {
      "SELECT count(*) FROM participants WHERE course_id = ?1",
      "SELECT count(*) FROM sessions WHERE course_id = ?1",
      "SELECT count(*) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
      "JOIN sessions s ON s.id = sq.session_id WHERE s.course_id = ?1",
  };
  std::int64_t n[3] = {};
  for (int i = 0; i < 3; ++i) {
    HW_TRY(r, conn.query_value<std::int64_t>(counts[i], course_id));
    n[i] = r.value_or(0);
  }
  return PurgePreview{n[0], n[1], n[2]};
}

// Removes the personal data and keeps the course, its sessions and their answers. Each step finds
// its rows through data a later step overwrites or deletes: wall labels are matched against names,
// session rows are found through participants, and only then do the participants go. One savepoint
// covers it all, so names are not left half removed.
Result<void> purge_course(Connection& conn, std::int64_t course_id) {
  HW_CHECK(require_course(conn, course_id));
  HW_CHECK(refuse_while_running(conn, course_id));
  HW_TRY(paused, has_session_in_state(conn, course_id, true));
  if (paused) {
    // Its saved state carries the participants' names and labels; resuming it after
    // the purge would bring them back.
    return fail(AppError::invalid(std::string(
        i18n::tr("Eine unterbrochene Session dieses Kurses enthält noch Namen — bitte sie zuerst fortsetzen und beenden",
                 "A paused session of this course still holds names — please resume and end it first"))));
  }
  HW_TRY(sp, Savepoint::begin(conn, "course_purge"));
  // The wall keeps the author's label, not a link: in sessions outside the course the
  // entries written under a participant's label lose it (before the labels change).
  HW_CHECK(conn.execute(
      "UPDATE session_qa SET author_label = '' WHERE author_label != '' AND EXISTS (SELECT 1 FROM "
      "session_participants sp JOIN participants p ON p.id = sp.participant_id WHERE p.course_id = ?1 "
      "AND sp.session_id = session_qa.session_id "
      "AND (session_qa.author_label = sp.display_label OR session_qa.author_label = p.display_name))",
      course_id));
  // Covers two groups: everyone in the course's own sessions, guests without a link included, and
  // this course's participants in sessions of other courses. The neutral label uses the row's own
  // id, so row 42 becomes "Participant 42" and labels stay distinct.
  HW_CHECK(conn.execute(
      "UPDATE session_participants SET display_label = ?2 || id, participant_id = NULL "
      "WHERE session_id IN (SELECT id FROM sessions WHERE course_id = ?1) "
      "OR participant_id IN (SELECT id FROM participants WHERE course_id = ?1)",
      course_id, i18n::tr("Teilnehmer ", "Participant ")));
  // In the course's own sessions each wall entry loses its label without a comparison of names, so
  // labels of guests go as well.
  static constexpr std::string_view steps[] = {
      "UPDATE session_qa SET author_label = '' WHERE session_id IN (SELECT id FROM sessions WHERE course_id = ?1)",
      "DELETE FROM participants WHERE course_id = ?1",
  };
  for (auto sql : steps) {
    HW_CHECK(conn.execute(sql, course_id));
  }
  HW_CHECK(group_sets::prune_group_sets(conn, course_id));
  HW_CHECK(forget_in_trash(conn, course_id));
  // Without this the purged course would still be reported as due by courses_due_for_purge.
  if (auto r = conn.execute("UPDATE courses SET purge_after = NULL WHERE id = ?1", course_id); !r) {
    return fail(r.error());
  }
  HW_CHECK(sp.release());
  return {};
}

Result<void> snooze_purge(Connection& conn, std::int64_t course_id, std::int64_t days) {
  // A negative count would make an unreadable modifier, and date() would clear the
  // deadline instead of moving it.
  if (days < 0 || days > kMaxSnoozeDays) {
    return fail(invalid_tr("Die Anzahl der Tage muss zwischen 0 und 36500 liegen",
                           "The number of days must be between 0 and 36500"));
  }
  // Counts from today, not from the old deadline: 7 becomes the modifier "+7 days". With 0 the
  // deadline is today, so the course is still due. A course that had no deadline gets one.
  HW_TRY(r, conn.execute("UPDATE courses SET purge_after = date('now', ?2) WHERE id = ?1", course_id,
                        "+" + util::decimal(days) + " days"));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// --- Participants ----------------------------------------------------------------------

Result<std::string> new_short_code(const std::unordered_set<std::string>& used) {
  // A course or a session holds a few thousand codes of 138 million: a draw meets
  // a used one about never, 64 in a row only for a set no caller has.
  for (int attempt = 0; attempt < 64; ++attempt) {
    HW_TRY(i, random_below(static_cast<std::uint32_t>(kShortCodeCount)));
    auto code = code_at(i);
    // The code is not added to `used`. A caller that draws several has to insert each one itself,
    // as assign_short_codes does, or two could be equal.
    if (!used.contains(code)) return code;
  }
  return fail(all_codes_taken());
}

// One letter and three digits. The size is tested first, so code[0] and begin() + 1 are not
// touched for an empty input.
bool is_short_form(std::string_view code) {
  return code.size() == 4 && is_letter(code[0]) && std::all_of(code.begin() + 1, code.end(), is_digit);
}

// Accepts the four-character form as well as three letters with four digits. New codes from
// code_at always have the longer form.
bool is_code_form(std::string_view code) {
  if (is_short_form(code)) return true;
  return code.size() == 7 && std::all_of(code.begin(), code.begin() + 3, is_letter) &&
         std::all_of(code.begin() + 3, code.end(), is_digit);
}

namespace {

// Gives the course's participants without a short code one. A course whose participants
// all have theirs (every listing after the first) costs one look-up.
Result<void> assign_short_codes(Connection& conn, std::int64_t course_id) {
  auto missing =
      conn.query_column<std::int64_t>("SELECT id FROM participants WHERE course_id = ?1 AND short_code IS NULL", course_id);
  if (!missing) return fail(missing.error());
  if (missing->empty()) return {};
  // Includes the codes of inactive participants, so a code stays unique within the course. Other
  // courses are not looked at, and the same code may occur there.
  HW_TRY(codes, conn.query_column<std::string>(
      "SELECT short_code FROM participants WHERE course_id = ?1 AND short_code IS NOT NULL", course_id));
  std::unordered_set<std::string> used(codes.begin(), codes.end());
  return in_savepoint(conn, "short_codes", [&]() -> Result<void> {
    for (auto pid : *missing) {
      HW_TRY(code, new_short_code(used));
      if (auto r = conn.execute("UPDATE participants SET short_code = ?2 WHERE id = ?1", pid, code); !r) {
        return fail(r.error());
      }
      // The code moves into the set only after the UPDATE has used it; moved earlier, the
      // statement would store an emptied string.
      used.insert(std::move(code));
    }
    return {};
  });
}

}  // namespace

// Codes are given to all participants of the course, but only active ones are returned. The query
// reads short_code as a plain string, which holds because the assignment ran just before.
Result<std::vector<RosterEntry>> ensure_short_codes(Connection& conn, std::int64_t course_id) {
  HW_CHECK(assign_short_codes(conn, course_id));
  HW_TRY(rows, conn.query<std::int64_t, std::string, std::string>(
      "SELECT id, display_name, short_code FROM participants WHERE course_id = ?1 AND active = 1 "
      "ORDER BY display_name COLLATE HW_NAME",
      course_id));
  std::vector<RosterEntry> out;
  out.reserve(rows.size());
  for (auto& [id, name, code] : rows) out.push_back({id, std::move(name), std::move(code)});
  return out;
}

Result<std::vector<ParticipantRow>> list_participants(Connection& conn, std::int64_t course_id) {
  // HW_NAME is not one of SQLite's built-in collations, so the statement prepares only on a
  // connection where it has been registered.
  HW_TRY(st, conn.prepare_cached(
      "SELECT id, display_name, import_ref, email, note, active, created_at, updated_at, source, short_code "
      "FROM participants WHERE course_id = ?1 ORDER BY display_name COLLATE HW_NAME"));
  st.bind(1, course_id);
  std::vector<ParticipantRow> out;
  // A listing after the first finds every code there; only a list that lacks one gives
  // the codes out (not the roster the session start reads) and is read again.
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass reads the whole list again, so the rows of the first have to go or each
    // participant would appear twice.
    out.clear();
    bool lacking = false;
    HW_CHECK(each_row(st, [&](Row& row) {
      ParticipantRow p;
      p.id = row.i(0);
      p.display_name = row.t(1);
      p.import_ref = row.ot(2);
      p.email = row.ot(3);
      p.note = row.ot(4);
      p.active = row.oi(5).value_or(0) != 0;  // the column allows NULL: not active
      p.created_at = row.ot(6);
      p.updated_at = row.ot(7);
      p.source = row.ot(8);
      p.short_code = row.ot(9);
      lacking = lacking || !p.short_code;
      out.push_back(std::move(p));
    }));
    // The pass limit ends the loop even if a code were still missing after the second reading.
    if (!lacking || pass == 1) break;
    // A reset keeps the bindings, so the course id bound before the loop is still there for the
    // second pass.
    st.reset();
    HW_CHECK(assign_short_codes(conn, course_id));
  }
  return out;
}

Result<std::string> require_name(std::string_view name) {
  auto t = text::trim(name);
  if (t.empty()) {
    return fail(invalid_tr("Der Name darf nicht leer sein", "The name must not be empty"));
  }
  return std::string(t);
}

// The duplicate test is part of the INSERT, so no rows inserted means the name is taken. It
// compares display_name as the database does, not through the folded name_key of the import. The
// short code stays NULL until the course is next listed.
Result<std::int64_t> add_participant(Connection& conn, std::int64_t course_id, std::string_view name,
                                     const std::optional<std::string>& import_ref,
                                     const std::optional<std::string>& email, const std::optional<std::string>& note) {
  HW_CHECK(require_course(conn, course_id));
  HW_TRY(n, require_name(name));
  HW_CHECK(require_room(conn, course_id, 1));
  HW_TRY(r, conn.execute(
      "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, created_at, updated_at) "
      "SELECT ?1, ?2, ?3, ?4, ?5, 1, datetime('now'), datetime('now') "
      "WHERE NOT EXISTS (SELECT 1 FROM participants WHERE course_id = ?1 AND display_name = ?2)",
      course_id, n, trimmed_or_none(import_ref), trimmed_or_none(email), trimmed_or_none(note)));
  if (r == 0) return fail(duplicate_name(n));
  return conn.last_insert_rowid();
}

// The participant's own row is left out of the duplicate test, so saving an unchanged name works.
// An unknown id finds no course and no duplicate, and then ends as `not_found` because the UPDATE
// matches nothing. Absent optional fields overwrite the stored ones with NULL.
Result<void> update_participant(Connection& conn, std::int64_t id, std::string_view name,
                                const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                                const std::optional<std::string>& note) {
  HW_TRY(n, require_name(name));
  HW_TRY(taken, conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM participants o WHERE o.display_name = ?2 AND o.id != ?1 "
      "AND o.course_id = (SELECT course_id FROM participants WHERE id = ?1))",
      id, n));
  if (taken.value_or(false)) return fail(duplicate_name(n));
  HW_TRY(r, conn.execute(
      "UPDATE participants SET display_name = ?2, import_ref = ?3, email = ?4, note = ?5, "
      "updated_at = datetime('now') WHERE id = ?1",
      id, n, trimmed_or_none(import_ref), trimmed_or_none(email), trimmed_or_none(note)));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// Drops white space anywhere in the input and converts the rest to upper case, so "abc 0 123"
// becomes "ABC0123". Decoding first lets white space of several bytes be seen as one character.
// The result need not be a valid code; is_code_form tests that.
std::string normalize_short_code(std::string_view input) {
  std::string kept;
  for (char32_t c : text::decode(input)) {
    if (!text::is_white_space(c)) text::append_utf8(kept, c);
  }
  return text::to_upper(kept);
}

// --- Participant list import -----------------------------------------------------------

Result<std::string> read_table_file(const std::string& path) { return tabellen::read_table_file(path); }

char sniff_delimiter(std::string_view text) { return util::csv::sniff_delimiter(text); }

AppError csv_error(std::string_view cause) {
  return invalid_tr("CSV konnte nicht gelesen werden", "Could not read CSV", cause);
}

namespace {

// Reads a list's CSV text (without its byte order mark, the delimiter guessed), handing
// each record to `fn(record, is_header)`, the header row first.
template <class Fn>
Result<void> each_record(std::string_view input, Fn&& fn) {
  // The mark has to go before the delimiter is guessed and the reader is built, as both work on
  // this view. The view is a copy, so the caller's text is unchanged.
  strip_bom(input);
  util::csv::Reader reader(input, sniff_delimiter(input));
  // One record is reused for all rows, so a callback that wants to keep it has to copy it or move
  // it out.
  util::csv::Record rec;
  for (bool header = true;; header = false) {
    auto has = reader.next(rec);
    // Records read before the error have already been handed to `fn`; the callers drop what they
    // collected and return the error.
    if (!has) return fail(csv_error(has.error().message()));
    // Empty input ends here at the first turn, as a success with no call of `fn`.
    if (!*has) return {};
    fn(rec, header);
  }
}

}  // namespace

// Reads the text to its end even after enough rows are kept, because the total counts all data
// rows. The header is not part of that total.
Result<CsvPreview> csv_preview(std::string_view input) {
  CsvPreview out;
  HW_CHECK(each_record(input, [&](util::csv::Record& rec, bool header) {
    if (header) {
      out.headers = std::move(rec);
      return;
    }
    if (out.rows.size() < kPreviewRows) out.rows.push_back(rec);
    ++out.total;
  }));
  return out;
}

// The first record is treated as the header and never becomes an entry. Names may be spread over
// two columns: "First" and "Last" give "First Last", and a blank first cell leaves the second
// alone. Rows without a name, or too short to reach the name column, are passed over; duplicates
// are left to import_participants.
Result<std::vector<ImportEntry>> csv_extract(std::string_view input, const ColumnMap& map) {
  std::vector<ImportEntry> out;
  HW_CHECK(each_record(input, [&](const util::csv::Record& rec, bool header) {
    if (header || map.name_col >= rec.size()) return;
    std::string name(text::trim(rec[map.name_col]));
    if (auto second = cell_value(rec, map.name2_col)) {
      name = name.empty() ? std::move(*second) : name + " " + *second;
    }
    if (name.empty()) return;
    out.push_back({std::move(name), cell_value(rec, map.ref_col), cell_value(rec, map.email_col),
                   cell_value(rec, map.note_col), std::nullopt});
  }));
  return out;
}

// Made for comparing and never stored: names that differ only in case or in runs of blanks get the
// same key. The import uses it for references as well.
std::string name_key(std::string_view input) { return text::to_lower(text::collapse_white_space(input)); }

// Adds the entries not yet on the list and returns how many were written. An entry is skipped when
// its name or its reference is known, so a new name with reference 17 is left out if somebody
// already has 17. Inactive participants count as known.
Result<std::uint64_t> import_participants(Connection& conn, std::int64_t course_id,
                                          std::span<const ImportEntry> entries) {
  HW_CHECK(require_course(conn, course_id));
  HW_TRY(existing, conn.query<std::string, std::optional<std::string>>(
      "SELECT display_name, import_ref FROM participants WHERE course_id = ?1", course_id));
  std::unordered_set<std::string> names, refs;
  for (const auto& [name, ref] : existing) {
    names.insert(name_key(name));
    if (ref && !text::is_blank(*ref)) refs.insert(name_key(*ref));
  }
  // The new entries are picked first, so a list that would overfill the course is
  // refused before anything is written.
  std::vector<const ImportEntry*> fresh;
  for (const auto& e : entries) {
    auto name = text::trim(e.name);
    if (name.empty()) continue;
    auto nkey = name_key(name);
    std::optional<std::string> rkey;
    if (auto ref = trimmed_or_none(e.import_ref)) rkey = name_key(*ref);
    if (names.contains(nkey) || (rkey && refs.contains(*rkey))) continue;
    // Adding the keys at once catches repeats within the list itself; the first of two equal
    // entries wins.
    names.insert(std::move(nkey));
    if (rkey) refs.insert(std::move(*rkey));
    // Points into the caller's entries, which stay unchanged until the inserts below are done.
    fresh.push_back(&e);
  }
  // Only the new entries need room, so importing the same list again into a full course is not
  // refused.
  HW_CHECK(require_room(conn, course_id, fresh.size()));
  // One transaction for the whole list: a commit per row costs milliseconds on a
  // file database, and a failing row leaves no half list behind.
  return in_savepoint(conn, "list_import", [&]() -> Result<std::uint64_t> {
    for (const ImportEntry* e : fresh) {
      HW_CHECK(conn.execute(
          "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, source, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, datetime('now'), datetime('now'))",
          course_id, text::trim(e->name), trimmed_or_none(e->import_ref), trimmed_or_none(e->email),
          trimmed_or_none(e->note), e->source));
    }
    return std::uint64_t{fresh.size()};
  });
}

}  // namespace hw::store::courses

namespace hw::store {

using namespace courses;

Result<std::vector<CourseRow>> course_list(Store& store) {
  return store.with_lock([](Connection& c) { return list_courses(c); });
}

Result<std::int64_t> course_create(Store& store, const std::string& name, const std::string& semester,
                                   const std::string& description, const std::optional<std::string>& purge_after,
                                   const std::optional<std::string>& i18n_json) {
  return store.with_lock(
      [&](Connection& c) { return insert_course(c, name, semester, description, purge_after, i18n_json); });
}

Result<void> course_update(Store& store, std::int64_t id, const std::string& name, const std::string& semester,
                           const std::string& description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json) {
  return store.with_lock(
      [&](Connection& c) { return update_course(c, id, name, semester, description, purge_after, i18n_json); });
}

Result<void> course_move(Store& store, std::int64_t id, std::int64_t position) {
  return store.with_lock([&](Connection& c) { return move_course(c, id, position); });
}

Result<std::int64_t> course_duplicate(Store& store, std::int64_t id, const std::optional<std::string>& new_name) {
  return store.with_lock([&](Connection& c) { return duplicate_course(c, id, new_name); });
}

Result<void> course_set_archived(Store& store, std::int64_t id, bool archived) {
  return store.with_lock([&](Connection& c) { return set_course_archived(c, id, archived); });
}

// The title is read first, because the course row is gone once the deletion has run. delete_course
// opens a savepoint of its own inside this one; releasing the inner one makes nothing final until
// the outer one is released too.
Result<void> course_delete(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    std::string title = papierkorb::fetch_title(c, "SELECT name FROM courses WHERE id = ?1", id);
    // The trash entry belongs to the deletion: without it the deletion is undone.
    HW_TRY(sp, Savepoint::begin(c, "course_into_papierkorb"));
    HW_CHECK(papierkorb::delete_with_snapshot(c, "course", title,
                                              [id](Connection& conn) { return delete_course(conn, id); }));
    HW_CHECK(sp.release());
    return {};
  });
}

Result<std::vector<CourseRow>> courses_due_for_purge(Store& store) {
  return store.with_lock([](Connection& c) { return courses::courses_due_for_purge(c); });
}

Result<PurgePreview> course_purge_preview(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) { return purge_preview(c, course_id); });
}

Result<void> course_purge(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) { return purge_course(c, course_id); });
}

Result<void> course_snooze_purge(Store& store, std::int64_t course_id, std::int64_t days) {
  return store.with_lock([&](Connection& c) { return snooze_purge(c, course_id, days); });
}

Result<std::vector<RosterEntry>> course_short_codes(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) { return ensure_short_codes(c, course_id); });
}

Result<std::vector<ParticipantRow>> participant_list(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) { return list_participants(c, course_id); });
}

Result<std::int64_t> participant_add(Store& store, std::int64_t course_id, const std::string& name,
                                     const std::optional<std::string>& import_ref,
                                     const std::optional<std::string>& email, const std::optional<std::string>& note) {
  return store.with_lock([&](Connection& c) { return add_participant(c, course_id, name, import_ref, email, note); });
}

Result<void> participant_update(Store& store, std::int64_t id, const std::string& name,
                                const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                                const std::optional<std::string>& note) {
  return store.with_lock([&](Connection& c) { return update_participant(c, id, name, import_ref, email, note); });
}

// Session rows of the participant stay and lose only their link, and this happens before the row
// they point to is deleted. An unknown id fails inside the savepoint as `not_found`.
Result<void> participant_delete(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) {
    return in_savepoint(c, "participant_delete", [&]() -> Result<void> {
      if (auto r = c.execute("UPDATE session_participants SET participant_id = NULL WHERE participant_id = ?1", id);
          !r) {
        return fail(r.error());
      }
      HW_TRY(r, c.execute("DELETE FROM participants WHERE id = ?1", id));
      if (r == 0) return fail(AppError::not_found());
      return {};
    });
  });
}

Result<std::uint64_t> participants_import_list(Store& store, std::int64_t course_id,
                                               const std::vector<ImportEntry>& entries) {
  return store.with_lock([&](Connection& c) { return import_participants(c, course_id, entries); });
}

// Goes through add_participant, so a guest whose name is already on the list is refused as a
// duplicate and not matched to that participant.
Result<std::int64_t> session_guest_to_course(Store& store, std::int64_t course_id, const std::string& name) {
  return store.with_lock(
      [&](Connection& c) { return add_participant(c, course_id, name, std::nullopt, std::nullopt, std::nullopt); });
}

// participant_list takes the store's lock itself, so this function does not. Inactive participants
// are included, and a first listing gives out the missing short codes on the way.
Result<std::vector<CourseParticipant>> session_course_participants(Store& store, std::int64_t course_id) {
  HW_TRY(list, participant_list(store, course_id));
  std::vector<CourseParticipant> out;
  out.reserve(list.size());
  for (auto& p : list) out.push_back({p.id, std::move(p.display_name)});
  return out;
}

// The import_ref serves as the student ID. The roster is refused without a course, when one active
// participant lacks an ID, and when there is no active participant at all.
Result<std::vector<VerifiedRosterEntry>> verified_join_roster(Store& store, std::optional<std::int64_t> course_id) {
  auto refused = [] {
    return invalid_tr(
        "„Name + Matrikelnummer“ braucht einen Kurs, in dem alle Teilnehmenden eine Matrikelnummer haben.",
        "“Name + student ID” needs a course in which every participant has a student ID.");
  };
  if (!course_id) return fail(refused());
  HW_TRY(list, participant_list(store, *course_id));
  std::vector<VerifiedRosterEntry> out;
  for (auto& p : list) {
    // Stands before the test of the ID, so an inactive participant without one does not block the
    // roster.
    if (!p.active) continue;
    if (!p.import_ref || text::is_blank(*p.import_ref)) return fail(refused());
    out.push_back({std::move(p.display_name), p.id, std::move(*p.import_ref)});
  }
  if (out.empty()) return fail(refused());
  return out;
}

namespace {
// "course-p<n>": the participant id written in the key, when it is one.
std::optional<std::int64_t> course_key_id(std::string_view key) {
  constexpr std::string_view prefix = "course-p";
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view s = key.substr(prefix.size());
  // from_chars reads a minus sign but not a plus, so a plus is taken off by hand. "course-p42" and
  // "course-p+42" give 42 and "course-p-3" gives -3, while "course-p+-3" gives none because after
  // a plus a digit must follow.
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  std::string_view digits = !plus && !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Anything after the number, as in "course-p4x", and a number too large for 64 bits both mean
  // that the key is not of this form.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return n;
}
}  // namespace

// The result has one entry per key, in the same order, so callers can match them by index. A
// course key carries its participant id and needs no look-up; other keys are client ids looked up
// within this session.
DbResult<std::vector<std::optional<std::int64_t>>> resolve_member_participants(
    Store& store, std::int64_t session_id, const std::vector<std::string>& keys) {
  return store.with_lock([&](Connection& c) -> DbResult<std::vector<std::optional<std::int64_t>>> {
    std::vector<std::optional<std::int64_t>> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
      if (auto id = course_key_id(key)) {
        out.push_back(id);
        continue;
      }
      HW_TRY(r, c.query_value<std::optional<std::int64_t>>(
          "SELECT participant_id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id, key));
      // A key without a row and a row without a linked participant both come out as none.
      out.push_back(r.value_or(std::nullopt));
    }
    return out;
  });
}

}  // namespace hw::store

namespace hw::store::papierkorb {

// The trash's tidy-up of courses (declared in store/papierkorb/papierkorb.hpp): the
// deletion is the courses', so it lives here and the trash does not include this area.
Result<std::int64_t> prune_taken_over_courses(Connection& conn) {
  const auto suffixes = i18n::name_variants(" (übernommen)", " (taken over)");
  // Picks courses that nobody has worked with since: no sample, no session, no playlist, and no
  // participant created or changed after the course's own updated_at. The inner coalesce calls
  // matter because SQLite's max of several values is NULL as soon as one of them is.
  HW_TRY(candidates, conn.query<std::int64_t, std::string>(
                         "SELECT id, name FROM courses k\n"
                         " WHERE is_sample = 0 AND " + outside_pending("courses", "k.id") + "\n"
                         "   AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.course_id = k.id)\n"
                         "   AND NOT EXISTS (SELECT 1 FROM playlists p WHERE p.course_id = k.id)\n"
                         "   AND NOT EXISTS (SELECT 1 FROM participants t\n"
                         "                    WHERE t.course_id = k.id\n"
                         "                      AND max(coalesce(t.created_at, ''), coalesce(t.updated_at, ''))\n"
                         "                          > coalesce(k.updated_at, ''))"));
  // The suffix must stand at the very end of the name, in one of the variants, so a course that
  // has been renamed since is kept.
  std::erase_if(candidates, [&](const auto& c) {
    const std::string& name = std::get<1>(c);
    return std::none_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return name.ends_with(s); });
  });
  if (candidates.empty()) return 0;
  HW_TRY(needed, referenced_ids(conn, "courses"));
  std::int64_t deleted = 0;
  for (const auto& [course, name] : candidates) {
    // binary_search needs ascending ids, so this relies on the order in which referenced_ids
    // returns them.
    if (std::binary_search(needed.begin(), needed.end(), course)) continue;
    // Calls the plain deletion, not course_delete, so this step puts no snapshot of the course
    // into the trash.
    HW_CHECK(courses::delete_course(conn, course));
    ++deleted;
  }
  return deleted;
}

}  // namespace hw::store::papierkorb
