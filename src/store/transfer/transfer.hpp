// The exchange document and the database: exports that build a document from rows, the
// note count an export would carry, and the import that applies a document. The
// functions in namespace transfer take the locked connection; the store operations at
// the end (hw::store::transfer_*) are the lock wrappers the commands call.
//
// Exports only read. An import is one transaction: any refusal rolls back everything it
// wrote. Errors are AppError: `not_found` for a missing row, `invalid` for refusals, `db`
// for other database failures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "store/transfer/bundle.hpp"

namespace hw::store {

class Connection;
class Transaction;
class Store;

namespace transfer {

// --- Building documents -----------------------------------------------------------------

// One export's scenario keys: row id -> "s<n>", n counting from 1 in order of first need.
using ScenarioKeys = std::map<std::int64_t, std::string>;

// The header: format tag, version 2, the database's UTC time as exported_at, the app's
// version; every list empty.
Result<Bundle> new_bundle(Connection& conn);

// A topic with its subtree. Scenarios that its questions use from topics outside the
// subtree are appended to the topic's own scenarios; source_path runs from the root topic
// to this one. `not_found` for a missing topic.
Result<Bundle> export_topic(Connection& conn, std::int64_t topic_id);
// Every root topic with its subtree; `invalid` "Es gibt keine Themen" without one.
Result<Bundle> export_all_topics(Connection& conn);
// The questions in the given order (an id given twice is exported twice) at the top level,
// their scenarios after them; `invalid` "Keine Fragen ausgewählt" for an empty list,
// `not_found` for a missing question.
Result<Bundle> export_questions(Connection& conn, const std::vector<std::int64_t>& question_ids);

// The record builders the exports share (keys numbered through `keys`).
Result<TopicX> topic_record(Connection& conn, std::int64_t topic_id, ScenarioKeys& keys, std::set<std::int64_t>& placed);
// `invalid` "Antwortoptionen der Frage sind kein gültiges JSON (id N): ..." for stored
// options that are not JSON. The question's `key` stays absent.
Result<QuestionX> question_record(Connection& conn, std::int64_t question_id, ScenarioKeys& keys);
Result<ScenarioX> scenario_record(Connection& conn, std::int64_t scenario_id, std::string key);
std::string key_for_id(ScenarioKeys& keys, std::int64_t scenario_id);
// The entries ordered by the number after the key's first character (s10 after s9).
std::vector<std::pair<std::int64_t, std::string>> sorted_keys(const ScenarioKeys& keys);
// Names from the root topic down to `topic_id`.
Result<std::vector<std::string>> topic_path_names(Connection& conn, std::int64_t topic_id);

// What write_topics wrote: the counts an export reports and the media names the document
// refers to (ascending, each once).
struct WrittenTopics {
  std::uint64_t topics = 0;
  std::uint64_t scenarios = 0;
  std::uint64_t questions = 0;
  std::uint64_t notes = 0;
  std::vector<std::string> media;
};
// export_topic (with a topic) or export_all_topics (without) written into `w` while the
// rows are read, one question at a time, so that a large tree is never held whole;
// without `notes` the topics' and questions' notes are left out, as clear_notes does.
// The same refusals; the text equals write_bundle of their document.
Result<WrittenTopics> write_topics(Connection& conn, std::optional<std::int64_t> topic_id, bool notes,
                                   DocumentWriter& w);

// Playlist trees (each id with its subtree, any kind) with exactly the questions their
// items use (keys "q<n>" in order of first use), the scenarios those questions and the
// nodes refer to, and the smallest part of the topic tree that holds those questions.
// Questions and scenarios without a home go into a catch-all topic named after the first
// tree. `ids` must not be empty; `not_found` for a missing playlist.
Result<Bundle> export_playlists(Connection& conn, const std::vector<std::int64_t>& ids);
// Every main playlist; `invalid` "Es gibt keine Playlists" without one.
Result<Bundle> export_all_playlists(Connection& conn);

// One course with its participants; `not_found` for a missing course.
Result<Bundle> course_record(Connection& conn, std::int64_t course_id);
// Every course by name (HW_NAME), then id; `invalid` "Es gibt keine Kurse" without one.
Result<Bundle> export_all_courses(Connection& conn);

// The non-empty notes (SQLite's trim: spaces only) the export named by `what` would carry:
// "topic" (with topic_id), "all_topics", "questions" (with question_ids), "playlist" (with
// playlist_id), "all_playlists". Another `what`, or a missing id it needs: `invalid`
// "transfer_export_note_count: <what>". Ids without a row count nothing.
Result<std::int64_t> note_count(Connection& conn, std::string_view what, std::optional<std::int64_t> topic_id,
                                const std::optional<std::vector<std::int64_t>>& question_ids,
                                std::optional<std::int64_t> playlist_id);

// --- Applying documents -----------------------------------------------------------------

// What one import created. Reused rows (baton packages) are not counted.
struct TransferImportResult {
  std::uint64_t topics = 0;
  std::uint64_t scenarios = 0;
  std::uint64_t questions = 0;
  std::uint64_t courses = 0;
  std::uint64_t participants = 0;
  std::uint64_t playlists = 0;
  std::uint64_t items = 0;
  std::optional<std::int64_t> first_topic_id;
  std::optional<std::int64_t> first_playlist_id;
  // Images the document refers to that the media folder lacks after a file's import.
  std::uint64_t media_missing = 0;
};

// Applies the document (after check_bundle) in one transaction of its own (the connection must be in
// autocommit mode): topics under `target_topic_id` (none: at the top level), top-level
// scenarios and questions into the target or a new receiving topic, playlists above the
// existing roots, courses first in the course list, and with a baton record the baton
// row. New rows take over the document's uid where it is free; only a document with a
// baton record reuses topics, scenarios and questions found by uid. `file_name` names the
// source of the questions and, without source_path, the receiving topic.
Result<TransferImportResult> import_bundle(Connection& conn, const Bundle& b, std::optional<std::int64_t> target_topic_id,
                                           const std::optional<std::string>& file_name);
// The same for a document held as text with its outline (read_outline): the topics'
// questions are read from `text` one at a time as they are applied.
// `files` are steps for files the rows refer to: `before_commit` runs once every row is
// written and before they commit (a refusal rolls them back), `undo` when the rows do
// not commit after `before_commit` began.
struct FileSteps {
  std::function<Result<void>()> before_commit;
  std::function<void()> undo;
};
Result<TransferImportResult> import_outline(Connection& conn, std::string_view text, const DocumentOutline& d,
                                            std::optional<std::int64_t> target_topic_id,
                                            const std::optional<std::string>& file_name, const FileSteps& files = {});
// Runs `files.before_commit`, then commits; either failing rolls the rows back and runs `undo`.
Result<void> commit_with_files(Transaction& tx, const FileSteps& files);

}  // namespace transfer

// --- Store operations (each one hold of the store lock) --------------------------------

Result<transfer::Bundle> transfer_export_topic(Store& store, std::int64_t topic_id);
Result<transfer::Bundle> transfer_export_all_topics(Store& store);
Result<transfer::Bundle> transfer_export_questions(Store& store, const std::vector<std::int64_t>& question_ids);
Result<transfer::Bundle> transfer_export_playlist(Store& store, std::int64_t playlist_id);
Result<transfer::Bundle> transfer_export_all_playlists(Store& store);
Result<transfer::Bundle> transfer_export_course(Store& store, std::int64_t course_id);
Result<transfer::Bundle> transfer_export_all_courses(Store& store);
// write_topics in one hold of the lock.
Result<transfer::WrittenTopics> transfer_write_topics(Store& store, std::optional<std::int64_t> topic_id, bool notes,
                                                      transfer::DocumentWriter& w);
Result<std::int64_t> transfer_export_note_count(Store& store, std::string_view what, std::optional<std::int64_t> topic_id,
                                                const std::optional<std::vector<std::int64_t>>& question_ids,
                                                std::optional<std::int64_t> playlist_id);
// The file import: the import, then the German variant lift, in one hold of the lock.
Result<transfer::TransferImportResult> transfer_import(Store& store, const transfer::Bundle& b,
                                                       std::optional<std::int64_t> target_topic_id,
                                                       const std::optional<std::string>& file_name);
// The same from a document's text and outline, the lift inside the import's transaction
// before `files.before_commit`: the rows and their variants commit together, and a failed
// lift leaves neither.
Result<transfer::TransferImportResult> transfer_import(Store& store, std::string_view text,
                                                       const transfer::DocumentOutline& d,
                                                       std::optional<std::int64_t> target_topic_id,
                                                       const std::optional<std::string>& file_name,
                                                       const transfer::FileSteps& files = {});
// The file import without holding the store lock while the document is applied. With
// `on_stage`, `apply` (import_outline or import_bundle on the connection it is given,
// into the target it is given, with the file steps it is given) runs on a database file
// of the import's own beside the store's, outside the lock, and its rows are then copied
// into the store in one transaction under the lock, `files.before_commit` just before it
// commits; new ids, places and free uids are those of the store at the copy. Without it
// (a baton package, whose rows are looked up in the store while applied; a small file,
// for which a stage costs more than it spares), and for a store without a file, `apply`
// runs on the store's connection under the lock. Whole or nothing either way: a refusal,
// a cancel or a kill leaves the store as it was. `not_found` when the target topic is gone.
using StagedApply = std::function<Result<transfer::TransferImportResult>(
    Connection&, std::optional<std::int64_t> target, const transfer::FileSteps&)>;
Result<transfer::TransferImportResult> transfer_import_staged(Store& store, bool on_stage,
                                                              std::optional<std::int64_t> target_topic_id,
                                                              const StagedApply& apply,
                                                              const transfer::FileSteps& files = {});
// The import of pasted text: the import, with `als_beispiel` the sample marks on the first
// topic and playlist, then the lift. What was committed before a later step failed stays.
Result<transfer::TransferImportResult> transfer_import_json(Store& store, const transfer::Bundle& b,
                                                            std::optional<std::int64_t> target_topic_id,
                                                            std::optional<bool> als_beispiel);
// The trial import, on a scratch store (Store::open_in_memory) and never the real one.
Result<transfer::TransferImportResult> transfer_check_json(Store& scratch, const transfer::Bundle& b);

}  // namespace hw::store
