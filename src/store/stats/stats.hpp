// The statistics over finished sessions: one filter for every statistic, the answer base
// in which each answer carries its score and verdict, and the results of the analytics
// pages (overview, topics, times, questions, one question's detail, exit tickets,
// courses).
//
// Everything here only reads. The data-area functions take the locked connection and
// return the whole result or the first database failure (`db`, no partial result); the
// store operations at the end are one use of Store::with_lock each and put names and
// titles into the requested language afterwards, without changing any order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "question/types.hpp"
#include "json/json.hpp"
#include "stats/stats.hpp"

namespace hw::store {

class Connection;
class Store;

namespace stats {

// The filter of every statistics command, read from the argument `filter` (snake_case
// keys; other keys ignored; null counts as absent for the four optional fields).
struct StatsFilter {
  std::optional<std::string> from;  // "YYYY-MM-DD", inclusive, on the session's start date
  std::optional<std::string> to;
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> topic_id;  // the topic and its whole subtree
  bool include_samples = false;
  bool operator==(const StatsFilter&) const = default;  // a kept answer base serves an equal filter
};
const json::Record<StatsFilter>& json_record(json::tag<StatsFilter>);

// What the answers of one session, and of one question, share.
struct StatsSessionInfo {
  std::string started_at;
  std::optional<std::int64_t> course_id;
};
struct StatsQuestionInfo {
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::optional<std::int64_t> time_budget_s;
  std::optional<question::QuestionType> type;  // of qtype; none for a type this build does not know
};

// One selected asked question: what its answers share.
struct StatsAsked {
  std::int64_t session_id = 0;
  const StatsSessionInfo* session = nullptr;
  std::int64_t session_question_id = 0;
  std::int64_t question_id = 0;
  const StatsQuestionInfo* question = nullptr;
  std::int64_t round = 0;
  std::int64_t sort_order = 0;
};

// One selected answer: finished non-rehearsal session, not the plenum, neither the
// answer nor its asked question excluded. Its asked question's, session's and question's
// shared columns are kept once in the StatsBase that holds it (3,000,000 answers of a few
// years stay small enough to be walked quickly several times).
//
// Its optional parts share one byte of flags (40 bytes instead of 56): a base's block is
// written once by its readers and walked by every statistic, and on a fresh program each
// of its pages costs a fault.
struct StatsAnswer {
  const StatsAsked* asked = nullptr;
  std::int64_t session_participant_id = 0;

  std::optional<double> time_taken_s() const { return flag(kTime) ? std::optional(time_) : std::nullopt; }
  std::optional<double> score() const { return flag(kScore) ? std::optional(score_) : std::nullopt; }  // 0..1
  std::optional<bool> correct() const { return flag(kDecided) ? std::optional(flag(kCorrect)) : std::nullopt; }
  bool is_group() const { return flag(kGroup); }
  void set_time_taken_s(std::optional<double> t) {
    set(kTime, t.has_value());
    time_ = t.value_or(0);
  }
  // A manual grade wins over the automatic share.
  void set_score(std::optional<double> v) {
    set(kScore, v.has_value());
    score_ = v.value_or(0);
  }
  // None: undecided.
  void set_correct(std::optional<bool> v) {
    set(kDecided, v.has_value());
    set(kCorrect, v.value_or(false));
  }
  void set_group(bool g) { set(kGroup, g); }

  std::int64_t session_id() const { return asked->session_id; }
  std::int64_t session_question_id() const { return asked->session_question_id; }
  std::int64_t question_id() const { return asked->question_id; }
  std::int64_t round() const { return asked->round; }
  std::int64_t sort_order() const { return asked->sort_order; }
  std::string_view started_at() const { return asked->session->started_at; }
  std::optional<std::int64_t> course_id() const { return asked->session->course_id; }
  std::string_view qtype() const { return asked->question->qtype; }
  std::optional<std::int64_t> topic_id() const { return asked->question->topic_id; }
  std::optional<std::int64_t> time_budget_s() const { return asked->question->time_budget_s; }

