/*
 * Checks how arrangements of course members into groups are stored, listed, marked as used,
 * renamed, pruned and deleted, and how members are spread over groups again. The database tests
 * start from one course with four people, write sets through the store functions and then read
 * either the listed result or the raw JSON columns. A set holds rounds, a round holds groups and a
 * group holds participant ids; the marks in `used_json` refer to rounds by number, starting at 1.
 * Several tests therefore edit the columns directly to reach states the functions would not write.
 * The placement test needs no store and works on plain values.
 */
#include <string>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/courses/courses.hpp"
#include "store/courses/group_sets.hpp"

namespace hw::store::group_sets {
namespace {

// Gives each test its own course with the participants A to D, whose row ids are kept in `a` to
// `d`. Tests compare ids where the stored JSON is read and names where the listing is read.
class GroupSets : public testing::StoreTest {
 protected:
  std::int64_t course = 0;
  std::int64_t a = 0, b = 0, c = 0, d = 0;
  void SetUp() override {
    // The base set-up comes first because the builders below already insert rows.
    StoreTest::SetUp();
    course = add_course("K");
    a = add_person(course, "A");
    b = add_person(course, "B");
    c = add_person(course, "C");
    d = add_person(course, "D");
  }
  // Returns the stored text unparsed, so a test can tell an unchanged row from one that was
  // written again with the same content. The row has to exist.
  std::string rounds_of(std::int64_t id) {
    return value<std::string>("SELECT rounds_json FROM course_group_sets WHERE id = " + std::to_string(id)).value();
  }
};

TEST_F(GroupSets, SaveListAndMarkRounds) {
  // The braces nest as rounds, groups, members: this set has one round with two groups, the next
  // has two rounds.
  auto first = course_group_set_insert(store(), course, std::nullopt, {{{a, b}, {c, d}}});
  auto id = course_group_set_insert(store(), course, std::nullopt, {{{a, b}, {c, d}}, {{a, c}, {b, d}}});
  ASSERT_TRUE(first && id);
  EXPECT_EQ(rounds_of(*id), "[[[" + std::to_string(a) + "," + std::to_string(b) + "],[" + std::to_string(c) + "," +
                                std::to_string(d) + "]],[[" + std::to_string(a) + "," + std::to_string(c) + "],[" +
                                std::to_string(b) + "," + std::to_string(d) + "]]]");
  // One query covers two defaults: no round is marked and the name is empty. A NULL in either
  // column would make the whole concatenation NULL and fail the comparison.
  EXPECT_EQ(value<std::string>("SELECT used_json || name FROM course_group_sets WHERE id = " + std::to_string(*id)),
            "{}");

  auto list = course_group_sets(store(), course);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, *id);  // same second: the later id first
  ASSERT_EQ((*list)[0].rounds.size(), 2u);
  // Round numbers start at 1, so index 1 carries number 2.
  EXPECT_EQ((*list)[0].rounds[1].round, 2u);
  EXPECT_FALSE((*list)[0].rounds[1].used_at);
  // The listing resolves participant ids to display names, while the column keeps the ids.
  EXPECT_EQ((*list)[0].rounds[1].groups, (std::vector<std::vector<std::string>>{{"A", "C"}, {"B", "D"}}));

