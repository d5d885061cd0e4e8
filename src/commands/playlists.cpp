// The playlists' commands (structure and items) and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {

namespace pl = store::playlists;

void Json<pl::PlaylistRoot>::write(Out& o, const pl::PlaylistRoot& r) {
  Obj(o)
      .f("id", r.id)
      .f("name", r.name)
      .f("semester", r.semester)
      .f("course_id", r.course_id)
      .f("course_name", r.course_name)
      .f("topic_id", r.topic_id)
      .f("topic_name", r.topic_name)
      .f("created_at", r.created_at)
      .f("updated_at", r.updated_at)
      .f("total", r.total)
      .f("used", r.used)
      .f("time_s", r.time_s)
      .f("plan_s", r.plan_s)
      .f("is_sample", r.is_sample)
      .f("archived", r.archived)
      .f("i18n_json", r.i18n_json)
      .f("topic_i18n_json", r.topic_i18n_json)
      .f("course_i18n_json", r.course_i18n_json);
}

void Json<pl::PlaylistNode>::write(Out& o, const pl::PlaylistNode& n) {
  Obj(o)
      .f("id", n.id)
      .f("parent_id", n.parent_id)
      .f("kind", n.kind)
      .f("name", n.name)
      .f("topic_id", n.topic_id)
      .f("preamble_md", n.preamble_md)
      .f("scenario_id", n.scenario_id)
      .f("scenario_title", n.scenario_title)
      .f("scenario_md", n.scenario_md)
      .f("i18n_json", n.i18n_json)
      .f("scenario_i18n", n.scenario_i18n)
      .f("has_en", n.has_en)
      .f("skipped", n.skipped)
      .f("pool_n", n.pool_n)
      .f("sort_order", n.sort_order)
      .f("note", n.note)
      .f("next_node_id", n.next_node_id)
      .f("next_item_id", n.next_item_id);
}

void Json<pl::PlaylistItem>::write(Out& o, const pl::PlaylistItem& i) {
  Obj(o)
      .f("id", i.id)
      .f("playlist_id", i.playlist_id)
      .f("question_id", i.question_id)
      .f("title", i.title)
      .f("titles_json", i.titles_json)
      .f("qtype", i.qtype)
      .f("sort_order", i.sort_order)
      .f("peer_instruction", i.peer_instruction)
      .f("priority", i.priority)
      .f("archived", i.archived)
      .f("time_budget_s", i.time_budget_s)
      .f("note", i.note)
      .f("scenario_id", i.scenario_id)
      .f("score", i.score)
      .f("score_all", i.score_all)
      .f("score_runs", i.score_runs)
      .f("used_time_s", i.used_time_s)
      .f("used_time_avg_s", i.used_time_avg_s)
      .f("time_runs", i.time_runs);
}

void Json<pl::PlaylistProgress>::write(Out& o, const pl::PlaylistProgress& p) {
  Obj(o).f("id", p.id).f("total", p.total).f("used", p.used).f("runs", p.runs).f("time_s", p.time_s);
}

void Json<pl::PlaylistTreeData>::write(Out& o, const pl::PlaylistTreeData& t) {
  Obj(o).f("nodes", t.nodes).f("items", t.items).f("progress", t.progress);
}

void Json<pl::PlaylistNodeRef>::write(Out& o, const pl::PlaylistNodeRef& n) {
  Obj(o)
      .f("id", n.id)
      .f("parent_id", n.parent_id)
      .f("root_id", n.root_id)
      .f("kind", n.kind)
      .f("name", n.name)
      .f("sort_order", n.sort_order)
      .f("i18n_json", n.i18n_json);
}

void Json<pl::PlaylistNodeInfo>::write(Out& o, const pl::PlaylistNodeInfo& n) {
  Obj(o).f("path", n.path).f("time_s", n.time_s).f("root_id", n.root_id);
}

void Json<pl::PlaylistPrintQuestion>::write(Out& o, const pl::PlaylistPrintQuestion& q) {
  Obj(o)
      .f("node_id", q.node_id)
      .f("question_id", q.question_id)
      .f("title", q.title)
      .f("qtype", q.qtype)
      .f("body_md", q.body_md)
      .f("options_json", q.options_json)
      .f("solution_md", q.solution_md)
      .f("sort_order", q.sort_order);
}

void Json<pl::PlaylistPrintData>::write(Out& o, const pl::PlaylistPrintData& d) {
  Obj(o).f("path", d.path).f("nodes", d.nodes).f("questions", d.questions);
}

