// The analysis of past sessions for the archive pages: the item analysis of a session,
// the answers to one asked question, one question's results over every finished session
// it was asked in, and the balances of a session, of its groups and of a course.
//
// Everything here only reads. The data-area functions take the locked connection and
// return the whole result or the first database failure (`db`); the store operations
// at the end are one use of Store::with_lock each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "question/types.hpp"
#include "rohdaten/bilanz.hpp"
#include "session/results.hpp"
#include "store/stats/stats.hpp"

namespace hw::store {
class Connection;
class Store;
}  // namespace hw::store

namespace hw::analyse {

// The chart the live session draws of a type that has one (scale, word cloud, grid, budget,
// ranking, hotspot, formula), over the answers' payloads; null for any other type (the idea
// wall is built from the answers with their clusters). `payloads()` is asked only for a
// type with a chart.
template <class Payloads>
nlohmann::json type_chart(question::QuestionType type, const nlohmann::json& options, Payloads&& payloads) {
  using T = question::QuestionType;
  switch (type) {
    case T::grid:
      return session::grid_result(options, payloads());
    case T::scale:
      return session::scale_result(options, payloads());
    case T::budget:
      return session::budget_result(options, payloads());
    case T::hotspot:
      return session::hotspot_result(options, payloads());
    case T::ranking:
      return session::order_result(options, payloads());
    case T::formula:
      return session::formula_result(options, payloads());
    case T::wordcloud:
      return session::wordcloud_result(payloads());
    case T::open:
    case T::mc_single:
    case T::mc_multi:
    case T::numeric:
    case T::estimate:
    case T::order:
    case T::poll:
    case T::matching:
    case T::info:
    case T::cloze:
    case T::poll_multi:
    case T::ideas:
      return nullptr;
  }
  return nullptr;
}

// ---- the item analysis of a session -------------------------------------------------

// One asked question of a session: opened, or answered at least once.
struct SessionQuestionRow {
  std::int64_t session_question_id = 0;
  std::int64_t question_id = 0;
  std::string title;
  std::string qtype;
  std::optional<question::QuestionType> type;  // of qtype; none for a type this build does not know
  std::int64_t round = 0;
  nlohmann::json options;  // null when not JSON
  std::string body_md;     // with the variants' gap solutions merged in
  bool excluded = false;
  std::int64_t excluded_answers = 0;  // not counting the plenum's
};
Result<std::vector<SessionQuestionRow>> load_session_questions(store::Connection& conn, std::int64_t session_id);

// The audience segments of a session: from its first asked single-choice poll marked as
// the segment poll.
struct Segmentation {
  std::string title;
  std::int64_t session_question_id = 0;
  std::vector<std::string> labels;  // in option order
  std::unordered_map<std::int64_t, std::string> by_participant;
};
std::optional<Segmentation> session_segmentation(const std::vector<SessionQuestionRow>& questions,
                                                 const std::vector<rohdaten::CountedAnswer>& answers);

struct ConfidenceShare {
  std::string level;
  std::int64_t n = 0;
  std::optional<double> p;
};
struct SegmentShare {
  std::string name;
  std::int64_t n = 0;
  std::optional<double> p;
};
struct ItemAnalysis {
  std::int64_t session_question_id = 0;
  std::int64_t question_id = 0;
  std::string title;
  std::string body_md;
  std::string qtype;
  std::int64_t round = 0;
  std::int64_t n = 0;
  std::optional<double> p;
  std::optional<double> discrimination;
  std::vector<store::stats::ChoiceCount> distractors;
  std::optional<double> mean_time_s;
  std::optional<double> median_time_s;
  std::vector<double> times;
  nlohmann::json chart;
  bool excluded = false;
  std::int64_t excluded_answers = 0;
  std::vector<ConfidenceShare> confidence;
  std::string segment_title;
  std::vector<SegmentShare> segments;
};
// Every asked question of the session in its order; an unknown session gives none.
Result<std::vector<ItemAnalysis>> analyse_session_items(store::Connection& conn, std::int64_t session_id);
// The same under the store's lock, titles, bodies and option texts in `lang`.
Result<std::vector<ItemAnalysis>> analysis_items(store::Store& store, std::int64_t session_id,
                                                 std::optional<std::string_view> lang);

// ---- the answers to one asked question ----------------------------------------------

struct AnswerRow {
  std::int64_t session_participant_id = 0;
  std::string label;
  std::string answer_md;
  std::optional<bool> correct;
  std::optional<bool> auto_correct;
  nlohmann::json sketch;  // null without strokes
  nlohmann::json file;    // the first attached file, or null
  std::optional<std::vector<nlohmann::json>> more_files;  // none (key left out) when empty
  bool variant = false;
  std::string cluster;
  std::optional<std::int64_t> grade;
  std::string grade_comment;
  std::optional<double> time_taken_s;
  std::string submitted_at;
  bool excluded = false;
};
// Every answer, excluded ones and the plenum's included, by the folded label, then id.
// An unknown asked question is `not_found`.
Result<std::vector<AnswerRow>> answer_rows(store::Connection& conn, std::int64_t session_question_id,
                                           std::optional<std::string_view> lang);
Result<std::vector<AnswerRow>> analysis_answers(store::Store& store, std::int64_t session_question_id,
                                                std::optional<std::string_view> lang);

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

// ---- balances -------------------------------------------------------------------------

struct BalanceParticipant {
  std::string label;
  std::string code;
  std::uint64_t right = 0;
  std::uint64_t answered = 0;
  std::uint64_t place = 0;
};
struct SessionBalance {
  std::uint64_t graded = 0;
  std::vector<BalanceParticipant> participants;  // best first
  std::vector<std::uint64_t> distribution;       // graded + 1 entries
  std::optional<double> mean;
  std::optional<double> median;
};
Result<SessionBalance> session_balance(store::Connection& conn, std::int64_t session_id);

struct BalanceGroup {
  std::string name;
  std::int64_t round = 0;
  std::uint64_t members = 0;
  std::uint64_t group_right = 0;
  std::uint64_t group_answered = 0;
  std::uint64_t single_sum = 0;
  std::optional<double> single_mean;
};
struct GroupBalance {
  std::uint64_t graded_group = 0;
  std::uint64_t graded_single = 0;
  std::vector<BalanceGroup> groups;
};
Result<GroupBalance> group_balance(store::Connection& conn, std::int64_t session_id);

struct HistorySession {
  std::int64_t session_id = 0;
  std::string started_at;
  std::uint64_t graded = 0;
};
struct HistoryPerson {
  std::int64_t participant_id = 0;
  std::string name;
  std::vector<std::optional<std::uint64_t>> right;  // one per session; none: not there
  std::uint64_t right_sum = 0;
  std::uint64_t graded_sum = 0;
  std::uint64_t attended = 0;
};
struct CourseHistory {
  std::int64_t course_id = 0;
  std::string name;
  std::string semester;
  std::vector<HistorySession> sessions;
  std::vector<HistoryPerson> persons;
};
// The named participants of every course across the sessions the filter admits (its
// topic plays no part).
Result<std::vector<CourseHistory>> course_history(store::Connection& conn, const store::stats::StatsFilter& f);

Result<SessionBalance> stats_session_bilanz(store::Store& store, std::int64_t session_id);
Result<GroupBalance> stats_gruppen_bilanz(store::Store& store, std::int64_t session_id);
Result<std::vector<CourseHistory>> stats_kurs_verlauf(store::Store& store, const store::stats::StatsFilter& f);

}  // namespace hw::analyse
