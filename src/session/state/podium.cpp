/*
 * Scores the revealed questions of a session, turns the scores into a podium and draws a random
 * connected client. One rule decides which questions count and another judges a single answer; the
 * ranking combines both, and the podium view and the score messages build on them. Results are
 * computed afresh on each call, and only the podium on show is stored, so a later grade or
 * exclusion shows up there after a recomputation. The draw is independent of the scores: it weighs
 * candidates by a per-participant counter that it raises itself.
 */
#include "session/state/podium.hpp"

#include <algorithm>

#include "question/analysis.hpp"
#include "question/types.hpp"

namespace hw::session {

using nlohmann::json;

// ---- Podium and scores ----

namespace {

// A hotspot question has a key only when its options hold a non-empty `regions` array; the other
// keyed types pass on their type alone.
bool gradable_type(const LiveQuestion& q) {
  if (!question::info(q.qtype).keyed) return false;
  if (q.qtype != question::QuestionType::hotspot) return true;
  if (!q.options.is_object()) return false;
  auto it = q.options.find("regions");
  return it != q.options.end() && it->is_array() && !it->empty();
}

}  // namespace

// A question counts for everybody or for nobody. One hand grade on a participant outside the
// groups is enough to let a question without a key count.
bool SessionState::question_counts(const LiveQuestion& q) const {
  if (excluded_questions.contains(q.sq_id) || q.status != QuestionStatus::revealed) return false;
  bool graded_by_hand = false;
  for (const auto& [id, p] : participants) {
    if (id.starts_with("group-")) {
      // An answer held by a group row rules the question out of the personal scores, even when
      // that answer is excluded.
      if (p.answers.contains(q.sq_id) || p.excluded_answers.contains(q.sq_id)) return false;
      continue;
    }
    // No early exit here: a group row later in the map can still rule the question out.
    if (auto g = p.grades.find(q.sq_id); g != p.grades.end() && g->second.grade) graded_by_hand = true;
  }
  if (!gradable_type(q) && !graded_by_hand) return false;
  // The second round replaces the first as soon as it exists, whatever its status, so until it is
  // revealed neither round counts.
  if (q.round == 1)
    for (const auto& other : questions)
      if (other.question_id == q.question_id && other.round == 2) return false;
  return true;
}

// None means nothing to judge: unknown client or no answer. The answer is looked up first, so a
// grade without an answer gives none as well.
std::optional<bool> SessionState::verdict(std::string_view client_id, const LiveQuestion& q) const {
  auto it = participants.find(client_id);
  if (it == participants.end()) return std::nullopt;
  const LiveParticipant& p = it->second;
  auto a = p.answers.find(q.sq_id);
  if (a == p.answers.end()) return std::nullopt;
  // A hand grade overrides the automatic check in both directions: 100 is right, 99 is wrong.
  if (auto g = p.grades.find(q.sq_id); g != p.grades.end() && g->second.grade) return *g->second.grade > 99;
  return analysis::auto_correct(q.qtype, q.options, q.body_md, a->second);
}

Ranking SessionState::ranking() const {
  std::vector<const LiveQuestion*> counting;
  for (const auto& q : questions)
    if (question_counts(q)) counting.push_back(&q);
  Ranking r;
  r.graded = static_cast<std::uint32_t>(counting.size());
  for (const auto& [id, p] : participants) {
    if (!is_real_participant(id)) continue;
    Ranking::Entry e{p.client_id, 0, 0};
    for (const LiveQuestion* q : counting)
      if (verdict(id, *q) == true) ++e.right;
    r.entries.push_back(std::move(e));
  }
  // The client id breaks ties, so equal scores keep the same order from one call to the next; this
  // also settles who makes a shortened podium.
  std::sort(r.entries.begin(), r.entries.end(), [](const Ranking::Entry& a, const Ranking::Entry& b) {
    if (a.right != b.right) return a.right > b.right;
    return a.client_id < b.client_id;
  });
  // Equal scores share a place and the next score skips ahead: 5, 5, 3 right answers give places
  // 1, 1, 3. Each step reads the place before it, so the loop must run upwards over sorted
  // entries.
  for (std::size_t i = 0; i < r.entries.size(); ++i)
    r.entries[i].place = i > 0 && r.entries[i].right == r.entries[i - 1].right ? r.entries[i - 1].place
                                                                               : static_cast<std::uint32_t>(i + 1);
  return r;
}

json SessionState::podium_view(const Ranking& ranking, const SessionState& state, bool names) {
  json places = json::array();
  std::uint64_t candidates = 0;
  for (const auto& e : ranking.entries) {
    if (e.place > 3 || e.right == 0) continue;
    // Keeps counting past the ninth entry instead of stopping, because `more` needs the full
    // number: 12 candidates give 9 places and `more` 3.
    if (++candidates > 9) continue;
    std::string label;
    if (names)
      if (auto it = state.participants.find(e.client_id); it != state.participants.end()) label = it->second.label;
    places.push_back(json{{"label", label}, {"place", e.place}, {"right", e.right}});
  }
  return json{{"graded", ranking.graded},
              {"more", candidates > 9 ? candidates - 9 : 0},
              {"places", std::move(places)},
              {"total", ranking.entries.size()}};
}

// Stores `names` with the view so that `refresh_podium` can rebuild it with the same choice of
// labels.
json SessionState::restore_podium(bool names) {
  json view = podium_view(ranking(), *this, names);
  podium = PodiumShown{view, names};
  return view;
}

std::vector<std::string> connected_persons(const SessionState& s) {
  std::vector<std::string> out;
  for (const auto& [id, p] : s.participants)
    if (p.connected && s.is_real_participant(id)) out.push_back(id);
  return out;
}

std::vector<std::pair<std::string, ScoreMsg>> SessionState::score_messages(std::int64_t sq_id) const {
  std::vector<std::pair<std::string, ScoreMsg>> out;
  const LiveQuestion* q = question(sq_id);
  if (!q || q->status != QuestionStatus::revealed) return out;
  std::vector<const LiveQuestion*> counting;
  for (const auto& other : questions)
    if (question_counts(other)) counting.push_back(&other);
  // A revealed question may still not count, for example when excluded; `correct` is then left
  // unset while the totals are sent all the same.
  bool counts = question_counts(*q);
  for (const auto& id : connected_persons(*this)) {
    ScoreMsg m;
    m.sq_id = sq_id;
    m.graded = static_cast<std::uint32_t>(counting.size());
    for (const LiveQuestion* c : counting)
      if (verdict(id, *c) == true) ++m.right;
    if (counts) m.correct = verdict(id, *q);
    out.emplace_back(id, m);
  }
  return out;
}

std::vector<std::pair<std::string, json>> refresh_podium(SessionState& s) {
  std::vector<std::pair<std::string, json>> mine;
  if (!s.podium) return mine;
  // One ranking feeds both the shared view and the personal scores, so the two cannot disagree.
  Ranking r = s.ranking();
  s.podium->view = SessionState::podium_view(r, s, s.podium->names);
  for (const auto& id : connected_persons(s)) mine.emplace_back(id, SessionState::participant_score(r, id));
  return mine;
}

}  // namespace hw::session

