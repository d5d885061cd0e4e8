// Every answer to one asked question, as the archive lists it.
#include "analyse/analyse.hpp"
#include "json/lenient.hpp"
#include "question/analysis.hpp"
#include "question/sketch.hpp"
#include "rohdaten/antworttext.hpp"
#include "session/results.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/questions/loc.hpp"
#include "upload/upload.hpp"

namespace hw::analyse {

using nlohmann::json;

Result<std::vector<AnswerRow>> answer_rows(store::Connection& conn, std::int64_t session_question_id,
                                           std::optional<std::string_view> lang) {
  HW_TRY(st, conn.prepare("SELECT q.qtype, q.options_json, hw_cloze_body(q.body_md, q.i18n_json), q.id FROM "
                          "session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1"));
  st.bind(1, session_question_id);
  HW_TRY(has, st.step());
  if (!has) return fail(AppError::not_found());
  HW_TRY(head, st.read_row<std::string, std::string, std::string, std::int64_t>());
  st = store::Statement();
  const auto& [qtype, options_json, cloze_body, question_id] = head;
  const auto type = question::parse_type(qtype);
  auto base = ::hw::json::parse_lenient_or(options_json, nullptr);
  store::loc::Loc l(conn, lang);
  const json options = l.question_options(question_id, base);

  HW_TRY(rows, conn.prepare(
                   "SELECT a.session_participant_id, sp.display_label, a.payload_json, a.grade, a.cluster, "
                   "a.grade_comment, a.time_taken_s, a.submitted_at, a.excluded_at IS NOT NULL FROM answers a JOIN "
                   "session_participants sp ON sp.id = a.session_participant_id WHERE a.session_question_id = ?1 "
                   "ORDER BY sp.display_label COLLATE HW_NAME, a.id"));
  rows.bind(1, session_question_id);
  std::vector<AnswerRow> out;
  HW_CHECK(store::each_row(rows, [&](store::Row& r) {
    AnswerRow a;
    a.session_participant_id = r.i(0);
    a.label = r.t(1);
    json payload = ::hw::json::parse_lenient_or(r.raw_text(2), nullptr);
    a.grade = r.oi(3);
    a.cluster = r.get<std::optional<std::string>>(4).value_or("");
    a.grade_comment = r.get<std::optional<std::string>>(5).value_or("");
    a.time_taken_s = r.get<std::optional<double>>(6);
    a.submitted_at = r.t(7);
    a.excluded = r.b(8);
    a.auto_correct = analysis::auto_correct(qtype, options, cloze_body, payload);
    a.correct = a.grade ? std::optional<bool>(*a.grade >= 100) : a.auto_correct;
    a.answer_md = rohdaten::answer_to_text(type, options, payload);
    if (const json* sketch = sketch::has_strokes(payload)) a.sketch = *sketch;
    if (payload.is_object())
      if (auto f = payload.find("file"); f != payload.end() && f->is_object()) a.file = *f;
    const auto files = upload::payload_files(payload);
    if (files.size() > 1) {
      a.more_files.emplace();
      for (std::size_t i = 1; i < files.size(); ++i) a.more_files->push_back(*files[i]);
    }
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
