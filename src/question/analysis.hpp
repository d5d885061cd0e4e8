// Grading of a stored answer against its question: whether it is right, and its
// share of credit. Both read only the parsed question type (a stored type this build
// does not know is graded by no one), the options, the cloze body
// (for cloze questions: the body with the variants' gap solutions merged in) and
// the answer payload, so one answer gets the same verdict in the live session, the
// statistics and the exports. A manual grade is the caller's business. Pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "question/types.hpp"

namespace hw::analysis {

// True when right, false when wrong, none when the type has no key or the
// payload or options lack what the type's rule needs.
std::optional<bool> auto_correct(question::QuestionType type, const nlohmann::json& options, std::string_view cloze_body,
                                 const nlohmann::json& payload);

// The share of credit, never below 0 and not rounded; partial for order, cloze,
// multiple choice and matching, else 1.0 or 0.0 by auto_correct; none when not
// gradable.
std::optional<double> score_fraction(question::QuestionType type, const nlohmann::json& options,
                                     std::string_view cloze_body, const nlohmann::json& payload);

// Both at once, as the two functions above give them: for callers that need both.
struct Grade {
  std::optional<double> score;
  std::optional<bool> correct;
};
Grade grade(question::QuestionType type, const nlohmann::json& options, std::string_view cloze_body,
            const nlohmann::json& payload);

// False for a type whose answers are never graded automatically: grade() gives none
// for them whatever the payload.
bool grades_automatically(question::QuestionType type);

// A choice's Markdown label: its `text_md`, after its `image` (when a non-empty text) as a
// Markdown image titled "hw-option" whose alt text is the trimmed `alt` (white space
// collapsed; backslash and brackets escaped) or "Bild"; trailing white space removed.
std::string option_text_with_image(const nlohmann::json& option);

// The middle value of `values` (the mean of the two middle ones for an even count); none
// for an empty list. The values must be numbers (no NaN).
std::optional<double> median(std::vector<double> values);

}  // namespace hw::analysis