namespace hw::session {

// ---- Picking ----

std::vector<std::string> pick_candidates(const SessionState& s, bool only_answered_active) {
  std::optional<std::int64_t> active;
  for (const auto& q : s.questions)
    if (q.status == QuestionStatus::open) {
      active = q.sq_id;
      break;
    }
  std::vector<std::string> out;
  // The loop below dereferences `active` when the flag is set and relies on this return.
  if (only_answered_active && !active) return out;
  for (const auto& [id, p] : s.participants) {
    if (!p.connected) continue;
    if (only_answered_active && !p.answers.contains(*active)) continue;
    out.push_back(p.client_id);
  }
  return out;
}

std::optional<std::string> SessionState::pick(bool only_answered_active, std::mt19937_64& rng) {
  auto candidates = pick_candidates(*this, only_answered_active);
  if (candidates.empty()) return std::nullopt;
  std::vector<std::uint32_t> counts;
  // `counts` runs parallel to `candidates`, so the drawn index fits both. The lookup by
  // `client_id` needs each map key to equal its row's `client_id`.
  for (const auto& id : candidates) counts.push_back(participants.at(id).picked);
  auto index = weighted_pick(counts, rng);
  if (!index) return std::nullopt;
  auto& chosen = participants.at(candidates[*index]);
  ++chosen.picked;
  return chosen.client_id;
}

}  // namespace hw::session
