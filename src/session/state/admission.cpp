/*
 * Decides how a device enters a session, comes back to it or is removed from it: by personal code,
 * by family name with matrikel, by taking over a course participant's record, or as a new
 * participant. The ways back all end in move_record, which files one record under another client
 * id and brings participant_index, the answer tallies, the group lists and the device entries
 * along. The index holds client ids only, so lookups check the record behind each id again.
 * Failures in verify_join are noted in verify_guard and lookup_pace, and lookup_due consults both
 * for the next attempt.
 */
#include <algorithm>
#include <unordered_set>

#include "session/state/answers.hpp"
#include "session/state/state.hpp"
#include "store/courses/courses.hpp"
#include "text/text.hpp"

namespace hw::session {
namespace {

// Brings a typed code or matrikel into the form used for comparison, so "ab 12 c" becomes "AB12C".
// Input made of blanks alone gives an empty string, which the callers treat as nothing entered.
std::string without_blanks_upper(std::string_view s) {
  std::u32string kept;
  for (char32_t c : text::decode(s))
    if (!text::is_white_space(c)) kept.push_back(c);
  return text::to_upper(text::encode(kept));
}

// The subtraction is unsigned and would wrap to a huge span if the clock stepped back; with now 5
// and then 8 the result is 0.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

template <class K>
void index_add(KeyedMap<K, std::vector<std::string>>& m, const K& key, const std::string& client_id) {
  // Ids are appended in the order they arrive and are not checked for duplicates; lookups that
  // take the first fitting id depend on this order.
  m[key].push_back(client_id);
}

// Removes the id and then the key itself once its list is empty. fresh_code relies on that: a code
// present in by_code has at least one id under it.
template <class K>
void index_drop(KeyedMap<K, std::vector<std::string>>& m, const K& key, std::string_view client_id) {
  auto it = m.find(key);
  if (it == m.end()) return;
  std::erase(it->second, client_id);
  if (it->second.empty()) m.erase(it);
}

// The client ids indexed under `key`, none when there are none.
template <class K, class Q>
const std::vector<std::string>* index_find(const KeyedMap<K, std::vector<std::string>>& m, const Q& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// Joins the words without separators. verify_join notes a failure under this key and lookup_due
// asks with it, so both have to build it here to meet the same entry.
std::string name_key(std::string_view family_name) {
  std::string key;
  for (const auto& w : name_words(family_name)) key += w;
  return key;
}

}  // namespace

// Empty codes stay out, or all participants without a code would share one entry. Labels are
// stored in lower case because name_taken searches for them that way.
void ParticipantIndex::add(const std::string& client_id, const LiveParticipant& p) {
  if (!p.short_code.empty()) index_add(by_code, p.short_code, client_id);
  index_add(by_label, text::to_lower(p.label), client_id);
  if (p.course_participant_id) index_add(by_course, *p.course_participant_id, client_id);
}

// Needs the same code, label and course id that add() saw. If one of them is changed on the record
// first, the id stays behind under the old key.
void ParticipantIndex::drop(const std::string& client_id, const LiveParticipant& p) {
  if (!p.short_code.empty()) index_drop(by_code, p.short_code, client_id);
  index_drop(by_label, text::to_lower(p.label), client_id);
  if (p.course_participant_id) index_drop(by_course, *p.course_participant_id, client_id);
}

// Starts from an empty index, so ids under one key afterwards follow the iteration order of
// `participants`, not the order of joining.
void SessionState::reindex_participants() {
  participant_index = ParticipantIndex{};
  for (const auto& [id, p] : participants) participant_index.add(id, p);
}

// The record of a course participant, in the order the index holds them, for
// which `fits` holds.
template <class Fits>
static const std::string* course_record(const SessionState& s, std::int64_t participant_id, Fits fits) {
  const auto* ids = index_find(s.participant_index.by_course, participant_id);
  if (ids == nullptr) return nullptr;
  for (const auto& id : *ids) {
    auto it = s.participants.find(id);
    // An indexed id may have lost its record or now belong to another course participant, so both
    // are compared again. Reserved ids are never handed out as a participant's record.
    if (it == s.participants.end() || it->second.course_participant_id != participant_id || is_reserved_client_id(id))
      continue;
    // Points at the key inside `participants` and is valid only while that record stays there.
    if (fits(id, it->second)) return &it->first;
  }
  return nullptr;
}

std::string SessionState::label_of(std::string_view client_id) const {
  auto it = participants.find(client_id);
  return it == participants.end() ? std::string(client_id) : it->second.label;
}

bool SessionState::may_answer(std::string_view client_id, std::int64_t sq_id) const {
  // Without a group phase, without a task split, or for a question that no task mentions,
  // everybody may answer.
  if (!group_phase || group_phase->task_of.empty()) return true;
  auto task = group_phase->task_of.find(sq_id);
  if (task == group_phase->task_of.end()) return true;
  for (const auto& g : group_phase->groups) {
    // The first group listing the client decides. A client in no group reaches the end and is
    // refused, but only for questions that are assigned to groups.
    if (std::find(g.member_ids.begin(), g.member_ids.end(), client_id) == g.member_ids.end()) continue;
    return std::find(task->second.begin(), task->second.end(), g.slot) != task->second.end();
  }
  return false;
}

// Former groups are renamed too, because answer_owners uses them to find answers given under an
// earlier group's slot.
void SessionState::rename_client(std::string_view old_id, std::string_view new_id) {
  auto swap_in = [&](std::vector<std::string>& ids) {
    for (auto& id : ids)
      if (id == old_id) id = std::string(new_id);
  };
  if (group_phase)
    for (auto& g : group_phase->groups) swap_in(g.member_ids);
  for (auto& [slot, ids] : former_groups) swap_in(ids);
}

// Moves the record under `old_id` to `new_id`, connected; returns whether it was
// connected before.
static bool move_record(SessionState& s, const std::string& old_id, std::string_view new_id) {
  // The old id has to exist, since an empty node has no mapped value; callers look it up first.
  // Index and tallies are cleared while the record still has its old id.
  auto node = s.participants.extract(old_id);
  LiveParticipant p = std::move(node.mapped());
  s.participant_index.drop(old_id, p);
  // The tallies that list answers by answerer (and the idea keys) follow the new id.
  forget_answers(s, old_id, p);
  bool was = p.connected;
  const std::string to(new_id);
  p.client_id = to;
  p.connected = true;
  p.disconnected_at_ms.reset();
  // A record already filed under the new id is replaced, not merged. Its index entries and counted
  // answers are taken out first, or they would remain without a record.
  if (auto there = s.participants.find(to); there != s.participants.end()) {
    s.participant_index.drop(to, there->second);
    forget_answers(s, to, there->second);
    s.participants.erase(there);
  }
  // Has to come before the std::move below, which takes away the label and code that the index
  // reads.
  s.participant_index.add(to, p);
  auto& moved = s.participants.emplace(to, std::move(p)).first->second;
  remember_answers(s, to, moved);
  s.rename_client(old_id, new_id);
  rename_device(s.qa, old_id, new_id);
  return was;
}

RejoinResult SessionState::resolve_rejoin(std::string_view code, std::string_view new_client_id) {
  // A removed or reserved device never moves another participant's record.
  if (is_reserved_client_id(new_client_id) || removed_devices.contains(new_client_id)) return CodeUnknown{};
  const std::string norm = without_blanks_upper(code);
  if (!norm.empty()) {
    // A device that enters the code of its own record does not match, so nothing is moved onto
    // itself.
    auto holds = [&](const std::string& id, const LiveParticipant& p) {
      return p.short_code == norm && !is_reserved_client_id(id) && id != new_client_id;
    };
    // Takes the id by value: callers pass a reference into the index list or the map, and
    // move_record changes both.
    auto rebind = [&](std::string old) {
      bool was = move_record(*this, old, new_client_id);
      return Rebound{std::move(old), was};
    };
    // A record in the session wins over the course list, which only reports whom the code belongs
    // to. Returning at the first hit also ends the loop before the changed list is read again.
    if (const auto* ids = index_find(participant_index.by_code, norm))
      for (const auto& id : *ids)
        if (auto it = participants.find(id); it != participants.end() && holds(id, it->second)) return rebind(id);
    if (auto it = course_codes.find(norm); it != course_codes.end())
      return CodeOfCourse{it->second.participant_id, it->second.name};
    // A code written onto a record directly is not indexed; only codes nobody
    // holds get here, and join() throttles those per device and address.
    for (const auto& [id, p] : participants)
      if (holds(id, p)) return rebind(id);
  }
  return CodeUnknown{};
}

VerifyResult SessionState::verify_join(std::string_view client_id, std::string_view family_name,
                                       std::string_view matrikel, std::uint64_t now_ms,
                                       std::optional<std::string_view> relay_peer) {
  // Others' failures never refuse a right answer (LookupGuard): only this
  // device's and this relay connection's own.
  const LookupGuard::Keys keys{client_id, relay_peer};
  // While locked, the attempt ends here: the roster is not searched and no further failure is
  // noted.
  if (auto s = verify_guard.refused(keys, now_ms)) return VerifyLocked{*s};

  const std::string id = without_blanks_upper(matrikel);
  if (!id.empty()) {
    // `chars` is the number of code points typed, kept beside the normalised text because the rule
    // for short tokens below goes by what was typed.
    struct Token {
      std::string text;
      std::size_t chars;
    };
    std::vector<Token> tokens;
    std::u32string piece;
    auto flush = [&] {
      if (piece.empty()) return;
      std::string t;
      for (const auto& w : name_words(text::encode(piece))) t += w;
      if (!t.empty()) tokens.push_back({t, piece.size()});
      piece.clear();
    };
    for (char32_t c : text::decode(family_name)) {
      if (text::is_alphabetic(c) || text::is_numeric(c))
        piece.push_back(c);
      else
        flush();
    }
    flush();
    // Longest first, because tokens claim words greedily. With the words "anna" and "annika", a
    // leading "ann" would claim "anna" and leave the token "anna" without a match; sorted, "anna"
    // takes "anna" and "ann" takes "annika".
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const Token& a, const Token& b) { return a.text.size() > b.text.size(); });
    for (const auto& entry : verify_roster) {
      // A name without usable tokens matches no entry, even if the matrikel is right; otherwise
      // the loop below would accept it with nothing to compare.
      if (tokens.empty() || without_blanks_upper(entry.matrikel) != id) continue;
      auto words = name_words(entry.display_name);
      std::vector<bool> used(words.size(), false);
      bool all = true;
      for (const auto& t : tokens) {
        bool found = false;
        for (std::size_t i = 0; i < words.size() && !found; ++i) {
          if (used[i]) continue;
          // One or two typed characters must equal a whole word, three or more may be its
          // beginning: "li" does not fit "lindner", "lin" does. A word already used cannot serve a
          // second token.
          bool fits = t.chars < 3 ? words[i] == t.text : words[i].starts_with(t.text);
          if (fits) used[i] = found = true;
        }
        if (!found) {
          all = false;
          break;
        }
      }
      if (all) return Verified{entry.display_name, entry.id};
    }
  }
  // A blank matrikel ends up here as well and counts as a failure.
  verify_guard.failed(keys, now_ms);
  const std::string nkey = name_key(family_name);
  lookup_pace.failed({false, nkey}, now_ms);
  return VerifyFailed{};
}

