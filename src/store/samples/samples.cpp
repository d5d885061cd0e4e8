/*
 * Copies sample sets from a bundled SQLite file into the open database and removes them again
 * while keeping what the lecturer added or still uses. An import attaches the file as "beispiel",
 * compares schema versions and, in one savepoint, removes the old set, copies the rows with
 * shifted ids and dates, and adds German variants. select_set fills the temp tables aw_topics,
 * aw_courses, aw_playlists and aw_sessions that the later statements read, so it must run first
 * and again whenever the schema or set changes. The table hw_beispiel_herkunft tells sample rows
 * from the lecturer's own. The functions at the end run these steps under the store's lock.
 */
#include "store/samples/samples.hpp"
#include "json/lenient.hpp"
#include "log.hpp"
#include "store/core/ids.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "store/core/lift.hpp"
#include "store/core/migrate.hpp"
#include "store/core/pending.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "text/text.hpp"
#include "util/files.hpp"
#include "util/jahresversatz.hpp"

namespace hw::store {
namespace samples {
namespace {

using nlohmann::json;

AppError unknown_set() {
  return invalid_tr("Unbekannter Beispiel-Satz", "Unknown sample set");
}

// Schema names are formatted into SQL text, where no parameter can be bound, so they must pass
// this test first. "beispiel" and "_a1" pass; an empty name, "1a" and "a;b" do not. The cast is
// needed because the character functions are undefined for negative char values.
bool plain_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The membership filter of one kind of root; empty without a set.
std::string set_filter(std::string_view schema, std::string_view entity, std::string_view table, bool with_set) {
  if (!with_set) return "";
  // A root without a row in sample_sets counts as "standard". Schema, entity and table are
  // formatted in, while the set name stays the parameter ?1, which select_set binds separately for
  // each statement that contains it.
  return fmt::format(
      " AND coalesce((SELECT set_name FROM {0}.sample_sets ss WHERE ss.entity = '{1}' AND ss.entity_id = {2}.id), "
      "'standard') = ?1",
      schema, entity, table);
}


// ---- what the recycle bin still needs ----

using papierkorb::Eintrag;

Result<std::vector<Eintrag>> load_bin(Connection& conn) { return papierkorb::load_entries(conn, std::nullopt); }

// Null when the entry has no such table. The pointer leads into the entry itself, so it must not
// outlive it.
const papierkorb::Tabelle* deleted_table(const Eintrag& e, std::string_view table) {
  auto it = e.inhalt.tabellen.find(std::string(table));
  return it == e.inhalt.tabellen.end() ? nullptr : &it->second;
}

// An entry can name a table without holding deleted rows of it, so finding the table is not
// enough.
bool has_deleted(const Eintrag& e, std::string_view table) {
  const auto* t = deleted_table(e, table);
  return t != nullptr && !t->geloescht.empty();
}

// The rows an entry holds and the rows its held and changed rows point to, by table.
Result<std::map<std::string, std::set<std::int64_t>>> rows_of_entry(Connection& conn, const Eintrag& e) {
  HW_TRY(outside, papierkorb::outside_rows(conn, e.inhalt));
  std::map<std::string, std::set<std::int64_t>> out;
  // Both lists go into sets, so a row that is held and also pointed to appears once.
  for (const auto& k : papierkorb::own_rows(e.inhalt)) out[k.table].insert(k.rowid);
  for (const auto& k : outside) out[k.table].insert(k.rowid);
  return out;
}

// bin_needs_of_own_sessions skips the rows found here, so they do not keep a course or question
// alive. The search is linear over the entry's list and compares table and row id together.
bool in_tot(const Eintrag& e, const std::string& table, std::int64_t id) {
  return std::find(e.inhalt.tot.begin(), e.inhalt.tot.end(), papierkorb::RowKey{table, id}) != e.inhalt.tot.end();
}

// "demo-" or "pl-", digits, "-", digits: the client ids of shipped sample sessions.
bool demo_client_id(std::string_view s) {
  std::string_view rest;
  if (s.starts_with("demo-")) {
    rest = s.substr(5);
  } else if (s.starts_with("pl-")) {
    rest = s.substr(3);
  } else {
    return false;
  }
  // For "pl-12-7" the rest is "12-7" and the dash is at 2, so the halves "12" and "7" are tested
  // and pass. "demo-3-" fails because nothing follows the dash, and "demo-1-2-3" fails because its
  // second half, "2-3", contains another dash.
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
  auto digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  return digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Tells a lecturer's deleted session from a shipped one. The entry must hold a deleted session
// together with answers or session_qa rows; a single participant with a shipped client id then
// makes it a sample. If the participants or their client_id column are absent, nothing proves it a
// sample, and it counts as the lecturer's own.
bool holds_own_session(const Eintrag& e) {
  if (!has_deleted(e, "sessions")) return false;
  if (!has_deleted(e, "answers") && !has_deleted(e, "session_qa")) return false;
  const auto* sp = deleted_table(e, "session_participants");
  if (sp == nullptr) return true;
  auto col = std::find(sp->spalten.begin(), sp->spalten.end(), "client_id");
  if (col == sp->spalten.end()) return true;
  const auto at = static_cast<std::size_t>(col - sp->spalten.begin());
  for (const auto& [rowid, values] : sp->geloescht) {
    // The position comes from the entry's own column list, so a row with fewer values is passed
    // over instead of being read past its end. A client id that is not text proves nothing either
    // way.
    if (at < values.size() && values[at].art == papierkorb::Wert::Art::text && demo_client_id(values[at].s)) return false;
  }
  return true;
}

// What trash entries with own sessions need to stay restorable: courses that must not be deleted
// and questions the sweeps must leave. Both lists are ascending and free of duplicates.
struct BinNeeds {
  std::vector<std::int64_t> courses;
  std::vector<std::int64_t> questions;
};

std::vector<std::int64_t> sorted(const std::set<std::int64_t>& s) { return {s.begin(), s.end()}; }

// Looks at entries that hold an own session and leaves the others to bin_question_ids. The ids
// include rows the entry merely points to, since a restored session needs its course and questions
// to exist.
Result<BinNeeds> bin_needs_of_own_sessions(Connection& conn, const std::vector<Eintrag>& bin) {
  std::set<std::int64_t> courses, questions;
  for (const auto& e : bin) {
    if (!holds_own_session(e)) continue;
    HW_TRY(rows, rows_of_entry(conn, e));
    // Indexing the map creates an empty set for a table the entry does not touch, so the loop
    // simply does nothing then.
    for (auto id : rows["courses"])
      if (!in_tot(e, "courses", id)) courses.insert(id);
    for (auto id : rows["questions"])
      if (!in_tot(e, "questions", id)) questions.insert(id);
  }
  return BinNeeds{sorted(courses), sorted(questions)};
}

// Wider than the questions in BinNeeds: it covers every entry, whether or not it holds a session,
// and does not filter by in_tot. remove_set uses the result both to spare questions from the
// sweeps and to archive instead of delete them.
Result<std::vector<std::int64_t>> bin_question_ids(Connection& conn, const std::vector<Eintrag>& bin) {
  std::set<std::int64_t> ids;
  for (const auto& e : bin) {
    HW_TRY(rows, rows_of_entry(conn, e));
    for (auto id : rows["questions"]) ids.insert(id);
  }
  return sorted(ids);
}

// What the removal does to the lecturer's rows below the sample topics, done to the rows
// the trash holds as well, or restoring them would find their topic deleted for good:
// his questions and scenarios go into the take-over topic, his topics to the top, and a
// question of his lets go of a removed scenario.
Result<void> keep_restorable(Connection& conn, const std::vector<Eintrag>& bin,
                             std::span<const std::int64_t> removed_scenarios,
                             const std::function<Result<std::int64_t>()>& takeover_topic) {
  // A set gives quick lookups for the test that runs on each deleted row of the trash.
  const std::set<std::int64_t> scenarios_gone(removed_scenarios.begin(), removed_scenarios.end());
  // The topics themselves are already deleted when remove_set calls this, but temp.aw_topics still
  // lists their ids. No select_set for another schema or set may run in between.
  HW_TRY(topics_list, conn.query_column<std::int64_t>("SELECT id FROM temp.aw_topics"));
  const std::set<std::int64_t> topics_gone(topics_list.begin(), topics_list.end());
  // True for a row that was recorded as shipped. A row in the trash is missing from its table, so
  // its record would be lost in the pruning at the end of remove_set; this question must therefore
  // be asked before that pruning.
  auto came_with = [&](std::string_view table, std::int64_t id) -> Result<bool> {
    HW_TRY(n, conn.query_value<std::int64_t>(
                  "SELECT 1 FROM main.hw_beispiel_herkunft WHERE tabelle = ?1 AND id = ?2", table, id));
    return n.has_value();
  };
  // Each entry is taken by value because the bin is const. The edits go into the copy, which is
  // written back if something changed.
  for (auto e : bin) {
    bool changed = false;
    for (auto& [table, t] : e.inhalt.tabellen) {
      auto at = [&](std::string_view column) -> std::optional<std::size_t> {
        const auto it = std::find(t.spalten.begin(), t.spalten.end(), column);
        if (it == t.spalten.end()) return std::nullopt;
        return static_cast<std::size_t>(it - t.spalten.begin());
      };
      // Topics point upwards through parent_id, the other tables through topic_id. Positions are
      // looked up per table because each entry stores its own list of columns; an absent column
      // gives an empty optional, and points_at is then false.
      const auto topic_col = at(table == "topics" ? "parent_id" : "topic_id");
      const auto scenario_col = at("scenario_id");
      const bool own_kind = table == "questions" || table == "scenarios";
      for (auto& [rowid, values] : t.geloescht) {
        auto points_at = [&](std::optional<std::size_t> col, const std::set<std::int64_t>& gone) {
          return col && *col < values.size() && values[*col].art == papierkorb::Wert::Art::integer &&
                 gone.contains(values[*col].i);
        };
        // Rows that came with the samples keep their old topic reference, since their topic was
        // removed along with them. The lecturer's rows are redirected: a question or scenario to
        // the take-over topic, a topic to the top level.
        if ((own_kind || table == "topics") && points_at(topic_col, topics_gone)) {
          HW_TRY(sample, came_with(table, rowid));
          if (!sample && own_kind) {
            // Asked for on the first row that needs it, so a trash without such rows creates no
            // topic. Later calls return the same id.
            HW_TRY(topic, takeover_topic());
            values[*topic_col] = papierkorb::Wert::integer(topic);
          } else if (!sample) {
            values[*topic_col] = papierkorb::Wert::null();
          }
          changed = changed || !sample;
        }
        // Unlike the topic step, this applies to shipped questions as well, because the scenario
        // is gone for them too. Such a change alone is enough to have the entry written back.
        if (table == "questions" && points_at(scenario_col, scenarios_gone)) {
          values[*scenario_col] = papierkorb::Wert::null();
          changed = true;
        }
      }
    }
    if (changed) HW_CHECK(papierkorb::update_entry(conn, e.id, e.inhalt));
  }
  return {};
}

// ---- the date functions ----

struct ShiftParams {
  // hw_jahr uses both values, while hw_zeit reads just the number of years.
  std::int32_t reference_year = 0;
  std::int32_t years = 0;
};

// Body of both SQL functions: with true it shifts year numbers inside free text, with false a
// single date. NULL comes back as NULL, so nullable columns need no special case in the copy. Any
// other type than text raises an SQL error, which fails the statement and with it the import.
template <bool Years>
void date_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (type != SQLITE_TEXT) {
    sqlite3_result_error(ctx, Years ? "hw_jahr: text expected" : "hw_zeit: text expected", -1);
    return;
  }
  // This is the raw pointer handed over in register_date_functions; the connection keeps the
  // object behind it alive.
  const auto* p = static_cast<const ShiftParams*>(sqlite3_user_data(ctx));
  std::string_view in(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                      static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  std::string out = Years ? util::jahresversatz::shift_year_numbers(in, p->reference_year, p->years)
                          : util::jahresversatz::shift_date(in, p->years);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the string is destroyed
  // on return.
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The tables whose ids are shifted during the copy. copy_set computes one offset per name, and
// max_id accepts no other name because it formats the name into SQL. A table that newly takes part
// with its own ids needs an entry here and a matching placeholder in the SQL.
constexpr std::array<std::string_view, 12> kCopiedTables = {
    "topics",         "questions",         "courses",        "participants",
    "sessions",       "session_participants", "session_questions", "playlists",
    "playlist_items", "playlist_time_log", "session_groups", "scenarios"};

struct Today {
  std::int32_t y;
  std::uint32_t m, d;
};

Today today_utc() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // A clock set before 1970 is raised to the epoch, which keeps the year in a sensible range. The
  // date is UTC, so near midnight it can differ from the local day.
  if (now < system_clock::time_point{}) now = system_clock::time_point{};
  const year_month_day ymd{floor<days>(now)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// The copy of the selected rows from "beispiel" into "main" (offsets as {name}).
constexpr const char* kCopySql = R"sql(
INSERT INTO main.topics (id, parent_id, name, sort_order, archived, created_at, updated_at, is_sample, i18n_json, note, uid)
SELECT b.id + {topics}, CASE WHEN b.parent_id IS NULL THEN NULL ELSE b.parent_id + {topics} END,
       hw_jahr(b.name), b.sort_order, b.archived, hw_zeit(b.created_at), hw_zeit(b.updated_at), b.is_sample,
       hw_jahr(b.i18n_json), hw_jahr(b.note),
       CASE WHEN b.uid IN (SELECT uid FROM main.topics WHERE uid IS NOT NULL) THEN NULL ELSE b.uid END
FROM beispiel.topics b WHERE b.id IN (SELECT id FROM temp.aw_topics) ORDER BY b.id;

INSERT INTO main.scenarios (id, topic_id, title, body_md, archived, sort_order, created_at, updated_at, i18n_json, uid)
SELECT b.id + {scenarios}, b.topic_id + {topics}, hw_jahr(b.title), hw_jahr(b.body_md), b.archived, b.sort_order,
       hw_zeit(b.created_at), hw_zeit(b.updated_at), hw_jahr(b.i18n_json),
       CASE WHEN b.uid IN (SELECT uid FROM main.scenarios WHERE uid IS NOT NULL) THEN NULL ELSE b.uid END
FROM beispiel.scenarios b WHERE b.topic_id IN (SELECT id FROM temp.aw_topics) ORDER BY b.id;

INSERT INTO main.questions (id, topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags,
                            created_at, updated_at, archived, sort_order, source, time_budget_s, scenario_id,
                            i18n_json, note, hinweise_ok, uid)
SELECT b.id + {questions},
       CASE WHEN b.topic_id IN (SELECT id FROM temp.aw_topics) THEN b.topic_id + {topics} END,
       b.qtype, hw_jahr(b.title), hw_jahr(b.body_md), b.options_json, hw_jahr(b.solution_md), b.difficulty, b.tags,
       hw_zeit(b.created_at), hw_zeit(b.updated_at), b.archived, b.sort_order, b.source, b.time_budget_s,
       CASE WHEN b.scenario_id IN (SELECT id FROM temp.aw_scenarios) THEN b.scenario_id + {scenarios} END,
       b.i18n_json, hw_jahr(b.note), b.hinweise_ok,
       CASE WHEN b.uid IN (SELECT uid FROM main.questions WHERE uid IS NOT NULL) THEN NULL ELSE b.uid END
FROM beispiel.questions b
WHERE b.topic_id IN (SELECT id FROM temp.aw_topics)
   OR b.id IN (SELECT question_id FROM beispiel.session_questions WHERE session_id IN (SELECT id FROM temp.aw_sessions))
   OR b.id IN (SELECT question_id FROM beispiel.playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists))
ORDER BY b.id;

INSERT INTO main.courses (id, name, semester, created_at, purge_after, description, updated_at, is_sample, sort_order,
                          archived, i18n_json)
SELECT b.id + {courses}, hw_jahr(b.name), hw_jahr(b.semester), hw_zeit(b.created_at), hw_zeit(b.purge_after),
       hw_jahr(b.description), hw_zeit(b.updated_at), b.is_sample, b.sort_order, b.archived, hw_jahr(b.i18n_json)
FROM beispiel.courses b WHERE b.id IN (SELECT id FROM temp.aw_courses) ORDER BY b.id;

INSERT INTO main.playlists (id, parent_id, kind, name, course_id, topic_id, semester, preamble_md, skipped, sort_order,
                            created_at, updated_at, is_sample, scenario_id, i18n_json, archived, note, pool_n, uid)
SELECT b.id + {playlists}, CASE WHEN b.parent_id IS NULL THEN NULL ELSE b.parent_id + {playlists} END, b.kind,
       hw_jahr(b.name),
       CASE WHEN b.course_id IN (SELECT id FROM temp.aw_courses) THEN b.course_id + {courses} END,
       CASE WHEN b.topic_id IN (SELECT id FROM temp.aw_topics) THEN b.topic_id + {topics} END,
       hw_jahr(b.semester), hw_jahr(b.preamble_md), b.skipped, b.sort_order, hw_zeit(b.created_at),
       hw_zeit(b.updated_at), b.is_sample,
       CASE WHEN b.scenario_id IN (SELECT id FROM temp.aw_scenarios) THEN b.scenario_id + {scenarios} END,
       hw_jahr(b.i18n_json), b.archived, hw_jahr(b.note), b.pool_n,
       CASE WHEN b.uid IN (SELECT uid FROM main.playlists WHERE uid IS NOT NULL) THEN NULL ELSE b.uid END
FROM beispiel.playlists b WHERE b.id IN (SELECT id FROM temp.aw_playlists) ORDER BY b.id;

INSERT INTO main.playlist_items (id, playlist_id, question_id, sort_order, peer_instruction, priority)
SELECT b.id + {playlist_items}, b.playlist_id + {playlists}, b.question_id + {questions}, b.sort_order,
       b.peer_instruction, b.priority
FROM beispiel.playlist_items b WHERE b.playlist_id IN (SELECT id FROM temp.aw_playlists) ORDER BY b.id;

UPDATE main.playlists SET
  next_node_id = (SELECT b.next_node_id + {playlists} FROM beispiel.playlists b WHERE b.id = main.playlists.id - {playlists}),
  next_item_id = (SELECT b.next_item_id + {playlist_items} FROM beispiel.playlists b WHERE b.id = main.playlists.id - {playlists})
WHERE id > {playlists} AND id - {playlists} IN (
  SELECT id FROM beispiel.playlists
  WHERE id IN (SELECT id FROM temp.aw_playlists) AND (next_node_id IS NOT NULL OR next_item_id IS NOT NULL));

INSERT INTO main.participants (id, course_id, display_name, import_ref, active, email, note, created_at, updated_at,
                               source, short_code)
SELECT b.id + {participants}, b.course_id + {courses}, b.display_name, b.import_ref, b.active, b.email, b.note,
       hw_zeit(b.created_at), hw_zeit(b.updated_at), b.source, b.short_code
FROM beispiel.participants b WHERE b.course_id IN (SELECT id FROM temp.aw_courses) ORDER BY b.id;

INSERT INTO main.sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id, question_lang,
                           suspended_at, suspend_json, join_verified, playlist_name, playlist_i18n_json)
SELECT b.id + {sessions}, CASE WHEN b.course_id IS NULL THEN NULL ELSE b.course_id + {courses} END, b.join_mode,
       b.join_code, hw_zeit(b.started_at), hw_zeit(b.ended_at),
       CASE WHEN b.playlist_id IN (SELECT id FROM temp.aw_playlists) THEN b.playlist_id + {playlists} END,
       b.question_lang, hw_zeit(b.suspended_at), b.suspend_json, b.join_verified, b.playlist_name,
       b.playlist_i18n_json
FROM beispiel.sessions b WHERE b.id IN (SELECT id FROM temp.aw_sessions) ORDER BY b.id;

INSERT INTO main.session_participants (id, session_id, participant_id, display_label, client_id, joined_at,
                                       picked_count, short_code)
SELECT b.id + {session_participants}, b.session_id + {sessions},
       CASE WHEN b.participant_id IS NULL THEN NULL ELSE b.participant_id + {participants} END, b.display_label,
       b.client_id, hw_zeit(b.joined_at), b.picked_count, b.short_code
FROM beispiel.session_participants b WHERE b.session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY b.id;

INSERT INTO main.session_groups (id, session_id, round, name, group_sp_id)
SELECT b.id + {session_groups}, b.session_id + {sessions}, b.round, b.name, b.group_sp_id + {session_participants}
FROM beispiel.session_groups b WHERE b.session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY b.id;

INSERT INTO main.session_group_members (group_id, session_participant_id)
SELECT b.group_id + {session_groups}, b.session_participant_id + {session_participants}
FROM beispiel.session_group_members b
WHERE b.group_id IN (SELECT id FROM beispiel.session_groups WHERE session_id IN (SELECT id FROM temp.aw_sessions));

INSERT INTO main.session_questions (id, session_id, question_id, round, opened_at, closed_at, revealed_at, sort_order,
                                    playlist_item_id, group_id, excluded_at, shuffle)
SELECT b.id + {session_questions}, b.session_id + {sessions}, b.question_id + {questions}, b.round,
       hw_zeit(b.opened_at), hw_zeit(b.closed_at), hw_zeit(b.revealed_at), b.sort_order,
       CASE WHEN b.playlist_item_id IN (SELECT id FROM beispiel.playlist_items
                                         WHERE playlist_id IN (SELECT id FROM temp.aw_playlists))
            THEN b.playlist_item_id + {playlist_items} END,
       CASE WHEN b.group_id IS NULL THEN NULL ELSE b.group_id + {session_groups} END,
       hw_zeit(b.excluded_at), b.shuffle
FROM beispiel.session_questions b WHERE b.session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY b.id;

INSERT INTO main.answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s,
                          updated_at, submitted_by_sp_id, excluded_at, grade, grade_comment, graded_at, cluster)
SELECT b.session_question_id + {session_questions}, b.session_participant_id + {session_participants},
       b.payload_json, hw_zeit(b.submitted_at), b.time_taken_s, hw_zeit(b.updated_at),
       CASE WHEN b.submitted_by_sp_id IS NULL THEN NULL ELSE b.submitted_by_sp_id + {session_participants} END,
       hw_zeit(b.excluded_at), b.grade, b.grade_comment, hw_zeit(b.graded_at), b.cluster
FROM beispiel.answers b
WHERE b.session_question_id IN (SELECT id FROM beispiel.session_questions
                                WHERE session_id IN (SELECT id FROM temp.aw_sessions))
ORDER BY b.id;

INSERT INTO main.session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach, group_name,
                             file_json, downvotes, tag)
SELECT b.session_id + {sessions}, b.qa_no, b.author_label, b.text, b.votes, b.status, hw_zeit(b.created_at), b.reach,
       b.group_name, b.file_json, b.downvotes, b.tag
FROM beispiel.session_qa b WHERE b.session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY b.id;

INSERT INTO main.playlist_time_log (id, playlist_id, session_id, started_at, ended_at)
SELECT b.id + {playlist_time_log}, b.playlist_id + {playlists},
       CASE WHEN b.session_id IN (SELECT id FROM temp.aw_sessions) THEN b.session_id + {sessions} END,
       hw_zeit(b.started_at), hw_zeit(b.ended_at)
FROM beispiel.playlist_time_log b WHERE b.playlist_id IN (SELECT id FROM temp.aw_playlists) ORDER BY b.id;

INSERT INTO main.sample_sets (entity, entity_id, set_name)
SELECT b.entity, b.entity_id + CASE b.entity WHEN 'topic' THEN {topics} WHEN 'course' THEN {courses}
                                             ELSE {playlists} END, b.set_name
FROM beispiel.sample_sets b
WHERE (b.entity = 'topic' AND b.entity_id IN (SELECT id FROM temp.aw_topics))
   OR (b.entity = 'course' AND b.entity_id IN (SELECT id FROM temp.aw_courses))
   OR (b.entity = 'playlist' AND b.entity_id IN (SELECT id FROM temp.aw_playlists));
)sql";

// Adds the playlists offset to the positive integers of "station_ids" and
// "standing_station_ids" of the paused sessions just copied.
Result<void> repair_suspend_states(Connection& conn, std::int64_t sessions_offset, std::int64_t playlists_offset) {
  // The offset was the highest id before the copy, so a larger id marks exactly the sessions this
  // import inserted. Paused sessions that were there before keep their state.
  HW_TRY(rows, conn.query<std::int64_t, std::string>(
      "SELECT id, suspend_json FROM main.sessions WHERE id > ?1 AND suspend_json IS NOT NULL", sessions_offset));
  for (auto& [id, text] : rows) {
    json j = ::hw::json::parse_lenient_or(text, nullptr);
    if (j.is_object()) {
      for (const char* key : {"station_ids", "standing_station_ids"}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_array()) continue;
        for (auto& v : *it) {
          // With an offset of 40 the list [3, 0, -1] becomes [43, 0, -1]. The ids sit inside JSON
          // text, where the shifting in the SQL copy does not reach them.
          if (v.is_number_integer() && v.get<std::int64_t>() > 0) v = v.get<std::int64_t>() + playlists_offset;
        }
      }
    }
    HW_CHECK(conn.execute("UPDATE main.sessions SET suspend_json = ?2 WHERE id = ?1", id,
                                   hw::json::dump(j)));
  }
  return {};
}

