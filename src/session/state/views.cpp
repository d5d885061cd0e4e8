// Live results of the session's questions, rendered from their running tallies
// (answers_tally.hpp): nothing here reads the answers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "question/analysis.hpp"
#include "question/answer.hpp"
#include "question/cloze.hpp"
#include "question/types.hpp"
#include "session/results.hpp"
#include "session/state/state.hpp"
#include "session/tempo.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

using hw::json::member;

// The fallback stands in only when the look-up finds no member. A member that is found is copied
// as it is, without a check of its type, so the results below pass option values on unchanged.
json member_or(const json& obj, const char* key, json fallback) {
  const json* m = member(obj, key);
  return m != nullptr ? *m : fallback;
}

json counts_json(const std::vector<std::uint32_t>& counts) {
  // Starting from an array rather than a default value keeps an empty list as [] in the output
  // instead of null.
  json a = json::array();
  for (auto c : counts) a.push_back(c);
  return a;
}

// The first round of a second-round question, by the rule that the first match in
// session order wins.
const LiveQuestion* previous_round(const SessionState& s, const LiveQuestion& q) {
  // Only round 2 has a predecessor. The null returned for other rounds, or when the list holds no
  // first round, makes callers leave out `prev_counts`.
  if (q.round != 2) return nullptr;
  for (const auto& other : s.questions)
    if (other.question_id == q.question_id && other.round == 1) return &other;
  return nullptr;
}

// From the question's running tally: nothing here reads the answers.
json choices_result(const SessionState& s, const LiveQuestion& q) {
  const QuestionTally& tally = s.tallies.of(s, q);
  // Static, so that the reference below stays valid when the question has no choice tally. The
  // result then has empty lists and a null score.
  static const ChoiceTally kNone;
  const ChoiceTally& t = tally.choices ? *tally.choices : kNone;
  json score;  // null
  // The mean share over the graded answers: with 4 keys, 10 graded answers and 30 right units, 30
  // / 4 / 10 = 0.75 goes to `percent`. Without a graded answer the score stays null, which also
  // avoids dividing by zero. `keys` must not be empty once something is graded.
  if (t.graded > 0)
    score = question::percent(static_cast<double>(t.right_units) / static_cast<double>(t.keys.size()) /
                              static_cast<double>(t.graded));
  const json* correct = member(q.options, "correct");
  json r = json::object();
  r["kind"] = "choices";
  r["choices"] = t.ids;
  r["counts"] = counts_json(t.counts);
  r["respondents"] = tally.answers;
  r["grouped"] = t.grouped > 0;
  r["correct"] = correct != nullptr ? *correct : json::array();
  r["score"] = score;
  r["round"] = q.round;
  // The first round is counted against this round's ids, so `prev_counts` and `counts` line up
  // index by index even if the first round listed its choices differently.
  if (const LiveQuestion* prev = previous_round(s, q)) r["prev_counts"] = counts_json(s.choice_counts(t.ids, prev->sq_id));
  return r;
}

// The kind's share of the question's tally; `of` built it for the question's kind.
template <class Kind>
const Kind& kind_tally(const SessionState& s, const LiveQuestion& q) {
  // std::get throws when the tally holds another kind, so each case in `live_result` has to pair
  // the question type with the tally kind built for it.
  return std::get<Kind>(s.tallies.of(s, q).kind);
}

// Serves both numeric and estimate questions, which is why `kind` is taken from the question type.
// The sum is formed anew on each call from the one number kept per answerer.
json numeric_result(const SessionState& s, const LiveQuestion& q) {
  const auto& t = kind_tally<NumberTally>(s, q);
  json values = json::array();
  double sum = 0;
  // The answerer's key is dropped here: the result lists the bare numbers, in the order of the
  // tally's map.
  for (const auto& [who, d] : t.values) {
    values.push_back(d);
    sum += d;
  }
  const std::size_t n = t.values.size();
  json r = json::object();
  r["kind"] = question::name(q.qtype);
  r["values"] = std::move(values);
  r["count"] = n;
  // With no values the mean is null rather than 0 / 0. Values 2, 4 and 9 give 15 / 3 = 5.
  r["mean"] = n == 0 ? json() : json(sum / static_cast<double>(n));
  r["answer"] = member_or(q.options, "answer", json());
  r["tolerance"] = member_or(q.options, "tolerance", json());
  r["reference"] = member_or(q.options, "reference", json());
  r["unit"] = member_or(q.options, "unit", json(""));
  return r;
}

