// The shared position sequence of a node's items and child nodes, and the item
// ordering edits.
#include <algorithm>

#include "i18n.hpp"
#include "store/core/pending.hpp"
#include "store/playlists/detail.hpp"
#include "store/playlists/playlists.hpp"

namespace hw::store::playlists {

// A missing id ends here as not_found, so require_published is asked only about a row that exists.
Result<void> require_node(Connection& conn, std::int64_t id) {
  HW_TRY(row, conn.query_value<std::int64_t>("SELECT id FROM playlists WHERE id = ?1", id));
  if (!row) return fail(AppError::not_found());
  return require_published(conn, "playlists", id);
}

// Takes the maximum over both tables because items and child nodes share one sequence. Items at 0
// and 1 with a child node at 4 give 5; for a node without children MAX is NULL and COALESCE gives
// 0.
Result<std::int64_t> next_position(Connection& conn, std::int64_t node) {
  HW_TRY(v, conn.query_value<std::int64_t>(
                   "SELECT COALESCE(MAX(s) + 1, 0) FROM (\n"
                   "    SELECT sort_order AS s FROM playlist_items WHERE playlist_id = ?1\n"
                   "    UNION ALL\n"
                   "    SELECT sort_order FROM playlists WHERE parent_id = ?1)",
                   node));
  return v.value_or(0);
}

// Under a parent the new node goes last, but a new main playlist goes first: with the lowest
// position at 0 it gets -1, so positions at the top level can be negative.
Result<std::int64_t> new_node_sort_order(Connection& conn, std::optional<std::int64_t> parent) {
  if (parent) return next_position(conn, *parent);
  HW_TRY(v, conn.query_value<std::int64_t>(
                   "SELECT COALESCE(MIN(sort_order) - 1, 0) FROM playlists WHERE parent_id IS NULL"));
  return v.value_or(0);
}

Result<std::vector<ChildEntry>> children_in_order(Connection& conn, std::int64_t node) {
  // The third column is there for the sort only; each row is read as kind and id.
  HW_TRY(rows, conn.query<std::int64_t, std::int64_t>(
                      "SELECT 0, id, sort_order FROM playlist_items WHERE playlist_id = ?1\n"
                      "UNION ALL\n"
                      "SELECT 1, id, sort_order FROM playlists WHERE parent_id = ?1\n"
                      "ORDER BY 3, 1, 2",
                      node));
  std::vector<ChildEntry> out;
  out.reserve(rows.size());
  for (auto& [k, id] : rows) out.push_back(ChildEntry{k != 0 ? kNode : kItem, id});
  return out;
}

// Renumbers the listed children from 0 without gaps and also sets their parent, so an entry that
// lay in another node moves here. Children left out of the list keep their old positions and could
// collide with the new ones.
Result<void> write_child_order(Connection& conn, std::int64_t parent, std::span<const ChildEntry> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    const char* sql = e.kind == kItem ? "UPDATE playlist_items SET playlist_id = ?2, sort_order = ?3 WHERE id = ?1"
                                      : "UPDATE playlists SET parent_id = ?2, sort_order = ?3 WHERE id = ?1";
    HW_CHECK(conn.execute(sql, e.id, parent, static_cast<std::int64_t>(i)));
  }
  return {};
}

namespace {
// Negative positions become 0 and anything past the end becomes size, so kAppend needs no special
// case.
std::size_t clamp_position(std::int64_t position, std::size_t size) {
  std::int64_t p = position > 0 ? position : 0;
  return static_cast<std::uint64_t>(p) < size ? static_cast<std::size_t>(p) : size;
}
}  // namespace

// The position counts the children without the moved one: in A, B, C, placing A at 1 gives B, A,
// C. An entry coming from another node is not in the list, so the erase removes nothing, and its
// old node keeps a gap.
Result<void> insert_child_at(Connection& conn, int kind, std::int64_t id, std::int64_t parent,
                             std::int64_t position) {
  HW_TRY(list, children_in_order(conn, parent));
  ChildEntry me{kind, id};
  std::erase(list, me);
  auto p = clamp_position(position, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(p), me);
  return write_child_order(conn, parent, list);
}

Result<std::pair<std::int64_t, std::int64_t>> item_position(Connection& conn, std::int64_t item) {
  HW_TRY(rows, conn.query<std::int64_t, std::int64_t>(
                      "SELECT playlist_id, sort_order FROM playlist_items WHERE id = ?1", item));
  if (rows.empty()) return fail(AppError::not_found());
  return std::pair{std::get<0>(rows.front()), std::get<1>(rows.front())};
}

Result<void> in_order_savepoint(Connection& conn, const std::function<Result<void>()>& steps) {
  return in_savepoint(conn, "hw_playlist", steps);
}

Result<void> item_place(Connection& conn, std::int64_t item, std::int64_t parent, std::int64_t position) {
  return in_order_savepoint(conn, [&]() -> Result<void> {
    HW_CHECK(require_node(conn, parent));
    // The renumbering ignores how many rows an UPDATE hits, so a missing item would otherwise pass
    // as success.
    HW_TRY(row, conn.query_value<std::int64_t>("SELECT id FROM playlist_items WHERE id = ?1", item));
    if (!row) return fail(AppError::not_found());
    return insert_child_at(conn, kItem, item, parent, position);
  });
}

Result<void> move_item_to(Connection& conn, std::span<const std::int64_t> items, std::int64_t target) {
  HW_CHECK(require_node(conn, target));
  // Read once, then counted up per item, which keeps the given order. Items already in the target
  // move to its end too.
  HW_TRY(p, next_position(conn, target));
  for (std::int64_t item : items) {
    HW_TRY(n, conn.execute("UPDATE playlist_items SET playlist_id = ?2, sort_order = ?3 WHERE id = ?1", item,
                              target, p));
    if (n == 0) return fail(AppError::not_found());
    ++p;
  }
  return {};
}

Result<void> swap_items(Connection& conn, std::int64_t a, std::int64_t b) {
  HW_TRY(pa, item_position(conn, a));
  HW_TRY(pb, item_position(conn, b));
  if (pa.first != pb.first) {
    return fail(AppError::invalid(
        std::string(i18n::tr("Nur Einträge desselben Knotens tauschen", "Only items of the same node can be swapped"))));
  }
  // Both positions were read before this write, so the second update still has the old position of
  // a.
  HW_CHECK(conn.execute("UPDATE playlist_items SET sort_order = ?2 WHERE id = ?1", a, pb.second));
  HW_CHECK(conn.execute("UPDATE playlist_items SET sort_order = ?2 WHERE id = ?1", b, pa.second));
  return {};
}

}  // namespace hw::store::playlists