  ASSERT_TRUE(course_group_set_mark_used(store(), *id, 2));
  // The text begins with {"2":" which is six characters, so the time stamp starts at position 7
  // and is 19 characters long. An old time put there would reveal a second marking that overwrites
  // the first.
  exec("UPDATE course_group_sets SET used_json = replace(used_json, substr(used_json, 7, 19), "
       "'2000-01-01 00:00:00')");
  ASSERT_TRUE(course_group_set_mark_used(store(), *id, 2));  // the first time stays
  // The set has two rounds, yet marking round 10 succeeds: the number is not checked against the
  // stored rounds.
  ASSERT_TRUE(course_group_set_mark_used(store(), *id, 10));
  auto used = value<std::string>("SELECT used_json FROM course_group_sets WHERE id = " + std::to_string(*id));
  ASSERT_TRUE(used);
  // The keys are ordered as text, so "10" comes before "2".
  EXPECT_TRUE(used->starts_with("{\"10\":\"")) << *used;
  EXPECT_TRUE(used->ends_with("\"2\":\"2000-01-01 00:00:00\"}")) << *used;
  list = course_group_sets(store(), course);
  EXPECT_FALSE((*list)[0].rounds[0].used_at);
  EXPECT_EQ((*list)[0].rounds[1].used_at, "2000-01-01 00:00:00");

  auto missing = course_group_set_mark_used(store(), 999, 1);
  ASSERT_FALSE(missing);
  // Marking an unknown set reports `db`, whereas renaming or deleting one reports `not_found`.
  EXPECT_EQ(missing.error().code(), ErrorCode::db);
  // An unknown course gives an empty list and no error.
  EXPECT_TRUE(course_group_sets(store(), course + 50)->empty());
}

// The two JSON columns fail differently. Unreadable marks count as no marks, and the next marking
// replaces them; unreadable rounds make both loading functions return an error.
TEST_F(GroupSets, BrokenJson) {
  auto id = *course_group_set_insert(store(), course, std::nullopt, {{{a}}});
  exec("UPDATE course_group_sets SET used_json = 'kaputt'");
  auto list = course_group_sets(store(), course);
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->front().rounds[0].used_at);
  ASSERT_TRUE(course_group_set_mark_used(store(), id, 1));
  EXPECT_TRUE(value<std::string>("SELECT used_json FROM course_group_sets")->starts_with("{\"1\":"));

  // Valid JSON but one level short: the numbers stand where groups should be arrays, so the shape
  // is refused, not the syntax.
  exec("UPDATE course_group_sets SET rounds_json = '[[1,2]]'");
  for (auto err : {course_group_sets(store(), course).error(), course_group_set_rounds(store(), id).error()}) {
    EXPECT_EQ(err.code(), ErrorCode::invalid);
    EXPECT_TRUE(err.message().starts_with("Gruppen-Zusammenstellung: ")) << err.message();
  }
  i18n::set_language("en");
  EXPECT_TRUE(course_group_sets(store(), course).error().message().starts_with("Group arrangement: "));
  EXPECT_EQ(course_group_set_rounds(store(), 999).error().code(), ErrorCode::db);
}

TEST_F(GroupSets, LoadRenameDelete) {
  auto id = *course_group_set_insert(store(), course, std::nullopt, {{{a, b}}, {}});
  auto loaded = course_group_set_rounds(store(), id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->course_id, course);
  // The second round has no groups and still comes back, which keeps the numbering of rounds
  // intact.
  EXPECT_EQ(loaded->rounds, (Rounds{{{a, b}}, {}}));
  ASSERT_TRUE(course_group_set_rename(store(), id, "  Projekt  "));
  EXPECT_EQ(course_group_sets(store(), course)->front().name, "Projekt");
  // A name of blanks is accepted and clears the name, because trimming leaves nothing.
  ASSERT_TRUE(course_group_set_rename(store(), id, "   "));
  EXPECT_EQ(course_group_sets(store(), course)->front().name, "");
  EXPECT_EQ(course_group_set_rename(store(), id + 1, "x").error().code(), ErrorCode::not_found);
  ASSERT_TRUE(course_group_set_delete(store(), id));
  EXPECT_EQ(course_group_set_delete(store(), id).error().code(), ErrorCode::not_found);
}