// Goes through the SQL function so that dates inside JSON move by the same rule as copied columns.
// It therefore needs register_date_functions to have run on this connection.
Result<std::string> shifted(Connection& conn, const std::string& value) {
  HW_TRY(r, conn.query_value<std::string>("SELECT hw_zeit(?1)", value));
  return r.value_or(value);
}

// Kept out of the big SQL script because participant ids are nested inside JSON and must be
// shifted one by one. The rows get fresh ids of their own. Sessions must be copied before this
// runs, since the insert looks the shifted session up.
Result<void> copy_group_sets(Connection& conn, std::int64_t courses_off, std::int64_t sessions_off,
                             std::int64_t participants_off) {
  HW_TRY(rows, conn.query<std::int64_t, std::optional<std::int64_t>, std::optional<std::string>, std::string,
                            std::string, std::string>(
      "SELECT course_id, session_id, created_at, rounds_json, used_json, name FROM beispiel.course_group_sets "
      "WHERE course_id IN (SELECT id FROM temp.aw_courses) ORDER BY id"));
  for (auto& [course_id, session_id, created_at, rounds_text, used_text, name] : rows) {
    // Unparsable text becomes null and is then refused as not being an array. The shape is strict,
    // rounds of groups of integer ids, because a group with wrong members would be worse than a
    // failed import, which the savepoint undoes.
    json rounds = ::hw::json::parse_lenient_or(rounds_text, nullptr);
    auto bad_rounds = [] {
      return group_arrangement_error(i18n::tr("keine Liste von Runden mit Gruppen aus Teilnehmer-IDs",
                                              "not a list of rounds of groups of participant ids"));
    };
    if (!rounds.is_array()) return fail(bad_rounds());
    for (auto& round : rounds) {
      if (!round.is_array()) return fail(bad_rounds());
      for (auto& group : round) {
        if (!group.is_array()) return fail(bad_rounds());
        for (auto& pid : group) {
          if (!pid.is_number_integer()) return fail(bad_rounds());
          // With an offset of 100 the rounds [[[1, 2], [3]]] become [[[101, 102], [103]]]. The
          // reference writes straight into the parsed document, which is dumped again below.
          pid = pid.get<std::int64_t>() + participants_off;
        }
      }
    }
    json used = ::hw::json::parse_lenient_or(used_text, nullptr);
    json used_out = json::object();
    // This field is treated more gently than the rounds: unless it is an object with nothing but
    // string values, an empty object is stored and the import goes on. The keys are kept, and the
    // values are shifted as dates.
    if (used.is_object() && std::all_of(used.begin(), used.end(), [](const json& v) { return v.is_string(); })) {
      for (auto it = used.begin(); it != used.end(); ++it) {
        HW_TRY(s, shifted(conn, it->get<std::string>()));
        used_out[it.key()] = s;
      }
    }
    std::optional<std::string> created;
    if (created_at) {
      HW_TRY(s, shifted(conn, *created_at));
      created = s;
    }
    std::string rounds_json, used_json;
    // Dumping can throw, for example on text that is not valid UTF-8. The exception is turned into
    // an error result, so the import ends through the same path as its other failures.
    try {
      rounds_json = hw::json::dump(rounds);
      used_json = hw::json::dump(used_out);
    } catch (const json::exception& e) {
      return fail(group_arrangement_error(e.what()));
    }
    std::optional<std::int64_t> sid;
    if (session_id) sid = *session_id + sessions_off;
    // The session id passes through a subquery, so a set whose session was not copied is stored
    // without one instead of breaking the reference. A missing creation time becomes the current
    // time.
    HW_CHECK(conn.execute(
        "INSERT INTO main.course_group_sets (course_id, session_id, created_at, rounds_json, used_json, name) "
        "VALUES (?1, (SELECT id FROM main.sessions WHERE id = ?2), coalesce(?3, datetime('now')), ?4, ?5, ?6)",
        course_id + courses_off, sid, created, rounds_json, used_json, name));
  }
  return {};
}

