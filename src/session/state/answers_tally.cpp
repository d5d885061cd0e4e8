/*
 * Counts live answers into one tally per question, so results can be read without going through
 * the participants again. The first request for a question builds its empty tally from the options
 * and adds the answers already stored; later requests return the kept one. After that, each answer
 * that enters or leaves passes through the same counting code with sign +1 or -1. Taking an answer
 * back must therefore be given the same answerer and payload that were added, or the numbers drift
 * from what a recount would give.
 */
#include "session/state/answers_tally.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "question/analysis.hpp"
#include "question/answer.hpp"
#include "question/cloze.hpp"
#include "question/types.hpp"
#include "session/state/state.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

using hw::json::member;

// Elements that are not strings are skipped, so the result can be shorter than the array; a null
// pointer or a value that is no array gives an empty list.
std::vector<std::string> text_elements(const json* arr) {
  std::vector<std::string> out;
  if (arr == nullptr || !arr->is_array()) return out;
  for (const auto& e : *arr)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool is_choice_kind(question::QuestionType t) {
  using enum question::QuestionType;
  return t == mc_single || t == mc_multi || t == poll || t == poll_multi;
}

bool is_group_id(std::string_view id) { return id.size() >= 6 && id.starts_with("group-"); }

// The option lists are copied when the tally is built, so a later change of the options does not
// reach a tally that already exists.
ChoiceTally empty_choices(const LiveQuestion& q, question::QuestionType type) {
  ChoiceTally t;
  if (const json* ch = member(q.options, "choices"); ch != nullptr && ch->is_array())
    for (const auto& c : *ch)
      if (const json* id = member(c, "id"); id != nullptr && id->is_string()) t.ids.push_back(id->get<std::string>());
  t.keys = text_elements(member(q.options, "correct"));
  const json* aon = member(q.options, "all_or_nothing");
  // Only the JSON value true switches this on; a number or a string in its place leaves partial
  // credit in force.
  t.all_or_nothing = type == question::QuestionType::mc_multi && aon != nullptr && *aon == json(true);
  // One counter per listed id, which lets count_choices use the same index for both vectors.
  t.counts.assign(t.ids.size(), 0);
  return t;
}

// An id outside the list counts nowhere, a listed id at every place it is listed;
// an answer counts for the score when the question has a key, it picked something
// and it is not the plenum's.
void count_choices(ChoiceTally& t, const LiveQuestion& q, question::QuestionType type, std::string_view answerer,
                   const json& payload, int sign) {
  // This stands before the payload is read, so a group slot's answer is included even when no
  // picked ids can be got from it.
  if (is_group_id(answerer)) t.grouped += static_cast<std::uint64_t>(sign);
  const auto picked = question::answer_ids(type, payload);
  if (!picked) return;
  for (const auto& id : *picked)
    for (std::size_t i = 0; i < t.ids.size(); ++i)
      if (t.ids[i] == id) t.counts[i] += static_cast<std::uint32_t>(sign);
  if (t.keys.empty() || answerer == "plenum" || picked->empty()) return;
  t.graded += static_cast<std::uint64_t>(sign);
  std::int64_t units = 0;
  // With three keys, full credit is 3 units. Under partial credit each wrong pick cancels a right
  // one and the result stops at zero: two right and one wrong give 1 unit, a third of the score,
  // and one right with two wrong give 0.
  if (t.all_or_nothing) {
    if (analysis::auto_correct(q.qtype, q.options, q.body_md, payload) == std::optional<bool>(true))
      units = static_cast<std::int64_t>(t.keys.size());
  } else {
    std::size_t right = 0;
    for (const auto& c : *picked)
      if (std::find(t.keys.begin(), t.keys.end(), c) != t.keys.end()) ++right;
    const std::size_t wrong = picked->size() - right;
    if (right > wrong) units = static_cast<std::int64_t>(right - wrong);
  }
  t.right_units += sign * units;
}

// Builds the zero state that CountKind later dispatches on, so the alternative chosen here decides
// which overload counts the answers.
KindTally empty_kind(const LiveQuestion& q, question::QuestionType type) {
  using enum question::QuestionType;
  switch (type) {
    case numeric:
    case estimate: return NumberTally{};
    case order: return OrderTally{text_elements(member(q.options, "correct_order")), 0, 0};
    case matching: {
      MatchingTally t;
      if (const json* it = member(q.options, "items"); it != nullptr && it->is_array())
        for (const auto& e : *it) {
          const json* id = member(e, "id");
          const json* cat = member(e, "category");
          if (id != nullptr && id->is_string() && cat != nullptr && cat->is_string())
            t.items.emplace_back(id->get<std::string>(), cat->get<std::string>());
        }
      return t;
    }
    case cloze: {
      ClozeTally t;
      // One list of accepted solutions per gap, in gap order; right_per_gap gets the same length
      // and is indexed alongside it.
      for (auto& g : cloze::gaps(cloze::cloze_body(q.body_md, q.i18n))) t.solutions.push_back(std::move(g.solutions));
      t.right_per_gap.assign(t.solutions.size(), 0);
      return t;
    }
    case info: return AckTally{};
    case scale: return ScaleTally(q.options);
    case wordcloud: return WordTally();
    case ideas: return IdeasTally(q.sq_id);
    case hotspot: return HotspotTally(q.options);
    case grid: return GridTally(q.options);
    case ranking: return RankingTally(q.options);
    case budget: return BudgetTally(q.options);
    case formula: return FormulaTally();
    // The choice types are counted per choice, open answers only by number.
    case open:
    case mc_single:
    case mc_multi:
    case poll:
    case poll_multi: return std::monostate{};
  }
  return std::monostate{};
}

// Casting -1 gives the largest 64-bit value, and unsigned addition wraps around, so 5 plus that
// value is 4. This holds as long as each removal follows a matching addition.
void add(std::uint64_t& n, int sign) { n += static_cast<std::uint64_t>(sign); }

struct CountKind {
  std::string_view answerer;
  const json& payload;
  int sign;

  void operator()(std::monostate) const {}
  void operator()(NumberTally& t) const {
    const json* v = member(payload, "value");
    // The same test guards adding and removing, so a payload without a number leaves the map alone
    // both ways.
    if (v == nullptr || !v->is_number()) return;
    if (sign > 0) t.values.insert_or_assign(std::string(answerer), v->get<double>());
    else if (auto it = t.values.find(answerer); it != t.values.end()) t.values.erase(it);
  }
  void operator()(OrderTally& t) const {
    const json* o = member(payload, "order");
    if (o == nullptr) return;
    add(t.count, sign);
    if (text_elements(o) == t.key) add(t.right, sign);
  }
  void operator()(MatchingTally& t) const {
    const json* assign = member(payload, "assign");
    if (assign == nullptr || !assign->is_object()) return;
    add(t.count, sign);
    // With no items nobody can have placed all of them right, so such an answer raises only the
    // count.
    bool all = !t.items.empty();
    for (const auto& [id, cat] : t.items) {
      const json* v = member(*assign, id.c_str());
      if (v == nullptr || !v->is_string()) {
        all = false;
        continue;
      }
      const auto& chosen = v->get_ref<const std::string&>();
      auto& row = t.matrix[id];
      auto& cell = row[chosen];
      add(cell, sign);
      // Cells and rows that fall to zero are dropped, so the matrix looks as if the answer had
      // never been counted. The row goes last because the cell lives inside it.
      if (cell == 0) row.erase(chosen);
      if (row.empty()) t.matrix.erase(id);
      if (chosen != cat) all = false;
    }
    if (all) add(t.right, sign);
  }
  void operator()(ClozeTally& t) const {
    const json* g = member(payload, "gaps");
    if (g == nullptr || !g->is_array()) return;
    add(t.count, sign);
    bool all = !t.solutions.empty();
    for (std::size_t i = 0; i < t.solutions.size(); ++i) {
      std::string text;
      // A gap that is missing from the payload or is no string is graded as empty text, so a short
      // list still gets a verdict for every gap.
      if (i < g->size() && (*g)[i].is_string()) text = (*g)[i].get<std::string>();
      if (cloze::answer_matches(text, t.solutions[i])) add(t.right_per_gap[i], sign);
      else all = false;
    }
    if (all) add(t.right, sign);
  }
  void operator()(AckTally& t) const {
    const json* ack = member(payload, "ack");
    if (ack == nullptr || *ack != json(true)) return;
    add(t.acks, sign);
    if (const json* yes = member(payload, "yes"); yes != nullptr && *yes == json(true)) add(t.yes, sign);
  }
  // Takes the tallies that bring their own count method. Overload resolution prefers the plain
  // overloads above, so those kinds do not end up here.
  template <class Kind>
  void operator()(Kind& t) const {
    t.count(answerer, payload, sign);
  }
};

// The total rises for every stored answer, even one whose payload the kind's counting skips. For
// choice questions the kind stays at monostate and the visit does nothing.
void count_into(QuestionTally& t, const LiveQuestion& q, std::string_view answerer, const json& payload, int sign) {
  t.answers += static_cast<std::uint64_t>(sign);
  std::visit(CountKind{answerer, payload, sign}, t.kind);
  if (!t.choices) return;
  count_choices(*t.choices, q, q.qtype, answerer, payload, sign);
}

}  // namespace

