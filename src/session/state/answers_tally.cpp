#include "session/state/answers_tally.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "question/analysis.hpp"
#include "question/answer.hpp"
#include "question/types.hpp"
#include "session/state/state.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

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

ChoiceTally empty_choices(const LiveQuestion& q, question::QuestionType type) {
  ChoiceTally t;
  if (const json* ch = member(q.options, "choices"); ch != nullptr && ch->is_array())
    for (const auto& c : *ch)
      if (const json* id = member(c, "id"); id != nullptr && id->is_string()) t.ids.push_back(id->get<std::string>());
  t.keys = text_elements(member(q.options, "correct"));
  const json* aon = member(q.options, "all_or_nothing");
  t.all_or_nothing = type == question::QuestionType::mc_multi && aon != nullptr && *aon == json(true);
  t.counts.assign(t.ids.size(), 0);
  return t;
}

// An id outside the list counts nowhere, a listed id at every place it is listed;
// an answer counts for the score when the question has a key, it picked something
// and it is not the plenum's.
void count_choices(ChoiceTally& t, const LiveQuestion& q, question::QuestionType type, std::string_view answerer,
                   const json& payload, int sign) {
  if (is_group_id(answerer)) t.grouped += static_cast<std::uint64_t>(sign);
  const auto picked = question::answer_ids(type, payload);
  if (!picked) return;
  for (const auto& id : *picked)
    for (std::size_t i = 0; i < t.ids.size(); ++i)
      if (t.ids[i] == id) t.counts[i] += static_cast<std::uint32_t>(sign);
  if (t.keys.empty() || answerer == "plenum" || picked->empty()) return;
  t.graded += static_cast<std::uint64_t>(sign);
  std::int64_t units = 0;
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

void count_into(QuestionTally& t, const LiveQuestion& q, std::string_view answerer, const json& payload, int sign) {
  t.answers += static_cast<std::uint64_t>(sign);
  if (!t.choices) return;
  if (const auto type = question::parse_type(q.qtype)) count_choices(*t.choices, q, *type, answerer, payload, sign);
}

}  // namespace

const QuestionTally& AnswerTallies::of(const SessionState& s, const LiveQuestion& q) const {
  auto [it, fresh] = by_question_.try_emplace(q.sq_id);
  QuestionTally& t = it->second;
  if (!fresh) return t;
  if (const auto type = question::parse_type(q.qtype); type && is_choice_kind(*type)) t.choices = empty_choices(q, *type);
  for (const auto& [id, p] : s.participants)
    if (auto a = p.answers.find(q.sq_id); a != p.answers.end()) count_into(t, q, id, a->second, +1);
  return t;
}

void AnswerTallies::count(const SessionState& s, std::string_view answerer, std::int64_t sq_id, const json& payload,
                          int sign) {
  auto it = by_question_.find(sq_id);
  if (it == by_question_.end()) return;
  const LiveQuestion* q = s.question(sq_id);
  if (q == nullptr) {
    by_question_.erase(it);
    return;
  }
  count_into(it->second, *q, answerer, payload, sign);
}

}  // namespace hw::session
