/*
 * Turns a session's state into the JSON object the cockpit shows, and describes that object's
 * shape for the pages. Small selectors first decide which question counts as active, standing or
 * revealed; builders then turn parts of the state into JSON, and build_snapshot joins their
 * results with plain fields of the state. Lookup maps and sorted rows hold views and pointers into
 * the state, so it must not change while a function here runs. ParticipantList carries a built
 * list from one call to the next and compares it with the state before reuse. The shapes at the
 * end repeat keys and types by hand, so a change to a builder needs the same change there.
 */
#include "session/snapshot.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "json/write.hpp"
#include "question/types.hpp"
#include "session/protocol_types.hpp"
#include "session/review.hpp"
#include "session/state/state.hpp"
#include "session/tempo.hpp"
#include "util/decimal.hpp"

namespace hw::session {

using nlohmann::json;

namespace {

// Holds no data and takes no lock, so a single const instance can serve all callers at once.
class NoMarks final : public DeviceMarks {
 public:
  std::vector<std::string> outdated_apps() const override { return {}; }
  bool lacks_current_files(std::string_view) const override { return false; }
};

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The texts must stay the same as those in shapes::Status.
const char* status_text(QuestionStatus s) {
  switch (s) {
    case QuestionStatus::queued: return "queued";
    case QuestionStatus::open: return "open";
    case QuestionStatus::closed: return "closed";
    case QuestionStatus::revealed: return "revealed";
  }
  // Reached only when the value is none of the four enumerators; without it such a value would run
  // off the end of the function, which is undefined behaviour.
  return "queued";
}

// Revealed counts as finished too: standing_question needs to find a revealed question in order to
// show nothing for it.
bool finished(const LiveQuestion& q) {
  return q.status == QuestionStatus::closed || q.status == QuestionStatus::revealed;
}

// Looks at questions of units as well, so an open unit also keeps an older closed question from
// standing.
bool any_open(const SessionState& s) {
  return std::any_of(s.questions.begin(), s.questions.end(),
                     [](const LiveQuestion& q) { return q.status == QuestionStatus::open; });
}

// An object whose members are added in ascending key order, so each lands at
// the map's end without a search; the text is the same as any insertion order.
class Members {
 public:
  Members& add(const char* key, json value) {
    // The end is just a hint: a key out of order costs a search but still lands in its place. A
    // key that is already there keeps its first value, and the new one is dropped.
    m_.emplace_hint(m_.end(), key, std::move(value));
    return *this;
  }
  // Moves the map out, so this must be the last call on a builder.
  json done() { return json(std::move(m_)); }

