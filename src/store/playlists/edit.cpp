// Node editing and the nesting rules, including topics and scenarios, copying, and the
// item operations.
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "question/sprachfassungen.hpp"
#include "question/types.hpp"
#include "store/core/ids.hpp"
#include "store/playlists/detail.hpp"
#include "store/playlists/playlists.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::store::playlists {

namespace {

AppError err_blank_name() { return invalid_tr("Der Name darf nicht leer sein", "The name must not be empty"); }
AppError err_own_subtree() {
  return invalid_tr("Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden",
                    "A node cannot be moved into its own subtree");
}
AppError err_block_target() {
  return invalid_tr("Ein Fragenblock enthält nur Fragen, keine Abschnitte",
                    "A question block holds only questions, not sections");
}
AppError err_into_itself() {
  return invalid_tr("Eine Playlist lässt sich nicht in sich selbst einfügen", "A playlist cannot be inserted into itself");
}

using hw::json::dump;

// Reads the kind column, which holds "root", "section" or "complex" in the rows written here. A
// missing row becomes not_found, so callers can compare the result directly.
Result<std::string> kind_of(Connection& conn, std::int64_t id) {
  HW_TRY(k, conn.query_value<std::string>("SELECT kind FROM playlists WHERE id = ?1", id));
  if (!k) return fail(AppError::not_found());
  return *k;
}

// Walks from `from` upwards; true when `id` is met (from itself included). A damaged
// parent loop ends the walk when it comes round again.
Result<bool> walks_through(Connection& conn, std::int64_t from, std::int64_t id) {
  std::unordered_set<std::int64_t> seen;
  std::optional<std::int64_t> at = from;
  // The insert fails for a node already seen, which ends a looping chain; an empty `at` means the
  // step above the root was reached.
  while (at && seen.insert(*at).second) {
    if (*at == id) return true;
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM playlists WHERE id = ?1", *at));
    // Two optionals are nested here: the outer one is empty when the row does not exist, the inner
    // one when the row is a root. A missing row ends the walk as not met.
    if (!parent) return false;
    at = *parent;
  }
  return false;
}

AppError err_too_deep() {
  return invalid_tr("Playlists lassen sich höchstens " + util::decimal(detail::kMaxLevels) + " Ebenen tief verschachteln",
                    "Playlists can be nested at most " + util::decimal(detail::kMaxLevels) + " levels deep");
}

// The level of `node` (a root is 1), counted no further than one past the limit; a node
// whose parents loop without reaching a root counts as past it.
Result<std::int64_t> level_of(Connection& conn, std::int64_t node) {
  std::optional<std::int64_t> at = node;
  std::int64_t level = 0;
  // The limit itself still allows one more round, so a node on level 65 is counted as 65 and not
  // mistaken for 64. A root takes one round and returns 1.
  while (at && level <= detail::kMaxLevels) {
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM playlists WHERE id = ?1", *at));
    if (!parent) return fail(AppError::not_found());
    ++level;
    at = *parent;
  }
  // A parent still left after the loop means the count was stopped early, by great depth or by a
  // loop, and both are reported as 65.
  return at ? detail::kMaxLevels + 1 : level;
}

// The levels of the subtree of `node` (1 for a node without children), counted no
// further than one past the limit, so that a loop below it ends as well.
Result<std::int64_t> height_of(Connection& conn, std::int64_t node) {
  // The depth is part of each row, so UNION alone would not stop a loop: the same node comes back
  // with a larger d. The bound on sub.d stops it, and since a row at depth 64 may still add one at
  // 65, the result can exceed the limit by one and be refused by check_fits.
  HW_TRY(h, conn.query_value<std::int64_t>(
                   "WITH RECURSIVE sub(id, d) AS (\n"
                   "    SELECT ?1, 1 UNION\n"
                   "    SELECT p.id, sub.d + 1 FROM playlists p JOIN sub ON p.parent_id = sub.id WHERE sub.d <= ?2)\n"
                   "SELECT max(d) FROM sub",
                   node, detail::kMaxLevels));
  return h.value_or(1);
}

// Refuses a subtree of `height` levels below `parent` (none: at the top) that would
// reach past the nesting limit.
Result<void> check_fits(Connection& conn, std::optional<std::int64_t> parent, std::int64_t height) {
  std::int64_t above = 0;
  if (parent) {
    HW_TRY(l, level_of(conn, *parent));
    above = l;
  }
  // With the parent on level 60, a subtree of 4 levels ends at 64 and fits, while one of 5 is
  // refused. A parent inside a loop counts as 65 and is refused with whatever height. At the top,
  // `above` stays 0.
  if (above + height > detail::kMaxLevels) return fail(err_too_deep());
  return {};
}

// The copy suffix for a variant's language: German for "de" and its regional forms.
std::string_view suffix_for(std::string_view lang) {
  // The separator is part of the test, so "de-AT" and "de_CH" count as German but a longer code
  // that merely begins with "de" does not.
  bool german = lang == "de" || lang.starts_with("de-") || lang.starts_with("de_");
  return german ? "(Kopie)" : "(copy)";
}

}  // namespace

AppError err_nested_blocks() {
  return invalid_tr("Fragenblöcke lassen sich nicht verschachteln", "Question blocks cannot be nested");
}

// Climbs from the node to the ancestor without a parent; a root yields itself. The result is empty
// both when the node does not exist and when its parents form a loop, because then no row of `up`
// has a NULL parent.
Result<std::optional<std::int64_t>> root_of(Connection& conn, std::int64_t node) {
  HW_TRY(v, conn.query_value<std::int64_t>(
                   "WITH RECURSIVE up(id, parent_id) AS (\n"
                   "    SELECT id, parent_id FROM playlists WHERE id = ?1\n"
                   "    UNION\n"
                   "    SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id)\n"
                   "SELECT id FROM up WHERE parent_id IS NULL",
                   node));
  return v;
}

