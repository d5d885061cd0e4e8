// The question bank: the topic tree, scenarios, questions with their context (notes,
// planned time, acknowledged hints), the question pool's search, print rows and the
// reordering of answer choices.
//
// Data-area functions (namespace hw::store::questions) take the locked read-write
// connection and never take the store lock themselves; they open a savepoint where they
// write in several steps, so a failure leaves no partial change behind. The store
// operations further down (namespace hw::store) are one use of Store::with_lock each,
// named after their commands. Every function returns its result, or an AppError:
// `invalid` with a German/English message, `not_found`, or `db` for SQLite's failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/json.hpp"

namespace hw::store {

namespace muster {
struct PatternQuestion;
}

class Connection;
class Row;
class Store;

namespace questions {

// ---- records ------------------------------------------------------------------------

// A scenario's title as the topic tree shows it.
struct ScenarioTitle {
  std::string title;
  std::string i18n_json;
  bool has_questions = false;  // a live question refers to it
};

// One topic of the tree listing, with counts over its own live questions.
struct TopicNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t sort_order = 0;
  std::int64_t question_count = 0;
  std::optional<std::int64_t> time_sum_s;  // none when no live question has a budget
  std::int64_t untimed_count = 0;
  bool archived = false;
  bool is_sample = false;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::string i18n_json;
  std::vector<ScenarioTitle> scenarios;  // live scenarios, by sort_order, then id
  std::string note;
};

// One session in a usage list; `titel` is its label with the local start time.
struct SessionLabel {
  std::int64_t id = 0;
  std::string titel;
  bool operator==(const SessionLabel&) const = default;
};

// What refers to a topic and its subtopics.
struct TopicUsage {
  std::int64_t subtopics = 0;
  std::int64_t questions = 0;
  std::int64_t scenarios = 0;
  std::int64_t playlist_refs = 0;
  std::int64_t session_refs = 0;
  std::int64_t external_refs = 0;
  std::vector<std::string> playlist_names;
  std::vector<SessionLabel> session_list;
};

struct ScenarioRow {
  std::int64_t id = 0;
  std::int64_t topic_id = 0;
  std::string title;
  std::string body_md;
  bool archived = false;
  std::int64_t sort_order = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::string i18n_json;
  bool has_en = false;
  std::int64_t question_count = 0;
  std::int64_t playlist_count = 0;
};

struct ScenarioUsage {
  std::int64_t questions = 0;
  std::int64_t playlists = 0;
};

// A playlist node ("node") or topic ("topic") that carries a note.
struct NoteTarget {
  std::string art;
  std::int64_t id = 0;
  std::string kind;
  std::string name;
  std::string i18n_json;
  std::string note;
  std::int64_t tiefe = 0;
};

// The context of one question: its planned time and note, its topic, the topic path
// from the top down, and the note targets (playlist nodes, then topics upwards).
struct QuestionMerk {
  std::optional<std::int64_t> time_budget_s;
  std::string note;
  std::optional<std::int64_t> topic_id;
  std::optional<std::string> topic_name;
  std::optional<std::string> topic_i18n_json;
  std::optional<std::string> topic_note;
  std::vector<std::pair<std::string, std::string>> topic_path;  // [name, i18n_json]
  std::vector<NoteTarget> targets;
};

// The editor's question. Read with QuestionInput::deserialize; checked by
// validate_question before anything stores it.
struct QuestionInput {
  std::optional<std::int64_t> topic_id;
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::optional<std::int64_t> difficulty;
  std::string tags;
  std::optional<std::string> source;
  std::optional<std::int64_t> time_budget_s;
  std::optional<std::int64_t> scenario_id;
  std::string i18n_json = "{}";
  // The parsed values of options_json and i18n_json, when the caller holds them (the
  // exchange import): the language variants are checked on them instead of the texts
  // being read again. Not part of the record.
  const nlohmann::json* parsed_options = nullptr;
  const nlohmann::json* parsed_i18n = nullptr;

  // Reads the record from a JSON object: unknown keys skipped, a repeated key, a missing
  // `qtype`, `title` or `options_json` or a wrong value kind refused with the reader's
  // error (naming "struct QuestionInput").
  static json::Parsed<QuestionInput> deserialize(std::string_view text);
};

// The question pool's filter.
struct QuestionFilter {
  std::string query;
  std::optional<std::int64_t> topic_id;
  bool topic_recursive = false;
  std::optional<std::string> qtype;
  bool include_archived = false;

