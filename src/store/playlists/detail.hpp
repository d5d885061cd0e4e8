// What the files of the playlist unit share: the nesting limit and the subtree query.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/core/sqlite.hpp"

namespace hw::store::playlists::detail {

// The deepest nesting the editing operations create, the root counted as level 1.
inline constexpr std::int64_t kMaxLevels = 64;

// The subtree of ?1: the node, then every node whose parent is already in it. UNION keeps
// each node once, so a damaged parent loop ends instead of running forever.
inline constexpr std::string_view kSubCte =
    "WITH RECURSIVE sub(id) AS (\n"
    "    SELECT ?1 UNION\n"
    "    SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n";

}  // namespace hw::store::playlists::detail
