/*
 * Reads a session's answers, decides which of its revealed questions count, and tallies answered
 * and right per participant. A question counts when its type has a key or someone graded an answer
 * by hand, when it is on the requested side of the group split, and when no second round replaces
 * it. Answers loaded once can serve both the tally and the segment lookup; the shorter overload
 * loads them itself.
 */
#include "rohdaten/bilanz.hpp"

#include <optional>
#include <unordered_set>

#include "analyse/analyse.hpp"
#include "json/lenient.hpp"
#include "store/answers/answers.hpp"
#include "question/types.hpp"
#include "store/core/rows.hpp"
#include "store/core/sqlite.hpp"

namespace hw::rohdaten {

using nlohmann::json;
using store::Row;

namespace {

// Tells from the type alone whether there is a key, except for hotspot. A question that fails here
// can still count through a manual grade.
bool has_key(std::optional<question::QuestionType> qtype, const json& options) {
  using T = question::QuestionType;
  if (!qtype) return false;
  switch (*qtype) {
    case T::order:
    case T::cloze:
    case T::numeric:
    case T::formula:
    case T::mc_single:
    case T::mc_multi:
    case T::matching:
      return true;
    case T::hotspot: {
      if (!options.is_object()) return false;
      auto r = options.find("regions");
      // A hotspot has a key only when its options list at least one region.
      return r != options.end() && r->is_array() && !r->empty();
    }
    case T::open:
    case T::estimate:
    case T::poll:
    case T::info:
    case T::poll_multi:
    case T::scale:
    case T::wordcloud:
    case T::ranking:
    case T::budget:
    case T::ideas:
    case T::grid:
      return false;
  }
  return false;
}

}  // namespace

Result<std::vector<CountedAnswer>> load_answers(store::Connection& c, std::int64_t session_id) {
  std::vector<CountedAnswer> out;
  const store::answers::Scope scope{.of = store::answers::Scope::Of::session,
                                    .id = session_id,
                                    .order = store::answers::Scope::Order::asked};
  HW_CHECK(store::answers::each_answer(c, scope, [&](const store::answers::Asked&, store::answers::Answer& r) {
    CountedAnswer a;
    a.session_question_id = r.session_question_id;
    a.session_participant_id = r.session_participant_id;
    // An absent payload becomes JSON null.
    a.payload = r.payload ? std::move(*r.payload) : json();
    a.correct = r.correct();
    a.score = r.score();
    a.time_taken_s = r.time_taken_s;
    if (r.cluster && !r.cluster->empty()) a.cluster = r.cluster;
    out.push_back(std::move(a));
  }));
  return out;
}

Result<GradedCounts> gradable_questions(store::Connection& c, std::int64_t session_id, bool group_questions,
                                        const std::vector<CountedAnswer>& answers) {
  struct Candidate {
    std::int64_t sq_id, question_id, round;
    std::optional<question::QuestionType> type;
    json options;
  };
  std::vector<Candidate> candidates;
  {
    // Only revealed questions that are not excluded become candidates. The enclosing block ends
    // the statement's life before the next queries run.
    HW_TRY(st, c.prepare_cached(
                   "SELECT sq.id, sq.question_id, q.qtype, sq.round, q.options_json FROM session_questions sq "
                   "JOIN questions q ON q.id = sq.question_id WHERE sq.session_id = ?1 "
                   "AND sq.revealed_at IS NOT NULL AND sq.excluded_at IS NULL ORDER BY sq.sort_order, sq.id"));
    st.bind_all(session_id);
    HW_CHECK(store::each_row(st, [&](Row& r) {
      Candidate k;
      k.sq_id = r.i(0);
      k.question_id = r.i(1);
      // An unknown type string leaves this empty, which has_key answers with false.
      k.type = question::parse_type(r.t(2));
      k.round = r.i(3);
      k.options = hw::json::parse_lenient_or(r.t(4), nullptr);
      candidates.push_back(std::move(k));
    }));
  }
  // A single manual grade on an answer that is not excluded makes the whole question gradable, for
  // everyone who answered it.
  HW_TRY(manual, c.query_column<std::int64_t>(
                     "SELECT DISTINCT a.session_question_id FROM answers a JOIN session_questions sq "
                     "ON sq.id = a.session_question_id WHERE sq.session_id = ?1 AND a.grade IS NOT NULL "
                     "AND a.excluded_at IS NULL",
                     session_id));
  // One answer from a client id starting with "group-" puts the whole question on the group side.
  // This query does not look at excluded_at.
  HW_TRY(grouped, c.query_column<std::int64_t>(
                      "SELECT DISTINCT a.session_question_id FROM answers a JOIN session_questions sq "
                      "ON sq.id = a.session_question_id JOIN session_participants sp "
                      "ON sp.id = a.session_participant_id WHERE sq.session_id = ?1 AND sp.client_id LIKE 'group-%'",
                      session_id));
  const std::unordered_set<std::int64_t> manual_set(manual.begin(), manual.end());
  const std::unordered_set<std::int64_t> group_set(grouped.begin(), grouped.end());
  // Collected in a pass of its own, because a first round can come before its second in the sort
  // order. Second rounds that are excluded or not revealed are not among the candidates, so they
  // do not displace the first.
  std::unordered_set<std::int64_t> second_round;
  for (const auto& k : candidates)
    if (k.round == 2) second_round.insert(k.question_id);

  std::unordered_set<std::int64_t> gradable;
  for (const auto& k : candidates) {
    if (!has_key(k.type, k.options) && !manual_set.contains(k.sq_id)) continue;
    if (group_set.contains(k.sq_id) != group_questions) continue;
    // If question 7 ran in rounds 1 and 2, only round 2 counts. This holds even when the group
    // filter above has dropped round 2.
    if (k.round == 1 && second_round.contains(k.question_id)) continue;
    gradable.insert(k.sq_id);
  }
  GradedCounts out;
  // Includes gradable questions that nobody answered.
  out.graded = gradable.size();
  for (const auto& a : answers) {
    if (!gradable.contains(a.session_question_id)) continue;
    // Creates the entry at zero on first use, so participants without an answer to a gradable
    // question are absent from the map.
    auto& n = out.counts[a.session_participant_id];
    ++n.answered;
    // An answer without a verdict compares unequal to true: it counts as answered but not as
    // right. Verdicts of right, wrong and none give 1 right of 3 answered.
    if (a.correct == true) ++n.right;
  }
  return out;
}

Result<GradedCounts> gradable_questions(store::Connection& c, std::int64_t session_id, bool group_questions) {
  HW_TRY(answers, load_answers(c, session_id));
  return gradable_questions(c, session_id, group_questions, answers);
}

Result<std::unordered_map<std::int64_t, std::string>> participant_segments(store::Connection& c,
                                                                           std::int64_t session_id,
                                                                           const std::vector<CountedAnswer>& answers) {
  HW_TRY(questions, analyse::load_session_questions(c, session_id));
  auto seg = analyse::session_segmentation(questions, answers);
  // Having no segmentation is a normal result and gives an empty map, not an error.
  if (!seg) return std::unordered_map<std::int64_t, std::string>{};
  return std::move(seg->by_participant);
}

}  // namespace hw::rohdaten
