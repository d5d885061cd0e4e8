/*
 * Covers the session record and the free functions around it: defaults, hashing, scores, station
 * views, handouts, labels, name matching, scale bounds and answer texts. Most tests create an
 * empty session, fill its public maps directly and then query it. The handout tests share a
 * fixture whose participants stay the same while the group arrangement is replaced. Label tests
 * switch the global language, so they have to set it back to German for whatever runs next.
 */
#include "session/state/state.hpp"

#include <gtest/gtest.h>

#include <random>

#include "i18n.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

TEST(SessionStateTest, NewRecordStartsWithItsDefaults) {
  LiveQuestion q;
  q.sq_id = 7;
  SessionState s = SessionState::create("123456", {q});
  EXPECT_EQ(s.join_code, "123456");
  ASSERT_EQ(s.questions.size(), 1u);
  EXPECT_EQ(s.phase, Phase::lobby);
  EXPECT_EQ(to_text(s.phase), "lobby");
  EXPECT_EQ(s.question_lang, "de");
  EXPECT_EQ(s.max_devices, 500u);
  EXPECT_EQ(s.next_guest_number, 1u);
  EXPECT_EQ(s.rejected_devices, 0u);
  EXPECT_EQ(s.followup_days, 0u);
  // Each of these is an optional, so the check is for absence; an id of 0 would count as set.
  EXPECT_FALSE(s.session_id || s.shown_reveal || s.current_question || s.last_closed);
  EXPECT_FALSE(s.group_phase.has_value());
  EXPECT_FALSE(s.podium.has_value());
  EXPECT_FALSE(s.tempo.enabled);
  EXPECT_FALSE(s.qa.enabled);
  EXPECT_EQ(s.qa.next_id, 0u);
  for (bool flag : {s.allow_guests, s.names_required, s.anonymous, s.verified, s.beamer_only, s.review,
                    s.free_grouping, s.discussion_dismissed, s.paused, s.deadline_lock, s.join_closed})
    EXPECT_FALSE(flag);
  EXPECT_TRUE(s.participants.empty() && s.handouts.empty() && s.complexes.empty() && s.hidden_terms.empty() &&
              s.removed_devices.empty() && s.solution_sent.empty() && s.idea_groups.empty());

  // A session can be created with an empty join code, and create leaves session_id unset in either
  // case.
  SessionState review = SessionState::create("", {q});
  EXPECT_FALSE(review.session_id.has_value());
  EXPECT_TRUE(review.join_code.empty());
}

