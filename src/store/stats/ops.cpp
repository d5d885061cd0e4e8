// The statistics as store operations: the range check, the lock, then the names and
// titles in the requested language (the order stays that of the stored texts).
#include "store/core/settings.hpp"
#include "store/core/store.hpp"
#include "store/questions/loc.hpp"
#include "store/stats/detail.hpp"

namespace hw::store {

namespace {

// Each operation does its work on the store's connection inside with_lock. Those with a filter go
// through run, which lets the range check refuse it before any statistic is read. Where names or
// titles are localised here, the ids are gathered from the finished result, their texts are
// preloaded together, and the stored texts are then overwritten in place without moving a row.
// This stays inside the locked callback because the localiser is built on the same connection. The
// course topics and the minimum group size take no filter and use the lock directly.
template <class F>
auto run(Store& store, const stats::StatsFilter& f, F&& body) {
  // The return type is spelled out because the two returns differ in type: the failure has to
  // convert to the result type of body.
  return store.with_lock([&](Connection& c) -> std::invoke_result_t<F&, Connection&> {
    if (auto refused = stats::reversed_range(c, f)) return fail(std::move(*refused));
    return body(c);
  });
}

}  // namespace

Result<stats::StatsOverviewData> stats_overview(Store& store, const stats::StatsFilter& f,
                                                std::optional<std::string_view> lang) {
  return run(store, f, [&](Connection& c) -> Result<stats::StatsOverviewData> {
    HW_TRY(out, stats::overview(c, f));
    // Created after the statistics are read, so a failed read returns before any localisation
    // begins.
    loc::Loc l(c, lang);
    std::vector<std::int64_t> topics;
    for (const auto& r : out.root_topics) topics.push_back(r.topic_id);
    l.preload_topics(topics);
    for (auto& r : out.root_topics) l.topic_name(r.topic_id, r.name);
    return out;
  });
}

Result<stats::StatsTopicsData> stats_topics(Store& store, const stats::StatsFilter& f,
                                            std::optional<std::string_view> lang) {
  return run(store, f, [&](Connection& c) -> Result<stats::StatsTopicsData> {
    HW_TRY(out, stats::topics(c, f));
    loc::Loc l(c, lang);
    std::vector<std::int64_t> topics;
    for (const auto& r : out.rows)
      if (r.topic_id) topics.push_back(*r.topic_id);
    l.preload_topics(topics);
    for (auto& r : out.rows)
      if (r.topic_id) l.topic_name(*r.topic_id, r.name);
    return out;
  });
}

// Takes no language: the points go back to the caller just as they were read.
Result<std::vector<stats::TopicTrendPoint>> stats_topic_longitudinal(Store& store, const stats::StatsFilter& f,
                                                                     std::optional<std::int64_t> topic_id) {
  return run(store, f, [&](Connection& c) { return stats::topic_longitudinal(c, f, topic_id); });
}

Result<stats::StatsTimesData> stats_times(Store& store, const stats::StatsFilter& f,
                                          std::optional<std::string_view> lang) {
  return run(store, f, [&](Connection& c) -> Result<stats::StatsTimesData> {
    HW_TRY(out, stats::times(c, f));
    loc::Loc l(c, lang);
    std::vector<std::int64_t> questions;
    for (const auto& r : out.rows) questions.push_back(r.question_id);
    l.preload_questions(questions);
    for (auto& r : out.rows) l.question_title(r.question_id, r.title);
    // Playlist names are looked up one by one, without a preload like that of the question titles.
    for (auto& p : out.playlists) l.playlist_name(p.playlist_id, p.name);
    return out;
  });
}

Result<stats::StatsQuestionsData> stats_questions(Store& store, const stats::StatsFilter& f,
                                                  std::optional<std::string_view> lang) {
  return run(store, f, [&](Connection& c) -> Result<stats::StatsQuestionsData> {
    // Created before the statistics here, unlike in the other operations, because the callback
    // fills it while they are still being read. The callback holds it by reference, so it must
    // have finished by the time questions returns, and nothing else here uses the localiser until
    // then.
    loc::Loc l(c, lang);
    // The never-played questions are most of the list: their variants, read with them,
    // are parsed while the answers are read and walked, on another thread, which must not
    // use this connection (their topics are read with the others' below).
    HW_TRY(out, stats::questions(c, f, [&](const std::vector<stats::NeverPlayedQuestion>& never) {
      for (const auto& r : never) l.preloaded_question(r.question_id, r.i18n_json);
    }));
    std::vector<std::int64_t> questions, topics;
    // A topic is noted only if the row has both its id and its name, the same condition under
    // which the loops below write to the name. Repeats stay in: two questions of topic 7 put 7
    // into the list twice.
    auto note = [&](std::int64_t question, const std::optional<std::int64_t>& topic,
                    const std::optional<std::string>& topic_name) {
      questions.push_back(question);
      if (topic && topic_name) topics.push_back(*topic);
    };
    for (const auto& r : out.rows) note(r.question_id, r.topic_id, r.topic_name);
    // These rows contribute only their question, so both topic arguments are empty.
    for (const auto& r : out.pi) note(r.question_id, std::nullopt, std::nullopt);
    for (const auto& r : out.never_played) note(r.question_id, r.topic_id, r.topic_name);
    l.preload_questions(questions);
    l.preload_topics(topics);
    for (auto& r : out.rows) {
      l.question_title(r.question_id, r.title);
      if (r.topic_id && r.topic_name) l.topic_name(*r.topic_id, *r.topic_name);
    }
    for (auto& r : out.pi) l.question_title(r.question_id, r.title);
    for (auto& r : out.never_played) {
      l.question_title(r.question_id, r.title);
      if (r.topic_id && r.topic_name) l.topic_name(*r.topic_id, *r.topic_name);
    }
    return out;
  });
}

// The language is passed down, so any localisation is left to question_detail and no text is
// replaced here.
Result<stats::QuestionDetail> stats_question_detail(Store& store, const stats::StatsFilter& f,
                                                    std::int64_t question_id, std::optional<std::string_view> lang) {
  return run(store, f, [&](Connection& c) { return stats::question_detail(c, f, question_id, lang); });
}

Result<std::vector<stats::TicketRow>> stats_ticket_verlauf(Store& store, const stats::StatsFilter& f) {
  return run(store, f, [&](Connection& c) { return stats::ticket_history(c, f); });
}

// Looks at the questions placed in the course's sessions, whether or not anyone answered them.
// DISTINCT folds a topic shared by several questions into one id, and questions without a topic
// are skipped. The ids come in no promised order, and a course without sessions gives an empty
// list.
Result<std::vector<std::int64_t>> stats_course_topics(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) -> Result<std::vector<std::int64_t>> {
    return as_result(c.query_column<std::int64_t>(
        "SELECT DISTINCT q.topic_id FROM sessions s JOIN session_questions sq ON sq.session_id = s.id JOIN questions "
        "q ON q.id = sq.question_id WHERE s.course_id = ?1 AND q.topic_id IS NOT NULL",
        course_id));
  });
}

// Has no language parameter, so course names are returned as stored, in the order sorted by those
// names.
Result<stats::StatsCoursesData> stats_courses(Store& store, const stats::StatsFilter& f) {
  return run(store, f, [&](Connection& c) { return stats::courses(c, f); });
}

// Reads under the same store lock that the setter writes under, so the two cannot overlap.
Result<std::int64_t> stats_mindestgroesse(Store& store) {
  return store.with_lock([](Connection& c) -> Result<std::int64_t> { return read_min_group_size(c); });
}

// Passes n on unchanged; whether a value is accepted is decided by write_min_group_size, whose
// result is returned as it is.
Result<std::int64_t> stats_mindestgroesse_set(Store& store, std::int64_t n) {
  return store.with_lock([n](Connection& c) { return write_min_group_size(c, n); });
}

}  // namespace hw::store
