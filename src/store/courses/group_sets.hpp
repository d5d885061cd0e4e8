// Group arrangements of a course: the rounds of groups that a session planned, kept
// so that a later session of the course can take them up round by round.
//
// The data-area functions take the locked connection; assign_round is pure. Stored
// rounds that do not parse fail with `invalid` "Gruppen-Zusammenstellung: <cause>";
// an unreadable `used_json` reads as "no round used".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

class Store;

namespace group_sets {

// Rounds of groups of participant ids; round n is at index n - 1.
using Group = std::vector<std::int64_t>;
using Round = std::vector<Group>;
using Rounds = std::vector<Round>;

struct GroupSetRound {
  std::uint32_t round = 0;               // from 1
  std::optional<std::string> used_at;    // first use, datetime('now') text
  std::vector<std::vector<std::string>> groups;  // members' display names
  bool operator==(const GroupSetRound&) const = default;
};

struct GroupSetRow {
  std::int64_t id = 0;
  std::string name;
  std::string created_at;
  std::vector<GroupSetRound> rounds;
  bool operator==(const GroupSetRow&) const = default;
};

struct LoadedGroupSet {
  std::int64_t course_id = 0;
  Rounds rounds;
};

// The compact JSON text of the rounds ([[[12,15],[13,14]]]).
std::string rounds_json(const Rounds& rounds);

// Stores a new, unnamed arrangement; returns its id.
Result<std::int64_t> save_group_set(Connection& conn, std::int64_t course_id, std::optional<std::int64_t> session_id,
                                    const Rounds& rounds);
// The course and rounds of an arrangement; a missing row is a `db` error.
Result<LoadedGroupSet> load_group_set(Connection& conn, std::int64_t id);
// Records the first use of round `round`; a later marking keeps the first time. A
// missing row is a `db` error. The round's existence is not checked.
Result<void> mark_group_set_used(Connection& conn, std::int64_t id, std::uint32_t round);
// The course's arrangements, newest first, members as display names (members who
// left the course are left out).
Result<std::vector<GroupSetRow>> list_group_sets(Connection& conn, std::int64_t course_id);
// Removes members who are no longer participants of the course; deletes arrangements
// left without any group and returns how many. Rows handled before a failure stay.
Result<std::int64_t> prune_group_sets(Connection& conn, std::int64_t course_id);
// The trimmed name; `not_found` for a missing row.
Result<void> rename_group_set(Connection& conn, std::int64_t id, std::string_view name);
Result<void> delete_group_set(Connection& conn, std::int64_t id);
// Deletes the session's arrangements of which no round was used.
Result<void> delete_unused_session_group_sets(Connection& conn, std::int64_t session_id);

// Places the session's members (each with the course participant it is linked to,
// or none) into the groups of one stored round: members of the round keep their
// groups, the others fill the smallest groups one by one (the first among equals).
// Returns per group the members' positions; with no groups nobody is placed.
std::vector<std::vector<std::size_t>> assign_round(const Round& groups,
                                                   const std::vector<std::optional<std::int64_t>>& members);

}  // namespace group_sets

// Store operations.
Result<std::vector<group_sets::GroupSetRow>> course_group_sets(Store& store, std::int64_t course_id);
Result<std::int64_t> course_group_set_insert(Store& store, std::int64_t course_id,
                                             std::optional<std::int64_t> session_id, const group_sets::Rounds& rounds);
Result<void> course_group_set_rename(Store& store, std::int64_t id, const std::string& name);
Result<void> course_group_set_delete(Store& store, std::int64_t id);
Result<void> course_group_set_mark_used(Store& store, std::int64_t id, std::uint32_t round);
Result<group_sets::LoadedGroupSet> course_group_set_rounds(Store& store, std::int64_t id);
// The pairs of member positions (smaller first) that were grouped together in another
// session of the course (former_group_pairs); empty without a course. Returns the
// database layer's error, which the caller converts.
DbResult<std::set<std::pair<std::size_t, std::size_t>>> course_group_history(
    Store& store, std::optional<std::int64_t> course_id, std::int64_t session_id,
    std::span<const std::string> member_client_ids);
Result<void> delete_unused_session_group_sets(Store& store, std::int64_t session_id);

}  // namespace hw::store
