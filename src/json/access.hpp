// Looking up members of generic JSON values without throwing.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hw::json {

// The member `key` of `v`, or null when `v` is no object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The member `key` of `v` when it is a string, else null.
inline const std::string* text_member(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = member(v, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace hw::json
