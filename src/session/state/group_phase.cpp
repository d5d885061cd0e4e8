/*
 * Manages the group phase of a session and the opening and closing of units and stations. A group
 * plan ties seats to participants and gives each slot a participant record of its own, under which
 * a group's answers can be stored. Claiming, moving, joining and leaving then edit the two
 * parallel lists of member ids and labels, which have to stay aligned by index. Opening checks the
 * phase, the questions and, for stations, the groups before it changes the state; closing stations
 * remembers which units were just closed, so that they can still be shown. Opening also stops free
 * grouping, and ending the session blocks any further opening.
 */
#include "session/state/group_phase.hpp"

#include <algorithm>
#include <charconv>

#include "i18n.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::session {

namespace {

// Also true for an arrangement without any groups, as all_of holds on an empty range.
bool no_members(const GroupArrangement& a) {
  return std::all_of(a.groups.begin(), a.groups.end(), [](const LiveGroup& g) { return g.member_ids.empty(); });
}

}  // namespace

// Differently written labels match when guest_number reads the same number from both; a label
// without a number matches only its exact text.
bool labels_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto na = guest_number(a);
  auto nb = guest_number(b);
  return na && nb && *na == *nb;
}

// Works in a fixed order: bind seats to participants, create slot records, note the old plan's
// members, then replace the plan. Passing none ends the group phase but still records who was in
// which group.
void SessionState::set_group_plan(std::optional<GroupArrangement> arrangement) {
  if (arrangement) {
    for (auto& g : arrangement->groups) {
      for (std::size_t i = 0; i < g.member_ids.size() && i < g.member_labels.size(); ++i) {
        // A seat whose id already belongs to a participant is left as it is; only unknown ids are
        // looked up by label, and the first real participant that matches takes the seat.
        if (participants.contains(g.member_ids[i])) continue;
        for (const auto& [id, p] : participants) {
          if (!is_real_participant(id) || !labels_match(p.label, g.member_labels[i])) continue;
          g.member_ids[i] = p.client_id;
          g.member_labels[i] = p.label;
          break;
        }
      }
    }
    for (const auto& g : arrangement->groups) {
      // An existing record of the slot is kept, together with the answers it holds.
      if (participants.contains(g.slot)) continue;
      LiveParticipant pseudo;
      pseudo.client_id = g.slot;
      pseudo.label = g.name;
      participants.emplace(g.slot, std::move(pseudo));
    }
  }
  // Must run before the assignment below, which discards the old groups. Members are added up over
  // all plans without duplicates, so answers given in an earlier group can still be traced to them
  // by answer_owners.
  if (group_phase) {
    for (const auto& g : group_phase->groups) {
      auto& former = former_groups[g.slot];
      for (const auto& id : g.member_ids)
        if (std::find(former.begin(), former.end(), id) == former.end()) former.push_back(id);
    }
  }
  group_phase = std::move(arrangement);
}

void SessionState::set_free_grouping(bool on) {
  free_grouping = on;
  if (on) {
    // An empty arrangement is enough to start with; create_free_group adds the groups to it.
    if (!group_phase) set_group_plan(GroupArrangement{});
    return;
  }
  // Groups that have members outlive the switch-off; a phase with nobody in it is removed.
  if (group_phase && std::all_of(group_phase->groups.begin(), group_phase->groups.end(),
                                 [](const LiveGroup& g) { return g.member_ids.empty(); }))
    set_group_plan(std::nullopt);
}

// Counts like spreadsheet columns: 0 is A, 25 is Z, 26 is AA. For 27 the first pass writes B and
// sets k to 27 / 26 - 1 = 0, the second puts A in front, giving AB. Without the -1 the name after
// Z would be BA.
std::string letter_name(std::size_t k) {
  std::string out;
  while (true) {
    out.insert(out.begin(), static_cast<char>('A' + k % 26));
    if (k < 26) break;
    k = k / 26 - 1;
  }
  return out;
}

