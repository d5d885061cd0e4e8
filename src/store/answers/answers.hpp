// The one reader of stored answers: the answers of asked questions, each row's payload
// parsed once and graded once by its question's parsed type. The statistics, the
// analysis, the results export, the archive and the resume all read answers here, so a
// new question type has one place to be read and every reader gives an answer the same
// verdict.
//
// Everything here only reads, on the connection the caller gives (the store's inside its
// lock, or a read-only one); a failing database is reported as the first `DbError`, never
// as a shortened list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "question/analysis.hpp"
#include "question/types.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store::answers {

// What the answers of one question are graded against. Copyable; grades nothing for a
// type this build does not know.
class Grader {
 public:
  Grader() = default;
  Grader(std::optional<question::QuestionType> type, nlohmann::json options, std::string cloze_body)
      : type_(type), options_(std::move(options)), cloze_body_(std::move(cloze_body)) {}

  // The automatic grade of a payload; none for a type without a key.
  analysis::Grade grade(const nlohmann::json& payload) const {
    if (!type_) return {};
    return analysis::grade(*type_, options_, cloze_body_, payload);
  }
  std::optional<question::QuestionType> type() const { return type_; }
  const nlohmann::json& options() const { return options_; }
  const std::string& cloze_body() const { return cloze_body_; }

 private:
  std::optional<question::QuestionType> type_;
  nlohmann::json options_;
  std::string cloze_body_;  // cloze questions only: the body with the variants' gaps merged in
};

// Whether answers of this type are graded automatically at all (false for an unknown type).
inline bool graded(std::optional<question::QuestionType> type) {
  return type && analysis::grades_automatically(*type);
}

// The body a cloze question's answers are graded against (its gaps and those of its
// variants), read from the stored question; empty for any other type or a missing question.
DbResult<std::string> cloze_body(Connection& conn, std::int64_t question_id);

// ---- the rows one at a time ------------------------------------------------------

// One asked question whose answers are handed over, with what they are graded against.
struct Asked {
  std::int64_t session_question_id = 0;
  std::int64_t question_id = 0;
  std::int64_t session_id = 0;
  std::string session_started_at;  // for the scope `question` and the order `session_start` only
  std::int64_t sort_order = 0;
  std::int64_t round = 0;
  std::string qtype;  // as stored
  Grader grader;      // options as stored, or as `Scope::options` gave them
  // With `Scope::export_columns` only: the asked question's own shuffle switch, and
  // whether it is taken out of the results.
  std::optional<std::int64_t> shuffle;
  bool excluded = false;
};

// One stored answer. The views are valid during the visit only; the visit may take the
// parsed payload.
struct Answer {
  std::int64_t id = 0;
  std::int64_t session_question_id = 0;
  std::int64_t session_participant_id = 0;
  std::optional<std::int64_t> participant_id;  // the course's, with `Scope::export_columns` only
  std::string_view client_id;
  std::string_view label;
  std::string_view payload_text;
  // Parsed once; none when the text is no JSON (or no text).
  std::optional<nlohmann::json> payload;
  std::optional<std::int64_t> grade;  // the lecturer's, 0..100
  std::optional<std::string> grade_comment;
  std::optional<std::string> cluster;
  std::optional<double> time_taken_s;
  std::string_view submitted_at;
  bool excluded = false;  // the answer itself is taken out of the results
  analysis::Grade automatic;  // by the question's type, whatever the manual grade

  // A manual grade of 100 or more is right and below wrong; without one the automatic
  // grade decides (none: undecided).
  std::optional<bool> correct() const { return grade ? std::optional<bool>(*grade >= 100) : automatic.correct; }
  std::optional<double> score() const {
    return grade ? std::optional<double>(static_cast<double>(*grade) / 100.0) : automatic.score;
  }
};

// Which answers are handed over, and in what order.
struct Scope {
  enum class Of {
    asked_question,  // the answers to one session question
    session,         // every asked question of one session
    question,        // every time one question was asked, in finished non-rehearsal sessions
  };
  enum class Order {
    stored,             // by answer id
    asked,              // by the asked questions' place in their session, then answer id
    participant_label,  // by the participants' shown names (HW_NAME), then answer id
    asked_participant,  // as `asked`, then by session participant id
    session_start,      // by their sessions' start, then as `asked`
  };
  enum class Parse {
    lenient,  // the program's own stored text; a text that is no JSON gives none
    strict,   // the strict reader's rules (duplicate keys, depth): for answers handed back to a session
  };
  Of of = Of::session;
  std::int64_t id = 0;
  // Only the counted answers: neither the answer nor its asked question excluded, and
  // none of the plenum. False hands over every row.
  bool counted = true;
  // With `counted`: also the answers of asked questions taken out of the results.
  bool of_excluded_questions = false;
  // Without `counted`: whether the plenum's answers are handed over too.
  bool plenum = true;
  // Reads the columns only the results export takes (Asked::shuffle, Asked::excluded,
  // Answer::participant_id); the other readers leave them out of their query.
  bool export_columns = false;
  Order order = Order::stored;
  Parse parse = Parse::lenient;
  bool grade = true;  // false leaves Answer::automatic empty
  // The options the answers of a question are graded against and handed over with
  // (question id, stored options); the stored ones without it.
  std::function<nlohmann::json(std::int64_t, nlohmann::json)> options = {};
};

// Calls `visit` for every answer of the scope, in its order; each asked question's
// grader is made at its first answer. A failing read of a row or of its question ends the
// walk with that error.
DbResult<void> each_answer(Connection& conn, const Scope& scope,
                           const std::function<void(const Asked&, Answer&)>& visit);

// ---- the raw rows the statistics' base scans --------------------------------------

// The columns of one answer row that the statistics take.
struct RawAnswer {
  std::int64_t session_question_id = 0;
  std::int64_t session_participant_id = 0;
  std::optional<double> time_taken_s;
  std::optional<std::int64_t> grade;
  std::string_view payload_text;  // valid during the visit
};

// The answers not taken out (`excluded_at IS NULL`) of one session question in id order
// (`asked_question`), or of the row ids [from, to] in table order. Prepared once; `next`
// is cheap enough for millions of rows (the columns are read straight from SQLite when
// each holds its usual type, as nearly every row does).
class Scan {
 public:
  static DbResult<Scan> asked_question(Connection& conn);
  static DbResult<Scan> ids(Connection& conn, bool whole_table);

  // Starts the scan of one session question, or of a range of row ids (ignored with
  // `whole_table`).
  void start(std::int64_t session_question_id);
  void start(std::int64_t from, std::int64_t to);
  // The next row: true with `row` filled, false at the end, or the read's failure.
  DbResult<bool> next(RawAnswer& row);

 private:
  explicit Scan(Statement st) : st_(std::move(st)) {}
  Statement st_;
};

// The row ids of the answers table: (min, max), (1, 0) when empty; one step of the key
// each.
DbResult<std::pair<std::int64_t, std::int64_t>> id_bounds(Connection& conn);

// The rows a session's deletion takes, about: its answers, participants and asked
// questions, and the session itself.
DbResult<std::int64_t> session_rows(Connection& conn, std::int64_t session_id);

}  // namespace hw::store::answers
