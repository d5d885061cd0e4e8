/*
 * Finds which of the given members have already worked together, so that earlier groupings in the
 * course can be taken into account. Client ids are first resolved to course participants, then the
 * group memberships of the course's other sessions are read and translated back into positions in
 * the caller's list. The result therefore speaks only of positions, and groups that contain fewer
 * than two of the given members contribute nothing.
 */
#include "store/courses/group_history.hpp"

#include <unordered_map>
#include <vector>

#include "store/core/rows.hpp"

namespace hw::store {

DbResult<std::set<std::pair<std::size_t, std::size_t>>> former_group_pairs(
    Connection& conn, std::optional<std::int64_t> course_id, std::int64_t session_id,
    std::span<const std::string> member_client_ids) {
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  if (!course_id) return pairs;

  // participant id -> the position of the last candidate linked to it
  std::unordered_map<std::int64_t, std::size_t> position;
  {
    HW_TRY(st, conn.prepare_cached(
        "SELECT participant_id FROM session_participants WHERE session_id = ?1 AND client_id = ?2 "
        "AND participant_id IS NOT NULL"));
    // One statement serves all members, so it is reset before each new binding. When two members
    // are linked to the same participant, the later position replaces the earlier one.
    for (std::size_t i = 0; i < member_client_ids.size(); ++i) {
      st.reset();
      st.bind(1, session_id).bind(2, member_client_ids[i]);
      HW_TRY(participant, first_row(st, [](Row& r) { return r.i(0); }));
      if (participant) position[*participant] = i;
    }
  }
  if (position.empty()) return pairs;

  HW_TRY(st, conn.prepare(
      "SELECT g.id, sp.participant_id FROM session_groups g "
      "JOIN sessions s ON s.id = g.session_id "
      "JOIN session_group_members m ON m.group_id = g.id "
      "JOIN session_participants sp ON sp.id = m.session_participant_id "
      "WHERE s.course_id = ?1 AND s.id <> ?2 AND sp.participant_id IS NOT NULL"));
  st.bind(1, *course_id).bind(2, session_id);
  std::unordered_map<std::int64_t, std::vector<std::size_t>> groups;  // group id -> member positions
  HW_CHECK(each_row(st, [&](Row& r) {
    const std::int64_t group = r.i(0), participant = r.i(1);
    auto it = position.find(participant);
    if (it != position.end()) groups[group].push_back(it->second);
  }));
  for (const auto& [id, members] : groups) {
    for (std::size_t a = 0; a < members.size(); ++a) {
      for (std::size_t b = a + 1; b < members.size(); ++b) {
        // Two session rows in one group can carry the same participant and so the same position; a
        // member is not paired with itself. Positions 4, 1 and 3 in a group give (1,4), (3,4) and
        // (1,3).
        if (members[a] == members[b]) continue;
        pairs.emplace(std::min(members[a], members[b]), std::max(members[a], members[b]));
      }
    }
  }
  return pairs;
}

}  // namespace hw::store
