#include "import/gift.hpp"

#include "text/text.hpp"

namespace hw::import {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The backslash, '#', '=' and '~' are ASCII, so walking bytes never splits a character.
bool after_backslash(std::string_view s, std::size_t i) { return i > 0 && s[i - 1] == '\\'; }

}  // namespace

std::string gift_unescape(std::string_view s) {
  constexpr std::string_view escapable = "#:=\\{}~";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos) {
      out += s[++i];
      continue;
    }
    out += s[i];
  }
  return out;
}

std::pair<std::string, std::string> split_gift_feedback(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '#' && !after_backslash(s, i)) return {trimmed(s.substr(0, i)), trimmed(s.substr(i + 1))};
  return {trimmed(s), std::string()};
}

std::string strip_gift_weight(std::string_view s) {
  std::string_view t = text::trim(s);
  if (t.starts_with('%')) {
    auto second = t.find('%', 1);
    if (second != std::string_view::npos) return trimmed(t.substr(second + 1));
  }
  return std::string(t);
}

std::vector<GiftAnswer> split_gift_answers(std::string_view section) {
  std::vector<GiftAnswer> out;
  std::optional<char> marker;
  std::string current;
  for (char c : section) {
    if ((c == '=' || c == '~') && !(!current.empty() && current.back() == '\\')) {
      if (marker) {
        out.push_back({*marker, trimmed(current)});
        current.clear();
      }
      marker = c;
      continue;
    }
    current += c;
  }
  if (marker) out.push_back({*marker, trimmed(current)});
  return out;
}

std::optional<std::pair<std::string, std::string>> gift_matching_pair(std::string_view answer_text) {
  const std::string line = gift_unescape(split_gift_feedback(strip_gift_weight(answer_text)).first);
  auto arrow = line.find("->");
  if (arrow == std::string::npos) return std::nullopt;
  std::string left = trimmed(std::string_view(line).substr(0, arrow));
  std::string right = trimmed(std::string_view(line).substr(arrow + 2));
  if (left.empty() || right.empty()) return std::nullopt;
  return std::pair{std::move(left), std::move(right)};
}

}  // namespace hw::import
