// The archive of paused and past sessions: the lists, one session in detail, the
// answers of one asked question for review, the session's question wall, and the
// lecturer's marks on answers (group name, grade, exclusion).
//
// The data-area functions take the locked connection and return Result<T>; a database
// failure fails the whole call with `db` (no partial list). The store operations at
// the end are one use of Store::with_lock each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

class Store;

namespace archive {

// A playlist item of a paused session that was started and is not finished: "open"
// while a run is neither closed nor revealed, "closed" while its last run awaits the
// result.
struct ItemState {
  std::int64_t playlist_item_id = 0;
  std::string state;
  bool operator==(const ItemState&) const = default;
};

struct SuspendedSessionRow {
  std::int64_t id = 0;
  std::string started_at;
  std::string suspended_at;
  std::optional<std::string> course_name;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_i18n_json;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::int64_t> playlist_root_id;
  std::optional<std::string> playlist_name;
  std::optional<std::string> playlist_i18n_json;
  std::string join_mode;  // "anonymous", "pseudonym", "named" or "verified"
  std::int64_t participant_count = 0;
  std::int64_t question_count = 0;
  std::int64_t done_count = 0;
  bool is_sample = false;
  std::vector<ItemState> pending;
};

struct ArchiveSessionRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_name;
  std::optional<std::string> playlist_name;
  std::optional<std::string> playlist_i18n_json;
  std::optional<std::int64_t> playlist_root_id;
  std::string join_mode;
  std::string join_code;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> suspended_at;
  std::int64_t question_count = 0;
  std::int64_t participant_count = 0;
  std::int64_t answer_count = 0;
};

struct ArchiveQuestionRow {
  std::int64_t session_question_id = 0;
  std::int64_t question_id = 0;
  std::string title;
  std::string body_md;
  std::string qtype;
  std::int64_t sort_order = 0;
  std::int64_t round = 1;
  std::optional<std::string> opened_at;
  std::optional<std::string> closed_at;
  std::optional<std::string> revealed_at;
  std::int64_t answer_count = 0;
  bool excluded = false;
  std::int64_t excluded_answers = 0;
};

struct ArchiveSessionDetail {
  std::int64_t id = 0;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_name;
  std::string join_mode;
  std::string join_code;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t participant_count = 0;
  std::vector<std::int64_t> participant_ids;  // collector rows included, in join order
  std::vector<ArchiveQuestionRow> questions;
};

// The question of one session question and the parsed payloads of its answers that
// are not excluded and not the plenum's.
struct ArchiveReviewSource {
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::vector<nlohmann::json> answers;
};

struct ArchiveQaRow {
  std::int64_t qa_no = 0;
  std::string author_label;
  std::string text;
  std::int64_t votes = 0;
  std::string status;
  std::string created_at;
  std::string reach;
  std::optional<std::string> group_name;
  nlohmann::json file;  // null when the column is NULL or holds no valid JSON
  std::int64_t downvotes = 0;
  std::string tag;
};

inline constexpr std::size_t kMaxClusterChars = 60;

// Paused sessions (rehearsals included), latest pause first.
Result<std::vector<SuspendedSessionRow>> suspended_sessions(Connection& conn);
// Recorded sessions other than rehearsals, of one course or of all, newest first.
Result<std::vector<ArchiveSessionRow>> list_sessions(Connection& conn, std::optional<std::int64_t> course_id);
// One session with its asked questions (base texts); `not_found` for a missing one.
Result<ArchiveSessionDetail> session_detail(Connection& conn, std::int64_t session_id);
// None when the session question does not exist. Unreadable payloads are left out;
// a database failure while reading them fails the call.
Result<std::optional<ArchiveReviewSource>> review_answers(Connection& conn, std::int64_t session_question_id);
// The session's wall entries: open ones first, then answered ones, then the rest; by
// votes minus downvotes descending, then qa_no.
Result<std::vector<ArchiveQaRow>> session_qa(Connection& conn, std::int64_t session_id);

Result<void> set_answer_cluster(Connection& conn, std::int64_t session_question_id,
                                std::int64_t session_participant_id, std::string_view name);
Result<void> grade_answer(Connection& conn, std::int64_t session_question_id, std::int64_t session_participant_id,
                          std::optional<std::int64_t> grade, std::string_view comment);
Result<void> exclude_answer(Connection& conn, std::int64_t session_question_id, std::int64_t session_participant_id,
                            bool excluded);
Result<void> exclude_question(Connection& conn, std::int64_t session_question_id, bool excluded);

}  // namespace archive

// Store operations.
Result<std::vector<archive::SuspendedSessionRow>> session_suspended_list(Store& store);
Result<std::vector<archive::ArchiveSessionRow>> archive_sessions(Store& store, std::optional<std::int64_t> course_id);
// The detail with question titles and bodies in `lang` where a question has a variant
// (absent or not a language tag: German).
Result<archive::ArchiveSessionDetail> archive_session_detail(Store& store, std::int64_t id,
                                                             const std::optional<std::string>& lang);
Result<std::optional<archive::ArchiveReviewSource>> archive_review_data(Store& store,
                                                                        std::int64_t session_question_id);
Result<std::vector<archive::ArchiveQaRow>> archive_session_qa(Store& store, std::int64_t session_id);
Result<void> archive_grade_answer(Store& store, std::int64_t session_question_id, std::int64_t session_participant_id,
                                  std::optional<std::int64_t> grade, const std::optional<std::string>& comment);
Result<void> archive_cluster_answer(Store& store, std::int64_t session_question_id,
                                    std::int64_t session_participant_id, const std::string& name);
Result<void> archive_exclude_answer(Store& store, std::int64_t session_question_id,
                                    std::int64_t session_participant_id, bool excluded);
Result<void> archive_exclude_question(Store& store, std::int64_t session_question_id, bool excluded);

}  // namespace hw::store
