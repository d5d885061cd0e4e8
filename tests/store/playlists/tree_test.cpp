// The loaded tree with results and times, the main playlists' totals, note targets and
// the lookups for sessions and printing.
#include "fixture.hpp"
#include "store/papierkorb/papierkorb.hpp"

namespace hw::testing {
namespace {

using Tree = PlaylistFixture;

// Throws for an unknown id, so a missing item fails the test instead of comparing against a
// default. The reference points into the tree passed in and is valid only as long as that tree is.
const pl::PlaylistItem& find_item(const pl::PlaylistTreeData& t, std::int64_t id) {
  for (const auto& it : t.items)
    if (it.id == id) return it;
  throw std::runtime_error("no item");
}

// Each run first gets its own mean over its counted answers; score then takes the latest run and
// score_all the mean over the runs, however many answers each had.
TEST_F(Tree, ScoresWeighRunsEquallyAndTheLatestWins) {
  auto r = root("R");
  auto mc = question("mc", "mc_single", std::nullopt, 0, 0, std::nullopt, R"({"correct":["a"]})");
  auto poll = question("poll", "poll");
  auto i_mc = item(r, mc);
  auto i_poll = item(r, poll);
  auto s = session(r);
  auto p1 = participant(s, "c1");
  auto p2 = participant(s, "c2");
  auto plenum = participant(s, "plenum");
  // Earlier run: 0.5 (one right, one wrong); later run: 1.0, the plenum's wrong answer and
  // an excluded wrong answer not counted.
  auto early = run(s, i_mc, "'2026-01-01 10:00:00'", "'2026-01-01 10:01:00'");
  answer(early, p1, R"({"choice":"a"})");
  answer(early, p2, R"({"choice":"b"})");
  // This run lasts 30 seconds and the earlier one 60, so the latest time and the average time
  // differ below.
  auto late = run(s, i_mc, "'2026-01-02 10:00:00'", "'2026-01-02 10:00:30'");
  answer(late, p1, R"({"choice":"a"})");
  answer(late, plenum, R"({"choice":"b"})");
  answer(late, p2, R"({"choice":"b"})", "NULL", "datetime('now')");
  // A manual grade beats the automatic credit; the poll has no key, so only graded answers count.
  auto pr = run(s, i_poll, "'2026-01-01 09:00:00'", "'2026-01-01 09:00:00'");
  answer(pr, p1, R"({"choice":"x"})");
  auto tree = store::playlist_tree(*store_, r);
  ASSERT_TRUE(tree) << tree.error().message();
  const auto& m = find_item(*tree, i_mc);
  EXPECT_EQ(m.score, 100u);
  // (50 + 100) / 2 = 75. Pooling the three counted answers would give 67 instead, so the value
  // tells the two ways of averaging apart.
  EXPECT_EQ(m.score_all, 75u);
  EXPECT_EQ(m.score_runs, 2u);
  ASSERT_TRUE(m.used_time_s);
  EXPECT_NEAR(*m.used_time_s, 30.0, 0.01);
  // (60 + 30) / 2 = 45 seconds over the two timed runs.
  EXPECT_NEAR(*m.used_time_avg_s, 45.0, 0.01);
  EXPECT_EQ(m.time_runs, 2u);
  const auto& p = find_item(*tree, i_poll);
  EXPECT_FALSE(p.score);
  // The poll was run and answered, yet without a key or a grade it has no score at all, which is
  // different from a score of 0.
  EXPECT_EQ(p.score_runs, 0u);
  EXPECT_FALSE(p.used_time_s);  // a run of zero seconds is not timed
  EXPECT_EQ(p.time_runs, 0u);

  exec("UPDATE answers SET grade = 80 WHERE session_question_id = " + std::to_string(pr));
  // Only c1's answer in the later run is regraded. Its choice is right, so a result of 0 shows
  // that the grade replaces the automatic credit; the plenum and the excluded answer still stay
  // out.
  exec("UPDATE answers SET grade = 0 WHERE session_question_id = " + std::to_string(late) +
       " AND session_participant_id = " + std::to_string(p1));
  tree = store::playlist_tree(*store_, r);
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_item(*tree, i_poll).score, 80u);
  EXPECT_EQ(find_item(*tree, i_mc).score, 0u);
  // The earlier run keeps its 50 and the later one is now 0, so the mean is 25.
  EXPECT_EQ(find_item(*tree, i_mc).score_all, 25u);
}

// The tree keeps each run's total; every change it depends on must drop it, or the next
// load shows an old result.
TEST_F(Tree, StoredRunTotalsFollowEveryChangeTheyDependOn) {
  auto r = root("R");
  auto mc = question("mc", "mc_single", std::nullopt, 0, 0, std::nullopt, R"({"correct":["a"]})");
  auto other = question("other", "mc_single", std::nullopt, 0, 0, std::nullopt, R"({"correct":["a"]})");
  auto it = item(r, mc);
  auto s = session(r);
  auto p1 = participant(s, "c1");
  auto p2 = participant(s, "c2");
  auto p3 = participant(s, "c3");
  auto sq = run(s, it, "'2026-01-01 10:00:00'");
  answer(sq, p1, R"({"choice":"a"})");
  answer(sq, p2, R"({"choice":"b"})");
  // Loads the tree afresh on every call, so each call reads the stored total or computes it again.
  // A failed load yields nullopt after the reported failure, so the error is never dereferenced as
  // a tree.
  const auto score = [&] {
    auto tree = store::playlist_tree(*store_, r);
    EXPECT_TRUE(tree) << tree.error().message();
    return tree ? find_item(*tree, it).score : std::nullopt;
  };
  // One of two answers is right. This first load is also what stores the total that the steps
  // below have to invalidate.
  ASSERT_EQ(score(), 50u);
  // Without a stored row here the steps would pass even if nothing were ever dropped, hence the
  // ASSERT.
  ASSERT_EQ(integer("SELECT count(*) FROM hw_run_scores WHERE sq_id = ?1", sq), 1);
  const std::string sqs = std::to_string(sq);
  // One SQL change and the score expected once it and all the steps before it have been applied.
  struct Step {
    std::string change;
    std::optional<std::uint32_t> score;
  };
  // The steps build on each other, so their order matters. A third answer, a, makes 2 of 3 right
  // (67); key b leaves only c2 right (33); without c2 none is (0); the other question has key a
  // again, so both are right (100); grade 0 for c1 gives (0 + 100) / 2 = 50; once c3 is the
  // plenum, only c1's 0 counts.
  const Step steps[] = {
      {"INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) VALUES (" + sqs +
           ", " + std::to_string(p3) + ", '{\"choice\":\"a\"}', datetime('now'))",
       67},
      {"UPDATE questions SET options_json = '{\"correct\":[\"b\"]}' WHERE id = " + std::to_string(mc), 33},
      {"DELETE FROM answers WHERE session_participant_id = " + std::to_string(p2), 0},
      {"UPDATE playlist_items SET question_id = " + std::to_string(other) + " WHERE id = " + std::to_string(it), 100},
      {"UPDATE answers SET grade = 0 WHERE session_participant_id = " + std::to_string(p1), 50},
      {"UPDATE session_participants SET client_id = 'plenum' WHERE id = " + std::to_string(p3), 0},
  };
  // The changes are plain SQL that passes through no store function, so the stored total has to be
  // dropped without one. Loading after every step also stores a new total for the next step to
  // invalidate.
  for (const auto& step : steps) {
    exec(step.change);
    EXPECT_EQ(score(), step.score) << step.change;
  }
  // The totals go with their run and are never kept in the trash.
  auto deleted = store_->with_lock([&](store::Connection& c) {
    // The callback only deletes the session; the run, its answers and its total have to follow
    // from that one statement.
    return store::papierkorb::delete_with_snapshot(c, "session", "S", [&](store::Connection& cc) {
      return store::as_result(cc.exec("DELETE FROM sessions WHERE id = " + std::to_string(s)));
    });
  });
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(integer("SELECT count(*) FROM hw_run_scores"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE inhalt LIKE '%hw_run_scores%'"), 0);
  // Shows that the trash did receive the session's answers, so the zero above is not simply due to
  // an empty trash.
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb WHERE inhalt LIKE '%\"answers\"%'"), 1);
}

TEST_F(Tree, RunOrderTieBreaksAndUndatedRuns) {
  auto r = root("R");
  auto q = question("q", "poll");
  auto it = item(r, q);
  auto s = session(r);
  auto p = participant(s, "c");
  // Created first and without a start time: it is never the latest run here, but its grade still
  // enters the average.
  auto undated = run(s, it);
  answer(undated, p, "{}", "10");
  auto a = run(s, it, "'2026-01-01 10:00:00'");
  auto b = run(s, it, "'2026-01-01 10:00:00'");
  // b is answered before a, so the order of the answers cannot be what makes b the latest run.
  answer(b, p, "{}", "30");
  answer(a, p, "{}", "20");
  auto tree = store::playlist_tree(*store_, r);
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_item(*tree, it).score, 30u);  // same time: the higher id is the latest
  // (10 + 20 + 30) / 3 = 20; leaving out the undated run would give 25.
  EXPECT_EQ(find_item(*tree, it).score_all, 20u);
}

TEST_F(Tree, RootTotalsProgressAndTitles) {
  auto empty = root("Empty");
  auto r = root("R");
  auto sec = section(r, "S");
  // The French variant has a body but no title, which shows up as null in titles_json below.
  auto q1 = question("q1", "mc_single", std::nullopt, 0, 0, std::nullopt, "{}",
                     R"({"en":{"title":"Q1"},"fr":{"body_md":"x"}})");
  auto q2 = question("q2");
  // Only q1 has a time budget, so the plan of the whole playlist is 60 even though q2 appears in
  // it twice.
  exec("UPDATE questions SET time_budget_s = 60 WHERE id = " + std::to_string(q1));
  auto a = item(sec, q1);
  item(sec, q2);
  item(r, q2);
  auto s = session(r);
  // Two runs of the same item count as one used item but as two runs.
  run(s, a, "datetime('now')");
  run(s, a, "datetime('now')");
  // The ten minutes are logged on the section, not on the root, so the 600 seconds in the root's
  // row show that the totals cover the nodes below it.
  exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES (" + std::to_string(sec) +
       ", " + std::to_string(s) + ", '2026-01-01 10:00:00', '2026-01-01 10:10:00')");

  auto roots = store::playlist_roots(*store_);
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  // The list does not follow creation order: R was created after Empty and comes first.
  const auto& rr = (*roots)[0];
  EXPECT_EQ(rr.id, r);
  EXPECT_EQ(rr.total, 3);
  EXPECT_EQ(rr.used, 1);
  EXPECT_NEAR(rr.time_s, 600.0, 0.01);
  EXPECT_EQ(rr.plan_s, 60);
  const auto& re = (*roots)[1];
  EXPECT_EQ(re.id, empty);
  EXPECT_EQ(re.total, 0);
  EXPECT_EQ(re.time_s, 0.0);
  // No planned time at all is reported as absent, whereas the time spent is a plain 0.
  EXPECT_FALSE(re.plan_s);

  // Loading from the section gives only that part of the tree: one node, which still names its
  // parent, and progress over two items instead of the root's three.
  auto tree = store::playlist_tree(*store_, sec);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->nodes.size(), 1u);
  EXPECT_EQ(tree->nodes[0].parent_id, r);
  ASSERT_EQ(tree->progress.size(), 1u);
  EXPECT_EQ(tree->progress[0].total, 2);
  EXPECT_EQ(tree->progress[0].used, 1);
  EXPECT_EQ(tree->progress[0].runs, 2);
  EXPECT_NEAR(tree->progress[0].time_s, 600.0, 0.01);
  EXPECT_EQ(find_item(*tree, a).titles_json, R"({"en":"Q1","fr":null})");
  // A question without variants gives an empty object, not null entries.
  EXPECT_EQ(tree->items[1].titles_json, "{}");
  EXPECT_EQ(store::playlist_tree(*store_, 9999).error().code(), ErrorCode::not_found);

  // An open log entry counts until now.
  exec("INSERT INTO playlist_time_log (playlist_id, started_at) VALUES (" + std::to_string(empty) +
       ", datetime('now', '-5 seconds'))");
  roots = store::playlist_roots(*store_);
  // The entry began five seconds ago; the lower bound leaves a second of slack for rounding.
  EXPECT_GE((*roots)[1].time_s, 4.0);
  ASSERT_TRUE(store::close_open_playlist_time_logs(*store_));
  // Closing sets the end to the start, so a forgotten entry adds no time. The count of 1 also
  // shows that the finished ten-minute entry was left alone.
  EXPECT_EQ(integer("SELECT count(*) FROM playlist_time_log WHERE ended_at = started_at"), 1);
}

TEST_F(Tree, NoteTargetsListNodesThenTopicTree) {
  auto top = topic("Top", std::nullopt, 0);
  // B is created before A but sorts after it, so the expected order can only come from the sort
  // value.
  auto b = topic("B", top, 2);
  auto a = topic("A", top, 1);
  auto r = root("R");
  auto s1 = section(r, "S1");
  auto s2 = section(s1, "S2");
  auto s3 = section(s2, "S3");
  // S3 is created first but gets the higher sort value, so S4 has to be listed before it.
  set_sort(s3, 4);
  auto s4 = section(s2, "S4");
  set_sort(s4, 1);
  item(s3, question("qb", "open", b));
  item(s4, question("qa", "open", a));
  // Surrounding blanks and line breaks are trimmed before the note is stored.
  ASSERT_TRUE(store::playlist_note_set(*store_, s2, "  \n Notiz \n"));
  EXPECT_EQ(text("SELECT note FROM playlists WHERE id = ?1", s2), "Notiz");
  auto t = store::playlist_note_targets(*store_, s2);
  ASSERT_TRUE(t);
  std::vector<std::string> got;
  for (const auto& x : *t) got.push_back(x.art + ":" + x.name + ":" + std::to_string(x.tiefe));
  // The node itself comes first, then its ancestors from the nearest up to the root, all at depth
  // 0, then its children at depth 1. The topics come from the questions below the node; Top is
  // listed as their parent although no question belongs to it directly.
  EXPECT_EQ(got, (std::vector<std::string>{"node:S2:0", "node:S1:0", "node:R:0", "node:S4:1", "node:S3:1",
                                           "topic:Top:0", "topic:A:1", "topic:B:1"}));
  auto lone = root("Lone");
  auto l = store::playlist_note_targets(*store_, lone);
  ASSERT_TRUE(l);
  // With no parents, children or questions, only the node itself remains.
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ(store::playlist_note_set(*store_, 9999, "x").error().code(), ErrorCode::not_found);
}

TEST_F(Tree, UnitTextsJoinScenarioAndPreamblesWithVariants) {
  auto t = topic("T");
  auto scn = scenario("Fall", t, 0, "X");
  auto r = root("R");
  auto sec = section(r, "Sec");
  // The scenario and the first preamble sit on the section, the second preamble on the block
  // inside it, so the text for a question has to be gathered along the path.
  exec("UPDATE playlists SET preamble_md = 'S', scenario_id = " + std::to_string(scn) + " WHERE id = " +
       std::to_string(sec));
  auto blk = block(sec, "Blk");
  exec("UPDATE playlists SET preamble_md = 'B', i18n_json = '{\"en\":{\"name\":\"Block\"}}' WHERE id = " +
       std::to_string(blk));
  auto bare = block(r, "Bare");
  exec("UPDATE playlists SET i18n_json = '{\"fr\":{\"preamble_md\":\"P\"}}' WHERE id = " + std::to_string(bare));
  // The damaged variants belong to a root that none of the requested items lies in; they must not
  // make the whole lookup fail.
  auto broken = root("Broken");
  exec("UPDATE playlists SET i18n_json = 'kaputt' WHERE id = " + std::to_string(broken));
  auto q = question("q");
  auto in_blk = item(blk, q);
  auto in_bare = item(bare, q);
  auto in_sec = item(sec, q);
  const std::int64_t ids[] = {in_sec, in_blk, in_bare, 9999};
  auto u = store::playlist_unit_texts(*store_, ids);
  ASSERT_TRUE(u) << u.error().message();
  // The item placed directly in the section and the unknown id 9999 yield no entry and no error;
  // only the two items inside blocks do.
  ASSERT_EQ(u->size(), 2u);
  EXPECT_EQ((*u)[0].item_id, in_blk);
  // Outermost first: scenario text, section preamble, block preamble, each separated by a blank
  // line.
  EXPECT_EQ((*u)[0].preamble_md, "X\n\nS\n\nB");
  ASSERT_EQ((*u)[0].i18n.size(), 1u);
  EXPECT_EQ((*u)[0].i18n.at("en").title, "Block");
  // The block's English variant has only a name, so its preamble stays absent and is not filled
  // with the German text.
  EXPECT_FALSE((*u)[0].i18n.at("en").preamble_md);
  // A block whose only preamble is a French one is still listed, with an empty base text.
  EXPECT_EQ((*u)[1].preamble_md, "");
  EXPECT_EQ((*u)[1].i18n.at("fr").preamble_md, "P");
}

TEST_F(Tree, NodeInfoAndPrintData) {
  auto r = root("Haupt");
  auto s = section(r, "Teil");
  exec("UPDATE playlists SET i18n_json = '{\"en\":{\"name\":\"Part\"}}' WHERE id = " + std::to_string(s));
  auto q = question("Frage", "open", std::nullopt, 0, 0, std::nullopt, "{}", R"({"en":{"title":"Question"}})");
  item(s, q);
  auto info = store::playlist_node_info(*store_, s, "en");
  ASSERT_TRUE(info);
  // Each part of the path is translated by itself: the root has no English name and keeps its own,
  // the section has one.
  EXPECT_EQ(info->path, "Haupt \u203A Part");
  EXPECT_EQ(info->root_id, r);
  EXPECT_EQ(info->time_s, 0.0);
  auto plain = store::playlist_node_info(*store_, r, std::nullopt);
  EXPECT_EQ(plain->path, "Haupt");
  auto print = store::playlist_print_data(*store_, r, "en");
  ASSERT_TRUE(print);
  // Printing the root takes in the section below it, and the question keeps the id of the section
  // that holds it.
  EXPECT_EQ(print->nodes.size(), 2u);
  ASSERT_EQ(print->questions.size(), 1u);
  EXPECT_EQ(print->questions[0].title, "Question");
  EXPECT_EQ(print->questions[0].node_id, s);
  EXPECT_EQ(store::playlist_node_info(*store_, 9999, std::nullopt).error().code(), ErrorCode::not_found);
}

}  // namespace
}  // namespace hw::testing
