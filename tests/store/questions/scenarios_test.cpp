// Scenarios: listing by kinship, checks, versions, usage and deletion.
#include "bank_fixture.hpp"

namespace hw::test {
namespace {

// Exercises scenarios, the shared case texts that questions and playlist nodes can refer to,
// through the store's scenario functions. Tests lay out topics and scenarios with the fixture's
// helpers, call the function under test, and check its result or the raw rows. Two ideas run
// through them: a scenario's place is its topic plus a position, with new arrivals going to the
// end, and references decide whether it can be deleted. Archived questions count as references
// too.
class ScenarioTest : public BankTest {};

// Reduces rows to their titles in the order given, so that a comparison checks both selection and
// order.
std::vector<std::string> titles(const std::vector<store::questions::ScenarioRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title);
  return out;
}

// The expected order is the topic's own scenarios, then those of deeper topics level by level,
// then those of the topics above. The sibling topic is neither below nor above "Mid" and must not
// appear.
TEST_F(ScenarioTest, ListShowsOwnThenDeeperThenAncestors) {
  auto top = topic("Top");
  auto mid = topic("Mid", top);
  auto low = topic("Low", mid);
  auto lower = topic("Lower", low);
  auto sibling = topic("Sibling", top);
  scenario(top, "top");
  // "mid-b" is created before "mid-a", so the lists show that position decides within a topic and
  // not the alphabet.
  scenario(mid, "mid-b");
  scenario(mid, "mid-a");
  scenario(low, "low");
  scenario(lower, "lower");
  scenario(sibling, "sibling");
  auto old = scenario(mid, "mid-archived");
  ASSERT_TRUE(store::scenario_archive(*store_, old, true));

  auto live = store::scenario_list(*store_, mid, false);
  ASSERT_TRUE(live);
  EXPECT_EQ(titles(*live), (std::vector<std::string>{"mid-b", "mid-a", "low", "lower", "top"}));
  // Archived scenarios join at their normal position among those of their topic and aren't
  // collected at the end of the list.
  auto all = store::scenario_list(*store_, mid, true);
  ASSERT_TRUE(all);
  EXPECT_EQ(titles(*all), (std::vector<std::string>{"mid-b", "mid-a", "mid-archived", "low", "lower", "top"}));
  // Seen from the lowest topic there are only ancestors, and they come nearest first: low, mid,
  // top.
  auto from_lower = store::scenario_list(*store_, lower, false);
  ASSERT_TRUE(from_lower);
  EXPECT_EQ(titles(*from_lower), (std::vector<std::string>{"lower", "low", "mid-b", "mid-a", "top"}));
  // An unknown topic gives an empty list and no error.
  EXPECT_TRUE(store::scenario_list(*store_, 999, true)->empty());
}

TEST_F(ScenarioTest, CreateChecksInOrderAndPlacesAtTheEnd) {
  auto t = topic("T");
  // An empty title is reported before bad variants, and both before a missing topic.
  auto r1 = store::scenario_create(*store_, 999, "  ", "x", "nope");
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message(), "Der Titel darf nicht leer sein");
  // The title is fine now, so the unreadable variants are reported, although the topic 999 is
  // missing as well.
  auto r2 = store::scenario_create(*store_, 999, "T", "x", "nope");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code(), ErrorCode::invalid);
  EXPECT_TRUE(r2.error().message().starts_with("Sprachfassungen sind kein gültiges JSON")) << r2.error().message();
  EXPECT_EQ(store::scenario_create(*store_, 999, "T", "x", "{}").error().code(), ErrorCode::not_found);

  // Only the title is trimmed. The blanks around the body are kept, as the stored row shows.
  auto a = store::scenario_create(*store_, t, "  Erster  ", "  Text mit Rand  ", "{}");
  auto b = store::scenario_create(*store_, t, "Zweiter", "", "{}");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(rows("SELECT title, body_md, sort_order FROM scenarios ORDER BY id"),
            (std::vector<std::string>{"Erster|  Text mit Rand  |0", "Zweiter||1"}));

  EXPECT_EQ(store::scenario_update(*store_, 999, "X", "", "{}").error().code(), ErrorCode::not_found);
  EXPECT_EQ(store::scenario_update(*store_, *a, " ", "", "{}").error().code(), ErrorCode::invalid);
  // An update replaces title and body but leaves the position at 0.
  ASSERT_TRUE(store::scenario_update(*store_, *a, " Neu ", "B", R"({"en":{"title":"New"}})"));
  EXPECT_EQ(rows("SELECT title, body_md, sort_order FROM scenarios WHERE id = " + std::to_string(*a)),
            (std::vector<std::string>{"Neu|B|0"}));
}

TEST_F(ScenarioTest, HasEnNeedsANonBlankEnglishTitle) {
  auto t = topic("T");
  auto s = scenario(t, "S");
  struct Case {
    std::string i18n;
    bool has_en;
  };
  // Variants that aren't JSON read as no English title, and the row itself can still be fetched.
  for (const Case& c : std::vector<Case>{{"{}", false},
                                         {R"({"en":{"title":"  "}})", false},
                                         {"kein json", false},
                                         {R"({"de":{"title":"Fall"}})", false},
                                         {R"({"en":{"title":"Case"}})", true}}) {
    // Creation refuses unreadable variants, so the values are written straight into the table.
    auto sql = "UPDATE scenarios SET i18n_json = ?1 WHERE id = ?2";
    ASSERT_TRUE(store_->with_lock([&](store::Connection& conn) { return conn.execute(sql, c.i18n, s); }));
    auto row = store::scenario_get(*store_, s);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->has_en, c.has_en) << c.i18n;
  }
  EXPECT_EQ(store::scenario_get(*store_, 999).error().code(), ErrorCode::not_found);
}

