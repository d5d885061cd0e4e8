// The evaluation commands: the statistics over finished sessions, the answer-pattern
// listing and the minimum group size of evaluations.
#include "analyse/analyse.hpp"
#include "commands/table.hpp"
#include "session/protocol_types.hpp"
#include "session/results.hpp"
#include "store/stats/stats.hpp"
#include "store/core/settings.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {
// A specialisation has to be declared in the template's namespace and before its first implicit
// use, so this block stands ahead of the JSON records, one of which writes a measure.
template <>
struct EnumNames<analyse::Measure> {
  static constexpr std::string_view name = "Measure";
  // The vector is built on the first call and handed out by reference afterwards. Its views point
  // at string literals, which live as long as the program.
  static const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> n{"p", "median", "none"};
    return n;
  }
};
}  // namespace hw::commands

namespace hw::json {

// In this file qtype is written through put_as with session::QuestionTypeName and not with plain
// put. A new record with a question type should do the same, so that the types read alike in all
// answers.
HW_JSON_RECORD(store::muster::PatternQuestion, "PatternQuestion", put("id", &T::id), put("title", &T::title),
               put("topic", &T::topic), put("topic_i18n_json", &T::topic_i18n_json), put_as<session::QuestionTypeName>("qtype", &T::qtype),
               put("body_md", &T::body_md), put("options_json", &T::options_json), put("solution_md", &T::solution_md),
               put("i18n_json", &T::i18n_json), put("time_budget_s", &T::time_budget_s),
               put("hinweise_ok", &T::hinweise_ok));

namespace st = store::stats;
HW_JSON_RECORD(st::StatsKpis, "StatsKpis", put("sessions", &T::sessions), put("questions_played", &T::questions_played),
               put("answers", &T::answers), put("avg_score_pct", &T::avg_score_pct),
               put("participation_pct", &T::participation_pct));
HW_JSON_RECORD(st::StatsActivity, "StatsActivity", put("month", &T::month), put("sessions", &T::sessions));
HW_JSON_RECORD(st::StatsTypeMix, "StatsTypeMix", put_as<session::QuestionTypeName>("qtype", &T::qtype), put("answers", &T::answers),
               put("played", &T::played), put("pool", &T::pool));
HW_JSON_RECORD(st::StatsRootTopic, "StatsRootTopic", put("topic_id", &T::topic_id), put("name", &T::name),
               put("score_pct", &T::score_pct), put("n", &T::n));
HW_JSON_RECORD(st::StatsHints, "StatsHints", put("neg_disc", &T::neg_disc), put("never_played", &T::never_played),
               put("over_plan", &T::over_plan));
// The answer of stats_overview. Activity, type mix, root topics and hints have their own records
// above; a field added to one of them reaches the JSON only when its record lists it too.
HW_JSON_RECORD(st::StatsOverviewData, "StatsOverviewData", put("kpis", &T::kpis), put("prev", &T::prev),
               put("activity", &T::activity), put("type_mix", &T::type_mix), put("root_topics", &T::root_topics),
               put("hints", &T::hints));
// The topic tree is sent flat: a row has a depth and no list of children, so the order of the rows
// carries the structure and must survive any later sorting or filtering.
HW_JSON_RECORD(st::StatsTopicRow, "StatsTopicRow", put("topic_id", &T::topic_id), put("depth", &T::depth),
               put("name", &T::name), put("n", &T::n), put("score_pct", &T::score_pct),
               put("played_questions", &T::played_questions), put("total_questions", &T::total_questions),
               put("monthly", &T::monthly));
HW_JSON_RECORD(st::StatsTopicsData, "StatsTopicsData", put("months", &T::months), put("rows", &T::rows));
HW_JSON_RECORD(st::TopicTrendPoint, "TopicTrendPoint", put("session_id", &T::session_id),
               put("started_at", &T::started_at), put("n", &T::n), put("score_pct", &T::score_pct));
// n and n_times are separate counts under separate keys. Keep both when changing the row, since
// one does not stand in for the other.
HW_JSON_RECORD(st::StatsTimeRow, "StatsTimeRow", put("question_id", &T::question_id), put("title", &T::title),
               put_as<session::QuestionTypeName>("qtype", &T::qtype), put("topic_id", &T::topic_id), put("soll_s", &T::soll_s),
               put("ist_median_s", &T::ist_median_s), put("n", &T::n), put("n_times", &T::n_times),
               put("ratio_pct", &T::ratio_pct));
HW_JSON_RECORD(st::StatsPlaylistTime, "StatsPlaylistTime", put("playlist_id", &T::playlist_id), put("name", &T::name),
               put("plan_s", &T::plan_s), put("stand_s", &T::stand_s), put("sessions", &T::sessions));
HW_JSON_RECORD(st::StatsTimesData, "StatsTimesData", put("rows", &T::rows), put("playlists", &T::playlists));
HW_JSON_RECORD(st::QuestionStatsRow, "QuestionStatsRow", put("question_id", &T::question_id), put("title", &T::title),
               put_as<session::QuestionTypeName>("qtype", &T::qtype), put("topic_id", &T::topic_id), put("topic_name", &T::topic_name),
               put("uses", &T::uses), put("n", &T::n), put("p", &T::p), put("disc", &T::disc),
               put("last_used", &T::last_used), put("dead_options", &T::dead_options));
HW_JSON_RECORD(st::PeerInstructionRow, "PeerInstructionRow", put("question_id", &T::question_id),
               put("title", &T::title), put("n1", &T::n1), put("n2", &T::n2), put("p1", &T::p1), put("p2", &T::p2));
HW_JSON_RECORD(st::NeverPlayedQuestion, "NeverPlayedQuestion", put("question_id", &T::question_id),
               put("title", &T::title), put_as<session::QuestionTypeName>("qtype", &T::qtype), put("topic_name", &T::topic_name),
               put("created_at", &T::created_at));
HW_JSON_RECORD(st::StatsQuestionsData, "StatsQuestionsData", put("rows", &T::rows), put("pi", &T::pi),
               put("never_played", &T::never_played));
HW_JSON_RECORD(st::ChoiceCount, "ChoiceCount", put("id", &T::id), put("text_md", &T::text_md),
               put("count", &T::count), put("pct", &T::pct), put("correct", &T::correct));
HW_JSON_RECORD(st::DetailPart, "DetailPart", put("label", &T::label), put("wrong_pct", &T::wrong_pct),
               put("n", &T::n));
HW_JSON_RECORD(st::EstimateSummary, "EstimateSummary", put("n", &T::n), put("reference", &T::reference),
               put("median", &T::median), put("median_dev_pct", &T::median_dev_pct));
// chart is not filled by the store but by the stats_question_detail command below. The structure
// also holds chart_options and payloads, from which the chart is built; they are left out here on
// purpose of size and content: no key, so the raw answers do not appear in the JSON.
HW_JSON_RECORD(st::QuestionDetail, "QuestionDetail", put("question_id", &T::question_id), put("title", &T::title),
               put_as<session::QuestionTypeName>("qtype", &T::qtype), put("n", &T::n), put("options", &T::options), put("parts", &T::parts),
               put("estimate", &T::estimate), put("chart", &T::chart));
HW_JSON_RECORD(st::TicketRow, "TicketRow", put("session_id", &T::session_id), put("started_at", &T::started_at),
               put("course_id", &T::course_id), put("course", &T::course), put("n", &T::n), put("tempo", &T::tempo),
               put("klar", &T::klar), put("nutzen", &T::nutzen));
HW_JSON_RECORD(st::CourseSessionRow, "CourseSessionRow", put("session_id", &T::session_id),
               put("started_at", &T::started_at), put("n", &T::n), put("score_pct", &T::score_pct),
               put("participants", &T::participants), put("answer_rate_pct", &T::answer_rate_pct));
HW_JSON_RECORD(st::CourseStats, "CourseStats", put("course_id", &T::course_id), put("name", &T::name),
               put("sessions", &T::sessions));
HW_JSON_RECORD(st::EngagementPoint, "EngagementPoint", put("position", &T::position), put("rate_pct", &T::rate_pct),
               put("n_questions", &T::n_questions));
HW_JSON_RECORD(analyse::LongitudinalPoint, "LongitudinalPoint", put("session_id", &T::session_id),
               put("started_at", &T::started_at), put("n", &T::n), put("p", &T::p), put("median", &T::median));
// measure takes one of the texts "p", "median" and "none" from EnumNames above. The first two are
// also keys of a point, and a point lists both, so a reader can use measure to pick the value to
// plot.
HW_JSON_RECORD(analyse::Longitudinal, "Longitudinal", put("measure", &T::measure), put("unit", &T::unit),
               put("points", &T::points));
HW_JSON_RECORD(analyse::ConfidenceShare, "ConfidenceShare", put("level", &T::level), put("n", &T::n), put("p", &T::p));
HW_JSON_RECORD(analyse::SegmentShare, "SegmentShare", put("name", &T::name), put("n", &T::n), put("p", &T::p));
// Carries two ids: question_id names the question itself, session_question_id its use in a
// session. The second is the one analysis_answers expects, which leads from a row of this analysis
// to the single answers behind it.
HW_JSON_RECORD(analyse::ItemAnalysis, "ItemAnalysis", put("session_question_id", &T::session_question_id),
               put("question_id", &T::question_id), put("title", &T::title), put("body_md", &T::body_md),
               put_as<session::QuestionTypeName>("qtype", &T::qtype), put("round", &T::round), put("n", &T::n), put("p", &T::p),
               put("discrimination", &T::discrimination), put("distractors", &T::distractors),
               put("mean_time_s", &T::mean_time_s), put("median_time_s", &T::median_time_s), put("times", &T::times),
               put("chart", &T::chart), put("excluded", &T::excluded), put("excluded_answers", &T::excluded_answers),
               put("confidence", &T::confidence), put("segment_title", &T::segment_title),
               put("segments", &T::segments));
// more_files is the one field here written with present; the others use put. Keep that difference
// when editing the list, because the two are separate ways of writing a field.
HW_JSON_RECORD(analyse::AnswerRow, "AnswerRow", put("session_participant_id", &T::session_participant_id),
               put("label", &T::label), put("answer_md", &T::answer_md), put("correct", &T::correct),
               put("auto_correct", &T::auto_correct), put("sketch", &T::sketch), put("file", &T::file),
               present("more_files", &T::more_files), put("variant", &T::variant), put("cluster", &T::cluster),
               put("grade", &T::grade), put("grade_comment", &T::grade_comment),
               put("time_taken_s", &T::time_taken_s), put("submitted_at", &T::submitted_at),
               put("excluded", &T::excluded));
HW_JSON_RECORD(analyse::BalanceParticipant, "BalanceParticipant", put("label", &T::label), put("code", &T::code),
               put("right", &T::right), put("answered", &T::answered), put("place", &T::place));
HW_JSON_RECORD(analyse::SessionBalance, "SessionBalance", put("graded", &T::graded),
               put("participants", &T::participants), put("distribution", &T::distribution), put("mean", &T::mean),
               put("median", &T::median));
// Group results and single results stand side by side under separate keys, and GroupBalance
// likewise keeps graded_group apart from graded_single. A share has to use the count of its own
// kind.
HW_JSON_RECORD(analyse::BalanceGroup, "BalanceGroup", put("name", &T::name), put("round", &T::round),
               put("members", &T::members), put("group_right", &T::group_right),
               put("group_answered", &T::group_answered), put("single_sum", &T::single_sum),
               put("single_mean", &T::single_mean));
HW_JSON_RECORD(analyse::GroupBalance, "GroupBalance", put("graded_group", &T::graded_group),
               put("graded_single", &T::graded_single), put("groups", &T::groups));
HW_JSON_RECORD(analyse::HistorySession, "HistorySession", put("session_id", &T::session_id),
               put("started_at", &T::started_at), put("graded", &T::graded));
HW_JSON_RECORD(analyse::HistoryPerson, "HistoryPerson", put("participant_id", &T::participant_id),
               put("name", &T::name), put("right", &T::right), put("right_sum", &T::right_sum),
               put("graded_sum", &T::graded_sum), put("attended", &T::attended));
HW_JSON_RECORD(analyse::CourseHistory, "CourseHistory", put("course_id", &T::course_id), put("name", &T::name),
               put("semester", &T::semester), put("sessions", &T::sessions), put("persons", &T::persons));
// Joins two independent lists, the courses with their sessions and the engagement by position; the
// records for the elements of both stand above.
HW_JSON_RECORD(st::StatsCoursesData, "StatsCoursesData", put("courses", &T::courses),
               put("engagement", &T::engagement));

}  // namespace hw::json