  static json::Parsed<QuestionFilter> deserialize(std::string_view text);
};

// One choice reordering: a question and its choice ids in their new order.
struct Umreihung {
  std::int64_t id = 0;
  std::vector<std::string> reihenfolge;

  static json::Parsed<Umreihung> deserialize(std::string_view text);
  // A JSON list of records (the argument `aenderungen`).
  static json::Parsed<std::vector<Umreihung>> deserialize_list(std::string_view text);
};

const json::Record<QuestionInput>& json_record(json::tag<QuestionInput>);
const json::Record<QuestionFilter>& json_record(json::tag<QuestionFilter>);
const json::Record<Umreihung>& json_record(json::tag<Umreihung>);

// The texts that only the detail form of a question row carries.
struct QuestionTexts {
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::string i18n_json;
  std::string hinweise_ok;
};

// A question of the pool (list form); with `texts` set, the detail form.
struct QuestionRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> topic_id;
  std::string qtype;
  std::string title;
  std::optional<std::int64_t> difficulty;
  std::string tags;
  std::string created_at;
  std::string updated_at;
  bool archived = false;
  std::optional<std::string> source;
  std::optional<std::int64_t> time_budget_s;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> scenario_title;
  bool has_en = false;
  std::string titles_json;           // language -> variant title (null where none)
  std::string scenario_titles_json;  // the same for the scenario, "{}" without one
  std::int64_t sort_order = 0;
  std::string note;
  std::optional<QuestionTexts> texts;
};

// One question of the print view, its texts in the requested language.
struct QuestionPrintRow {
  std::int64_t id = 0;
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::optional<std::string> scenario_title;
  std::optional<std::string> scenario_body_md;
};

struct QuestionUsage {
  std::int64_t sessions = 0;
  std::int64_t playlists = 0;
  std::vector<SessionLabel> session_list;
  std::vector<std::string> playlist_names;  // main playlists, "Name (n×)" when repeated
};

struct UmreihenErgebnis {
  std::int64_t geaendert = 0;
  std::string sicherung;  // path of the backup, "" when nothing was to be done
};

// ---- topic tree ---------------------------------------------------------------------

// Success when the topic exists, else not_found.
Result<void> topic_exists(Connection& conn, std::int64_t id);
// Every topic (archived ones too) by sort_order, with counts and live scenarios.
Result<std::vector<TopicNode>> topics_tree(Connection& conn);
// A new topic first among its siblings (the others move down one); returns its id.
Result<std::int64_t> insert_topic(Connection& conn, std::optional<std::int64_t> parent_id, std::string_view name);
// The two halves of `insert_topic`, for callers that add many siblings: one move of the
// parent's children by `count` places, then each new topic at a place the caller chose
// (every insert moving all siblings made a long list of siblings quadratic).
Result<void> make_room_for_topics(Connection& conn, std::optional<std::int64_t> parent_id, std::int64_t count);
Result<std::int64_t> insert_topic_at(Connection& conn, std::optional<std::int64_t> parent_id, std::string_view name,
                                     std::int64_t sort_order);
Result<void> rename_topic(Connection& conn, std::int64_t id, std::string_view name);
// Moves the topic under `parent_id` (none: top level) at `position` among the other
// children, clamped; the destination's children are renumbered from 0.
Result<void> move_topic(Connection& conn, std::int64_t id, std::optional<std::int64_t> parent_id,
                        std::int64_t position);
// Copies the subtree with its questions (no scenarios) first among the source's siblings.
Result<std::int64_t> duplicate_topic(Connection& conn, std::int64_t id, std::optional<std::string_view> new_name);
// The recursive copy behind duplicate_topic: the copy goes last under `parent_id`.
Result<std::int64_t> copy_topic_tree(Connection& conn, std::int64_t source_id, std::optional<std::int64_t> parent_id,
                                     std::string_view name, bool archived);
// The topic followed by its descendants, every topic before its children.
Result<std::vector<std::int64_t>> subtree_ids(Connection& conn, std::int64_t id);
Result<TopicUsage> topic_usage(Connection& conn, std::int64_t id);
// Deletes the subtree with its questions, scenarios and sample marks when nothing
// outside uses it; returns the usage counted before.
Result<TopicUsage> delete_topic(Connection& conn, std::int64_t id);
// Checks `i18n_json` (the one field `name`) and stores it unchanged.
Result<void> set_topic_variants(Connection& conn, std::int64_t id, std::string_view i18n_json);
Result<void> set_topic_archived(Connection& conn, std::int64_t id, bool archived);