 private:
  json::object_t m_;
};

// An empty optional becomes an explicit null, so the key stays in the object and readers need not
// tell absent from empty.
template <class T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Scans all questions because one open question counts only if it is alone. With questions 1
// closed, 2 open and 3 open, the result is null, not question 2.
const LiveQuestion* active_question(const SessionState& s) {
  const LiveQuestion* open = nullptr;
  for (const auto& q : s.questions) {
    if (q.status != QuestionStatus::open) continue;
    if (open != nullptr) return nullptr;
    open = &q;
  }
  // The unit check waits until the scan is over; a lone open question of a unit also gives null.
  return open != nullptr && !open->complex_id ? open : nullptr;
}

// Picks one finished question first and checks it afterwards. With question 1 closed, question 2
// revealed and no last_closed, the scan ends on 2 and the result is null; question 1 does not step
// in for it.
const LiveQuestion* standing_question(const SessionState& s) {
  if (s.discussion_dismissed || any_open(s)) return nullptr;
  const LiveQuestion* q = nullptr;
  // The remembered id is used only if it still finds a finished question. If the question is gone
  // or open or queued again, the scan below takes over.
  if (s.last_closed)
    if (const LiveQuestion* x = s.question(*s.last_closed); x != nullptr && finished(*x)) q = x;
  // There is no break, so each match replaces the one before and the last finished question in
  // session order wins.
  if (q == nullptr)
    for (const auto& x : s.questions)
      if (finished(x)) q = &x;
  if (q == nullptr || q->status != QuestionStatus::closed || q->complex_id) return nullptr;
  return q;
}

// Does not ask whether a question is open, unlike standing_question, so a reveal can appear in the
// snapshot beside an active question. Questions of units are not excluded either.
const LiveQuestion* revealed_question(const SessionState& s) {
  if (s.discussion_dismissed) return nullptr;
  // The chosen reveal wins only while that question is still revealed; otherwise the last revealed
  // question in session order is taken.
  if (s.shown_reveal)
    if (const LiveQuestion* x = s.question(*s.shown_reveal); x != nullptr && x->status == QuestionStatus::revealed)
      return x;
  const LiveQuestion* q = nullptr;
  for (const auto& x : s.questions)
    if (x.status == QuestionStatus::revealed) q = &x;
  return q;
}

// Member id -> the first group that lists it, built once per snapshot instead of
// searching every group for every participant.
std::unordered_map<std::string_view, const LiveGroup*> groups_by_member(const SessionState& s) {
  // Keys are views of the ids inside the groups and values point at the groups themselves, so the
  // map is valid only while the state stays unchanged. emplace ignores an id it already holds,
  // which is what makes the first group win.
  std::unordered_map<std::string_view, const LiveGroup*> out;
  if (!s.group_phase) return out;
  for (const auto& g : s.group_phase->groups)
    for (const auto& id : g.member_ids) out.emplace(id, &g);
  return out;
}

// The position is the index in a.groups. Since group_phase_value writes its "groups" array in that
// same order, a page can use the number directly as an index into that array.
std::optional<std::size_t> group_position(const GroupArrangement& a, std::string_view slot) {
  for (std::size_t i = 0; i < a.groups.size(); ++i)
    if (a.groups[i].slot == slot) return i;
  return std::nullopt;
}

using Entry = std::pair<const std::string, LiveParticipant>;

// Stable, by label in byte order (std::string compares its bytes unsigned).
void sort_by_label(std::vector<const Entry*>& rows) {
  // Sorts pointers, so no participant is copied. Equal labels keep the order in which the state
  // holds the participants, which keeps the list steady between snapshots.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Entry* a, const Entry* b) { return a->second.label < b->second.label; });
}

json station_value(const StationView& v) {
  json questions = json::array();
  for (const auto& q : v.questions) questions.push_back(Members().add("sq_id", q.sq_id).add("title", q.title).done());
  return Members()
      .add("answered", v.answered)
      .add("complex_id", v.complex_id)
      .add("deadline_ms", optional_value(v.deadline_ms))
      .add("group_name", v.group_name)
      .add("group_names", v.group_names)
      .add("questions", std::move(questions))
      .add("slot", v.slot)
      .add("slots", v.slots)
      // The station round's countdown is keyed by its first question, like a question's.
      .add("sq_id", v.questions.empty() ? json(nullptr) : json(v.questions.front().sq_id))
      .add("title", v.title)
      .done();
}

// Filters, sorts and then writes the rows. Any field added to a row here must also be added to
// ParticipantList::Shown and its comparison, or the kept list would go on showing the old value.
json participants_list(const SessionState& s) {
  const auto groups = groups_by_member(s);
  std::vector<const Entry*> order;
  // An upper limit, since reserved ids are counted here but skipped below.
  order.reserve(s.participants.size());
  for (const auto& e : s.participants)
    if (!is_reserved_client_id(e.first)) order.push_back(&e);
  sort_by_label(order);
  json::array_t rows;
  rows.reserve(order.size());
  for (const Entry* e : order) {
    const LiveParticipant& p = e->second;
    auto g = groups.find(e->first);
    // Null when no group lists this participant; "group" and "group_slot" are then both null.
    const LiveGroup* group = g != groups.end() ? g->second : nullptr;
    rows.push_back(Members()
                       .add("client_id", e->first)
                       .add("code", p.short_code)
                       .add("connected", p.connected)
                       .add("group", group != nullptr ? json(group->name) : json(nullptr))
                       .add("group_slot", group != nullptr ? json(group->slot) : json(nullptr))
                       .add("guest", p.guest)
                       .add("label", p.label)
                       .done());
  }
  return json(std::move(rows));
}

// Tasks refer to groups by position instead of slot. With slots g1, g2, g3 and task 7 given to g3
// and g1, task_groups["7"] is [2, 0] and task_of["7"] is 2.
json group_phase_value(const GroupArrangement& a) {
  json groups = json::array();
  for (const auto& g : a.groups)
    groups.push_back(Members()
                         .add("letter", optional_value(g.letter))
                         .add("member_ids", g.member_ids)
                         .add("members", g.member_labels)
                         .add("name", g.name)
                         .add("slot", g.slot)
                         .done());
  json task_groups = json::object();
  json task_of = json::object();
  for (const auto& [sq, slots] : a.task_of) {
    // JSON object keys are text, so the question id is written in decimal.
    const std::string key = util::decimal(sq);
    json positions = json::array();
    // A slot that matches no group is left out; the task keeps its key, if need be with an empty
    // array.
    for (const auto& slot : slots)
      if (auto i = group_position(a, slot)) positions.push_back(*i);
    task_groups[key] = std::move(positions);
    // Looks at the first slot alone. If the task has no slots, or the first one matches no group,
    // task_of gets no key for it, even when later slots do match.
    if (!slots.empty())
      if (auto i = group_position(a, slots.front())) task_of[key] = *i;
  }
  return json{{"groups", std::move(groups)},
              {"round", a.round},
              {"rounds_total", a.rounds_total},
              {"task_groups", std::move(task_groups)},
              {"task_of", std::move(task_of)}};
}

// A group's answer is stored in the participants map under the group's slot, as if the slot were a
// client id. Groups without an entry or without an answer are skipped, and a question that no
// group answered gets no key.
json group_answers_value(const SessionState& s, const GroupArrangement& a) {
  json out = json::object();
  for (const auto& q : s.questions) {
    json entries = json::array();
    // The choice ids depend on the question alone, so they are collected at the first answer found
    // and reused for the other groups. Questions without a group answer skip that work.
    bool ids_built = false;
    json choice_ids = json::array();
    for (const auto& g : a.groups) {
      auto p = s.participants.find(g.slot);
      if (p == s.participants.end()) continue;
      auto answer = p->second.answers.find(q.sq_id);
      if (answer == p->second.answers.end()) continue;
      if (!ids_built) {
        // Without a "choices" array the id list stays empty, and a choice without a text "id" is
        // passed over.
        if (const json* choices = hw::json::member(q.options, "choices"); choices != nullptr && choices->is_array())
          for (const auto& c : *choices)
            if (const std::string* id = hw::json::text_member(c, "id")) choice_ids.push_back(*id);
        ids_built = true;
      }
      // choice_ids is copied, not moved, because the next group's entry needs the same list.
      entries.push_back(Members().add("choice_ids", choice_ids).add("name", g.name).add("payload", answer->second).done());
    }
    if (!entries.empty()) out[util::decimal(q.sq_id)] = std::move(entries);
  }
  return out;
}

// Uses the active question and falls back to the standing one, so the chart stays up after a
// question closes until the discussion is dismissed or something else opens.
json live_chart(const SessionState& s) {
  const LiveQuestion* q = active_question(s);
  if (q == nullptr) q = standing_question(s);
  if (q == nullptr) return nullptr;
  const json* flag = hw::json::member(q->options, "live_result");
  // Compares with a JSON boolean, so a missing flag, the number 1 or the text "true" all count as
  // off.
  const bool live = flag != nullptr && *flag == json(true);
  const auto chart = question::info(q->qtype).live_chart;
  const bool always = chart == question::LiveChart::always;
  const bool when_live = chart == question::LiveChart::on_request;
  // A type marked always passes whatever the flag says, a type marked on_request needs the flag,
  // and any other type has no chart here.
  if (!always && !(when_live && live)) return nullptr;
  const bool ideas = q->qtype == question::QuestionType::ideas;
  // For an ideas question "wall" is true even when the flag is off.
  return json{{"chart", s.live_result(q->sq_id)}, {"sq_id", q->sq_id}, {"wall", live || ideas}};
}

// Rows are the groups' own entries when there are groups, and otherwise the participants without a
// reserved id. Both cases are sorted by label like the participant list.
json unit_matrix(const SessionState& s, const UnitOpen& unit) {
  // Two flags, because a group phase may hold no groups yet: the rows are then single
  // participants, while "connected" is still reported as true for each of them.
  const bool has_groups = s.group_phase.has_value();
  const bool group_rows = has_groups && !s.group_phase->groups.empty();
  // Views into the slots of the groups, so that each participant needs one lookup instead of a
  // pass over all groups.
  std::unordered_set<std::string_view> slots;
  if (group_rows)
    for (const auto& g : s.group_phase->groups) slots.insert(g.slot);
  std::vector<const Entry*> order;
  for (const auto& e : s.participants)
    if (group_rows ? slots.contains(e.first) : !is_reserved_client_id(e.first)) order.push_back(&e);
  sort_by_label(order);
  json::array_t rows;
  rows.reserve(order.size());
  for (const Entry* e : order) {
    const LiveParticipant& p = e->second;
    // Follows the order of the unit's questions, not of the answers: with questions 4, 5, 6 and
    // answers to 6 and 4 the list is [4, 6].
    json answered = json::array();
    for (const auto& q : unit.questions)
      if (p.answers.contains(q.sq_id)) answered.push_back(q.sq_id);
    rows.push_back(Members()
                       .add("answered", std::move(answered))
                       .add("connected", p.connected || has_groups)
                       .add("label", p.label)
                       .done());
  }
  return json(std::move(rows));
}

// The first open question decides. If it has no paused time the result is null, and later open
// questions are not looked at.
json paused_remaining(const SessionState& s) {
  for (const auto& q : s.questions) {
    if (q.status != QuestionStatus::open) continue;
    auto it = s.paused_remaining_ms.find(q.sq_id);
    return it == s.paused_remaining_ms.end() ? json(nullptr) : json(it->second);
  }
  return nullptr;
}

}  // namespace

const DeviceMarks& no_device_marks() {
  // Created on the first call, which the language makes safe across threads, and kept until the
  // program ends, so callers may hold on to the reference.
  static const NoMarks marks;
  return marks;
}

std::optional<QuestionOpen> open_question_view(const SessionState& state, std::uint64_t now, bool participant) {
  const LiveQuestion* q = active_question(state);
  if (q == nullptr) return std::nullopt;
  return question_open(*q, now, participant, state.question_lang);
}

std::optional<QuestionOpen> standing_question_view(const SessionState& state, std::uint64_t now) {
  const LiveQuestion* q = standing_question(state);
  if (q == nullptr) return std::nullopt;
  // Passes false for participant, so a closed question is built in the cockpit's form.
  return question_open(*q, now, false, state.question_lang);
}

// Each question gets an entry, whatever its status. The counts for disconnected participants are
// gathered in one pass beforehand, so the participants are not walked again for each question.
json question_list(const SessionState& state) {
  // The answer counts come from the running tallies; only the answers of real
  // participants now disconnected are counted here, and those are few.
  std::unordered_map<std::int64_t, std::uint64_t> gone;
  // Adds up per question: if one disconnected participant answered 3 and 4 and another answered 3,
  // gone holds 2 for question 3 and 1 for question 4.
  for (const auto& [id, p] : state.participants) {
    if (p.connected || is_reserved_client_id(id)) continue;
    for (const auto& answer : p.answers) ++gone[answer.first];
  }
  json::array_t out;
  out.reserve(state.questions.size());
  for (const auto& q : state.questions) {
    const auto g = gone.find(q.sq_id);
    // Stays null when the question has no i18n object. With one, it becomes an object that skips
    // languages without a title, so it can also be empty.
    json titles = nullptr;
    if (q.i18n.is_object()) {
      titles = json::object();
      for (const auto& [lang, variant] : q.i18n.items())
        if (const json* t = hw::json::member(variant, "title")) titles[lang] = *t;
    }
    out.push_back(Members()
                      .add("answers", state.tallies.of(state, q).answers)
                      .add("complex_id", optional_value(q.complex_id))
                      .add("gone_answers", g == gone.end() ? std::uint64_t{0} : g->second)
                      .add("has_solution", q.has_solution())
                      .add("playlist_item_id", optional_value(q.playlist_item_id))
                      .add("qtype", question::name(q.qtype))
                      .add("question_id", q.question_id)
                      .add("round", q.round)
                      .add("solution_sent", state.solution_sent.contains(q.sq_id))
                      .add("sq_id", q.sq_id)
                      .add("status", status_text(q.status))
                      .add("title", q.title)
                      .add("titles", std::move(titles))
                      .done());
  }
  return json(std::move(out));
}

// Compares the state row by row with what the kept list shows and rebuilds at the first
// difference. The comparison runs in the state's order although the list is sorted by label; that
// is enough, because the sort depends only on labels and on that order. The reference is to the
// member itself, so a caller that needs the list beyond the next call must copy the pointer.
const std::shared_ptr<const json>& ParticipantList::get(const SessionState& s) {
  const auto groups = groups_by_member(s);
  std::size_t i = 0;
  // False on the first call. Without this test an empty session would match the empty shown_ and a
  // null pointer would be returned.
  bool same = list_ != nullptr;
  for (const auto& [id, p] : s.participants) {
    if (is_reserved_client_id(id)) continue;
    auto g = groups.find(id);
    const LiveGroup* group = g != groups.end() ? g->second : nullptr;
    if (same) {
      // Guards the index below: a participant beyond the remembered rows means that someone has
      // joined.
      same = i < shown_.size();
      if (same) {
        const Shown& was = shown_[i];
        // The grouped flag tells no group from a group whose name and slot are empty texts. Name
        // and slot are compared only when there is a group to read them from.
        same = was.id == id && was.code == p.short_code && was.label == p.label && was.connected == p.connected &&
               was.guest == p.guest && was.grouped == (group != nullptr) &&
               (group == nullptr || (was.group == group->name && was.slot == group->slot));
      }
    }
    if (!same) break;
    ++i;
  }
  // The count catches rows lost at the end: with three remembered rows and two matching
  // participants left, i is 2 and the list is rebuilt.
  if (same && i == shown_.size()) return list_;
  shown_.clear();
  shown_.reserve(s.participants.size());
  for (const auto& [id, p] : s.participants) {
    if (is_reserved_client_id(id)) continue;
    auto g = groups.find(id);
    const LiveGroup* group = g != groups.end() ? g->second : nullptr;
    // Copies the texts, since the state may change before the next call and views into it would
    // then dangle.
    shown_.push_back(Shown{id, p.short_code, p.label, group ? group->name : std::string(), group ? group->slot : std::string(),
                           group != nullptr, p.connected, p.guest});
  }
  // Makes a new value instead of changing the old one, so whoever still holds the previous pointer
  // keeps an unchanged list.
  list_ = std::make_shared<const json>(participants_list(s));
  return list_;
}

namespace {

// Declared ahead so that the public functions can stand before the long definition.
json build_snapshot(const SessionState& s, const DeviceMarks& devices, bool with_participants);

}  // namespace

json cockpit_snapshot(const SessionState& state) { return build_snapshot(state, no_device_marks(), true); }
json cockpit_snapshot(const SessionState& state, const DeviceMarks& devices) { return build_snapshot(state, devices, true); }
// The key "participants" is absent from this result, not null, so the caller has to supply the
// list itself.
json cockpit_snapshot_apart(const SessionState& state, const DeviceMarks& devices) {
  return build_snapshot(state, devices, false);
}

namespace {

// Fills the object section by section. Parts that do not apply are written as null or as an empty
// container, so the set of keys stays the same from snapshot to snapshot apart from
// "participants".
json build_snapshot(const SessionState& s, const DeviceMarks& devices, bool with_participants) {
  // Read once and shared by the question views, the unit view and "server_now_ms", so that the
  // times in one snapshot refer to the same moment.
  const std::uint64_t now = now_ms();
  json o = json::object();

  auto active = open_question_view(s, now, false);
  o["active"] = active ? active->to_value() : json(nullptr);
  const std::optional<UnitOpen> unit = s.open_unit_view(now, false);
  o["active_unit"] = UnitOpen::to_value(unit);
  o["unit_matrix"] = unit ? unit_matrix(s, *unit) : json(nullptr);
  auto standing = standing_question_view(s, now);
  o["closed_standing"] = standing ? standing->to_value() : json(nullptr);
  o["live_chart"] = live_chart(s);
  const LiveQuestion* revealed = revealed_question(s);
  o["revealed"] = revealed != nullptr ? review_data(s, *revealed) : json(nullptr);
  o["discussion_sq"] = optional_value(s.discussion_question());
  o["paused_remaining_ms"] = paused_remaining(s);
  o["playlist"] = question_list(s);

  {
    // Asked once before the loop, so the lock is taken one time. The vector must outlive the set
    // below, whose views point into its strings. Ids that are not in this session drop out, since
    // the marks are kept for the whole process.
    const std::vector<std::string> outdated = devices.outdated_apps();
    const std::unordered_set<std::string_view> stale(outdated.begin(), outdated.end());
    json app_stale = json::array();
    for (const auto& [id, p] : s.participants)
      if (stale.contains(id)) app_stale.push_back(id);
    o["app_stale"] = std::move(app_stale);
  }
  json files_stale = json::array();
  json clusters = json::array();
  json excluded_answers = json::array();
  json graded = json::array();
  std::uint64_t connected = 0;
  // One pass over the participants fills five members. Reserved ids are not filtered here, so
  // clusters, exclusions and grades stored under a group's slot are reported as well.
  for (const auto& [id, p] : s.participants) {
    if (p.connected) ++connected;
    if (devices.lacks_current_files(id)) files_stale.push_back(id);
    for (const auto& [sq, name] : p.clusters)
      clusters.push_back(Members().add("client_id", id).add("name", name).add("sq_id", sq).done());
    // Reports that an answer is excluded, not what it said; the payload is left out.
    for (const auto& [sq, payload] : p.excluded_answers)
      excluded_answers.push_back(Members().add("client_id", id).add("sq_id", sq).done());
    for (const auto& [sq, g] : p.grades)
      graded.push_back(Members()
                           .add("client_id", id)
                           .add("comment", g.comment)
                           .add("grade", optional_value(g.grade))
                           .add("sq_id", sq)
                           .done());
  }
  o["files_stale"] = std::move(files_stale);
  o["clusters"] = std::move(clusters);
  o["excluded_answers"] = std::move(excluded_answers);
  o["graded"] = std::move(graded);
  o["connected"] = connected;
  if (with_participants) o["participants"] = participants_list(s);

  // Starts as an explicit object because a default json value is null; without complexes the
  // result is then an empty object, as the shape promises.
  json complexes = json::object();
  for (const auto& [id, t] : s.complexes)
    complexes[util::decimal(id)] = {{"i18n", t.i18n}, {"preamble_md", t.preamble_md}, {"title", t.title}};
  o["complexes"] = std::move(complexes);

  json excluded_questions = json::array();
  for (std::int64_t sq : s.excluded_questions) excluded_questions.push_back(sq);
  o["excluded_questions"] = std::move(excluded_questions);

  // One flat row per name: a question with two idea groups gives two rows with the same "sq_id".
  json idea_groups = json::array();
  for (const auto& [sq, names] : s.idea_groups)
    for (const auto& name : names) idea_groups.push_back({{"name", name}, {"sq_id", sq}});
  o["idea_groups"] = std::move(idea_groups);

  o["group_phase"] = s.group_phase ? group_phase_value(*s.group_phase) : json(nullptr);
  o["group_answers"] = s.group_phase ? group_answers_value(s, *s.group_phase) : json(nullptr);
  // Stays an empty array outside a group phase, and an id for which station_view gives nothing is
  // skipped.
  json stations = json::array();
  if (s.group_phase)
    for (std::int64_t id : s.station_ids)
      if (auto v = s.station_view(id)) stations.push_back(station_value(*v));
  o["stations"] = std::move(stations);
  // Asked for even without a group phase, unlike the running stations above.
  json standing_stations = json::array();
  for (const auto& v : s.standing_stations()) standing_stations.push_back(station_value(v));
  o["standing_stations"] = std::move(standing_stations);

  o["beamer_only"] = s.beamer_only;
  o["free_grouping"] = s.free_grouping;
  o["join_closed"] = s.join_closed;
  o["join_code"] = s.join_code;
  o["review"] = s.review;
  o["max_devices"] = s.max_devices;
  o["rejected_devices"] = s.rejected_devices;
  o["phase"] = to_text(s.phase);
  o["question_lang"] = s.question_lang;
  o["handouts"] = s.handouts_json();
  o["podium"] = s.podium ? json{{"names", s.podium->names}, {"view", s.podium->view}} : json(nullptr);
  o["qa"] = s.qa.cockpit_view();
  o["server_now_ms"] = now;
  // The clock is read again, last of all, for the tempo window.
  o["tempo"] = tempo::cockpit_view(s.tempo, now_ms());
  return o;
}

}  // namespace

// ---- the snapshot's description ----------------------------------------------------
//
// One shape per object built above, under the builder's name; keys in the order built.

namespace shapes {

namespace j = hw::json;
using j::key;
using j::ListOf;
using j::MapOf;
using j::OneOf;
using j::OrNull;
using j::Schema;
using j::Type;
using I = std::int64_t;
using U = std::uint64_t;
using OS = std::optional<std::string>;
using Texts = std::vector<std::string>;
using Status = OneOf<"queued", "open", "closed", "revealed">;

// Like the other structs here it has no data and serves as a type argument for key, ListOf, OrNull
// or MapOf. The text given to shape_record is the record's name and may differ from the struct's.
struct MatrixRow {  // unit_matrix
  static Type describe(Schema& s) {
    return j::shape_record(s, "UnitMatrixRow", {key<std::vector<I>>("answered"), key<bool>("connected"),
                                                key<std::string>("label")});
  }
};
// "chart" is typed as plain JSON, so its inner form is not described. The null that live_chart may
// return is covered by OrNull in snapshot_keys.
struct LiveChart {  // live_chart
  static Type describe(Schema& s) {
    return j::shape_record(s, "SnapshotLiveChart", {key<nlohmann::json>("chart"), key<I>("sq_id"), key<bool>("wall")});
  }
};
// Optional types mark the values written through optional_value. "titles" has its own OrNull,
// because question_list writes either null or an object keyed by language.
struct ListEntry {  // question_list
  static Type describe(Schema& s) {
    return j::shape_record(
        s, "SessionQuestion",
        {key<U>("answers"), key<std::optional<I>>("complex_id"), key<U>("gone_answers"), key<bool>("has_solution"),
         key<std::optional<I>>("playlist_item_id"), key<QuestionTypeName>("qtype"), key<I>("question_id"),
         key<I>("round"), key<bool>("solution_sent"), key<I>("sq_id"), key<Status>("status"),
         key<std::string>("title"), key<OrNull<MapOf<nlohmann::json>>>("titles")});
  }
};
struct Cluster {
  static Type describe(Schema& s) {
    return j::shape_record(s, "AnswerCluster",
                           {key<std::string>("client_id"), key<std::string>("name"), key<I>("sq_id")});
  }
};
struct ExcludedAnswer {
  static Type describe(Schema& s) {
    return j::shape_record(s, "ExcludedAnswer", {key<std::string>("client_id"), key<I>("sq_id")});
  }
};
// "grade" may be null while "comment" is plain text, so an entry can carry a comment without a
// grade.
struct Graded {
  static Type describe(Schema& s) {
    return j::shape_record(s, "GradedAnswer", {key<std::string>("client_id"), key<std::string>("comment"),
                                               key<std::optional<std::uint32_t>>("grade"), key<I>("sq_id")});
  }
};
// Both group keys are nullable for participants outside any group; the builder sets them to null
// together.
struct Participant {  // participants_list
  static Type describe(Schema& s) {
    return j::shape_record(s, "SessionParticipant",
                           {key<std::string>("client_id"), key<std::string>("code"), key<bool>("connected"),
                            key<OS>("group"), key<OS>("group_slot"), key<bool>("guest"), key<std::string>("label")});
  }
};
struct Complex {
  static Type describe(Schema& s) {
    return j::shape_record(s, "SessionComplex", {key<nlohmann::json>("i18n"), key<std::string>("preamble_md"),
                                                 key<std::string>("title")});
  }
};
struct IdeaGroup {
  static Type describe(Schema& s) {
    return j::shape_record(s, "IdeaGroup", {key<std::string>("name"), key<I>("sq_id")});
  }
};
struct PhaseGroup {  // group_phase_value
  static Type describe(Schema& s) {
    return j::shape_record(s, "PhaseGroup", {key<OS>("letter"), key<Texts>("member_ids"), key<Texts>("members"),
                                             key<std::string>("name"), key<std::string>("slot")});
  }
};
// The maps have text keys because the builder writes question ids in decimal. task_groups holds a
// list of positions for each task, task_of a single one.
struct GroupPhase {
  static Type describe(Schema& s) {
    return j::shape_record(s, "GroupPhase",
                           {key<ListOf<PhaseGroup>>("groups"), key<I>("round"), key<I>("rounds_total"),
                            key<std::map<std::string, std::vector<std::size_t>>>("task_groups"),
                            key<std::map<std::string, std::size_t>>("task_of")});
  }
};
struct GroupAnswer {  // group_answers_value
  static Type describe(Schema& s) {
    return j::shape_record(s, "GroupAnswer", {key<Texts>("choice_ids"), key<std::string>("name"),
                                              key<nlohmann::json>("payload")});
  }
};
struct StationQuestion {
  static Type describe(Schema& s) {
    return j::shape_record(s, "StationQuestion", {key<I>("sq_id"), key<std::string>("title")});
  }
};
// "sq_id" is nullable for a station without questions; the key itself is present in that case too.
struct Station {  // station_value
  static Type describe(Schema& s) {
    return j::shape_record(s, "Station",
                           {key<std::vector<I>>("answered"), key<I>("complex_id"), key<std::optional<U>>("deadline_ms"),
                            key<std::string>("group_name"), key<Texts>("group_names"),
                            key<ListOf<StationQuestion>>("questions"), key<std::string>("slot"), key<Texts>("slots"),
                            key<std::optional<I>>("sq_id"), key<std::string>("title")});
  }
};
struct HandoutFile {
  static Type describe(Schema& s) {
    return j::shape_record(s, "HandoutFile", {key<std::string>("name"), key<U>("size")});
  }
};
// Describes rows built by the session state, so a change to handouts_json has to be repeated here.
struct HandoutRow {  // SessionState::handouts_json
  static Type describe(Schema& s) {
    return j::shape_record(s, "HandoutSent",
                           {key<ListOf<HandoutFile>>("files"), key<std::uint32_t>("id"), key<Texts>("names"),
                            key<U>("recipients"), key<U>("sent_ms"), key<std::string>("text"),
                            key<OneOf<"alle", "gruppen", "personen">>("to")});
  }
};
struct Podium {
  static Type describe(Schema& s) {
    return j::shape_record(s, "PodiumShown", {key<bool>("names"), key<PodiumShape>("view")});
  }
};
struct QaItem {  // QaItem::cockpit_json
  static Type describe(Schema& s) {
    return j::shape_record(
        s, "QaCockpitEntry",
        {key<std::uint32_t>("id"), key<std::string>("client_id"), key<std::string>("text"), key<std::string>("label"),
         key<std::uint32_t>("votes"), key<std::uint32_t>("down"), key<std::string>("tag"), key<bool>("flagged"),
         key<bool>("below"), key<OneOf<"pending", "open", "answered", "hidden">>("status"), key<U>("at_ms"),
         key<OneOf<"teacher", "all", "group">>("reach"), key<OS>("group"), key<nlohmann::json>("file")});
  }
};
// Nests QaItem through ListOf, which is why QaItem must be declared first.
struct Qa {  // QaWall::cockpit_view
  static Type describe(Schema& s) {
    return j::shape_record(s, "QaCockpit",
                           {key<bool>("enabled"), key<bool>("moderated"), key<bool>("all_allowed"),
                            key<bool>("attach_allowed"), key<std::optional<std::uint32_t>>("shown"),
                            key<bool>("shown_file"), key<std::uint32_t>("hide_below"), key<ListOf<QaItem>>("items")});
  }
};
struct Tempo {  // tempo::cockpit_view: each counted vote as [value, at_ms]
  static Type describe(Schema& s) {
    return j::shape_record(s, "TempoCockpit", {key<bool>("enabled"),
                                               key<std::vector<std::pair<std::string, U>>>("votes"),
                                               key<U>("window_ms")});
  }
};

}  // namespace shapes

namespace {

// Lists the members in the order in which build_snapshot sets them. "participants" is included
// although cockpit_snapshot_apart leaves it out; a message that may lack it names it in may_miss.
std::vector<hw::json::ShapeKey> snapshot_keys() {
  using namespace shapes;
  using QO = OrNull<QuestionOpenShape>;
  // OrNull or std::optional marks members that can be null, such as "active" or "group_phase".
  // Members that fall back to an empty array, such as "stations", use plain ListOf.
  return {key<QO>("active"), key<OrNull<UnitOpenShape>>("active_unit"), key<OrNull<ListOf<MatrixRow>>>("unit_matrix"),
          key<QO>("closed_standing"), key<OrNull<LiveChart>>("live_chart"), key<OrNull<ReviewShape>>("revealed"),
          key<std::optional<I>>("discussion_sq"), key<std::optional<U>>("paused_remaining_ms"),
          key<ListOf<ListEntry>>("playlist"), key<Texts>("app_stale"), key<Texts>("files_stale"),
          key<ListOf<Cluster>>("clusters"), key<ListOf<ExcludedAnswer>>("excluded_answers"),
          key<ListOf<Graded>>("graded"), key<U>("connected"), key<ListOf<Participant>>("participants"),
          key<MapOf<Complex>>("complexes"), key<std::vector<I>>("excluded_questions"),
          key<ListOf<IdeaGroup>>("idea_groups"), key<OrNull<GroupPhase>>("group_phase"),
          key<OrNull<MapOf<ListOf<GroupAnswer>>>>("group_answers"), key<ListOf<Station>>("stations"),
          key<ListOf<Station>>("standing_stations"), key<bool>("beamer_only"), key<bool>("free_grouping"),
          key<bool>("join_closed"), key<std::string>("join_code"), key<bool>("review"), key<U>("max_devices"),
          key<std::uint32_t>("rejected_devices"), key<OneOf<"lobby", "active", "ended">>("phase"),
          key<std::string>("question_lang"), key<ListOf<HandoutRow>>("handouts"), key<OrNull<Podium>>("podium"),
          key<Qa>("qa"), key<U>("server_now_ms"), key<Tempo>("tempo")};
}

}  // namespace

// With both lists empty, each snapshot key is required and none is added.
hw::json::Type SnapshotShape::describe(hw::json::Schema& s) { return snapshot_shape(s, "CockpitSnapshot", {}, {}); }

// With may_miss holding just "participants", that member is marked optional and the other 36 stay
// required. A name in may_miss that is not a snapshot key has no effect.
hw::json::Type snapshot_shape(hw::json::Schema& s, std::string_view name, std::span<const std::string_view> may_miss,
                              std::span<const hw::json::ShapeKey> more) {
  // The lambda captures the parameters by reference, so it must run before this function returns.
  return s.record(std::string(name), [&](hw::json::Schema& sc) {
    std::vector<hw::json::Member> m;
    for (const auto& k : snapshot_keys())
      m.push_back({std::string(k.key), k.type(sc), std::find(may_miss.begin(), may_miss.end(), k.key) != may_miss.end()});
    // The extra keys carry their own optional flag and are not looked up in may_miss. Nothing
    // merges repeated names, so they must differ from the snapshot's keys.
    for (const auto& k : more) m.push_back({std::string(k.key), k.type(sc), k.optional});
    return m;
  });
}

}  // namespace hw::session
