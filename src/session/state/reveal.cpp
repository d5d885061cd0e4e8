/*
 * Derives what goes with a revealed question: explanations and solution texts as JSON, whether a
 * question belongs to the reveal on show, and the answers given by a client's group. The JSON
 * builders return null instead of an empty object, so one check tells the caller that there is
 * nothing to show. They do not look at the question's status; when to send their result is the
 * caller's decision.
 */
#include <algorithm>

#include "session/state/answer_texts.hpp"
#include "session/state/state.hpp"
#include "text/text.hpp"

namespace hw::session {

using nlohmann::json;

json explanation_object(const json& options) {
  if (!options.is_object()) return nullptr;
  auto it = options.find("choices");
  if (it == options.end() || !it->is_array()) return nullptr;
  json out = json::object();
  for (const auto& c : *it)
    if (auto pair = explanation_pair(c)) out[pair->first] = pair->second;
  return out.empty() ? json(nullptr) : out;
}

json SessionState::solution_choices(std::int64_t sq_id) const {
  const LiveQuestion* q = question(sq_id);
  return q ? explanation_object(q->options) : json(nullptr);
}

// Keeps the keys of `i18n` and drops each entry left without a solution or explanation; a blank
// `solution_md` alone therefore yields null.
json SessionState::solution_payload(std::int64_t sq_id) const {
  const LiveQuestion* q = question(sq_id);
  if (!q || !q->i18n.is_object()) return nullptr;
  json out = json::object();
  for (auto it = q->i18n.begin(); it != q->i18n.end(); ++it) {
    const json& v = it.value();
    json entry = json::object();
    if (v.is_object()) {
      auto sol = v.find("solution_md");
      // The string test must come first, since `get_ref` throws on another JSON type.
      if (sol != v.end() && sol->is_string() && !text::is_blank(sol->get_ref<const std::string&>()))
        entry["solution_md"] = *sol;
      auto opts = v.find("options_json");
      if (opts != v.end())
        if (json e = explanation_object(*opts); !e.is_null()) entry["explain"] = std::move(e);
    }
    if (!entry.empty()) out[it.key()] = std::move(entry);
  }
  return out.empty() ? json(nullptr) : out;
}

// An open question, another question closed but not yet revealed, or a dismissed discussion each
// hide the reveal, so these checks precede the choice of question.
bool SessionState::is_shown_reveal(std::int64_t sq_id) const {
  for (const auto& q : questions)
    if (q.status == QuestionStatus::open) return false;
  if (last_closed)
    if (const LiveQuestion* lc = question(*last_closed);
        lc && lc->sq_id != sq_id && lc->status == QuestionStatus::closed)
      return false;
  if (discussion_dismissed) return false;
  const LiveQuestion* r = nullptr;
  // The stored choice holds only while that question is still revealed; otherwise the last
  // revealed one in the order of `questions` is taken.
  if (shown_reveal)
    if (const LiveQuestion* x = question(*shown_reveal); x && x->status == QuestionStatus::revealed) r = x;
  if (!r)
    for (const auto& q : questions)
      if (q.status == QuestionStatus::revealed) r = &q;
  if (!r) return false;
  if (r->sq_id == sq_id) return true;
  const LiveQuestion* other = question(sq_id);
  // Revealed questions of one complex are shown together: with 4 and 5 in the same complex and 5
  // on show, 4 passes too.
  return r->complex_id && other && other->status == QuestionStatus::revealed && other->complex_id == r->complex_id;
}

std::vector<GroupAnswerMsg> SessionState::group_answers_for(std::string_view client_id) const {
  std::vector<GroupAnswerMsg> out;
  if (!group_phase) return out;
  const LiveGroup* mine = nullptr;
  for (const auto& g : group_phase->groups)
    if (std::find(g.member_ids.begin(), g.member_ids.end(), client_id) != g.member_ids.end()) {
      mine = &g;
      break;
    }
  if (!mine) return out;
  // The group's slot doubles as the client id of a participant row that holds the group's answers.
  auto pseudo = participants.find(mine->slot);
  if (pseudo == participants.end()) return out;
  for (const auto& [sq, payload] : pseudo->second.answers) {
    GroupAnswerMsg m;
    m.sq_id = sq;
    m.payload = RawJson::of(payload);
    // `by` stays unset when no author is recorded for this slot and question.
    if (auto by = group_answers.find(group_answer_key(mine->slot, sq)); by != group_answers.end())
      m.by = by->second.second;
    out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(), [](const GroupAnswerMsg& a, const GroupAnswerMsg& b) { return a.sq_id < b.sq_id; });
  return out;
}

}  // namespace hw::session