namespace hw::commands {

namespace {

// The chart of a question type that has one in the live session, built by the same
// builders over every selected answer.
nlohmann::json detail_chart(const store::stats::QuestionDetail& d) {
  // qtype is held as text. A type that cannot be parsed gives a JSON null as chart and no error,
  // so the figures of the detail still reach the caller.
  const auto type = question::parse_type(d.qtype);
  if (!type) return nullptr;
  // The answers are passed as a callable, so the builder can ask for them when it needs them. The
  // spelled-out return type matters: without it the lambda would return a copy of the whole
  // vector. The reference points into d, which outlives the call.
  return analyse::type_chart(*type, d.chart_options, [&]() -> const std::vector<nlohmann::json>& { return d.payloads; });
}

}  // namespace

void add_stats_commands(Table& t) {
  using store::Store;
  using store::stats::StatsFilter;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  // Argument names such as topicId are in camel case, while the keys of the answers use
  // underscores, as in topic_id. The lambda takes lang by value, so the text behind view(lang)
  // lives until the store call has returned.
  t.add(sync("stats_overview", {"store", "filter", "lang"},
             [](Store& s, StatsFilter f, OS lang) { return store::stats_overview(s, f, view(lang)); }));
  t.add(sync("stats_topics", {"store", "filter", "lang"},
             [](Store& s, StatsFilter f, OS lang) { return store::stats_topics(s, f, view(lang)); }));
  // The topic is optional and is handed on as such, so the store also has to answer a request
  // without one.
  t.add(sync("stats_topic_longitudinal", {"store", "filter", "topicId"},
             [](Store& s, StatsFilter f, OI topic) { return store::stats_topic_longitudinal(s, f, topic); }));
  t.add(sync("stats_times", {"store", "filter", "lang"},
             [](Store& s, StatsFilter f, OS lang) { return store::stats_times(s, f, view(lang)); }));
  t.add(sync("stats_questions", {"store", "filter", "lang"},
             [](Store& s, StatsFilter f, OS lang) { return store::stats_questions(s, f, view(lang)); }));
  // The return type is written out because the body returns in two ways, with an error from HW_TRY
  // or with the finished detail, and the compiler could not deduce one type from both.
  t.add(sync("stats_question_detail", {"store", "filter", "questionId", "lang"},
             [](Store& s, StatsFilter f, std::int64_t id, OS lang) -> Result<store::stats::QuestionDetail> {
               HW_TRY(d, store::stats_question_detail(s, f, id, view(lang)));
               // The store delivers figures and raw answers, and the chart is added here, in
               // between store and JSON. It has to happen before the return, since the payloads it
               // reads do not go out with the answer.
               d.chart = detail_chart(d);
               return d;
             }));
  t.add(sync("stats_ticket_verlauf", {"store", "filter"},
             [](Store& s, StatsFilter f) { return store::stats_ticket_verlauf(s, f); }));
  // From here on several commands call analyse:: with the store as their data source, while others
  // stay with store::. Both kinds are registered alike, so a caller sees no difference.
  t.add(sync("analysis_longitudinal", {"store", "questionId", "lang"}, [](Store& s, std::int64_t id, OS lang) {
    return analyse::analysis_longitudinal(s, id, view(lang));
  }));
  t.add(sync("analysis_items", {"store", "sessionId", "lang"}, [](Store& s, std::int64_t id, OS lang) {
    return analyse::analysis_items(s, id, view(lang));
  }));
  // Expects the id of a question's use in a session, not a session id as analysis_items does. Both
  // are plain 64-bit integers, so the compiler does not notice a mix-up.
  t.add(sync("analysis_answers", {"store", "sessionQuestionId", "lang"}, [](Store& s, std::int64_t id, OS lang) {
    return analyse::analysis_answers(s, id, view(lang));
  }));
  t.add(sync("stats_session_bilanz", {"store", "sessionId"},
             [](Store& s, std::int64_t id) { return analyse::stats_session_bilanz(s, id); }));
  t.add(sync("stats_gruppen_bilanz", {"store", "sessionId"},
             [](Store& s, std::int64_t id) { return analyse::stats_gruppen_bilanz(s, id); }));
  // Works on a filter and so can span many sessions, unlike the two commands above, which look at
  // a single session by its id.
  t.add(sync("stats_kurs_verlauf", {"store", "filter"},
             [](Store& s, StatsFilter f) { return analyse::stats_kurs_verlauf(s, f); }));
  t.add(sync("stats_course_topics", {"store", "courseId"},
             [](Store& s, std::int64_t id) { return store::stats_course_topics(s, id); }));
  t.add(sync("stats_courses", {"store", "filter"}, [](Store& s, StatsFilter f) { return store::stats_courses(s, f); }));
  // Topic and playlist are both optional and of the same type. They are passed by position, so
  // their order must match the names in the list and the store's parameters.
  t.add(sync("stats_pattern_questions", {"store", "topicId", "playlistId"},
             [](Store& s, OI topic, OI playlist) { return store::stats_pattern_questions(s, topic, playlist); }));
  t.add(sync("stats_mindestgroesse", {"store"}, [](Store& s) { return store::stats_mindestgroesse(s); }));
  // n goes to the store unchanged. A limit on the group size therefore has to be kept there, where
  // it also holds for callers that do not come through this table.
  t.add(sync("stats_mindestgroesse_set", {"store", "n"},
             [](Store& s, std::int64_t n) { return store::stats_mindestgroesse_set(s, n); }));
}

}  // namespace hw::commands
