// The localiser: replaces stored base texts of questions, topics and playlist nodes by
// the text of a language variant when that variant has a usable (non-blank) one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace hw::store {

class Connection;

namespace loc {

// Lives for one command call: borrows the locked connection, reads each question's and
// topic's variant at most once (playlist variants every time) and never writes. Nothing
// here fails: a missing row, an SQL error or unreadable variants leave the base text.
// Not thread-safe.
class Loc {
 public:
  // `lang` normalised (absent, or not a language tag: "de").
  Loc(Connection& conn, std::optional<std::string_view> lang);

  const std::string& lang() const { return lang_; }

  // Reads the variants of every listed question (topic) not read yet in one statement:
  // for a caller about to localise many of them, which would otherwise query each apart.
  void preload_questions(const std::vector<std::int64_t>& ids);
  void preload_topics(const std::vector<std::int64_t>& ids);
  // Keeps the variants of a question whose i18n_json the caller read already (none when
  // it holds no text), as a preload would have read them.
  void preloaded_question(std::int64_t id, const std::optional<std::string>& i18n_json);

  void question_title(std::int64_t question_id, std::string& title);
  // A cloze body stays as it is: its gaps belong to the base text.
  void question_body(std::int64_t question_id, std::string_view qtype, std::string& body);
  // The "text_md" of the element `option_id` of the variant's "choices", "items" or
  // "categories", the first list with a usable one.
  void option_text(std::int64_t question_id, std::string_view option_id, std::string& text);
  // The base options with the variant's option texts merged in.
  nlohmann::json question_options(std::int64_t question_id, const nlohmann::json& base);
  // The localised name of the question's topic; an absent name stays absent.
  void question_topic_name(std::int64_t question_id, std::optional<std::string>& name);
  void topic_name(std::int64_t topic_id, std::string& name);
  void playlist_name(std::int64_t playlist_id, std::string& name);

 private:
  const nlohmann::json& question_variant(std::int64_t id);
  const nlohmann::json& topic_variant(std::int64_t id);
  nlohmann::json read_variant(std::string_view table, std::int64_t id);
  nlohmann::json variant_in(std::string_view i18n_json) const;
  void preload(std::string_view table, const std::vector<std::int64_t>& ids,
               std::unordered_map<std::int64_t, nlohmann::json>& into);

  Connection& conn_;
  std::string lang_;
  std::unordered_map<std::int64_t, nlohmann::json> questions_;
  std::unordered_map<std::int64_t, nlohmann::json> topics_;
};

}  // namespace loc
}  // namespace hw::store
