/*
 * Replaces base texts of questions, topics and playlists with those of one language, where a
 * usable variant exists. The text methods take the caller's string holding the base text and
 * overwrite it, or leave it as it is when the variant is missing, unreadable or blank. Question
 * and topic variants are cached by id for the life of the object, null ones included, so a later
 * change in the database is not seen. The preload methods are optional and fill the same caches in
 * one query; an id not preloaded is read at its first look-up.
 */
#include "store/questions/loc.hpp"

#include "json/json.hpp"
#include "question/sprachfassungen.hpp"
#include "question/types.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"

namespace hw::store::loc {
namespace {

// The variant's field when it is a non-blank string.
const std::string* usable(const nlohmann::json& variant, std::string_view field) {
  if (!variant.is_object()) return nullptr;
  auto it = variant.find(field);
  if (it == variant.end() || !it->is_string()) return nullptr;
  // The pointer returned leads into `variant` and is valid as long as that object is.
  const auto& s = it->get_ref<const std::string&>();
  return text::is_blank(s) ? nullptr : &s;
}

void replace(const nlohmann::json& variant, std::string_view field, std::string& text) {
  if (const std::string* s = usable(variant, field)) text = *s;
}

}  // namespace

Loc::Loc(Connection& conn, std::optional<std::string_view> lang)
    : conn_(conn), lang_(lang ? sprachfassungen::normalize_lang(*lang) : std::string(sprachfassungen::kDefaultLanguage)) {}

// Picks the object's language out of a variants text. Invalid JSON, a text that is not an object
// and a missing language all give null, which the callers treat as no variant.
nlohmann::json Loc::variant_in(std::string_view i18n_json) const {
  auto parsed = json::parse(i18n_json);
  if (!parsed || !parsed->is_object()) return nullptr;
  auto it = parsed->find(lang_);
  return it == parsed->end() ? nlohmann::json() : std::move(*it);
}

nlohmann::json Loc::read_variant(std::string_view table, std::int64_t id) {
  // `table` is one of the three fixed names below.
  auto v = conn_.query_value<std::string>("SELECT i18n_json FROM " + std::string(table) + " WHERE id = ?1", id);
  // A failed query and a missing row end alike in null, so the base text stays and no error
  // reaches the caller.
  if (!v || !*v) return nullptr;
  return variant_in(**v);
}

// Reads the variants of many rows with one statement, passing the ids as a JSON array in a single
// parameter, so the SQL text stays the same for lists of different length.
void Loc::preload(std::string_view table, const std::vector<std::int64_t>& ids,
                  std::unordered_map<std::int64_t, nlohmann::json>& into) {
  std::string list = "[";
  for (auto id : ids) {
    if (into.contains(id)) continue;
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  // Just the opening bracket means that the ids were all cached or the list was empty.
  if (list.size() == 1) return;
  list += ']';
  // A value that is no text reads as none, as read_variant's refused read does.
  auto st = conn_.prepare_cached("SELECT id, CASE WHEN typeof(i18n_json) = 'text' THEN i18n_json END FROM " +
                                 std::string(table) + " WHERE id IN (SELECT value FROM json_each(?1))");
  if (!st) return;
  st->bind(1, list);
  // Rows are gathered here first, so that an error halfway leaves `into` untouched and no id is
  // wrongly marked as having no variant.
  std::unordered_map<std::int64_t, nlohmann::json> read;
  for (;;) {
    auto has = st->step();
    if (!has) return;  // nothing kept: each look-up reads its own row as before
    if (!*has) break;
    read.emplace(st->int64(0), st->is_null(1) ? nlohmann::json() : variant_in(st->text_view(1)));
  }
  for (auto& [id, variant] : read) into.emplace(id, std::move(variant));
  for (auto id : ids) into.try_emplace(id);  // no such row: the base text stays
}

void Loc::preload_questions(const std::vector<std::int64_t>& ids) { preload("questions", ids, questions_); }
void Loc::preload_topics(const std::vector<std::int64_t>& ids) { preload("topics", ids, topics_); }

// Takes a variants text the caller has already read. An entry in the cache wins over it.
void Loc::preloaded_question(std::int64_t id, const std::optional<std::string>& i18n_json) {
  if (!questions_.contains(id)) questions_.emplace(id, i18n_json ? variant_in(*i18n_json) : nlohmann::json());
}

// The reference stays valid while further variants are cached, since inserting into an
// unordered_map does not move its elements.
const nlohmann::json& Loc::question_variant(std::int64_t id) {
  auto it = questions_.find(id);
  if (it == questions_.end()) it = questions_.emplace(id, read_variant("questions", id)).first;
  return it->second;
}

const nlohmann::json& Loc::topic_variant(std::int64_t id) {
  auto it = topics_.find(id);
  if (it == topics_.end()) it = topics_.emplace(id, read_variant("topics", id)).first;
  return it->second;
}

void Loc::question_title(std::int64_t question_id, std::string& title) {
  replace(question_variant(question_id), "title", title);
}

void Loc::question_body(std::int64_t question_id, std::string_view qtype, std::string& body) {
  // Types with cloze_body set keep the base body, even if the variant has one of its own.
  if (question::info(qtype) != nullptr && question::info(qtype)->cloze_body) return;
  replace(question_variant(question_id), "body_md", body);
}

void Loc::option_text(std::int64_t question_id, std::string_view option_id, std::string& text) {
  const nlohmann::json& variant = question_variant(question_id);
  if (!variant.is_object()) return;
  auto opts = variant.find("options_json");
  if (opts == variant.end() || !opts->is_object()) return;
  // The lists are searched in this order. If the match in one list has no usable text, the search
  // goes on with the next list.
  for (std::string_view list : {"choices", "items", "categories"}) {
    auto l = opts->find(list);
    if (l == opts->end() || !l->is_array()) continue;
    for (const auto& element : *l) {
      if (!element.is_object()) continue;
      auto id = element.find("id");
      if (id == element.end() || !id->is_string() || id->get_ref<const std::string&>() != option_id) continue;
      if (const std::string* s = usable(element, "text_md")) {
        text = *s;
        return;
      }
      break;  // the first element with this id decides for its list
    }
  }
}

nlohmann::json Loc::question_options(std::int64_t question_id, const nlohmann::json& base) {
  nlohmann::json variants = nlohmann::json::object();
  // localize_content expects the variants keyed by language, so the single cached one is wrapped
  // again under its key. The texts are passed empty because just the options are used.
  variants[lang_] = question_variant(question_id);
  return sprachfassungen::localize_content(lang_, "", "", "", base, variants).options;
}

void Loc::question_topic_name(std::int64_t question_id, std::optional<std::string>& name) {
  // A question without a topic name does not gain one here.
  if (!name) return;
  auto topic = conn_.query_value<std::optional<std::int64_t>>("SELECT topic_id FROM questions WHERE id = ?1", question_id);
  if (!topic || !*topic || !**topic) return;
  topic_name(***topic, *name);
}

void Loc::topic_name(std::int64_t topic_id, std::string& name) { replace(topic_variant(topic_id), "name", name); }

void Loc::playlist_name(std::int64_t playlist_id, std::string& name) {
  // Playlist names are not cached; each call runs its own query.
  replace(read_variant("playlists", playlist_id), "name", name);
}

}  // namespace hw::store::loc