// The copy after the attach and the schema check; runs inside the import's savepoint.
Result<void> copy_set(Connection& conn, const SetName& set, const Today& today) {
  // Removing first makes an import replace the installed set. It must also come before the offsets
  // are read, and it creates the provenance table that the inserts further down write to.
  HW_CHECK(remove_set(conn, set));

  std::map<std::string, std::int64_t> off;
  // Each sample id is raised by the highest id of its table. If that is 57 for topics, sample
  // topic 3 becomes 60 and a parent_id of 1 becomes 58, so references inside the copied set stay
  // intact without a lookup table.
  for (auto table : kCopiedTables) {
    HW_TRY(m, max_id(conn, table));
    off[std::string(table)] = m;
  }
  HW_TRY(stamp, builtin_date_stamp(conn));
  // The SQL below calls hw_zeit and hw_jahr, so the functions must be registered with this
  // import's shift before it is run.
  const auto [ref_year, years] = year_shift(stamp, today.y, today.m, today.d);
  HW_CHECK(register_date_functions(conn, ref_year, years));

  // The removal left the ids of main in the temp tables. They are now filled from the attached
  // file, and every later step in this function relies on that.
  HW_CHECK(select_set(conn, "beispiel", set));
  // Scenarios have no sample mark of their own; they belong to the selection through their topic.
  // The SQL needs this list to drop references to scenarios that are not copied.
  HW_CHECK(conn.exec("DROP TABLE IF EXISTS temp.aw_scenarios;"
                    "CREATE TEMP TABLE aw_scenarios AS SELECT id FROM beispiel.scenarios "
                    "WHERE topic_id IN (SELECT id FROM temp.aw_topics);"));

  // Rows are inserted before those that refer to them, with topics and scenarios ahead of
  // questions and sessions ahead of participants. Playlists point forward to nodes and items, so
  // those two columns are set by an UPDATE once both tables are filled. An optional reference to
  // something outside the selection becomes NULL. A uid already present in main is dropped,
  // because the existing row keeps it.
  const std::string sql = fmt::format(
      kCopySql, fmt::arg("topics", off["topics"]), fmt::arg("questions", off["questions"]),
      fmt::arg("courses", off["courses"]), fmt::arg("participants", off["participants"]),
      fmt::arg("sessions", off["sessions"]), fmt::arg("session_participants", off["session_participants"]),
      fmt::arg("session_questions", off["session_questions"]), fmt::arg("playlists", off["playlists"]),
      fmt::arg("playlist_items", off["playlist_items"]), fmt::arg("playlist_time_log", off["playlist_time_log"]),
      fmt::arg("session_groups", off["session_groups"]), fmt::arg("scenarios", off["scenarios"]));
  HW_CHECK(conn.exec(sql));
  // Records the rows under their new ids, which is what later separates them from the lecturer's
  // additions. Questions that were copied just because a session or playlist uses them, without
  // their topic, are not recorded.
  HW_CHECK(conn.exec(fmt::format(
      "INSERT OR IGNORE INTO main.hw_beispiel_herkunft (tabelle, id)"
      " SELECT 'topics', id + {0} FROM temp.aw_topics;"
      "INSERT OR IGNORE INTO main.hw_beispiel_herkunft (tabelle, id)"
      " SELECT 'questions', id + {1} FROM beispiel.questions WHERE topic_id IN (SELECT id FROM temp.aw_topics);"
      "INSERT OR IGNORE INTO main.hw_beispiel_herkunft (tabelle, id)"
      " SELECT 'scenarios', id + {2} FROM beispiel.scenarios WHERE topic_id IN (SELECT id FROM temp.aw_topics);",
      off["topics"], off["questions"], off["scenarios"])));

  // With no set given, every stand row of the file is taken over; otherwise the one of that set.
  // The WHERE is also needed for parsing, since SQLite could otherwise read the ON of ON CONFLICT
  // as a join condition.
  HW_CHECK(conn.execute("INSERT INTO main.sample_stand (set_name, stand, lang) "
                               "SELECT set_name, stand, lang FROM beispiel.sample_stand WHERE ?1 IS NULL OR set_name = ?1 "
                               "ON CONFLICT (set_name) DO UPDATE SET stand = excluded.stand, lang = excluded.lang",
                               set));
  // Both follow-up steps read or change rows the SQL has just inserted, so they cannot move in
  // front of it.
  HW_CHECK(repair_suspend_states(conn, off["sessions"], off["playlists"]));
  return copy_group_sets(conn, off["courses"], off["sessions"], off["participants"]);
}

}  // namespace