// ---- scenarios ----------------------------------------------------------------------

// The scenarios of the topic, its subtopics by depth, then its ancestors upwards.
Result<std::vector<ScenarioRow>> scenario_list(Connection& conn, std::int64_t topic_id, bool include_archived);
Result<ScenarioRow> get_scenario(Connection& conn, std::int64_t id);
Result<std::int64_t> insert_scenario(Connection& conn, std::int64_t topic_id, std::string_view title,
                                     std::string_view body_md, std::string_view i18n_json);
Result<void> update_scenario(Connection& conn, std::int64_t id, std::string_view title, std::string_view body_md,
                             std::string_view i18n_json);
// A new scenario beside the old one, which is archived; with `move_refs` every question
// and playlist node moves over. All or nothing.
Result<std::int64_t> new_scenario_version(Connection& conn, std::int64_t old_id, std::string_view title,
                                          std::string_view body_md, std::string_view i18n_json, bool move_refs);
Result<void> move_scenario(Connection& conn, std::int64_t id, std::int64_t topic_id);
Result<void> set_scenario_archived(Connection& conn, std::int64_t id, bool archived);
// Counts the references; an unknown id gives zeros.
Result<ScenarioUsage> scenario_usage(Connection& conn, std::int64_t id);
// Deletes a scenario that nothing refers to.
Result<void> delete_scenario(Connection& conn, std::int64_t id);

// ---- question context ---------------------------------------------------------------

Result<QuestionMerk> question_merk(Connection& conn, std::int64_t id, std::optional<std::int64_t> playlist_item_id);
// The trimmed note on a topic (`topic` true) or a question.
Result<void> set_note(Connection& conn, bool topic, std::int64_t id, std::string_view note);
// Planned time of 1 to 86400 seconds; none clears it.
Result<void> set_time_budget(Connection& conn, std::int64_t id, std::optional<std::int64_t> seconds);
// Stores the acknowledged hint kinds sorted and without repeats.
Result<void> set_hinweise_ok(Connection& conn, std::int64_t id, const std::vector<std::string>& kinds);

// ---- questions ----------------------------------------------------------------------

// The checks of a question before it is stored; the first failure is returned.
Result<void> validate_question(Connection& conn, const QuestionInput& input);
// The checks of validate_question that need no database (all but the topic's and the
// scenario's existence), with the same refusals; safe on any thread.
Result<void> validate_question_fields(const QuestionInput& input);
// The next free position in the topic (none: the questions without topic).
Result<std::int64_t> next_question_sort_order(Connection& conn, std::optional<std::int64_t> topic_id);
// Validates and appends the question to its topic; returns its id.
Result<std::int64_t> insert_question(Connection& conn, const QuestionInput& input);
// The same at the given position and with the given uid (none: the fresh one the schema
// gives), for a caller appending many questions, which counts the positions itself
// (finding the next one reads every question of the table) and has checked the uid free.
Result<std::int64_t> insert_question(Connection& conn, const QuestionInput& input, std::int64_t sort_order,
                                     std::optional<std::string_view> uid = std::nullopt);
// Validates and rewrites the question; a changed topic puts it last in the new one.
Result<void> update_question(Connection& conn, std::int64_t id, const QuestionInput& input);
// The detail form of one question.
Result<QuestionRow> get_question(Connection& conn, std::int64_t id);
Result<void> set_question_archived(Connection& conn, std::int64_t id, bool archived);
// Attaches the questions to the scenario (none: detaches); returns the rows changed.
Result<std::int64_t> set_scenario(Connection& conn, const std::vector<std::int64_t>& ids,
                                  std::optional<std::int64_t> scenario_id);
// Exchanges the positions of two questions of the same topic.
Result<void> swap_order(Connection& conn, std::int64_t a, std::int64_t b);
// Counts and lists the sessions and playlists that use the question; an unknown id
// gives zeros.
Result<QuestionUsage> question_usage(Connection& conn, std::int64_t id);
// Deletes a question that no session and no playlist uses.
Result<void> delete_question(Connection& conn, std::int64_t id);

// The list form of the current row of a question query: the columns of
// question_columns_sql in that order (`sort_order` and `note` are found by name after
// the first 15), refused like any row of the store when a column holds another type.
QuestionRow map_question_row(Row& row);
// The column list map_question_row reads, for question alias `q` and scenario alias `s`.
std::string question_columns_sql(std::string_view q, std::string_view s);

