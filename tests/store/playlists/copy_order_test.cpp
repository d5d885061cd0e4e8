// Ordering inside a node and copying: positions, ties and gaps, names and variants.
#include "fixture.hpp"

namespace hw::testing {
namespace {

using CopyOrder = PlaylistFixture;

// Both helpers spell one entry the way children() prints it: "i" for an item or "n" for a node,
// then id, "@" and position, so item 7 at 0 is "i7@0". Entries are joined by one space.
std::string I(std::int64_t id, int pos) { return "i" + std::to_string(id) + "@" + std::to_string(pos); }
std::string N(std::int64_t id, int pos) { return "n" + std::to_string(id) + "@" + std::to_string(pos); }

TEST_F(CopyOrder, PlaceCountsAmongTheOthersAndClamps) {
  auto r = root("R");
  auto q = question("q");
  std::vector<std::int64_t> it;
  for (int k = 0; k < 5; ++k) it.push_back(item(r, q));
  // The index counts the siblings without the moved item. Taking it[0] out leaves it[1], it[2],
  // it[3], it[4], and index 2 puts it between it[2] and it[3]. The whole node is then numbered 0
  // to 4 again.
  ASSERT_TRUE(store::playlist_item_place(*store_, it[0], r, 2));
  EXPECT_EQ(children(r), I(it[1], 0) + " " + I(it[2], 1) + " " + I(it[0], 2) + " " + I(it[3], 3) + " " + I(it[4], 4));
  ASSERT_TRUE(store::playlist_item_place(*store_, it[4], r, -5));
  // A negative index ends up at 0. The prefix comparison looks only at the first entry, since the
  // order of the rest was settled above.
  EXPECT_EQ(children(r).substr(0, I(it[4], 0).size()), I(it[4], 0));
  ASSERT_TRUE(store::playlist_item_place(*store_, it[4], r, pl::kAppend));
  // With five items in the node, the last position is 4.
  EXPECT_TRUE(children(r).ends_with(I(it[4], 4)));

  // Onto a missing node: not found, nothing moves.
  auto before = children(r);
  EXPECT_EQ(store::playlist_item_place(*store_, it[1], 9999, 0).error().code(), ErrorCode::not_found);
  EXPECT_EQ(children(r), before);
}

TEST_F(CopyOrder, TiesListItemsFirstThenIds) {
  auto r = root("R");
  auto q = question("q");
  auto s = section(r, "S");
  // The section is created before both items and then put on their position, so creation order
  // alone would list it first.
  set_sort(s, 2);
  auto a = item(r, q, 2);
  auto b = item(r, q, 2);
  auto order = locked([&](store::Connection& c) { return pl::children_in_order(c, r); });
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, (std::vector<pl::ChildEntry>{{pl::kItem, a}, {pl::kItem, b}, {pl::kNode, s}}));
  auto next = locked([&](store::Connection& c) { return pl::next_position(c, r); });
  // All three children share position 2, and the next position lies one past it.
  EXPECT_EQ(*next, 3);
}

TEST_F(CopyOrder, MoveSwapAndTheirFailures) {
  auto r = root("R");
  auto t = section(r, "T");
  auto q = question("q");
  auto a = item(r, q);
  auto b = item(r, q);
  auto c = item(r, q);
  item(t, q, 4);
  // The missing id stands between two valid ones, so a move that works through the list and stops
  // at the error would already have taken a along.
  const std::int64_t ids[] = {a, 9999, b};
  // One missing item moves none of them.
  EXPECT_EQ(store::playlist_items_move(*store_, ids, t).error().code(), ErrorCode::not_found);
  EXPECT_EQ(integer("SELECT playlist_id FROM playlist_items WHERE id = ?1", a), r);
  // Section T was created first and holds position 0, which is why a sits at 1, b at 2 and c at 3.
  EXPECT_EQ(integer("SELECT sort_order FROM playlist_items WHERE id = ?1", a), 1);
  EXPECT_EQ(integer("SELECT playlist_id FROM playlist_items WHERE id = ?1", b), r);

  auto other = item(t, q);
  auto swap = store::playlist_item_swap(*store_, b, other);
  ASSERT_FALSE(swap);
  EXPECT_EQ(msg(swap.error()), "Nur Einträge desselben Knotens tauschen");
  // Both positions are read before the swap, because afterwards the rows no longer show what they
  // held.
  auto pb = integer("SELECT sort_order FROM playlist_items WHERE id = ?1", b);
  auto pc = integer("SELECT sort_order FROM playlist_items WHERE id = ?1", c);
  ASSERT_TRUE(store::playlist_item_swap(*store_, b, c));
  EXPECT_EQ(integer("SELECT sort_order FROM playlist_items WHERE id = ?1", b), pc);
  EXPECT_EQ(integer("SELECT sort_order FROM playlist_items WHERE id = ?1", c), pb);
  // Swapping an item with itself counts as success, so callers need no check of their own for
  // equal ids.
  EXPECT_TRUE(store::playlist_item_swap(*store_, b, b));
}

TEST_F(CopyOrder, SubtreeCopyKeepsGapsAndTies) {
  auto r = root("R");
  auto s = section(r, "S");
  auto q1 = question("q1");
  auto q2 = question("q2");
  exec("UPDATE playlist_items SET peer_instruction = 0");
  auto a = item(s, q1, 0);
  auto b = item(s, q2, 5);
  auto inner = section(s, "Inner");
  // Puts the inner section on the same position as b. Together with the jump from 0 to 5 this
  // gives the copy both a gap and a tie to preserve.
  set_sort(inner, 5);
  auto c = item(inner, q1, 9);
  exec("UPDATE playlists SET skipped = 1, pool_n = 3, note = 'n' WHERE id = " + std::to_string(s));
  exec("UPDATE playlist_items SET priority = 3, peer_instruction = 1 WHERE id = " + std::to_string(b));
  // The target is the node's present parent, so the copy becomes a sibling of its source and needs
  // a name that differs from it.
  auto copy = store::playlist_node_copy_to(*store_, s, r, std::nullopt);
  ASSERT_TRUE(copy) << copy.error().message();
  // Describes a node's direct children without their ids, as a copy gets new ones. The first
  // column is 0 for items and 1 for nodes; the last packs question and priority into one number,
  // so question 2 with priority 3 gives 23. Priorities run from 1 to 3 and can't spill into the
  // question's digits.
  auto positions = [&](std::int64_t node) {
    auto rows = locked([&](store::Connection& cn) {
      return cn.query<std::int64_t, std::int64_t, std::int64_t>(
          "SELECT 0, sort_order, question_id * 10 + priority FROM playlist_items WHERE playlist_id = ?1 UNION ALL "
          "SELECT 1, sort_order, pool_n FROM playlists WHERE parent_id = ?1 ORDER BY 2, 1, 3",
          node);
    });
    return *rows;
  };
  EXPECT_EQ(positions(*copy), positions(s));
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", *copy), "S (Kopie)");
  // The skipped mark is reset on the copy, while the pool size set beside it is carried over.
  EXPECT_EQ(integer("SELECT skipped FROM playlists WHERE id = ?1", *copy), 0);
  EXPECT_EQ(integer("SELECT pool_n FROM playlists WHERE id = ?1", *copy), 3);
  auto inner_copy = integer("SELECT id FROM playlists WHERE parent_id = ?1", *copy);
  // Only the top node of a copied subtree gets the suffix; nodes below it keep their names.
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", inner_copy), "Inner");
  // The only item in the inner copy stays at 9 instead of being renumbered to 0.
  EXPECT_EQ(integer("SELECT sort_order FROM playlist_items WHERE playlist_id = ?1", inner_copy), 9);
  (void)a; (void)c;

  // Into another node the copy keeps the plain name.
  auto other = section(r, "Other");
  auto c2 = store::playlist_node_copy_to(*store_, inner, other, std::nullopt);
  ASSERT_TRUE(c2);
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", *c2), "Inner");
}

TEST_F(CopyOrder, CopyBesideItselfAndItemCopyShift) {
  auto r = root("R");
  auto q = question("q");
  auto x = item(r, q);
  auto s = section(r, "S");
  auto y = item(r, q);
  auto c = store::playlist_node_copy(*store_, s, std::nullopt);
  ASSERT_TRUE(c);
  // The copy goes directly behind its source: S is at 1, the copy takes 2, and y moves from 2 to
  // 3.
  EXPECT_EQ(children(r), I(x, 0) + " " + N(s, 1) + " " + N(*c, 2) + " " + I(y, 3));
  EXPECT_EQ(msg(store::playlist_node_copy(*store_, r, std::nullopt).error()),
            "Eine Haupt-Playlist wird über Duplizieren kopiert");

  auto r2 = root("R2");
  auto i0 = item(r2, q, 0);
  auto i2 = item(r2, q, 2);
  auto sec = section(r2, "Sec");
  set_sort(sec, 3);
  auto ic = store::playlist_item_copy(*store_, i2);
  ASSERT_TRUE(ic);
  // The copy takes 3, right after its source at 2, and pushes the section to 4. Items and nodes
  // share one numbering, so the shift must cover both tables. The gap at 1 stays open.
  EXPECT_EQ(children(r2), I(i0, 0) + " " + I(i2, 2) + " " + I(*ic, 3) + " " + N(sec, 4));
}

TEST_F(CopyOrder, DuplicateNamesAndVariants) {
  auto r = root("Statik");
  // Fills each column that a duplicate must not inherit; next_node_id points at the playlist
  // itself so that it is not null.
  exec("UPDATE playlists SET course_id = NULL, semester = 'WS', next_node_id = id, archived = 1, "
       "i18n_json = '{\"de\":{\"name\":\"Statik\"},\"en\":{\"name\":\"Statics\"},\"fr\":{\"name\":\"S\"}}' WHERE id = " +
       std::to_string(r));
  auto d = store::playlist_duplicate(*store_, r, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", *d), "Statik (Kopie)");
  // Each translation gets a suffix too: German "(Kopie)", English "(copy)", and French the English
  // form as well.
  EXPECT_EQ(text("SELECT i18n_json FROM playlists WHERE id = ?1", *d),
            R"j({"de":{"name":"Statik (Kopie)"},"en":{"name":"Statics (copy)"},"fr":{"name":"S (copy)"}})j");
  EXPECT_EQ(integer("SELECT semester IS NULL AND next_node_id IS NULL AND archived = 0 FROM playlists WHERE id = ?1", *d), 1);
  auto roots = store::playlist_roots(*store_);
  // The new duplicate is listed ahead of the other roots.
  EXPECT_EQ(roots->front().id, *d);

  // A name of one's own is trimmed and drops the source's translations, which would otherwise
  // still show the old name. A semester that is passed in is stored.
  auto own = store::playlist_duplicate(*store_, r, "  Eigene  ", std::nullopt, "SS");
  ASSERT_TRUE(own);
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", *own), "Eigene");
  EXPECT_EQ(text("SELECT i18n_json FROM playlists WHERE id = ?1", *own), "{}");
  EXPECT_EQ(text("SELECT semester FROM playlists WHERE id = ?1", *own), "SS");

  // Passing the source's exact name keeps its translations unchanged, without a suffix.
  auto same = store::playlist_duplicate(*store_, r, "Statik", std::nullopt, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_EQ(text("SELECT i18n_json FROM playlists WHERE id = ?1", *same),
            text("SELECT i18n_json FROM playlists WHERE id = ?1", r));
}

TEST_F(CopyOrder, RootCopyInto) {
  auto a = root("A");
  auto a_sec = section(a, "ASec");
  auto b = root("B");
  auto b_sec = section(b, "BSec");
  exec("UPDATE playlists SET semester = 'WS' WHERE id = " + std::to_string(a));
  // The target is a section beneath the source, not the source itself, so the check has to
  // consider the target's ancestors.
  EXPECT_EQ(msg(store::playlist_root_copy_into(*store_, a, a_sec).error()),
            "Eine Playlist lässt sich nicht in sich selbst einfügen");
  EXPECT_EQ(msg(store::playlist_root_copy_into(*store_, a_sec, b).error()), "Nur Haupt-Playlists");
  auto blk = block(b, "Blk");
  EXPECT_EQ(msg(store::playlist_root_copy_into(*store_, a, blk).error()),
            "Ein Fragenblock enthält nur Fragen, keine Abschnitte");
  auto c = store::playlist_root_copy_into(*store_, a, b_sec);
  ASSERT_TRUE(c);
  // The inserted copy is no longer a root: it becomes a section under the target and loses its
  // semester. The three conditions are folded into one value, 1 when all hold.
  EXPECT_EQ(integer("SELECT kind = 'section' AND semester IS NULL AND parent_id = ?1 FROM playlists WHERE id = " +
                      std::to_string(*c),
                  b_sec),
            1);
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", *c), "A");
}

TEST_F(CopyOrder, ItemSettings) {
  auto r = root("R");
  auto blk = block(r, "B");
  auto mc = question("mc", "mc_single");
  auto poll = question("p", "poll");
  auto i_mc = item(r, mc);
  // Uses the same question as the item before it, so the refusal below can only come from the
  // block.
  auto i_blk = item(blk, mc);
  auto i_poll = item(r, poll);
  EXPECT_TRUE(store::playlist_item_set_pi(*store_, i_mc, true));
  EXPECT_EQ(msg(store::playlist_item_set_pi(*store_, i_blk, true).error()),
            "Peer Instruction gibt es nicht für Fragen in einem Fragenblock");
  EXPECT_EQ(msg(store::playlist_item_set_pi(*store_, i_poll, true).error()),
            "Peer Instruction gibt es nur für Multiple-Choice-Fragen");
  // Switching the flag off is allowed for a question type that may not switch it on, but the item
  // must still exist.
  EXPECT_TRUE(store::playlist_item_set_pi(*store_, i_poll, false));
  EXPECT_EQ(store::playlist_item_set_pi(*store_, 9999, false).error().code(), ErrorCode::not_found);

  // Copies into a block carry the flag unexamined.
  const std::int64_t one[] = {i_mc};
  auto copied = store::playlist_items_copy_to(*store_, one, blk);
  ASSERT_TRUE(copied);
  EXPECT_EQ(integer("SELECT peer_instruction FROM playlist_items WHERE id = ?1", copied->front()), 1);

  const std::int64_t ids[] = {i_mc, 9999};
  // 0 and 4 are the nearest values outside the range.
  for (int bad : {0, 4}) EXPECT_EQ(msg(store::playlist_items_set_priority(*store_, ids, bad).error()), "Priorität muss 1, 2 oder 3 sein");
  // The unknown id is passed over and the other item is still updated, unlike a move, which fails
  // as a whole.
  EXPECT_TRUE(store::playlist_items_set_priority(*store_, ids, 3));
  EXPECT_EQ(integer("SELECT priority FROM playlist_items WHERE id = ?1", i_mc), 3);

  const std::int64_t twice[] = {poll, poll};
  auto n0 = integer("SELECT count(*) FROM playlist_items");
  ASSERT_TRUE(store::playlist_add_questions(*store_, r, twice, std::nullopt));
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items"), n0);  // already there
  // With true, questions already in the node are added again, and the repeated id in the list
  // counts twice, hence two more rows.
  ASSERT_TRUE(store::playlist_add_questions(*store_, r, twice, true));
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items"), n0 + 2);
  EXPECT_EQ(store::playlist_add_questions(*store_, 9999, twice, std::nullopt).error().code(), ErrorCode::not_found);

  // Replacing: a failing insert leaves nothing; a missing item rolls the new question back.
  auto refuse = [](store::Connection&) -> Result<std::int64_t> { return fail(AppError::invalid("nein")); };
  EXPECT_EQ(locked([&](store::Connection& c) { return pl::replace_with_new(c, i_mc, refuse); }).error().text(), "nein");
  auto nq = integer("SELECT count(*) FROM questions");
  auto insert = [](store::Connection& c) -> Result<std::int64_t> {
    auto n = c.execute("INSERT INTO questions (qtype, title, created_at, updated_at) VALUES ('open', 'neu', 'x', 'x')");
    if (!n) return fail(AppError::db(n.error()));
    return c.last_insert_rowid();
  };
  // The question count taken beforehand shows whether the row inserted by the callback was undone
  // along with the failed replacement.
  EXPECT_EQ(locked([&](store::Connection& c) { return pl::replace_with_new(c, 9999, insert); }).error().code(),
            ErrorCode::not_found);
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), nq);
  auto q = locked([&](store::Connection& c) { return pl::replace_with_new(c, i_mc, insert); });
  ASSERT_TRUE(q);
  // The item keeps its id and now points to the question the callback returned.
  EXPECT_EQ(integer("SELECT question_id FROM playlist_items WHERE id = ?1", i_mc), *q);
}

TEST_F(CopyOrder, InstantQuestionSectionIsFoundUnderAnyName) {
  auto r = root("R");
  auto s = section(r, "S");
  auto q = question("q");
  std::vector<std::string> names = {"Sofortfragen", "Instant questions"};
  auto a = store::instant_question_playlist_item(*store_, s, names, "Sofortfragen", q);
  auto b = store::instant_question_playlist_item(*store_, s, names, "Sofortfragen", q);
  // Starts from the root and passes the other name, yet must land in the section the earlier calls
  // use, because the whole list of names is searched.
  auto c = store::instant_question_playlist_item(*store_, r, names, "Instant questions", q);
  ASSERT_TRUE(a && b && c);
  auto node = integer("SELECT playlist_id FROM playlist_items WHERE id = ?1", *a);
  EXPECT_EQ(integer("SELECT playlist_id FROM playlist_items WHERE id = ?1", *c), node);
  // The section hangs under the root even though the first two calls started from S.
  EXPECT_EQ(integer("SELECT parent_id FROM playlists WHERE id = ?1", node), r);
  // The two children are S and a single section shared by all three calls.
  EXPECT_EQ(integer("SELECT count(*) FROM playlists WHERE parent_id = ?1", r), 2);
}

}  // namespace
}  // namespace hw::testing
