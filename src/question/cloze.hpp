// Cloze gap texts: the gap syntax inside a cloze question's Markdown body.
//
// A gap is the text between "{{" and the next "}}". Inside it "~" separates parts: the
// first holds the accepted solutions separated by "|", every further part is one wrong
// option. "\~" is a literal tilde; any other backslash stays. Parts are trimmed of
// Unicode white space and dropped when empty. A gap with a solution and a wrong option
// is a choice gap, every other gap a typing gap. Gaps are numbered from 1.
//
// Everything here is pure and thread-safe; only validate() reports errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace hw::cloze {

// One piece of a body: plain text, or the raw text of a gap without its braces (may be
// empty). `text` is a view into the body that was split.
struct ClozeSegment {
  enum class Kind { text, gap };
  Kind kind;
  std::string_view text;
  bool operator==(const ClozeSegment&) const = default;
};

// The reading of one gap.
struct ClozeGap {
  std::vector<std::string> solutions;  // in written order
  std::vector<std::string> choices;    // empty unless a choice gap: first solution and wrong options, sorted
  std::vector<std::string> wrong;      // wrong options in written order
  std::uint32_t width = 3;             // longest solution or choice in characters, 3 to 16
  bool operator==(const ClozeGap&) const = default;
};

// The body as text and gap pieces in order; unmatched braces are plain text.
std::vector<ClozeSegment> segments(std::string_view body);

// Reads one raw gap text; never fails.
ClozeGap parse_gap(std::string_view raw);

// The gaps of a body in order.
std::vector<ClozeGap> gaps(std::string_view body);

// Checks a body before it is stored: at least one gap, no wrong option that matches its
// gap's solution, a solution in every gap. Fails with `invalid` and the first failing
// check's message in the interface language.
Result<void> validate(std::string_view body);

// The body shown to participants: every gap replaced by its marker
// ⟦g<number>:<width>⟧, or ⟦g<number>:<width>:c:<choices>⟧ for a choice gap with the
// choices encoded by escape_choice() and joined by ",". Solutions never appear.
std::string participant_body(std::string_view body);

// Encodes one choice for the marker: ASCII letters and digits stay, every other byte of
// the UTF-8 text becomes %XX (upper-case hex), so the app can decode it as a URI component.
std::string escape_choice(std::string_view choice);

// Runs of white space collapsed to one blank, ends dropped, then lower-cased.
std::string normalize_answer(std::string_view s);

// Reads a decimal number, "," counting as ".": sign, digits with at most one point,
// optional exponent; nothing else, no blanks. Empty when not a finite number.
std::optional<double> parse_number(std::string_view s);

// True when the answer matches a solution after normalize_answer(): as numbers when both
// read as numbers (exactly equal), else as equal texts.
bool answer_matches(std::string_view answer, std::span<const std::string> solutions);

// For a language-variant object: the gaps of each member's string `body_md`, members in
// ascending byte order of their keys; other members are skipped, other values give none.
std::vector<std::vector<ClozeGap>> translation_gaps(const nlohmann::json& variants);

// The body with each gap's solutions widened by the solutions of the same gap in every
// variant that has as many gaps as the body; such a rebuilt gap is a typing gap
// ("{{a|b}}", "~" written as "\~"). Without such a variant the body is returned unchanged.
// Backs the SQL function hw_cloze_body.
std::string cloze_body(std::string_view body, const nlohmann::json& variants);

}  // namespace hw::cloze
