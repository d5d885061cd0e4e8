// One question over time: a point per finished session with its answers and, by type,
// the share right or the median of the numbers given.
#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "json/lenient.hpp"
#include "analyse/analyse.hpp"
#include "question/analysis.hpp"
#include "question/answer.hpp"
#include "session/state/state.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/questions/loc.hpp"

namespace hw::analyse {

namespace {


Measure measure_of(std::optional<question::QuestionType> t, const nlohmann::json& options) {
  using T = question::QuestionType;
  if (!t) return Measure::none;
  switch (*t) {
    case T::mc_single:
    case T::mc_multi:
    case T::matching:
    case T::order:
    case T::cloze:
    case T::numeric:
    case T::formula:
    case T::info:
      return Measure::p;
    case T::hotspot:
      return question::hotspot_regions(options).empty() ? Measure::none : Measure::p;
    case T::estimate:
      return Measure::median;
    case T::scale:
      return session::scale_statements(options).empty() ? Measure::median : Measure::none;
    case T::open:
    case T::poll:
    case T::poll_multi:
    case T::wordcloud:
    case T::ranking:
    case T::budget:
    case T::ideas:
    case T::grid:
      return Measure::none;
  }
  return Measure::none;
}

}  // namespace

Result<Longitudinal> longitudinal(store::Connection& conn, std::int64_t question_id) {
  using namespace store;
  HW_TRY(st, conn.prepare("SELECT qtype, options_json, hw_cloze_body(body_md, i18n_json) FROM questions WHERE id = ?1"));
  st.bind(1, question_id);
  HW_TRY(has, st.step());
  if (!has) return fail(AppError::db(DbError{101, "query returned no rows"}));
  HW_TRY(qtype, st.read<std::string>(0));
  const nlohmann::json options = ::hw::json::parse_lenient_or(st.text_view(1), nullptr);
  const std::string cloze_body(st.text_view(2));
  st = Statement();

  Longitudinal out;
  out.measure = measure_of(question::parse_type(qtype), options);
  if (out.measure == Measure::median)
    if (auto it = options.is_object() ? options.find("unit") : options.end(); it != options.end() && it->is_string())
      out.unit = it->get<std::string>();

  struct Acc {
    LongitudinalPoint point;
    std::int64_t right = 0;
    std::vector<double> numbers;
  };
  std::vector<Acc> sessions;
  std::unordered_map<std::int64_t, std::size_t> index;
  HW_TRY(rows, conn.prepare(
                   "SELECT s.id, s.started_at, a.payload_json, a.grade FROM answers a JOIN session_questions sq ON "
                   "sq.id = a.session_question_id JOIN sessions s ON s.id = sq.session_id JOIN session_participants sp "
                   "ON sp.id = a.session_participant_id WHERE sq.question_id = ?1 AND s.probe = 0 AND s.ended_at IS NOT "
                   "NULL AND sp.client_id <> 'plenum' AND sq.excluded_at IS NULL AND a.excluded_at IS NULL ORDER BY "
                   "s.started_at, s.id"));
  rows.bind(1, question_id);
  HW_CHECK(each_row(rows, [&](Row& r) {
    const auto sid = r.i(0);
    auto started = r.t(1);
    const auto grade = r.oi(3);
    if (!r.ok()) return;
    const nlohmann::json payload = ::hw::json::parse_lenient_or(r.raw_text(2), nullptr);
    const std::optional<bool> verdict =
        grade ? std::optional<bool>(*grade >= 100) : analysis::auto_correct(qtype, options, cloze_body, payload);
    auto [it, fresh] = index.try_emplace(sid, sessions.size());
    if (fresh) sessions.push_back({{sid, std::move(started), 0, std::nullopt, std::nullopt}, 0, {}});
    Acc& s = sessions[it->second];
    ++s.point.n;
    s.right += verdict.value_or(false) ? 1 : 0;
    if (out.measure == Measure::median && payload.is_object())
      if (auto v = payload.find("value"); v != payload.end() && v->is_number()) s.numbers.push_back(v->get<double>());
  }));
  for (auto& s : sessions) {
    if (out.measure == Measure::p) s.point.p = static_cast<double>(s.right) / static_cast<double>(s.point.n);
    s.point.median = analysis::median(std::move(s.numbers));
    out.points.push_back(std::move(s.point));
  }
  return out;
}

Result<Longitudinal> analysis_longitudinal(store::Store& store, std::int64_t question_id,
                                           std::optional<std::string_view> lang) {
  return store.with_lock([&](store::Connection& c) -> Result<Longitudinal> {
    HW_TRY(out, longitudinal(c, question_id));
    if (!out.unit.empty()) {
      store::loc::Loc l(c, lang);
      const auto localised = l.question_options(question_id, nlohmann::json{{"unit", out.unit}});
      if (auto it = localised.find("unit"); it != localised.end() && it->is_string()) out.unit = it->get<std::string>();
    }
    return out;
  });
}

}  // namespace hw::analyse
