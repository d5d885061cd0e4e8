/*
 * Exercises the moderation side of SessionState: excluding, grading and clustering answers,
 * labelling ideas, hiding word cloud terms and working out the confidence table. Most tests start
 * from grouped(), where a client's answer can sit in its own record, its current group's or a
 * former group's, so part of what is checked is which record a call lands on. The calls yield a
 * result, often the id of the changed record, or a SessionError, and the tests then look into the
 * stored maps as well. Steps inside a test build on one another and cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "session/results.hpp"
#include "session/state/answers.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

LiveQuestion question(std::int64_t id, std::string_view qtype, json options = json::object()) {
  return test::live_question(id, {.type = test::type_named(qtype), .status = QuestionStatus::closed,
                                  .options = std::move(options)});
}

// emplace leaves an existing record as it is, so adding an id twice keeps the first record with
// its answers.
void add(SessionState& s, const std::string& id) {
  LiveParticipant p;
  p.client_id = id;
  s.participants.emplace(id, p);
}

// The participant must have been added before. A second payload for the same question replaces the
// first.
void answer(SessionState& s, const std::string& id, std::int64_t sq, json payload) {
  s.participants.at(id).answers.insert_or_assign(sq, std::move(payload));
}

// c1 answered q1 alone and as member of group-1; later group-1 was replaced and
// c1 sits in group-2, which has not answered.
SessionState grouped() {
  SessionState s = SessionState::create("1", {question(1, "open"), question(2, "ideas"), question(3, "wordcloud")});
  for (const char* id : {"c1", "c2", "group-1", "group-2"}) add(s, id);
  GroupArrangement a;
  a.groups.push_back(LiveGroup{"group-2", "Blau", {"c1"}, {"c1"}, {}});
  s.group_phase = a;
  // c2 sits in no current group, so this entry is its only way to the answer of group-1.
  s.former_groups["group-1"] = {"c1", "c2"};
  answer(s, "c1", 1, {{"text", "own"}});
  answer(s, "group-1", 1, {{"text", "group"}});
  return s;
}

TEST(ModerationTest, AnswerOwnersOrder) {
  SessionState s = grouped();
  s.former_groups["group-0"] = {"c1"};
  // The client's own id comes first, then its current group, then the former groups that held it.
  // group-0 is added after group-1 yet expected before it, so former groups follow their ids and
  // not the order of insertion.
  EXPECT_EQ(answer_owners(s, "c1"), (std::vector<std::string>{"c1", "group-2", "group-0", "group-1"}));
  EXPECT_EQ(answer_owners(s, "c2"), (std::vector<std::string>{"c2", "group-1"}));
}

TEST(ModerationTest, ExcludeWalksOwnersAndMovesBetweenMaps) {
  SessionState s = grouped();
  // Excluding moves the payload from answers to excluded_answers instead of deleting it, which is
  // what lets it be restored below.
  EXPECT_EQ(*s.exclude_answer("c1", 1, true), "c1");
  EXPECT_TRUE(s.participants.at("c1").excluded_answers.contains(1));
  EXPECT_FALSE(s.participants.at("c1").answers.contains(1));
  // The next exclusion for c1 reaches its former group's answer, then nothing is left.
  EXPECT_EQ(*s.exclude_answer("c1", 1, true), "group-1");
  // Both answers c1 can reach are excluded by now and group-2 never answered, so the walk finds
  // nothing.
  EXPECT_EQ(s.exclude_answer("c1", 1, true).error(), SessionError::UnknownQuestion);
  // With false the walk looks for excluded answers, again starting at the client itself, so c1's
  // own answer returns before the group's.
  EXPECT_EQ(*s.exclude_answer("c1", 1, false), "c1");
  EXPECT_EQ(s.participants.at("c1").answers.at(1)["text"], "own");
  EXPECT_EQ(s.exclude_answer("c1", 9, false).error(), SessionError::UnknownQuestion);
}

TEST(ModerationTest, GradeThroughFormerGroupAndClearing) {
  SessionState s = grouped();
  // c2 has no answer of its own, so the grade is stored with group-1. The comment loses its outer
  // blanks.
  EXPECT_EQ(*s.grade_answer("c2", 1, 100, "  prima "), "group-1");
  // This reference is valid only until the clearing below erases the entry.
  const auto& g = s.participants.at("group-1").grades.at(1);
  EXPECT_EQ(g.grade, 100u);
  EXPECT_EQ(g.comment, "prima");
  // 100 is the highest grade accepted. A rejected call must leave the stored grade alone.
  EXPECT_EQ(s.grade_answer("c2", 1, 101, std::nullopt).error(), SessionError::AnswerInvalid);
  EXPECT_EQ(s.participants.at("group-1").grades.at(1).grade, 100u);
  // No grade together with a blank comment leaves nothing to keep, so the whole entry goes.
  ASSERT_TRUE(s.grade_answer("c2", 1, std::nullopt, "   ").has_value());
  EXPECT_FALSE(s.participants.at("group-1").grades.contains(1));
  // Excluded answers can be graded.
  ASSERT_TRUE(s.exclude_answer("c2", 1, true).has_value());
  // Zero is a real grade and differs from nullopt, which means no grade.
  EXPECT_EQ(*s.grade_answer("c2", 1, 0, std::nullopt), "group-1");
  EXPECT_EQ(s.grade_answer("c2", 2, 0, std::nullopt).error(), SessionError::UnknownQuestion);
}

TEST(ModerationTest, ClustersNormaliseAndRenameByteForByte) {
  SessionState s = grouped();
  const std::string sixty(60, 'k');
  // The raw text has 2 + 30 + 4 + 29 + 2 = 67 characters. Trimming and folding the inner run to
  // one blank gives 30 + 1 + 29 = 60, so the limit applies after normalising.
  EXPECT_EQ(*s.cluster_answer("c1", 1, "  " + sixty.substr(0, 30) + " \t\n " + sixty.substr(0, 29) + "  "), "c1");
  EXPECT_EQ(s.participants.at("c1").clusters.at(1), sixty.substr(0, 30) + " " + sixty.substr(0, 29));
  EXPECT_EQ(s.cluster_answer("c1", 1, sixty + "k").error(), SessionError::AnswerInvalid);
  ASSERT_TRUE(s.cluster_answer("c1", 1, "Zu kurz").has_value());
  ASSERT_TRUE(s.cluster_answer("c2", 1, "Zu kurz").has_value());
  // The old name must match the stored bytes, so a leading blank finds nothing, while the new name
  // is normalised like any label.
  EXPECT_EQ(s.cluster_rename(1, " Zu kurz", "Knapp").error(), SessionError::UnknownQuestion);
  EXPECT_EQ(s.cluster_rename(1, "Zu kurz", "  ").error(), SessionError::AnswerInvalid);
  auto renamed = *s.cluster_rename(1, "Zu kurz", "  Knapp  ");
  std::sort(renamed.begin(), renamed.end());
  EXPECT_EQ(renamed, (std::vector<std::string>{"c1", "group-1"}));
  EXPECT_EQ(s.participants.at("group-1").clusters.at(1), "Knapp");
  // A blank label removes the entry instead of storing an empty string.
  ASSERT_TRUE(s.cluster_answer("c1", 1, " ").has_value());
  EXPECT_FALSE(s.participants.at("c1").clusters.contains(1));
}

TEST(ModerationTest, IdeaGroupsByIndexAndKey) {
  SessionState s = grouped();
  answer(s, "c2", 2, {{"ideas", {"A", "B"}}});
  answer(s, "group-2", 2, {{"ideas", {"C"}}});
  EXPECT_EQ(*s.set_idea_group("c2", 2, 1, "Gut"), "c2");
  // Idea labels share the clusters map as a JSON array in text form, with one place per idea; the
  // unlabelled idea 0 holds an empty string.
  EXPECT_EQ(s.participants.at("c2").clusters.at(2), R"(["","Gut"])");
  EXPECT_EQ(s.set_idea_group("c2", 2, 2, "Gut").error(), SessionError::AnswerInvalid);
  // c1 has no ideas answer of its own; its group's answer is the one labelled.
  EXPECT_EQ(*s.set_idea_group("c1", 2, 0, "Gut"), "group-2");
  // Once no idea carries a label the entry is dropped, not kept as an array of empty strings.
  ASSERT_TRUE(s.set_idea_group("c2", 2, 1, "").has_value());
  EXPECT_FALSE(s.participants.at("c2").clusters.contains(2));

  // The name is too long here as well, yet the unknown key is what gets reported; the length error
  // shows only with keys that exist.
  EXPECT_EQ(s.idea_group_by_keys(2, {"nope"}, std::string(70, 'x')).error(), SessionError::UnknownQuestion);
  const std::vector<std::string> keys = {idea_key("c2", 2, 0), idea_key("c2", 2, 1), idea_key("group-2", 2, 0)};
  EXPECT_EQ(s.idea_group_by_keys(2, keys, std::string(61, 'x')).error(), SessionError::AnswerInvalid);
  auto changed = *s.idea_group_by_keys(2, keys, " Neu ");
  std::sort(changed.begin(), changed.end());
  // Two of the keys belong to c2, but its id is returned once.
  EXPECT_EQ(changed, (std::vector<std::string>{"c2", "group-2"}));
  EXPECT_EQ(s.participants.at("c2").clusters.at(2), R"(["Neu","Neu"])");
}

TEST(ModerationTest, IdeaGroupListAddAndRename) {
  SessionState s = grouped();
  EXPECT_EQ(s.idea_group_add(2, " ").error(), SessionError::AnswerInvalid);
  EXPECT_EQ(s.idea_group_add(99, "X").error(), SessionError::UnknownQuestion);
  ASSERT_TRUE(s.idea_group_add(2, "Alt").has_value());
  // Trimmed, this equals a listed name: the call succeeds and the list does not grow.
  ASSERT_TRUE(s.idea_group_add(2, " Alt ").has_value());
  ASSERT_TRUE(s.idea_group_add(2, "Neu").has_value());
  ASSERT_TRUE(s.idea_group_add(2, "Drei").has_value());
  EXPECT_EQ(s.idea_groups.at(2), (std::vector<std::string>{"Alt", "Neu", "Drei"}));

  answer(s, "c2", 2, {{"ideas", {"A", "B"}}});
  s.participants.at("c2").clusters[2] = R"(["Alt","Alt"])";
  // A label text that does not parse must neither stop the rename nor be changed by it.
  s.participants.at("c1").clusters[2] = "not json";
  EXPECT_EQ(*s.idea_group_rename(2, "Alt", "Neu"), std::vector<std::string>{"c2"});
  // Renaming to a name already listed merges the two, and the merged name stands last.
  EXPECT_EQ(s.idea_groups.at(2), (std::vector<std::string>{"Drei", "Neu"}));
  EXPECT_EQ(s.participants.at("c2").clusters.at(2), R"(["Neu","Neu"])");
  EXPECT_EQ(s.participants.at("c1").clusters.at(2), "not json");
  // A listed name that no label uses still renames, with an empty result.
  EXPECT_TRUE(s.idea_group_rename(2, "Drei", "Vier")->empty());
  EXPECT_EQ(s.idea_group_rename(2, "Fehlt", "X").error(), SessionError::UnknownQuestion);
  EXPECT_EQ(s.idea_group_rename(2, "Neu", "").error(), SessionError::AnswerInvalid);
}

TEST(ModerationTest, WordcloudHide) {
  SessionState s = grouped();
  // Quotes, punctuation and case are dropped before storing, so both spellings in this test meet
  // at the key "haus".
  ASSERT_TRUE(s.wordcloud_hide(3, "„Haus!“", true).has_value());
  EXPECT_TRUE(s.hidden_terms.at(3).contains("haus"));
  ASSERT_TRUE(s.wordcloud_hide(3, " HAUS ", false).has_value());
  EXPECT_TRUE(s.hidden_terms.at(3).empty());
  EXPECT_EQ(s.wordcloud_hide(1, "x", true).error(), SessionError::TransitionNotAllowed);
  EXPECT_EQ(s.wordcloud_hide(99, "x", true).error(), SessionError::UnknownQuestion);
}

TEST(ModerationTest, ConfidenceShares) {
  const json mc = {{"choices", {{{"id", "a"}}, {{"id", "b"}}}}, {"correct", {"a"}}, {"confidence", true}};
  SessionState s = SessionState::create("1", {question(1, "mc_single", mc), question(2, "poll", mc)});
  for (const char* id : {"p1", "p2", "p3", "p4", "plenum"}) add(s, id);
  answer(s, "p1", 1, {{"choice", "a"}, {"confidence", "sure"}});
  answer(s, "p2", 1, {{"choice", "b"}, {"confidence", "sure"}});
  answer(s, "p3", 1, {{"choice", "a"}});
  answer(s, "plenum", 1, {{"choice", "b"}, {"confidence", "guess"}});
  // Neither this excluded answer nor the one from "plenum" may count, which is why the third row
  // stays at 0.
  s.participants.at("p4").excluded_answers[1] = {{"choice", "b"}, {"confidence", "guess"}};
  auto rows = s.confidence(1);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].level, "sure");
  EXPECT_EQ(rows[0].n, 2u);
  // p1 is right and p2 wrong, so 1 of 2 is 0.5. A level nobody chose has no share at all, as
  // opposed to 0.
  EXPECT_EQ(rows[0].p, 0.5);
  EXPECT_EQ(rows[1].level, "unsure");
  EXPECT_EQ(rows[1].n, 0u);
  EXPECT_FALSE(rows[1].p.has_value());
  EXPECT_EQ(rows[2].n, 0u);
  EXPECT_EQ(rows[3].level, "none");
  EXPECT_EQ(rows[3].n, 1u);
  EXPECT_EQ(rows[3].p, 1.0);
  // A manual grade decides over the key.
  s.participants.at("p2").grades[1] = AnswerGrade{100, ""};
  EXPECT_EQ(s.confidence(1)[0].p, 1.0);

  // A poll has no key: nothing to show until a grade judges an answer.
  answer(s, "p1", 2, {{"choice", "a"}, {"confidence", "unsure"}});
  answer(s, "p2", 2, {{"choice", "b"}});
  EXPECT_TRUE(s.confidence(2).empty());
  // A grade of 40 does not count as right. This one grade also brings in p1's ungraded answer,
  // which counts as not right.
  s.participants.at("p2").grades[2] = AnswerGrade{40, ""};
  rows = s.confidence(2);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].n, 1u);
  EXPECT_EQ(rows[1].p, 0.0);
  EXPECT_EQ(rows[3].p, 0.0);
  EXPECT_TRUE(s.confidence(99).empty());
}

}  // namespace
}  // namespace hw::session
