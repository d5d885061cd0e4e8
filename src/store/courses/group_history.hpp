// The session manager's share of database work (more of it joins with the manager).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "store/core/sqlite.hpp"

namespace hw::store {

// The unordered pairs of positions in `member_client_ids` (smaller first) whose course
// participants shared a group in another session of the same course. Members are mapped
// to participants through this session's `session_participants`; members without one
// never pair. Without a course the set is empty. Returns SQLite's error on failure.
DbResult<std::set<std::pair<std::size_t, std::size_t>>> former_group_pairs(
    Connection& conn, std::optional<std::int64_t> course_id, std::int64_t session_id,
    std::span<const std::string> member_client_ids);

}  // namespace hw::store