// Tells whether the node or one of its ancestors is a block. The node itself counts, so a caller
// that wants to know about the surroundings alone passes the parent. No node at all gives false.
Result<bool> in_block(Connection& conn, std::optional<std::int64_t> node) {
  // A damaged parent loop ends the walk when it comes round again.
  std::unordered_set<std::int64_t> seen;
  while (node && seen.insert(*node).second) {
    HW_TRY(rows, conn.query<std::string, std::optional<std::int64_t>>(
                        "SELECT kind, parent_id FROM playlists WHERE id = ?1", *node));
    if (rows.empty()) return false;
    if (std::get<0>(rows.front()) == "complex") return true;
    node = std::get<1>(rows.front());
  }
  return false;
}

// The node itself is part of the searched set, so a block without children already gives true.
// Callers use this to decide whether in_block matters for a target.
Result<bool> subtree_has_complex(Connection& conn, std::int64_t node) {
  HW_TRY(v, conn.query_value<bool>(
                   "WITH RECURSIVE sub(id) AS (\n"
                   "    SELECT ?1 UNION\n"
                   "    SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
                   "SELECT EXISTS(SELECT 1 FROM playlists\n"
                   "               WHERE id IN (SELECT id FROM sub) AND kind = 'complex')",
                   node));
  return v.value_or(false);
}

Result<std::int64_t> create_node(Connection& conn, std::optional<std::int64_t> parent, std::string_view name) {
  auto trimmed = text::trim(name);
  if (trimmed.empty()) return fail(err_blank_name());
  // A new node has no children, hence height 1. The check also reports a parent that does not
  // exist, because level_of fails on a missing row.
  if (parent) HW_CHECK(check_fits(conn, parent, 1));
  HW_TRY(pos, new_node_sort_order(conn, parent));
  HW_CHECK(conn.execute(
      "INSERT INTO playlists (parent_id, kind, name, sort_order, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'))",
      parent, parent ? "section" : "root", trimmed, pos));
  // The new row's id must be read before another insert runs on this connection.
  return conn.last_insert_rowid();
}

// Replaces one field in all languages and leaves other fields alone. Given {"en":{"name":"D"}} for
// "name", a stored {"en":{"name":"A","preamble_md":"B"},"fr":{"name":"C"}} becomes
// {"en":{"name":"D","preamble_md":"B"}}: a language absent from the input loses its value.
Result<void> set_i18n(Connection& conn, std::int64_t node, std::string_view i18n_json, std::string_view field) {
  const std::string_view allowed[] = {field};
  HW_CHECK(sprachfassungen::check_i18n_json(i18n_json, allowed));
  HW_TRY(stored_text, conn.query_value<std::string>("SELECT i18n_json FROM playlists WHERE id = ?1", node));
  if (!stored_text) return fail(AppError::db(SQLITE_NOTFOUND, "no playlist row " + util::decimal(node)));
  auto stored = hw::json::lenient_object(*stored_text);
  auto given = hw::json::lenient_object(i18n_json);
  // The languages are gathered beforehand because the loop below adds and erases entries of
  // `stored`. The stored ones are needed too, or a translation left out of the input would never
  // be removed.
  std::set<std::string> langs;
  for (auto& [k, v] : stored.items()) langs.insert(k);
  for (auto& [k, v] : given.items()) langs.insert(k);
  const std::string key(field);
  for (const auto& lang : langs) {
    // Points into `given`, which the loop does not change. It stays null for a missing, non-string
    // or blank value, and null means that the field is to be removed.
    const nlohmann::json* value = nullptr;
    if (auto g = given.find(lang); g != given.end() && g->is_object()) {
      if (auto f = g->find(key); f != g->end() && f->is_string() && !text::is_blank(f->get_ref<const std::string&>())) {
        value = &*f;
      }
    }
    if (value) {
      auto& slot = stored[lang];
      // A stored entry that is not an object cannot take a key, so it is replaced by an empty
      // object first.
      if (!slot.is_object()) slot = nlohmann::json::object();
      slot[key] = *value;
    } else if (auto s = stored.find(lang); s != stored.end() && s->is_object()) {
      s->erase(key);
    }
    // Once its last field is gone a language entry is dropped, so an empty object does not linger
    // in the stored text.
    if (auto s = stored.find(lang); s != stored.end() && s->is_object() && s->empty()) stored.erase(s);
  }
  HW_CHECK(conn.execute("UPDATE playlists SET i18n_json = ?2, updated_at = datetime('now') WHERE id = ?1", node,
                           dump(stored)));
  return {};
}

Result<void> rename_node(Connection& conn, std::int64_t id, std::string_view name, std::string_view i18n_json) {
  auto trimmed = text::trim(name);
  if (trimmed.empty()) return fail(err_blank_name());
  const std::string_view allowed[] = {"name"};
  // set_i18n makes the same check, but by then the name would be written already; checking here
  // keeps the name unchanged when the translations are refused.
  HW_CHECK(sprachfassungen::check_i18n_json(i18n_json, allowed));
  HW_TRY(n, conn.execute("UPDATE playlists SET name = ?2, updated_at = datetime('now') WHERE id = ?1", id, trimmed));
  if (n == 0) return fail(AppError::not_found());
  return set_i18n(conn, id, i18n_json, "name");
}

Result<void> set_meta(Connection& conn, std::int64_t id, std::optional<std::int64_t> course,
                      std::optional<std::int64_t> topic, std::optional<std::string_view> semester) {
  if (course) HW_CHECK(require_row(conn, "courses", *course));
  if (topic) HW_CHECK(require_row(conn, "topics", *topic));
  // All three columns are overwritten together, so an argument left empty clears its column
  // instead of keeping the old value. The condition on parent_id confines the data to roots;
  // another node is reported as not found.
  HW_TRY(n, conn.execute("UPDATE playlists SET course_id = ?2, topic_id = ?3, semester = ?4,\n"
                            "       updated_at = datetime('now')\n"
                            " WHERE id = ?1 AND parent_id IS NULL",
                            id, course, topic, semester));
  if (n == 0) return fail(AppError::not_found());
  return {};
}

