/*
 * Checks submitted answers against their question, stores them, and carries out moderation:
 * excluding, grading and grouping. validate_answer runs all checks before it changes the record,
 * then hands over to put_answer. Storing and removing go through put_answer and take_answer, which
 * keep state.tallies in step with the stored answers; code that changes `answers` any other way
 * has to count as well. Moderation starts from a client id and uses answer_owners to find the
 * record, which may belong to a group's slot. `clusters` holds one plain name per question, or for
 * ideas a JSON array of labels by position.
 */
#include "session/state/answers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/access.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "question/analysis.hpp"
#include "question/sketch.hpp"
#include "question/types.hpp"
#include "session/results.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using hw::json::member;
using hw::json::text_member;

constexpr std::size_t kMaxPayloadBytes = 32'768;
constexpr std::size_t kMaxGroupName = 60;
constexpr std::size_t kMaxFormula = 200;
constexpr std::uint64_t kMiB = 1'048'576;

// A missing option and one that is not a boolean, such as the text "true" or the number 1, both
// count as off.
bool option_true(const json& options, std::string_view key) {
  const json* m = member(options, key);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

// The fallback covers a missing or unusable value only. A configured 0 comes back as 0, and a
// caller that reads 0 as "not set" has to handle it.
std::uint64_t option_limit(const json& options, std::string_view key, std::uint64_t fallback) {
  const json* m = member(options, key);
  auto v = m != nullptr ? json_non_negative(*m) : std::nullopt;
  return v ? *v : fallback;
}

// Keeps the order of the options and skips elements without a text id.
std::vector<std::string> ids_of(const json& options, std::string_view key) {
  std::vector<std::string> ids;
  const json* arr = member(options, key);
  if (arr == nullptr || !arr->is_array()) return ids;
  for (const auto& e : *arr)
    if (const std::string* id = text_member(e, "id")) ids.push_back(*id);
  return ids;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool unit_number(const json& v) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d >= 0.0 && d <= 1.0;
}

bool check_choices(const json& options, const json& payload, bool multi) {
  auto ids = ids_of(options, "choices");
  if (multi) {
    // An empty list passes: choosing nothing is a valid answer to a question with several choices.
    const json* cs = member(payload, "choices");
    if (cs == nullptr || !cs->is_array()) return false;
    for (const auto& c : *cs)
      if (!c.is_string() || !contains(ids, c.get_ref<const std::string&>())) return false;
  } else {
    const std::string* c = text_member(payload, "choice");
    if (c == nullptr || !contains(ids, *c)) return false;
  }
  return other_text_ok(options, payload);
}

bool in_range(const json& v, std::int64_t lo, std::int64_t hi) {
  auto i = json_integer(v);
  return i && *i >= lo && *i <= hi;
}

bool check_scale(const json& options, const json& payload) {
  auto [lo, hi] = scale_bounds(options);
  auto statements = scale_statements(options);
  if (statements.empty()) {
    const json* v = member(payload, "value");
    return v != nullptr && in_range(*v, lo, hi);
  }
  const json* values = member(payload, "values");
  // Equal size together with every statement found leaves no room for unknown keys, provided the
  // statement ids differ.
  if (values == nullptr || !values->is_object() || values->size() != statements.size()) return false;
  for (const auto& s : statements) {
    const json* v = member(*values, s);
    if (v == nullptr || !in_range(*v, lo, hi)) return false;
  }
  return true;
}

bool check_budget(const json& options, const json& payload) {
  auto items = option_items(options);
  const json* points = member(payload, "points");
  if (points == nullptr || !points->is_object() || points->size() != items.size()) return false;
  // Every item has to be present, so an item without points must be sent as 0.
  for (const auto& id : items)
    if (member(*points, id) == nullptr) return false;
  std::uint64_t sum = 0;
  for (const auto& [k, v] : points->items()) {
    auto n = json_non_negative(v);
    // Compares with the room left before adding, because an unsigned sum would wrap and could land
    // on the right total by accident.
    if (!n || *n > std::numeric_limits<std::uint64_t>::max() - sum) return false;
    sum += *n;
  }
  // The budget has to be spent exactly: with a total of 100, 60 and 40 pass, 60 and 30 do not.
  return sum == budget_total(options);
}

bool check_grid(const json& options, const json& payload) {
  auto items = grid_items(options);
  const json* points = member(payload, "points");
  if (points == nullptr || !points->is_object() || points->size() != items.size()) return false;
  for (const auto& id : items) {
    const json* p = member(*points, id);
    // Each item needs exactly two coordinates, both from 0 to 1 with the ends included.
    if (p == nullptr || !p->is_array() || p->size() != 2 || !unit_number((*p)[0]) || !unit_number((*p)[1]))
      return false;
  }
  return true;
}

bool check_ranking(const json& options, const json& payload) {
  auto items = option_items(options);
  const json* order = member(payload, "order");
  if (items.empty() || order == nullptr || !order->is_array()) return false;
  std::vector<std::string> given;
  for (const auto& e : *order) {
    if (!e.is_string()) return false;
    given.push_back(e.get<std::string>());
  }
  // Sorting both copies tests for a permutation. For items a, b, c the order c, a, a sorts to a,
  // a, c and is refused, which catches missing, repeated and unknown ids in one comparison.
  std::sort(items.begin(), items.end());
  std::sort(given.begin(), given.end());
  return given == items;
}

bool check_words(const json& options, const json& payload) {
  std::uint64_t max_words = option_limit(options, "max_words", 3);
  std::uint64_t max_len = option_limit(options, "max_len", 30);
  const json* words = member(payload, "words");
  if (words == nullptr || !words->is_array() || words->empty() || words->size() > max_words) return false;
  for (const auto& w : *words) {
    if (!w.is_string()) return false;
    // Measured after trimming, so blanks around a word do not use up its length; a word of blanks
    // alone has length 0 and is refused.
    std::size_t n = text::char_count(text::trim(w.get_ref<const std::string&>()));
    if (n < 1 || n > max_len) return false;
  }
  return true;
}

bool check_ideas(const json& options, const json& payload) {
  std::uint64_t max_ideas = option_limit(options, "max_ideas", 3);
  std::uint64_t max_len = option_limit(options, "max_len", 140);
  const json* ideas = member(payload, "ideas");
  if (ideas == nullptr || !ideas->is_array() || ideas->empty() || ideas->size() > max_ideas) return false;
  for (const auto& i : *ideas) {
    if (!i.is_string()) return false;
    const auto& s = i.get_ref<const std::string&>();
    // Unlike words, ideas are measured as sent, including the blanks around them.
    if (text::is_blank(s) || text::char_count(s) > max_len) return false;
  }
  return true;
}

bool check_formula(const json& payload) {
  const std::string* t = text_member(payload, "text");
  return t != nullptr && !text::is_blank(*t) && text::char_count(*t) <= kMaxFormula;
}

bool check_type(const LiveQuestion& q, const json& payload) {
  const json& o = q.options;
  using enum question::QuestionType;
  switch (q.qtype) {
    case mc_single:
    case poll: return check_choices(o, payload, false);
    case mc_multi:
    case poll_multi: return check_choices(o, payload, true);
    case scale: return check_scale(o, payload);
    case budget: return check_budget(o, payload);
    case grid: return check_grid(o, payload);
    case ranking: return check_ranking(o, payload);
    case hotspot: return question::hotspot_point(payload).has_value();
    case wordcloud: return check_words(o, payload);
    case ideas: return check_ideas(o, payload);
    case formula: return check_formula(payload);
    // Nothing to check beyond check_common.
    case open:
    case numeric:
    case estimate:
    case order:
    case matching:
    case info:
    case cloze: return true;
  }
  // The switch has no default label, so a compiler can warn when a new question type is not
  // handled. A value outside the listed ones is refused.
  return false;
}

bool check_common(const LiveQuestion& q, const json& payload, const UploadRefs& uploads) {
  const json& o = q.options;
  const bool open = q.qtype == question::QuestionType::open;
  if (const json* c = member(payload, "confidence")) {
    // A confidence level is refused, not ignored, if the question does not ask for one.
    if (!option_true(o, "confidence") || !c->is_string()) return false;
    const auto& level = c->get_ref<const std::string&>();
    if (level != "sure" && level != "unsure" && level != "guess") return false;
  }
  if (open) {
    const std::string* t = text_member(payload, "text");
    std::string_view text = t != nullptr ? std::string_view(*t) : std::string_view();
    std::uint64_t max_len = option_limit(o, "max_len", 0);
    // Missing and 0 both mean that no limit is set, and 500 characters apply.
    if (max_len == 0) max_len = 500;
    if (text::char_count(text) > max_len) return false;
    // Blank text passes even where only numbers are allowed, so an answer can consist of a sketch
    // or a file alone.
    if (option_true(o, "number_only") && !text::is_blank(text) && !is_numeric_text(text)) return false;
  }
  if (const json* s = member(payload, "sketch")) {
    if (!open || !option_true(o, "sketch") || !sketch::is_valid(*s)) return false;
  }
  const bool uploads_allowed = open && option_true(o, "upload");
  const json* file = member(payload, "file");
  if (file != nullptr && !check_answer_file(q, uploads_allowed, *file, uploads)) return false;
  if (const json* more = member(payload, "more_files")) {
    // `file` counts as the first upload, so with a maximum of 3 at most 2 more may follow. Further
    // files without a first one, or an empty list, are refused.
    if (!more->is_array() || more->empty() || file == nullptr || more->size() >= upload::max_files(o)) return false;
    for (const auto& f : *more)
      if (!check_answer_file(q, uploads_allowed, f, uploads)) return false;
  }
  return true;
}

// The new ideas keep the label of the first old idea with the same text.
void carry_idea_labels(LiveParticipant& p, std::int64_t sq_id, const json& payload) {
  // For old ideas "x", "y" with the labels "A" and none, the new ideas "y", "x" get none and "A":
  // labels follow the text, not the position.
  auto entry = p.clusters.find(sq_id);
  if (entry == p.clusters.end()) return;
  auto old_answer = p.answers.find(sq_id);
  auto old_ideas = payload_ideas(old_answer != p.answers.end() ? &old_answer->second : nullptr);
  auto old_labels = idea_labels(entry->second, old_ideas.size());
  json labels = json::array();
  bool any = false;
  for (const auto& idea : payload_ideas(&payload)) {
    std::string label;
    for (std::size_t i = 0; i < old_ideas.size(); ++i)
      if (old_ideas[i] == idea) {
        label = old_labels[i];
        break;
      }
    any = any || !label.empty();
    labels.push_back(std::move(label));
  }
  // If no label survives, the entry goes away instead of staying as a list of empty labels;
  // set_idea_label keeps the same rule.
  if (any)
    entry->second = hw::json::dump(labels);
  else
    p.clusters.erase(entry);
}

// A question id of this state, in any status.
bool has_question(const SessionState& s, std::int64_t sq_id) { return s.question(sq_id) != nullptr; }

// Callers that use an empty name to take something out of its group pass allow_empty; adding and
// renaming do not. Length is counted after white space is collapsed.
std::expected<std::string, SessionError> normalized_name(std::string_view name, bool allow_empty) {
  std::string n = text::collapse_white_space(name);
  if ((!allow_empty && n.empty()) || text::char_count(n) > kMaxGroupName) return std::unexpected(SessionError::AnswerInvalid);
  return n;
}

}  // namespace