// Session labels of the sessions that asked any question of `question_set`: SQL text made
// only of decimal ids or fixed subqueries, written into the statement. Newest first.
Result<std::vector<SessionLabel>> session_list(Connection& conn, std::string_view question_set);

// ---- search and print ---------------------------------------------------------------

// The FTS5 match expression of a search text: its alphanumeric pieces lower-cased, each
// as a quoted prefix phrase, joined by blanks; "" when there is no piece.
std::string match_expression(std::string_view query);
Result<std::vector<QuestionRow>> search_questions(Connection& conn, const QuestionFilter& filter);
// Rebuilds the search index (questions_fts) from every question's base and variant
// texts; returns the number of questions indexed. The index holds those computed
// texts, so FTS5's own integrity-check calls it "malformed" and its 'rebuild' would
// index the raw columns only: this is the repair to use. One savepoint.
Result<std::int64_t> reindex_search(Connection& conn);
// Indexes the questions with an id above `after`, with the same texts: for rows written
// while the index triggers were set aside (none of them may be indexed yet). Returns
// the number indexed.
Result<std::int64_t> index_questions_after(Connection& conn, std::int64_t after);
// Triggers of one table dropped for a bulk write: their stored SQL, and the table's
// largest id before the write.
struct TriggersAside {
  std::vector<std::string> sql;
  std::int64_t before = 0;
};
// Drops the triggers on `table` (of `main`) whose names match `pattern` (LIKE, escaped
// with a backslash). Only inside the caller's transaction or savepoint: a rollback
// brings the triggers back.
Result<TriggersAside> set_triggers_aside(const Connection& conn, const std::string& table, std::string_view pattern);
// Creates the triggers again from their stored SQL.
Result<void> put_triggers_back(const Connection& conn, const TriggersAside& aside);
// The search index's triggers on questions (insert, update, delete), set aside for
// writes of new questions only; then index_questions_after(aside.before) and
// put_triggers_back leave the index as the triggers would have.
Result<TriggersAside> set_search_index_aside(const Connection& conn);
// One row per id found, in list order, texts in `lang` (none: as stored).
Result<std::vector<QuestionPrintRow>> print_rows(Connection& conn, const std::vector<std::int64_t>& ids,
                                                 std::optional<std::string_view> lang);

// ---- choice reordering --------------------------------------------------------------

// Rewrites the choice order of each listed mc_single/mc_multi question and of its
// language variants, all in one savepoint; returns the number of questions rewritten.
Result<std::int64_t> reorder_choices(Connection& conn, const std::vector<Umreihung>& changes);
// The reorder backups among the entries of `dir` (valid UTF-8 names beginning
// "hallwerk.vor-umreihen-" and ending ".db"), in listing order; an unreadable folder
// gives none.
std::vector<std::filesystem::path> list_reorder_backups(const std::filesystem::path& dir);
// One step of that listing: advances `it` past the next backup entry and returns its
// path, or none at the end of the listing.
std::optional<std::filesystem::path> find_next_reorder_backup(std::filesystem::directory_iterator& it);
// Backups sorted oldest first: by time stamp, then by the number a second copy within
// the same second carries.
void sort_reorder_backups(std::vector<std::filesystem::path>& paths);
// Copies the database with VACUUM INTO on the locked connection to a new backup file in
// `folder` (none: beside the database), never over an existing file; returns its path.
Result<std::filesystem::path> write_reorder_backup(Connection& conn, const std::optional<std::filesystem::path>& folder);

}  // namespace questions

// ---- store operations (one Store::with_lock each) ---------------------------------

// Topics.
Result<std::vector<questions::TopicNode>> topics_tree(Store& store);
// Creates the topic and stores its variants (when given) as one step.
Result<std::int64_t> topic_create(Store& store, std::optional<std::int64_t> parent_id, std::string_view name,
                                  std::optional<std::string_view> i18n_json);
Result<void> topic_rename(Store& store, std::int64_t id, std::string_view name,
                          std::optional<std::string_view> i18n_json);
Result<void> topic_archive(Store& store, std::int64_t id, bool archived);
Result<void> topic_note_set(Store& store, std::int64_t id, std::string_view note);
Result<void> topic_move(Store& store, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position);
Result<std::int64_t> topic_duplicate(Store& store, std::int64_t id, std::optional<std::string_view> new_name);
Result<questions::TopicUsage> topic_usage(Store& store, std::int64_t id);
// Deletes the subtree into the trash.
Result<questions::TopicUsage> topic_delete_deep(Store& store, std::int64_t id);
// The three exit-ticket template questions, found or created (see store/vorlagen.hpp).
Result<std::vector<std::int64_t>> vorlage_abschluss_ticket(Store& store, std::string_view lang);