// Turns a node into a block or back into a section, and stores preamble and scenario in both
// cases; an empty argument clears its column. The checks come before the update, so a refused call
// leaves the row as it was.
Result<void> set_complex(Connection& conn, std::int64_t id, bool complex, std::optional<std::string_view> preamble,
                         std::optional<std::int64_t> scenario, std::string_view i18n_json) {
  if (scenario) {
    HW_TRY(c, conn.query_value<std::int64_t>("SELECT count(*) FROM scenarios WHERE id = ?1", *scenario));
    if (c.value_or(0) == 0) return fail(AppError::not_found());
  }
  if (complex) {
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM playlists WHERE id = ?1", id));
    if (!parent) return fail(AppError::not_found());
    // The node itself is left out of the search, since it may be a block already and is then just
    // being edited. A block further down would end up nested inside it.
    HW_TRY(below, conn.query_value<bool>(
                         "WITH RECURSIVE sub(id) AS (\n"
                         "    SELECT ?1 UNION\n"
                         "    SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
                         "SELECT EXISTS(SELECT 1 FROM playlists\n"
                         "               WHERE id IN (SELECT id FROM sub) AND id != ?1\n"
                         "                 AND kind = 'complex')",
                         id));
    // The walk begins at the parent for the same reason: beginning at the node would refuse each
    // edit of an existing block. For a root the parent is empty, the answer is false, and the
    // update below then matches no row.
    HW_TRY(above, in_block(conn, *parent));
    if (below.value_or(false) || above) return fail(err_nested_blocks());
  }
  const std::string_view allowed[] = {"preamble_md"};
  HW_CHECK(sprachfassungen::check_i18n_json(i18n_json, allowed));
  // A root must keep its kind, so the condition on parent_id excludes it and the call ends in
  // not_found.
  HW_TRY(n, conn.execute("UPDATE playlists SET kind = ?2, preamble_md = ?3, scenario_id = ?4,\n"
                            "       updated_at = datetime('now')\n"
                            " WHERE id = ?1 AND parent_id IS NOT NULL",
                            id, complex ? "complex" : "section", preamble, scenario));
  if (n == 0) return fail(AppError::not_found());
  return set_i18n(conn, id, i18n_json, "preamble_md");
}

// Stores the marker of a main playlist as a node, an item, both or neither; leaving both empty
// clears it. What is given must belong to the tree of `root`, which is tested by climbing to the
// top. The root itself is accepted as a node.
Result<void> set_next(Connection& conn, std::int64_t root, std::optional<std::int64_t> node,
                      std::optional<std::int64_t> item) {
  auto err_marker = [] { return invalid_tr("Die Marke muss in derselben Playlist liegen", "The marker must be in the same playlist"); };
  auto missing = [](std::string_view what, std::int64_t id) {
    return AppError::db(SQLITE_NOTFOUND, std::string(what) + " " + util::decimal(id) + " does not exist");
  };
  if (node) {
    HW_TRY(r, root_of(conn, *node));
    if (!r) return fail(missing("playlist node", *node));
    if (*r != root) return fail(err_marker());
  }
  if (item) {
    HW_TRY(owner, conn.query_value<std::int64_t>("SELECT playlist_id FROM playlist_items WHERE id = ?1", *item));
    if (!owner) return fail(missing("playlist item", *item));
    // An item has no parent column of its own, so the climb starts at the playlist that holds it.
    HW_TRY(r, root_of(conn, *owner));
    if (!r) return fail(missing("playlist node", *owner));
    if (*r != root) return fail(err_marker());
  }
  // The row must be a root. updated_at is left alone, so moving the marker does not count as an
  // edit of the playlist.
  HW_TRY(n, conn.execute("UPDATE playlists SET next_node_id = ?2, next_item_id = ?3\n"
                            " WHERE id = ?1 AND parent_id IS NULL",
                            root, node, item));
  if (n == 0) return fail(AppError::not_found());
  return {};
}

// Both bounds are allowed values. The size applies to sections, so for a root or a block the
// update matches no row and the call returns not_found.
Result<void> set_pool(Connection& conn, std::int64_t id, std::int64_t n) {
  if (n < 0 || n > 500) {
    return fail(invalid_tr("Die Poolgröße liegt zwischen 0 und 500", "The pool size is between 0 and 500"));
  }
  HW_TRY(c, conn.execute("UPDATE playlists SET pool_n = ?2, updated_at = datetime('now') WHERE id = ?1 AND kind = 'section'",
                            id, n));
  if (c == 0) return fail(AppError::not_found());
  return {};
}

// Places a node under a parent, or a root among the other roots, at a zero-based position. A node
// cannot change between the two worlds: a root stays at the top and every other kind needs a
// parent. The checks run before the first write.
Result<void> move_node(Connection& conn, std::int64_t id, std::optional<std::int64_t> parent, std::int64_t position) {
  return in_order_savepoint(conn, [&]() -> Result<void> {
    HW_CHECK(require_node(conn, id));
    HW_TRY(kind, kind_of(conn, id));
    if (kind == "root" && parent) {
      return fail(invalid_tr("Eine Haupt-Playlist kann nicht untergeordnet werden", "A main playlist cannot be nested"));
    }
    if (kind != "root" && !parent) {
      return fail(invalid_tr("Nur Haupt-Playlists liegen auf oberster Ebene", "Only main playlists live at the top level"));
    }
    if (parent) {
      HW_CHECK(require_node(conn, *parent));
      // Climbing from the new parent meets `id` exactly when the parent is the node or lies below
      // it. Such a move would cut the subtree off from its root and close a loop.
      HW_TRY(own, walks_through(conn, *parent, id));
      if (own) return fail(err_own_subtree());
      HW_TRY(height, height_of(conn, id));
      // The whole subtree has to fit, not just its top node: with 3 levels it may go below a
      // parent on level 61, but not on level 62.
      HW_CHECK(check_fits(conn, parent, height));
      // Blocks above the target matter only if the moved subtree brings a block along, so the
      // second query is skipped otherwise.
      HW_TRY(has_block, subtree_has_complex(conn, id));
      if (has_block) {
        HW_TRY(blocked, in_block(conn, *parent));
        if (blocked) return fail(err_nested_blocks());
      }
    }
    HW_CHECK(conn.execute("UPDATE playlists SET updated_at = datetime('now') WHERE id = ?1", id));
    if (parent) return insert_child_at(conn, kNode, id, *parent, position);
    HW_TRY(roots, conn.query_column<std::int64_t>(
                         "SELECT id FROM playlists WHERE parent_id IS NULL AND id != ?1 ORDER BY sort_order", id));
    // Positions outside the list are clamped. With other roots 5 and 8 and id 3, position 1 gives
    // 5, 3, 8, position -4 puts 3 first and position 9 puts it last.
    std::int64_t p = position > 0 ? position : 0;
    auto at = static_cast<std::uint64_t>(p) < roots.size() ? static_cast<std::size_t>(p) : roots.size();
    roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(at), id);
    // Each root is renumbered from 0, so gaps or equal numbers left from earlier do not survive a
    // move.
    for (std::size_t i = 0; i < roots.size(); ++i) {
      HW_CHECK(conn.execute("UPDATE playlists SET sort_order = ?2 WHERE id = ?1", roots[i], static_cast<std::int64_t>(i)));
    }
    return {};
  });
}

