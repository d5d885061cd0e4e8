// Group work planned from the cockpit: who the candidates are, the pairs who already
// worked together in the course, the plan of several rounds kept with the running
// session, its forms for the cockpit and the engine, the three planning commands, and
// what the running session does with the plan it keeps (rounds, moves, the dialog's form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "error.hpp"
#include "live/manager.hpp"
#include "session/state/state.hpp"
#include "session/state/suspend.hpp"

namespace hw::live {

// One candidate, and one member of a planned group. The key is a client id, "course-p"
// + a course participant id (not joined yet) or "course-seat-" + N (an empty seat of
// an anonymous session).
struct GroupMember {
  std::string key;
  std::string label;
  bool operator==(const GroupMember&) const = default;
};

// Rounds of groups of positions in the ordered candidate list.
using IndexPlan = std::vector<std::vector<std::vector<std::size_t>>>;
using PairSet = std::set<std::pair<std::size_t, std::size_t>>;

// Who is to be grouped. Scope exactly "course" takes the course list (seats for an
// anonymous session, "course-p" members otherwise, guests after them); any other scope
// the connected devices. `invalid` without a course for "course", and the engine's
// two failure texts.
boost::asio::awaitable<Result<std::vector<GroupMember>>> group_candidates(std::optional<std::string> scope,
                                                                          std::optional<std::int64_t> course_id,
                                                                          bool anonymous, store::Store& store,
                                                                          session::EngineSender engine);

// Stable order by the labels' bytes (a prefix first); no locale.
void order_candidates(std::vector<GroupMember>& candidates);

// Pairs of positions whose linked course participants shared a group in another
// session of the course (runs under the store's lock); empty without a course.
Result<PairSet> former_group_pairs(store::Store& store, std::optional<std::int64_t> course_id,
                                   std::int64_t session_id, std::span<const GroupMember> candidates);

// Distinct pairs sharing a group in some round / n(n-1)/2; 0 below two candidates.
double pair_coverage(std::size_t n, const IndexPlan& plan);

// "Gruppe n" / "Group n" and the pseudo participant "group-r<round>-g<n>", both from 1.
std::string group_name(std::size_t n);
std::string group_slot(std::size_t round, std::size_t n);

// {coverage, participants, rounds: [{groups: [{members: [labels], name}], round}],
// rounds_total}.
nlohmann::json groups_plan_json(const session::GroupsPlan& plan, std::size_t participants);

// The groups of round `round` of the kept plan as the engine takes them: slot, name,
// members' keys and labels, no tasks.
std::vector<session::LiveGroup> round_groups(std::size_t round,
                                             const std::vector<std::vector<session::GroupsPlan::Member>>& groups);

// The candidates' course participant ids: "course-p<id>" gives the id, a client id
// that of its session row, else none.
Result<std::vector<std::optional<std::int64_t>>> resolve_member_participants(store::Store& store,
                                                                             std::int64_t session_id,
                                                                             std::span<const GroupMember> candidates);

// Writes the plan's groups of every round (replacing the session's groups, each group
// with its pseudo participant and the members that have a row), tells the writer of
// the pseudo participants, keeps the plan and group set with the running session
// when it still runs, and answers the plan's JSON.
Result<nlohmann::json> session_groups_save(store::Store& store, SessionManager& mgr,
                                           session::StoreWriteSender writer, std::int64_t session_id,
                                           std::span<const GroupMember> candidates, const IndexPlan& plan,
                                           double coverage, std::optional<std::int64_t> group_set_id);

struct GroupsPlanArgs {
  std::optional<std::uint32_t> n_groups;
  std::optional<std::uint32_t> group_size;
  std::optional<std::uint32_t> rounds;
  std::optional<std::string> scope;
};

// Groups for n candidates: nGroups (not 0) capped at n, else n / groupSize rounded up,
// else 2. Rounds: 1 when absent or 0, at most 20.
std::size_t group_count(std::size_t n, const GroupsPlanArgs& args);
std::size_t round_count(const GroupsPlanArgs& args);

// The planning commands; their failures are `invalid` with the texts of the plan, or
// a store error unchanged.
boost::asio::awaitable<Result<nlohmann::json>> session_groups_plan(SessionManager& mgr, GroupsPlanArgs args);
boost::asio::awaitable<Result<nlohmann::json>> session_groups_from_set(SessionManager& mgr, std::int64_t set_id,
                                                                       std::optional<std::string> scope);
boost::asio::awaitable<Result<void>> session_groups_end(SessionManager& mgr);

// ---- The plan the running session keeps ----
// `RunningSession::groups_plan` is the JSON object {"rounds": [[[[key, label], ...] per
// group] per round], "coverage": n}, the shape the suspension keeps. Round r, group n
// (both from 1) has the slot "group-r<r>-g<n>".

// The plan's rounds (empty for a plan that holds none or is not of this shape).
std::size_t plan_rounds(const nlohmann::json& plan);

// Round `round` (from 1, brought into the plan's range; 0 counts as 1) as the engine's
// arrangement, with one task per (question, group position) pair whose position names
// a group of that round (a later pair for the same question wins). The plan must hold
// at least one round.
session::GroupArrangement plan_round(const nlohmann::json& plan, std::uint32_t round,
                                     const std::vector<std::pair<std::int64_t, std::uint32_t>>& tasks);

// The plan copy of a move the engine made: in round `round` (0 counts as 1) every member
// labelled `label` or keyed `key` leaves its group; with `target`, (key, label) joins the
// end of that group. A round or group the plan does not hold changes nothing of it.
void plan_move(nlohmann::json& plan, std::int64_t round, std::string_view key, std::string_view label,
               std::optional<std::size_t> target);

// The plan as the cockpit's group dialog shows it: participants (the members of the first
// round), rounds_total, coverage and per round its groups' names and member labels.
nlohmann::json groups_plan_json(const nlohmann::json& plan);

}  // namespace hw::live