// Appends seats for the half-open range: first 3 and end 5 add course-seat-3 and course-seat-4.
// The prefix course- is what claim_group_slot looks for to tell a free seat from a taken one.
std::vector<std::pair<std::string, std::string>> placeholder_members(std::vector<std::pair<std::string, std::string>> list,
                                                                     std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t n = first; n < end; ++n) {
    list.emplace_back("course-seat-" + util::decimal(n), default_label(n));
  }
  return list;
}

std::optional<SessionState::GroupInfo> SessionState::claim_group_slot(std::string_view client_id,
                                                                      std::string_view label) {
  if (!group_phase) return std::nullopt;
  for (auto& g : group_phase->groups)
    for (std::size_t i = 0; i < g.member_labels.size(); ++i) {
      if (!labels_match(g.member_labels[i], label) || i >= g.member_ids.size()) continue;
      const std::string& id = g.member_ids[i];
      // Only placeholder ids can be claimed, so a participant with the same label who already sits
      // here is not displaced and the search goes on.
      if (id.size() < 7 || !id.starts_with("course-")) continue;
      g.member_ids[i] = std::string(client_id);
      g.member_labels[i] = std::string(label);
      return GroupInfo{g.name, group_phase->round, group_phase->rounds_total, g.member_labels};
    }
  return std::nullopt;
}

// Takes the member out of every group and, when a slot is given, adds it to that one. Without a
// client id the member is found by exact label, not by labels_match.
std::optional<SessionState::MoveResult> SessionState::move_member(std::optional<std::string_view> client_id,
                                                                  std::string_view label,
                                                                  std::optional<std::string_view> slot) {
  if (!group_phase) return std::nullopt;
  auto& groups = group_phase->groups;
  std::size_t target = 0;
  if (slot) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const LiveGroup& g) { return g.slot == *slot; });
    // The slot is checked before anything is removed, so an unknown one leaves the groups
    // unchanged.
    if (it == groups.end()) return std::nullopt;
    target = static_cast<std::size_t>(it - groups.begin());
  }
  std::optional<std::string> removed;
  for (auto& g : groups) {
    for (std::size_t j = 0; j < g.member_ids.size(); ++j) {
      bool hit = client_id ? g.member_ids[j] == *client_id
                           : (j < g.member_labels.size() && g.member_labels[j] == label);
      if (!hit) continue;
      // The first id found is the one carried over, which keeps a placeholder seat claimable after
      // a move by label.
      if (!removed) removed = g.member_ids[j];
      g.member_ids.erase(g.member_ids.begin() + static_cast<std::ptrdiff_t>(j));
      if (j < g.member_labels.size()) g.member_labels.erase(g.member_labels.begin() + static_cast<std::ptrdiff_t>(j));
      // Erasing shifts the later elements, so the scan of this group ends here; at most one entry
      // per group is removed.
      break;
    }
  }
  // Someone found in no group goes by the given client id, or else by an id made from the label:
  // the label Seat 4 gives course-name:Seat 4, which claim_group_slot also accepts as free.
  std::string member = removed ? *removed : client_id ? std::string(*client_id) : "course-name:" + std::string(label);
  if (slot) {
    groups[target].member_ids.push_back(member);
    groups[target].member_labels.emplace_back(label);
  }
  // The index means something only when the flag before it is true; for a plain removal it is just
  // 0.
  return MoveResult{member, group_phase->round, slot.has_value(), target};
}

bool SessionState::leave_groups(std::string_view client_id) {
  if (!group_phase) return false;
  bool removed = false;
  for (auto& g : group_phase->groups) {
    auto it = std::find(g.member_ids.begin(), g.member_ids.end(), client_id);
    if (it == g.member_ids.end()) continue;
    auto j = it - g.member_ids.begin();
    g.member_ids.erase(it);
    if (static_cast<std::size_t>(j) < g.member_labels.size()) g.member_labels.erase(g.member_labels.begin() + j);
    removed = true;
  }
  // Drops all empty groups, not just the one left. This can move or destroy elements of the
  // vector, so pointers to groups must not be kept across a call.
  if (free_grouping)
    std::erase_if(group_phase->groups, [](const LiveGroup& g) { return g.member_ids.empty(); });
  return removed;
}