// Checks whether a node may go below `target` and writes nothing, so copy_node_to can use it for
// copies as well. It takes the same tests as move_node for subtree, depth and nested blocks, and
// also refuses a target that is itself a block, whatever is placed there.
Result<void> check_move_into(Connection& conn, std::int64_t id, std::int64_t target) {
  HW_CHECK(require_node(conn, id));
  HW_CHECK(require_node(conn, target));
  HW_TRY(kind, kind_of(conn, id));
  if (kind == "root") {
    return fail(invalid_tr("Eine Haupt-Playlist lässt sich nicht in eine andere einordnen",
                           "A main playlist cannot be placed inside another one"));
  }
  HW_TRY(target_kind, kind_of(conn, target));
  if (target_kind == "complex") return fail(err_block_target());
  HW_TRY(own, walks_through(conn, target, id));
  if (own) return fail(err_own_subtree());
  HW_TRY(height, height_of(conn, id));
  HW_CHECK(check_fits(conn, target, height));
  HW_TRY(has_block, subtree_has_complex(conn, id));
  if (has_block) {
    HW_TRY(blocked, in_block(conn, target));
    if (blocked) return fail(err_nested_blocks());
  }
  return {};
}

// Dissolves a section: its children take its place in the parent's order and the emptied node is
// deleted. With A, X, B in the parent and 1, 2 in X, the new order is A, 1, 2, B.
Result<void> ungroup(Connection& conn, std::int64_t id) {
  return in_order_savepoint(conn, [&]() -> Result<void> {
    HW_CHECK(require_node(conn, id));
    HW_TRY(parent, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM playlists WHERE id = ?1", id));
    // The outer optional is empty for a missing row and the inner one for a root; either way there
    // is no parent that could take the children.
    if (!parent || !*parent) {
      return fail(invalid_tr("Eine Haupt-Playlist lässt sich nicht auflösen", "A main playlist cannot be dissolved"));
    }
    HW_TRY(list, children_in_order(conn, **parent));
    auto at = std::find(list.begin(), list.end(), ChildEntry{kNode, id});
    if (at == list.end()) return fail(AppError::not_found());
    HW_TRY(inner, children_in_order(conn, id));
    // erase returns the place after the removed entry, which is where the children belong. An
    // empty `inner` simply removes the node from the list.
    at = list.erase(at);
    list.insert(at, inner.begin(), inner.end());
    // This has to come before the deletion: delete_subtree removes whatever still lies below the
    // node, so the children must hang on the parent by then.
    HW_CHECK(write_child_order(conn, **parent, list));
    return delete_subtree(conn, id);
  });
}

namespace {
Result<void> delete_subtree_steps(Connection& conn, std::int64_t id) {
  HW_CHECK(require_node(conn, id));
  // Sessions outlive the playlist, so they keep its name and translations as text before the rows
  // vanish. SQL evaluates the right-hand sides on the old row, so the subqueries still see
  // playlist_id although the same statement sets it to NULL.
  HW_CHECK(conn.execute(
      "UPDATE sessions\n"
      "   SET playlist_name = (SELECT name FROM playlists p WHERE p.id = sessions.playlist_id),\n"
      "       playlist_i18n_json = (SELECT i18n_json FROM playlists p WHERE p.id = sessions.playlist_id),\n"
      "       playlist_id = NULL\n"
      " WHERE playlist_id IN (\n"
      "   WITH RECURSIVE sub(id) AS (\n"
      "       SELECT ?1 UNION\n"
      "       SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
      "   SELECT id FROM sub)",
      id));
  // Questions of past sessions stay and merely lose the link to their item. This must run while
  // the subtree still exists, as it finds the items through it.
  HW_CHECK(conn.execute(
      "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id IN (\n"
      "   WITH RECURSIVE sub(id) AS (\n"
      "       SELECT ?1 UNION\n"
      "       SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
      "   SELECT i.id FROM playlist_items i JOIN sub ON sub.id = i.playlist_id)",
      id));
  // A loop through the node is cut at the node, so that below it lies a plain tree.
  static const std::string cut_sql = std::string(detail::kSubCte) +
                                     "UPDATE playlists SET parent_id = NULL WHERE id = ?1 AND parent_id IN (SELECT id FROM sub)";
  // In an intact tree the parent is not in the node's own subtree, so nothing changes here.
  HW_CHECK(conn.execute(cut_sql, id));
  // Deepest first, so that no deletion cascades more than one level down: one statement
  // on a deep chain would pass SQLite's limit of nested trigger steps.
  static const std::string nodes_sql =
      std::string(detail::kSubCte) + "SELECT p.id, p.parent_id FROM playlists p JOIN sub ON sub.id = p.id";
  HW_TRY(rows, conn.query<std::int64_t, std::optional<std::int64_t>>(nodes_sql, id));
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
  for (auto& [node, parent] : rows) {
    // The starting node is not entered as anyone's child; it is already the first entry of
    // `order`, and a second one would visit its subtree again.
    if (parent && node != id) children[*parent].push_back(node);
  }
  std::vector<std::int64_t> order{id};  // breadth first: parents before their children
  // The vector grows while it is walked, so the loop uses an index; an insertion may move the
  // storage and leave iterators dangling.
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (auto c = children.find(order[k]); c != children.end()) order.insert(order.end(), c->second.begin(), c->second.end());
  }
  // Reversed, the breadth-first order puts children before parents: if 1 has children 2 and 3, and
  // 2 has child 4, `order` is 1, 2, 3, 4 and the rows go as 4, 3, 2, 1.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HW_CHECK(conn.execute("DELETE FROM playlists WHERE id = ?1", *it));
  }
  HW_CHECK(conn.execute("DELETE FROM sample_sets WHERE entity = 'playlist' AND entity_id = ?1", id));
  return {};
}
}  // namespace