// An empty optional stands for all sets together and passes. A name that is given must be one of
// kSetNames.
Result<void> check_set_name(const SetName& set) {
  if (set && std::find(kSetNames.begin(), kSetNames.end(), *set) == kSetNames.end()) return fail(unknown_set());
  return {};
}

namespace {

// The record of what came with the samples (topics, questions, scenarios by id): bookkeeping
// like hw_ids, so never in the trash; a merge records the rows the other file's samples
// brought under their new ids.
Result<bool> has_provenance(Connection& conn, std::string_view schema = "main") {
  // Asks the named schema's own catalogue, because a database may lack the table until
  // ensure_provenance has run on it. A missing table is thus a plain false and not an SQL error.
  HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM " + quote_identifier(schema) +
                                           ".sqlite_schema WHERE type = 'table' AND name = 'hw_beispiel_herkunft'"));
  return n.value_or(0) > 0;
}

}  // namespace

// Returns the ids of the shipped topics, questions and scenarios, from the record if the schema
// has one and otherwise worked out from the topic tree. It writes nothing, so it can be used on an
// attached database as well.
Result<Provenance> provenance(Connection& conn, std::string_view schema) {
  if (!plain_identifier(schema)) return fail(AppError::invalid("schema name: " + std::string(schema)));
  const std::string s = quote_identifier(schema);
  HW_TRY(recorded, has_provenance(conn, schema));
  // Samples installed before the record existed: what lies below their topics counts as
  // theirs, but for a topic handed over by a colleague (its own baton record) and what
  // lies below it.
  const std::string topics =
      recorded ? "SELECT id FROM " + s + ".hw_beispiel_herkunft WHERE tabelle = 'topics'"
               : "WITH RECURSIVE t(id) AS (SELECT id FROM " + s + ".topics WHERE is_sample = 1"
                 "  UNION SELECT c.id FROM " + s + ".topics c JOIN t ON c.parent_id = t.id"
                 "   WHERE c.uid IS NULL OR c.uid NOT IN (SELECT wurzel_uid FROM " + s + ".staffelstab))"
                 " SELECT id FROM t";
  Provenance out;
  HW_TRY(t, conn.query_column<std::int64_t>(topics));
  out["topics"] = std::move(t);
  // Both table names come from this fixed list and can therefore be formatted into the text.
  // Without a record, a question or scenario counts as shipped if its topic does, so the topic
  // query is nested in the condition.
  for (const char* table : {"questions", "scenarios"}) {
    const std::string sql =
        recorded ? fmt::format("SELECT id FROM {}.hw_beispiel_herkunft WHERE tabelle = '{}'", s, table)
                 : fmt::format("SELECT id FROM {0}.{1} WHERE topic_id IN ({2})", s, table, topics);
    HW_TRY(ids, conn.query_column<std::int64_t>(sql));
    out[table] = std::move(ids);
  }
  return out;
}

// Creates the record once and does nothing afterwards. It must run before the lecturer's rows can
// be told apart in a removal, since remove_set queries the table directly.
Result<void> ensure_provenance(Connection& conn) {
  HW_TRY(there, has_provenance(conn));
  if (there) return {};
  // Worked out before the table is created. Once the table exists, provenance reads from it, and
  // an empty table would say that nothing came with the samples.
  HW_TRY(rows, provenance(conn, "main"));
  HW_CHECK(conn.exec(
      "CREATE TABLE main.hw_beispiel_herkunft (tabelle TEXT NOT NULL, id INTEGER NOT NULL,"
      " PRIMARY KEY (tabelle, id)) WITHOUT ROWID"));
  for (const auto& [table, ids] : rows) HW_CHECK(record_provenance(conn, table, ids));
  return {};
}

// Ids already recorded are skipped, so calling this again with the same rows changes nothing. One
// prepared statement serves the whole list and is reset before new values are bound.
Result<void> record_provenance(Connection& conn, std::string_view table, std::span<const std::int64_t> ids) {
  HW_TRY(st, conn.prepare("INSERT OR IGNORE INTO main.hw_beispiel_herkunft (tabelle, id) VALUES (?1, ?2)"));
  for (const auto id : ids) {
    st.reset();
    st.bind(1, table).bind(2, id);
    HW_CHECK(st.run());
  }
  return {};
}

