// The scenarios' commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {

void Json<store::questions::ScenarioRow>::write(Out& o, const store::questions::ScenarioRow& s) {
  Obj(o)
      .f("id", s.id)
      .f("topic_id", s.topic_id)
      .f("title", s.title)
      .f("body_md", s.body_md)
      .f("archived", s.archived)
      .f("sort_order", s.sort_order)
      .f("created_at", s.created_at)
      .f("updated_at", s.updated_at)
      .f("i18n_json", s.i18n_json)
      .f("has_en", s.has_en)
      .f("question_count", s.question_count)
      .f("playlist_count", s.playlist_count);
}

void Json<store::questions::ScenarioUsage>::write(Out& o, const store::questions::ScenarioUsage& u) {
  Obj(o).f("questions", u.questions).f("playlists", u.playlists);
}

void add_scenario_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using S = std::string;
  t.add(sync("scenario_list", {"store", "topicId", "includeArchived"},
             [](Store& s, I topic, bool archived) { return store::scenario_list(s, topic, archived); }));
  t.add(sync("scenario_get", {"store", "id"}, [](Store& s, I id) { return store::scenario_get(s, id); }));
  t.add(sync("scenario_create", {"store", "topicId", "title", "bodyMd", "i18nJson"},
             [](Store& s, I topic, S title, S body, S i18n) { return store::scenario_create(s, topic, title, body, i18n); }));
  t.add(sync("scenario_update", {"store", "id", "title", "bodyMd", "i18nJson"},
             [](Store& s, I id, S title, S body, S i18n) { return store::scenario_update(s, id, title, body, i18n); }));
  t.add(sync("scenario_new_version", {"store", "id", "title", "bodyMd", "i18nJson", "moveRefs"},
             [](Store& s, I id, S title, S body, S i18n, bool move) {
               return store::scenario_new_version(s, id, title, body, i18n, move);
             }));
  t.add(sync("scenario_move", {"store", "id", "topicId"}, [](Store& s, I id, I topic) { return store::scenario_move(s, id, topic); }));
  t.add(sync("scenario_archive", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::scenario_archive(s, id, archived); }));
  t.add(sync("scenario_usage", {"store", "id"}, [](Store& s, I id) { return store::scenario_usage(s, id); }));
  t.add(sync("scenario_delete", {"store", "id"}, [](Store& s, I id) { return store::scenario_delete(s, id); }));
}

}  // namespace hw::commands