// Accepts a comma or a point as the decimal mark, so "3,5" is read as 3.5. The whole text has to
// be consumed: "1.234,5" becomes "1.234.5", parsing stops at the second point and the text is
// refused, as is "5-3".
bool is_numeric_text(std::string_view text) {
  std::string_view t = text::trim(text);
  bool digit = false;
  std::string s;
  for (char c : t) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != ',' && c != '-' && c != '.')
      return false;
    s.push_back(c == ',' ? '.' : c);
  }
  if (!digit) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

bool check_answer_file(const LiveQuestion& question, bool uploads_allowed, const json& file,
                       const UploadRefs& uploads) {
  if (!uploads_allowed || !uploads.is_valid_file_ref(file) || !uploads.is_known_ref(file)) return false;
  const std::string* ref = text_member(file, "ref");
  const json* size = member(file, "size");
  if (ref == nullptr || size == nullptr) return false;
  auto dot = ref->rfind('.');
  // The type is taken from what follows the last dot of the reference and compared as written;
  // without a dot it is empty.
  std::string ext = dot == std::string::npos ? std::string() : ref->substr(dot + 1);
  if (!contains(upload::allowed_types(question.options), ext)) return false;
  std::uint64_t mb = option_limit(question.options, "upload_max_mb", 0);
  // Only 5, 10, 20 and 50 are taken as configured. Anything else, including a missing value or 30,
  // means 20 MiB, which is 20971520 bytes.
  std::uint64_t limit = (mb == 5 || mb == 10 || mb == 20 || mb == 50 ? mb : 20) * kMiB;
  auto n = json_non_negative(*size);
  return n && *n <= limit;
}

