/*
 * Assembles the JSON object a lecturer sees for one question, either with its result or as a
 * preview. Session questions go straight to `review_data`; archived ones are first wrapped in a
 * throwaway one-question session filled with the stored answers, so both get their chart from the
 * same `live_result` call. `question_preview` needs no session and writes a constant chart. The
 * two `describe` functions repeat the builders' keys and value types by hand, so a key added,
 * dropped or retyped in a builder has to change there too.
 */
#include "session/review.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "question/cloze.hpp"
#include "json/write.hpp"
#include "question/types.hpp"
#include "session/protocol_types.hpp"
#include "session/state/state.hpp"
#include "util/decimal.hpp"

namespace hw::session {

using nlohmann::json;

namespace {

// Only cloze bodies are rewritten; for the other types the Markdown is copied unchanged.
std::string shown_body(question::QuestionType qtype, std::string_view body_md) {
  return qtype == question::QuestionType::cloze ? cloze::participant_body(body_md) : std::string(body_md);
}

// `archive_review_data` files its answers under the same number 1 that is set as `sq_id` here, so
// the two must change together.
LiveQuestion lone_question(question::QuestionType qtype, std::string_view title, std::string_view body_md,
                           const json& options, std::string_view solution_md, json i18n) {
  LiveQuestion q;
  q.sq_id = 1;
  q.round = 1;
  q.qtype = qtype;
  q.title = std::string(title);
  q.body_md = std::string(body_md);
  q.options = options;
  q.solution_md = std::string(solution_md);
  q.i18n = std::move(i18n);
  return q;
}

}  // namespace

// `chart` and `solution_sent` are looked up in `state` by `q.sq_id`, while the texts and options
// come from `q` itself, so `q` has to be a question of that state.
json review_data(const SessionState& state, const LiveQuestion& q) {
  return json{{"body_md", shown_body(q.qtype, q.body_md)},
              {"chart", state.live_result(q.sq_id)},
              {"i18n", participant_i18n(q, true)},
              {"lang", state.question_lang},
              {"options", q.options},
              {"qtype", question::name(q.qtype)},
              {"round", q.round},
              {"solution_md", q.solution_md},
              {"solution_sent", state.solution_sent.contains(q.sq_id)},
              {"sq_id", q.sq_id},
              {"title", q.title}};
}

json archive_review_data(question::QuestionType qtype, std::string_view title, std::string_view body_md,
                         const json& options, std::string_view solution_md, const std::vector<json>& answers) {
  std::vector<LiveQuestion> qs;
  qs.push_back(lone_question(qtype, title, body_md, options, solution_md, nullptr));
  SessionState s = SessionState::create("", std::move(qs));
  // The stand-in participants only carry answers for the chart. They are put in
  // directly: drawing a personal code for each would stall once the few
  // thousand codes run out, and nothing here shows a code.
  s.participants.reserve(answers.size());
  // The index makes each id distinct, so `emplace` drops no answer, and equal payloads still count
  // as separate participants.
  for (std::size_t k = 0; k < answers.size(); ++k) {
    std::string id = "a" + util::decimal(k);
    LiveParticipant p;
    p.client_id = id;
    p.label = default_label(s.next_guest_number);
    // The counter stops at UINT32_MAX instead of wrapping to 0; from there on, participants are
    // labelled from the same number.
    if (s.next_guest_number < UINT32_MAX) ++s.next_guest_number;
    p.connected = true;
    p.answers[1] = answers[k];
    s.participants.emplace(std::move(id), std::move(p));
  }
  // `qs` was moved into the session, so the question is reached through `s` from here on.
  s.questions.front().status = QuestionStatus::closed;
  return review_data(s, s.questions.front());
}

// `lone_question` sets `sq_id` to 1, but the result writes a literal 0. Unlike a review it has no
// `lang` or `round`.
json question_preview(question::QuestionType qtype, std::string_view title, std::string_view body_md,
                      const json& options, std::string_view solution_md, const json& i18n) {
  const LiveQuestion q = lone_question(qtype, title, body_md, options, solution_md, i18n);
  return json{{"body_md", shown_body(q.qtype, q.body_md)},
              {"chart", json{{"kind", "none"}}},
              {"i18n", participant_i18n(q, true)},
              {"options", participant_options(q, false)},
              {"preview", true},
              {"qtype", question::name(q.qtype)},
              {"solution_md", q.solution_md},
              {"solution_sent", false},
              {"sq_id", 0},
              {"title", q.title}};
}

hw::json::Type ReviewShape::describe(hw::json::Schema& s) {
  using hw::json::key;
  return hw::json::shape_record(
      s, "ReviewData",
      {key<std::string>("body_md"), key<json>("chart"), key<json>("i18n"), key<std::string>("lang"),
       key<json>("options"), key<QuestionTypeName>("qtype"), key<std::int64_t>("round"), key<std::string>("solution_md"),
       key<bool>("solution_sent"), key<std::int64_t>("sq_id"), key<std::string>("title")});
}

hw::json::Type PreviewShape::describe(hw::json::Schema& s) {
  using hw::json::key;
  // Pins `kind` to the one value `question_preview` writes, whereas `ReviewData` leaves `chart` as
  // free JSON.
  struct NoChart {
    static hw::json::Type describe(hw::json::Schema& s) {
      return hw::json::shape_record(s, "NoChart", {key<hw::json::OneOf<"none">>("kind")});
    }
  };
  return hw::json::shape_record(
      s, "PreviewData",
      {key<std::string>("body_md"), key<NoChart>("chart"), key<json>("i18n"), key<json>("options"),
       key<bool>("preview"), key<QuestionTypeName>("qtype"), key<std::string>("solution_md"),
       key<bool>("solution_sent"), key<std::int64_t>("sq_id"), key<std::string>("title")});
}

}  // namespace hw::session
