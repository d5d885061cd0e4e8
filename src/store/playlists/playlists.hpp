// Playlists: the lesson-plan tree of main playlists (kind "root"), sections and question
// blocks (kind "complex") in `playlists`, with the question items of `playlist_items`.
// Items and child nodes of one node share one `sort_order` sequence, shown ascending,
// items before nodes on equal positions, then by id.
//
// The functions of hw::store::playlists take the locked read-write connection (they run
// inside Store::with_lock, never lock themselves, keep no state) and return Result<T>:
// `invalid` with the German/English message of the refusal, `not_found` for a missing
// row, `db` for any SQLite failure or a column of an unexpected type. Lists of several
// writes stop at the first failure and keep what was written before, unless a function
// says it runs in the ordering savepoint "hw_playlist" or in a transaction.
//
// The store operations at the end (hw::store::playlist_*) are one use of Store::with_lock
// each, the bodies of the playlist commands and of the live session's playlist steps.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"

namespace hw::store {
namespace questions {
struct QuestionInput;
}

class Connection;
class Store;

namespace playlists {

// ---- Records (fields in the order of their JSON form) ----------------------------

struct PlaylistRoot {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> semester;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_name;
  std::optional<std::int64_t> topic_id;
  std::optional<std::string> topic_name;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::int64_t total = 0;  // items of the whole tree
  std::int64_t used = 0;   // of these, opened in any session
  double time_s = 0.0;     // logged seconds of all nodes, open entries until now
  std::optional<std::int64_t> plan_s;
  bool is_sample = false;
  bool archived = false;
  std::string i18n_json;
  std::optional<std::string> topic_i18n_json;
  std::optional<std::string> course_i18n_json;
};

struct PlaylistNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string kind;
  std::string name;
  std::optional<std::int64_t> topic_id;
  std::optional<std::string> preamble_md;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> scenario_title;
  std::optional<std::string> scenario_md;
  std::string i18n_json;
  std::string scenario_i18n;  // "{}" without a scenario
  bool has_en = false;
  bool skipped = false;
  std::int64_t pool_n = 0;
  std::int64_t sort_order = 0;
  std::string note;
  std::optional<std::int64_t> next_node_id;
  std::optional<std::int64_t> next_item_id;
};

struct PlaylistItem {
  std::int64_t id = 0;
  std::int64_t playlist_id = 0;
  std::int64_t question_id = 0;
  std::string title;
  std::string titles_json;  // language -> variant title (null without one)
  std::string qtype;
  std::int64_t sort_order = 0;
  bool peer_instruction = false;
  std::int64_t priority = 2;
  bool archived = false;
  std::optional<std::int64_t> time_budget_s;
  std::string note;  // the question's note
  std::optional<std::int64_t> scenario_id;
  std::optional<std::uint32_t> score;      // latest run, whole percent
  std::optional<std::uint32_t> score_all;  // mean over runs, whole percent
  std::uint32_t score_runs = 0;
  std::optional<double> used_time_s;
  std::optional<double> used_time_avg_s;
  std::uint32_t time_runs = 0;
};

struct PlaylistProgress {
  std::int64_t id = 0;
  std::int64_t total = 0;  // items held directly
  std::int64_t used = 0;
  std::int64_t runs = 0;   // most opened runs of one item
  double time_s = 0.0;     // the node's own logged seconds
};

struct PlaylistTreeData {
  std::vector<PlaylistNode> nodes;
  std::vector<PlaylistItem> items;
  std::vector<PlaylistProgress> progress;
};

struct PlaylistNodeRef {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::int64_t root_id = 0;
  std::string kind;
  std::string name;
  std::int64_t sort_order = 0;
  std::string i18n_json;
};

struct NextPlaylistEntry {
  std::int64_t node_id = 0;
  std::string node_name;
  std::vector<std::int64_t> question_ids;
  std::vector<std::int64_t> item_ids;
  std::vector<std::int64_t> pi_question_ids;
  bool operator==(const NextPlaylistEntry&) const = default;
};

struct PlaylistNodeInfo {
  std::string path;  // names from the main playlist down, joined with " › "
  double time_s = 0.0;
  std::int64_t root_id = 0;
};

struct PlaylistPrintQuestion {
  std::int64_t node_id = 0;
  std::int64_t question_id = 0;
  std::string title;
  std::string qtype;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::int64_t sort_order = 0;
};

struct PlaylistPrintData {
  std::string path;
  std::vector<PlaylistNode> nodes;
  std::vector<PlaylistPrintQuestion> questions;
};

// One language's texts of a question block where they differ from the base texts.
struct UnitTextVariant {
  std::optional<std::string> title;
  std::optional<std::string> preamble_md;
  bool operator==(const UnitTextVariant&) const = default;
};

// The texts of the question block holding one item. `i18n` empty stands for JSON null;
// otherwise it is the object language -> variant, keys in ascending byte order.
struct PlaylistUnitText {
  std::int64_t item_id = 0;
  std::int64_t complex_id = 0;
  std::string title;
  std::string preamble_md;
  std::map<std::string, UnitTextVariant> i18n;
};
using UnitTextRow = PlaylistUnitText;

// One thing that carries a note: a playlist node (art "node") or a topic (art "topic").
struct NoteTarget {
  std::string art;
  std::int64_t id = 0;
  std::string kind;
  std::string name;
  std::string i18n_json;
  std::string note;
  std::int64_t tiefe = 0;
};

struct ItemScore {
  std::uint32_t score = 0;
  std::uint32_t score_all = 0;
  std::uint32_t runs = 0;
};
struct ItemTime {
  double latest_s = 0.0;
  double mean_s = 0.0;
  std::uint32_t runs = 0;
};

// A child of a node: an item (kind 0) or a node (kind 1).
struct ChildEntry {
  int kind = 0;
  std::int64_t id = 0;
  bool operator==(const ChildEntry&) const = default;
};
inline constexpr int kItem = 0;
inline constexpr int kNode = 1;
// The position that appends (positions are clamped to the end).
inline constexpr std::int64_t kAppend = std::numeric_limits<std::int64_t>::max();

// ---- Tree loading, results, next entries, notes ------------------------------------

// Every main playlist, archived ones included, by sort_order then id, with totals.
Result<std::vector<PlaylistRoot>> list_roots(Connection& conn);
// The subtree of any node (itself included) with per-item results and times and one
// progress row per node; not_found for a missing node.
Result<PlaylistTreeData> load_tree(Connection& conn, std::int64_t node_id);
// Every node of every main playlist with its main playlist's id.
Result<std::vector<PlaylistNodeRef>> all_nodes(Connection& conn);
// True when the variants text holds a non-blank English `name`.
bool has_en_name(std::string_view i18n_json);

// Per-item results (whole percent) and open times of the subtree's items; items without
// counted runs are absent. A manual grade beats the automatic credit; the plenum's
// answers and excluded answers or runs never count.
Result<std::unordered_map<std::int64_t, ItemScore>> item_scores(Connection& conn, std::int64_t node_id);
Result<std::unordered_map<std::int64_t, ItemTime>> item_times(Connection& conn, std::int64_t node_id);

// The next block of unused items for the session; none when the session is missing,
// has no playlist, or nothing is left.
Result<std::optional<NextPlaylistEntry>> next_entries(Connection& conn, std::int64_t session_id);
// Items of the subtree opened in any session, each once, no defined order.
Result<std::vector<std::int64_t>> used_items(Connection& conn, std::int64_t node_id);

// The node, its ancestors, its descendants (depth-first), then the topics of the
// subtree's questions as a tree.
Result<std::vector<NoteTarget>> note_targets(Connection& conn, std::int64_t node_id);
// Stores the trimmed note; updated_at stays.
Result<void> set_note(Connection& conn, std::int64_t node_id, std::string_view note);

// ---- Lookups for sessions and printing ----------------------------------------------

// Block texts of the items lying directly in a question block, in the given order, with
// the languages of all playlist and scenario variants where they differ.
Result<std::vector<PlaylistUnitText>> unit_texts(Connection& conn, std::span<const std::int64_t> item_ids);
// The same texts in one language (empty or none: base texts), `i18n` left empty.
Result<std::vector<PlaylistUnitText>> unit_texts_in(Connection& conn, std::span<const std::int64_t> item_ids,
                                                    std::optional<std::string_view> lang);
Result<PlaylistNodeInfo> node_info(Connection& conn, std::int64_t id, std::optional<std::string_view> lang);
Result<PlaylistPrintData> print_data(Connection& conn, std::int64_t id, std::optional<std::string_view> lang);
// Closes every open time-log entry at its session's last sign of life.
Result<void> repair_time_log(Connection& conn);

// ---- Ordering ------------------------------------------------------------------------

Result<void> require_node(Connection& conn, std::int64_t id);
Result<std::int64_t> next_position(Connection& conn, std::int64_t node);
Result<std::int64_t> new_node_sort_order(Connection& conn, std::optional<std::int64_t> parent);
Result<std::vector<ChildEntry>> children_in_order(Connection& conn, std::int64_t node);
Result<void> write_child_order(Connection& conn, std::int64_t parent, std::span<const ChildEntry> list);
Result<void> insert_child_at(Connection& conn, int kind, std::int64_t id, std::int64_t parent,
                             std::int64_t position);
// (node id, sort_order) of an item.
Result<std::pair<std::int64_t, std::int64_t>> item_position(Connection& conn, std::int64_t item);
// Runs `steps` inside "SAVEPOINT hw_playlist": all of it or, on an error, nothing.
Result<void> in_order_savepoint(Connection& conn, const std::function<Result<void>()>& steps);
// In the ordering savepoint.
Result<void> item_place(Connection& conn, std::int64_t item, std::int64_t parent, std::int64_t position);
Result<void> move_item_to(Connection& conn, std::span<const std::int64_t> items, std::int64_t target);
Result<void> swap_items(Connection& conn, std::int64_t a, std::int64_t b);

// ---- Node editing and nesting rules -----------------------------------------------------

Result<std::int64_t> create_node(Connection& conn, std::optional<std::int64_t> parent, std::string_view name);
Result<void> rename_node(Connection& conn, std::int64_t id, std::string_view name, std::string_view i18n_json);
// Merges the given variants' `field` into the stored variants.
Result<void> set_i18n(Connection& conn, std::int64_t node, std::string_view i18n_json, std::string_view field);
Result<void> set_meta(Connection& conn, std::int64_t id, std::optional<std::int64_t> course,
                      std::optional<std::int64_t> topic, std::optional<std::string_view> semester);
Result<void> set_complex(Connection& conn, std::int64_t id, bool complex, std::optional<std::string_view> preamble,
                         std::optional<std::int64_t> scenario, std::string_view i18n_json);
Result<void> set_next(Connection& conn, std::int64_t root, std::optional<std::int64_t> node,
                      std::optional<std::int64_t> item);
Result<void> set_pool(Connection& conn, std::int64_t id, std::int64_t n);
// In the ordering savepoint; no parent = among the main playlists.
Result<void> move_node(Connection& conn, std::int64_t id, std::optional<std::int64_t> parent, std::int64_t position);
Result<void> check_move_into(Connection& conn, std::int64_t id, std::int64_t target);
// In the ordering savepoint.
Result<void> ungroup(Connection& conn, std::int64_t id);
// No savepoint of its own.
Result<void> delete_subtree(Connection& conn, std::int64_t id);
Result<bool> in_block(Connection& conn, std::optional<std::int64_t> node);
Result<bool> subtree_has_complex(Connection& conn, std::int64_t node);
AppError err_nested_blocks();
// The main playlist above a node (itself for a main playlist); nullopt for a missing node.
Result<std::optional<std::int64_t>> root_of(Connection& conn, std::int64_t node);

// ---- Including topics and scenarios -------------------------------------------------------

Result<std::int64_t> include_topic(Connection& conn, std::int64_t target, std::int64_t topic, bool bundle);
Result<std::int64_t> include_scenario(Connection& conn, std::int64_t target, std::int64_t scenario,
                                      std::optional<std::int64_t> topic_filter);

// ---- Copying ---------------------------------------------------------------------------------

// `name` with one blank and "(Kopie)" / "(copy)" of the interface language.
std::string copy_name(std::string_view name);
Result<std::int64_t> copy_subtree(Connection& conn, std::int64_t source, std::optional<std::int64_t> parent,
                                  std::optional<std::string_view> name, std::optional<std::int64_t> position);
Result<void> name_copy_variants(Connection& conn, std::int64_t source, std::int64_t copy, std::string_view name);
Result<std::int64_t> duplicate_root(Connection& conn, std::int64_t id, std::optional<std::string_view> new_name,
                                    std::optional<std::int64_t> course, std::optional<std::string_view> semester);
// In the ordering savepoint.
Result<std::int64_t> copy_node(Connection& conn, std::int64_t id, std::optional<std::string_view> new_name);
Result<std::int64_t> copy_node_to(Connection& conn, std::int64_t id, std::int64_t target,
                                  std::optional<std::string_view> new_name);
Result<std::int64_t> copy_root_into(Connection& conn, std::int64_t id, std::int64_t target);
Result<std::int64_t> copy_item(Connection& conn, std::int64_t id);
Result<std::vector<std::int64_t>> copy_items_to(Connection& conn, std::span<const std::int64_t> items,
                                                std::int64_t target);

// ---- Items ------------------------------------------------------------------------------------

Result<std::int64_t> append_item(Connection& conn, std::int64_t node, std::int64_t question);
Result<void> append_item_once(Connection& conn, std::int64_t node, std::span<const std::int64_t> questions);
// The main playlist's child named `preferred`, else one of `others` (in order, lowest id
// first), else a new section named `preferred` at the end of the main playlist.
Result<std::int64_t> child_section_by_name(Connection& conn, std::int64_t node, std::string_view preferred,
                                           std::span<const std::string> others);
Result<void> set_priority(Connection& conn, std::span<const std::int64_t> ids, std::int64_t priority);
Result<void> set_peer_instruction(Connection& conn, std::int64_t item, bool on);
// In one savepoint: `insert_question` writes the new question (the bank's validated
// insert) and returns its id, then the item points to it. Any failure leaves nothing.
Result<std::int64_t> replace_with_new(Connection& conn, std::int64_t item,
                                      const std::function<Result<std::int64_t>(Connection&)>& insert_question);

}  // namespace playlists