// Gives the later of the two times when both code and name are delayed, so 500 and 800 give 800,
// and none when neither is.
std::optional<std::uint64_t> SessionState::lookup_due(std::optional<std::string_view> code,
                                                      std::optional<std::string_view> family_name,
                                                      const LookupGuard::Keys& own, std::uint64_t now_ms) {
  std::optional<std::uint64_t> at;
  if (code) {
    const bool short_form = store::courses::is_short_form(without_blanks_upper(*code));
    at = lookup_pace.due({short_form, std::nullopt, code_guard.failed_itself(own, now_ms), own.device}, now_ms);
  }
  if (family_name) {
    const std::string nkey = name_key(*family_name);
    // value_or(0) lets the name's time stand alone if the code produced none.
    if (auto d = lookup_pace.due({false, nkey, verify_guard.failed_itself(own, now_ms), own.device}, now_ms))
      at = std::max(at.value_or(0), *d);
  }
  return at;
}

std::optional<Rebound> SessionState::verified_join_ok(std::int64_t participant_id, std::string_view new_client_id) {
  // Takes the participant's first record on another device whether it is connected or not, unlike
  // take_over_name.
  const std::string* found =
      course_record(*this, participant_id, [&](const std::string& id, const LiveParticipant&) { return id != new_client_id; });
  if (found == nullptr) return std::nullopt;
  // A copy is needed because move_record destroys the map entry that `found` points into.
  std::string old = *found;
  bool was = move_record(*this, old, new_client_id);
  return Rebound{std::move(old), was};
}