// The key order comes from the tally, the items from the options, so a viewer can match the ids in
// `correct_order` with what was displayed.
json order_kind_result(const SessionState& s, const LiveQuestion& q) {
  const auto& t = kind_tally<OrderTally>(s, q);
  json r = json::object();
  r["kind"] = "order";
  r["correct_order"] = t.key;
  r["count"] = t.count;
  r["correct_count"] = t.right;
  r["items"] = member_or(q.options, "items", json::array());
  return r;
}

// The matrix is sparse: an item gets an entry only once its row holds a pair. If three answers put
// item a into x and nothing else was chosen, it reads {"a": {"x": 3}}. Readers must take a missing
// pair as zero.
json matching_result(const SessionState& s, const LiveQuestion& q) {
  const auto& t = kind_tally<MatchingTally>(s, q);
  json matrix = json::object();
  for (const auto& [id, row] : t.matrix)
    for (const auto& [chosen, n] : row) matrix[id][chosen] = n;
  json r = json::object();
  r["kind"] = "matching";
  r["alt"] = member_or(q.options, "alt", json(""));
  r["categories"] = member_or(q.options, "categories", json::array());
  r["image"] = member_or(q.options, "image", json(""));
  r["items"] = member_or(q.options, "items", json::array());
  r["count"] = t.count;
  r["correct_count"] = t.right;
  r["matrix"] = std::move(matrix);
  return r;
}

// The tally decides how many gaps are reported, while the solutions shown are taken from the
// question text where it has a gap at that position.
json cloze_result(const SessionState& s, const LiveQuestion& q) {
  const auto& t = kind_tally<ClozeTally>(s, q);
  const auto display = cloze::gaps(q.body_md);
  json gaps = json::array();
  for (std::size_t i = 0; i < t.solutions.size(); ++i) {
    // If the tally has three gaps and the text yields two, the third falls back to the tally's own
    // solutions instead of reading past the end of `display`. `right_per_gap` is read at the same
    // index and must be as long as `solutions`.
    const auto& sol = i < display.size() ? display[i].solutions : t.solutions[i];
    gaps.push_back(json{{"correct_count", t.right_per_gap[i]}, {"solutions", sol}});
  }
  // The variant reader is told how many gaps the main text has. A language for which it returns
  // nothing is left out, and the object stays empty when `i18n` is not an object.
  json gaps_i18n = json::object();
  if (q.i18n.is_object())
    for (const auto& [lang, variant] : q.i18n.items())
      if (auto v = cloze_variant_gaps(display.size(), lang, variant)) gaps_i18n[v->first] = v->second;
  json r = json::object();
  r["kind"] = "cloze";
  r["count"] = t.count;
  r["correct_count"] = t.right;
  r["gaps"] = std::move(gaps);
  r["gaps_i18n"] = std::move(gaps_i18n);
  return r;
}

