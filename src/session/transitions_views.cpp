// Live results of the session's questions, built afresh on every call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloze.hpp"
#include "session/results.hpp"
#include "session/state.hpp"
#include "store/analysis.hpp"
#include "text/text.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPlenum = "plenum";

// The pointer goes into `obj`, so it must not outlive it. Null means that `obj` is no object or
// lacks the key; a key holding JSON null still gives a pointer, which is why callers test the type
// as well.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Returns a copy. The fallback replaces only an absent key: an explicit null in the options is
// passed on as null.
json member_or(const json& obj, const char* key, json fallback) {
  const json* m = member(obj, key);
  return m != nullptr ? *m : fallback;
}

// Elements that are not strings are dropped, so the result can be shorter than the array and its
// positions need not match. A null pointer gives an empty list, which lets callers pass the result
// of member() unchecked.
std::vector<std::string> text_elements(const json* arr) {
  std::vector<std::string> out;
  if (arr == nullptr || !arr->is_array()) return out;
  for (const auto& e : *arr)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

json counts_json(const std::vector<std::uint32_t>& counts) {
  json a = json::array();
  for (auto c : counts) a.push_back(c);
  return a;
}

// The first round of a second-round question, by the rule that the first match in
// session order wins.
const LiveQuestion* previous_round(const SessionState& s, const LiveQuestion& q) {
  if (q.round != 2) return nullptr;
  for (const auto& other : s.questions)
    if (other.question_id == q.question_id && other.round == 1) return &other;
  return nullptr;
}

bool is_group_id(std::string_view id) { return id.size() >= 6 && id.starts_with("group-"); }

// Counts come from choice_counts over the ids in option order; the score is a separate pass over
// the participants, because it leaves some of them out.
json choices_result(const SessionState& s, const LiveQuestion& q) {
  std::vector<std::string> ids;
  if (const json* ch = member(q.options, "choices"); ch != nullptr && ch->is_array())
    for (const auto& c : *ch)
      if (const json* id = member(c, "id"); id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());

  // Anyone with a stored answer is a respondent, the plenum entry and empty selections included.
  // The score below skips both, so its divisor can be smaller than this number.
  std::size_t respondents = 0;
  bool grouped = false;
  for (const auto& [cid, p] : s.participants) {
    if (!p.answers.contains(q.sq_id)) continue;
    ++respondents;
    if (is_group_id(cid)) grouped = true;
  }

  const json* correct = member(q.options, "correct");
  const std::vector<std::string> keys = text_elements(correct);
  // Only the JSON value true switches this on; a number or a text in its place leaves partial
  // credit in force.
  const bool all_or_nothing = q.qtype == "mc_multi" && member_or(q.options, "all_or_nothing", json()) == json(true);

  // Stays null without a key or without one graded answer, so that "not scored" differs from a
  // score of 0.
  json score;  // null
  if (!keys.empty() && !s.participants.empty()) {
    double sum = 0;
    std::size_t graded = 0;
    for (const auto& [cid, p] : s.participants) {
      if (cid == kPlenum) continue;
      auto it = p.answers.find(q.sq_id);
      if (it == p.answers.end()) continue;
      std::vector<std::string> chosen;
      // An answer may carry one id under "choice" or a list under "choices"; both are gathered, so
      // single and multiple choice share the grading below.
      if (const json* c = member(it->second, "choice"); c != nullptr && c->is_string())
        chosen.push_back(c->get<std::string>());
      for (auto& c : text_elements(member(it->second, "choices"))) chosen.push_back(std::move(c));
      if (chosen.empty()) continue;
      ++graded;
      if (all_or_nothing) {
        // An undecided verdict (no value) earns nothing, yet the answer was already counted in
        // `graded` and lowers the average.
        if (store::analysis::auto_correct(q.qtype, q.options, q.body_md, it->second) == std::optional<bool>(true))
          sum += 1;
      } else {
        std::size_t right = 0;
        for (const auto& c : chosen)
          if (std::find(keys.begin(), keys.end(), c) != keys.end()) ++right;
        const std::size_t wrong = chosen.size() - right;
        // Each wrong pick cancels a right one. With the keys a and b, choosing a, b and c gives (2
        // - 1) / 2 = 0.5, and choosing a and c gives 0. The comparison comes first because the
        // unsigned difference would wrap when wrong picks prevail.
        if (right > wrong) sum += static_cast<double>(right - wrong) / static_cast<double>(keys.size());
      }
    }
    if (graded > 0) {
      double pct = std::round(100.0 * sum / static_cast<double>(graded));  // half away from zero
      // Keeps the value in a range that the conversion to an integer can represent. Three graded
      // answers with a sum of 2 give 66.67, rounded to 67.
      pct = std::clamp(pct, 0.0, 4294967295.0);
      score = static_cast<std::uint64_t>(pct);
    }
  }

  json r = json::object();
  r["kind"] = "choices";
  r["choices"] = ids;
  r["counts"] = counts_json(s.choice_counts(ids, q.sq_id));
  r["respondents"] = respondents;
  r["grouped"] = grouped;
  r["correct"] = correct != nullptr ? *correct : json::array();
  r["score"] = score;
  r["round"] = q.round;
  // The earlier round is counted with this round's ids, so both lists line up position by
  // position.
  if (const LiveQuestion* prev = previous_round(s, q)) r["prev_counts"] = counts_json(s.choice_counts(ids, prev->sq_id));
  return r;
}

// Serves two question types, hence the kind taken from `qtype`. Answers without a number are left
// out of the values, the count and the mean alike; with none left the mean is null instead of a
// division by zero.
json numeric_result(const SessionState& s, const LiveQuestion& q) {
  json values = json::array();
  double sum = 0;
  std::size_t n = 0;
  for (const auto& a : s.answers_to(q.sq_id)) {
    const json* v = member(a, "value");
    if (v == nullptr || !v->is_number()) continue;
    const double d = v->get<double>();
    values.push_back(d);
    sum += d;
    ++n;
  }
  json r = json::object();
  r["kind"] = q.qtype;
  r["values"] = std::move(values);
  r["count"] = n;
  r["mean"] = n == 0 ? json() : json(sum / static_cast<double>(n));
  r["answer"] = member_or(q.options, "answer", json());
  r["tolerance"] = member_or(q.options, "tolerance", json());
  r["reference"] = member_or(q.options, "reference", json());
  r["unit"] = member_or(q.options, "unit", json(""));
  return r;
}

// An answer is right only when its whole sequence equals the key; there is no partial credit. One
// whose "order" is not an array still adds to the count and is compared as an empty list.
json order_kind_result(const SessionState& s, const LiveQuestion& q) {
  const std::vector<std::string> key = text_elements(member(q.options, "correct_order"));
  std::size_t count = 0;
  std::size_t right = 0;
  for (const auto& a : s.answers_to(q.sq_id)) {
    const json* o = member(a, "order");
    if (o == nullptr) continue;
    ++count;
    if (text_elements(o) == key) ++right;
  }
  json r = json::object();
  r["kind"] = "order";
  r["correct_order"] = key;
  r["count"] = count;
  r["correct_count"] = right;
  r["items"] = member_or(q.options, "items", json::array());
  return r;
}

// Grades against the items that have both a text id and a text category; the others still appear
// in "items" but have no row in the matrix and no influence on correctness.
json matching_result(const SessionState& s, const LiveQuestion& q) {
  std::vector<std::pair<std::string, std::string>> items;
  if (const json* it = member(q.options, "items"); it != nullptr && it->is_array())
    for (const auto& e : *it) {
      const json* id = member(e, "id");
      const json* cat = member(e, "category");
      if (id != nullptr && id->is_string() && cat != nullptr && cat->is_string())
        items.emplace_back(id->get<std::string>(), cat->get<std::string>());
    }
  json matrix = json::object();
  std::size_t count = 0;
  std::size_t right = 0;
  for (const auto& a : s.answers_to(q.sq_id)) {
    const json* assign = member(a, "assign");
    if (assign == nullptr || !assign->is_object()) continue;
    ++count;
    // Starts false when there is nothing to grade, so that an empty item list does not make each
    // answer correct.
    bool all = !items.empty();
    for (const auto& [id, cat] : items) {
      const json* v = member(*assign, id.c_str());
      if (v == nullptr || !v->is_string()) {
        all = false;
        // An unassigned item spoils the answer, but the loop goes on so that the remaining
        // assignments still reach the matrix.
        continue;
      }
      const auto chosen = v->get<std::string>();
      // operator[] creates a missing cell as null, which the next line turns into 1. If two people
      // put item i1 into A and one into B, the row i1 becomes {"A": 2, "B": 1}.
      json& cell = matrix[id][chosen];
      cell = cell.is_null() ? 1 : cell.get<std::uint64_t>() + 1;
      if (chosen != cat) all = false;
    }
    if (all) ++right;
  }
  json r = json::object();
  r["kind"] = "matching";
  r["alt"] = member_or(q.options, "alt", json(""));
  r["categories"] = member_or(q.options, "categories", json::array());
  r["image"] = member_or(q.options, "image", json(""));
  r["items"] = member_or(q.options, "items", json::array());
  r["count"] = count;
  r["correct_count"] = right;
  r["matrix"] = std::move(matrix);
  return r;
}

// Two gap lists are in play: answers are graded against the body that cloze_body picks from the
// text and its translations, while the solutions shown come from the question's own body.
json cloze_result(const SessionState& s, const LiveQuestion& q) {
  const std::string grading_body = cloze::cloze_body(q.body_md, q.i18n);
  const auto grading = cloze::gaps(grading_body);
  const auto display = cloze::gaps(q.body_md);
  std::vector<std::uint64_t> counters(grading.size(), 0);
  std::size_t count = 0;
  std::size_t right = 0;
  for (const auto& a : s.answers_to(q.sq_id)) {
    const json* g = member(a, "gaps");
    if (g == nullptr || !g->is_array()) continue;
    ++count;
    bool all = !grading.empty();
    for (std::size_t i = 0; i < grading.size(); ++i) {
      std::string text;
      // A gap that is missing or not a text is graded as empty text, so a short answer array is
      // never read past its end.
      if (i < g->size() && (*g)[i].is_string()) text = (*g)[i].get<std::string>();
      if (cloze::answer_matches(text, grading[i].solutions))
        ++counters[i];
      else
        all = false;
    }
    if (all) ++right;
  }
  json gaps = json::array();
  for (std::size_t i = 0; i < grading.size(); ++i) {
    // The two bodies may differ in their number of gaps; past the end of the displayed list the
    // grading solutions fill in, so each counter keeps an entry.
    const auto& sol = i < display.size() ? display[i].solutions : grading[i].solutions;
    gaps.push_back(json{{"correct_count", counters[i]}, {"solutions", sol}});
  }
  json gaps_i18n = json::object();
  if (q.i18n.is_object())
    for (const auto& [lang, variant] : q.i18n.items())
      if (auto v = cloze_variant_gaps(display.size(), lang, variant)) gaps_i18n[v->first] = v->second;
  json r = json::object();
  r["kind"] = "cloze";
  r["count"] = count;
  r["correct_count"] = right;
  r["gaps"] = std::move(gaps);
  r["gaps_i18n"] = std::move(gaps_i18n);
  return r;
}

// Only answers whose "ack" is the JSON value true are counted. "yes" is looked at after that test,
// so it cannot exceed the acknowledgements and the subtraction for "no" cannot wrap: 5
// acknowledgements with 3 yes give 2 no.
json info_result(const SessionState& s, const LiveQuestion& q) {
  std::size_t acks = 0;
  std::size_t yes = 0;
  for (const auto& a : s.answers_to(q.sq_id)) {
    if (member_or(a, "ack", json()) != json(true)) continue;
    ++acks;
    if (member_or(a, "yes", json()) == json(true)) ++yes;
  }
  const json* mode_opt = member(q.options, "ack");
  const std::string mode = mode_opt != nullptr && mode_opt->is_string() ? mode_opt->get<std::string>() : "ok";
  json r = json::object();
  r["kind"] = "info";
  r["count"] = acks;
  r["mode"] = mode;
  // The size of the whole participant map, connected or not, with the plenum entry if there is
  // one.
  r["total"] = s.participants.size();
  for (auto [opt, key] : {std::pair{"ack_yes", "yes_label"}, std::pair{"ack_no", "no_label"}}) {
    const json* v = member(q.options, opt);
    if (v == nullptr || !v->is_string()) continue;
    const std::string t(text::trim(v->get<std::string>()));
    // A label that is blank after trimming is omitted, so the reader sees a missing key and not an
    // empty text.
    if (!t.empty()) r[key] = t;
  }
  if (mode == "yesno") {
    r["yes"] = yes;
    r["no"] = acks - yes;
  }
  return r;
}

json scale_kind_result(const SessionState& s, const LiveQuestion& q) {
  json r = scale_result(q.options, s.answers_to(q.sq_id));
  r["round"] = q.round;
  if (const LiveQuestion* prev = previous_round(s, q)) {
    // The first round's answers are evaluated with this round's options, so the two lists of
    // counts share one scale. Only the counts are taken over.
    json pr = scale_result(q.options, s.answers_to(prev->sq_id));
    r["prev_counts"] = member_or(pr, "counts", json());
  }
  return r;
}

json wordcloud_kind_result(const SessionState& s, const LiveQuestion& q) {
  json r = wordcloud_result(s.answers_to(q.sq_id));
  const auto hidden = s.hidden_terms.find(q.sq_id);
  if (auto it = r.find("terms"); it != r.end() && it->is_array())
    for (auto& term : *it) {
      if (!term.is_object()) continue;
      const json* k = member(term, "key");
      const std::string key = k != nullptr && k->is_string() ? k->get<std::string>() : std::string();
      // Hidden terms stay in the list and are merely flagged; whoever displays the result has to
      // honour the flag.
      term["hidden"] = hidden != s.hidden_terms.end() && hidden->second.contains(key);
    }
  if (const json* m = member(q.options, "max_terms"); m != nullptr)
    if (auto n = json_non_negative(*m)) r["max_terms"] = *n;
  return r;
}

// Passes the client id along with each answer and leaves out the plenum. `clusters` stays empty
// when the participant has none stored for this question, which keeps that case apart from a
// stored value.
json ideas_kind_result(const SessionState& s, const LiveQuestion& q) {
  std::vector<IdeaInput> inputs;
  for (const auto& [cid, p] : s.participants) {
    if (cid == kPlenum) continue;
    auto it = p.answers.find(q.sq_id);
    if (it == p.answers.end()) continue;
    IdeaInput in{cid, it->second, std::nullopt};
    if (auto c = p.clusters.find(q.sq_id); c != p.clusters.end()) in.clusters = c->second;
    inputs.push_back(std::move(in));
  }
  std::vector<std::string> names;
  if (auto g = s.idea_groups.find(q.sq_id); g != s.idea_groups.end()) names = g->second;
  return ideas_result(q.sq_id, inputs, names);
}

}  // namespace

