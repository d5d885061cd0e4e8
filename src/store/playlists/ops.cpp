// The playlist store operations: one use of the store lock each.
#include <nlohmann/json.hpp>

#include "store/core/store.hpp"
#include "json/lenient.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "json/json.hpp"
#include "store/playlists/detail.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"

namespace hw::store {

namespace pl = playlists;

namespace {
// The store lock and one savepoint around it: for every operation that writes more than
// one row (or one row in several statements), so that a failure leaves nothing half done.
template <class F>
auto written(Store& store, F&& body) {
  // The savepoint opens after the lock is taken and finishes before it is released, so no other
  // holder of the lock sees a half-written state. The body must do all its writes through the
  // connection it is given, or they fall outside the savepoint.
  return store.with_lock([&](Connection& c) { return in_savepoint(c, "hw_playlist", [&] { return body(c); }); });
}
}  // namespace

Result<std::vector<pl::PlaylistRoot>> playlist_roots(Store& store) {
  return store.with_lock([](Connection& c) { return pl::list_roots(c); });
}
// Callers name the node to start from; the tree is read in one hold of the lock, so its nodes
// belong to one state of the store.
Result<pl::PlaylistTreeData> playlist_tree(Store& store, std::int64_t root_id) {
  return store.with_lock([&](Connection& c) { return pl::load_tree(c, root_id); });
}
Result<std::int64_t> playlist_create(Store& store, std::optional<std::int64_t> parent_id, std::string_view name) {
  return store.with_lock([&](Connection& c) { return pl::create_node(c, parent_id, name); });
}

// With i18n_json given, name and variants are passed on as they are. Without it the stored
// variants are cut down first, because translations of the old name would no longer match the new
// one. The read and the write share one savepoint.
Result<void> playlist_rename(Store& store, std::int64_t id, std::string_view name,
                             std::optional<std::string_view> i18n_json) {
  return written(store, [&](Connection& c) -> Result<void> {
    if (i18n_json) return pl::rename_node(c, id, name, *i18n_json);
    auto stored = c.query_value<std::string>("SELECT i18n_json FROM playlists WHERE id = ?1", id);
    // Two layers are unwrapped here: the result of the query, then the optional that is empty when
    // no such row exists.
    if (!stored || !*stored) return fail(AppError::not_found());
    // Keep the English name variant; every other name variant goes.
    std::string variants = "{}";
    // Each level is checked for its type before use, so damaged or oddly shaped variants fall back
    // to the empty object instead of failing the rename.
    auto v = ::hw::json::parse_lenient_or(**stored, nullptr);
    if (v.is_object()) {
      auto en = v.find("en");
      if (en != v.end() && en->is_object()) {
        auto n = en->find("name");
        if (n != en->end() && n->is_string()) {
          // Stored {"en":{"name":"Limits","preamble_md":"x"},"fr":{"name":"Limites"}} yields
          // {"en":{"name":"Limits"}} as the value handed to rename_node.
          nlohmann::json out = {{"en", {{"name", *n}}}};
          variants = json::dump(out);
        }
      }
    }
    return pl::rename_node(c, id, name, variants);
  });
}

Result<void> playlist_note_set(Store& store, std::int64_t id, std::string_view note) {
  return store.with_lock([&](Connection& c) { return pl::set_note(c, id, note); });
}
Result<std::vector<pl::NoteTarget>> playlist_note_targets(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return pl::note_targets(c, id); });
}
Result<void> playlist_set_meta(Store& store, std::int64_t id, std::optional<std::int64_t> course_id,
                               std::optional<std::int64_t> topic_id, std::optional<std::string_view> semester) {
  return store.with_lock([&](Connection& c) { return pl::set_meta(c, id, course_id, topic_id, semester); });
}
// Only roots can be archived: the parent_id test makes a section or block match no row, which is
// reported as not_found just like an unknown id. SQLite counts matched rows even if the value
// stays the same, so archiving twice succeeds.
Result<void> playlist_set_archived(Store& store, std::int64_t id, bool archived) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    HW_TRY(n, c.execute("UPDATE playlists SET archived = ?2, updated_at = datetime('now')\n"
                           " WHERE id = ?1 AND parent_id IS NULL",
                           id, archived ? 1 : 0));
    if (n == 0) return fail(AppError::not_found());
    return {};
  });
}
// Runs in a savepoint, since the kind, preamble, scenario and variants have to change together or
// not at all.
Result<void> playlist_set_complex(Store& store, std::int64_t id, bool complex, std::optional<std::string_view> preamble_md,
                                  std::optional<std::int64_t> scenario_id, std::string_view i18n_json) {
  return written(store, 
      [&](Connection& c) { return pl::set_complex(c, id, complex, preamble_md, scenario_id, i18n_json); });
}
Result<void> playlist_set_pool(Store& store, std::int64_t id, std::int64_t n) {
  return store.with_lock([&](Connection& c) { return pl::set_pool(c, id, n); });
}
// Unlike archiving, this works on a node at any level. Zero matched rows means the id does not
// exist.
Result<void> playlist_set_skipped(Store& store, std::int64_t id, bool skipped) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    HW_TRY(n, c.execute("UPDATE playlists SET skipped = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                           skipped ? 1 : 0));
    if (n == 0) return fail(AppError::not_found());
    return {};
  });
}
// Takes an explicit position among the children; playlist_node_move_to is the variant that checks
// the target first and appends.
Result<void> playlist_move(Store& store, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position) {
  return store.with_lock([&](Connection& c) { return pl::move_node(c, id, parent_id, position); });
}
Result<void> playlist_ungroup(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return pl::ungroup(c, id); });
}