// `mode` falls back to "ok" when the option is missing or not a string. `total` is the number of
// all participant records, not of those that acknowledged.
json info_result(const SessionState& s, const LiveQuestion& q) {
  const auto& t = kind_tally<AckTally>(s, q);
  const json* mode_opt = member(q.options, "ack");
  const std::string mode = mode_opt != nullptr && mode_opt->is_string() ? mode_opt->get<std::string>() : "ok";
  json r = json::object();
  r["kind"] = "info";
  r["count"] = t.acks;
  r["mode"] = mode;
  r["total"] = s.participants.size();
  // A custom label is passed on only if it is a string with something left after trimming;
  // otherwise the key is absent and the reader has to supply its own wording.
  for (auto [opt, key] : {std::pair{"ack_yes", "yes_label"}, std::pair{"ack_no", "no_label"}}) {
    const json* v = member(q.options, opt);
    if (v == nullptr || !v->is_string()) continue;
    // This `t` is the label and hides the tally inside the loop only; the yes and no counts
    // further down read the tally again.
    const std::string t(text::trim(v->get<std::string>()));
    if (!t.empty()) r[key] = t;
  }
  if (mode == "yesno") {
    r["yes"] = t.yes;
    // Derived by subtraction: 12 acknowledgements with 9 yes give 3 no. This relies on `yes` not
    // exceeding `acks`.
    r["no"] = t.acks - t.yes;
  }
  return r;
}

// In a second round the first round's counts are added. With equal options its running tally is
// enough; with different options its answers are collected through `answers_to` and counted again
// on this round's scale, which costs a pass over all participants.
json scale_kind_result(const SessionState& s, const LiveQuestion& q) {
  json r = kind_tally<ScaleTally>(s, q).view(q.options);
  r["round"] = q.round;
  if (const LiveQuestion* prev = previous_round(s, q)) {
    // The first round shown on this round's scale; normally both share their options.
    json pr = prev->options == q.options ? kind_tally<ScaleTally>(s, *prev).view(q.options)
                                         : scale_result(q.options, s.answers_to(prev->sq_id));
    // Null when the first round's view has no counts, so the key itself tells that a first round
    // exists.
    r["prev_counts"] = member_or(pr, "counts", json());
  }
  return r;
}

// Hidden terms are flagged here, not removed, so a caller of `live_result` still sees them;
// `chart` drops them.
json wordcloud_kind_result(const SessionState& s, const LiveQuestion& q) {
  json r = kind_tally<WordTally>(s, q).view();
  const auto hidden = s.hidden_terms.find(q.sq_id);
  if (auto it = r.find("terms"); it != r.end() && it->is_array())
    for (auto& term : *it) {
      if (!term.is_object()) continue;
      const json* k = member(term, "key");
      const std::string key = k != nullptr && k->is_string() ? k->get<std::string>() : std::string();
      term["hidden"] = hidden != s.hidden_terms.end() && hidden->second.contains(key);
    }
  // Copied only when it reads as a non-negative number. `chart` later takes its cut from this
  // member, so without it no term is cut.
  if (const json* m = member(q.options, "max_terms"); m != nullptr)
    if (auto n = json_non_negative(*m)) r["max_terms"] = *n;
  return r;
}

// The tally holds the ideas, while the group names and each answerer's cluster live in the state
// and are handed in. The callback gives none both for an unknown answerer and for one without a
// cluster for this question.
json ideas_kind_result(const SessionState& s, const LiveQuestion& q) {
  std::vector<std::string> names;
  if (auto g = s.idea_groups.find(q.sq_id); g != s.idea_groups.end()) names = g->second;
  return kind_tally<IdeasTally>(s, q).view(names, [&](std::string_view answerer) -> std::optional<std::string> {
    auto p = s.participants.find(answerer);
    if (p == s.participants.end()) return std::nullopt;
    auto c = p->second.clusters.find(q.sq_id);
    if (c == p->second.clusters.end()) return std::nullopt;
    return c->second;
  });
}

// For the kinds whose view needs nothing from the state beyond their tally and the question's
// options.
template <class Kind>
json kind_view(const SessionState& s, const LiveQuestion& q) {
  return kind_tally<Kind>(s, q).view(q.options);
}

}  // namespace

// Copies every stored answer to the question in the order of the participants map. Records without
// an answer are skipped, so positions say nothing about who answered.
std::vector<json> SessionState::answers_to(std::int64_t sq_id) const {
  std::vector<json> out;
  for (const auto& [cid, p] : participants)
    if (auto it = p.answers.find(sq_id); it != p.answers.end()) out.push_back(it->second);
  return out;
}