// Scenarios.
Result<std::vector<questions::ScenarioRow>> scenario_list(Store& store, std::int64_t topic_id, bool include_archived);
Result<questions::ScenarioRow> scenario_get(Store& store, std::int64_t id);
Result<std::int64_t> scenario_create(Store& store, std::int64_t topic_id, std::string_view title,
                                     std::string_view body_md, std::string_view i18n_json);
Result<void> scenario_update(Store& store, std::int64_t id, std::string_view title, std::string_view body_md,
                             std::string_view i18n_json);
Result<std::int64_t> scenario_new_version(Store& store, std::int64_t id, std::string_view title,
                                          std::string_view body_md, std::string_view i18n_json, bool move_refs);
Result<void> scenario_move(Store& store, std::int64_t id, std::int64_t topic_id);
Result<void> scenario_archive(Store& store, std::int64_t id, bool archived);
Result<questions::ScenarioUsage> scenario_usage(Store& store, std::int64_t id);
// Deletes an unused scenario into the trash.
Result<void> scenario_delete(Store& store, std::int64_t id);

// Questions.
Result<questions::QuestionRow> question_get(Store& store, std::int64_t id);
// question_get with the choices in the order the running live session shows them;
// `running_session_id` asks the session manager (none: the row as stored). Takes the
// store lock twice in turn, never while asking.
Result<questions::QuestionRow> question_get_live(Store& store, std::int64_t id,
                                                 const std::function<std::optional<std::int64_t>()>& running_session_id);
// Inserts the question and its note (when not blank) as one step.
Result<std::int64_t> question_create(Store& store, const questions::QuestionInput& input,
                                     std::optional<std::string_view> note);
Result<void> question_update(Store& store, std::int64_t id, const questions::QuestionInput& input);
Result<void> question_archive(Store& store, std::int64_t id, bool archived);
Result<void> question_note_set(Store& store, std::int64_t id, std::string_view note);
Result<void> question_hinweise_ok_set(Store& store, std::int64_t id, const std::vector<std::string>& arten);
Result<void> question_time_budget_set(Store& store, std::int64_t id, std::optional<std::int64_t> seconds);
Result<questions::QuestionUsage> question_usage(Store& store, std::int64_t id);
// Deletes an unused question into the trash.
Result<void> question_delete(Store& store, std::int64_t id);
Result<std::vector<questions::QuestionRow>> question_search(Store& store, const questions::QuestionFilter& filter);
Result<void> question_swap_order(Store& store, std::int64_t a, std::int64_t b);
Result<std::int64_t> questions_set_scenario(Store& store, const std::vector<std::int64_t>& ids,
                                            std::optional<std::int64_t> scenario_id);
Result<std::vector<questions::QuestionPrintRow>> questions_print_data(Store& store,
                                                                      const std::vector<std::int64_t>& ids,
                                                                      std::optional<std::string_view> lang);
Result<questions::QuestionMerk> question_merk(Store& store, std::int64_t id,
                                              std::optional<std::int64_t> playlist_item_id);
// Whether saving `input` over the stored question keeps how answers are graded (equal
// grading fingerprints); not_found for an unknown id.
Result<bool> question_wertung_gleich(Store& store, std::int64_t id, const questions::QuestionInput& input);
// The questions of the answer-pattern overview (see store/muster.hpp).
Result<std::vector<muster::PatternQuestion>> stats_pattern_questions(Store& store, std::optional<std::int64_t> topic_id,
                                                                     std::optional<std::int64_t> playlist_id);
// The instant question of a live session: insert_question without a note.
Result<std::int64_t> instant_question_insert(Store& store, const questions::QuestionInput& input);
// The store part of the choice reordering: reorder_choices under the lock.
Result<std::int64_t> questions_reorder_choices(Store& store, const std::vector<questions::Umreihung>& changes);
// The whole reordering: nothing for an empty list; else a backup in `folder` (none:
// beside the database), the backups thinned to the newest three, then the reordering.
// A failed backup is `invalid` with SQLite's text and changes nothing.
Result<questions::UmreihenErgebnis> questions_reorder_choices_body(Store& store,
                                                                   const std::optional<std::filesystem::path>& folder,
                                                                   const std::vector<questions::Umreihung>& changes);

}  // namespace hw::store