Result<void> delete_subtree(Connection& conn, std::int64_t id) {
  return in_order_savepoint(conn, [&] { return delete_subtree_steps(conn, id); });
}

// ---- Including topics and scenarios ------------------------------------------------

Result<std::int64_t> include_scenario(Connection& conn, std::int64_t target, std::int64_t scenario,
                                      std::optional<std::int64_t> topic_filter) {
  HW_TRY(row, conn.query<std::string, std::int64_t>("SELECT title, topic_id FROM scenarios WHERE id = ?1", scenario));
  if (row.empty()) return fail(AppError::not_found());
  // The scenario adds a single level, as its questions become items and not nodes. A missing
  // target is reported here too.
  HW_CHECK(check_fits(conn, target, 1));
  auto& [title, topic] = row.front();
  HW_TRY(p, next_position(conn, target));
  HW_CHECK(conn.execute(
      "INSERT INTO playlists (parent_id, kind, name, topic_id, scenario_id,\n"
      "                       sort_order, created_at, updated_at)\n"
      "VALUES (?1, 'complex', ?2, ?3, ?4, ?5, datetime('now'), datetime('now'))",
      target, title, topic, scenario, p));
  std::int64_t block = conn.last_insert_rowid();
  // The numbering is made anew from 0, so archived questions leave no gap: orders 10, 20, 30 with
  // 20 archived become 0 and 1. The question id breaks ties. Without a topic filter the questions
  // of every topic are taken.
  HW_CHECK(conn.execute(
      "INSERT INTO playlist_items (playlist_id, question_id, sort_order)\n"
      "SELECT ?1, q.id, ROW_NUMBER() OVER (ORDER BY q.sort_order, q.id) - 1\n"
      "  FROM questions q\n"
      " WHERE q.scenario_id = ?2 AND q.archived = 0\n"
      "   AND (?3 IS NULL OR q.topic_id = ?3)",
      block, scenario, topic_filter));
  return block;
}

namespace {

// `level` is the target's: each topic becomes a section one level below it, so that the
// nesting limit also ends a damaged topic loop.
Result<std::int64_t> include_topic_at(Connection& conn, std::int64_t target, std::int64_t level, std::int64_t topic,
                                      bool bundle) {
  HW_TRY(name, conn.query_value<std::string>("SELECT name FROM topics WHERE id = ?1", topic));
  if (!name) return fail(AppError::not_found());
  // The caller passes the level down, so each recursion compares a number instead of climbing to
  // the root again. A target on level 64 is refused.
  if (level + 1 > detail::kMaxLevels) return fail(err_too_deep());
  HW_TRY(p, next_position(conn, target));
  HW_CHECK(conn.execute(
      "INSERT INTO playlists (parent_id, kind, name, topic_id, sort_order, created_at, updated_at)\n"
      "VALUES (?1, 'section', ?2, ?3, ?4, datetime('now'), datetime('now'))",
      target, *name, topic, p));
  std::int64_t section = conn.last_insert_rowid();
  // With `bundle`, questions that belong to a scenario are left out here because they follow in
  // blocks of their own; without it they are listed as single items together with the rest.
  HW_CHECK(conn.execute(
      "INSERT INTO playlist_items (playlist_id, question_id, sort_order)\n"
      "SELECT ?1, q.id, ROW_NUMBER() OVER (ORDER BY q.sort_order, q.id) - 1\n"
      "  FROM questions q\n"
      " WHERE q.topic_id = ?2 AND q.archived = 0\n"
      "   AND (?3 = 0 OR q.scenario_id IS NULL)",
      section, topic, bundle ? 1 : 0));
  if (bundle) {
    // Scenarios are found through the topic's questions, not through their own topic_id. One whose
    // questions are spread over two topics therefore gets a block in each section.
    HW_TRY(scenarios, conn.query_column<std::int64_t>(
                             "SELECT s.id FROM scenarios s\n"
                             " WHERE s.id IN (SELECT q.scenario_id FROM questions q\n"
                             "                 WHERE q.topic_id = ?1 AND q.archived = 0\n"
                             "                   AND q.scenario_id IS NOT NULL)\n"
                             " ORDER BY s.sort_order, s.id",
                             topic));
    // The topic goes along as filter, so the block holds just the scenario's questions from this
    // topic. The block lies one level deeper than the section and include_scenario checks that
    // level itself.
    for (std::int64_t s : scenarios) HW_CHECK(include_scenario(conn, section, s, topic));
  }
  HW_TRY(subtopics, conn.query_column<std::int64_t>(
                           "SELECT id FROM topics WHERE parent_id = ?1 AND archived = 0 ORDER BY sort_order", topic));
  // Archived subtopics are skipped with everything below them. A failure at some depth ends the
  // whole walk and is handed up.
  for (std::int64_t t : subtopics) HW_CHECK(include_topic_at(conn, section, level + 1, t, bundle));
  return section;
}

}  // namespace

Result<std::int64_t> include_topic(Connection& conn, std::int64_t target, std::int64_t topic, bool bundle) {
  HW_TRY(level, level_of(conn, target));
  return include_topic_at(conn, target, level, topic, bundle);
}