// A question in the list is answered from its tally. For an id that is not in the list the records
// are counted directly, so answers still held for it are not lost from the count.
std::size_t SessionState::answer_count(std::int64_t sq_id) const {
  const LiveQuestion* q = question(sq_id);
  if (q != nullptr) return tallies.of(*this, *q).answers;
  std::size_t n = 0;
  for (const auto& [cid, p] : participants)
    if (p.answers.contains(sq_id)) ++n;
  return n;
}

// Returns one count per asked id, in the order asked. The quick way through the tally is all or
// nothing; otherwise the answers are counted.
std::vector<std::uint32_t> SessionState::choice_counts(const std::vector<std::string>& choice_ids,
                                                      std::int64_t sq_id) const {
  // The question's own tally answers when it lists every asked id; a listed id has
  // the same count at each of its places.
  if (const LiveQuestion* q = question(sq_id))
    if (const auto& t = tallies.of(*this, *q).choices) {
      std::vector<std::uint32_t> out;
      out.reserve(choice_ids.size());
      for (const auto& id : choice_ids) {
        auto at = std::find(t->ids.begin(), t->ids.end(), id);
        // One unlisted id gives up the quick way. Asked for a, b and z with a tally that lists
        // only a and b, `out` ends with two of three entries, fails the length check below, and
        // all three are counted from the answers.
        if (at == t->ids.end()) break;
        out.push_back(t->counts[static_cast<std::size_t>(at - t->ids.begin())]);
      }
      if (out.size() == choice_ids.size()) return out;
    }
  KeyedMap<std::string, std::uint32_t> counter;
  // Every asked id starts at zero, so an id nobody picked is reported as 0 and the look-up in the
  // final loop cannot fail. An id asked for twice shares one counter and appears twice in the
  // result.
  for (const auto& id : choice_ids) counter.emplace(id, 0);
  const LiveQuestion* q = question(sq_id);
  for (const auto& [cid, p] : participants) {
    auto it = p.answers.find(sq_id);
    // Without the question its type is unknown and an answer cannot be read, so all counts stay
    // zero.
    if (it == p.answers.end() || q == nullptr) continue;
    if (auto picked = question::answer_ids(q->qtype, it->second))
      for (const auto& id : *picked)
        if (auto c = counter.find(id); c != counter.end()) ++c->second;  // ids outside the list are not returned
  }
  std::vector<std::uint32_t> out;
  out.reserve(choice_ids.size());
  for (const auto& id : choice_ids) out.push_back(counter.find(id)->second);
  return out;
}

// Picks the renderer by question type. An id that is not in the list gives kind "none" rather than
// an error, so callers can rely on an object with a `kind`.
json SessionState::live_result(std::int64_t sq_id) const {
  const LiveQuestion* q = question(sq_id);
  if (q == nullptr) return json{{"kind", "none"}};
  using enum question::QuestionType;
  switch (q->qtype) {
    case mc_single:
    case mc_multi:
    case poll:
    case poll_multi: return choices_result(*this, *q);
    case numeric:
    case estimate: return numeric_result(*this, *q);
    case order: return order_kind_result(*this, *q);
    case matching: return matching_result(*this, *q);
    case cloze: return cloze_result(*this, *q);
    case info: return info_result(*this, *q);
    case open: return json{{"count", answer_count(sq_id)}, {"kind", "open"}};
    case scale: return scale_kind_result(*this, *q);
    case wordcloud: return wordcloud_kind_result(*this, *q);
    case ideas: return ideas_kind_result(*this, *q);
    case ranking: return kind_view<RankingTally>(*this, *q);
    case budget: return kind_view<BudgetTally>(*this, *q);
    case grid: return kind_view<GridTally>(*this, *q);
    case formula: return kind_view<FormulaTally>(*this, *q);
    case hotspot: return kind_view<HotspotTally>(*this, *q);
  }
  // Reached only by a type without a case above: the result then names the kind and carries no
  // figures.
  return json{{"kind", question::name(q->qtype)}};
}

