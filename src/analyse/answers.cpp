// Every answer to one asked question, as the archive lists it.
#include "analyse/analyse.hpp"
#include "question/sketch.hpp"
#include "rohdaten/antworttext.hpp"
#include "session/results.hpp"
#include "store/answers/answers.hpp"
#include "store/core/store.hpp"
#include "store/questions/loc.hpp"
#include "upload/upload.hpp"

namespace hw::analyse {

using nlohmann::json;

Result<std::vector<AnswerRow>> answer_rows(store::Connection& conn, std::int64_t session_question_id,
                                           std::optional<std::string_view> lang) {
  // Without this lookup an unknown id would give an empty list, the same as a question that nobody
  // has answered.
  HW_TRY(known, conn.query_value<std::int64_t>(
                    "SELECT 1 FROM session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1",
                    session_question_id));
  if (!known) return fail(AppError::not_found());
  // The options callback below holds this by reference, so it has to outlive the each_answer call.
  store::loc::Loc l(conn, lang);
  // The scope alone settles which answers come and in what order: nothing is filtered or sorted
  // further down, and excluded answers stay in, marked by their own flag.
  store::answers::Scope scope{.of = store::answers::Scope::Of::asked_question,
                              .id = session_question_id,
                              .counted = false,
                              .order = store::answers::Scope::Order::participant_label};
  // The answers are graded, and shown, against the options in the page's language.
  scope.options = [&](std::int64_t question_id, json base) { return l.question_options(question_id, base); };
  std::vector<AnswerRow> out;
  // Stands in for the payload of an answer that has none, so the helpers below can take a JSON
  // reference in either case.
  const json none;
  HW_CHECK(store::answers::each_answer(conn, scope, [&](const store::answers::Asked& q, store::answers::Answer& r) {
    const auto type = q.grader.type();
    const json& options = q.grader.options();
    const json& payload = r.payload ? *r.payload : none;
    AnswerRow a;
    a.session_participant_id = r.session_participant_id;
    a.label = r.label;
    a.grade = r.grade;
    a.cluster = r.cluster.value_or("");
    a.grade_comment = r.grade_comment.value_or("");
    a.time_taken_s = r.time_taken_s;
    a.submitted_at = r.submitted_at;
    a.excluded = r.excluded;
    // The automatic verdict is kept beside the one from correct(), so a reader of the row can see
    // where the two differ.
    a.auto_correct = r.automatic.correct;
    a.correct = r.correct();
    a.answer_md = rohdaten::answer_to_text(type, options, payload);
    if (const json* sketch = sketch::has_strokes(payload)) a.sketch = *sketch;
    if (payload.is_object())
      if (auto f = payload.find("file"); f != payload.end() && f->is_object()) a.file = *f;
    // Index 0 is left out because the row has its own field for the first file. With three files
    // more_files holds two; with one or none it stays unset rather than becoming an empty list.
    const auto files = upload::payload_files(payload);
    if (files.size() > 1) {
      a.more_files.emplace();
      for (std::size_t i = 1; i < files.size(); ++i) a.more_files->push_back(*files[i]);
    }
    // The type is tested first, so the comparison with the accepted texts runs for open questions
    // only.
    a.variant = type == question::QuestionType::open && session::text_matches_accept(options, payload);
    out.push_back(std::move(a));
  }));
  return out;
}

Result<std::vector<AnswerRow>> analysis_answers(store::Store& store, std::int64_t session_question_id,
                                                std::optional<std::string_view> lang) {
  return store.with_lock([&](store::Connection& c) { return answer_rows(c, session_question_id, lang); });
}

}  // namespace hw::analyse
