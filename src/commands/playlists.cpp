// The playlists' commands (structure and items) and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "session/protocol_types.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

// Where a record here carries a qtype, it is written with put_as<session::QuestionTypeName>, so
// its form is that of the named type and not of the plain member. PlaylistTreeData and
// PlaylistPrintData are made of lists and values whose own records are written by the same
// mechanism. NoteTarget exists twice, here and in questions.cpp, for two different C++ types under
// one name; both take their keys from HW_NOTE_TARGET_KEYS, so a key is added there and not in one
// of the two.
HW_JSON_RECORD_DEFINE(store::playlists::PlaylistRoot, "PlaylistRoot", put("id", &T::id), put("name", &T::name),
                      put("semester", &T::semester), put("course_id", &T::course_id),
                      put("course_name", &T::course_name), put("topic_id", &T::topic_id),
                      put("topic_name", &T::topic_name), put("created_at", &T::created_at),
                      put("updated_at", &T::updated_at), put("total", &T::total), put("used", &T::used),
                      put("time_s", &T::time_s), put("plan_s", &T::plan_s), put("is_sample", &T::is_sample),
                      put("archived", &T::archived), put("i18n_json", &T::i18n_json),
                      put("topic_i18n_json", &T::topic_i18n_json), put("course_i18n_json", &T::course_i18n_json))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistNode, "PlaylistNode", put("id", &T::id),
                      put("parent_id", &T::parent_id), put("kind", &T::kind), put("name", &T::name),
                      put("topic_id", &T::topic_id), put("preamble_md", &T::preamble_md),
                      put("scenario_id", &T::scenario_id), put("scenario_title", &T::scenario_title),
                      put("scenario_md", &T::scenario_md), put("i18n_json", &T::i18n_json),
                      put("scenario_i18n", &T::scenario_i18n), put("has_en", &T::has_en), put("skipped", &T::skipped),
                      put("pool_n", &T::pool_n), put("sort_order", &T::sort_order), put("note", &T::note),
                      put("next_node_id", &T::next_node_id), put("next_item_id", &T::next_item_id))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistItem, "PlaylistItem", put("id", &T::id),
                      put("playlist_id", &T::playlist_id), put("question_id", &T::question_id), put("title", &T::title),
                      put("titles_json", &T::titles_json), put_as<session::QuestionTypeName>("qtype", &T::qtype), put("sort_order", &T::sort_order),
                      put("peer_instruction", &T::peer_instruction), put("priority", &T::priority),
                      put("archived", &T::archived), put("time_budget_s", &T::time_budget_s), put("note", &T::note),
                      put("scenario_id", &T::scenario_id), put("score", &T::score), put("score_all", &T::score_all),
                      put("score_runs", &T::score_runs), put("used_time_s", &T::used_time_s),
                      put("used_time_avg_s", &T::used_time_avg_s), put("time_runs", &T::time_runs))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistProgress, "PlaylistProgress", put("id", &T::id),
                      put("total", &T::total), put("used", &T::used), put("runs", &T::runs), put("time_s", &T::time_s))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistTreeData, "PlaylistTreeData", put("nodes", &T::nodes),
                      put("items", &T::items), put("progress", &T::progress))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistNodeRef, "PlaylistNodeRef", put("id", &T::id),
                      put("parent_id", &T::parent_id), put("root_id", &T::root_id), put("kind", &T::kind),
                      put("name", &T::name), put("sort_order", &T::sort_order), put("i18n_json", &T::i18n_json))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistNodeInfo, "PlaylistNodeInfo", put("path", &T::path),
                      put("time_s", &T::time_s), put("root_id", &T::root_id))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistPrintQuestion, "PlaylistPrintQuestion", put("node_id", &T::node_id),
                      put("question_id", &T::question_id), put("title", &T::title), put_as<session::QuestionTypeName>("qtype", &T::qtype),
                      put("body_md", &T::body_md), put("options_json", &T::options_json),
                      put("solution_md", &T::solution_md), put("sort_order", &T::sort_order))

HW_JSON_RECORD_DEFINE(store::playlists::PlaylistPrintData, "PlaylistPrintData", put("path", &T::path),
                      put("nodes", &T::nodes), put("questions", &T::questions))

HW_JSON_RECORD_DEFINE(store::playlists::NoteTarget, "NoteTarget", HW_NOTE_TARGET_KEYS)

}  // namespace hw::json