namespace {

bool any_open(const SessionState& s) {
  return std::any_of(s.questions.begin(), s.questions.end(),
                     [](const LiveQuestion& q) { return q.status == QuestionStatus::open; });
}

// Queued and open questions are not finished; a reveal keeps a question finished.
bool finished(const LiveQuestion& q) {
  return q.status == QuestionStatus::closed || q.status == QuestionStatus::revealed;
}

// The question closed or revealed last: the one named by `last_closed`, else the
// last finished one in list order.
const LiveQuestion* finished_question(const SessionState& s) {
  // `last_closed` counts only while its question is in the list and still finished. If that
  // question was opened again, the search falls through to list order.
  if (s.last_closed)
    if (const LiveQuestion* q = s.question(*s.last_closed); q != nullptr && finished(*q)) return q;
  const LiveQuestion* out = nullptr;
  for (const auto& q : s.questions)
    if (finished(q)) out = &q;
  return out;
}

// The pointer leads into the state's group phase and holds only as long as those groups are not
// changed. A result other than null also proves that `group_phase` is set, which callers use
// before they dereference it.
const LiveGroup* group_of(const SessionState& s, std::string_view client_id) {
  if (!s.group_phase) return nullptr;
  for (const auto& g : s.group_phase->groups)
    if (std::find(g.member_ids.begin(), g.member_ids.end(), client_id) != g.member_ids.end()) return &g;
  return nullptr;
}

// The frame shared by the open and the closed view of a unit. A unit missing from `complexes`
// still gives its id and the clock, with title and preamble left at their defaults.
UnitOpen unit_shell(const SessionState& s, std::int64_t complex_id, std::uint64_t now_ms) {
  UnitOpen u;
  u.complex_id = complex_id;
  if (auto it = s.complexes.find(complex_id); it != s.complexes.end()) {
    u.title = it->second.title;
    u.preamble_md = it->second.preamble_md;
    u.i18n = RawJson::of(it->second.i18n);
  }
  u.server_now_ms = now_ms;
  return u;
}

// The open questions of one unit as a view, deadline taken from the first.
UnitOpen open_questions_view(const SessionState& s, std::int64_t complex_id, std::uint64_t now_ms, bool participant) {
  UnitOpen u = unit_shell(s, complex_id, now_ms);
  bool first = true;
  for (const auto& q : s.questions) {
    if (q.status != QuestionStatus::open || q.complex_id != complex_id) continue;
    // Later questions of the unit do not alter the deadline, so the open questions of one unit are
    // expected to share it.
    if (first) {
      u.deadline_ms = q.deadline_ms;
      u.deadline_lock = q.deadline_lock;
      first = false;
    }
    u.questions.push_back(question_open(q, now_ms, participant, s.question_lang));
  }
  return u;
}

}  // namespace

// The result as shown to the audience: for a word cloud, hidden terms are dropped and the list is
// cut to `max_terms`. Other kinds pass through unchanged.
json SessionState::chart(std::int64_t sq_id) const {
  json r = live_result(sq_id);
  if (r.value("kind", "") != "wordcloud") return r;
  if (auto it = r.find("terms"); it != r.end() && it->is_array()) {
    // Filtering comes before the cut so that hidden terms do not use up places. With five terms,
    // the first two hidden, and a limit of 3, the other three remain; cutting first would leave
    // one.
    json kept = json::array();
    for (auto& t : *it)
      if (!(t.is_object() && member_or(t, "hidden", json()) == json(true))) kept.push_back(std::move(t));
    if (const json* m = member(r, "max_terms"))
      if (auto n = json_non_negative(*m); n && kept.size() >= *n) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(*n), kept.end());
    *it = std::move(kept);
  }
  return r;
}