// ---- Copying -----------------------------------------------------------------------------

std::string copy_name(std::string_view name) {
  std::string s(name);
  s += ' ';
  // The suffix depends on the current language, and name_copy_variants calls this function again
  // to recognise a default name. Both calls must therefore run under the same language setting.
  s += i18n::tr("(Kopie)", "(copy)");
  return s;
}

// Adjusts the translated names of a copy to its new name. An unchanged name keeps them, the
// default copy name adds a suffix to each in its own language, and a freely chosen name removes
// them, since they would translate the old one. From "Woche 1" with "Week 1" in "en", the default
// copy has "Week 1 (copy)" there.
Result<void> name_copy_variants(Connection& conn, std::int64_t source, std::int64_t copy, std::string_view name) {
  HW_TRY(row, conn.query<std::string, std::string>("SELECT name, i18n_json FROM playlists WHERE id = ?1", source));
  if (row.empty()) return fail(AppError::not_found());
  auto& [source_name, i18n] = row.front();
  if (name == source_name) return {};
  bool default_name = name == copy_name(source_name);
  auto v = ::hw::json::parse_lenient_or(i18n, nullptr);
  // Without a readable object there is nothing to adjust, and the copy keeps the text it took
  // over.
  if (!v.is_object()) return {};
  for (auto& [lang, variant] : v.items()) {
    if (!variant.is_object()) continue;
    auto n = variant.find("name");
    if (n == variant.end() || !n->is_string()) continue;
    if (default_name) {
      *n = n->get<std::string>() + " " + std::string(suffix_for(lang));
    } else {
      variant.erase(n);
    }
  }
  // Erasing a language while the loop above walks over it would invalidate the iteration, so
  // emptied entries are removed in a second pass that continues from what erase returns.
  for (auto it = v.begin(); it != v.end();) {
    if (it->is_object() && it->empty()) {
      it = v.erase(it);
    } else {
      ++it;
    }
  }
  HW_CHECK(conn.execute("UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", copy, dump(v)));
  return {};
}

namespace {

Result<std::int64_t> copy_nodes(Connection& conn, std::int64_t source, std::optional<std::int64_t> parent,
                                std::optional<std::string_view> name, std::optional<std::int64_t> position);

}  // namespace

// The height is checked before anything is written, so the copy recurses no deeper than
// the nesting limit, and a damaged loop below the source is refused, never followed.
Result<std::int64_t> copy_subtree(Connection& conn, std::int64_t source, std::optional<std::int64_t> parent,
                                  std::optional<std::string_view> name, std::optional<std::int64_t> position) {
  HW_CHECK(require_node(conn, source));
  HW_TRY(height, height_of(conn, source));
  HW_CHECK(check_fits(conn, parent, height));
  return copy_nodes(conn, source, parent, name, position);
}

namespace {

Result<std::int64_t> copy_nodes(Connection& conn, std::int64_t source, std::optional<std::int64_t> parent,
                                std::optional<std::string_view> name, std::optional<std::int64_t> position) {
  std::int64_t pos = 0;
  // The recursion passes each child's old number here, so the order inside the copy matches the
  // source; without a position, new_node_sort_order chooses one.
  if (position) {
    pos = *position;
  } else {
    HW_TRY(p, new_node_sort_order(conn, parent));
    pos = p;
  }
  // The database copies the row in one statement, and COALESCE keeps the source name when none is
  // given. `skipped` starts at 0 and the next_node_id and next_item_id markers are not taken over,
  // since they would point into the source. The kind is copied as it is, so a root placed under a
  // parent needs correcting afterwards.
  HW_TRY(n, conn.execute(
                   "INSERT INTO playlists (parent_id, kind, name, course_id, topic_id, semester,\n"
                   "                       preamble_md, scenario_id, skipped, sort_order,\n"
                   "                       i18n_json, created_at, updated_at, note, pool_n)\n"
                   "SELECT ?2, kind, COALESCE(?3, name), course_id, topic_id, semester,\n"
                   "       preamble_md, scenario_id, 0, ?4, i18n_json,\n"
                   "       datetime('now'), datetime('now'), note, pool_n\n"
                   "  FROM playlists WHERE id = ?1",
                   source, parent, name, pos));
  if (n == 0) return fail(AppError::not_found());
  std::int64_t copy = conn.last_insert_rowid();
  if (name) HW_CHECK(name_copy_variants(conn, source, copy, *name));
  // Items keep their sort_order because they share one sequence with the child nodes, whose
  // numbers are kept below as well; that preserves the mix of items and sections.
  HW_CHECK(conn.execute(
      "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority)\n"
      "SELECT ?2, question_id, sort_order, peer_instruction, priority\n"
      "  FROM playlist_items WHERE playlist_id = ?1",
      source, copy));
  HW_TRY(children, conn.query<std::int64_t, std::int64_t>(
                          "SELECT id, sort_order FROM playlists WHERE parent_id = ?1 ORDER BY sort_order", source));
  for (auto& [child, order] : children) {
    // Children get no new name, so their names and translations stay as they are and only the top
    // node carries the copy suffix.
    HW_CHECK(copy_nodes(conn, child, copy, std::nullopt, order));
  }
  return copy;
}

}  // namespace

namespace {
// The trimmed new name when not blank, else the copy-suffixed source name.
std::string chosen_name(std::optional<std::string_view> new_name, std::string_view source) {
  // A name of nothing but spaces counts as not given.
  if (new_name) {
    auto t = text::trim(*new_name);
    if (!t.empty()) return std::string(t);
  }
  return copy_name(source);
}
}  // namespace