TEST(SessionStateTest, MapsHashWithTheirOwnKeys) {
  // The published SipHash-2-4 vectors (key 00..0f; messages 00.., of length 0 and 15).
  std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Fifteen bytes make one full 8-byte block and a 7-byte tail, while length 0 runs the final
  // block alone, so both paths of the hash are covered.
  unsigned char msg[15];
  for (int i = 0; i < 15; ++i) msg[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(siphash24(k0, k1, msg, 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(k0, k1, msg, 15), 0xa129ca6149be45e5ULL);

  SessionState a = SessionState::create("1", {}), b = SessionState::create("2", {});
  auto ha = a.participants.hash_function(), hb = b.participants.hash_function();
  // Keys differ between sessions and between two maps of one session, so iteration order must not
  // be relied on.
  EXPECT_NE(std::pair(ha.k0, ha.k1), std::pair(hb.k0, hb.k1));
  EXPECT_NE(a.participants.hash_function().k0, a.removed_devices.hash_function().k0);
  // Lookups by string_view work on maps keyed by std::string.
  a.participants["dev-1"].client_id = "dev-1";
  EXPECT_TRUE(a.participants.contains(std::string_view("dev-1")));
}

TEST(SessionStateTest, RealParticipantsAreJoinedDevicesOnly) {
  SessionState s = SessionState::create("1", {});
  // "plenum" and ids starting with "group-" live in the same map as devices, so being present in
  // the map does not make an id a real participant.
  for (const char* id : {"plenum", "group-free-A", "dev"}) s.participants[id].client_id = id;
  EXPECT_TRUE(s.is_real_participant("dev"));
  EXPECT_FALSE(s.is_real_participant("plenum"));
  EXPECT_FALSE(s.is_real_participant("group-free-A"));
  EXPECT_FALSE(s.is_real_participant("stranger"));
}

TEST(SessionStateTest, ScoreLineOfARankedParticipant) {
  Ranking r;
  // Each entry holds id, place and right answers. The total is the number of entries, here 4, and
  // graded is copied from the ranking. An id that is not ranked gives null.
  r.entries = {{"a", 1, 5}, {"b", 2, 3}, {"c", 2, 3}, {"d", 4, 1}};
  r.graded = 6;
  EXPECT_EQ(SessionState::participant_score(r, "c"), json::parse(R"({"graded":6,"place":2,"right":3,"total":4})"));
  EXPECT_TRUE(SessionState::participant_score(r, "plenum").is_null());
}

TEST(SessionStateTest, StationViewOfAStandingStation) {
  SessionState s = SessionState::create("1", {});
  for (std::int64_t id : {1, 2, 3}) {
    LiveQuestion q;
    q.sq_id = id;
    q.title = "Q" + std::to_string(id);
    q.complex_id = id < 3 ? std::optional<std::int64_t>(40) : std::nullopt;
    s.questions.push_back(q);
  }
  s.questions[1].status = QuestionStatus::open;
  // The deadline sits on the second question of the unit, the open one, and the view has to find
  // it there.
  s.questions[1].deadline_ms = 9000;
  EXPECT_FALSE(s.station_view(40).has_value()) << "no group phase";
  GroupArrangement g;
  // Groups are stored in the reverse order of the slots, so the expected names "Eins", "Zwei"
  // prove that slot order decides.
  g.groups = {{"group-2", "Zwei", {}, {}, {}}, {"group-1", "Eins", {}, {}, {}}};
  // The slot list is kept under 1, the id of the first question of unit 40. "group-9" has no
  // matching group, so it adds no name but still has to answer.
  g.task_of[1] = {"group-1", "group-2", "group-9"};
  s.group_phase = g;
  s.complexes[40] = {"Station", "", json{{"en", {{"title", "Station"}}}}};
  s.participants["group-1"].answers[1] = json::object();
  s.participants["group-2"].answers[1] = json::object();
  // Question 1 lacks an answer from group-9 and question 2 lacks the other two, so neither is
  // answered by all slots.
  s.participants["group-9"].answers[2] = json::object();

  auto v = s.station_view(40);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->title, "Station");
  EXPECT_EQ(v->slot, "group-1");
  EXPECT_EQ(v->group_names, (std::vector<std::string>{"Eins", "Zwei"}));
  EXPECT_EQ(v->group_name, "Eins, Zwei");
  ASSERT_EQ(v->questions.size(), 2u);
  EXPECT_TRUE(v->answered.empty()) << "group-9 has not answered question 1";
  s.participants["group-9"].answers[1] = json::object();
  // The view is computed anew here; v is an earlier result and keeps its empty list.
  EXPECT_EQ(s.station_view(40)->answered, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(v->deadline_ms, 9000u);
  EXPECT_FALSE(s.station_view(41).has_value());
}

// ---- Handouts ----

class HandoutTest : public ::testing::Test {
 protected:
  SessionState s = SessionState::create("1", {});
  void SetUp() override {
    // The mix of cases makes the sort order visible: recipients are compared by bytes, so "B1"
    // comes before "a3". The last two ids are pseudo participants that must not receive anything.
    for (const char* id : {"b2", "B1", "a3", "plenum", "group-1"}) s.participants[id].client_id = id;
  }
  // Replaces the whole arrangement. Group-2 holds b2 and a3 each time, so passing one of them puts
  // that device into both groups.
  void arrange(std::vector<std::string> in_group_1) {
    GroupArrangement g;
    g.groups.push_back({"group-1", "Eins", std::move(in_group_1), {}, {}});
    g.groups.push_back({"group-2", "Zwei", {"b2", "a3"}, {}, {}});
    s.group_phase = g;
  }
};

TEST_F(HandoutTest, ReachFollowsTheAddressAndSortsRecipients) {
  auto [msg, to] = s.add_handout("Folien", {}, HandoutAn::alle());
  EXPECT_EQ(msg.id, 1u);
  EXPECT_EQ(to, (std::vector<std::string>{"B1", "a3", "b2"}));
  // The field empfaenger records how many were reached at sending; it is not the list of those who
  // can see the handout later.
  EXPECT_EQ(s.handouts.back().empfaenger, 3u);

  // "ghost" has not joined and "plenum" is not a device, so one of the three addressed ids
  // remains.
  auto [msg2, to2] = s.add_handout("", {}, HandoutAn::personen({"a3", "ghost", "plenum"}));
  EXPECT_EQ(msg2.id, 2u);
  EXPECT_EQ(to2, (std::vector<std::string>{"a3"}));
}

TEST_F(HandoutTest, GroupHandoutsFollowThePresentArrangement) {
  // A group handout is stored even when it reaches nobody. handouts_for compares it with the
  // arrangement at the time of the call, so joining or leaving a group changes what a device sees.
  auto [msg, to] = s.add_handout("", {}, HandoutAn::gruppen({"group-1"}));
  EXPECT_TRUE(to.empty()) << "no arrangement, nobody reached";
  EXPECT_EQ(s.handouts.back().empfaenger, 0u);
  EXPECT_TRUE(s.handouts_for("B1").empty());

  arrange({"B1"});
  ASSERT_EQ(s.handouts_for("B1").size(), 1u) << "joined the group after sending";
  EXPECT_TRUE(s.handouts_for("a3").empty());
  arrange({"a3"});
  EXPECT_TRUE(s.handouts_for("B1").empty()) << "moved out of the group";
  // The first group holding the device decides.
  arrange({"b2"});
  EXPECT_EQ(s.handouts_for("b2").size(), 1u);
}

TEST_F(HandoutTest, NumberingContinuesAfterRestoredHandouts) {
  // Restored handouts bring their own ids. The next number follows them, 4 after 1, 2 and 3, so
  // ids stay unique.
  for (std::uint32_t id : {1u, 2u, 3u}) s.handouts.push_back(Handout{FilesMsg{id, "", {}}, HandoutAn::alle(), 0, 0});
  EXPECT_EQ(s.add_handout("", {}, HandoutAn::alle()).first.id, 4u);
  // The bound holds for a clock in milliseconds since the Unix epoch; a value in seconds would
  // fall far below it.
  EXPECT_GT(s.handouts.back().sent_ms, 1'600'000'000'000u);
  EXPECT_EQ(s.handouts_for("a3").size(), 4u);
}

// ---- Shared functions ----

TEST(SharedFunctionsTest, DefaultLabelsAndTheirNumbers) {
  // default_label follows the language, whereas guest_number accepts the German and the English
  // word under either setting.
  i18n::set_language("de");
  EXPECT_EQ(default_label(3), "Teilnehmer 3");
  EXPECT_EQ(guest_number("Participant 7"), 7u);
  // This is the largest 32-bit unsigned value. One more is rejected instead of wrapping to 0.
  EXPECT_EQ(guest_number("Teilnehmer 4294967295"), 4294967295u);
  EXPECT_EQ(guest_number("Teilnehmer 0"), 0u);
  // The number must be plain digits with no sign, leading zero or trailing blank, and the word
  // must match in case. A single 0 is still valid.
  for (const char* bad : {"Teilnehmer 07", "Teilnehmer +7", "Teilnehmer -7", "Teilnehmer", "Teilnehmer ", "Gast 3",
                          "Teilnehmer 4294967296", "Teilnehmer 3 ", "teilnehmer 3"})
    EXPECT_FALSE(guest_number(bad).has_value()) << bad;
  i18n::set_language("en");
  EXPECT_EQ(default_label(12), "Participant 12");
  EXPECT_EQ(guest_number("Teilnehmer 9"), 9u);
  i18n::set_language("de");
}

TEST(SharedFunctionsTest, NameWords) {
  using W = std::vector<std::string>;
  // Words are split at blanks and hyphens, put in lower case and stripped of accents, so different
  // spellings can be compared.
  EXPECT_EQ(name_words("  Józef  Nowak-Kowalski "), (W{"jozef", "nowak", "kowalski"}));
  // The forms with ü, ue and u all reduce to u, so a name typed without the umlaut still matches.
  EXPECT_EQ(name_words("Müller"), (W{"muller"}));
  EXPECT_EQ(name_words("Mueller"), (W{"muller"}));
  EXPECT_EQ(name_words("Muller"), (W{"muller"}));
  EXPECT_EQ(name_words("Straße 12"), (W{"strasse", "12"}));
  EXPECT_EQ(name_words("Łukasz Øster"), (W{"lukasz", "oster"}));
  // Letters outside the Latin script are put in lower case but not transliterated.
  EXPECT_EQ(name_words("Иван"), (W{"иван"}));
  EXPECT_TRUE(name_words(" .,- ").empty());
}

TEST(SharedFunctionsTest, WeightedPickFavoursRarelyPicked) {
  std::mt19937_64 rng(42);
  // The result is an index into the counts, not a count: an empty list has none, and {5} gives 0.
  EXPECT_FALSE(weighted_pick({}, rng).has_value());
  EXPECT_EQ(weighted_pick({5}, rng), 0u);
  int first = 0;
  constexpr int kDraws = 30000;
  for (int i = 0; i < kDraws; ++i)
    if (weighted_pick({0, 1}, rng) == 0u) ++first;
  // Counts 0 and 1 weigh 1 and 1/2, so index 0 is expected in 2/3 of the draws. The margin is more
  // than five standard deviations.
  EXPECT_NEAR(first / double(kDraws), 2.0 / 3.0, 0.015);
}

TEST(SharedFunctionsTest, FormulaTestValues) {
  std::vector<std::string> names{"a", "b"};
  // Each name reads the value one position after the previous name, and "b" is scaled by 1.1. At
  // point 11 "b" gets the 0.37 that "a" has at point 0, so the values repeat after twelve. An
  // unlisted name has no value.
  EXPECT_DOUBLE_EQ(*formula_test_value(names, 0, "a"), 0.37);
  EXPECT_DOUBLE_EQ(*formula_test_value(names, 0, "b"), 1.1 * 3.29);
  EXPECT_DOUBLE_EQ(*formula_test_value(names, 11, "a"), -0.71);
  EXPECT_DOUBLE_EQ(*formula_test_value(names, 11, "b"), 1.1 * 0.37);
  EXPECT_FALSE(formula_test_value(names, 0, "c").has_value());
}

TEST(SharedFunctionsTest, ScaleBounds) {
  struct Case {
    const char* options;
    std::int64_t lo, hi;
  };
  // Bounds that are not integers, not ascending or too far apart fall back to 1 to 5 as a pair. A
  // span of 10 is accepted, one of 20 is not. In the row with the huge negative minimum, max - min
  // does not fit into 64 bits, so the width check has to cope with that.
  for (const Case& c : std::vector<Case>{{R"({})", 1, 5},
                                         {R"({"min":3,"max":3})", 1, 5},
                                         {R"({"min":5,"max":1})", 1, 5},
                                         {R"({"min":-2,"max":2})", -2, 2},
                                         {R"({"min":1.5})", 1, 5},
                                         {R"({"min":0,"max":10})", 0, 10},
                                         {R"({"min":-10,"max":0})", -10, 0},
                                         {R"({"min":-10,"max":10})", 1, 5},
                                         {R"({"min":1,"max":1000000000000})", 1, 5},
                                         {R"({"min":-9223372036854775807,"max":5})", 1, 5},
                                         {R"("text")", 1, 5}}) {
    EXPECT_EQ(scale_bounds(json::parse(c.options)), std::pair(c.lo, c.hi)) << c.options;
  }
  // Entries without an id and entries that are not objects are skipped; a statements value that is
  // not an array gives an empty list.
  EXPECT_EQ(scale_statements(json::parse(R"({"statements":[{"id":"s1"},{"text_md":"x"},3,{"id":"s2"}]})")),
            (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(scale_statements(json::parse(R"({"statements":{}})")).empty());
}

TEST(SharedFunctionsTest, ItemOrders) {
  // A null mean_rank sorts last, and equal ranks are ordered by pos. The comparison has to stay a
  // strict ordering with null or missing fields, because std::sort requires one.
  std::vector<json> ranked{json{{"mean_rank", 2.0}, {"pos", 1}}, json{{"mean_rank", nullptr}, {"pos", 0}},
                           json{{"mean_rank", 2.0}, {"pos", 0}}};
  std::sort(ranked.begin(), ranked.end(), rank_item_order);
  EXPECT_EQ(ranked[0], (json{{"mean_rank", 2.0}, {"pos", 0}}));
  EXPECT_EQ(ranked[1], (json{{"mean_rank", 2.0}, {"pos", 1}}));
  EXPECT_TRUE(ranked[2]["mean_rank"].is_null());
  EXPECT_TRUE(rank_item_order(json{{"mean_rank", 1.0}}, json{{"mean_rank", 1.0}, {"pos", 0}}))
      << "an item without pos comes first";

  // Larger sums come first, equal sums are ordered by pos, and an item without a sum goes last
  // even though its pos is 0.
  std::vector<json> budget{json{{"sum", 5}, {"pos", 2}}, json{{"pos", 0}}, json{{"sum", 9}, {"pos", 3}},
                           json{{"sum", 5}, {"pos", 1}}};
  std::sort(budget.begin(), budget.end(), budget_item_order);
  EXPECT_EQ(budget[0]["sum"], 9);
  EXPECT_EQ(budget[1]["pos"], 1);
  EXPECT_EQ(budget[2]["pos"], 2);
  EXPECT_FALSE(budget[3].contains("sum"));
}

TEST(SharedFunctionsTest, ClozeVariantGapsNeedTheBaseGapCount) {
  // The bar separates accepted spellings within one gap, so this text has two gaps with two and
  // one solutions. A variant with another gap count than the base is refused as a whole.
  json variant = {{"body_md", "{{Berlin|berlin}} und {{7}}"}};
  auto g = cloze_variant_gaps(2, "en", variant);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->first, "en");
  EXPECT_EQ(g->second, (std::vector<std::vector<std::string>>{{"Berlin", "berlin"}, {"7"}}));
  EXPECT_FALSE(cloze_variant_gaps(3, "en", variant).has_value());
  // A body that is not text is refused even when the base has no gaps.
  EXPECT_FALSE(cloze_variant_gaps(0, "en", json{{"body_md", 3}}).has_value());
}

TEST(SharedFunctionsTest, AnswersWithClusters) {
  LiveParticipant p;
  p.answers[5] = json{{"text", "x"}};
  p.clusters[5] = "A";
  auto a = answers_with_clusters(5, "dev", p);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->client_id, "dev");
  EXPECT_EQ(a->cluster, "A");
  EXPECT_FALSE(answers_with_clusters(6, "dev", p).has_value());
  EXPECT_EQ(zeroed_counts(3), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(SharedFunctionsTest, RenameDeviceOnTheWall) {
  QaWall wall;
  QaItem asked;
  asked.id = 1;
  asked.client_id = "A";
  asked.voters = {"B", "C"};
  // B has voted both ways on the question by A. Once A becomes B those would be votes on B's own
  // question, so the rename has to remove them.
  asked.downvoters = {"B"};
  QaItem voted;
  voted.id = 2;
  voted.client_id = "C";
  voted.voters = {"A"};
  wall.items = {asked, voted};
  wall.rates["A"].last_ask_ms = 10;
  // Both devices have a rate entry. The one moved from A replaces B's, so 10 is left and not the
  // later 99.
  wall.rates["B"].last_ask_ms = 99;

  rename_device(wall, "A", "B");
  EXPECT_EQ(wall.items[0].client_id, "B");
  EXPECT_EQ(wall.items[0].voters, (std::set<std::string>{"C"}));
  EXPECT_TRUE(wall.items[0].downvoters.empty());
  EXPECT_EQ(wall.items[1].voters, (std::set<std::string>{"B"}));
  EXPECT_FALSE(wall.rates.contains("A"));
  EXPECT_EQ(wall.rates["B"].last_ask_ms, 10u);
}

TEST(SharedFunctionsTest, BudgetAnswerAsText) {
  // Blank or missing text falls back to the id as label, here for "b" and "c".
  json options = json::parse(R"({"items":[{"id":"a","text_md":"Mensa"},{"id":"b","text_md":"  "},{"id":"c"},
                                           {"id":"d","text_md":"Bib"}]})");
  std::vector<std::string> ids{"a", "b", "c", "d"};
  // Output follows the order of ids, so "zz", which is not among them, is ignored, and items
  // without points are left out.
  EXPECT_EQ(points_answer_text(ids, json::parse(R"({"points":{"a":60,"c":40,"zz":5}})"), options),
            (std::vector<std::string>{"Mensa: 60", "c: 40"}));
  // Points must be non-negative JSON integers; even 5.0 is skipped, since it is parsed as a
  // floating-point number. A plain 0 is kept, as the next check shows.
  EXPECT_EQ(points_answer_text(ids, json::parse(R"({"points":{"a":-5,"b":2.5,"c":"10","d":5.0}})"), options),
            std::vector<std::string>{});
  EXPECT_EQ(points_answer_text(ids, json::parse(R"({"points":{"b":0,"d":3}})"), options),
            (std::vector<std::string>{"b: 0", "Bib: 3"}));
  EXPECT_TRUE(points_answer_text(ids, json::parse(R"({"value":1})"), options).empty());
  EXPECT_EQ(points_item_label(json::parse(R"({"points":{"a":7}})"), options, "a"), "Mensa: 7");
}

}  // namespace
}  // namespace hw::session