bool SessionState::join_refused_closed(std::string_view client_id, bool picked,
                                       std::optional<std::int64_t> participant_id) const {
  if (!join_closed) return false;
  // A closed session without participants admits nobody. Otherwise known devices may return, and a
  // new device gets in only as a picked course participant who already has a record.
  if (participants.empty()) return true;
  if (participants.contains(client_id)) return false;
  if (!picked || !participant_id) return true;
  return course_record(*this, *participant_id, [](const std::string&, const LiveParticipant&) { return true; }) == nullptr;
}

bool SessionState::name_taken(std::string_view client_id, std::string_view name) const {
  const std::string want = text::to_lower(text::trim(name));
  if (want.empty()) return false;
  const auto* ids = index_find(participant_index.by_label, want);
  if (ids == nullptr) return false;
  for (const auto& id : *ids) {
    auto it = participants.find(id);
    if (it == participants.end()) continue;
    const LiveParticipant& p = it->second;
    // Only connected holders on other devices block a name, so the name of somebody who has left
    // is free again.
    if (p.connected && id != client_id && !is_reserved_client_id(id) && text::to_lower(p.label) == want) return true;
  }
  return false;
}

// Looks at the same record take_over_name would move, the first disconnected one. A record without
// a disconnect time does not block, while a clock that went back counts as no time passed and
// does.
bool SessionState::takeover_blocked(std::int64_t participant_id, std::uint64_t now_ms) const {
  const std::string* found = course_record(*this, participant_id, [](const std::string&, const LiveParticipant& p) { return !p.connected; });
  if (found == nullptr) return false;
  const LiveParticipant& p = participants.find(*found)->second;
  return p.disconnected_at_ms && since(now_ms, *p.disconnected_at_ms) < kTakeoverWaitMs;
}

