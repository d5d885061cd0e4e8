// The topic tree: creation order, moves, duplicates, usage and deletion.
#include <map>
#include <utility>
#include <vector>

#include "bank_fixture.hpp"

namespace hw::test {
namespace {

using store::questions::TopicNode;

// Exercises the topic tree through the store functions and then reads the tables back by SQL, so
// that both the returned result and the stored rows are checked. Topics, questions, scenarios and
// playlists are mostly set up with the fixture's helpers; raw SQL fills in columns and rows that
// the tests need in a particular state. Many expectations rest on one rule: a new topic takes
// position 0 among its siblings and pushes the others back. Refused calls are followed by checks
// that names, counts or positions are still what they were.
class TopicTest : public BankTest {};


TEST_F(TopicTest, CreateTrimsAndPutsTheNewTopicFirst) {
  auto p = topic("Physik");
  auto a = topic("Optik", p);
  auto b = topic("Mechanik", p);
  auto other_top = topic("Chemie");
  // Spaces and the tab are trimmed from the name. As the third child, Algebra takes 0, which moves
  // Mechanik from 0 to 1 and Optik from 1 to 2.
  auto c = topic("  Algebra \t", p);
  EXPECT_EQ(value<std::string>("SELECT name FROM topics WHERE id = " + std::to_string(c)), "Algebra");
  EXPECT_EQ(rows("SELECT name, sort_order FROM topics WHERE parent_id = " + std::to_string(p) + " ORDER BY sort_order"),
            (std::vector<std::string>{"Algebra|0", "Mechanik|1", "Optik|2"}));
  (void)a, (void)b;
  // Top-level topics are siblings of one another through parent_id IS NULL.
  EXPECT_EQ(rows("SELECT name, sort_order FROM topics WHERE parent_id IS NULL ORDER BY sort_order"),
            (std::vector<std::string>{"Chemie|0", "Physik|1"}));
  (void)other_top;
}

TEST_F(TopicTest, CreateRefusalsChangeNothing) {
  auto p = topic("Physik");
  // The name holds a no-break space between ordinary ones, so trimming has to know Unicode blanks
  // as well as ASCII ones.
  auto blank = store::topic_create(*store_, std::nullopt, " \u00a0 ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code(), ErrorCode::invalid);
  EXPECT_EQ(blank.error().message(), "Der Themenname darf nicht leer sein");

  // Here 999 is the parent, and a parent that does not exist is reported as not_found rather than
  // invalid.
  auto missing = store::topic_create(*store_, 999, "X", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);

  // Refused variants take the new topic with them: create and variants are one step.
  auto bad = store::topic_create(*store_, std::nullopt, "Neu", R"({"xx1":{"name":"N"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), ErrorCode::invalid);
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 1);
  // Creating a topic shifts its siblings, so Physik still standing at 0 shows that the shift was
  // undone together with the insert.
  EXPECT_EQ(integer("SELECT sort_order FROM topics WHERE id = " + std::to_string(p)), 0);

  auto good = store::topic_create(*store_, std::nullopt, "Neu", R"({"en":{"name":"New"}})");
  ASSERT_TRUE(good);
  EXPECT_EQ(value<std::string>("SELECT i18n_json FROM topics WHERE id = " + std::to_string(*good)), R"({"en":{"name":"New"}})");
}

TEST_F(TopicTest, RenameWithVariantsIsAllOrNothing) {
  auto t = topic("Alt");
  auto missing = store::topic_rename(*store_, 999, "X", R"({"en":{"name":"X"}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);

  // The new name is fine, but a topic's variant carries "name", not "title". The refusal must also
  // hold back the rename, hence the check for "Alt" below.
  auto bad = store::topic_rename(*store_, t, "Neu", R"({"en":{"title":"X"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), ErrorCode::invalid);
  EXPECT_EQ(value<std::string>("SELECT name FROM topics WHERE id = " + std::to_string(t)), "Alt");

  ASSERT_TRUE(store::topic_rename(*store_, t, " Neu ", R"({"en":{"name":"New"}})"));
  EXPECT_EQ(rows("SELECT name, i18n_json FROM topics"), (std::vector<std::string>{R"(Neu|{"en":{"name":"New"}})"}));
}

TEST_F(TopicTest, ArchiveAndNoteTouchOnlyTheTopic) {
  auto t = topic("T");
  auto q = question("Q", t);
  ASSERT_TRUE(store::topic_archive(*store_, t, true));
  EXPECT_EQ(integer("SELECT archived FROM topics"), 1);
  // Archiving a topic does not pass the flag on to its questions; they keep their own.
  EXPECT_EQ(integer("SELECT archived FROM questions WHERE id = " + std::to_string(q)), 0);
  EXPECT_EQ(store::topic_archive(*store_, 999, true).error().code(), ErrorCode::not_found);

  ASSERT_TRUE(store::topic_note_set(*store_, t, "  merken  "));
  EXPECT_EQ(value<std::string>("SELECT note FROM topics"), "merken");
  // A blank note clears the old one and is stored as an empty string, not as NULL.
  ASSERT_TRUE(store::topic_note_set(*store_, t, "   "));
  EXPECT_EQ(value<std::string>("SELECT note FROM topics"), "");
  EXPECT_EQ(store::topic_note_set(*store_, 999, "x").error().code(), ErrorCode::not_found);
}

TEST_F(TopicTest, MoveRefusesCyclesAndClampsThePosition) {
  auto a = topic("A");
  auto b = topic("B", a);
  auto c = topic("C", b);
  // A contains B and B contains C, so placing A below C would close a ring cut off from the top
  // level. The next call tries the shortest ring, a topic below itself.
  auto cyc = store::topic_move(*store_, a, c, 0);
  ASSERT_FALSE(cyc);
  EXPECT_EQ(cyc.error().message(), "Ein Thema kann nicht in sein eigenes Unterthema verschoben werden");
  EXPECT_EQ(store::topic_move(*store_, a, a, 0).error().code(), ErrorCode::invalid);
  // A missing target parent and a missing topic both give not_found, unlike the cycles above,
  // which are invalid.
  EXPECT_EQ(store::topic_move(*store_, a, 999, 0).error().code(), ErrorCode::not_found);
  EXPECT_EQ(store::topic_move(*store_, 999, std::nullopt, 0).error().code(), ErrorCode::not_found);

  // Three siblings under a new parent P, and the moved topic X from elsewhere.
  auto p = topic("P");
  // Created in reverse, because each new topic goes to the front: S3, S2, S1 end up as S1 at 0, S2
  // at 1 and S3 at 2.
  auto s3 = topic("S3", p);
  auto s2 = topic("S2", p);
  auto s1 = topic("S1", p);
  auto home = topic("Home");
  auto left = topic("Left", home);
  auto x = topic("X", home);  // X at 0, Left at 1
  (void)s1, (void)s2, (void)s3;
  // Position 99 lies past the end and is clamped to 3, the place after the three siblings.
  ASSERT_TRUE(store::topic_move(*store_, x, p, 99));
  EXPECT_EQ(rows("SELECT name, sort_order FROM topics WHERE parent_id = " + std::to_string(p) + " ORDER BY sort_order"),
            (std::vector<std::string>{"S1|0", "S2|1", "S3|2", "X|3"}));
  // The parent that X has left is not renumbered, so Left stays at 1 with nothing at 0. Order
  // among siblings therefore must not be read as a gapless index.
  EXPECT_EQ(integer("SELECT sort_order FROM topics WHERE id = " + std::to_string(left)), 1);  // keeps its gap

  // A negative position is clamped to the front. This move also stays within one parent, where X
  // has to be taken out of the row before it is put back in.
  ASSERT_TRUE(store::topic_move(*store_, x, p, -5));
  EXPECT_EQ(rows("SELECT name FROM topics WHERE parent_id = " + std::to_string(p) + " ORDER BY sort_order"),
            (std::vector<std::string>{"X", "S1", "S2", "S3"}));

  // No parent means the top level, so this move has to store NULL in parent_id.
  ASSERT_TRUE(store::topic_move(*store_, c, std::nullopt, 0));
  EXPECT_EQ(value<std::string>("SELECT parent_id FROM topics WHERE id = " + std::to_string(c)), std::nullopt);
  EXPECT_EQ(integer("SELECT sort_order FROM topics WHERE id = " + std::to_string(c)), 0);
}

TEST_F(TopicTest, DuplicateNamesTheCopyAndItsVariants) {
  auto first = topic("Erstes");
  auto t = topic("Physik");
  exec("UPDATE topics SET i18n_json = '{\"de\":{\"name\":\"Physik\"},\"en\":{\"name\":\"Physics\"}}', note = 'n' "
       "WHERE id = " + std::to_string(t));
  auto copy = store::topic_duplicate(*store_, t, std::nullopt);
  ASSERT_TRUE(copy);
  // The stored name and the variants each get a suffix in their own language, and the note comes
  // along. The raw string needs the delimiter x because the text itself contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(rows("SELECT name, sort_order, i18n_json, note FROM topics WHERE id = " + std::to_string(*copy)),
            (std::vector<std::string>{R"x(Physik (Kopie)|0|{"de":{"name":"Physik (Kopie)"},"en":{"name":"Physics (copy)"}}|n)x"}));
  // Erstes stood at 1 behind Physik; the copy takes 0 and pushes it to 2.
  EXPECT_EQ(integer("SELECT sort_order FROM topics WHERE id = " + std::to_string(first)), 2);

  // A name given by the caller is trimmed and replaces the stored name only. The variants are
  // copied without a suffix, so the German one still reads Physik.
  auto named = store::topic_duplicate(*store_, t, "  Mechanik ");
  ASSERT_TRUE(named);
  EXPECT_EQ(rows("SELECT name, i18n_json FROM topics WHERE id = " + std::to_string(*named)),
            (std::vector<std::string>{R"(Mechanik|{"de":{"name":"Physik"},"en":{"name":"Physics"}})"}));

  // A blank name is treated like none at all and gives the suffixed name, whereas creating a topic
  // with a blank name is refused.
  auto blank = store::topic_duplicate(*store_, t, "   ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(value<std::string>("SELECT name FROM topics WHERE id = " + std::to_string(*blank)), "Physik (Kopie)");
  EXPECT_EQ(store::topic_duplicate(*store_, 999, std::nullopt).error().code(), ErrorCode::not_found);
}

TEST_F(TopicTest, DuplicateCopiesTheSubtreeWithFlagsButNoScenarios) {
  auto t = topic("Quelle");
  exec("UPDATE topics SET is_sample = 1 WHERE id = " + std::to_string(t));
  auto sub = topic("Alt", t);
  ASSERT_TRUE(store::topic_archive(*store_, sub, true));
  auto sc = scenario(t, "Fall");
  auto in = mc("Mit Fall", t);
  in.scenario_id = sc;
  ASSERT_TRUE(store::question_create(*store_, in, std::nullopt));
  auto arch = question("Archiviert", sub);
  ASSERT_TRUE(store::question_archive(*store_, arch, true));

  auto copy = store::topic_duplicate(*store_, t, std::nullopt);
  ASSERT_TRUE(copy);
  auto c = std::to_string(*copy);
  // The copy is no longer marked as a sample, although its source is. The archived flags of
  // subtopics and questions are kept, as the checks below show.
  EXPECT_EQ(integer("SELECT is_sample FROM topics WHERE id = " + c), 0);
  EXPECT_EQ(rows("SELECT name, archived FROM topics WHERE parent_id = " + c), (std::vector<std::string>{"Alt|1"}));
  EXPECT_EQ(integer("SELECT count(*) FROM scenarios"), 1);
  // The scenario is shared, not copied: the copied question points to the same scenario id as its
  // source, and the count above stays at 1.
  EXPECT_EQ(integer("SELECT scenario_id FROM questions WHERE topic_id = " + c), sc);
  EXPECT_EQ(integer("SELECT archived FROM questions WHERE topic_id = (SELECT id FROM topics WHERE parent_id = " + c +
                    ")"),
            1);
}

TEST_F(TopicTest, TreeListsCountsAndLiveScenarios) {
  auto tree0 = store::topics_tree(*store_);
  ASSERT_TRUE(tree0);
  EXPECT_TRUE(tree0->empty());

  auto t = topic("T");
  auto u = topic("U");
  question("Q1", t);
  auto q2 = question("Q2", t);
  auto s1 = scenario(t, "Live");
  auto s2 = scenario(t, "Weg");
  ASSERT_TRUE(store::scenario_archive(*store_, s2, true));
  // Q3 lives in U but uses a scenario of T, which separates the topic that owns a scenario from
  // the topic of the question using it.
  auto in = mc("Q3", u);
  in.scenario_id = s1;
  in.time_budget_s = 60;
  ASSERT_TRUE(store::question_create(*store_, in, std::nullopt));
  ASSERT_TRUE(store::question_time_budget_set(*store_, q2, std::nullopt));

  auto tree = store::topics_tree(*store_);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 2u);
  // The nodes are picked by id so that the test does not depend on the order of the list.
  const TopicNode& nt = tree->at(0).id == t ? tree->at(0) : tree->at(1);
  const TopicNode& nu = tree->at(0).id == u ? tree->at(0) : tree->at(1);
  EXPECT_EQ(nt.question_count, 2);
  // Without a single timed question the sum is empty rather than 0, so "no times given" stays
  // distinct from a total of zero seconds.
  EXPECT_EQ(nt.time_sum_s, std::nullopt);
  EXPECT_EQ(nt.untimed_count, 2);
  ASSERT_EQ(nt.scenarios.size(), 1u);
  EXPECT_EQ(nt.scenarios[0].title, "Live");
  // Only Q3 uses this scenario, and it belongs to U. The flag thus looks at questions of other
  // topics too, while U itself lists no scenario.
  EXPECT_TRUE(nt.scenarios[0].has_questions);
  EXPECT_EQ(nu.time_sum_s, 60);
  EXPECT_EQ(nu.untimed_count, 0);
  EXPECT_TRUE(nu.scenarios.empty());
}

// The figures of a topic come from its live questions only: a topic with none, or with
// archived ones only, counts nothing; a mix sums the timed ones and counts the rest.
TEST_F(TopicTest, TreeCountsOnlyLiveQuestionsAndSumsTheTimedOnes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::optional<std::int64_t>, bool>> questions;  // time budget, archived
    std::int64_t count;
    std::optional<std::int64_t> time_sum;
    std::int64_t untimed;
  };
  // In "gemischt" the budgets 30 and 45 add up to 75, one live question has no time, and the
  // archived one with 600 seconds is left out: count 3, untimed 1.
  const std::vector<Case> cases{
      {"leer", {}, 0, std::nullopt, 0},
      {"nur archiviert", {{30, true}, {std::nullopt, true}}, 0, std::nullopt, 0},
      {"gemischt", {{30, false}, {45, false}, {std::nullopt, false}, {600, true}}, 3, 75, 1},
      {"ohne Zeit", {{std::nullopt, false}}, 1, std::nullopt, 1},
  };
  // Holds pointers into cases, which stay valid because that vector is const and never resized.
  std::map<std::int64_t, const Case*> by_id;
  for (const auto& c : cases) {
    const auto t = topic(c.name);
    by_id[t] = &c;
    for (const auto& [budget, archived] : c.questions) {
      const auto q = question("F", t);
      ASSERT_TRUE(store::question_time_budget_set(*store_, q, budget));
      if (archived) {
        ASSERT_TRUE(store::question_archive(*store_, q, true));
      }
    }
  }
  // A question without a topic must neither add a node nor raise a count, so the tree still has as
  // many nodes as there are cases.
  question("Ohne Thema", std::nullopt);
  auto tree = store::topics_tree(*store_);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), cases.size());
  for (const auto& n : *tree) {
    const Case& c = *by_id.at(n.id);
    EXPECT_EQ(n.question_count, c.count) << c.name;
    EXPECT_EQ(n.time_sum_s, c.time_sum) << c.name;
    EXPECT_EQ(n.untimed_count, c.untimed) << c.name;
  }
}

TEST_F(TopicTest, UsageCountsTheSubtree) {
  auto t = topic("T");
  EXPECT_EQ(store::topic_usage(*store_, 999).error().code(), ErrorCode::not_found);
  auto u0 = store::topic_usage(*store_, t);
  ASSERT_TRUE(u0);
  EXPECT_EQ(u0->subtopics, 0);

  auto sub = topic("Sub", t);
  auto q = question("Q", sub);
  auto sc = scenario(sub, "S");
  auto root = playlist("Physik");
  auto sec = playlist("Teil", root);
  item(sec, q);
  // Refers to the scenario straight from a playlist row, the second way besides an item in which a
  // playlist can use the subtree.
  exec("INSERT INTO playlists (parent_id, kind, name, scenario_id) VALUES (" + std::to_string(root) + ", 'complex', 'B', " +
       std::to_string(sc) + ")");
  auto sid = session(q);
  // This question has no topic and so lies outside the subtree, but it uses the scenario inside
  // it. That makes it the one external reference.
  auto outside = mc("Fremd", std::nullopt);
  outside.scenario_id = sc;
  ASSERT_TRUE(store::question_create(*store_, outside, std::nullopt));

  auto u = store::topic_usage(*store_, t);
  ASSERT_TRUE(u);
  // The topic itself is not counted, only what lies below it.
  EXPECT_EQ(u->subtopics, 1);
  EXPECT_EQ(u->questions, 1);
  EXPECT_EQ(u->scenarios, 1);
  // One reference is the question's item in Teil, the other the row that names the scenario.
  EXPECT_EQ(u->playlist_refs, 2);
  EXPECT_EQ(u->session_refs, 1);
  EXPECT_EQ(u->external_refs, 1);
  // Both references sit below the same root playlist, so its name is listed once and Teil and B do
  // not appear.
  EXPECT_EQ(u->playlist_names, (std::vector<std::string>{"Physik"}));
  ASSERT_EQ(u->session_list.size(), 1u);
  EXPECT_EQ(u->session_list[0].id, sid);
  EXPECT_TRUE(u->session_list[0].titel.starts_with("Session · 2026-01-05 "));
}

TEST_F(TopicTest, DeleteRemovesAnUnusedSubtree) {
  auto t = topic("T");
  auto sub = topic("Sub", t);
  auto q = question("Q", sub);
  scenario(sub, "S");
  auto keep = topic("Bleibt");
  // Marks one topic inside the subtree and one outside, to show that the deletion clears only the
  // marks of the rows it removes.
  exec("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', " + std::to_string(sub) +
       ", 'standard'), ('topic', " + std::to_string(keep) + ", 'standard')");
  (void)q;
  auto u = store::topic_delete_deep(*store_, t);
  ASSERT_TRUE(u) << u.error().message();
  // The result describes what was deleted, counted as in topic_usage: Sub is the one subtopic, T
  // is not included.
  EXPECT_EQ(u->subtopics, 1);
  EXPECT_EQ(u->questions, 1);
  EXPECT_EQ(rows("SELECT name FROM topics"), (std::vector<std::string>{"Bleibt"}));
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM scenarios"), 0);
  EXPECT_EQ(rows("SELECT entity_id FROM sample_sets"), (std::vector<std::string>{std::to_string(keep)}));
  EXPECT_EQ(store::topic_delete_deep(*store_, t).error().code(), ErrorCode::not_found);
}

TEST_F(TopicTest, DeleteIsRefusedWhileAnythingOutsideUsesTheSubtree) {
  const std::string msg = "Das Thema wird noch verwendet (Playlists oder Auswertungen) — stattdessen archivieren";
  {
    auto t = topic("Im Plan");
    auto q = question("Q", t);
    // One playlist item on a question of the topic is enough to block the deletion.
    item(playlist("P"), q);
    auto r = store::topic_delete_deep(*store_, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), msg);
  }
  {
    auto t = topic("Szenario fremd genutzt");
    auto sc = scenario(t, "S");
    auto other = topic("Anderes");
    auto in = mc("Fremd", other);
    // No playlist is involved here: a question of another topic uses the scenario, and deleting
    // the topic would take that scenario away from it.
    in.scenario_id = sc;
    ASSERT_TRUE(store::question_create(*store_, in, std::nullopt));
    auto r = store::topic_delete_deep(*store_, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), msg);
  }
  // Both blocks share one store, so the totals cover the two refused topics plus Anderes, and the
  // questions Q and Fremd.
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 3);
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 2);
}

}  // namespace
}  // namespace hw::test

namespace hw::test {
namespace {

TEST_F(TopicTest, ExitTicketTemplatesAreFoundAgain) {
  auto first = store::vorlage_abschluss_ticket(*store_, "de");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size(), 3u);
  // Repeating the call for the same language must give back an equal result instead of three new
  // entries.
  auto second = store::vorlage_abschluss_ticket(*store_, "de");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace hw::test