// Rebuilds the four temp tables that name the selected topics, courses, playlists and sessions of
// one schema. Each call replaces the previous selection on this connection, so a caller must not
// hold on to an older one across a call. An empty set selects the samples of all sets.
Result<void> select_set(Connection& conn, std::string_view schema, const SetName& set) {
  HW_CHECK(check_set_name(set));
  if (!plain_identifier(schema)) return fail(AppError::invalid("schema name: " + std::string(schema)));
  const std::string s = quote_identifier(schema);
  const bool with = set.has_value();
  // Installed samples are what came with them: a topic put below one of theirs is not.
  std::string came_with;
  // The restriction applies to main, where a lecturer may have put topics below shipped ones. In
  // another schema everything below a sample topic is taken. The filter sits in the recursive
  // part, so what lies below an excluded topic is not reached either.
  if (schema == "main") {
    HW_TRY(recorded, has_provenance(conn));
    came_with = recorded ? " WHERE c.id IN (SELECT id FROM main.hw_beispiel_herkunft WHERE tabelle = 'topics')"
                         : " WHERE c.uid IS NULL OR c.uid NOT IN (SELECT wurzel_uid FROM main.staffelstab)";
  }
  // Topics and playlists are followed from their marked roots to the children. UNION drops ids
  // already found, so the recursion ends even if parents form a circle. A session is chosen
  // through its course; its playlist decides when it has no course. The statements run in this
  // order because the sessions read the courses and playlists built before them.
  const std::string sql = fmt::format(
      "DROP TABLE IF EXISTS temp.aw_topics; DROP TABLE IF EXISTS temp.aw_courses;"
      "DROP TABLE IF EXISTS temp.aw_playlists; DROP TABLE IF EXISTS temp.aw_sessions;"
      "CREATE TEMP TABLE aw_topics AS WITH RECURSIVE t(id) AS ("
      "  SELECT id FROM {0}.topics WHERE is_sample = 1{1}"
      "  UNION SELECT c.id FROM {0}.topics c JOIN t ON c.parent_id = t.id{4}) SELECT id FROM t;"
      "CREATE TEMP TABLE aw_courses AS SELECT id FROM {0}.courses WHERE is_sample = 1{2};"
      "CREATE TEMP TABLE aw_playlists AS WITH RECURSIVE p(id) AS ("
      "  SELECT id FROM {0}.playlists WHERE is_sample = 1{3}"
      "  UNION SELECT c.id FROM {0}.playlists c JOIN p ON c.parent_id = p.id) SELECT id FROM p;"
      "CREATE TEMP TABLE aw_sessions AS SELECT id FROM {0}.sessions"
      "  WHERE course_id IN (SELECT id FROM temp.aw_courses)"
      "     OR (course_id IS NULL AND playlist_id IN (SELECT id FROM temp.aw_playlists));",
      s, set_filter(s, "topic", "topics", with), set_filter(s, "course", "courses", with),
      set_filter(s, "playlist", "playlists", with), came_with);
  // The batch has one parameter (the set) used by up to three statements; exec takes
  // none, so each statement runs prepared on its own.
  std::string_view rest = sql;
  // Cutting at every semicolon relies on none occurring inside a name or literal of the batch. The
  // fixed text has none, and plain_identifier keeps one out of the schema name.
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string_view one = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // After the last semicolon nothing is left to prepare; a blank piece is skipped.
    if (text::is_blank(one)) continue;
    HW_TRY(st, conn.prepare(one));
    // The DROP statements and the session query have no parameter, and binding one there would be
    // an error. The count is taken from the prepared statement itself.
    if (with && sqlite3_bind_parameter_count(st.get()) > 0) st.bind(1, *set);
    HW_CHECK(st.run());
  }
  return {};
}

// Fills temp.aw_eigene with the sessions a lecturer held in a sample course. set_counts leaves
// them out and remove_set keeps them together with their course. It reads temp.aw_courses, so
// select_set must have run on main before.
Result<void> select_own_sessions(Connection& conn) {
  // Shipped sessions are recognised by their participants' client ids, and the lowest and highest
  // such id form a range per set. If these are 101 and 108, session 105 counts as shipped even
  // without participants, while session 130 is own if it is paused or has answers or session_qa
  // rows. A set without recognised sessions has no range, so the content alone decides. Sessions
  // with a nonzero probe value are not listed.
  return conn.exec(R"sql(
DROP TABLE IF EXISTS temp.aw_eigene;
CREATE TEMP TABLE aw_eigene AS
WITH spur(sid, set_name) AS (
  SELECT s.id, coalesce((SELECT set_name FROM main.sample_sets ss WHERE ss.entity = 'course' AND ss.entity_id = s.course_id), 'standard')
  FROM main.sessions s JOIN main.courses c ON c.id = s.course_id
  WHERE c.is_sample = 1
    AND EXISTS (SELECT 1 FROM main.session_participants sp WHERE sp.session_id = s.id
                AND (sp.client_id GLOB 'demo-[0-9]*-[0-9]*' OR sp.client_id GLOB 'pl-[0-9]*-[0-9]*'))
), spanne(set_name, lo, hi) AS (SELECT set_name, min(sid), max(sid) FROM spur GROUP BY set_name)
SELECT s.id AS id, s.course_id AS course_id FROM main.sessions s
WHERE s.course_id IN (SELECT id FROM temp.aw_courses) AND s.probe = 0
  AND NOT EXISTS (SELECT 1 FROM spanne sp
                  WHERE sp.set_name = coalesce((SELECT set_name FROM main.sample_sets ss
                                                WHERE ss.entity = 'course' AND ss.entity_id = s.course_id), 'standard')
                    AND s.id BETWEEN sp.lo AND sp.hi)
  AND ((s.ended_at IS NULL AND s.suspended_at IS NOT NULL)
       OR EXISTS (SELECT 1 FROM main.session_qa q WHERE q.session_id = s.id)
       OR EXISTS (SELECT 1 FROM main.answers a JOIN main.session_questions sq ON sq.id = a.session_question_id
                  WHERE sq.session_id = s.id));
)sql");
}

// Besides counting, this leaves the temp tables filled for main and the given set, which
// remove_set builds on. The session count leaves out the lecturer's own sessions and those that
// belong to the selection through a playlist alone.
Result<SampleCounts> set_counts(Connection& conn, const SetName& set) {
  HW_CHECK(select_set(conn, "main", set));
  HW_CHECK(select_own_sessions(conn));
  SampleCounts c;
  const std::pair<std::int64_t*, const char*> counts[] = {
      {&c.courses, "SELECT count(*) FROM temp.aw_courses"},
      {&c.participants, "SELECT count(*) FROM main.participants WHERE course_id IN (SELECT id FROM temp.aw_courses)"},
      {&c.sessions,
       "SELECT count(*) FROM main.sessions WHERE course_id IN (SELECT id FROM temp.aw_courses) "
       "AND id NOT IN (SELECT id FROM temp.aw_eigene)"},
      {&c.topics, "SELECT count(*) FROM temp.aw_topics"},
      {&c.questions, "SELECT count(*) FROM main.questions WHERE topic_id IN (SELECT id FROM temp.aw_topics)"},
      {&c.scenarios, "SELECT count(*) FROM main.scenarios WHERE topic_id IN (SELECT id FROM temp.aw_topics)"},
      {&c.playlists, "SELECT count(*) FROM temp.aw_playlists"},
  };
  for (const auto& [field, sql] : counts) {
    HW_TRY(n, conn.query_value<std::int64_t>(sql));
    *field = n.value_or(0);
  }
  return c;
}

Result<std::vector<SampleSetRow>> list_sample_sets(Connection& conn) {
  HW_TRY(rows, conn.query<std::string, std::int64_t, std::string>("SELECT entity, entity_id, set_name FROM sample_sets"));
  std::vector<SampleSetRow> out;
  for (auto& [e, id, s] : rows) out.push_back({std::move(e), id, std::move(s)});
  return out;
}

// Opens the bundled file on a connection of its own, so nothing needs to be attached to the main
// one. In read-only mode a missing file is an error and is not created.
Result<std::map<std::string, std::string>> stands(const std::filesystem::path& path) {
  HW_TRY(conn, Connection::open(path, SQLITE_OPEN_READONLY));
  HW_TRY(rows, conn.query<std::string, std::string>("SELECT set_name, stand FROM sample_stand"));
  std::map<std::string, std::string> out;
  for (auto& [s, st] : rows) out[s] = st;
  return out;
}

// Reports the sets that are installed and whose stand differs from the bundled one. Each set is
// counted in turn, so afterwards the temp tables hold the selection of the last set counted.
Result<std::vector<SampleState>> outdated_sets(Connection& conn, const std::filesystem::path& path) {
  HW_TRY(builtin, stands(path));
  std::vector<SampleState> out;
  for (std::string_view name : {"fragetypen", "einstieg", "standard"}) {
    auto it = builtin.find(std::string(name));
    if (it == builtin.end()) continue;
    HW_TRY(counts, set_counts(conn, std::string(name)));
    // Being installed is judged by the courses: a set without one is passed over, even if topics
    // or playlists of it exist.
    if (counts.courses == 0) continue;
    HW_TRY(row, conn.query<std::string, std::optional<std::string>>(
        "SELECT stand, lang FROM sample_stand WHERE set_name = ?1", name));
    // The two stands are compared for equality, not for which is newer. A set with courses but no
    // stand row counts as outdated and is returned without a language.
    if (!row.empty() && std::get<0>(row.front()) == it->second) continue;
    out.push_back({std::string(name), row.empty() ? std::nullopt : std::get<1>(row.front())});
  }
  return out;
}

// Stores the bundled stand without importing anything, so outdated_sets stops reporting these sets
// until the file's stand changes again. Names the file does not know are skipped.
Result<void> acknowledge(Connection& conn, const std::filesystem::path& path, std::span<const std::string> sets,
                         std::string_view lang) {
  HW_TRY(builtin, stands(path));
  for (const auto& name : sets) {
    auto it = builtin.find(name);
    if (it == builtin.end()) continue;
    // The language already stored is kept, since the installed rows have not changed; the passed
    // one is used when there is none. The coalesced value is also what excluded.lang refers to in
    // the update.
    HW_CHECK(conn.execute(
        "INSERT INTO sample_stand (set_name, stand, lang) "
        "VALUES (?1, ?2, coalesce((SELECT lang FROM sample_stand WHERE set_name = ?1), ?3)) "
        "ON CONFLICT (set_name) DO UPDATE SET stand = excluded.stand, lang = excluded.lang",
        name, it->second, lang));
  }
  return {};
}

// Turns an existing topic and playlist into roots of the "fragetypen" set. Either id may be
// missing and is then skipped.
Result<void> mark_fragetypen(Connection& conn, std::optional<std::int64_t> topic_id,
                             std::optional<std::int64_t> playlist_id) {
  const std::tuple<std::optional<std::int64_t>, const char*, const char*> marks[] = {
      {topic_id, "UPDATE topics SET is_sample = 1 WHERE id = ?1", "topic"},
      {playlist_id, "UPDATE playlists SET is_sample = 1 WHERE id = ?1", "playlist"}};
  for (const auto& [id, update, entity] : marks) {
    if (!id) continue;
    // Both writes are needed: without the mark select_set does not see the root, and without the
    // set row it would count as "standard". A root that belonged to another set is moved over.
    HW_CHECK(conn.execute(update, *id));
    HW_CHECK(conn.execute("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES (?1, ?2, 'fragetypen') "
                                 "ON CONFLICT (entity, entity_id) DO UPDATE SET set_name = excluded.set_name",
                                 std::string_view(entity), *id));
  }
  return {};
}

