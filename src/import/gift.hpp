// The GIFT reader: one block of GIFT text (an optional ::title::, the question text and
// its answers in braces) as one preview row, and the helpers that take an answer
// section apart: weights, feedback, escapes, the answer list and the pairs of a
// matching question. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/import.hpp"

namespace hw::import {

// The row of one block (comment lines "//" removed); none for a block without text.
std::optional<ImportPreviewRow> parse_gift_question(std::string_view block);

// One answer of a GIFT answer section: the marker that introduced it ('=' or '~')
// and its trimmed, still escaped text.
struct GiftAnswer {
  char marker = '=';
  std::string text;
};

// Resolves the escapes \# \: \= \\ \{ \} \~ to the character alone; any other
// backslash, also one at the very end, stays.
std::string gift_unescape(std::string_view text);

// (answer, feedback), split at the first '#' not directly after a backslash and both
// trimmed; without such a '#' the trimmed text and an empty feedback.
std::pair<std::string, std::string> split_gift_feedback(std::string_view text);

// The trimmed text without a leading weight "%…%" (the weight is dropped).
std::string strip_gift_weight(std::string_view text);

// The answers of a section, cut at every '=' or '~' not directly after a backslash.
// Text before the first marker joins the first answer; no marker gives no answers.
std::vector<GiftAnswer> split_gift_answers(std::string_view section);

// The (left, right) pair of one matching answer "left -> right", after the weight,
// the feedback and the escapes are dealt with; none without "->" or with a side
// that is blank.
std::optional<std::pair<std::string, std::string>> gift_matching_pair(std::string_view answer_text);

}  // namespace hw::import