void Json<pl::NoteTarget>::write(Out& o, const pl::NoteTarget& n) { write_note_target(o, n); }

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
  t.add(sync("playlist_create", {"store", "parentId", "name"},
             [](Store& s, OI parent, std::string name) { return store::playlist_create(s, parent, name); }));
  t.add(sync("playlist_rename", {"store", "id", "name", "i18nJson"},
             [](Store& s, I id, std::string name, OS i18n) { return store::playlist_rename(s, id, name, view(i18n)); }));
  t.add(sync("playlist_note_set", {"store", "id", "note"},
             [](Store& s, I id, std::string note) { return store::playlist_note_set(s, id, note); }));
  t.add(sync("playlist_note_targets", {"store", "id"},
             [](Store& s, I id) { return store::playlist_note_targets(s, id); }));
  t.add(sync("playlist_set_archived", {"store", "id", "archived"},
             [](Store& s, I id, bool a) { return store::playlist_set_archived(s, id, a); }));
  t.add(sync("playlist_set_meta", {"store", "id", "courseId", "topicId", "semester"},
             [](Store& s, I id, OI course, OI topic, OS semester) {
               return store::playlist_set_meta(s, id, course, topic, view(semester));
             }));
  t.add(sync("playlist_set_complex", {"store", "id", "complex", "preambleMd", "scenarioId", "i18nJson"},
             [](Store& s, I id, bool complex, OS preamble, OI scenario, std::string i18n) {
               return store::playlist_set_complex(s, id, complex, view(preamble), scenario, i18n);
             }));
  t.add(sync("playlist_set_skipped", {"store", "id", "skipped"},
             [](Store& s, I id, bool skipped) { return store::playlist_set_skipped(s, id, skipped); }));
  t.add(sync("playlist_set_pool", {"store", "id", "n"}, [](Store& s, I id, I n) { return store::playlist_set_pool(s, id, n); }));
  t.add(sync("playlist_set_next", {"store", "rootId", "nodeId", "itemId"},
             [](Store& s, I root, OI node, OI item) { return store::playlist_set_next(s, root, node, item); }));
  t.add(sync("playlist_move", {"store", "id", "parentId", "position"},
             [](Store& s, I id, OI parent, I position) { return store::playlist_move(s, id, parent, position); }));
  t.add(sync("playlist_delete", {"store", "id"}, [](Store& s, I id) { return store::playlist_delete(s, id); }));
  t.add(sync("playlist_ungroup", {"store", "id"}, [](Store& s, I id) { return store::playlist_ungroup(s, id); }));
  t.add(sync("playlist_node_copy", {"store", "id", "newName"},
             [](Store& s, I id, OS name) { return store::playlist_node_copy(s, id, view(name)); }));
  t.add(sync("playlist_node_move_to", {"store", "id", "target"},
             [](Store& s, I id, I target) { return store::playlist_node_move_to(s, id, target); }));
  t.add(sync("playlist_node_copy_to", {"store", "id", "target", "newName"},
             [](Store& s, I id, I target, OS name) { return store::playlist_node_copy_to(s, id, target, view(name)); }));
  t.add(sync("playlist_root_copy_into", {"store", "id", "target"},
             [](Store& s, I id, I target) { return store::playlist_root_copy_into(s, id, target); }));
  t.add(sync("playlist_duplicate", {"store", "id", "newName", "newCourseId", "newSemester"},
             [](Store& s, I id, OS name, OI course, OS semester) {
               return store::playlist_duplicate(s, id, view(name), course, view(semester));
             }));
  t.add(sync("playlist_node_info", {"store", "id", "lang"},
             [](Store& s, I id, OS lang) { return store::playlist_node_info(s, id, view(lang)); }));
  t.add(sync("playlist_print_data", {"store", "id", "lang"},
             [](Store& s, I id, OS lang) { return store::playlist_print_data(s, id, view(lang)); }));
  // Items.
  t.add(sync("playlist_add_questions", {"store", "playlistId", "questionIds", "erneut"},
             [](Store& s, I id, Ids qs, OB erneut) { return store::playlist_add_questions(s, id, qs, erneut); }));
  t.add(sync("playlist_include_topic", {"store", "target", "topicId", "bundleScenarios"},
             [](Store& s, I target, I topic, OB bundle) { return store::playlist_include_topic(s, target, topic, bundle); }));
  t.add(sync("playlist_include_scenario", {"store", "target", "scenarioId"},
             [](Store& s, I target, I scenario) { return store::playlist_include_scenario(s, target, scenario); }));
  t.add(sync("playlist_item_place", {"store", "id", "parentId", "position"},
             [](Store& s, I id, I parent, I position) { return store::playlist_item_place(s, id, parent, position); }));
  t.add(sync("playlist_item_swap", {"store", "a", "b"}, [](Store& s, I a, I b) { return store::playlist_item_swap(s, a, b); }));
  t.add(sync("playlist_item_copy", {"store", "id"}, [](Store& s, I id) { return store::playlist_item_copy(s, id); }));
  t.add(sync("playlist_items_copy_to", {"store", "itemIds", "target"},
             [](Store& s, Ids items, I target) { return store::playlist_items_copy_to(s, items, target); }));
  t.add(sync("playlist_items_move", {"store", "itemIds", "target"},
             [](Store& s, Ids items, I target) { return store::playlist_items_move(s, items, target); }));
  t.add(sync("playlist_item_remove", {"store", "id"}, [](Store& s, I id) { return store::playlist_item_remove(s, id); }));
  t.add(sync("playlist_items_set_priority", {"store", "ids", "priority"},
             [](Store& s, Ids ids, I priority) { return store::playlist_items_set_priority(s, ids, priority); }));
  t.add(sync("playlist_item_set_pi", {"store", "id", "pi"}, [](Store& s, I id, bool pi) { return store::playlist_item_set_pi(s, id, pi); }));
  t.add(sync("playlist_item_replace_with_new", {"store", "itemId", "input"},
             [](Store& s, I id, store::questions::QuestionInput in) { return store::playlist_item_replace_with_new(s, id, in); }));
  t.add(sync("playlist_used_items", {"store", "rootId"}, [](Store& s, I id) { return store::playlist_used_items(s, id); }));
}

}  // namespace hw::commands
