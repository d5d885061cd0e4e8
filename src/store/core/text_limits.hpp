// The largest name and text the store takes from a file (an exchange file, a merged
// database): a file is outside input, and one topic name of 500 MB made every topic list
// answer as much. Far above anything typed: the editor gives names one line and texts a
// few screens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"
#include "i18n.hpp"

namespace hw::store {

inline constexpr std::size_t kMaxNameBytes = 4096;
inline constexpr std::size_t kMaxTextBytes = 4u << 20;

// "Zu lang: <what>".
inline AppError too_long(std::string_view what) {
  return invalid_tr("Zu lang", "Too long", what);
}
// The refusal when `value` passes `max` bytes.
inline Result<void> within_limit(std::string_view value, std::size_t max, std::string_view what) {
  if (value.size() <= max) return {};
  return fail(too_long(what));
}

}  // namespace hw::store