std::optional<std::string> SessionState::create_free_group(std::string_view client_id) {
  if (!free_grouping) return std::nullopt;
  // Leaving comes first so that a group dissolved by it frees its letter: the only member of A who
  // starts a new group gets A again if no other group uses it.
  leave_groups(client_id);
  std::string letter;
  for (std::size_t k = 0;; ++k) {
    letter = letter_name(k);
    bool used = group_phase && std::any_of(group_phase->groups.begin(), group_phase->groups.end(),
                                           [&](const LiveGroup& g) { return g.letter == letter; });
    if (!used) break;
  }
  std::string slot = "group-free-" + letter;
  // A letter used before still has its slot record, which is taken over unchanged.
  if (!participants.contains(slot)) {
    LiveParticipant pseudo;
    pseudo.client_id = slot;
    pseudo.label = letter;
    participants.emplace(slot, std::move(pseudo));
  }
  std::string label = label_of(client_id);
  if (!group_phase) return std::nullopt;
  group_phase->groups.push_back(LiveGroup{slot, letter, {std::string(client_id)}, {label}, letter});
  return letter;
}

// The letter is trimmed and upper-cased before the comparison. With force set, joining also works
// while free grouping is off.
bool SessionState::join_group(std::string_view client_id, std::string_view letter, bool force) {
  if (!force && !free_grouping) return false;
  std::string wanted = text::to_upper(text::trim(letter));
  auto find = [&]() -> LiveGroup* {
    if (!group_phase) return nullptr;
    for (auto& g : group_phase->groups)
      if (g.letter == wanted) return &g;
    return nullptr;
  };
  const LiveGroup* target = find();
  if (!target) return false;
  // Joining the group one is in already changes nothing; leaving first would
  // dissolve it when one is its only member.
  if (std::find(target->member_ids.begin(), target->member_ids.end(), client_id) != target->member_ids.end())
    return true;
  leave_groups(client_id);
  std::string label = label_of(client_id);
  // Looked up again because leave_groups may have erased groups, which makes the earlier pointer
  // invalid.
  LiveGroup* g = find();
  if (!g) return false;
  g->member_ids.emplace_back(client_id);
  g->member_labels.push_back(std::move(label));
  return true;
}

namespace {

// An empty deadline also clears one left from an earlier opening.
void open_question(LiveQuestion& q, std::optional<std::uint64_t> deadline_ms, bool lock) {
  q.status = QuestionStatus::open;
  q.deadline_ms = deadline_ms;
  q.deadline_lock = lock;
}

// Groups that were formed stay as the plan for what is being opened; only a phase without members
// is dropped.
void stop_free_grouping(SessionState& s) {
  if (!s.free_grouping) return;
  s.free_grouping = false;
  if (s.group_phase && no_members(*s.group_phase)) s.set_group_plan(std::nullopt);
}

}  // namespace

std::expected<void, SessionError> SessionState::open_unit(std::int64_t complex_id,
                                                          std::optional<std::uint64_t> deadline_ms) {
  if (phase == Phase::ended) return std::unexpected(SessionError::SessionEnded);
  if (questions.empty()) return std::unexpected(SessionError::UnknownQuestion);
  // Open questions of the same unit do not block, so a unit can be opened again with a new
  // deadline. A question outside any unit does block.
  for (const auto& q : questions)
    if (q.status == QuestionStatus::open && q.complex_id != complex_id)
      return std::unexpected(SessionError::AnotherQuestionOpen);
  bool any = false;
  for (auto& q : questions)
    if (q.complex_id == complex_id) {
      open_question(q, deadline_ms, deadline_lock);
      any = true;
    }
  // Nothing has been changed at this point, since only a matching question would have been opened.
  if (!any) return std::unexpected(SessionError::UnknownQuestion);
  phase = Phase::active;
  discussion_dismissed = false;
  qa.shown.reset();
  standing_station_ids.clear();
  stop_free_grouping(*this);
  return {};
}