std::optional<std::string> SessionState::take_over_name(std::int64_t participant_id, std::string_view new_client_id) {
  // A device with a record of its own is turned away, so the move never replaces one. The waiting
  // time is not checked here; callers ask takeover_blocked for it.
  if (participants.contains(new_client_id)) return std::nullopt;
  const std::string* found = course_record(*this, participant_id, [](const std::string&, const LiveParticipant& p) { return !p.connected; });
  if (found == nullptr) return std::nullopt;
  std::string old = *found;
  move_record(*this, old, new_client_id);
  return old;
}

// A personal code held by nobody in the session and belonging to no course
// participant; none once every code is taken (the participant then has none).
// Random draws checked against the index first, like new_short_code's own; only
// a nearly full code space pays for the full set of used codes.
static std::string fresh_code(const SessionState& s) {
  const std::unordered_set<std::string> none;
  // If draws are spread evenly and half of all codes are taken, 64 misses in a row have a chance
  // of 1 in 2^64; with 99 of 100 taken it is about one in two, and the full set below is built.
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto code = store::courses::new_short_code(none);
    if (!code) break;
    if (!s.participant_index.by_code.contains(*code) && !s.course_codes.contains(*code)) return std::move(*code);
  }
  std::unordered_set<std::string> used;
  used.reserve(s.participants.size() + s.course_codes.size());
  // Reads the records instead of the index, so codes written onto a record directly are avoided
  // too.
  for (const auto& [id, p] : s.participants)
    if (!p.short_code.empty()) used.insert(p.short_code);
  for (const auto& [code, cc] : s.course_codes) used.insert(code);
  auto code = store::courses::new_short_code(used);
  return code ? std::move(*code) : std::string();
}

