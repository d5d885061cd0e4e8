// Language variants of questions, scenarios, topics, playlist nodes and courses: the
// `i18n_json` object that maps a language tag to the translated fields of a row, the
// texts of a question in a chosen language, and the checks a variant text must pass
// before it is stored. All functions are pure and may run on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace hw::sprachfassungen {

inline constexpr std::string_view kDefaultLanguage = "de";

// True when `text`, unchanged, is a tag such as de, en, zh-hant: parts joined by "-",
// the first of 2 or 3, every further one of 2 to 4 lower-case ASCII letters.
bool is_language_tag(std::string_view text);

// `lang` trimmed and lower-cased when that is a language tag, else "de".
std::string normalize_lang(std::string_view lang);

// The texts of one question in one language.
struct QuestionContent {
  std::string title;
  std::string body_md;
  std::string solution_md;
  nlohmann::json options;  // the question's options with that language's texts merged in
};

// The question's texts in `lang` from the parsed variants; a field that a variant
// lacks, or holds blank, falls back to the primary text.
QuestionContent localize_content(std::string_view lang, std::string_view title, std::string_view body_md,
                                 std::string_view solution_md, const nlohmann::json& options,
                                 const nlohmann::json& variants);

struct LocalizedTexts {
  std::string title;
  std::string body_md;
  std::string solution_md;
  std::string options_json;
};

// localize_content over stored texts. Without a language the texts come back as
// given; text that is not JSON counts as null, and options that end up null come
// back as the text passed in, others as compact JSON with sorted keys.
LocalizedTexts localize_content_json(std::optional<std::string_view> lang, std::string_view title,
                                     std::string_view body_md, std::string_view solution_md,
                                     std::string_view options_json, std::string_view i18n_json);

// Merges a variant's `options_json` into `options`: element texts by id, the labels
// the options already have, and quadrant labels by position. Nothing else changes.
void merge_options_variant(nlohmann::json& options, const nlohmann::json& variant);

// The translatable part of `options`, shaped like a variant's `options_json`.
nlohmann::json translatable_options(const nlohmann::json& options);

// The variant's field `field` in `lang` when it is a non-blank string, else `primary`;
// an empty `lang` always gives `primary`.
std::string pick_text(std::string_view lang, std::string_view primary, const nlohmann::json& variants,
                      std::string_view field);

// The non-blank `text_md` of the element `id` in the options' list `list`, else the id.
std::string item_text(const nlohmann::json& options, std::string_view id, std::string_view list);

// "1. text", "2. text", ... for the string ids of an answer, from the list `items`.
std::vector<std::string> numbered_item_texts(std::span<const nlohmann::json> ids, const nlohmann::json& options);

// The texts of the chosen choices; a choice that takes free text gets ": " and the
// participant's text appended when that is not empty.
std::vector<std::string> choice_with_free_text(std::span<const nlohmann::json> ids, const nlohmann::json& options,
                                               std::string_view free_text);

// Checks the variants of a topic, scenario, playlist node or course: an object of
// language tags whose variants hold only `allowed` fields, each a string. On failure
// an `invalid` error naming the place of the first fault.
Result<void> check_i18n_json(std::string_view i18n_json, std::span<const std::string_view> allowed);

// Checks a question's variants against its type, primary body and primary options
// (element ids, explanations, label lengths, and the gap count of cloze bodies).
// On failure an `invalid` error naming the place of the first fault.
Result<void> validate_variants(std::string_view qtype, std::string_view body_md, std::string_view options_json,
                               std::string_view i18n_json);
// The same check on the parsed values of both texts (a null `i18n`: no variants).
Result<void> validate_variant_values(std::string_view qtype, std::string_view body_md, const nlohmann::json& options,
                                     const nlohmann::json& i18n);

}  // namespace hw::sprachfassungen
