// Group phase helpers of the running session that are not members of SessionState:
// matching members by label, the letter names of free groups and the placeholder
// members of empty seats. Pure; the caller (the engine task) forwards any messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/state/state.hpp"

namespace hw::session {

// Equal byte for byte, or both default participant names with the same number.
bool labels_match(std::string_view a, std::string_view b);

// The letter name of k: A … Z, AA, AB, …
std::string letter_name(std::size_t k);

// Appends ("course-seat-<n>", the default participant name of n) for n in
// [first, end).
std::vector<std::pair<std::string, std::string>> placeholder_members(std::vector<std::pair<std::string, std::string>> list,
                                                                     std::uint32_t first, std::uint32_t end);

}  // namespace hw::session
