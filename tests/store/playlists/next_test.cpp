// The next playlist entries of a session: blocks, pools across sessions, block
// boundaries, skipped nodes and what counts as used.
#include "fixture.hpp"

namespace hw::testing {
namespace {

// The tests imitate a lecture: next_items asks what the store offers and take records those items
// as session questions, which changes the next answer. Whether an item was opened matters, because
// an unopened one is passed over only in its own session.
class Next : public PlaylistFixture {
 protected:
  // An empty list stands for no further entry. A failed call also returns an empty list, but is
  // recorded as a test failure first.
  std::vector<std::int64_t> next_items(std::int64_t session_id) {
    auto r = store::session_next_playlist_entries(*store_, session_id);
    EXPECT_TRUE(r.has_value());
    if (!r || !*r) return {};
    return (*r)->item_ids;
  }
  // Puts the offered items into the session, opened or not.
  void take(std::int64_t session_id, const std::vector<std::int64_t>& items, bool open) {
    for (auto it : items) run(session_id, it, open ? "datetime('now')" : "NULL");
  }
};

// The session starts at the block itself, and all three of its questions come back as one entry.
// The peer instruction list holds question ids, not item ids, so the marked item i2 appears there
// as q2.
TEST_F(Next, BlockIsOneEntryAndPeerInstructionIsListed) {
  auto r = root("R");
  auto blk = block(r, "Block");
  auto q1 = question("a");
  auto q2 = question("b");
  auto q3 = question("c");
  auto i1 = item(blk, q1);
  auto i2 = item(blk, q2);
  auto i3 = item(blk, q3);
  exec("UPDATE playlist_items SET peer_instruction = 1 WHERE id = " + std::to_string(i2));
  auto s = session(blk);
  auto e = store::session_next_playlist_entries(*store_, s);
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((*e)->node_id, blk);
  EXPECT_EQ((*e)->node_name, "Block");
  EXPECT_EQ((*e)->item_ids, (std::vector<std::int64_t>{i1, i2, i3}));
  EXPECT_EQ((*e)->question_ids, (std::vector<std::int64_t>{q1, q2, q3}));
  EXPECT_EQ((*e)->pi_question_ids, (std::vector<std::int64_t>{q2}));
}

// Of five questions each session gets at most two. The first takes items 0 and 1, the second 2 and
// 3, and the third only item 4, because the rest were opened in earlier sessions.
TEST_F(Next, PoolLimitsEachSession) {
  auto r = root("R");
  auto pool = section(r, "Pool");
  ASSERT_TRUE(store::playlist_set_pool(*store_, pool, 2));
  std::vector<std::int64_t> it;
  for (int k = 0; k < 5; ++k) it.push_back(item(pool, question("q" + std::to_string(k))));
  auto after = section(r, "After");
  auto tail = item(after, question("tail"));

  auto s1 = session(r);
  EXPECT_EQ(next_items(s1), (std::vector<std::int64_t>{it[0], it[1]}));
  // The items are taken as opened; otherwise the second session would be offered the same two
  // again.
  take(s1, {it[0], it[1]}, true);
  EXPECT_EQ(next_items(s1), (std::vector<std::int64_t>{tail}));  // the pool's room is used up

  auto s2 = session(r);
  EXPECT_EQ(next_items(s2), (std::vector<std::int64_t>{it[2], it[3]}));
  take(s2, {it[2], it[3]}, true);
  auto s3 = session(r);
  EXPECT_EQ(next_items(s3), (std::vector<std::int64_t>{it[4]}));
}

// The section holds a at 0, the child X at 1 and b at 2. Its direct items are not offered
// together, since X lies between them, so the entries are a, then x1 with x2, then b, and the
// fourth call finds nothing.
TEST_F(Next, ChildNodeCutsTheSectionsRun) {
  auto r = root("R");
  auto sec = section(r, "S");
  auto a = item(sec, question("a"), 0);
  auto x = section(sec, "X");
  set_sort(x, 1);
  auto x1 = item(x, question("x1"));
  auto x2 = item(x, question("x2"));
  auto b = item(sec, question("b"), 2);
  auto s = session(sec);
  std::vector<std::vector<std::int64_t>> seen;
  for (int k = 0; k < 4; ++k) {
    auto items = next_items(s);
    seen.push_back(items);
    // Items count as done for this session as soon as they are listed in it, even unopened.
    // Without this the loop would see a four times.
    take(s, items, false);  // in the session but not opened
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::int64_t>>{{a}, {x1, x2}, {b}, {}}));
}

// The item and the section both stand at position 1, so only the tie rule decides that the item is
// offered first.
TEST_F(Next, EqualPositionsPutTheItemFirst) {
  auto r = root("R");
  auto a = item(r, question("a"), 1);
  auto x = section(r, "X");
  set_sort(x, 1);
  item(x, question("x"));
  auto s = session(r);
  EXPECT_EQ(next_items(s), (std::vector<std::int64_t>{a}));
}

// Only the last item is left to offer, as every one before it has a different reason to be passed
// over. All of them are placed ahead of it, so a rule that failed would change the result.
TEST_F(Next, SkippedArchivedUsedAndExcludedArePassedOver) {
  auto r = root("R");
  exec("UPDATE playlists SET skipped = 1 WHERE id = " + std::to_string(r));  // the root is still walked
  auto skipped = section(r, "Skipped");
  auto deep = section(skipped, "Deep");
  item(deep, question("deep"));
  item(skipped, question("s"));
  // The mark on the parent also covers Deep, which is not marked itself.
  ASSERT_TRUE(store::playlist_set_skipped(*store_, skipped, true));
  auto archived = item(r, question("arch", "open", std::nullopt, 0, 1));
  auto used_elsewhere = item(r, question("used"));
  auto excluded = item(r, question("excluded"));
  auto fresh = item(r, question("fresh"));
  auto old = session(r);
  run(old, used_elsewhere, "datetime('now')");
  auto sq = run(old, excluded, "datetime('now')");
  // Excluding the question afterwards does not make its item fresh again, because it was still
  // opened in the older session.
  exec("UPDATE session_questions SET excluded_at = datetime('now') WHERE id = " + std::to_string(sq));
  auto s = session(r);
  EXPECT_EQ(next_items(s), (std::vector<std::int64_t>{fresh}));
  take(s, {fresh}, false);
  EXPECT_TRUE(next_items(s).empty());
  (void)archived;
}

// An unknown session and a session without a playlist both give a successful result that holds no
// entry, not an error.
TEST_F(Next, NoSessionOrNoPlaylistGivesNone) {
  auto none = store::session_next_playlist_entries(*store_, 9999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto s = session();
  auto e = store::session_next_playlist_entries(*store_, s);
  ASSERT_TRUE(e);
  EXPECT_FALSE(*e);
}

// The item a was opened twice and is listed once, while b is in the session but was never opened
// and is not listed.
TEST_F(Next, UsedItemsCountOpenedRunsOnly) {
  auto r = root("R");
  auto a = item(r, question("a"));
  auto b = item(r, question("b"));
  auto s = session(r);
  run(s, a, "datetime('now')");
  run(s, a, "datetime('now')");
  run(s, b);
  auto used = store::playlist_used_items(*store_, r);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, (std::vector<std::int64_t>{a}));
}

}  // namespace
}  // namespace hw::testing