// ---- Store operations (one Store::with_lock each) ----------------------------------------------

Result<std::vector<playlists::PlaylistRoot>> playlist_roots(Store& store);
Result<playlists::PlaylistTreeData> playlist_tree(Store& store, std::int64_t root_id);
Result<std::int64_t> playlist_create(Store& store, std::optional<std::int64_t> parent_id, std::string_view name);
// Without variants the stored English name variant is kept and all other name variants go.
Result<void> playlist_rename(Store& store, std::int64_t id, std::string_view name,
                             std::optional<std::string_view> i18n_json);
Result<void> playlist_note_set(Store& store, std::int64_t id, std::string_view note);
Result<std::vector<playlists::NoteTarget>> playlist_note_targets(Store& store, std::int64_t id);
Result<void> playlist_set_meta(Store& store, std::int64_t id, std::optional<std::int64_t> course_id,
                               std::optional<std::int64_t> topic_id, std::optional<std::string_view> semester);
Result<void> playlist_set_archived(Store& store, std::int64_t id, bool archived);
Result<void> playlist_set_complex(Store& store, std::int64_t id, bool complex, std::optional<std::string_view> preamble_md,
                                  std::optional<std::int64_t> scenario_id, std::string_view i18n_json);
Result<void> playlist_set_pool(Store& store, std::int64_t id, std::int64_t n);
Result<void> playlist_set_skipped(Store& store, std::int64_t id, bool skipped);
Result<void> playlist_move(Store& store, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position);
Result<void> playlist_ungroup(Store& store, std::int64_t id);
// Through the trash: one entry of art "playlist", "section" or "block".
Result<void> playlist_delete(Store& store, std::int64_t id);
Result<std::int64_t> playlist_include_topic(Store& store, std::int64_t target, std::int64_t topic_id,
                                            std::optional<bool> bundle_scenarios);