namespace hw::commands {

namespace pl = store::playlists;











// Each entry ties a command name to a list of argument names and a handler, and the names
// correspond to the handler's parameters by position. Many parameters share the type I, so two
// swapped names still compile and would hand the store the wrong id. The handlers keep no state
// and check nothing themselves: they pass the values on and return what the store function
// answers, errors included.
void add_playlist_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  using OB = std::optional<bool>;
  using Ids = std::vector<std::int64_t>;
  // Structure.
  t.add(sync("playlist_roots", {"store"}, [](Store& s) { return store::playlist_roots(s); }));
  t.add(sync("playlist_tree", {"store", "rootId"}, [](Store& s, I id) { return store::playlist_tree(s, id); }));
  t.add(sync("playlist_nodes_all", {"store"}, [](Store& s) { return store::playlist_nodes_all(s); }));
  // An empty parent is passed on as an empty optional and not as 0, so the store can tell "no
  // parent" from an id.
  t.add(sync("playlist_create", {"store", "parentId", "name"},
             [](Store& s, OI parent, std::string name) { return store::playlist_create(s, parent, name); }));
  // The name is required, the translations are not. The text behind view(i18n) belongs to the
  // handler's parameter, which lives until the store call has returned; the same holds for the
  // other uses of view below.
  t.add(sync("playlist_rename", {"store", "id", "name", "i18nJson"},
             [](Store& s, I id, std::string name, OS i18n) { return store::playlist_rename(s, id, name, view(i18n)); }));
  // The note is a plain string, so clearing it means sending an empty text; there is no separate
  // form for "no note".
  t.add(sync("playlist_note_set", {"store", "id", "note"},
             [](Store& s, I id, std::string note) { return store::playlist_note_set(s, id, note); }));
  t.add(sync("playlist_note_targets", {"store", "id"},
             [](Store& s, I id) { return store::playlist_note_targets(s, id); }));
  // The flag names the wanted state and does not toggle, so a repeated call asks for the same
  // state again.
  t.add(sync("playlist_set_archived", {"store", "id", "archived"},
             [](Store& s, I id, bool a) { return store::playlist_set_archived(s, id, a); }));
  // The three values travel in one call, and each may be empty. The handler fills in nothing, so
  // what an empty course, topic or semester means is settled in store::playlist_set_meta alone.
  t.add(sync("playlist_set_meta", {"store", "id", "courseId", "topicId", "semester"},
             [](Store& s, I id, OI course, OI topic, OS semester) {
               return store::playlist_set_meta(s, id, course, topic, view(semester));
             }));
  // Preamble and scenario may be empty, but the translations are a required string here, unlike in
  // playlist_rename, and so go on without view.
  t.add(sync("playlist_set_complex", {"store", "id", "complex", "preambleMd", "scenarioId", "i18nJson"},
             [](Store& s, I id, bool complex, OS preamble, OI scenario, std::string i18n) {
               return store::playlist_set_complex(s, id, complex, view(preamble), scenario, i18n);
             }));
  t.add(sync("playlist_set_skipped", {"store", "id", "skipped"},
             [](Store& s, I id, bool skipped) { return store::playlist_set_skipped(s, id, skipped); }));
  // No range is checked at this point: n arrives as a signed number, and 0 or a negative value is
  // passed to the store like any other.
  t.add(sync("playlist_set_pool", {"store", "id", "n"}, [](Store& s, I id, I n) { return store::playlist_set_pool(s, id, n); }));
  // Node and item are independently optional, so the store may receive both, either one or
  // neither. They have their counterparts in next_node_id and next_item_id of the PlaylistNode
  // record.
  t.add(sync("playlist_set_next", {"store", "rootId", "nodeId", "itemId"},
             [](Store& s, I root, OI node, OI item) { return store::playlist_set_next(s, root, node, item); }));
  // The parent may be empty here, whereas playlist_item_place requires one. Both take an explicit
  // position, which the variants with a target do without.
  t.add(sync("playlist_move", {"store", "id", "parentId", "position"},
             [](Store& s, I id, OI parent, I position) { return store::playlist_move(s, id, parent, position); }));
  t.add(sync("playlist_delete", {"store", "id"}, [](Store& s, I id) { return store::playlist_delete(s, id); }));
  t.add(sync("playlist_ungroup", {"store", "id"}, [](Store& s, I id) { return store::playlist_ungroup(s, id); }));
  // An empty newName is passed on as such; the handler makes up no name for the copy.
  t.add(sync("playlist_node_copy", {"store", "id", "newName"},
             [](Store& s, I id, OS name) { return store::playlist_node_copy(s, id, view(name)); }));
  // This takes a target but no position, so where the node lands among its new neighbours is not
  // the caller's choice. Use playlist_move when the place matters.
  t.add(sync("playlist_node_move_to", {"store", "id", "target"},
             [](Store& s, I id, I target) { return store::playlist_node_move_to(s, id, target); }));
  // Target and name are separate arguments: the target is required, while the name may be empty as
  // in playlist_node_copy.
  t.add(sync("playlist_node_copy_to", {"store", "id", "target", "newName"},
             [](Store& s, I id, I target, OS name) { return store::playlist_node_copy_to(s, id, target, view(name)); }));
  t.add(sync("playlist_root_copy_into", {"store", "id", "target"},
             [](Store& s, I id, I target) { return store::playlist_root_copy_into(s, id, target); }));
  // All three values for the duplicate may be empty. The course is an optional number and goes on
  // as it is, the two texts go through view.
  t.add(sync("playlist_duplicate", {"store", "id", "newName", "newCourseId", "newSemester"},
             [](Store& s, I id, OS name, OI course, OS semester) {
               return store::playlist_duplicate(s, id, view(name), course, view(semester));
             }));
  // The language may be empty and is forwarded in that state, so no default language is chosen
  // here; the same goes for playlist_print_data.
  t.add(sync("playlist_node_info", {"store", "id", "lang"},
             [](Store& s, I id, OS lang) { return store::playlist_node_info(s, id, view(lang)); }));
  t.add(sync("playlist_print_data", {"store", "id", "lang"},
             [](Store& s, I id, OS lang) { return store::playlist_print_data(s, id, view(lang)); }));
  // Items.
  t.add(sync("playlist_add_questions", {"store", "playlistId", "questionIds", "erneut"},
             [](Store& s, I id, Ids qs, OB erneut) { return store::playlist_add_questions(s, id, qs, erneut); }));
  // The flag has three states: true, false and not given. The last is passed on as an empty
  // optional, so a default, if it is to change, does not belong in this handler.
  t.add(sync("playlist_include_topic", {"store", "target", "topicId", "bundleScenarios"},
             [](Store& s, I target, I topic, OB bundle) { return store::playlist_include_topic(s, target, topic, bundle); }));
  t.add(sync("playlist_include_scenario", {"store", "target", "scenarioId"},
             [](Store& s, I target, I scenario) { return store::playlist_include_scenario(s, target, scenario); }));
  // Unlike playlist_move, the parent is a plain id, so an item cannot be placed without naming
  // one.
  t.add(sync("playlist_item_place", {"store", "id", "parentId", "position"},
             [](Store& s, I id, I parent, I position) { return store::playlist_item_place(s, id, parent, position); }));
  t.add(sync("playlist_item_swap", {"store", "a", "b"}, [](Store& s, I a, I b) { return store::playlist_item_swap(s, a, b); }));
  t.add(sync("playlist_item_copy", {"store", "id"}, [](Store& s, I id) { return store::playlist_item_copy(s, id); }));
  // The ids go to the store as one list, in the order given and in a single call. An empty list is
  // not caught here and reaches the store as well.
  t.add(sync("playlist_items_copy_to", {"store", "itemIds", "target"},
             [](Store& s, Ids items, I target) { return store::playlist_items_copy_to(s, items, target); }));
  // It has the same shape as playlist_items_copy_to, so calling the wrong store function would
  // compile; keep the command name and the function in step.
  t.add(sync("playlist_items_move", {"store", "itemIds", "target"},
             [](Store& s, Ids items, I target) { return store::playlist_items_move(s, items, target); }));
  t.add(sync("playlist_item_remove", {"store", "id"}, [](Store& s, I id) { return store::playlist_item_remove(s, id); }));
  // One priority applies to the whole list. Giving items different priorities takes one call for
  // each value.
  t.add(sync("playlist_items_set_priority", {"store", "ids", "priority"},
             [](Store& s, Ids ids, I priority) { return store::playlist_items_set_priority(s, ids, priority); }));
  t.add(sync("playlist_item_set_pi", {"store", "id", "pi"}, [](Store& s, I id, bool pi) { return store::playlist_item_set_pi(s, id, pi); }));
  // The input is the same QuestionInput that question_create and question_update take, so a change
  // to that type's fields affects this command too.
  t.add(sync("playlist_item_replace_with_new", {"store", "itemId", "input"},
             [](Store& s, I id, store::questions::QuestionInput in) { return store::playlist_item_replace_with_new(s, id, in); }));
  // The argument is the id of a root, as in playlist_tree, and not that of any node.
  t.add(sync("playlist_used_items", {"store", "rootId"}, [](Store& s, I id) { return store::playlist_used_items(s, id); }));
}

}  // namespace hw::commands