// The copy is made beside the source, under the same parent if there is one. Despite the name, a
// nested node is accepted too; course and semester are then ignored.
Result<std::int64_t> duplicate_root(Connection& conn, std::int64_t id, std::optional<std::string_view> new_name,
                                    std::optional<std::int64_t> course, std::optional<std::string_view> semester) {
  HW_CHECK(require_node(conn, id));
  if (course) HW_CHECK(require_row(conn, "courses", *course));
  HW_TRY(row, conn.query<std::optional<std::int64_t>, std::string>("SELECT parent_id, name FROM playlists WHERE id = ?1", id));
  if (row.empty()) return fail(AppError::not_found());
  auto& [parent, name] = row.front();
  std::string copy_nm = chosen_name(new_name, name);
  HW_TRY(copy, copy_subtree(conn, id, parent, copy_nm, std::nullopt));
  if (!parent) {
    // These values replace the ones copied from the source, also when they are empty: a duplicate
    // without a course given has none.
    HW_CHECK(conn.execute("UPDATE playlists SET course_id = ?2, semester = ?3 WHERE id = ?1", copy, course, semester));
  }
  return copy;
}

// Copies a nested node and puts the copy directly behind it. copy_subtree has to run first, since
// the copy must exist before it can be placed.
Result<std::int64_t> copy_node(Connection& conn, std::int64_t id, std::optional<std::string_view> new_name) {
  std::int64_t copy = 0;
  HW_CHECK(in_order_savepoint(conn, [&]() -> Result<void> {
    HW_CHECK(require_node(conn, id));
    HW_TRY(row, conn.query<std::optional<std::int64_t>, std::string>("SELECT parent_id, name FROM playlists WHERE id = ?1", id));
    if (row.empty()) return fail(AppError::not_found());
    auto& [parent, name] = row.front();
    if (!parent) {
      return fail(invalid_tr("Eine Haupt-Playlist wird über Duplizieren kopiert", "A main playlist is copied via Duplicate"));
    }
    std::string copy_nm = chosen_name(new_name, name);
    HW_TRY(c, copy_subtree(conn, id, *parent, copy_nm, std::nullopt));
    copy = c;
    HW_TRY(list, children_in_order(conn, *parent));
    std::int64_t before = 0;
    bool found = false;
    // Counts the entries ahead of the source and leaves out the copy, which is in the list by now.
    // With A, source, B, copy the count is 1, so position 2 puts the copy between the source and
    // B.
    for (const auto& e : list) {
      if (e == ChildEntry{kNode, id}) {
        found = true;
        break;
      }
      if (e != ChildEntry{kNode, copy}) ++before;
    }
    if (!found) return fail(AppError::not_found());
    return insert_child_at(conn, kNode, copy, *parent, before + 1);
  }));
  return copy;
}

Result<std::int64_t> copy_node_to(Connection& conn, std::int64_t id, std::int64_t target,
                                  std::optional<std::string_view> new_name) {
  // A copy obeys the rules of a move, so a node cannot be copied into its own subtree and a root
  // is refused here; copy_root_into handles that case.
  HW_CHECK(check_move_into(conn, id, target));
  HW_TRY(row, conn.query<std::optional<std::int64_t>, std::string>("SELECT parent_id, name FROM playlists WHERE id = ?1", id));
  if (row.empty()) return fail(AppError::not_found());
  auto& [parent, name] = row.front();
  std::string copy_nm;
  if (new_name && !text::trim(*new_name).empty()) {
    copy_nm = std::string(text::trim(*new_name));
  } else if (parent && *parent == target) {
    copy_nm = copy_name(name);
  } else {
    copy_nm = name;
  }
  return copy_subtree(conn, id, target, copy_nm, std::nullopt);
}

Result<std::int64_t> copy_root_into(Connection& conn, std::int64_t id, std::int64_t target) {
  HW_CHECK(require_node(conn, id));
  HW_CHECK(require_node(conn, target));
  HW_TRY(kind, kind_of(conn, id));
  if (kind != "root") return fail(invalid_tr("Nur Haupt-Playlists", "Main playlists only"));
  // One query gives the target's kind and the root above it. No row comes back if the target's
  // parents loop without reaching a root.
  HW_TRY(row, conn.query<std::string, std::int64_t>(
                     "WITH RECURSIVE up(id, parent_id) AS (\n"
                     "    SELECT id, parent_id FROM playlists WHERE id = ?1\n"
                     "    UNION\n"
                     "    SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id)\n"
                     "SELECT (SELECT kind FROM playlists WHERE id = ?1), id FROM up WHERE parent_id IS NULL",
                     target));
  if (row.empty()) return fail(AppError::not_found());
  auto& [target_kind, target_root] = row.front();
  if (target_kind == "complex") return fail(err_block_target());
  // The source is a root, so comparing it with the target's root is enough to exclude every place
  // inside it, the source itself included.
  if (target_root == id) return fail(err_into_itself());
  HW_TRY(has_block, subtree_has_complex(conn, id));
  if (has_block) {
    HW_TRY(blocked, in_block(conn, target));
    if (blocked) return fail(err_nested_blocks());
  }
  HW_TRY(pos, next_position(conn, target));
  HW_TRY(copy, copy_subtree(conn, id, target, std::nullopt, pos));
  // copy_nodes took over kind "root" together with course and semester. Below a parent the node
  // must be a section, and set_meta keeps course and semester on roots alone, so they are cleared.
  HW_CHECK(conn.execute("UPDATE playlists SET kind = 'section', course_id = NULL, semester = NULL\n WHERE id = ?1", copy));
  return copy;
}

// Inserts the copy right behind its item. Items and child sections share one sequence, so both
// tables are shifted: with the item at 2 and followers at 3 and 4, those move to 5 and 4
// respectively counted from the end, and the copy takes 3.
Result<std::int64_t> copy_item(Connection& conn, std::int64_t id) {
  HW_TRY(pos, item_position(conn, id));
  auto [node, s] = pos;
  HW_CHECK(conn.execute("UPDATE playlist_items SET sort_order = sort_order + 1\n"
                           " WHERE playlist_id = ?1 AND sort_order > ?2",
                           node, s));
  HW_CHECK(conn.execute("UPDATE playlists SET sort_order = sort_order + 1\n"
                           " WHERE parent_id = ?1 AND sort_order > ?2",
                           node, s));
  // The comparison above is strict, so the source still has its old number and adding 1 hits the
  // freed place.
  HW_CHECK(conn.execute("INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority)\n"
                           "SELECT playlist_id, question_id, sort_order + 1, peer_instruction, priority\n"
                           "  FROM playlist_items WHERE id = ?1",
                           id));
  return conn.last_insert_rowid();
}