// True for a database that has not been marked and whose seven content tables are empty. Sessions
// and participants are checked too, so a single row in one of these tables is enough to stop the
// fill.
Result<bool> needs_first_fill(Connection& conn) {
  HW_TRY(marked, conn.query_value<std::int64_t>("SELECT 1 FROM einstellungen WHERE schluessel = ?1", kFirstFillKey));
  if (marked.has_value()) return false;
  for (const char* sql : {"SELECT EXISTS(SELECT 1 FROM topics)", "SELECT EXISTS(SELECT 1 FROM questions)",
                          "SELECT EXISTS(SELECT 1 FROM courses)", "SELECT EXISTS(SELECT 1 FROM participants)",
                          "SELECT EXISTS(SELECT 1 FROM playlists)", "SELECT EXISTS(SELECT 1 FROM sessions)",
                          "SELECT EXISTS(SELECT 1 FROM scenarios)"}) {
    HW_TRY(any, conn.query_value<std::int64_t>(sql));
    if (any.value_or(0) != 0) return false;
  }
  // Deleting rows can leave free pages in the file. A database that is empty now but has 32 or
  // more of them was probably used before, and it is not filled.
  HW_TRY(free_pages, conn.query_value<std::int64_t>("PRAGMA freelist_count"));
  return free_pages.value_or(0) < 32;
}