// The chart goes out with every reveal, but the solution text, its translations and the
// explanations are added only when the question is in `solution_sent`.
RevealMsg SessionState::reveal_payload(const LiveQuestion& q) const {
  RevealMsg m;
  m.sq_id = q.sq_id;
  m.chart = RawJson::of(chart(q.sq_id));
  if (solution_sent.contains(q.sq_id)) {
    m.solution_md = q.solution_md;
    m.i18n = RawJson::of(solution_payload(q.sq_id));
    m.explain = RawJson::of(solution_choices(q.sq_id));
  }
  return m;
}

// Collects the revealed questions in list order, leaving out info pages, which have nothing to
// solve. Unlike `reveal_payload` it fills in the solution without consulting `solution_sent`.
std::vector<FollowupItem> SessionState::followup_items(std::uint64_t now_ms) const {
  std::vector<FollowupItem> out;
  for (const auto& q : questions) {
    if (q.status != QuestionStatus::revealed || q.qtype == question::QuestionType::info) continue;
    FollowupItem item{question_open(q, now_ms, false, question_lang), {}};
    item.r.sq_id = q.sq_id;
    item.r.solution_md = q.solution_md;
    item.r.chart = RawJson::of(chart(q.sq_id));
    item.r.i18n = RawJson::of(solution_payload(q.sq_id));
    item.r.explain = RawJson::of(solution_choices(q.sq_id));
    out.push_back(std::move(item));
  }
  return out;
}

// Gives a view only if all open questions belong to one and the same unit. An open question
// without a unit, open questions from two units, running stations or nothing open at all give
// none.
std::optional<UnitOpen> SessionState::open_unit_view(std::uint64_t now_ms, bool participant) const {
  if (!station_ids.empty()) return std::nullopt;
  std::optional<std::int64_t> unit;
  bool seen = false;
  for (const auto& q : questions) {
    if (q.status != QuestionStatus::open) continue;
    if (!q.complex_id) return std::nullopt;
    if (seen && q.complex_id != unit) return std::nullopt;
    unit = q.complex_id;
    seen = true;
  }
  if (!unit) return std::nullopt;
  return open_questions_view(*this, *unit, now_ms, participant);
}

// With stations, each group sees the unit assigned to it; otherwise all share the one open unit,
// reduced to the questions this client may answer.
std::optional<UnitOpen> SessionState::unit_view_for(std::string_view client_id, std::uint64_t now_ms) const {
  if (!station_ids.empty()) {
    const LiveGroup* g = group_of(*this, client_id);
    // The order of the tests matters: a group was found, so `group_phase` is set and `task_of` may
    // be read. A client without a group sees no station.
    if (g == nullptr || questions.empty() || group_phase->task_of.empty()) return std::nullopt;
    // Stations are tried in the order of `station_ids`, and the first unit with an open question
    // assigned to the group's slot wins. The view then holds all open questions of that unit, not
    // just the assigned one.
    for (auto unit : station_ids)
      for (const auto& q : questions) {
        if (q.complex_id != unit || q.status != QuestionStatus::open) continue;
        auto t = group_phase->task_of.find(q.sq_id);
        if (t == group_phase->task_of.end()) continue;
        if (std::find(t->second.begin(), t->second.end(), g->slot) != t->second.end())
          return open_questions_view(*this, unit, now_ms, true);
      }
    return std::nullopt;
  }
  auto view = open_unit_view(now_ms, true);
  if (!view) return std::nullopt;
  std::vector<QuestionOpen> kept;
  for (auto& q : view->questions)
    if (may_answer(client_id, q.sq_id)) kept.push_back(std::move(q));
  // None rather than an empty unit, so that `participant_state` can go on to its other choices.
  if (kept.empty()) return std::nullopt;
  view->questions = std::move(kept);
  return view;
}

