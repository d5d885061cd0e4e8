// Node editing: the nesting rules with their exact messages, variants, pools, markers,
// ungrouping and deletion.
#include "fixture.hpp"

namespace hw::testing {
namespace {

using Edit = PlaylistFixture;

// Each refused operation is stored as a lambda and run later in table order, all against the one
// tree built here. Every refusal must carry the code invalid and the exact German text, and must
// leave the tree as it was. Because the cases share the tree, an operation that wrongly succeeded
// would also disturb the cases after it.
TEST_F(Edit, NestingRulesRefuseWithTheirMessages) {
  auto r1 = root("R1");
  auto r2 = root("R2");
  auto sec = section(r1, "S");
  auto child = section(sec, "Child");
  auto blk = block(r1, "B");
  // The holder is a plain section that contains a block. Moving it into a section that lies inside
  // another block would nest the blocks indirectly, so the rule has to look at the descendants of
  // the moved node and not only at its own kind.
  auto inner_blk_holder = section(r2, "Holder");
  auto blk2 = block(inner_blk_holder, "B2");
  auto sec_in_block = section(blk, "InBlock");  // creating under a block is not refused

  // The lambdas capture the ids by reference and run only in the loop below, so the ids must stay
  // alive and unchanged until then. The field what labels the failing row in the test output.
  struct Case {
    const char* what;
    std::function<Result<void>()> op;
    std::string message;
  };
  // Some targets break a rule at one remove: child lies below sec, and sec_in_block is a section
  // whose parent is the block. The two pool values, -1 and 501, sit directly outside the allowed
  // range of 0 to 500.
  std::vector<Case> cases = {
      {"root under a node", [&] { return store::playlist_move(*store_, r1, r2, 0); },
       "Eine Haupt-Playlist kann nicht untergeordnet werden"},
      {"section to the top", [&] { return store::playlist_move(*store_, sec, std::nullopt, 0); },
       "Nur Haupt-Playlists liegen auf oberster Ebene"},
      {"into its own child", [&] { return store::playlist_move(*store_, sec, child, 0); },
       "Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden"},
      {"into itself", [&] { return store::playlist_move(*store_, sec, sec, 0); },
       "Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden"},
      {"block into a section in a block", [&] { return store::playlist_move(*store_, inner_blk_holder, sec_in_block, 0); },
       "Fragenblöcke lassen sich nicht verschachteln"},
      {"move_to a root", [&] { return store::playlist_node_move_to(*store_, r2, sec); },
       "Eine Haupt-Playlist lässt sich nicht in eine andere einordnen"},
      {"move_to a block", [&] { return store::playlist_node_move_to(*store_, child, blk); },
       "Ein Fragenblock enthält nur Fragen, keine Abschnitte"},
      {"move_to own subtree", [&] { return store::playlist_node_move_to(*store_, sec, child); },
       "Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden"},
      {"block under a block's section", [&] { return store::playlist_node_move_to(*store_, blk2, sec_in_block); },
       "Fragenblöcke lassen sich nicht verschachteln"},
      {"block inside a block", [&] { return store::playlist_set_complex(*store_, sec_in_block, true, {}, {}, "{}"); },
       "Fragenblöcke lassen sich nicht verschachteln"},
      {"section holding a block", [&] { return store::playlist_set_complex(*store_, inner_blk_holder, true, {}, {}, "{}"); },
       "Fragenblöcke lassen sich nicht verschachteln"},
      {"ungroup a root", [&] { return store::playlist_ungroup(*store_, r1); },
       "Eine Haupt-Playlist lässt sich nicht auflösen"},
      {"pool 501", [&] { return store::playlist_set_pool(*store_, sec, 501); },
       "Die Poolgröße liegt zwischen 0 und 500"},
      {"pool -1", [&] { return store::playlist_set_pool(*store_, sec, -1); },
       "Die Poolgröße liegt zwischen 0 und 500"},
      {"marker in another playlist", [&] { return store::playlist_set_next(*store_, r1, inner_blk_holder, std::nullopt); },
       "Die Marke muss in derselben Playlist liegen"},
      {"blank rename", [&] { return store::playlist_rename(*store_, sec, "  ", std::nullopt); },
       "Der Name darf nicht leer sein"},
  };
  // The snapshot is taken after the whole setup and covers the four parents that the cases move
  // nodes from or to. It holds ids and positions, so a refusal that had already renumbered
  // siblings would show as a difference.
  auto before = children(r1) + "|" + children(r2) + "|" + children(sec) + "|" + children(blk);
  for (const auto& c : cases) {
    auto r = c.op();
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code(), ErrorCode::invalid) << c.what;
    EXPECT_EQ(msg(r.error()), c.message) << c.what;
  }
  EXPECT_EQ(before, children(r1) + "|" + children(r2) + "|" + children(sec) + "|" + children(blk));