TEST_F(ScenarioTest, NewVersionArchivesTheOldAndMovesReferencesOnRequest) {
  auto t = topic("T");
  auto old = scenario(t, "Alt");
  auto in = mc("Q", t);
  in.scenario_id = old;
  auto q = store::question_create(*store_, in, std::nullopt);
  ASSERT_TRUE(q);
  // The archived question refers to the scenario as well and has to be counted and moved like the
  // live one.
  auto archived_q = store::question_create(*store_, in, std::nullopt);
  ASSERT_TRUE(store::question_archive(*store_, *archived_q, true));
  auto root = playlist("P");
  // A playlist node can refer to a scenario too, which gives the usage count its playlist part.
  exec("INSERT INTO playlists (parent_id, kind, name, scenario_id) VALUES (" + std::to_string(root) +
       ", 'complex', 'B', " + std::to_string(old) + ")");

  // Without the request to move references, both questions stay with the old scenario. The old one
  // is archived, and the new one takes position 1 behind its 0.
  auto kept = store::scenario_new_version(*store_, old, "V2", "neu", "{}", false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(integer("SELECT archived FROM scenarios WHERE id = " + std::to_string(old)), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE scenario_id = " + std::to_string(old)), 2);
  EXPECT_EQ(integer("SELECT sort_order FROM scenarios WHERE id = " + std::to_string(*kept)), 1);

  // The old scenario is already archived and can still get another version. This time all
  // references move: two questions and one playlist node.
  auto moved = store::scenario_new_version(*store_, old, "V3", "neu", "{}", true);
  ASSERT_TRUE(moved);
  auto usage_old = store::scenario_usage(*store_, old);
  auto usage_new = store::scenario_usage(*store_, *moved);
  EXPECT_EQ(usage_old->questions + usage_old->playlists, 0);
  EXPECT_EQ(usage_new->questions, 2);
  EXPECT_EQ(usage_new->playlists, 1);

  // A refused new version leaves everything as it was.
  auto fresh = scenario(t, "Frisch");
  // The blank title is refused, and the old scenario must not have been archived on the way, even
  // though moving references was requested.
  auto bad = store::scenario_new_version(*store_, fresh, "  ", "x", "{}", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Der Titel darf nicht leer sein");
  EXPECT_EQ(integer("SELECT archived FROM scenarios WHERE id = " + std::to_string(fresh)), 0);
  EXPECT_EQ(store::scenario_new_version(*store_, 999, "X", "", "{}", false).error().code(), ErrorCode::not_found);
}

TEST_F(ScenarioTest, MoveGoesToTheEndOfTheTarget) {
  auto a = topic("A");
  auto b = topic("B");
  auto s = scenario(a, "S");
  scenario(b, "B0");
  scenario(b, "B1");
  // The target topic is checked before anything changes, so the scenario is still in its first
  // topic.
  EXPECT_EQ(store::scenario_move(*store_, s, 999).error().code(), ErrorCode::not_found);
  EXPECT_EQ(integer("SELECT topic_id FROM scenarios WHERE id = " + std::to_string(s)), a);
  EXPECT_EQ(store::scenario_move(*store_, 999, b).error().code(), ErrorCode::not_found);
  ASSERT_TRUE(store::scenario_move(*store_, s, b));
  // "B0" and "B1" hold 0 and 1 in the target, so the moved scenario gets 2.
  EXPECT_EQ(rows("SELECT topic_id, sort_order FROM scenarios WHERE id = " + std::to_string(s)),
            (std::vector<std::string>{std::to_string(b) + "|2"}));
}

TEST_F(ScenarioTest, DeleteOnlyWhenNothingRefersToIt) {
  auto t = topic("T");
  auto s = scenario(t, "S");
  auto in = mc("Q", t);
  in.scenario_id = s;
  auto q = store::question_create(*store_, in, std::nullopt);
  // Archiving the question doesn't free the scenario: the reference still exists and blocks the
  // deletion.
  ASSERT_TRUE(store::question_archive(*store_, *q, true));
  auto refused = store::scenario_delete(*store_, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Das Szenario wird von Fragen oder Playlists verwendet und kann nur archiviert werden");
  // The question has to go first. After that nothing refers to the scenario, and it can be
  // deleted.
  ASSERT_TRUE(store::question_delete(*store_, *q));
  ASSERT_TRUE(store::scenario_delete(*store_, s));
  EXPECT_EQ(integer("SELECT count(*) FROM scenarios"), 0);
  EXPECT_EQ(store::scenario_delete(*store_, s).error().code(), ErrorCode::not_found);
  // Usage of an unknown scenario is zero and no error, while deleting or archiving one gives
  // not_found.
  auto none = store::scenario_usage(*store_, 999);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->questions, 0);
  EXPECT_EQ(none->playlists, 0);
  EXPECT_EQ(store::scenario_archive(*store_, 999, true).error().code(), ErrorCode::not_found);
}

}  // namespace
}  // namespace hw::test
