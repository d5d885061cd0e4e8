// The readable texts the results export writes beside each answer: a question's
// options and answer key, the path of its topic, a playlist's name in a language,
// and the languages that add columns. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "question/types.hpp"

namespace hw::rohdaten {

inline constexpr std::string_view kListSep = " | ";
inline constexpr std::string_view kGroupSep = " || ";

// One topic of the topic map; `variants` is its parsed `i18n_json` (null when not JSON).
struct TopicEntry {
  std::optional<std::int64_t> parent_id;
  std::string name;
  nlohmann::json variants;
};
using TopicMap = std::unordered_map<std::int64_t, TopicEntry>;

struct ChainEntry {
  std::string name;
  const nlohmann::json* variants = nullptr;  // into the topic map
};

// The options of type `qtype` as one text ("a: Berlin | b: Paris"); empty when the type
// has none.
std::string options_text(std::optional<question::QuestionType> qtype, const nlohmann::json& options);
// The answer key of type `qtype`; `body_md` is read for the gaps of cloze questions.
std::string solution_text(std::optional<question::QuestionType> qtype, const nlohmann::json& options, std::string_view body_md);

// "<id>: <text>" of a list entry; none when its id is not a text.
std::optional<std::string> entry_label(const nlohmann::json& entry);
std::vector<std::string> entry_labels(const nlohmann::json& options, std::string_view key);
// A text member trimmed, else the empty text.
std::string trimmed_option(const nlohmann::json& options, std::string_view key);
// "10/25 30×20 %" for a region of fractions.
std::string region_text(double x, double y, double w, double h);

// From the root down to the topic; empty when the topic is unknown. At most 65
// entries, so a cycle in the parent links ends.
std::vector<ChainEntry> topic_chain(const TopicMap& topics, std::int64_t topic_id);
std::optional<std::string> topic_path_text(const TopicMap& topics, std::int64_t topic_id);
// The path in `lang`, base names where a topic has no name there; none when no topic of
// the chain has one.
std::optional<std::string> topic_path_in(const TopicMap& topics, std::int64_t topic_id, std::string_view lang);
// Appends the codes (never "en", none twice) whose variant `name` is non-blank and
// differs from `base_name`.
void add_name_languages(std::vector<std::string>& languages, const nlohmann::json& variants,
                        std::string_view base_name);
// The variants' non-blank `name` in `lang`, as stored.
std::optional<std::string> name_in(const nlohmann::json& variants, std::string_view lang);

// A question's title and options in one language, present when its variant there has a
// non-blank title.
struct LanguageContent {
  std::string title;
  std::string body_md;
  nlohmann::json options;
};
std::optional<LanguageContent> content_in(std::string_view lang, std::string_view title, std::string_view body_md,
                                          const nlohmann::json& options, const nlohmann::json& variants);

}  // namespace hw::rohdaten