 private:
  enum : std::uint8_t { kTime = 1, kScore = 2, kDecided = 4, kCorrect = 8, kGroup = 16 };
  bool flag(std::uint8_t f) const { return (flags_ & f) != 0; }
  void set(std::uint8_t f, bool on) { flags_ = static_cast<std::uint8_t>(on ? flags_ | f : flags_ & ~f); }
  double time_ = 0;
  double score_ = 0;
  std::uint8_t flags_ = 0;
};

// Room of `bytes` for a base's answers, and giving it back: blocks of millions of
// answers come in large pages where the system has them (a base of 3,000,000 answers
// otherwise spends a tenth of its read on the faults of its fresh pages).
void* room_allocate(std::size_t bytes);
void room_deallocate(void* p, std::size_t bytes) noexcept;

// Grows without writing the elements it adds (they are left for their reader to fill),
// so that the readers of a base's ranges can each fill their part of one block at once.
template <class T>
struct RoomAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = RoomAllocator<U>;
  };
  RoomAllocator() = default;
  template <class U>
  RoomAllocator(const RoomAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(room_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { room_deallocate(p, n * sizeof(T)); }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
static_assert(std::is_trivially_copyable_v<StatsAnswer> && std::is_trivially_destructible_v<StatsAnswer>);
static_assert(sizeof(StatsAnswer) <= 40);
using StatsAnswers = std::vector<StatsAnswer, RoomAllocator<StatsAnswer>>;

// The selected answers in the order of their sessions' start, and what they point to.
// Move-only, because the answers must stay with the records they point into (a deque
// keeps its elements in place when it grows or moves).
struct StatsBase {
  StatsAnswers answers;
  std::deque<StatsSessionInfo> sessions;
  std::deque<StatsQuestionInfo> questions;
  std::deque<StatsAsked> asked;
  // Question id -> option id -> how often the first round's answers picked it, for the
  // choice questions; only when asked for (BaseOptions::choice_picks).
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::int64_t>> picks;

  StatsBase() = default;
  StatsBase(StatsBase&&) = default;
  StatsBase& operator=(StatsBase&&) = default;
  StatsBase(const StatsBase&) = delete;
  StatsBase& operator=(const StatsBase&) = delete;
};

// The topics as the statistics walk them.
struct StatsTopicTree {
  // (id, depth) in pre-order; archived topics left out with their whole subtree.
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  std::unordered_map<std::int64_t, std::string> names;                    // every topic
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> parents;  // every topic

  // The topmost ancestor (a missing parent's id when the chain breaks), none for an id
  // that is no topic. A cycle ends the walk at the topic met twice.
  std::optional<std::int64_t> root_of(std::int64_t id) const;
  // The topic, then its ancestors up to the root; empty for an id that is no topic.
  std::vector<std::int64_t> path_to_root(std::int64_t id) const;
};

// A percentage with one decimal (share × 1000, rounded half away from zero, ÷ 10).
double pct1(double share);

// The refusal of a filter whose end date lies before its start date; none otherwise
// (also when SQLite cannot read one of the dates: such a bound selects nothing).
std::optional<AppError> reversed_range(Connection& conn, const StatsFilter& f);

// What the reader of the base also counts while it reads the answers.
struct BaseOptions {
  bool choice_picks = false;
  // How many connections read the answers table, each a range of it: 0 lets the table's
  // size and the processors decide; more than 1 needs a database file and `conn` outside
  // a transaction, else one reads. The base is the same for any number.
  int readers = 0;
  // Called after the i-th read-only reader has begun its read transaction, and after
  // the answers are read, before the digests made are stored; for tests.
  std::function<void(int)> reader_opened = {};
  std::function<void()> before_keeping = {};
  // How the answers are read, for tests and benchmarks: `automatic` takes each asked
  // question's digest (see store/core/indexes.hpp) and writes the missing ones;
  // `each_asked` reads every selected asked question's answers through the index and
  // `ranges` the whole table in ranges of row ids, neither using nor writing digests.
  // The base is the same on every path.
  enum class Path : std::uint8_t { automatic, each_asked, ranges };
  Path path = Path::automatic;
};
Result<StatsBase> prepare_filtered_answers(Connection& conn, const StatsFilter& f, const BaseOptions& opts = {});
// The same base, shared: the last two bases read on `conn` are kept for a few seconds and
// given again for the same filter while nothing was written to the file (by this
// connection or another), because a tab's commands, and the tabs after it, read the same
// answers. Requests for the choice picks are served by a base that counted them.
Result<std::shared_ptr<const StatsBase>> shared_base(Connection& conn, const StatsFilter& f,
                                                     const BaseOptions& opts = {});
// Session id -> real participants (no plenum, no groups), for every selected session.
Result<std::unordered_map<std::int64_t, std::int64_t>> session_participants(Connection& conn,
                                                                            const StatsFilter& f);
// Session question id -> answers ÷ participants (at most 1); none for a question with a
// group answer or in a session without real participants.
std::unordered_map<std::int64_t, double> participation_rates(
    const StatsAnswers& answers, const std::unordered_map<std::int64_t, std::int64_t>& participants);
Result<StatsTopicTree> topic_tree(Connection& conn);
// Question id -> stored title, archived questions included.
Result<std::unordered_map<std::int64_t, std::string>> question_titles(Connection& conn);
// The numeric `value`s of the payloads, in order; others skipped.
std::vector<double> payload_values(const std::vector<nlohmann::json>& payloads);

// ---- the overview ------------------------------------------------------------------

struct StatsKpis {
  std::int64_t sessions = 0;
  std::int64_t questions_played = 0;
  std::int64_t answers = 0;
  std::optional<double> avg_score_pct;
  std::optional<double> participation_pct;
};
struct StatsActivity {
  std::string month;
  std::int64_t sessions = 0;
};
struct StatsTypeMix {
  std::string qtype;
  std::int64_t answers = 0;
  std::int64_t played = 0;
  std::int64_t pool = 0;
};
struct StatsRootTopic {
  std::int64_t topic_id = 0;
  std::string name;
  double score_pct = 0;
  std::int64_t n = 0;
};
struct StatsHints {
  std::int64_t neg_disc = 0;
  std::int64_t never_played = 0;
  std::int64_t over_plan = 0;
};
struct StatsOverviewData {
  StatsKpis kpis;
  std::optional<StatsKpis> prev;  // only with both bounds
  std::vector<StatsActivity> activity;
  std::vector<StatsTypeMix> type_mix;
  std::vector<StatsRootTopic> root_topics;
  StatsHints hints;
};

Result<StatsKpis> kpis(Connection& conn, const StatsFilter& f);
Result<StatsOverviewData> overview(Connection& conn, const StatsFilter& f);

// ---- topics --------------------------------------------------------------------------

struct StatsTopicRow {
  std::optional<std::int64_t> topic_id;  // none: the questions without a topic
  std::int64_t depth = 0;
  std::string name;
  std::int64_t n = 0;
  std::optional<double> score_pct;
  std::int64_t played_questions = 0;
  std::int64_t total_questions = 0;
  std::vector<std::optional<double>> monthly;
};
struct StatsTopicsData {
  std::vector<std::string> months;
  std::vector<StatsTopicRow> rows;
};
struct TopicTrendPoint {
  std::int64_t session_id = 0;
  std::string started_at;
  std::int64_t n = 0;
  std::optional<double> score_pct;
};

Result<StatsTopicsData> topics(Connection& conn, const StatsFilter& f);
Result<std::vector<TopicTrendPoint>> topic_longitudinal(Connection& conn, const StatsFilter& f,
                                                        std::optional<std::int64_t> topic_id);

// ---- times ---------------------------------------------------------------------------

struct StatsTimeRow {
  std::int64_t question_id = 0;
  std::string title;
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::optional<std::int64_t> soll_s;
  std::optional<double> ist_median_s;
  std::int64_t n = 0;
  std::int64_t n_times = 0;
  std::optional<double> ratio_pct;
};
struct StatsPlaylistTime {
  std::int64_t playlist_id = 0;
  std::string name;
  std::optional<std::int64_t> plan_s;
  double stand_s = 0;
  std::int64_t sessions = 0;
};
struct StatsTimesData {
  std::vector<StatsTimeRow> rows;
  std::vector<StatsPlaylistTime> playlists;
};

Result<StatsTimesData> times(Connection& conn, const StatsFilter& f);
// Main playlists with a positive plan whose time open exceeds 1.2 × the plan.
std::int64_t count_over_plan(const std::vector<StatsPlaylistTime>& playlists);

// ---- questions -----------------------------------------------------------------------

using QuestionStatsRow = ::hw::stats::QuestionStatsRow;
struct PeerInstructionRow {
  std::int64_t question_id = 0;
  std::string title;
  std::int64_t n1 = 0;
  std::int64_t n2 = 0;
  double p1 = 0;
  double p2 = 0;
};
struct NeverPlayedQuestion {
  std::int64_t question_id = 0;
  std::string title;
  std::string qtype;
  std::optional<std::string> topic_name;
  std::string created_at;
  std::optional<std::int64_t> topic_id;   // for the localiser only, not written
  std::optional<std::string> i18n_json;  // likewise
};
struct StatsQuestionsData {
  std::vector<QuestionStatsRow> rows;
  std::vector<PeerInstructionRow> pi;
  std::vector<NeverPlayedQuestion> never_played;
};

// `with_never_played`, when given, runs with the never-played list on the thread that read
// it, at once, while `conn` may be in use on the calling thread: it must not touch `conn`.
using NeverPlayedHook = std::function<void(const std::vector<NeverPlayedQuestion>&)>;
Result<StatsQuestionsData> questions(Connection& conn, const StatsFilter& f, const NeverPlayedHook& with_never_played = {});

// ---- one question in detail ----------------------------------------------------------

struct ChoiceCount {
  std::string id;
  std::string text_md;
  std::int64_t count = 0;
  double pct = 0;  // a share from 0 to 1
  bool correct = false;
};
struct DetailPart {
  std::string label;
  double wrong_pct = 0;
  std::int64_t n = 0;
};
struct EstimateSummary {
  std::int64_t n = 0;
  std::optional<double> reference;
  std::optional<double> median;
  std::optional<double> median_dev_pct;
};
struct QuestionDetail {
  std::int64_t question_id = 0;
  std::string title;
  std::string qtype;
  std::int64_t n = 0;
  std::vector<ChoiceCount> options;
  std::vector<DetailPart> parts;
  std::optional<EstimateSummary> estimate;
  nlohmann::json chart;  // null; filled by the caller, which owns the live-result builders
  // What the chart is built from: the localised options and every selected payload.
  nlohmann::json chart_options;
  std::vector<nlohmann::json> payloads;
};

// Fails with `db` when the question does not exist.
Result<QuestionDetail> question_detail(Connection& conn, const StatsFilter& f, std::int64_t question_id,
                                       std::optional<std::string_view> lang);

// ---- exit tickets and courses --------------------------------------------------------

struct TicketRow {
  std::int64_t session_id = 0;
  std::string started_at;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course;
  std::int64_t n = 0;
  std::optional<double> tempo;
  std::optional<double> klar;
  std::optional<double> nutzen;
};
Result<std::vector<TicketRow>> ticket_history(Connection& conn, const StatsFilter& f);

struct CourseSessionRow {
  std::int64_t session_id = 0;
  std::string started_at;
  std::int64_t n = 0;
  std::optional<double> score_pct;
  std::int64_t participants = 0;
  std::optional<double> answer_rate_pct;
};
struct CourseStats {
  std::optional<std::int64_t> course_id;
  std::string name;
  std::vector<CourseSessionRow> sessions;
};
struct EngagementPoint {
  std::int64_t position = 0;
  double rate_pct = 0;
  std::int64_t n_questions = 0;
};
struct StatsCoursesData {
  std::vector<CourseStats> courses;
  std::vector<EngagementPoint> engagement;
};
Result<StatsCoursesData> courses(Connection& conn, const StatsFilter& f);

}  // namespace stats

// ---- store operations ----------------------------------------------------------------
// Each checks the filter's range, then runs under the store's lock; `lang` absent means
// German.

Result<stats::StatsOverviewData> stats_overview(Store& store, const stats::StatsFilter& f,
                                                std::optional<std::string_view> lang);
Result<stats::StatsTopicsData> stats_topics(Store& store, const stats::StatsFilter& f,
                                            std::optional<std::string_view> lang);
Result<std::vector<stats::TopicTrendPoint>> stats_topic_longitudinal(Store& store, const stats::StatsFilter& f,
                                                                     std::optional<std::int64_t> topic_id);
Result<stats::StatsTimesData> stats_times(Store& store, const stats::StatsFilter& f,
                                          std::optional<std::string_view> lang);
Result<stats::StatsQuestionsData> stats_questions(Store& store, const stats::StatsFilter& f,
                                                  std::optional<std::string_view> lang);
Result<stats::QuestionDetail> stats_question_detail(Store& store, const stats::StatsFilter& f,
                                                    std::int64_t question_id, std::optional<std::string_view> lang);
Result<std::vector<stats::TicketRow>> stats_ticket_verlauf(Store& store, const stats::StatsFilter& f);
Result<stats::StatsCoursesData> stats_courses(Store& store, const stats::StatsFilter& f);
// The distinct topics of the questions asked in any session of the course (running,
// rehearsed and excluded ones too), in no fixed order.
Result<std::vector<std::int64_t>> stats_course_topics(Store& store, std::int64_t course_id);
// The minimum group size the statistics and the export show (a setting of the core);
// always a value unless the lock is broken.
Result<std::int64_t> stats_mindestgroesse(Store& store);
Result<std::int64_t> stats_mindestgroesse_set(Store& store, std::int64_t n);

}  // namespace hw::store