// Registers hw_zeit and hw_jahr with one shared set of parameters. A later call with other years
// replaces both functions on this connection.
Result<void> register_date_functions(Connection& conn, std::int32_t reference_year, std::int32_t years) {
  // SQLite receives just the raw pointer and no destructor, so the connection has to hold the
  // shared object as long as the functions can be called.
  auto params = std::make_shared<ShiftParams>(ShiftParams{reference_year, years});
  conn.keep_alive(params);
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function_v2(conn.get(), "hw_zeit", 1, flags, params.get(), &date_function<false>, nullptr,
                                      nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(conn.get(), "hw_jahr", 1, flags, params.get(), &date_function<true>, nullptr,
                                    nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(db_error(conn.get(), rc));
  return {};
}

// The basis for the id offsets of an import. The name is checked against the list first because it
// becomes part of the SQL text.
Result<std::int64_t> max_id(Connection& conn, std::string_view table) {
  if (std::find(kCopiedTables.begin(), kCopiedTables.end(), table) == kCopiedTables.end())
    return fail(AppError::invalid("table: " + std::string(table)));
  // Above every id the table ever handed out, so a copied row never takes a deleted one's.
  if (std::find(std::begin(kMarkedTables), std::end(kMarkedTables), table) != std::end(kMarkedTables)) {
    HW_TRY(top, highest_id(conn, table));
    return top;
  }
  // An empty table gives 0, and the copied rows then keep the ids they have in the file.
  HW_TRY(r, conn.query_value<std::int64_t>(fmt::format("SELECT coalesce(max(id), 0) FROM main.{}", table)));
  return r.value_or(0);
}

// SQLite leaves this integer in the file header to the application. Here it carries a date in the
// form yyyymmdd, which year_shift takes apart; an unset value of 0 leads to no shift.
Result<std::int64_t> builtin_date_stamp(Connection& conn) {
  HW_TRY(r, conn.query_value<std::int64_t>("PRAGMA beispiel.application_id"));
  return r.value_or(0);
}

AppError group_arrangement_error(std::string_view reason) {
  return invalid_tr("Gruppen-Zusammenstellung", "Group arrangement", reason);
}

// Returns the year of the stamp and the number of full years passed since then. With the stamp
// 20240915 and today 10 March 2026, the plain difference is 2, but September 15 has not been
// reached, so the result is 2024 and 1. From 15 September 2026 on it is 2.
std::pair<std::int32_t, std::int32_t> year_shift(std::int64_t stamp, std::int32_t y, std::uint32_t m,
                                                 std::uint32_t d) {
  const std::int64_t month = stamp / 100 % 100;
  const std::int64_t day = stamp % 100;
  // A stamp that is no plausible date turns the shift off by returning zero years.
  if (stamp <= 19000100 || month < 1 || month > 12 || day < 1 || day > 31) return {0, 0};
  const std::int64_t ref = stamp / 10000;
  std::int64_t n = y - ref;
  // Pairs compare month first and day second, so this asks whether the stamp's day is still to
  // come this year.
  if (std::pair<std::int64_t, std::int64_t>(m, d) < std::pair(month, day)) --n;
  // A stamp in the future would give a negative number; it is raised to 0, so dates are not moved
  // back.
  return {static_cast<std::int32_t>(ref), static_cast<std::int32_t>(std::max<std::int64_t>(n, 0))};
}

// Imports one set, or all with an empty one, and returns what main holds of it afterwards. The
// attached file must be detached on every way out after the attach, which shapes the function: the
// risky part runs in a lambda whose result is looked at after the detach.
Result<SampleCounts> import_builtin(Connection& conn, const std::filesystem::path& path, const SetName& set) {
  const Today today = today_utc();
  std::error_code ec;
  // Checked before attaching, because SQLite can create an empty database for a path that does not
  // exist. An error while checking counts as not found.
  if (!std::filesystem::exists(path, ec)) {
    return fail(AppError::invalid(std::string(
        i18n::tr("Die mitgelieferte Beispieldatenbank wurde nicht gefunden", "The bundled sample database was not found"))));
  }
  HW_CHECK(check_set_name(set));
  HW_CHECK(conn.execute("ATTACH DATABASE ?1 AS beispiel", path.string()));

  // HW_TRY and HW_CHECK return from the lambda and not from the function, so an error in here
  // cannot jump over the detach. The savepoint also ends with the lambda, and SQLite refuses to
  // detach a database that a transaction is still using.
  Result<void> outcome = [&]() -> Result<void> {
    HW_TRY(mine, conn.query_value<std::int64_t>("PRAGMA main.user_version"));
    HW_TRY(theirs, conn.query_value<std::int64_t>("PRAGMA beispiel.user_version"));
    // The copy names its columns one by one, so both databases must have the same schema version.
    // The message shows the file's version first and then this database's.
    if (mine.value_or(0) != theirs.value_or(0)) {
      return fail(AppError::invalid(fmt::format(
          "{} ({} \u2260 {})",
          i18n::tr("Die Beispieldaten passen nicht zur Schemaversion dieser Datenbank",
                   "The sample data does not match this database's schema version"),
          theirs.value_or(0), mine.value_or(0))));
    }
    HW_TRY(sp, Savepoint::begin(conn, "samples_install"));
    HW_CHECK(copy_set(conn, set, today));  // the savepoint rolls back
    // The German variants of the copied material in the same savepoint: a failing lift
    // leaves no set behind without them. Unqualified, its tables are main's.
    HW_CHECK(lift::add_german_variants(conn));
    return sp.release();
  }();

  HW_CHECK(conn.exec("DETACH DATABASE beispiel"));
  if (!outcome) return fail(outcome.error());
  // The temp tables still held the file's ids; set_counts selects again from main, so the numbers
  // describe what is installed.
  return set_counts(conn, set);
}

// Looks for an existing top-level topic of this name, so that repeated removals collect in one
// place. Topics being removed are excluded through temp.aw_topics, since rows moved there would be
// lost with them. The selection must therefore be the one for main.
Result<std::optional<std::int64_t>> find_takeover_topic(Connection& conn, std::string_view name) {
  return conn.query_value<std::int64_t>(
      "SELECT id FROM topics WHERE parent_id IS NULL AND name = ?1 AND id NOT IN (SELECT id FROM temp.aw_topics) AND " +
          outside_pending("topics", "id"),
      name);
}

// A session uses the set if its course or its playlist belongs to it; one of the two is enough.
// The call replaces the current selection in the temp tables.
Result<bool> session_uses_set(Connection& conn, const SetName& set, std::int64_t session_id) {
  HW_CHECK(select_set(conn, "main", set));
  HW_TRY(n, conn.query_value<std::int64_t>(
      "SELECT count(*) FROM sessions WHERE id = ?1 AND (course_id IN (SELECT id FROM temp.aw_courses) "
      "OR playlist_id IN (SELECT id FROM temp.aw_playlists))",
      session_id));
  return n.value_or(0) > 0;
}

// Deletes a set in an order the foreign keys allow, first moving aside what the lecturer added or
// uses. It opens no savepoint itself and stops at the first error, so the caller must provide one
// to get back to the state before.
Result<SampleCounts> remove_set(Connection& conn, const SetName& set) {
  HW_CHECK(ensure_provenance(conn));
  // The counts are taken before the first change and returned at the end. They describe the set as
  // it was, including rows that are then kept for the lecturer. The call also fills the temp
  // tables used from here on.
  HW_TRY(counts, set_counts(conn, set));
  // An import going into one of the topics, or below one, would lose the place its
  // publish puts its rows: refused, as for deleting or moving that topic.
  HW_TRY(roots, conn.query_column<std::int64_t>(
                    "SELECT id FROM temp.aw_topics WHERE id IN (SELECT id FROM topics WHERE is_sample = 1)"));
  for (const auto root : roots) HW_CHECK(refuse_for_import_target(conn, root, true));
  // A topic that did not come with the samples but was put below one of theirs stays, as a
  // topic of its own at the top, with everything below it and its baton record.
  HW_CHECK(conn.exec(
      "UPDATE main.topics SET parent_id = NULL, updated_at = datetime('now')"
      " WHERE parent_id IN (SELECT id FROM temp.aw_topics) AND id NOT IN (SELECT id FROM temp.aw_topics)"));
  HW_CHECK(select_own_sessions(conn));

  // Loaded once, before the deletions, and used three times: for the needed courses, for the held
  // questions and for the rewrite at the end.
  HW_TRY(bin, load_bin(conn));
  HW_TRY(needs, bin_needs_of_own_sessions(conn, bin));
  for (auto course : needs.courses) {
    // A course needed by a session in the trash gets a row with a negated id. For course 12 this
    // is (-12, 12): no session has the id -12, so the session filters are unaffected, while the
    // course filters see 12 and keep the course.
    HW_CHECK(conn.execute("INSERT INTO temp.aw_eigene (id, course_id) SELECT -?1, id FROM temp.aw_courses WHERE id = ?1",
                                 course));
  }

  auto step = [&](const std::string& sql) { return conn.exec(sql); };
  HW_CHECK(step(
          "DELETE FROM sample_sets WHERE (entity = 'topic' AND entity_id IN (SELECT id FROM temp.aw_topics))"
          " OR (entity = 'course' AND entity_id IN (SELECT id FROM temp.aw_courses))"
          " OR (entity = 'playlist' AND entity_id IN (SELECT id FROM temp.aw_playlists))"));
  HW_CHECK(conn.execute("DELETE FROM sample_stand WHERE ?1 IS NULL OR set_name = ?1", set));
  // Both tables are keyed by uid, which is looked up in topics and playlists. This has to happen
  // while those rows still exist.
  for (const char* table : {"staffelstab", "staffelstab_verlauf"}) {
    HW_CHECK(step(fmt::format(
            "DELETE FROM {} WHERE wurzel_uid IN (SELECT uid FROM topics WHERE id IN (SELECT id FROM temp.aw_topics)"
            " UNION SELECT uid FROM playlists WHERE id IN (SELECT id FROM temp.aw_playlists))",
            table)));
  }
  // Kept as text and evaluated anew wherever it is inserted: once for aw_frei and once in each
  // sweep, with the rows present at that moment. The inner IS NOT NULL matters because NOT IN
  // yields no row at all if its list contains a NULL.
  const std::string free_now =
      "SELECT id FROM questions WHERE topic_id IS NULL AND " + outside_pending("questions", "id") +
      " AND id NOT IN (SELECT question_id FROM session_questions)"
      " AND id NOT IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL)";
  // Taken before anything is deleted: the sweeps below remove only the questions that the
  // removal itself frees, never a topicless question the lecturer left unused.
  HW_CHECK(step("DROP TABLE IF EXISTS temp.aw_frei; CREATE TEMP TABLE aw_frei AS " + free_now));

  HW_TRY(held, bin_question_ids(conn, bin));
  const std::string held_list = id_list(held);
  const std::string needed_list = id_list(needs.questions);
  // Suppose question 7 has no topic and just a sample session uses it. It is not free at the
  // start, so it is missing from aw_frei; once the session is deleted it becomes free and the
  // sweep removes it. A question nobody used before is in aw_frei and stays.
  const std::string sweep = fmt::format(
      "DELETE FROM questions WHERE id IN ({}) AND id NOT IN (SELECT id FROM temp.aw_frei)"
      " AND id NOT IN ({}) AND id NOT IN ({})",
      free_now, held_list, needed_list);

  const std::string sample_sessions =
      "SELECT id FROM sessions WHERE course_id IN (SELECT id FROM temp.aw_courses)"
      " AND id NOT IN (SELECT id FROM temp.aw_eigene)";
  // Courses without an own session, neither a present one nor one in the trash. Both inserts into
  // aw_eigene take course_id from existing courses, so the NOT IN meets no NULL.
  const std::string doomed_courses =
      "SELECT id FROM temp.aw_courses WHERE id NOT IN (SELECT course_id FROM temp.aw_eigene)";
  const std::string in_topics = "topic_id IN (SELECT id FROM temp.aw_topics)";
  // Sessions first, then playlists, then courses. Each statement removes the last rows that
  // still point at what the next one deletes, since the foreign keys without an ON DELETE
  // action (session_questions.question_id, sessions.playlist_id,
  // session_questions.playlist_item_id, playlist_items.question_id, playlists.course_id)
  // fail the statement that would leave them dangling:
  //  - the group sets go before their sessions: their session_id is ON DELETE SET NULL, and
  //    a set of a course the lecturer keeps would otherwise stay behind without its session;
  //  - deleting the sample sessions cascades to their questions, answers and participants,
  //    which frees the questions only they used: the first sweep removes those, and it must
  //    run after the sessions, not before;
  //  - own sessions keep the name of a sample playlist as text before the playlist goes,
  //    and their questions forget its items, or the cascade from the root would be refused;
  //  - deleting a root cascades to its sections and items; the second sweep removes the
  //    questions that only those items held;
  //  - a sample course goes only when no own session is in it (temp.aw_eigene), and only
  //    after own playlists have let go of it.
  // The sweep never takes a question that was free before the removal (temp.aw_frei), one
  // a trash entry holds, or one an own session's trash needs.
  const std::string remove_sessions_playlists_courses[] = {
      "DELETE FROM course_group_sets WHERE session_id IN (" + sample_sessions + ")",
      "DELETE FROM sessions WHERE id IN (" + sample_sessions + ")",
      sweep,
      "UPDATE sessions SET playlist_name = (SELECT p.name FROM playlists p WHERE p.id = sessions.playlist_id),"
      " playlist_i18n_json = (SELECT p.i18n_json FROM playlists p WHERE p.id = sessions.playlist_id),"
      " playlist_id = NULL WHERE playlist_id IN (SELECT id FROM temp.aw_playlists)",
      "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id IN"
      " (SELECT id FROM playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists))",
      "DELETE FROM playlists WHERE id IN (SELECT id FROM temp.aw_playlists) AND parent_id IS NULL",
      sweep,
      "UPDATE playlists SET course_id = NULL WHERE course_id IN (" + doomed_courses + ")",
      "DELETE FROM courses WHERE id IN (" + doomed_courses + ")",
  };
  for (const auto& sql : remove_sessions_playlists_courses)
    HW_CHECK(step(sql));
  // The courses still present from the selection are those with own sessions. Taking away the
  // sample mark makes them the lecturer's, so a later removal or count does not include them.
  HW_CHECK(conn.execute("UPDATE courses SET is_sample = 0, name = name || ?1, updated_at = datetime('now') "
                               "WHERE id IN (SELECT course_id FROM temp.aw_eigene)",
                               i18n::tr(" (übernommen)", " (taken over)")));

  // Kept as well: questions and scenarios the lecturer added to a sample topic.
  const std::string in_own_playlists =
      "(id IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL)"
      " OR id NOT IN (SELECT id FROM main.hw_beispiel_herkunft WHERE tabelle = 'questions'))";
  const std::string own_scenario = "id NOT IN (SELECT id FROM main.hw_beispiel_herkunft WHERE tabelle = 'scenarios')";
  // The sample playlists are gone by now, so a question that still appears in a playlist item is
  // used by another playlist. Counted are such questions, those the lecturer added, and his
  // scenarios; with a sum of 0 the block below is skipped.
  HW_TRY(used, conn.query_value<std::int64_t>("SELECT (SELECT count(*) FROM questions WHERE " + in_topics + " AND " +
                                                in_own_playlists + ") + (SELECT count(*) FROM scenarios WHERE " +
                                                in_topics + " AND " + own_scenario + ")"));
  // Shared by the block below and by keep_restorable, so both put their rows into the same topic
  // within one removal.
  std::optional<std::int64_t> takeover;
  // Reuses a topic of that name or adds one behind the last top-level topic. The name depends on
  // the current language, so a removal in the other language looks for a different topic.
  auto takeover_topic = [&]() -> Result<std::int64_t> {
    if (takeover) return *takeover;
    const std::string name(i18n::tr("Aus den Beispielen übernommen", "Taken over from the samples"));
    HW_TRY(found, find_takeover_topic(conn, name));
    if (!found) {
      HW_CHECK(conn.execute("INSERT INTO topics (parent_id, name, sort_order) VALUES (NULL, ?1, "
                            "(SELECT COALESCE(MAX(sort_order), 0) + 1 FROM topics WHERE parent_id IS NULL))",
                            name));
      found = conn.last_insert_rowid();
    }
    takeover = *found;
    return *found;
  };
  if (used.value_or(0) >= 1) {
    HW_TRY(topic, takeover_topic());
    // Scenarios move before the questions, because the condition finds them through questions that
    // are still in the sample topics. Moved the other way round, that subquery would miss them,
    // and the scenario of a kept question would be deleted below.
    HW_CHECK(conn.execute("UPDATE scenarios SET topic_id = ?1 WHERE " + in_topics +
                                     " AND (id IN (SELECT scenario_id FROM questions WHERE " + in_topics + " AND " +
                                     in_own_playlists + ") OR id IN (SELECT scenario_id FROM playlists) OR " +
                                     own_scenario + ")",
                                 topic));
    // From here on these questions no longer match in_topics, so the deletions that follow pass
    // them by.
    HW_CHECK(conn.execute("UPDATE questions SET topic_id = ?1, updated_at = datetime('now') WHERE " + in_topics +
                                     " AND " + in_own_playlists,
                                 topic));
  }

  // Then the topics' own material, questions before scenarios before topics:
  //  - a question an own session asked cannot go, since session_questions point at it, nor
  //    one a trash entry holds or refers to (a deleted playlist's items, an own session's
  //    questions), or that entry could not be restored: it leaves the topic and is archived;
  //  - the items still naming a question of the topics go before the questions;
  //  - questions and playlists elsewhere that use a scenario of the topics let go of it
  //    before the scenarios are deleted, and playlists let go of the topics.
  // Questions that own playlists use were moved to the take-over topic above, so none of
  // this touches them.
  const std::string remove_questions_and_scenarios[] = {
      "UPDATE questions SET topic_id = NULL, archived = 1, updated_at = datetime('now') WHERE " + in_topics +
          " AND (id IN (SELECT question_id FROM session_questions) OR id IN (" + held_list + "))",
      "DELETE FROM playlist_items WHERE question_id IN (SELECT id FROM questions WHERE " + in_topics + ")",
      "DELETE FROM questions WHERE " + in_topics,
      "UPDATE questions SET scenario_id = NULL WHERE scenario_id IN (SELECT id FROM scenarios WHERE " + in_topics + ")",
      "UPDATE playlists SET scenario_id = NULL WHERE scenario_id IN (SELECT id FROM scenarios WHERE " + in_topics + ")",
      "DELETE FROM scenarios WHERE " + in_topics,
      "UPDATE playlists SET topic_id = NULL WHERE " + in_topics,
  };
  // Read after the move and before the deletion, so the list holds exactly the scenarios about to
  // go. keep_restorable needs it to clear references in the trash.
  HW_TRY(removed_scenarios, conn.query_column<std::int64_t>("SELECT id FROM scenarios WHERE " + in_topics));
  // The order of the array is the order of execution; a failing statement ends the removal with
  // its error.
  for (const auto& sql : remove_questions_and_scenarios)
    HW_CHECK(step(sql));
  // topics.parent_id has no ON DELETE action: leaves first, one level per pass.
  for (;;) {
    HW_TRY(n, conn.execute("DELETE FROM topics WHERE id IN (SELECT id FROM temp.aw_topics) AND id NOT IN "
                             "(SELECT parent_id FROM topics WHERE parent_id IS NOT NULL)"));
    // For a chain of three topics the passes delete the lowest, the middle and the top one, and
    // the fourth finds nothing and ends the loop. Topics of the lecturer's cannot block it, since
    // they were lifted to the top level at the start.
    if (n == 0) break;
  }
  // Runs after the deletions, when the removed rows are settled, and before the records are
  // pruned, which it needs to recognise shipped rows in the trash.
  HW_CHECK(keep_restorable(conn, bin, removed_scenarios, takeover_topic));
  // A record goes when its row is gone. A shipped question kept for a session, a trash entry or a
  // playlist keeps its record and so still counts as shipped later on.
  HW_CHECK(conn.exec("DELETE FROM main.hw_beispiel_herkunft WHERE tabelle = 'topics' AND id NOT IN (SELECT id FROM topics);"
                     "DELETE FROM main.hw_beispiel_herkunft WHERE tabelle = 'questions' AND id NOT IN (SELECT id FROM questions);"
                     "DELETE FROM main.hw_beispiel_herkunft WHERE tabelle = 'scenarios' AND id NOT IN (SELECT id FROM scenarios);"));
  return counts;
}

}  // namespace samples

namespace {

std::string running_session_message() {
  return std::string(i18n::tr(
      "Gerade läuft eine Session mit diesen Beispielen. Entfernen oder Wiederherstellen würde ihre Antworten mitten "
      "in der Stunde löschen. Beenden oder unterbrechen Sie die Session zuerst (Live-Session → „Beenden“ oder "
      "„Unterbrechen“) und versuchen Sie es dann erneut.",
      "A session using these samples is running right now. Removing or restoring them would delete its answers in "
      "the middle of the lesson. End or pause the session first (Live session → “End” or “Pause session”), then try "
      "again."));
}

// Copies pictures on a best-effort basis: a failure is reported and the next file is tried, so an
// import does not fail over a picture. The source is the folder "media" beside the sample
// database; if it cannot be read, nothing is copied.
void copy_missing_media(const std::filesystem::path& builtin, const std::filesystem::path& media_dir) {
  std::error_code ec;
  std::filesystem::create_directories(media_dir, ec);
  std::filesystem::directory_iterator it(builtin.parent_path() / "media", ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e;
    const auto target = media_dir / entry.path().filename();
    // Names are content hashes, so a file of the right size is the right file; one of
    // another size is what an interrupted copy left, and is copied again.
    const auto want = entry.file_size(e);
    // An entry whose size cannot be read is left out. The next call then uses the same error code
    // for the target, where an error usually means the file is not there yet and leads to a copy.
    if (e) continue;
    const auto have = std::filesystem::file_size(target, e);
    if (!e && have == want) continue;
    if (const auto ec = util::copy_file_atomic(entry.path(), target)) {
      report_failure("Beispiel-Bild nicht kopiert: " + target.string(), AppError::io(ec.message()));
    }
  }
}

}  // namespace

// The comparison is exact: "en" gives the English file, and anything else, "EN" included, the
// German one. samples_first_start lowers the case before it gets here.
std::filesystem::path builtin_samples_path(const std::filesystem::path& resource_dir, std::string_view lang) {
  return resource_dir / "beispieldaten" / (lang == "en" ? "hallwerk.en.db" : "hallwerk.db");
}

// Refuses the work while a running session depends on the set. Without a callback, or when it
// reports no session, there is nothing to protect and the check passes.
Result<void> ensure_samples_not_in_use(Store& store, const RunningSession& running, const samples::SetName& set) {
  if (!running) return {};
  // The callback is asked before the store's lock is taken, so it does not run inside it.
  const auto session = running();
  if (!session) return {};
  HW_TRY(uses, store.with_lock([&](Connection& c) { return samples::session_uses_set(c, set, *session); }));
  if (uses) return fail(AppError::invalid(running_session_message()));
  return {};
}

Result<samples::SampleCounts> samples_status(Store& store, const samples::SetName& set) {
  // Counting needs the lock as well, because it rebuilds temp tables on the shared connection.
  return store.with_lock([&](Connection& c) { return samples::set_counts(c, set); });
}

Result<std::vector<samples::SampleSetRow>> samples_sets(Store& store) {
  return store.with_lock([](Connection& c) { return samples::list_sample_sets(c); });
}

Result<samples::SampleCounts> samples_remove(Store& store, const samples::SetName& set, const RunningSession& running) {
  HW_CHECK(ensure_samples_not_in_use(store, running, set));
  // remove_set consists of many dependent statements. The savepoint makes them take effect
  // together, so an error halfway leaves the samples as they were.
  return store.with_lock(
      [&](Connection& c) { return in_savepoint(c, "hw_samples_remove", [&] { return samples::remove_set(c, set); }); });
}

Result<samples::SampleCounts> samples_restore(Store& store, const std::filesystem::path& media_dir,
                                              const std::filesystem::path& resource_dir, std::string_view lang,
                                              const samples::SetName& set, const RunningSession& running) {
  // What restoring adds to a plain import is this check; the import itself already removes the
  // installed set before copying.
  HW_CHECK(ensure_samples_not_in_use(store, running, set));
  return samples_import(store, media_dir, resource_dir, lang, set);
}

Result<std::vector<samples::SampleState>> samples_outdated(Store& store, const std::filesystem::path& resource_dir,
                                                                 std::string_view lang) {
  auto path = builtin_samples_path(resource_dir, lang);
  return store.with_lock([&](Connection& c) { return samples::outdated_sets(c, path); });
}

Result<void> samples_acknowledge(Store& store, const std::filesystem::path& resource_dir, std::string_view lang,
                                 std::span<const std::string> sets) {
  auto path = builtin_samples_path(resource_dir, lang);
  return store.with_lock([&](Connection& c) {
    // The savepoint covers the whole list of sets, so either all of them are acknowledged or none.
    return in_savepoint(c, "hw_samples_acknowledge", [&] { return samples::acknowledge(c, path, sets, lang); });
  });
}

Result<samples::SampleCounts> samples_import_from(Store& store, const std::filesystem::path& media_dir,
                                                  const std::filesystem::path& builtin, const samples::SetName& set) {
  // Pictures are copied before the lock is taken, so the slow file work does not hold up other
  // users of the store. They are not taken back if the import fails afterwards.
  copy_missing_media(builtin, media_dir);
  return store.with_lock([&](Connection& c) -> Result<samples::SampleCounts> {
    // No savepoint is placed around this call, unlike in samples_remove: import_builtin attaches
    // and detaches a database and opens its own savepoint between the two.
    return samples::import_builtin(c, builtin, set);
  });
}

Result<samples::SampleCounts> samples_import(Store& store, const std::filesystem::path& media_dir,
                                             const std::filesystem::path& resource_dir, std::string_view lang,
                                             const samples::SetName& set) {
  auto path = builtin_samples_path(resource_dir, lang);
  return samples_import_from(store, media_dir, path, set);
}

Result<bool> samples_first_fill_due(Store& store) {
  return store.with_lock([](Connection& c) { return samples::needs_first_fill(c); });
}

Result<void> samples_mark_first_fill(Store& store) {
  return store.with_lock([](Connection& c) -> Result<void> {
    // An existing mark is left as it is, so this can be called on each start.
    HW_CHECK(c.execute("INSERT OR IGNORE INTO einstellungen (schluessel, wert) VALUES (?1, '1')",
                       samples::kFirstFillKey));
    return {};
  });
}

// Returns true when samples were imported. Errors do not reach the caller; they are logged or
// reported, so a failure here does not stop the start.
bool samples_first_start(Store& store, const std::filesystem::path& media_dir,
                         const std::filesystem::path& resource_dir, std::string_view lang, bool database_was_new) {
  // Must be asked before the mark is set, because needs_first_fill answers false once it is there.
  // An error counts as not due.
  const bool due = samples_first_fill_due(store).value_or(false);
  // The mark is written whether or not an import follows or succeeds. A failed first import is
  // thus not tried again on the next start, and samples the lecturer removed do not come back.
  report_failure("Erster Start nicht vermerkt", samples_mark_first_fill(store));
  // A newly created database is filled even if the check said no. Without either reason the
  // database is left alone.
  if (!due && !database_was_new) return false;
  auto r = samples_import(store, media_dir, resource_dir, text::to_lower(lang), std::nullopt);
  if (!r) {
    log_line("Beispiele beim ersten Start nicht eingespielt: {}", r.error().message());
    return false;
  }
  return true;
}

}  // namespace hw::store