  // The "move_to a block" case is repeated after the switch, so the same rule has to answer with
  // its English wording. The German comparisons must therefore stay above this line.
  i18n::set_language("en");
  auto r = store::playlist_node_move_to(*store_, child, blk);
  ASSERT_FALSE(r);
  EXPECT_EQ(msg(r.error()), "A question block holds only questions, not sections");
}

// These calls name either a node of the wrong kind or an id with no row. Both are reported as
// not_found, unlike the broken nesting rules, which are reported as invalid.
TEST_F(Edit, NotFoundCases) {
  auto r = root("R");
  auto blk = block(r, "B");
  auto sec = section(r, "S");
  // The size 3 is within range, so the refusal comes from the kind of node: neither a block nor a
  // main playlist takes a pool size.
  EXPECT_EQ(store::playlist_set_pool(*store_, blk, 3).error().code(), ErrorCode::not_found);
  EXPECT_EQ(store::playlist_set_pool(*store_, r, 3).error().code(), ErrorCode::not_found);
  // Both ends of the range are accepted on a section, 500 as well as 0.
  EXPECT_TRUE(store::playlist_set_pool(*store_, sec, 500));
  EXPECT_TRUE(store::playlist_set_pool(*store_, sec, 0));
  // A main playlist passes the nesting checks and then changes no row.
  auto plain = root("Plain");
  EXPECT_EQ(store::playlist_set_complex(*store_, plain, true, {}, {}, "{}").error().code(), ErrorCode::not_found);
  // The section exists, yet archiving it or setting its meta data gives not_found, because the
  // lookup does not match a node that is a section.
  EXPECT_EQ(store::playlist_set_archived(*store_, sec, true).error().code(), ErrorCode::not_found);
  EXPECT_EQ(store::playlist_set_meta(*store_, sec, {}, {}, {}).error().code(), ErrorCode::not_found);
  EXPECT_EQ(store::playlist_create(*store_, 9999, "x").error().code(), ErrorCode::not_found);
  EXPECT_EQ(store::playlist_rename(*store_, 9999, "x", std::nullopt).error().code(), ErrorCode::not_found);
  // A marker naming a node that does not exist is a database error.
  EXPECT_EQ(store::playlist_set_next(*store_, r, 9999, std::nullopt).error().code(), ErrorCode::db);
}

// New main playlists go in front and new sections go to the end. A gets position 0, B gets -1 and
// is therefore listed first. The section in A follows the item at position 7 and gets 8, so items
// and sections count in one shared order.
TEST_F(Edit, CreatePlacesRootsOnTopAndSectionsAtTheEnd) {
  auto a = root("A");
  EXPECT_EQ(integer("SELECT sort_order FROM playlists WHERE id = ?1", a), 0);
  auto b = root("  B  ");
  // The name was passed with blanks on both sides and is stored without them.
  EXPECT_EQ(text("SELECT name FROM playlists WHERE id = ?1", b), "B");
  EXPECT_EQ(integer("SELECT sort_order FROM playlists WHERE id = ?1", b), -1);
  auto q = question("q");
  item(a, q, 7);
  auto s = section(a, "S");
  EXPECT_EQ(integer("SELECT sort_order FROM playlists WHERE id = ?1", s), 8);
  auto roots = store::playlist_roots(*store_);
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].id, b);
}