// Adds stations to those already running. The work is split in two: the first half only reads the
// state and collects into local lists, so each error return leaves the session as it was.
std::expected<void, SessionError> SessionState::open_stations(
    const std::vector<std::pair<std::int64_t, std::size_t>>& assignments, std::optional<std::uint64_t> deadline_ms) {
  if (phase == Phase::ended) return std::unexpected(SessionError::SessionEnded);
  if (assignments.empty()) return std::unexpected(SessionError::UnknownQuestion);
  for (const auto& q : questions)
    if (q.status == QuestionStatus::open && !q.complex_id) return std::unexpected(SessionError::AnotherQuestionOpen);
  if (!group_phase) return std::unexpected(SessionError::StationsNeedGroupPhase);
  std::vector<std::pair<std::int64_t, std::string>> pairs;
  std::vector<std::int64_t> stations = station_ids;
  for (const auto& [unit, pos] : assignments) {
    // The second part of an assignment is a position in the current groups, so it has to be below
    // their number.
    if (pos >= group_phase->groups.size()) return std::unexpected(SessionError::StationsNeedGroupPhase);
    bool any = false;
    for (const auto& q : questions)
      if (q.complex_id == unit) {
        pairs.emplace_back(q.sq_id, group_phase->groups[pos].slot);
        any = true;
      }
    if (!any) return std::unexpected(SessionError::UnknownQuestion);
    if (std::find(stations.begin(), stations.end(), unit) == stations.end()) stations.push_back(unit);
  }
  // All old assignments of these questions go before any new one is entered. Erasing inside the
  // next loop would lose a group when two share a unit: positions 0 and 1 on unit 7 must leave
  // both slots listed.
  for (const auto& [sq, slot] : pairs) group_phase->task_of.erase(sq);
  for (const auto& [sq, slot] : pairs) {
    auto& slots = group_phase->task_of[sq];
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }
  // Runs over the earlier stations as well, so they all get the new deadline and any closed one is
  // opened again.
  for (auto& q : questions)
    if (q.complex_id && std::find(stations.begin(), stations.end(), *q.complex_id) != stations.end())
      open_question(q, deadline_ms, deadline_lock);
  station_ids = std::move(stations);
  phase = Phase::active;
  standing_station_ids.clear();
  stop_free_grouping(*this);
  discussion_dismissed = false;
  qa.shown.reset();
  return {};
}

std::expected<std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>, SessionError>
SessionState::close_stations() {
  std::vector<std::int64_t> units = std::move(station_ids);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. The list is empty
  // afterwards even when the call ends in an error.
  station_ids.clear();
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> out;
  for (std::int64_t unit : units) {
    std::vector<std::int64_t> ids;
    for (auto& q : questions) {
      // Only what is still open is closed now; a unit closed earlier keeps its times.
      if (q.complex_id != unit || q.status != QuestionStatus::open) continue;
      ids.push_back(q.sq_id);
      q.status = QuestionStatus::closed;
      q.deadline_ms.reset();
    }
    if (!ids.empty()) out.emplace_back(unit, std::move(ids));
  }
  // Reached when no station had an open question; the display state and the last closed question
  // stay untouched.
  if (out.empty()) return std::unexpected(SessionError::TransitionNotAllowed);
  discussion_dismissed = false;
  qa.shown.reset();
  current_question.reset();
  // Both back calls are valid, because units without a question closed here were not added to the
  // result.
  last_closed = out.back().second.back();
  standing_station_ids.clear();
  for (const auto& [unit, ids] : out) standing_station_ids.push_back(unit);
  return out;
}

// Gives views only between rounds: no station running, a group phase present and no question open.
// Units for which station_view has nothing are left out.
std::vector<StationView> SessionState::standing_stations() const {
  std::vector<StationView> out;
  if (!station_ids.empty() || !group_phase) return out;
  for (const auto& q : questions)
    if (q.status == QuestionStatus::open) return out;
  for (std::int64_t unit : standing_station_ids)
    if (auto v = station_view(unit)) out.push_back(std::move(*v));
  return out;
}

void SessionState::end() {
  for (auto& q : questions)
    if (q.status == QuestionStatus::open) {
      q.status = QuestionStatus::closed;
      q.deadline_ms.reset();
      // With several open questions the last one in list order remains; with none open the earlier
      // value is kept.
      last_closed = q.sq_id;
    }
  station_ids.clear();
  current_question.reset();
  qa.shown.reset();
  phase = Phase::ended;
}

}  // namespace hw::session