Result<std::int64_t> playlist_include_scenario(Store& store, std::int64_t target, std::int64_t scenario_id);
Result<std::int64_t> playlist_node_copy(Store& store, std::int64_t id, std::optional<std::string_view> new_name);
Result<void> playlist_node_move_to(Store& store, std::int64_t id, std::int64_t target);
Result<std::int64_t> playlist_node_copy_to(Store& store, std::int64_t id, std::int64_t target,
                                           std::optional<std::string_view> new_name);
Result<std::int64_t> playlist_root_copy_into(Store& store, std::int64_t id, std::int64_t target);
Result<std::int64_t> playlist_duplicate(Store& store, std::int64_t id, std::optional<std::string_view> new_name,
                                        std::optional<std::int64_t> new_course_id,
                                        std::optional<std::string_view> new_semester);
Result<std::vector<playlists::PlaylistNodeRef>> playlist_nodes_all(Store& store);
Result<playlists::PlaylistNodeInfo> playlist_node_info(Store& store, std::int64_t id,
                                                       std::optional<std::string_view> lang);
Result<playlists::PlaylistPrintData> playlist_print_data(Store& store, std::int64_t id,
                                                         std::optional<std::string_view> lang);
Result<std::vector<playlists::PlaylistUnitText>> playlist_unit_texts(Store& store, std::span<const std::int64_t> item_ids);