// Copies the answers in the map's order, the plenum's included; a result that must leave it out
// has to walk the participants itself, as the ideas and the choice score do.
std::vector<json> SessionState::answers_to(std::int64_t sq_id) const {
  std::vector<json> out;
  for (const auto& [cid, p] : participants)
    if (auto it = p.answers.find(sq_id); it != p.answers.end()) out.push_back(it->second);
  return out;
}

// Uses the same test as answers_to, so it equals that list's size without copying the answers.
std::size_t SessionState::answer_count(std::int64_t sq_id) const {
  std::size_t n = 0;
  for (const auto& [cid, p] : participants)
    if (p.answers.contains(sq_id)) ++n;
  return n;
}

// Returns one count per entry of `choice_ids`, in that order. An id listed twice shares one
// counter, so both positions show the same total.
std::vector<std::uint32_t> SessionState::choice_counts(const std::vector<std::string>& choice_ids,
                                                      std::int64_t sq_id) const {
  KeyedMap<std::string, std::uint32_t> counter;
  for (const auto& id : choice_ids) counter.emplace(id, 0);
  auto bump = [&](const json& v) {
    if (!v.is_string()) return;
    const auto& t = v.get_ref<const std::string&>();
    if (auto it = counter.find(t); it != counter.end()) ++it->second;  // ids outside the list are not returned
  };
  for (const auto& [cid, p] : participants) {
    auto it = p.answers.find(sq_id);
    if (it == p.answers.end()) continue;
    if (const json* c = member(it->second, "choice")) bump(*c);
    if (const json* cs = member(it->second, "choices"); cs != nullptr && cs->is_array())
      for (const auto& e : *cs) bump(e);
  }
  std::vector<std::uint32_t> out;
  out.reserve(choice_ids.size());
  // Each id was put into the counter at the start, so the look-up cannot miss.
  for (const auto& id : choice_ids) out.push_back(counter.find(id)->second);
  return out;
}

