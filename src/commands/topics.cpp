// The topic tree's commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

// In these records the quoted key is the outside name and the member pointer the source of the
// value, so the two can be renamed separately.
HW_JSON_RECORD_DEFINE(store::questions::ScenarioTitle, "ScenarioTitle", put("title", &T::title),
                      put("i18n_json", &T::i18n_json), put("has_questions", &T::has_questions))

HW_JSON_RECORD_DEFINE(store::questions::TopicNode, "TopicNode", put("id", &T::id), put("parent_id", &T::parent_id),
                      put("name", &T::name), put("sort_order", &T::sort_order),
                      put("question_count", &T::question_count), put("time_sum_s", &T::time_sum_s),
                      put("untimed_count", &T::untimed_count), put("archived", &T::archived),
                      put("is_sample", &T::is_sample), put("created_at", &T::created_at),
                      put("updated_at", &T::updated_at), put("i18n_json", &T::i18n_json),
                      put("scenarios", &T::scenarios), put("note", &T::note))

HW_JSON_RECORD_DEFINE(store::questions::SessionLabel, "SessionLabel", put("id", &T::id), put("titel", &T::titel))

HW_JSON_RECORD_DEFINE(store::questions::TopicUsage, "TopicUsage", put("subtopics", &T::subtopics),
                      put("questions", &T::questions), put("scenarios", &T::scenarios),
                      put("playlist_refs", &T::playlist_refs), put("session_refs", &T::session_refs),
                      put("external_refs", &T::external_refs), put("playlist_names", &T::playlist_names),
                      put("session_list", &T::session_list))

}  // namespace hw::json

namespace hw::commands {





// The bodies only forward to the store and check nothing themselves, so rules on ids, names or
// positions have to be kept there. Where view() is used, the optional view borrows from the
// lambda's own string parameter and is valid only until the lambda returns.
void add_topic_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  t.add(sync("topics_tree", {"store"}, [](Store& s) { return store::topics_tree(s); }));
  // Without parentId the store receives an empty optional, which is distinct from id 0. Likewise a
  // missing i18nJson arrives as none, while an empty text arrives as a present, empty view.
  t.add(sync("topic_create", {"store", "parentId", "name", "i18nJson"},
             [](Store& s, OI parent, std::string name, OS i18n) { return store::topic_create(s, parent, name, view(i18n)); }));
  // Name and translations go in one call; leaving out i18nJson passes none along with the new
  // name.
  t.add(sync("topic_rename", {"store", "id", "name", "i18nJson"},
             [](Store& s, I id, std::string name, OS i18n) { return store::topic_rename(s, id, name, view(i18n)); }));
  // The note is not optional, so an empty text is handed on as a note of length zero.
  t.add(sync("topic_note_set", {"store", "id", "note"},
             [](Store& s, I id, std::string note) { return store::topic_note_set(s, id, note); }));
  // The flag gives the wanted state and is no toggle: true and false serve both directions through
  // one command.
  t.add(sync("topic_archive", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::topic_archive(s, id, archived); }));
  // The position is required even when parentId is absent.
  t.add(sync("topic_move", {"store", "id", "parentId", "position"},
             [](Store& s, I id, OI parent, I position) { return store::topic_move(s, id, parent, position); }));
  // A missing newName reaches the store as none.
  t.add(sync("topic_duplicate", {"store", "id", "newName"},
             [](Store& s, I id, OS name) { return store::topic_duplicate(s, id, view(name)); }));
  t.add(sync("topic_usage", {"store", "id"}, [](Store& s, I id) { return store::topic_usage(s, id); }));
  // This does not consult topic_usage; a caller that wants to show what hangs on the topic has to
  // ask for that beforehand.
  t.add(sync("topic_delete_deep", {"store", "id"}, [](Store& s, I id) { return store::topic_delete_deep(s, id); }));
}

}  // namespace hw::commands
