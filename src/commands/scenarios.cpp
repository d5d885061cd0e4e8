// The scenarios' commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

// Every field goes out under its own member name. The counts at the end travel with the row, so a
// caller that shows them needs no scenario_usage call per scenario.
HW_JSON_RECORD_DEFINE(store::questions::ScenarioRow, "ScenarioRow", put("id", &T::id), put("topic_id", &T::topic_id),
                      put("title", &T::title), put("body_md", &T::body_md), put("archived", &T::archived),
                      put("sort_order", &T::sort_order), put("created_at", &T::created_at),
                      put("updated_at", &T::updated_at), put("i18n_json", &T::i18n_json), put("has_en", &T::has_en),
                      put("question_count", &T::question_count), put("playlist_count", &T::playlist_count))

HW_JSON_RECORD_DEFINE(store::questions::ScenarioUsage, "ScenarioUsage", put("questions", &T::questions),
                      put("playlists", &T::playlists))

}  // namespace hw::json

namespace hw::commands {



// The handlers hold no logic of their own: each passes its arguments to the store function of the
// same name and returns that answer unchanged, errors included. The argument names are camelCase
// for the caller, and they must stay in the order of the lambda's parameters.
void add_scenario_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using S = std::string;
  t.add(sync("scenario_list", {"store", "topicId", "includeArchived"},
             [](Store& s, I topic, bool archived) { return store::scenario_list(s, topic, archived); }));
  t.add(sync("scenario_get", {"store", "id"}, [](Store& s, I id) { return store::scenario_get(s, id); }));
  // The same title, body and translation arguments as in scenario_update, but with a topic in
  // place of an id, since no row exists yet.
  t.add(sync("scenario_create", {"store", "topicId", "title", "bodyMd", "i18nJson"},
             [](Store& s, I topic, S title, S body, S i18n) { return store::scenario_create(s, topic, title, body, i18n); }));
  t.add(sync("scenario_update", {"store", "id", "title", "bodyMd", "i18nJson"},
             [](Store& s, I id, S title, S body, S i18n) { return store::scenario_update(s, id, title, body, i18n); }));
  // Takes the full new text like scenario_update, plus a flag that is handed on as the last
  // argument, so the caller decides about the references and not this layer.
  t.add(sync("scenario_new_version", {"store", "id", "title", "bodyMd", "i18nJson", "moveRefs"},
             [](Store& s, I id, S title, S body, S i18n, bool move) {
               return store::scenario_new_version(s, id, title, body, i18n, move);
             }));
  t.add(sync("scenario_move", {"store", "id", "topicId"}, [](Store& s, I id, I topic) { return store::scenario_move(s, id, topic); }));
  // One command serves both directions: the flag carries the wanted state, so repeating a call
  // asks for the same state again instead of toggling it.
  t.add(sync("scenario_archive", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::scenario_archive(s, id, archived); }));
  t.add(sync("scenario_usage", {"store", "id"}, [](Store& s, I id) { return store::scenario_usage(s, id); }));
  t.add(sync("scenario_delete", {"store", "id"}, [](Store& s, I id) { return store::scenario_delete(s, id); }));
}

}  // namespace hw::commands