const QuestionTally& AnswerTallies::of(const SessionState& s, const LiveQuestion& q) const {
  // try_emplace both looks up and reserves the entry; only a fresh one is filled. The returned
  // reference stays valid until the entry is erased or the tallies are cleared, since growth of an
  // unordered_map does not move its elements.
  auto [it, fresh] = by_question_.try_emplace(q.sq_id);
  QuestionTally& t = it->second;
  if (!fresh) return t;
  if (is_choice_kind(q.qtype)) t.choices = empty_choices(q, q.qtype);
  else t.kind = empty_kind(q, q.qtype);
  for (const auto& [id, p] : s.participants)
    if (auto a = p.answers.find(q.sq_id); a != p.answers.end()) count_into(t, q, id, a->second, +1);
  return t;
}

void AnswerTallies::count(const SessionState& s, std::string_view answerer, std::int64_t sq_id, const json& payload,
                          int sign) {
  auto it = by_question_.find(sq_id);
  // A question without a tally needs no update, because building one reads the answers from the
  // state.
  if (it == by_question_.end()) return;
  const LiveQuestion* q = s.question(sq_id);
  // The question is gone from the state, so its tally is dropped instead of updated.
  if (q == nullptr) {
    by_question_.erase(it);
    return;
  }
  count_into(it->second, *q, answerer, payload, sign);
}

}  // namespace hw::session