// Title and kind are read before the delete because the snapshot is labelled with them and the row
// is gone afterwards. Snapshot and delete share one savepoint, so neither stays without the other.
Result<void> playlist_delete(Store& store, std::int64_t id) {
  return written(store, [&](Connection& c) -> Result<void> {
    auto title = c.query_value<std::string>("SELECT name FROM playlists WHERE id = ?1", id);
    std::string titel = title && *title ? **title : std::string();
    std::string art = "playlist";
    auto kind = c.query<bool, bool>("SELECT parent_id IS NULL, kind = 'complex' FROM playlists WHERE id = ?1", id);
    // A root keeps "playlist". A node with a parent becomes "block" if its kind is complex and
    // "section" otherwise; the row (false, true) therefore gives "block". If the row cannot be
    // read, the default stands and delete_subtree decides the outcome.
    if (kind && !kind->empty() && !std::get<0>(kind->front())) art = std::get<1>(kind->front()) ? "block" : "section";
    // The delete is passed as a callback so that delete_with_snapshot controls when it runs
    // relative to taking the snapshot.
    return papierkorb::delete_with_snapshot(c, art, titel, [id](Connection& cc) { return pl::delete_subtree(cc, id); });
  });
}

// The target is checked before anything is written. Leaving out bundle_scenarios means true, so a
// caller who wants no bundling has to pass false.
Result<std::int64_t> playlist_include_topic(Store& store, std::int64_t target, std::int64_t topic_id,
                                            std::optional<bool> bundle_scenarios) {
  return written(store, [&](Connection& c) -> Result<std::int64_t> {
    HW_CHECK(pl::require_node(c, target));
    return pl::include_topic(c, target, topic_id, bundle_scenarios.value_or(true));
  });
}
// The same check of the target comes first here, and a failure while adding questions takes back
// those already added.
Result<std::int64_t> playlist_include_scenario(Store& store, std::int64_t target, std::int64_t scenario_id) {
  return written(store, [&](Connection& c) -> Result<std::int64_t> {
    HW_CHECK(pl::require_node(c, target));
    return pl::include_scenario(c, target, scenario_id, std::nullopt);
  });
}
Result<std::int64_t> playlist_node_copy(Store& store, std::int64_t id, std::optional<std::string_view> new_name) {
  return store.with_lock([&](Connection& c) { return pl::copy_node(c, id, new_name); });
}
// check_move_into has to pass before the move, and both run under the same lock, so the tree
// cannot change between check and move. The node goes to the end of the target's children.
Result<void> playlist_node_move_to(Store& store, std::int64_t id, std::int64_t target) {
  return written(store, [&](Connection& c) -> Result<void> {
    HW_CHECK(pl::check_move_into(c, id, target));
    return pl::move_node(c, id, target, pl::kAppend);
  });
}
// Copying a node touches several rows, so a failure part way leaves no partial copy under the
// target.
Result<std::int64_t> playlist_node_copy_to(Store& store, std::int64_t id, std::int64_t target,
                                           std::optional<std::string_view> new_name) {
  return written(store, [&](Connection& c) { return pl::copy_node_to(c, id, target, new_name); });
}
Result<std::int64_t> playlist_root_copy_into(Store& store, std::int64_t id, std::int64_t target) {
  return written(store, [&](Connection& c) { return pl::copy_root_into(c, id, target); });
}
// The savepoint covers the whole duplicate, including the new name, course and semester, so no
// copy with only some of them applied remains.
Result<std::int64_t> playlist_duplicate(Store& store, std::int64_t id, std::optional<std::string_view> new_name,
                                        std::optional<std::int64_t> new_course_id,
                                        std::optional<std::string_view> new_semester) {
  return written(store, 
      [&](Connection& c) { return pl::duplicate_root(c, id, new_name, new_course_id, new_semester); });
}
Result<std::vector<pl::PlaylistNodeRef>> playlist_nodes_all(Store& store) {
  return store.with_lock([](Connection& c) { return pl::all_nodes(c); });
}
Result<pl::PlaylistNodeInfo> playlist_node_info(Store& store, std::int64_t id, std::optional<std::string_view> lang) {
  return store.with_lock([&](Connection& c) { return pl::node_info(c, id, lang); });
}
// Path, tree and questions come from separate queries; holding the lock across all of them keeps
// the questions in step with the nodes they belong to.
Result<pl::PlaylistPrintData> playlist_print_data(Store& store, std::int64_t id, std::optional<std::string_view> lang) {
  return store.with_lock([&](Connection& c) { return pl::print_data(c, id, lang); });
}
// The lookup compares a base pass with one pass per language by index, so it needs the lock for
// the whole run: an item moved in between would shift the pairs.
Result<std::vector<pl::PlaylistUnitText>> playlist_unit_texts(Store& store, std::span<const std::int64_t> item_ids) {
  return store.with_lock([&](Connection& c) { return pl::unit_texts(c, item_ids); });
}