// The variants live in i18n_json beside other fields such as preamble_md. A rename may change only
// the names in it and has to leave those other fields alone.
TEST_F(Edit, RenameMergesNameVariants) {
  auto r = root("R");
  exec("UPDATE playlists SET i18n_json = '{\"de\":{\"preamble_md\":\"P\"},\"fr\":{\"name\":\"Nom\"}}' WHERE id = " +
       std::to_string(r));
  // The English name is added. The blank French name removes the stored one, and since nothing
  // else is left under fr, the whole entry goes. The German preamble stays.
  ASSERT_TRUE(store::playlist_rename(*store_, r, "Neu", R"({"en":{"name":"New"},"fr":{"name":"  "}})"));
  EXPECT_EQ(text("SELECT i18n_json FROM playlists WHERE id = ?1", r), R"({"de":{"preamble_md":"P"},"en":{"name":"New"}})");

  exec("UPDATE playlists SET i18n_json = '{\"de\":{\"name\":\"D\"},\"en\":{\"name\":\"E\"},\"fr\":{\"name\":\"F\",\"preamble_md\":\"x\"}}' WHERE id = " +
       std::to_string(r));
  // Without a variants argument the English name survives, while the German and French names are
  // dropped. The entry de is then empty and disappears, whereas fr stays because it still holds a
  // preamble.
  ASSERT_TRUE(store::playlist_rename(*store_, r, "Neu", std::nullopt));
  EXPECT_EQ(text("SELECT i18n_json FROM playlists WHERE id = ?1", r), R"({"en":{"name":"E"},"fr":{"preamble_md":"x"}})");

  // A variant with a key other than the name, here title, is refused as invalid instead of being
  // stored or ignored.
  auto bad = store::playlist_rename(*store_, r, "Neu", R"({"en":{"title":"x"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), ErrorCode::invalid);
}

TEST_F(Edit, HasEnglishName) {
  struct Case {
    const char* json;
    bool want;
  } cases[] = {{"{}", false}, {R"({"en":{}})", false}, {R"({"en":{"name":" \u3000"}})", false},
               {"not json", false}, {R"({"en":{"name":"Hi"}})", true}, {R"({"en":"Hi"})", false}};
  for (const auto& c : cases) EXPECT_EQ(pl::has_en_name(c.json), c.want) << c.json;
}

// The section starts between the two items. Moving it to index 0 renumbers items and sections
// together, which gives the section 0, the first item 1 and the second item 2.
TEST_F(Edit, MoveRenumbersAndRootsReorder) {
  auto r = root("R");
  auto q = question("q");
  auto i0 = item(r, q);
  auto s = section(r, "S");
  auto i1 = item(r, q);
  ASSERT_TRUE(store::playlist_move(*store_, s, r, 0));
  EXPECT_EQ(children(r), "n" + std::to_string(s) + "@0 i" + std::to_string(i0) + "@1 i" + std::to_string(i1) + "@2");

  auto r2 = root("R2");
  auto r3 = root("R3");  // order now r3, r2, r
  // An index past the end means the last place: from the order r3, r2, r the move to 99 gives r2,
  // r, r3.
  ASSERT_TRUE(store::playlist_move(*store_, r3, std::nullopt, 99));
  auto roots = store::playlist_roots(*store_);
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 3u);
  EXPECT_EQ((*roots)[0].id, r2);
  EXPECT_EQ((*roots)[2].id, r3);

  // move_to appends after the last child whatever the positions
  auto t = section(r2, "T");
  item(r2, q, 40);
  // The playlist r2 holds T at 0 and an item at 40. The moved section gets 2, the number of
  // children before it, and not 41, so this path does not simply add one to the highest position
  // as creating a section does.
  ASSERT_TRUE(store::playlist_node_move_to(*store_, s, r2));
  EXPECT_EQ(integer("SELECT sort_order FROM playlists WHERE id = ?1", s), 2);
  (void)t;
}