// Chooses the evaluation by question type. An unknown question yields the kind "none", while a
// known question of a type not listed here yields its type name and nothing else, so readers must
// expect a result without counts.
json SessionState::live_result(std::int64_t sq_id) const {
  const LiveQuestion* q = question(sq_id);
  if (q == nullptr) return json{{"kind", "none"}};
  const std::string& t = q->qtype;
  if (t == "mc_single" || t == "mc_multi" || t == "poll" || t == "poll_multi") return choices_result(*this, *q);
  if (t == "numeric" || t == "estimate") return numeric_result(*this, *q);
  if (t == "order") return order_kind_result(*this, *q);
  if (t == "matching") return matching_result(*this, *q);
  if (t == "cloze") return cloze_result(*this, *q);
  if (t == "info") return info_result(*this, *q);
  // Only the number of answers is given out here, not their texts.
  if (t == "open") return json{{"count", answer_count(sq_id)}, {"kind", "open"}};
  if (t == "scale") return scale_kind_result(*this, *q);
  if (t == "wordcloud") return wordcloud_kind_result(*this, *q);
  if (t == "ideas") return ideas_kind_result(*this, *q);
  if (t == "ranking") return order_result(q->options, answers_to(sq_id));
  if (t == "budget") return budget_result(q->options, answers_to(sq_id));
  if (t == "grid") return grid_result(q->options, answers_to(sq_id));
  if (t == "formula") return formula_result(q->options, answers_to(sq_id));
  if (t == "hotspot") return hotspot_result(q->options, answers_to(sq_id));
  return json{{"kind", t}};
}

}  // namespace hw::session