TEST_F(GroupSets, MembersWhoLeftDisappearAndPruningFollows) {
  // After D and B are deleted, `keep` still has A in round 1 and C in round 3, with an empty round
  // between them. `gone` loses its last member, and `untouched` loses B but keeps A.
  auto keep = *course_group_set_insert(store(), course, std::nullopt, {{{a, d}, {b}}, {}, {{c}}});
  auto gone = *course_group_set_insert(store(), course, std::nullopt, {{}, {{d}}});
  auto untouched = *course_group_set_insert(store(), course, std::nullopt, {{{a, b}}});
  auto empty = *course_group_set_insert(store(), course, std::nullopt, {});
  ASSERT_TRUE(participant_delete(store(), d));
  ASSERT_TRUE(participant_delete(store(), b));

  auto list = *course_group_sets(store(), course);
  auto row = std::find_if(list.begin(), list.end(), [&](auto& r) { return r.id == keep; });
  // Before pruning, the listing already leaves out deleted people, but the group that held B alone
  // still shows as an empty group.
  EXPECT_EQ(row->rounds[0].groups, (std::vector<std::vector<std::string>>{{"A"}, {}}));

  // A mark on round 1 shows below that pruning rewrites the rounds and leaves the marks alone.
  exec("UPDATE course_group_sets SET used_json = '{\"1\":\"x\"}' WHERE id = " + std::to_string(keep));
  // Pruning works on a bare connection, so the caller has to hold the store's lock around it.
  auto pruned = store().with_lock([&](Connection& conn) { return prune_group_sets(conn, course); });
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 2);  // `gone` lost its only member, `empty` never had a round
  // Pruning drops emptied groups but keeps the empty second round. Removing it would turn round 3
  // into round 2, and marks stored by number would then point at the wrong round.
  EXPECT_EQ(rounds_of(keep), "[[[" + std::to_string(a) + "]],[],[[" + std::to_string(c) + "]]]");
  EXPECT_EQ(value<std::string>("SELECT used_json FROM course_group_sets WHERE id = " + std::to_string(keep)),
            "{\"1\":\"x\"}");
  EXPECT_EQ(rounds_of(untouched), "[[[" + std::to_string(a) + "]]]");
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets WHERE id IN (" + std::to_string(gone) + "," +
                  std::to_string(empty) + ")"),
            0);
}

TEST_F(GroupSets, PruningWhenNobodyLeftChangesNoRow) {
  auto id = *course_group_set_insert(store(), course, std::nullopt, {{{a, b}, {c}}});
  // The same rounds with extra blanks. Any rewriting would serialise them without the blanks, so
  // the surviving spacing proves that the row was not touched.
  exec("UPDATE course_group_sets SET rounds_json = '[ [[" + std::to_string(a) + "," + std::to_string(b) + "], [" +
       std::to_string(c) + "]] ]'");
  auto pruned = store().with_lock([&](Connection& conn) { return prune_group_sets(conn, course); });
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 0);
  EXPECT_TRUE(rounds_of(id).starts_with("[ [[")) << "the row was rewritten";
}

TEST_F(GroupSets, PlanningAgainDeletesOnlyUnusedSetsOfTheSession) {
  auto s = add_session(course);
  auto other = add_session(course);
  auto unused = *course_group_set_insert(store(), course, s, {{{a}}});
  auto used = *course_group_set_insert(store(), course, s, {{{a}}});
  auto foreign = *course_group_set_insert(store(), course, other, {{{a}}});
  ASSERT_TRUE(course_group_set_mark_used(store(), used, 1));
  ASSERT_TRUE(delete_unused_session_group_sets(store(), s));
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets WHERE id = " + std::to_string(unused)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets WHERE id IN (" + std::to_string(used) + "," +
                  std::to_string(foreign) + ")"),
            2);
  // Deleting the session keeps its used set and clears the link: one set is left without a
  // session, while `foreign` still belongs to the other one.
  exec("DELETE FROM sessions WHERE id = " + std::to_string(s));
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets WHERE session_id IS NULL"), 1);
}