// The children of the dissolved section take its place in their own order. The parent held x, s, y
// at 0, 1, 2; s is replaced by a, b and Inner at 1 to 3, which pushes y from 2 to 4. The section's
// own row is gone afterwards.
TEST_F(Edit, UngroupPutsChildrenInPlace) {
  auto r = root("R");
  auto q = question("q");
  auto x = item(r, q);
  auto s = section(r, "S");
  auto y = item(r, q);
  auto a = item(s, q);
  auto b = item(s, q);
  auto inner = section(s, "Inner");
  ASSERT_TRUE(store::playlist_ungroup(*store_, s));
  // Builds the same "i" or "n" plus id tokens that children() prints, so that the expected string
  // can be put together from the ids.
  auto id = [](char k, std::int64_t v) { return std::string(1, k) + std::to_string(v); };
  EXPECT_EQ(children(r), id('i', x) + "@0 " + id('i', a) + "@1 " + id('i', b) + "@2 " + id('n', inner) + "@3 " +
                             id('i', y) + "@4");
  EXPECT_EQ(integer("SELECT count(*) FROM playlists WHERE id = ?1", s), 0);
}

// Deleting a section that was already taught must not take the teaching record along. The session
// is tied to the section itself, its question has been opened and answered, and the root's marker
// points at the section, so every kind of reference is present when the row goes.
TEST_F(Edit, DeleteKeepsSessionTextsAndAnswers) {
  auto r = root("R");
  auto s = section(r, "Kapitel");
  auto q = question("q");
  auto it = item(s, q);
  auto ses = session(s);
  auto sq = run(ses, it, "datetime('now')");
  auto sp = participant(ses, "c1");
  answer(sq, sp, "{}");
  exec("UPDATE playlists SET next_node_id = " + std::to_string(s) + " WHERE id = " + std::to_string(r));
  ASSERT_TRUE(store::playlist_delete(*store_, s));
  // The fixture inserts the session without a playlist name, so the name has to be stored there by
  // the time the section is gone.
  EXPECT_EQ(text("SELECT playlist_name FROM sessions WHERE id = ?1", ses), "Kapitel");
  // The references from the session, the session question and the marker become NULL while the
  // rows that held them remain, and the answer is still counted.
  EXPECT_EQ(integer("SELECT playlist_id IS NULL FROM sessions WHERE id = ?1", ses), 1);
  EXPECT_EQ(integer("SELECT playlist_item_id IS NULL FROM session_questions WHERE id = ?1", sq), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 1);
  EXPECT_EQ(integer("SELECT next_node_id IS NULL FROM playlists WHERE id = ?1", r), 1);
  EXPECT_EQ(store::playlist_delete(*store_, s).error().code(), ErrorCode::not_found);
}

// The marker is stored on the main playlist. Clearing it through the section s empties the columns
// of r, so the call has to find the main playlist above the node it is given.
TEST_F(Edit, NextMarkerSetAndClear) {
  auto r = root("R");
  auto s = section(r, "S");
  auto it = item(s, question("q"));
  ASSERT_TRUE(store::playlist_set_next(*store_, r, s, it));
  EXPECT_EQ(integer("SELECT next_item_id FROM playlists WHERE id = ?1", r), it);
  ASSERT_TRUE(store::playlist_clear_next_marker(*store_, s));
  EXPECT_EQ(integer("SELECT next_node_id IS NULL AND next_item_id IS NULL FROM playlists WHERE id = ?1", r), 1);
  ASSERT_TRUE(store::playlist_set_next(*store_, r, s, std::nullopt));
  // Setting the marker with neither a node nor an item is a second way to clear it.
  ASSERT_TRUE(store::playlist_set_next(*store_, r, std::nullopt, std::nullopt));
  EXPECT_EQ(integer("SELECT next_node_id IS NULL FROM playlists WHERE id = ?1", r), 1);
  // Clearing for an id without a row counts as success, since there is no marker to remove.
  EXPECT_TRUE(store::playlist_clear_next_marker(*store_, 9999));
}

