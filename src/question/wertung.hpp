// The grading fingerprint: a text from a question's content that stays the same across
// edits that leave grading unchanged (wording, labels, presentation switches, number
// spelling, the order of choices and of the correct list) and changes otherwise.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hw::wertung {

// The four content texts of a question that the fingerprint reads.
struct QuestionTexts {
  std::string qtype;
  std::string options_json;
  std::string body_md;
  std::string i18n_json;
};

// Compact JSON {"luecken":[[gap texts]...],"o":canonical options or null,"qtype":...}.
// Never fails: options that are not JSON give "o": null, variants that are not JSON add
// no gap list.
std::string fingerabdruck(std::string_view qtype, std::string_view options_json, std::string_view body_md,
                          std::string_view i18n_json);
// True when both fingerprints are byte-equal.
bool match_fingerabdruck(const QuestionTexts& a, const QuestionTexts& b);

// A copy of `value` without the presentation keys (at any depth), integral floats below
// 9e15 in magnitude as integers, everything else as it is.
nlohmann::json canonical_value(const nlohmann::json& value);

}  // namespace hw::wertung