Result<void> playlist_add_questions(Store& store, std::int64_t playlist_id, std::span<const std::int64_t> question_ids,
                                    std::optional<bool> erneut);
Result<void> playlist_item_swap(Store& store, std::int64_t a, std::int64_t b);
Result<void> playlist_item_place(Store& store, std::int64_t id, std::int64_t parent_id, std::int64_t position);
Result<std::int64_t> playlist_item_copy(Store& store, std::int64_t id);
Result<void> playlist_items_move(Store& store, std::span<const std::int64_t> item_ids, std::int64_t target);
Result<std::vector<std::int64_t>> playlist_items_copy_to(Store& store, std::span<const std::int64_t> item_ids,
                                                         std::int64_t target);
Result<void> playlist_item_remove(Store& store, std::int64_t id);
// A new question from `input` (the bank's checks apply) replaces the item's question, all
// or nothing; the old question stays.
Result<std::int64_t> playlist_item_replace_with_new(Store& store, std::int64_t item_id,
                                                    const questions::QuestionInput& input);
Result<void> playlist_item_set_pi(Store& store, std::int64_t id, bool pi);
Result<void> playlist_items_set_priority(Store& store, std::span<const std::int64_t> ids, std::int64_t priority);
Result<std::vector<std::int64_t>> playlist_used_items(Store& store, std::int64_t root_id);
Result<void> playlist_set_next(Store& store, std::int64_t root_id, std::optional<std::int64_t> node_id,
                               std::optional<std::int64_t> item_id);
// The main playlist above the node loses its next marker; a missing node changes nothing.
Result<void> playlist_clear_next_marker(Store& store, std::int64_t node_id);
Result<void> start_playlist_time_log(Store& store, std::int64_t node_id, std::int64_t session_id);
Result<void> close_playlist_time_log(Store& store, std::int64_t session_id);
Result<void> close_open_playlist_time_logs(Store& store);
Result<std::optional<playlists::NextPlaylistEntry>> session_next_playlist_entries(Store& store,
                                                                                  std::int64_t session_id);
// Files question `question_id` under the instant-question section of the node's main
// playlist: the first child named like one of `names` (in order), else a new section
// named `create_name`. Returns the new item's id.
Result<std::int64_t> instant_question_playlist_item(Store& store, std::int64_t node_id,
                                                    std::span<const std::string> names, std::string_view create_name,
                                                    std::int64_t question_id);

}  // namespace hw::store
