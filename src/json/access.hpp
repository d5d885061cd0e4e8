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

// False when the JSON text `text` certainly has no member named `key` (plain ASCII, no
// quote or backslash) at any depth: the key's quoted text is nowhere in it and no \u
// escape could spell it. Lets a caller skip parsing the many texts that lack the key.
inline bool may_have_key(std::string_view text, std::string_view key) {
  if (text.find("\\u") != std::string_view::npos) return true;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if (at > 0 && text[at - 1] == '"' && at + key.size() < text.size() && text[at + key.size()] == '"') return true;
  }
  return false;
}

}  // namespace hw::json