std::optional<std::int64_t> SessionState::discussion_question() const {
  // Closing a question makes it both; revealing, opening, closing a unit or
  // stations and ending the session part them.
  if (!current_question || !last_closed || *current_question != *last_closed) return std::nullopt;
  // Written as i + 1 < size because size - 1 would wrap around on an empty list. The last question
  // is not visited, as it has no successor that could be a second round.
  for (std::size_t i = 0; i + 1 < questions.size(); ++i) {
    const auto& q = questions[i];
    if (q.sq_id != *last_closed) continue;
    const auto& next = questions[i + 1];
    // A discussion runs between the rounds: the first round is closed but not revealed, and the
    // next entry is a second round still queued. Once that one opens, the result is none.
    if (q.status == QuestionStatus::closed && q.round == 1 && !q.complex_id && next.round == 2 &&
        next.status == QuestionStatus::queued)
      return q.sq_id;
    return std::nullopt;
  }
  return std::nullopt;
}

// Builds the complete state for one client, for example after a reconnect. The unit view is
// settled first because the single question is set only when there is none. An unknown client id
// still gets a state, without label and code.
StateMsg SessionState::participant_state(std::string_view client_id, std::uint64_t now_ms) const {
  StateMsg m;
  const auto rec = participants.find(client_id);
  const LiveParticipant* me = rec == participants.end() ? nullptr : &rec->second;
  const LiveGroup* group = group_of(*this, client_id);
  const bool open_now = any_open(*this);
  const LiveQuestion* done = finished_question(*this);

  if (me != nullptr) m.label = me->label;

  // A group's answers are kept in a participant record under the group's slot, so every member
  // gets the same `answered` list; a client without a group uses its own record.
  const std::string_view answering = group != nullptr ? std::string_view(group->slot) : client_id;
  if (auto a = participants.find(answering); a != participants.end())
    for (const auto& [sq, payload] : a->second.answers) m.answered.push_back(sq);

  m.active_unit = unit_view_for(client_id, now_ms);
  // With nothing open, the unit of the question finished last stays on screen as closed, with
  // reveals for those of its questions that are revealed. If this client may answer none of them,
  // `active_unit` stays empty and the single question is tried below.
  if (!m.active_unit && !open_now && !discussion_dismissed && done != nullptr && done->complex_id) {
    UnitOpen u = unit_shell(*this, *done->complex_id, now_ms);
    u.closed = true;
    std::vector<const LiveQuestion*> shown;
    for (const auto& q : questions)
      if (q.complex_id == done->complex_id && finished(q) && may_answer(client_id, q.sq_id)) shown.push_back(&q);
    if (!shown.empty()) {
      for (const LiveQuestion* q : shown) u.questions.push_back(question_open(*q, now_ms, true, question_lang));
      for (const LiveQuestion* q : shown)
        if (q->status == QuestionStatus::revealed) m.reveals.push_back(reveal_payload(*q));
      m.active_unit = std::move(u);
    }
  }

  m.phase = std::string(to_text(phase));

  if (!m.active_unit) {
    if (open_now) {
      for (const auto& q : questions)
        if (q.status == QuestionStatus::open) {
          if (may_answer(client_id, q.sq_id)) m.active = question_open(q, now_ms, true, question_lang);
          // The first open question in list order decides. If this client may not answer it,
          // `active` stays empty and no later open question is offered instead.
          break;
        }
    } else if (!discussion_dismissed && done != nullptr && may_answer(client_id, done->sq_id)) {
      m.active = question_open(*done, now_ms, true, question_lang);
    }
  }

  m.discussion = discussion_question().has_value();

  if (!discussion_dismissed && !open_now) {
    // The reveal chosen by `shown_reveal` wins while its question is still revealed; otherwise the
    // last revealed one in list order is taken.
    const LiveQuestion* r = nullptr;
    if (shown_reveal)
      if (const LiveQuestion* x = question(*shown_reveal); x != nullptr && x->status == QuestionStatus::revealed) r = x;
    if (r == nullptr)
      for (const auto& q : questions)
        if (q.status == QuestionStatus::revealed) r = &q;
    if (r != nullptr) m.reveal = reveal_payload(*r);
  }

  if (free_grouping) {
    FreeGroupsMsg f;
    f.open = true;
    if (group_phase)
      for (const auto& g : group_phase->groups)
        if (g.letter) f.groups.push_back({*g.letter, g.member_labels});
    // Only groups with a letter are listed, and `mine` is none for a client who has not joined a
    // group or whose group has no letter.
    if (group != nullptr) f.mine = group->letter;
    m.free_groups = std::move(f);
  }

  m.lang = question_lang;
  if (me != nullptr) m.my_code = me->short_code;
  if (group != nullptr)
    m.group = GroupInfoMsg{group_phase->round, group_phase->rounds_total, group->name, group->member_labels};
  m.group_answers = group_answers_for(client_id);
  m.files = handouts_for(client_id);
  m.qa = RawJson::of(participant_qa(client_id));
  m.tempo = RawJson::of(tempo::participant_view(tempo, client_id, now_ms));
  m.review = review;

  json verdicts = json::object();
  std::uint64_t graded = 0;
  std::uint64_t right = 0;
  for (const auto& q : questions) {
    if (!question_counts(q)) continue;
    // Counted before the verdict is known, so a question without a verdict for this client still
    // raises the total. Five counting questions, four verdicts and three right give graded 5,
    // right 3 and four entries in `verdicts`. Without a counting question no score is sent.
    ++graded;
    if (auto v = verdict(client_id, q)) {
      if (*v) ++right;
      verdicts[util::decimal(q.sq_id)] = *v;
    }
  }
  if (graded > 0) m.score = RawJson::of(json{{"graded", graded}, {"right", right}, {"verdicts", verdicts}});

  // The podium view is the same for everyone; only `podium_mine` is worked out for this client,
  // from the current ranking.
  if (podium) {
    m.podium = RawJson::of(podium->view);
    m.podium_mine = RawJson::of(participant_score(ranking(), client_id));
  }
  m.run = session_id;
  m.server_now_ms = now_ms;
  return m;
}

