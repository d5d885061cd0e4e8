// Trees that the editing rules never produce but a damaged or foreign file may hold: a
// section that is its own ancestor and chains far deeper than any lecturer nests. Every
// operation returns (a result or a refusal) instead of spinning or crashing, and the
// editing operations keep new trees within the nesting limit.
#include "fixture.hpp"

namespace hw::testing {
namespace {

class Damaged : public PlaylistFixture {
 protected:
  // `n` sections in a chain below `parent`, each the only child of the one before;
  // returns the deepest.
  std::int64_t chain(std::int64_t parent, int n) {
    auto base = integer("SELECT max(id) FROM playlists");
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
         ")\nINSERT INTO playlists (id, parent_id, kind, name, sort_order)\n"
         "SELECT " + std::to_string(base) + " + i, CASE i WHEN 1 THEN " + std::to_string(parent) + " ELSE " +
         std::to_string(base) + " + i - 1 END, 'section', 'L' || i, 0 FROM k");
    return base + n;
  }
};

TEST_F(Damaged, ASectionThatIsItsOwnAncestorNeverHangsTheStore) {
  auto r = root("R");
  auto a = section(r, "A");
  auto b = section(a, "B");
  auto q = question("q");
  auto i = item(b, q);
  auto other = section(r, "Other");
  // B is a block, so that its unit texts walk up through the loop.
  exec("UPDATE playlists SET kind = 'complex' WHERE id = " + std::to_string(b));
  // A becomes the child of its own child: A and B no longer reach the root.
  exec("UPDATE playlists SET parent_id = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
  auto s = session(a);

  EXPECT_TRUE(store::playlist_tree(*store_, a).has_value());
  EXPECT_TRUE(store::playlist_node_info(*store_, a, std::nullopt).has_value());
  EXPECT_TRUE(store::playlist_note_targets(*store_, a).has_value());
  std::int64_t items[] = {i};
  EXPECT_TRUE(store::playlist_unit_texts(*store_, items).has_value());
  EXPECT_TRUE(store::playlist_clear_next_marker(*store_, a).has_value());
  EXPECT_TRUE(store::playlist_print_data(*store_, a, std::nullopt).has_value());
  EXPECT_TRUE(store::playlist_roots(*store_).has_value());
  EXPECT_TRUE(store::playlist_nodes_all(*store_).has_value());
  auto next = store::session_next_playlist_entries(*store_, s);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_FALSE(next->has_value());

  // Copying or moving into the loop is refused; moving a healthy node there too.
  EXPECT_FALSE(store::playlist_node_copy(*store_, b, std::nullopt).has_value());
  EXPECT_FALSE(store::playlist_node_copy_to(*store_, a, other, std::nullopt).has_value());
  EXPECT_FALSE(store::playlist_node_move_to(*store_, other, b).has_value());

  // The loop can be deleted, and takes its item along.
  ASSERT_TRUE(store::playlist_delete(*store_, a).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM playlists WHERE id IN (?1, " + std::to_string(b) + ")", a), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items WHERE id = ?1", i), 0);
}

TEST_F(Damaged, FarTooDeepChainsAreReadWithoutCrashing) {
  auto r = root("R");
  auto deepest = chain(r, 100000);
  auto q = question("q");
  auto i = item(deepest, q);
  auto s = session(r);

  auto next = store::session_next_playlist_entries(*store_, s);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((*next)->item_ids, std::vector<std::int64_t>{i});
  auto tree = store::playlist_tree(*store_, r);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->nodes.size(), 100001u);
  auto info = store::playlist_node_info(*store_, deepest, std::nullopt);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->root_id, r);
  EXPECT_TRUE(info->path.starts_with("R \u203A L1 \u203A L2 \u203A ")) << info->path.substr(0, 40);
}

// Past SQLite's limit of 1,000 nested trigger steps, which one cascading DELETE would hit.
TEST_F(Damaged, DeepChainsAreDeletedAndNotCopied) {
  auto r = root("R");
  auto deepest = chain(r, 2000);
  auto q = question("q");
  item(deepest, q);

  auto copy = store::playlist_duplicate(*store_, r, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(copy.has_value());
  EXPECT_NE(msg(copy.error()).find("64"), std::string::npos) << msg(copy.error());
  EXPECT_EQ(integer("SELECT count(*) FROM playlists"), 2001);

  ASSERT_TRUE(store::playlist_delete(*store_, r).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM playlists"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items"), 0);
}

TEST_F(Damaged, NestingStopsAtTheLimit) {
  auto r = root("R");
  // The root is level 1: 63 sections below it reach the limit.
  auto at_limit = chain(r, 63);
  auto refused = store::playlist_create(*store_, at_limit, "too deep");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(msg(refused.error()), "Playlists lassen sich höchstens 64 Ebenen tief verschachteln");
  auto one_above = integer("SELECT parent_id FROM playlists WHERE id = ?1", at_limit);
  EXPECT_TRUE(store::playlist_create(*store_, one_above, "fits").has_value());

  // A two-level subtree fits at level 62 but not at 63; copies are checked the same way.
  auto two = section(r, "two");
  section(two, "inner");
  auto level62 = integer("SELECT parent_id FROM playlists WHERE id = ?1", one_above);
  EXPECT_FALSE(store::playlist_node_move_to(*store_, two, one_above).has_value());
  EXPECT_FALSE(store::playlist_node_copy_to(*store_, two, one_above, std::nullopt).has_value());
  EXPECT_TRUE(store::playlist_node_copy_to(*store_, two, level62, std::nullopt).has_value());
  EXPECT_TRUE(store::playlist_node_move_to(*store_, two, level62).has_value());
}

}  // namespace
}  // namespace hw::testing