TEST(AssignRound, MembersKeepTheirGroupsAndNewcomersFillTheSmallest) {
  const std::int64_t A = 1, B = 2, C = 3, D = 4;
  struct Case {
    const char* what;
    Round groups;
    // An empty entry is a member who is not linked to any participant and is therefore placed as a
    // newcomer.
    std::vector<std::optional<std::int64_t>> members;
    // Indexes into `members`, one list per group. Those who keep their group come first, then the
    // newcomers in their order. In the first case A and C keep their groups, leaving both with one
    // member; D goes to the first group on the tie, and 5 to the second, which is now smaller.
    std::vector<std::vector<std::size_t>> placed;
  } cases[] = {
      {"B absent, D and E new", {{A, B}, {C}}, {A, C, D, 5}, {{0, 2}, {1, 3}}},
      {"no groups", {}, {A, std::nullopt}, {}},
      {"a group whose members are all absent fills first", {{A, B}, {C, D}}, {A, B, std::nullopt}, {{0, 1}, {2}}},
      {"the later of two members with one id wins", {{A}, {B}}, {A, A, B}, {{1, 0}, {2}}},
      {"unlinked members", {{A}, {}}, {std::nullopt, std::nullopt, A}, {{2, 1}, {0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the case with one id twice, index 1 keeps group 0 and index 0 becomes a newcomer; both
    // groups then have one member, so the tie puts index 0 behind index 1.
    EXPECT_EQ(assign_round(c.groups, c.members), c.placed);
  }
}

// Earlier sessions of the course decide which members have been grouped together; another
// course's sessions, guests and the running session itself do not count.
TEST_F(GroupSets, HistoryOfFormerGroupPairs) {
  // Builds a group as three kinds of rows: a session person standing for the group itself, the
  // group pointing at it, and one row per member. The first member's id makes the client id
  // distinct, so the list must not be empty.
  auto group = [&](std::int64_t session, std::vector<std::int64_t> sps) {
    auto plenum = add_session_person(session, "group-r1-g" + std::to_string(sps.front()));
    auto g = insert("INSERT INTO session_groups (session_id, name, group_sp_id) VALUES (" + std::to_string(session) +
                    ", 'G', " + std::to_string(plenum) + ")");
    for (auto sp : sps) {
      exec("INSERT INTO session_group_members (group_id, session_participant_id) VALUES (" + std::to_string(g) + ", " +
           std::to_string(sp) + ")");
    }
  };
  auto earlier = add_session(course);
  group(earlier, {add_session_person(earlier, "x1", a), add_session_person(earlier, "x2", b),
                  add_session_person(earlier, "x3", c)});
  auto other_course = add_session(add_course("L"));
  group(other_course, {add_session_person(other_course, "y1", c), add_session_person(other_course, "y2", d)});

  auto now = add_session(course, "running");
  // D and A share a group in the running session only; if it counted, the pair {2, 3} would appear
  // below.
  group(now, {add_session_person(now, "dev-d", d), add_session_person(now, "dev-a", a)});
  add_session_person(now, "dev-b", b);
  add_session_person(now, "dev-c", c);
  add_session_person(now, "guest");

  const std::vector<std::string> members = {"dev-c", "guest", "dev-a", "dev-d", "dev-b"};
  auto pairs = course_group_history(store(), course, now, members);
  ASSERT_TRUE(pairs);
  using P = std::pair<std::size_t, std::size_t>;
  // Pairs are positions in `members` with the smaller one first. A, B and C sat together earlier
  // and stand at 2, 4 and 0, which gives three pairs; D at 3 and the guest at 1 appear in none.
  EXPECT_EQ(*pairs, (std::set<P>{{0, 2}, {0, 4}, {2, 4}}));
  // Without a course there is no history to look up, and the result is empty, not an error.
  EXPECT_TRUE(course_group_history(store(), std::nullopt, now, members)->empty());
}

}  // namespace
}  // namespace hw::store::group_sets