// The group's slot is passed along with the client id when the client has a group, so the view can
// take both into account.
json SessionState::qa_view_for(std::string_view client_id) const {
  const LiveGroup* g = group_of(*this, client_id);
  return qa.participant_view(client_id, g != nullptr ? std::optional<std::string>(g->slot) : std::nullopt);
}

json SessionState::participant_qa(std::string_view client_id) const {
  // Null only when Q&A is switched off and has no items: entries already made stay visible after
  // it is turned off.
  if (!qa.enabled && qa.items.empty()) return nullptr;
  json v = qa_view_for(client_id);
  if (!v.is_object()) return v;
  const json mine = qa.mine_view(client_id);
  v["own"] = member_or(mine, "own", json());
  v["voted"] = member_or(mine, "voted", json());
  return v;
}

// Recipients are resolved to names at the time of the call, so a group renamed since the handout
// was sent appears under its present name. For "alle" the list of names stays empty.
json SessionState::handouts_json() const {
  json out = json::array();
  for (const auto& h : handouts) {
    json files = json::array();
    for (const auto& f : h.msg.files) files.push_back({{"name", f.name}, {"size", f.size}});
    json names = json::array();
    const char* to = "alle";
    if (h.an.kind == HandoutAn::Kind::Gruppen) {
      to = "gruppen";
      for (const auto& slot : h.an.list) {
        // The slot itself stays as the name when there is no group phase or no group with that
        // slot any more.
        std::string name = slot;
        if (group_phase)
          for (const auto& g : group_phase->groups)
            if (g.slot == slot) {
              name = g.name;
              break;
            }
        names.push_back(name);
      }
    } else if (h.an.kind == HandoutAn::Kind::Personen) {
      to = "personen";
      for (const auto& id : h.an.list) names.push_back(label_of(id));
    }
    out.push_back({{"files", files}, {"id", h.msg.id}, {"names", names}, {"recipients", h.empfaenger},
                   {"sent_ms", h.sent_ms}, {"text", h.msg.text}, {"to", to}});
  }
  return out;
}

}  // namespace hw::session