std::vector<std::string> payload_ideas(const json* payload) {
  std::vector<std::string> out;
  const json* ideas = payload != nullptr ? member(*payload, "ideas") : nullptr;
  if (ideas == nullptr || !ideas->is_array()) return out;
  for (const auto& e : *ideas)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Returns true for the first answer to the question and false when an earlier one was replaced.
// The payload is taken by value because it ends up being moved into the record.
std::expected<bool, SessionError> validate_answer(SessionState& state, std::string_view answering_id,
                                                  std::int64_t sq_id, json payload, const UploadRefs& uploads) {
  auto q = std::find_if(state.questions.begin(), state.questions.end(), [&](const LiveQuestion& x) {
    return x.sq_id == sq_id && x.status == QuestionStatus::open;
  });
  if (q == state.questions.end()) return std::unexpected(SessionError::QuestionNotOpen);
  if (!payload.is_object()) return std::unexpected(SessionError::AnswerInvalid);
  // Invalid UTF-8 cannot come through the strict reader; replacing keeps dump from throwing.
  if (hw::json::dump(payload).size() > kMaxPayloadBytes)
    return std::unexpected(SessionError::AnswerInvalid);
  if (!check_type(*q, payload) || !check_common(*q, payload, uploads))
    return std::unexpected(SessionError::AnswerInvalid);

  auto rec = state.participants.find(answering_id);
  if (rec == state.participants.end()) return std::unexpected(SessionError::UnknownQuestion);
  LiveParticipant& p = rec->second;
  // Grade and exclusion belonged to the previous answer, so neither carries over to the new one.
  // Erasing the excluded copy also keeps a later re-admission from overwriting this answer.
  p.excluded_answers.erase(sq_id);
  p.grades.erase(sq_id);
  // Has to run before put_answer, which replaces the old ideas that the labels are matched
  // against.
  if (q->qtype == question::QuestionType::ideas) carry_idea_labels(p, sq_id, payload);
  return put_answer(state, rec->first, p, sq_id, std::move(payload));
}

bool put_answer(SessionState& state, std::string_view answerer, LiveParticipant& p, std::int64_t sq_id, json payload) {
  auto old = p.answers.find(sq_id);
  const bool first = old == p.answers.end();
  // The old payload is counted out while it is still stored; after insert_or_assign it would be
  // gone and its share would stay in the tallies.
  if (!first) state.tallies.count(state, answerer, sq_id, old->second, -1);
  state.tallies.count(state, answerer, sq_id, payload, +1);
  p.answers.insert_or_assign(sq_id, std::move(payload));
  return first;
}

// Extracting the node hands the payload over without a copy and keeps it alive for the count.
// Without an answer the tallies stay untouched.
std::optional<json> take_answer(SessionState& state, std::string_view answerer, LiveParticipant& p,
                                std::int64_t sq_id) {
  auto node = p.answers.extract(sq_id);
  if (node.empty()) return std::nullopt;
  state.tallies.count(state, answerer, sq_id, node.mapped(), -1);
  return std::move(node.mapped());
}

// Changes the tallies only; the answers stay in `p`. Call it once, just before the record is
// erased or counted again under another id, since a second call would subtract the same answers
// twice.
void forget_answers(SessionState& state, std::string_view answerer, const LiveParticipant& p) {
  for (const auto& [sq, payload] : p.answers) state.tallies.count(state, answerer, sq, payload, -1);
}

void remember_answers(SessionState& state, std::string_view answerer, const LiveParticipant& p) {
  for (const auto& [sq, payload] : p.answers) state.tallies.count(state, answerer, sq, payload, +1);
}

// The order decides which record moderation touches: the client's own id, then the slot of the
// current group, then former slots. A client now in g2 and formerly in g3 and g1 gives client, g2,
// g1, g3.
std::vector<std::string> answer_owners(const SessionState& state, std::string_view client_id) {
  std::vector<std::string> owners{std::string(client_id)};
  if (state.group_phase) {
    for (const auto& g : state.group_phase->groups)
      if (contains(g.member_ids, client_id)) {
        owners.push_back(g.slot);
        break;
      }
  }
  std::vector<std::string> former;
  for (const auto& [slot, members] : state.former_groups)
    if (contains(members, client_id)) former.push_back(slot);
  // Sorted so that the result does not depend on the iteration order of former_groups.
  std::sort(former.begin(), former.end());
  owners.insert(owners.end(), former.begin(), former.end());
  return owners;
}

IdeaLabelOutcome set_idea_label(SessionState& state, std::string_view answering_id, std::int64_t sq_id,
                                std::size_t idx, std::string_view name) {
  auto rec = state.participants.find(answering_id);
  if (rec == state.participants.end()) return IdeaLabelOutcome::no_such_answer;
  LiveParticipant& p = rec->second;
  auto a = p.answers.find(sq_id);
  const json* ideas = a != p.answers.end() ? member(a->second, "ideas") : nullptr;
  if (ideas == nullptr || !ideas->is_array()) return IdeaLabelOutcome::no_such_answer;
  // The position counts all elements of the stored list, and the labels are requested in the same
  // number so that both line up.
  if (idx >= ideas->size()) return IdeaLabelOutcome::index_out_of_range;
  auto entry = p.clusters.find(sq_id);
  auto labels = idea_labels(entry != p.clusters.end() ? std::optional<std::string>(entry->second) : std::nullopt,
                            ideas->size());
  labels[idx] = std::string(name);
  // An empty name clears a label. Once all are empty the entry is removed, so an entry written
  // here has at least one label.
  if (std::all_of(labels.begin(), labels.end(), [](const std::string& l) { return l.empty(); }))
    p.clusters.erase(sq_id);
  else
    p.clusters.insert_or_assign(sq_id, hw::json::dump(json(labels)));
  return IdeaLabelOutcome::done;
}

// ---- Moderation on the record ----------------------------------------------------

std::expected<std::string, SessionError> SessionState::exclude_answer(std::string_view client_id, std::int64_t sq_id,
                                                                      bool excluded) {
  // Stops at the first owner that has something to move. An answer that is already excluded is not
  // found a second time, and the search goes on to the next owner.
  for (const auto& id : answer_owners(*this, client_id)) {
    auto rec = participants.find(id);
    if (rec == participants.end()) continue;
    LiveParticipant& p = rec->second;
    if (excluded) {
      auto answer = take_answer(*this, id, p, sq_id);
      if (!answer) continue;
      p.excluded_answers.insert_or_assign(sq_id, std::move(*answer));
    } else {
      auto node = p.excluded_answers.extract(sq_id);
      if (node.empty()) continue;
      // Goes through put_answer so that the re-admitted answer is counted again.
      put_answer(*this, id, p, sq_id, std::move(node.mapped()));
    }
    // Names the record that was changed, which can be a group slot instead of the client passed
    // in.
    return id;
  }
  return std::unexpected(SessionError::UnknownQuestion);
}

namespace {
// The first owner id whose record holds an answer, excluded or not.
LiveParticipant* first_answer_owner(SessionState& s, std::string_view client_id, std::int64_t sq_id,
                                    std::string& owner) {
  // `owner` is written only on success. The ids are taken by non-const reference so that the match
  // can be moved out of the temporary list.
  for (auto& id : answer_owners(s, client_id)) {
    auto rec = s.participants.find(id);
    if (rec == s.participants.end()) continue;
    if (rec->second.answers.contains(sq_id) || rec->second.excluded_answers.contains(sq_id)) {
      owner = std::move(id);
      return &rec->second;
    }
  }
  return nullptr;
}
}  // namespace

std::expected<std::string, SessionError> SessionState::grade_answer(std::string_view client_id, std::int64_t sq_id,
                                                                    std::optional<std::uint64_t> grade,
                                                                    std::optional<std::string_view> comment) {
  if (grade && *grade > 100) return std::unexpected(SessionError::AnswerInvalid);
  std::string owner;
  LiveParticipant* p = first_answer_owner(*this, client_id, sq_id, owner);
  if (p == nullptr) return std::unexpected(SessionError::UnknownQuestion);
  std::string c(text::trim(comment.value_or(std::string_view())));
  // A grade of 0 is still a grade; only a missing grade with a blank comment deletes the entry.
  // The entry is replaced as a whole, so sending a comment alone drops an earlier grade.
  if (!c.empty() || grade) {
    AnswerGrade g;
    if (grade) g.grade = static_cast<std::uint32_t>(*grade);
    g.comment = std::move(c);
    p->grades.insert_or_assign(sq_id, std::move(g));
  } else {
    p->grades.erase(sq_id);
  }
  return owner;
}

std::expected<std::string, SessionError> SessionState::cluster_answer(std::string_view client_id, std::int64_t sq_id,
                                                                      std::string_view name) {
  auto n = normalized_name(name, true);
  if (!n) return std::unexpected(n.error());
  std::string owner;
  LiveParticipant* p = first_answer_owner(*this, client_id, sq_id, owner);
  if (p == nullptr) return std::unexpected(SessionError::UnknownQuestion);
  // An empty name takes the answer out of its group.
  if (n->empty())
    p->clusters.erase(sq_id);
  else
    p->clusters.insert_or_assign(sq_id, std::move(*n));
  return owner;
}

std::expected<std::vector<std::string>, SessionError> SessionState::cluster_rename(std::int64_t sq_id,
                                                                                   std::string_view old,
                                                                                   std::string_view new_name) {
  auto n = normalized_name(new_name, false);
  if (!n) return std::unexpected(n.error());
  std::vector<std::string> changed;
  for (auto& [id, p] : participants) {
    auto c = p.clusters.find(sq_id);
    // Compares the whole entry with the old name as given, while the new name is normalised.
    // Renaming to a name already in use therefore merges the two groups.
    if (c == p.clusters.end() || c->second != old) continue;
    c->second = *n;
    changed.push_back(id);
  }
  if (changed.empty()) return std::unexpected(SessionError::UnknownQuestion);
  return changed;
}

std::expected<std::string, SessionError> SessionState::set_idea_group(std::string_view client_id, std::int64_t sq_id,
                                                                      std::size_t idx, std::string_view name) {
  auto n = normalized_name(name, true);
  if (!n) return std::unexpected(n.error());
  for (const auto& id : answer_owners(*this, client_id)) {
    // Only a missing answer leads on to the next owner. A position beyond the list ends the
    // search, because the right record was found and the request is wrong.
    switch (set_idea_label(*this, id, sq_id, idx, *n)) {
      case IdeaLabelOutcome::done: return id;
      case IdeaLabelOutcome::index_out_of_range: return std::unexpected(SessionError::AnswerInvalid);
      case IdeaLabelOutcome::no_such_answer: break;
    }
  }
  return std::unexpected(SessionError::UnknownQuestion);
}

std::expected<std::vector<std::string>, SessionError> SessionState::idea_group_by_keys(
    std::int64_t sq_id, const std::vector<std::string>& keys, std::string_view name) {
  // Matches are collected before the name is checked, so keys that fit nothing give
  // UnknownQuestion even if the name is invalid too.
  std::vector<std::pair<std::string, std::size_t>> hits;
  for (const auto& [id, p] : participants) {
    if (id == "plenum") continue;
    auto a = p.answers.find(sq_id);
    const json* ideas = a != p.answers.end() ? member(a->second, "ideas") : nullptr;
    if (ideas == nullptr || !ideas->is_array()) continue;
    for (std::size_t i = 0; i < ideas->size(); ++i)
      if (contains(keys, idea_key(id, sq_id, i))) hits.emplace_back(id, i);
  }
  if (hits.empty()) return std::unexpected(SessionError::UnknownQuestion);
  auto n = normalized_name(name, true);
  if (!n) return std::unexpected(n.error());
  std::vector<std::string> changed;
  for (const auto& [id, idx] : hits) {
    switch (set_idea_label(*this, id, sq_id, idx, *n)) {
      case IdeaLabelOutcome::done:
        // Several ideas of one record may match, but its id is reported once.
        if (!contains(changed, id)) changed.push_back(id);
        break;
      case IdeaLabelOutcome::index_out_of_range: return std::unexpected(SessionError::AnswerInvalid);
      case IdeaLabelOutcome::no_such_answer: break;
    }
  }
  return changed;
}

std::expected<void, SessionError> SessionState::idea_group_add(std::int64_t sq_id, std::string_view name) {
  auto n = normalized_name(name, false);
  if (!n) return std::unexpected(n.error());
  // Checked before idea_groups[sq_id], which would create an entry for a question that does not
  // exist.
  if (!has_question(*this, sq_id)) return std::unexpected(SessionError::UnknownQuestion);
  auto& list = idea_groups[sq_id];
  // Adding a name that is already listed succeeds and changes nothing.
  if (!contains(list, *n)) list.push_back(std::move(*n));
  return {};
}

std::expected<std::vector<std::string>, SessionError> SessionState::idea_group_rename(std::int64_t sq_id,
                                                                                      std::string_view old,
                                                                                      std::string_view new_name) {
  auto n = normalized_name(new_name, false);
  if (!n) return std::unexpected(n.error());
  std::vector<std::string> changed;
  for (auto& [id, p] : participants) {
    auto c = p.clusters.find(sq_id);
    if (c == p.clusters.end()) continue;
    // Entries that are not a JSON list of texts, such as a plain group name from cluster_answer,
    // parse to null or another type and are skipped.
    json labels = ::hw::json::parse_lenient_or(c->second, nullptr);
    if (!labels.is_array() || labels.empty() ||
        !std::all_of(labels.begin(), labels.end(), [](const json& e) { return e.is_string(); }))
      continue;
    bool any = false;
    for (auto& e : labels)
      if (e.get_ref<const std::string&>() == old) {
        e = *n;
        any = true;
      }
    if (!any) continue;
    c->second = hw::json::dump(labels);
    changed.push_back(id);
  }
  auto list = idea_groups.find(sq_id);
  if (list != idea_groups.end() && contains(list->second, old)) {
    // Removes the target name along with the old one and then appends it once, so that merging
    // leaves no duplicate: renaming A to C in A, B, C gives B, C. The renamed group moves to the
    // end.
    std::erase_if(list->second, [&](const std::string& g) { return g == old || g == *n; });
    list->second.push_back(std::move(*n));
    return changed;
  }
  // A group that exists only in the list or only in the labels can be renamed; it is an error only
  // when neither has it.
  if (changed.empty()) return std::unexpected(SessionError::UnknownQuestion);
  return changed;
}

std::expected<void, SessionError> SessionState::wordcloud_hide(std::int64_t sq_id, std::string_view key,
                                                               bool hidden) {
  const LiveQuestion* q = question(sq_id);
  if (q == nullptr) return std::unexpected(SessionError::UnknownQuestion);
  if (q->qtype != question::QuestionType::wordcloud) return std::unexpected(SessionError::TransitionNotAllowed);
  auto& set = hidden_terms[sq_id];
  // Hiding and showing normalise the term the same way, so a differently written form of the term
  // still finds the stored one.
  std::string term = normalize_term(key);
  if (hidden)
    set.insert(std::move(term));
  else
    set.erase(term);
  return {};
}

// Sets how sure people were against whether they were right, as one row for each level with its
// share of right answers.
std::vector<ConfidenceShare> SessionState::confidence(std::int64_t sq_id) const {
  const LiveQuestion* q = question(sq_id);
  if (q == nullptr) return {};
  // The position in this list serves as the level number; 3, "none", stands for answers without a
  // level.
  static constexpr std::string_view kLevels[] = {"sure", "unsure", "guess", "none"};
  struct Entry {
    std::size_t level;
    std::optional<bool> right;
  };
  std::vector<Entry> entries;
  for (const auto& [id, p] : participants) {
    if (id == "plenum") continue;
    auto a = p.answers.find(sq_id);
    if (a == p.answers.end()) continue;
    const std::string* c = text_member(a->second, "confidence");
    // A level outside the four counts as given but shows in no row.
    std::size_t level = c != nullptr ? 4 : 3;
    for (std::size_t i = 0; c != nullptr && i < 4; ++i)
      if (*c == kLevels[i]) level = i;
    Entry e{level, std::nullopt};
    auto g = p.grades.find(sq_id);
    // A grade given by hand takes precedence over the automatic check, and only full marks count
    // as right: 100 does, 99 does not.
    if (g != p.grades.end() && g->second.grade)
      e.right = *g->second.grade >= 100;
    else
      e.right = analysis::auto_correct(q->qtype, q->options, q->body_md, a->second);
    entries.push_back(e);
  }
  bool any_level = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.level != 3; });
  bool any_verdict = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.right.has_value(); });
  // Without any stated level or without any verdict the comparison would say nothing, so no rows
  // are returned.
  if (!any_level || !any_verdict) return {};
  std::vector<ConfidenceShare> rows;
  for (std::size_t l = 0; l < 4; ++l) {
    std::uint32_t n = 0, right = 0;
    for (const auto& e : entries)
      if (e.level == l) {
        ++n;
        // Answers without a verdict count towards n but not as right: of four "sure" answers with
        // two right, one wrong and one undecided, the share is 0.5.
        if (e.right.value_or(false)) ++right;
      }
    // The three real levels are listed even when nobody chose them, with no share since there is
    // nothing to divide by; "none" appears only if somebody left the level out.
    if (l == 3 && n == 0) continue;
    ConfidenceShare row{std::string(kLevels[l]), n, std::nullopt};
    if (n > 0) row.p = static_cast<double>(right) / n;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace hw::session