// With erneut set, every id is appended one by one without looking for existing items, so the list
// 4, 4 leads to two appends. Otherwise append_item_once receives the whole list. In both cases the
// savepoint takes back earlier appends when a later one fails.
Result<void> playlist_add_questions(Store& store, std::int64_t playlist_id, std::span<const std::int64_t> question_ids,
                                    std::optional<bool> erneut) {
  return written(store, [&](Connection& c) -> Result<void> {
    if (erneut.value_or(false)) {
      for (std::int64_t q : question_ids) HW_CHECK(pl::append_item(c, playlist_id, q));
      return {};
    }
    return pl::append_item_once(c, playlist_id, question_ids);
  });
}
// A swap changes two items; the savepoint keeps them from ending up with only one side written.
Result<void> playlist_item_swap(Store& store, std::int64_t a, std::int64_t b) {
  return written(store, [&](Connection& c) { return pl::swap_items(c, a, b); });
}
Result<void> playlist_item_place(Store& store, std::int64_t id, std::int64_t parent_id, std::int64_t position) {
  return store.with_lock([&](Connection& c) { return pl::item_place(c, id, parent_id, position); });
}
Result<std::int64_t> playlist_item_copy(Store& store, std::int64_t id) {
  return written(store, [&](Connection& c) { return pl::copy_item(c, id); });
}
// The items move as one batch: if one cannot be moved, those before it return to their old place.
Result<void> playlist_items_move(Store& store, std::span<const std::int64_t> item_ids, std::int64_t target) {
  return written(store, [&](Connection& c) { return pl::move_item_to(c, item_ids, target); });
}
// Copies are made as one batch too, so the caller either gets the ids of the new items or finds
// nothing added.
Result<std::vector<std::int64_t>> playlist_items_copy_to(Store& store, std::span<const std::int64_t> item_ids,
                                                         std::int64_t target) {
  return written(store, [&](Connection& c) { return pl::copy_items_to(c, item_ids, target); });
}
// Session questions that came from this item are detached first, so they survive the removal and
// none keeps the id of a deleted item. For an unknown id the update matches nothing of use, the
// delete counts zero and the call ends as not_found, with the savepoint undoing the detaching.
Result<void> playlist_item_remove(Store& store, std::int64_t id) {
  return written(store, [&](Connection& c) -> Result<void> {
    HW_CHECK(c.execute("UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id = ?1", id));
    HW_TRY(n, c.execute("DELETE FROM playlist_items WHERE id = ?1", id));
    if (n == 0) return fail(AppError::not_found());
    return {};
  });
}
// The insert is handed over as a callback, so the new question is written on the same connection
// and inside the same savepoint as the replacement. A failure leaves no stray question behind. The
// input is captured by reference and must stay alive for the whole call.
Result<std::int64_t> playlist_item_replace_with_new(Store& store, std::int64_t item_id,
                                                    const questions::QuestionInput& input) {
  return written(store, [&](Connection& c) {
    return pl::replace_with_new(c, item_id, [&](Connection& cc) { return questions::insert_question(cc, input); });
  });
}
Result<void> playlist_item_set_pi(Store& store, std::int64_t id, bool pi) {
  return store.with_lock([&](Connection& c) { return pl::set_peer_instruction(c, id, pi); });
}
// One savepoint for the whole list, so the items never end up with a mix of old and new priorities
// after a failure.
Result<void> playlist_items_set_priority(Store& store, std::span<const std::int64_t> ids, std::int64_t priority) {
  return written(store, [&](Connection& c) { return pl::set_priority(c, ids, priority); });
}
Result<std::vector<std::int64_t>> playlist_used_items(Store& store, std::int64_t root_id) {
  return store.with_lock([&](Connection& c) { return pl::used_items(c, root_id); });
}
Result<void> playlist_set_next(Store& store, std::int64_t root_id, std::optional<std::int64_t> node_id,
                               std::optional<std::int64_t> item_id) {
  return store.with_lock([&](Connection& c) { return pl::set_next(c, root_id, node_id, item_id); });
}
// The marker is stored on the root, so any node of the tree may be passed. For 12 under 5 under 1,
// the query climbs to 1, the only row without a parent, and clears it there. UNION drops repeated
// rows, which ends the climb in a parent loop. An unknown node or a loop yields no root, and the
// call succeeds without changing anything.
Result<void> playlist_clear_next_marker(Store& store, std::int64_t node_id) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    HW_CHECK(c.execute(
        "UPDATE playlists SET next_node_id = NULL, next_item_id = NULL\n"
        " WHERE id = (WITH RECURSIVE up(id, parent_id) AS (\n"
        "                 SELECT id, parent_id FROM playlists WHERE id = ?1\n"
        "                 UNION\n"
        "                 SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id)\n"
        "             SELECT id FROM up WHERE parent_id IS NULL)",
        node_id));
    return {};
  });
}
// Writes an entry with a start and no end set. It does not close an earlier open entry of the
// session, so a switch between nodes calls close_playlist_time_log first; otherwise both entries
// keep counting in node_info.
Result<void> start_playlist_time_log(Store& store, std::int64_t node_id, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    HW_CHECK(pl::require_node(c, node_id));
    HW_CHECK(c.execute("INSERT INTO playlist_time_log (playlist_id, session_id, started_at)\n"
                          "VALUES (?1, ?2, datetime('now'))",
                          node_id, session_id));
    return {};
  });
}
// Ends every open entry of the session at the present moment. Having none open is no error, so
// calling it twice does no harm.
Result<void> close_playlist_time_log(Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    HW_CHECK(c.execute("UPDATE playlist_time_log SET ended_at = datetime('now')\n"
                          " WHERE session_id = ?1 AND ended_at IS NULL",
                          session_id));
    return {};
  });
}
// Covers open entries of all sessions and ends them at their last recorded activity rather than
// now, so time during which nothing was running is not counted. Entries of a session still in
// progress would be closed as well.
Result<void> close_open_playlist_time_logs(Store& store) {
  return store.with_lock([](Connection& c) { return pl::repair_time_log(c); });
}
Result<std::optional<pl::NextPlaylistEntry>> session_next_playlist_entries(Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) { return pl::next_entries(c, session_id); });
}
// The section is resolved first because its id is where the question goes. Both steps share a
// savepoint, so if the append fails, a section made for it does not stay behind empty. The result
// is that of append_item, not the section id.
Result<std::int64_t> instant_question_playlist_item(Store& store, std::int64_t node_id,
                                                    std::span<const std::string> names, std::string_view create_name,
                                                    std::int64_t question_id) {
  return written(store, [&](Connection& c) -> Result<std::int64_t> {
    HW_TRY(section, pl::child_section_by_name(c, node_id, create_name, names));
    return pl::append_item(c, section, question_id);
  });
}

}  // namespace hw::store