std::string SessionState::add_participant(std::string_view client_id, std::optional<std::string_view> name,
                                          bool picked, std::optional<std::int64_t> participant_id) {
  // A known device is only marked connected again; it keeps its label, and the name and course id
  // passed in are ignored.
  if (auto it = participants.find(client_id); it != participants.end()) {
    it->second.connected = true;
    return it->second.label;
  }
  std::string label;
  if (name && !text::trim(*name).empty()) {
    label = std::string(text::trim(*name));
  } else {
    // A number is used up only when no name was given, so named participants leave no gaps in the
    // guest labels.
    label = default_label(next_guest_number);
    ++next_guest_number;
  }
  std::string code;
  // A picked course participant gets the personal code from the course list. The map is keyed by
  // code, hence the scan; without an entry a fresh code is drawn.
  if (picked && participant_id)
    for (const auto& [c, cc] : course_codes)
      if (cc.participant_id == *participant_id) {
        code = c;
        break;
      }
  if (code.empty()) code = fresh_code(*this);
  LiveParticipant p;
  p.course_participant_id = picked ? participant_id : std::nullopt;
  p.client_id = std::string(client_id);
  p.label = label;
  p.short_code = std::move(code);
  p.connected = true;
  participant_index.add(p.client_id, p);
  participants.emplace(p.client_id, std::move(p));
  return label;
}

void SessionState::set_participant_flag(std::string_view client_id, bool guest) {
  if (auto it = participants.find(client_id); it != participants.end()) it->second.guest = guest;
}

std::expected<std::string, SessionError> SessionState::remove_participant(std::string_view client_id) {
  if (is_reserved_client_id(client_id)) return std::unexpected(SessionError::TransitionNotAllowed);
  auto it = participants.find(client_id);
  if (it == participants.end()) return std::unexpected(SessionError::TransitionNotAllowed);
  // Index and tallies need the complete record, so both come before the label is moved out and the
  // record erased.
  participant_index.drop(it->first, it->second);
  forget_answers(*this, it->first, it->second);
  std::string label = std::move(it->second.label);
  participants.erase(it);
  // From here on resolve_rejoin turns this device away.
  removed_devices.emplace(client_id);
  tempo.votes.erase(std::string(client_id));
  // Runs backwards so that erasing does not shift positions still to be visited. Labels lie
  // parallel to ids, and the position is checked because the label list may be shorter.
  if (group_phase)
    for (auto& g : group_phase->groups)
      for (std::size_t i = g.member_ids.size(); i-- > 0;)
        if (g.member_ids[i] == client_id) {
          g.member_ids.erase(g.member_ids.begin() + static_cast<std::ptrdiff_t>(i));
          if (i < g.member_labels.size())
            g.member_labels.erase(g.member_labels.begin() + static_cast<std::ptrdiff_t>(i));
        }
  for (auto& [slot, ids] : former_groups) std::erase(ids, client_id);
  return label;
}

// Continues one above the highest guest number found in the labels: 3 and 7 give 8, no guest label
// gives 1.
void SessionState::restore_guest_number() {
  std::uint32_t best = 0;
  for (const auto& [id, p] : participants)
    if (auto n = guest_number(p.label)) best = std::max(best, *n);
  // The highest number would wrap to 0 and repeat labels; stay at the top instead.
  next_guest_number = best == UINT32_MAX ? best : best + 1;
}

}  // namespace hw::session
