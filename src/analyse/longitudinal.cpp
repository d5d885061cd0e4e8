// One question over time: a point per finished session with its answers and, by type,
// the share right or the median of the numbers given.
#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "json/lenient.hpp"
#include "analyse/analyse.hpp"
#include "question/analysis.hpp"
#include "store/answers/answers.hpp"
#include "question/answer.hpp"
#include "session/state/state.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/questions/loc.hpp"

namespace hw::analyse {

namespace {


// Chooses by type which figure the points carry. Hotspot and scale depend on their options as
// well: a hotspot without regions has no measure, and a scale gets a median only when it has no
// separate statements.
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
  // The switch has no default, so compilers can warn when a new type is not handled; this line
  // catches values outside the enumerators.
  return Measure::none;
}

}  // namespace

// Reads the question's type and options to settle the measure, then runs once through all its
// answers, collecting per session, and finally turns each collection into a point. An unknown
// question id is an error, whereas a question without answers gives an empty list of points.
Result<Longitudinal> longitudinal(store::Connection& conn, std::int64_t question_id) {
  using namespace store;
  HW_TRY(st, conn.prepare("SELECT qtype, options_json FROM questions WHERE id = ?1"));
  st.bind(1, question_id);
  HW_TRY(has, st.step());
  if (!has) return fail(AppError::db(DbError{101, "query returned no rows"}));
  HW_TRY(qtype, st.read<std::string>(0));
  const nlohmann::json options = ::hw::json::parse_lenient_or(st.text_view(1), nullptr);
  // Releases the first query before the answers are read. The type and the parsed options must
  // already be taken out, as the text view belongs to the statement.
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
  // Maps a session id to its position in `sessions`. Positions stay valid when the vector grows,
  // while pointers would not.
  std::unordered_map<std::int64_t, std::size_t> index;
  const answers::Scope scope{.of = answers::Scope::Of::question,
                             .id = question_id,
                             .order = answers::Scope::Order::session_start};
  HW_CHECK(answers::each_answer(conn, scope, [&](const answers::Asked& q, answers::Answer& a) {
    // The current size is the position a new session will get. Sessions are appended at their
    // first answer, so the points follow the order the scope asks for.
    auto [it, fresh] = index.try_emplace(q.session_id, sessions.size());
    if (fresh) sessions.push_back({{q.session_id, q.session_started_at, 0, std::nullopt, std::nullopt}, 0, {}});
    Acc& s = sessions[it->second];
    ++s.point.n;
    s.right += a.correct().value_or(false) ? 1 : 0;
    // An answer without a numeric "value" still counts in n but adds nothing to the median.
    if (out.measure == Measure::median && a.payload && a.payload->is_object())
      if (auto v = a.payload->find("value"); v != a.payload->end() && v->is_number())
        s.numbers.push_back(v->get<double>());
  }));
  for (auto& s : sessions) {
    // A session exists here only because an answer created it, so n is at least 1. With 12 right
    // out of 20 the share is 0.6.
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
    // The unit is wrapped in a small options object because the localisation works on options. If
    // the result holds no string "unit", the stored one remains.
    if (!out.unit.empty()) {
      store::loc::Loc l(c, lang);
      const auto localised = l.question_options(question_id, nlohmann::json{{"unit", out.unit}});
      if (auto it = localised.find("unit"); it != localised.end() && it->is_string()) out.unit = it->get<std::string>();
    }
    return out;
  });
}

}  // namespace hw::analyse
