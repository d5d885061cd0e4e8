// The topic tree's commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {

void Json<store::questions::ScenarioTitle>::write(Out& o, const store::questions::ScenarioTitle& s) {
  Obj(o).f("title", s.title).f("i18n_json", s.i18n_json).f("has_questions", s.has_questions);
}

void Json<store::questions::TopicNode>::write(Out& o, const store::questions::TopicNode& t) {
  Obj(o)
      .f("id", t.id)
      .f("parent_id", t.parent_id)
      .f("name", t.name)
      .f("sort_order", t.sort_order)
      .f("question_count", t.question_count)
      .f("time_sum_s", t.time_sum_s)
      .f("untimed_count", t.untimed_count)
      .f("archived", t.archived)
      .f("is_sample", t.is_sample)
      .f("created_at", t.created_at)
      .f("updated_at", t.updated_at)
      .f("i18n_json", t.i18n_json)
      .f("scenarios", t.scenarios)
      .f("note", t.note);
}

void Json<store::questions::SessionLabel>::write(Out& o, const store::questions::SessionLabel& s) {
  Obj(o).f("id", s.id).f("titel", s.titel);
}

void Json<store::questions::TopicUsage>::write(Out& o, const store::questions::TopicUsage& u) {
  Obj(o)
      .f("subtopics", u.subtopics)
      .f("questions", u.questions)
      .f("scenarios", u.scenarios)
      .f("playlist_refs", u.playlist_refs)
      .f("session_refs", u.session_refs)
      .f("external_refs", u.external_refs)
      .f("playlist_names", u.playlist_names)
      .f("session_list", u.session_list);
}

void add_topic_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  t.add(sync("topics_tree", {"store"}, [](Store& s) { return store::topics_tree(s); }));
  t.add(sync("topic_create", {"store", "parentId", "name", "i18nJson"},
             [](Store& s, OI parent, std::string name, OS i18n) { return store::topic_create(s, parent, name, view(i18n)); }));
  t.add(sync("topic_rename", {"store", "id", "name", "i18nJson"},
             [](Store& s, I id, std::string name, OS i18n) { return store::topic_rename(s, id, name, view(i18n)); }));
  t.add(sync("topic_note_set", {"store", "id", "note"},
             [](Store& s, I id, std::string note) { return store::topic_note_set(s, id, note); }));
  t.add(sync("topic_archive", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::topic_archive(s, id, archived); }));
  t.add(sync("topic_move", {"store", "id", "parentId", "position"},
             [](Store& s, I id, OI parent, I position) { return store::topic_move(s, id, parent, position); }));
  t.add(sync("topic_duplicate", {"store", "id", "newName"},
             [](Store& s, I id, OS name) { return store::topic_duplicate(s, id, view(name)); }));
  t.add(sync("topic_usage", {"store", "id"}, [](Store& s, I id) { return store::topic_usage(s, id); }));
  t.add(sync("topic_delete_deep", {"store", "id"}, [](Store& s, I id) { return store::topic_delete_deep(s, id); }));
}

}  // namespace hw::commands