Result<std::vector<std::int64_t>> copy_items_to(Connection& conn, std::span<const std::int64_t> items,
                                                std::int64_t target) {
  HW_CHECK(require_node(conn, target));
  HW_TRY(p, next_position(conn, target));
  std::vector<std::int64_t> out;
  for (std::int64_t item : items) {
    // The position counts up locally, so the copies are appended in the order given. An id listed
    // twice is copied twice, and an unknown one ends the call with not_found.
    HW_TRY(n, conn.execute("INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority)\n"
                              "SELECT ?2, question_id, ?3, peer_instruction, priority FROM playlist_items WHERE id = ?1",
                              item, target, p));
    if (n == 0) return fail(AppError::not_found());
    out.push_back(conn.last_insert_rowid());
    ++p;
  }
  return out;
}

// ---- Items ------------------------------------------------------------------------------------

Result<std::int64_t> append_item(Connection& conn, std::int64_t node, std::int64_t question) {
  HW_CHECK(require_node(conn, node));
  HW_CHECK(require_row(conn, "questions", question));
  HW_TRY(p, next_position(conn, node));
  HW_CHECK(conn.execute("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                           node, question, p));
  return conn.last_insert_rowid();
}

Result<void> append_item_once(Connection& conn, std::int64_t node, std::span<const std::int64_t> questions) {
  HW_CHECK(require_node(conn, node));
  for (std::int64_t q : questions) {
    HW_CHECK(require_row(conn, "questions", q));
    // Asked anew for each question, because one that is already present is skipped and uses up no
    // position.
    HW_TRY(p, next_position(conn, node));
    // The test and the insert are one statement, so a question repeated in the input is also added
    // just once. Only items directly in this node count, not those in its subsections.
    HW_CHECK(conn.execute("INSERT INTO playlist_items (playlist_id, question_id, sort_order)\n"
                             "SELECT ?1, ?2, ?3\n"
                             " WHERE NOT EXISTS (SELECT 1 FROM playlist_items\n"
                             "                    WHERE playlist_id = ?1 AND question_id = ?2)",
                             node, q, p));
  }
  return {};
}

// Searches the direct children of the root above `node`, not those of the node itself. The
// preferred name wins over the others, which are tried in their order; among equal names the
// lowest id is taken. If nothing matches, a section with the preferred name is created under the
// root.
Result<std::int64_t> child_section_by_name(Connection& conn, std::int64_t node, std::string_view preferred,
                                           std::span<const std::string> others) {
  HW_TRY(root, root_of(conn, node));
  if (!root) return fail(AppError::db(SQLITE_NOTFOUND, "playlist node " + util::decimal(node) + " does not exist"));
  auto find = [&](std::string_view name) {
    return conn.query_value<std::int64_t>("SELECT id FROM playlists WHERE parent_id = ?1 AND name = ?2 ORDER BY id LIMIT 1",
                                          *root, name);
  };
  {
    HW_TRY(hit, find(preferred));
    if (hit) return *hit;
  }
  for (const auto& name : others) {
    HW_TRY(hit, find(name));
    if (hit) return *hit;
  }
  return create_node(conn, *root, preferred);
}

Result<void> set_priority(Connection& conn, std::span<const std::int64_t> ids, std::int64_t priority) {
  if (priority < 1 || priority > 3) return fail(invalid_tr("Priorität muss 1, 2 oder 3 sein", "Priority must be 1, 2 or 3"));
  // An id without a row changes nothing and raises no error, unlike in the functions for single
  // items.
  for (std::int64_t id : ids) HW_CHECK(conn.execute("UPDATE playlist_items SET priority = ?2 WHERE id = ?1", id, priority));
  return {};
}

Result<void> set_peer_instruction(Connection& conn, std::int64_t item, bool on) {
  // The conditions apply to switching on; switching off needs no more than an existing item, which
  // the row count of the update confirms.
  if (on) {
    HW_TRY(row, conn.query<std::string, std::string>(
                       "SELECT q.qtype, p.kind FROM playlist_items i\n"
                       "  JOIN questions q ON q.id = i.question_id\n"
                       "  JOIN playlists p ON p.id = i.playlist_id\n"
                       " WHERE i.id = ?1",
                       item));
    if (row.empty()) return fail(AppError::not_found());
    auto& [qtype, kind] = row.front();
    if (!question::is_keyed_choice(qtype)) {
      return fail(invalid_tr("Peer Instruction gibt es nur für Multiple-Choice-Fragen",
                             "Peer instruction is only available for multiple-choice questions"));
    }
    if (kind == "complex") {
      return fail(invalid_tr("Peer Instruction gibt es nicht für Fragen in einem Fragenblock",
                             "Peer instruction is not available for questions in a question block"));
    }
  }
  HW_TRY(n, conn.execute("UPDATE playlist_items SET peer_instruction = ?2 WHERE id = ?1", item, on ? 1 : 0));
  if (n == 0) return fail(AppError::not_found());
  return {};
}

Result<std::int64_t> replace_with_new(Connection& conn, std::int64_t item,
                                      const std::function<Result<std::int64_t>(Connection&)>& insert_question) {
  // A savepoint, not BEGIN: the command runs inside the caller's savepoint already.
  return in_savepoint(conn, "hw_replace_with_new", [&]() -> Result<std::int64_t> {
    // The item is looked up before the callback runs, so no question is created for an item that
    // does not exist.
    HW_TRY(n, conn.query_value<std::int64_t>("SELECT 1 FROM playlist_items WHERE id = ?1", item));
    if (!n) return fail(AppError::not_found());
    HW_TRY(q, insert_question(conn));
    // The item row stays and merely points to the new question, so its position, priority and peer
    // instruction setting are kept, as are references to its id.
    HW_CHECK(conn.execute("UPDATE playlist_items SET question_id = ?2 WHERE id = ?1", item, q));
    return q;
  });
}

}  // namespace hw::store::playlists