// The topic holds two free questions, an archived one, two questions of one scenario, an active
// subtopic and an archived one. Including it must build a matching section in which the scenario
// becomes a block and archived entries are left out.
TEST_F(Edit, IncludeTopicBundlesScenarios) {
  auto t = topic("Mechanik");
  auto sub = topic("Kinematik", t, 0);
  topic("Alt", t, 1, 1);
  auto x = scenario("Fall X", t);
  auto q1 = question("q1", "open", t, 0);
  auto q2 = question("q2", "open", t, 0);
  question("q3", "open", t, 1, 1);
  auto sx1 = question("x1", "open", t, 2, 0, x);
  auto sx2 = question("x2", "open", t, 3, 0, x);
  auto qs = question("s1", "open", sub, 0);
  auto r = root("R");
  // Passing no choice bundles the scenario's questions into a block; the later call with false
  // leaves them as plain items.
  auto sec = store::playlist_include_topic(*store_, r, t, std::nullopt);
  ASSERT_TRUE(sec) << sec.error().message();
  auto tree = store::playlist_tree(*store_, *sec);
  ASSERT_TRUE(tree);
  // Section: q1, q2, then block X, then subtopic section; the archived subtopic is left out.
  ASSERT_EQ(tree->nodes.size(), 3u);
  EXPECT_EQ(tree->nodes[0].name, "Mechanik");
  EXPECT_EQ(tree->nodes[0].topic_id, t);
  std::vector<std::pair<std::string, std::int64_t>> kids;
  for (const auto& n : tree->nodes)
    if (n.parent_id == *sec) kids.emplace_back(n.kind + ":" + n.name, n.sort_order);
  // The two direct items hold positions 0 and 1, so the block follows at 2 and the subtopic's
  // section at 3.
  EXPECT_EQ(kids, (std::vector<std::pair<std::string, std::int64_t>>{{"complex:Fall X", 2}, {"section:Kinematik", 3}}));
  std::vector<std::int64_t> direct, in_block;
  for (const auto& it : tree->items) {
    // Items outside the section itself are gathered from both child nodes together: x1 and x2 from
    // the block and s1 from the subtopic make the three expected below.
    if (it.playlist_id == *sec) direct.push_back(it.question_id);
    else if (it.playlist_id == tree->nodes[1].id || it.playlist_id == tree->nodes[2].id) in_block.push_back(it.question_id);
  }
  EXPECT_EQ(direct, (std::vector<std::int64_t>{q1, q2}));
  EXPECT_EQ(in_block.size(), 3u);

  auto flat = store::playlist_include_topic(*store_, r, t, false);
  ASSERT_TRUE(flat);
  // Without bundling q1, q2, x1 and x2 lie directly in the new section, which makes four. The
  // archived q3 is missing and s1 is not a direct item of this section.
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_items WHERE playlist_id = ?1", *flat), 4);
  EXPECT_EQ(integer("SELECT count(*) FROM playlists WHERE parent_id = ?1 AND kind = 'complex'", *flat), 0);
  EXPECT_EQ(store::playlist_include_topic(*store_, 9999, t, std::nullopt).error().code(), ErrorCode::not_found);
  (void)sx1; (void)sx2; (void)qs;
}

}  // namespace
}  // namespace hw::testing
