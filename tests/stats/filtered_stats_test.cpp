// The statistics commands on a seeded database, read back as the pages get them: the
// filter's selection, the figures of each statistic and the order of their rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "fixture.hpp"
#include "store/stats/stats.hpp"

namespace hw::commands {
namespace {

const std::string kMc =
    R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":["a"]})";

TEST_F(Stats, TheFilterSelectsFinishedRealSessionsOutsideSampleMaterial) {
  const auto sample_course = course("Beispielkurs", 1);
  const auto sample_topic = topic("Beispiele", std::nullopt, 0, 1);
  const auto q = question("mc_single", "Q", std::nullopt, kMc);
  const auto used_for_real = question("mc_single", "Beispiel echt", sample_topic, kMc);
  const auto only_in_samples = question("mc_single", "Beispiel nur", sample_topic, kMc);

  auto one_answer = [&](std::int64_t s, std::int64_t question_id, const std::string& client = "c1") {
    answer(asked(s, question_id), person(s, client), R"({"choice":"a"})");
  };
  const auto real = session("2024-03-05 23:59:00");
  one_answer(real, q);
  one_answer(real, used_for_real);
  one_answer(session("2024-03-04 09:00:00", true, 1), q);   // a rehearsal
  one_answer(session("2024-03-05 10:00:00", false), q);     // not ended
  one_answer(session("2024-03-06 10:00:00", true, 0, sample_course), only_in_samples);
  one_answer(real, q, "plenum");                            // never in the base

  struct Case {
    json filter;
    std::int64_t sessions, answers;
  };
  const std::vector<Case> cases = {
      {json::object(), 1, 2},
      {{{"from", "2024-03-05"}, {"to", "2024-03-05"}}, 1, 2},  // 23:59 on the day of `to` counts
      {{{"from", "2024-03-06"}}, 0, 0},
      {{{"to", "2024-03-04"}}, 0, 0},
      {{{"include_samples", true}}, 2, 3},
      {{{"topic_id", sample_topic}}, 1, 1},
      {{{"topic_id", 9999}}, 1, 0},  // sessions ignore the topic; no question has it
      {{{"from", "05.03.2024"}}, 0, 0},  // unreadable for SQLite: selects nothing, no error
      {{{"from", nullptr}, {"course_id", nullptr}, {"other", 1}}, 1, 2},
  };
  for (const auto& c : cases) {
    auto o = ok("stats_overview", {{"filter", c.filter}});
    EXPECT_EQ(o["kpis"]["sessions"], c.sessions) << c.filter.dump();
    EXPECT_EQ(o["kpis"]["answers"], c.answers) << c.filter.dump();
  }
}

TEST_F(Stats, ABadFilterIsRefusedAndAReversedRangeSaysWhy) {
  for (const json& bad : {json{{"include_samples", nullptr}}, json{{"topic_id", 1.5}}, json{{"from", 20240301}}}) {
    auto a = call("stats_topics", {{"filter", bad}});
    EXPECT_FALSE(a.ok) << bad.dump();
  }
  EXPECT_FALSE(call("stats_courses", json::object()).ok);  // no filter

  auto a = call("stats_overview", {{"filter", {{"from", "2024-03-10"}, {"to", "2024-03-01"}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.json.find("Das Enddatum liegt vor dem Anfangsdatum."), std::string::npos) << a.json;
  i18n::set_lang("en");
  a = call("stats_ticket_verlauf", {{"filter", {{"from", "2024-03-10"}, {"to", "2024-03-01"}}}});
  EXPECT_NE(a.json.find("The end date lies before the start date."), std::string::npos) << a.json;
}

TEST_F(Stats, GradesScoresGroupsAndParticipation) {
  const auto q = question("mc_single", "Q", std::nullopt, kMc);
  const auto s = session("2024-05-01 10:00:00");
  const auto sq = asked(s, q);
  answer(sq, person(s, "c1"), R"({"choice":"b"})", 100);  // graded right although wrong
  answer(sq, person(s, "c2"), R"({"choice":"a"})", 99);   // 0.99, not right
  answer(sq, person(s, "c3"), R"({"choice":"a"})");       // automatic: right
  person(s, "c4");                                         // joined, did not answer
  const auto sq2 = asked(s, q, 1, 2);
  answer(sq2, person(s, "group-1"), R"({"choice":"a"})");  // a group: no rate for sq2

  auto o = ok("stats_overview");
  EXPECT_EQ(o["kpis"]["answers"], 4);
  EXPECT_EQ(o["kpis"]["avg_score_pct"], 99.8);         // (1 + 0.99 + 1 + 1) / 4
  EXPECT_EQ(o["kpis"]["participation_pct"], 75.0);     // 3 of 4 real participants, sq only
  EXPECT_TRUE(o["prev"].is_null());

  auto qs = ok("stats_questions");
  ASSERT_EQ(qs["rows"].size(), 1u);
  EXPECT_EQ(qs["rows"][0]["p"], 0.667);  // two of three graded first-round answers right
  ASSERT_EQ(qs["pi"].size(), 1u);
  EXPECT_EQ(qs["pi"][0]["p1"].get<double>(), 2.0 / 3.0);  // unrounded
}

// A cloze answer is graded against the gaps of its own question, widened by the same
// gaps of every language variant; each question has its own.
TEST_F(Stats, ClozeAnswersAreGradedWithTheGapsOfTheirQuestionAndItsVariants) {
  const auto city = question("cloze", "Stadt", std::nullopt, "{}", std::nullopt, "Hauptstadt: {{Paris}}",
                             R"({"en":{"body_md":"Capital: {{Lutetia}}"}})");
  const auto two = question("cloze", "Zwei", std::nullopt, "{}", std::nullopt, "{{Rom}} und {{Bern}}");
  const auto s = session("2024-05-01 10:00:00");
  const auto sq1 = asked(s, city, 1), sq2 = asked(s, two, 2);
  answer(sq1, person(s, "c1"), R"({"gaps":["Lutetia"]})");  // right through the variant
  answer(sq1, person(s, "c2"), R"({"gaps":["Rom"]})");      // another question's gap
  answer(sq2, person(s, "c3"), R"({"gaps":["Rom","Paris"]})");  // one of two gaps

  EXPECT_EQ(ok("stats_overview")["kpis"]["avg_score_pct"], 50.0);  // (1 + 0 + 0.5) / 3
  auto rows = ok("stats_questions")["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["title"], "Stadt");
  EXPECT_EQ(rows[0]["p"], 0.5);
  EXPECT_EQ(rows[1]["title"], "Zwei");
  EXPECT_EQ(rows[1]["p"], 0.0);
}

TEST_F(Stats, OverviewPeriodsTypesAndRootTopics) {
  const auto optik = topic("Optik");
  const auto linsen = topic("Linsen", optik);
  const auto waerme = topic("Wärme");
  const auto q1 = question("mc_single", "Q1", linsen, kMc);
  const auto q2 = question("mc_single", "Q2", waerme, kMc);
  question("open", "Nie", optik);
  const auto s = session("2024-03-01 10:00:00");
  answer(asked(s, q1), person(s, "a"), R"({"choice":"a"})", 80);
  answer(asked(s, q2, 1), person(s, "b"), R"({"choice":"a"})", 60);
  const auto before = session("2024-02-29 10:00:00");
  answer(asked(before, q1), person(before, "a"), R"({"choice":"a"})");
  session("2024-01-29 10:00:00");  // the day before the preceding period

  auto o = ok("stats_overview", {{"filter", {{"from", "2024-03-01"}, {"to", "2024-03-31"}}}});
  EXPECT_EQ(o["prev"]["sessions"], 1);  // 2024-01-30 .. 2024-02-29
  EXPECT_EQ(o["prev"]["answers"], 1);
  EXPECT_EQ(o["activity"], nlohmann::ordered_json::parse(R"([{"month":"2024-03","sessions":1}])"));
  EXPECT_EQ(o["type_mix"], nlohmann::ordered_json::parse(
                               R"([{"qtype":"mc_single","answers":2,"played":2,"pool":2},
                                   {"qtype":"open","answers":0,"played":0,"pool":1}])"));
  EXPECT_EQ(o["root_topics"], nlohmann::ordered_json::parse(
                                  R"([{"topic_id":)" + std::to_string(optik) + R"(,"name":"Optik","score_pct":80.0,"n":1},
                                      {"topic_id":)" + std::to_string(waerme) + R"(,"name":"Wärme","score_pct":60.0,"n":1}])"));
  EXPECT_EQ(o["hints"]["never_played"], 1);
}

TEST_F(Stats, TopicsRollUpIntoAncestorsAndQuestionsWithoutTopicComeLast) {
  const auto root = topic("Physik");
  const auto old = topic("Alt", root, 1);  // archived: no row, but counts in Physik
  const auto q1 = question("mc_single", "Q1", old, kMc);
  const auto q2 = question("mc_single", "Q2", root, kMc, std::nullopt, "Text", "{}", 1);  // archived later
  const auto loose = question("open", "Lose");
  const auto march = session("2024-03-10 10:00:00");
  answer(asked(march, q1), person(march, "a"), R"({"choice":"a"})");
  answer(asked(march, q2, 1), person(march, "a"), R"({"choice":"b"})");
  const auto april = session("2024-04-10 10:00:00");
  answer(asked(april, loose), person(april, "a"), R"({"text":"x"})");

  auto t = ok("stats_topics");
  EXPECT_EQ(t["months"], nlohmann::ordered_json::parse(R"(["2024-03","2024-04"])"));
  ASSERT_EQ(t["rows"].size(), 2u);
  EXPECT_EQ(t["rows"][0], nlohmann::ordered_json::parse(R"({"topic_id":)" + std::to_string(root) +
                                                         R"(,"depth":0,"name":"Physik","n":2,"score_pct":50.0,
                                                           "played_questions":1,"total_questions":1,
                                                           "monthly":[50.0,null]})"));
  EXPECT_EQ(t["rows"][1], nlohmann::ordered_json::parse(R"({"topic_id":null,"depth":0,"name":"","n":1,
                                                           "score_pct":null,"played_questions":1,
                                                           "total_questions":1,"monthly":[null,null]})"));

  auto trend = ok("stats_topic_longitudinal", {{"topicId", root}});
  ASSERT_EQ(trend.size(), 1u);
  EXPECT_EQ(trend[0]["session_id"], march);
  EXPECT_EQ(trend[0]["n"], 2);
}

TEST_F(Stats, TimesTakeTheMedianOfRealParticipantsAndSumThePlaylistTree) {
  const auto q = question("open", "Zeit", std::nullopt, "{}", 20);
  const auto main_id = add("INSERT INTO playlists (parent_id, kind, name) VALUES (NULL, 'root', 'Vorlesung')");
  const auto part1 = add("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, 'section', 'Teil 1')", main_id);
  const auto part2 = add("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, 'section', 'Teil 2')", main_id);
  add("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, 0)", part1, q);
  add("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, 0)", part2, q);
  const auto s1 = session("2024-06-01 10:00:00", true, 0, std::nullopt, part1);
  const auto s2 = session("2024-06-02 10:00:00", true, 0, std::nullopt, part2);
  const auto sq1 = asked(s1, q, 0, 1, "2024-06-01 10:00:00", "2024-06-01 10:01:00");
  asked(s2, q, 0, 1, "2024-06-02 10:00:00", "2024-06-02 10:00:30");
  for (double t : {10.0, 20.0, 30.0, 40.0}) answer(sq1, person(s1, "c" + std::to_string(t)), "{}", std::nullopt, t);
  answer(sq1, person(s1, "c0"), "{}", std::nullopt, 0.0);                  // not a usable time
  answer(sq1, person(s1, "group-x"), "{}", std::nullopt, 5.0);             // a group's time

  auto t = ok("stats_times");
  ASSERT_EQ(t["rows"].size(), 1u);
  EXPECT_EQ(t["rows"][0]["ist_median_s"], 25.0);
  EXPECT_EQ(t["rows"][0]["n"], 6);
  EXPECT_EQ(t["rows"][0]["n_times"], 4);
  EXPECT_EQ(t["rows"][0]["ratio_pct"], 125.0);
  ASSERT_EQ(t["playlists"].size(), 1u);
  EXPECT_EQ(t["playlists"][0]["playlist_id"], main_id);
  EXPECT_EQ(t["playlists"][0]["sessions"], 2);
  EXPECT_EQ(t["playlists"][0]["plan_s"], 40);  // placed twice, counted twice
  EXPECT_NEAR(t["playlists"][0]["stand_s"].get<double>(), 90.0, 1e-3);  // julianday's resolution
  // The overview's hint counts the playlists over 1.2 times their plan, within its filter.
  EXPECT_EQ(ok("stats_overview")["hints"]["over_plan"], 1);
  EXPECT_EQ(ok("stats_overview", {{"filter", {{"from", "2024-06-02"}, {"to", "2024-06-02"}}}})["hints"]["over_plan"], 0);
}

TEST_F(Stats, DiscriminationRanksTiesByParticipantAndDeadDistractorsNeedTenAnswers) {
  // Scores 3, 2, 2, 2 for the participants in insertion order; k = 1: upper is the first,
  // lower the last of the tied three.
  // The last two participants' ids lie far from the first two's (another session's
  // participant came between with a high id).
  const auto s = session("2024-07-01 10:00:00");
  const auto other = session("2024-06-01 10:00:00");
  std::vector<std::int64_t> people;
  for (int i = 0; i < 4; ++i) {
    if (i == 2)
      exec("INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) VALUES (50000000, " +
           std::to_string(other) + ", 'x', 'far', datetime('now'))");
    people.push_back(person(s, "p" + std::to_string(i)));
  }
  ASSERT_GT(people[2], 50000000);
  std::vector<std::int64_t> qs;
  for (int i = 0; i < 3; ++i) qs.push_back(question("mc_single", "F" + std::to_string(i), std::nullopt, kMc));
  for (int i = 0; i < 3; ++i) {
    const auto sq = asked(s, qs[static_cast<std::size_t>(i)], i);
    for (int p = 0; p < 4; ++p) answer(sq, people[static_cast<std::size_t>(p)], p == 0 || i < 2 ? R"({"choice":"a"})" : R"({"choice":"b"})");
  }
  // F2: only p0 right. Upper {p0}, lower {p3}: disc 1 - 0 = 1.
  auto r = ok("stats_questions");
  ASSERT_EQ(r["rows"].size(), 3u);
  EXPECT_EQ(r["rows"][2]["title"], "F2");
  EXPECT_EQ(r["rows"][2]["disc"], 1.0);
  EXPECT_EQ(r["rows"][0]["disc"], 0.0);
  EXPECT_EQ(r["rows"][0]["dead_options"], 0);  // 4 graded answers: too few

  const auto many = question("mc_single", "Viele", std::nullopt, kMc);
  const auto s2 = session("2024-07-02 10:00:00");
  const auto sq = asked(s2, many);
  for (int p = 0; p < 10; ++p) answer(sq, person(s2, "m" + std::to_string(p)), p == 0 ? R"({"choice":"b"})" : R"({"choice":"a"})");
  r = ok("stats_questions");
  for (const auto& row : r["rows"]) {
    if (row["title"] == "Viele") {
      EXPECT_EQ(row["dead_options"], 1);  // c never picked
    }
  }
}

TEST_F(Stats, QuestionDetailPerType) {
  const auto mc = question("mc_multi", "Mehrfach", std::nullopt, kMc);
  const auto order = question("order", "Reihe", std::nullopt,
                              R"({"items":[{"id":"x","text_md":"Erst"},{"id":"y"}],"correct_order":[1,"x","y"]})");
  const auto est = question("estimate", "Schätzung", std::nullopt, R"({"reference":100})");
  const auto scale = question("scale", "Skala", std::nullopt,
                              R"({"min":1,"max":5,"statements":[{"id":"s1","text_md":"Gut"}]})");
  const auto s = session("2024-08-01 10:00:00");
  const auto a = person(s, "a"), b = person(s, "b"), c = person(s, "c"), d4 = person(s, "d");
  auto mcq = asked(s, mc);
  answer(mcq, a, R"({"choices":["a","b"]})");
  answer(mcq, b, R"({"choice":"a","choices":["a"]})");  // counts once
  answer(mcq, c, R"({"choices":["c"]})");
  answer(mcq, d4, "not json");
  auto oq = asked(s, order, 1);
  answer(oq, a, R"({"order":["z","x","y"]})");
  answer(oq, b, R"({"order":["x"]})");
  answer(oq, c, R"({"order":["y","x","y"]})");
  auto eq = asked(s, est, 2);
  for (auto [p, v] : std::vector<std::pair<std::int64_t, std::string>>{{a, "90"}, {b, "110"}, {c, "130"}, {d4, "\"100\""}})
    answer(eq, p, R"({"value":)" + v + "}");
  answer(asked(s, scale, 3), a, R"({"values":{"s1":4}})");

  auto m = ok("stats_question_detail", {{"questionId", mc}});
  EXPECT_EQ(m["n"], 4);
  EXPECT_EQ(m["options"][0], nlohmann::ordered_json::parse(R"({"id":"a","text_md":"A","count":2,"pct":0.5,"correct":true})"));
  EXPECT_EQ(m["options"][2]["pct"], 0.25);
  EXPECT_TRUE(m["estimate"].is_null());
  EXPECT_TRUE(m["chart"].is_null());

  auto o = ok("stats_question_detail", {{"questionId", order}});
  // The leading number takes index 0; only the short answer misses positions 2 and 3.
  EXPECT_EQ(o["parts"], nlohmann::ordered_json::parse(R"([{"label":"2. Erst","wrong_pct":33.3,"n":3},
                                                         {"label":"3. y","wrong_pct":33.3,"n":3}])"));

  auto e = ok("stats_question_detail", {{"questionId", est}});
  EXPECT_EQ(e["estimate"], nlohmann::ordered_json::parse(R"({"n":3,"reference":100.0,"median":110.0,"median_dev_pct":10.0})"));

  auto sc = ok("stats_question_detail", {{"questionId", scale}});
  EXPECT_FALSE(sc["chart"].is_null());

  EXPECT_FALSE(call("stats_question_detail", {{"filter", json::object()}, {"questionId", 99999}}).ok);
}

TEST_F(Stats, ExitTicketsCountIntegerRatingsOfTheFeedbackQuestion) {
  const auto k = course("Kurs A");
  const auto ticket = question("scale", "Rückmeldung zur Einheit");
  const auto english_only = question("scale", "Andere", std::nullopt, "{}", std::nullopt, "Text",
                                     R"({"en":{"title":"Rückmeldung zur Einheit"}})");
  const auto damaged = question("scale", "Kaputt");
  // Variants damaged outside the program (the search index's trigger would refuse them).
  exec("DROP TRIGGER questions_fts_au");
  exec("UPDATE questions SET i18n_json = '{not json' WHERE id = " + std::to_string(damaged));
  const auto s = session("2024-09-01 10:00:00", true, 0, k);
  const auto sq = asked(s, ticket);
  answer(sq, person(s, "a"), R"({"values":{"tempo":4,"klar":5,"nutzen":4.0}})");
  answer(sq, person(s, "b"), R"({"values":{"tempo":5}})");
  answer(sq, person(s, "group-1"), R"({"values":{"tempo":1}})");
  answer(asked(s, english_only, 1), person(s, "c"), R"({"values":{"tempo":1}})");
  answer(asked(s, damaged, 2), person(s, "d"), R"({"values":{"tempo":1}})");
  const auto without = session("2024-09-02 10:00:00");
  answer(asked(without, ticket), person(without, "a"), R"({"text":"kein values"})");

  auto h = ok("stats_ticket_verlauf");
  EXPECT_EQ(h, nlohmann::ordered_json::parse(R"([{"session_id":)" + std::to_string(s) +
                                             R"(,"started_at":"2024-09-01 10:00:00","course_id":)" + std::to_string(k) +
                                             R"(,"course":"Kurs A","n":2,"tempo":4.5,"klar":5.0,"nutzen":null}])"));
}

// The lists show titles and names in the requested language and keep the stored ones
// else. In memory the never-played questions are read on the store's connection once the
// answers are; in a file on a connection of their own while the answers are read.
class StatsLists : public Stats {
 protected:
  void in_the_requested_language();
};

TEST_F(StatsLists, InTheRequestedLanguageInMemory) { in_the_requested_language(); }

TEST_F(StatsLists, InTheRequestedLanguageInAFile) {
  open_file("hw-stats-lists-");
  states.manage(std::shared_ptr<store::Store>(&store(), [](store::Store*) {}));
  in_the_requested_language();
}

void StatsLists::in_the_requested_language() {
  const auto optik = topic("Optik");
  exec(R"(UPDATE topics SET i18n_json = '{"en":{"name":"Optics"}}' WHERE id = )" + std::to_string(optik));
  const auto lens = question("mc_single", "Linse", optik, kMc, std::nullopt, "Text",
                             R"({"en":{"title":"Lens","body_md":"Body","options_json":{"choices":[{"id":"a","text_md":"Ay"}]}}})");
  const auto blank = question("mc_single", "Leer", optik, kMc, std::nullopt, "Text", R"({"en":{"title":" "}})");
  const auto german = question("mc_single", "Nur deutsch", std::nullopt, kMc);
  const auto damaged = question("mc_single", "Kaputt", std::nullopt, kMc);
  // Never played: with a variant, a blank one, unreadable ones and none.
  question("open", "Nie gespielt", optik, "{}", std::nullopt, "Text", R"({"en":{"title":"Never played"}})");
  question("open", "Nie leer", std::nullopt, "{}", std::nullopt, "Text", R"({"en":{"title":" "}})");
  const auto never_damaged = question("open", "Nie kaputt", optik, "{}");
  const auto never_number = question("open", "Nie Zahl", std::nullopt, "{}");
  question("open", "Nie deutsch", std::nullopt, "{}", std::nullopt, "Text", R"({"de":{"title":"Nie auf Deutsch"}})");
  exec("DROP TRIGGER questions_fts_au");
  for (auto q : {damaged, never_damaged})
    exec("UPDATE questions SET i18n_json = '{not json' WHERE id = " + std::to_string(q));
  exec("UPDATE questions SET i18n_json = x'7b7d' WHERE id = " + std::to_string(never_number));
  const auto s = session("2024-05-01 10:00:00");
  int k = 0;
  for (auto q : {lens, blank, german, damaged}) {
    const auto sq = asked(s, q, ++k);
    answer(sq, person(s, "p" + std::to_string(k)), R"({"choice":"a"})");
  }

  auto column = [](const nlohmann::ordered_json& rows, const char* key) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& r : rows) out.push_back(r[key]);
    return out;
  };
  using V = std::vector<nlohmann::ordered_json>;
  auto en = ok("stats_questions", {{"lang", "en"}});
  // In the order of the stored titles.
  EXPECT_EQ(column(en["rows"], "title"), (V{"Kaputt", "Leer", "Lens", "Nur deutsch"}));
  EXPECT_EQ(column(en["rows"], "topic_name"), (V{nullptr, "Optics", "Optics", nullptr}));
  EXPECT_EQ(column(en["never_played"], "title"), (V{"Never played", "Nie leer", "Nie kaputt", "Nie Zahl", "Nie deutsch"}));
  EXPECT_EQ(column(en["never_played"], "topic_name"), (V{"Optics", nullptr, "Optics", nullptr, nullptr}));
  auto de = ok("stats_questions");
  EXPECT_EQ(column(de["rows"], "title"), (V{"Kaputt", "Leer", "Linse", "Nur deutsch"}));
  EXPECT_EQ(column(de["never_played"], "title"), (V{"Nie gespielt", "Nie leer", "Nie kaputt", "Nie Zahl", "Nie auf Deutsch"}));
  EXPECT_EQ(column(de["never_played"], "topic_name"), (V{"Optik", nullptr, "Optik", nullptr, nullptr}));

  EXPECT_EQ(ok("stats_topics", {{"lang", "en"}})["rows"][0]["name"], "Optics");
  auto items = ok("analysis_items", {{"sessionId", s}, {"lang", "en"}});
  EXPECT_EQ(column(items, "title"), (V{"Lens", "Leer", "Nur deutsch", "Kaputt"}));
  EXPECT_EQ(items[0]["body_md"], "Body");
  EXPECT_EQ(items[0]["distractors"][0]["text_md"], "Ay");
  EXPECT_EQ(items[1]["distractors"][0]["text_md"], "A");
}

TEST_F(Stats, CoursesAnswerRatesAndTheEngagementCurve) {
  const auto k = course("Kurs");
  const auto q = question("open", "Q");
  const auto s = session("2024-10-01 10:00:00", true, 0, k);
  const auto a = person(s, "a"), b = person(s, "b"), c = person(s, "c");
  const auto sq1 = asked(s, q, 0);
  answer(sq1, a, "{}", 100);
  answer(sq1, b, "{}", 50);
  const auto sq2 = asked(s, q, 1);
  for (auto p : {a, b, c}) answer(sq2, p, "{}");
  const auto loose = session("2024-10-02 10:00:00");
  answer(asked(loose, q), person(loose, "x"), "{}");

  auto r = ok("stats_courses");
  ASSERT_EQ(r["courses"].size(), 2u);
  EXPECT_TRUE(r["courses"][0]["course_id"].is_null());  // no course first
  const auto& row = r["courses"][1]["sessions"][0];
  EXPECT_EQ(row["n"], 5);
  EXPECT_EQ(row["score_pct"], 75.0);
  EXPECT_EQ(row["participants"], 3);
  EXPECT_EQ(row["answer_rate_pct"], 83.3);
  EXPECT_EQ(r["engagement"], nlohmann::ordered_json::parse(
                                 R"([{"position":1,"rate_pct":83.3,"n_questions":2},
                                     {"position":2,"rate_pct":100.0,"n_questions":1}])"));
}

TEST_F(Stats, AParentCycleInADamagedTreeEndsEveryWalk) {
  const auto x = topic("X");
  const auto y = topic("Y", x);
  exec("PRAGMA foreign_keys = OFF");
  exec("UPDATE topics SET parent_id = " + std::to_string(y) + " WHERE id = " + std::to_string(x));
  const auto q = question("mc_single", "Q", y, kMc);
  const auto s = session("2024-11-01 10:00:00");
  answer(asked(s, q), person(s, "a"), R"({"choice":"a"})");
  for (const char* cmd : {"stats_overview", "stats_topics", "stats_questions"}) ok(cmd, {{"filter", {{"topic_id", x}}}});
  ok("stats_topics");
}

TEST_F(Stats, AQuestionOverTimeMeasuresByType) {
  const auto mc = question("mc_single", "Wahl", std::nullopt, kMc);
  const auto est = question("estimate", "Schätzung", std::nullopt, R"({"reference":10,"unit":"Meter"})",
                            std::nullopt, "Text", R"({"en":{"options_json":{"unit":"metres"}}})");
  const auto sc = question("scale", "Skala", std::nullopt, R"({"statements":[{"id":"s1"}]})");
  const auto first = session("2024-02-01 10:00:00");
  const auto second = session("2024-03-01 10:00:00");
  std::int64_t k = 0;
  auto answers = [&](std::int64_t s, std::int64_t q, const std::vector<std::string>& payloads, int round = 1,
                     OI grade = std::nullopt) {
    const auto sq = asked(s, q, static_cast<int>(k), round);
    for (const auto& p : payloads) answer(sq, person(s, "p" + std::to_string(++k)), p, grade);
  };
  answers(second, mc, {R"({"choice":"a"})", R"({"choice":"b"})"});
  answers(second, mc, {R"({"choice":"a"})"}, 2);  // a second round: the same point
  answers(first, mc, {R"({"choice":"b"})"}, 1, 100);  // graded right by hand
  answers(session("2024-04-01 10:00:00", false), mc, {R"({"choice":"a"})"});  // still running
  answers(session("2024-04-02 10:00:00", true, 1), mc, {R"({"choice":"a"})"});  // a rehearsal
  answers(first, est, {R"({"value":3})", R"({"value":5})", R"({"value":100})", R"({"text":"?"})"});
  answers(first, sc, {R"({"values":{"s1":2}})"});
  // Taken out: an answer of the second session, and the question as asked in a third.
  const auto taken = answer(asked(second, mc, 90), person(second, "p-raus"), R"({"choice":"b"})");
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = " + std::to_string(taken));
  const auto third = session("2024-03-15 10:00:00");
  const auto third_sq = asked(third, mc, 91);
  answer(third_sq, person(third, "p-x"), R"({"choice":"a"})");
  exec("UPDATE session_questions SET excluded_at = datetime('now') WHERE id = " + std::to_string(third_sq));

  auto m = ok("analysis_longitudinal", {{"questionId", mc}});
  EXPECT_EQ(m, nlohmann::ordered_json::parse(R"({"measure":"p","unit":"","points":[
      {"session_id":)" + std::to_string(first) + R"(,"started_at":"2024-02-01 10:00:00","n":1,"p":1.0,"median":null},
      {"session_id":)" + std::to_string(second) + R"(,"started_at":"2024-03-01 10:00:00","n":3,"p":0.6666666666666666,"median":null}]})"));

  auto e = ok("analysis_longitudinal", {{"questionId", est}});
  EXPECT_EQ(e["measure"], "median");
  EXPECT_EQ(e["unit"], "Meter");
  EXPECT_EQ(e["points"][0]["n"], 4);
  EXPECT_EQ(e["points"][0]["median"], 5.0);
  EXPECT_TRUE(e["points"][0]["p"].is_null());
  EXPECT_EQ(ok("analysis_longitudinal", {{"questionId", est}, {"lang", "en"}})["unit"], "metres");

  auto s2 = ok("analysis_longitudinal", {{"questionId", sc}});
  EXPECT_EQ(s2["measure"], "none");
  EXPECT_TRUE(s2["points"][0]["median"].is_null());

  EXPECT_FALSE(call("analysis_longitudinal", {{"questionId", 424242}}).ok);
}

}  // namespace
// The base reads all answers in one pass when the filter selects much of the file, and
// each selected question's answers when it selects little; either way in the order of
// the sessions' start, also when the answers were stored in another order (a merge, a
// late grade), and without the plenum's.
TEST_F(Stats, TheBaseKeepsTheSessionsOrderWhateverTheStorageOrderAndTheFiltersWidth) {
  const auto q = question("mc_single", "Q", std::nullopt, kMc);
  const auto c1 = course("Eins"), c2 = course("Zwei");
  struct S {
    const char* started;
    std::int64_t course;
    int right, wrong;
  };
  // Stored latest first; the first row is the one a narrow filter (course Eins) selects.
  const S plan[] = {{"2024-05-01 10:00:00", c1, 2, 1}, {"2024-04-01 10:00:00", c2, 1, 1},
                    {"2024-03-01 10:00:00", c2, 0, 2}, {"2024-02-01 10:00:00", c2, 3, 0},
                    {"2024-01-01 10:00:00", c2, 1, 3}};
  std::vector<std::int64_t> sqs;
  for (const auto& p : plan) {
    const auto s = session(p.started, true, 0, p.course);
    sqs.push_back(asked(s, q));
  }
  // Answers of the sessions interleaved, so that the table's order is none of theirs.
  for (int k = 0; k < 4; ++k)
    for (std::size_t i = 0; i < sqs.size(); ++i) {
      const auto& p = plan[i];
      if (k >= p.right + p.wrong) continue;
      const auto sid = locked([&](store::Connection& c) {
        return c.query_value<std::int64_t>("SELECT session_id FROM session_questions WHERE id = ?1", sqs[i]);
      });
      ASSERT_TRUE(sid && *sid);
      answer(sqs[i], person(**sid, "c" + std::to_string(i) + "-" + std::to_string(k)),
             k < p.right ? R"({"choice":"a"})" : R"({"choice":"b"})");
      if (k == 0) answer(sqs[i], person(**sid, "plenum"), R"({"choice":"a"})");
    }

  auto wide = ok("stats_topic_longitudinal", {{"filter", json::object()}, {"topicId", nullptr}});
  ASSERT_EQ(wide.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& p = plan[4 - i];  // earliest first
    EXPECT_EQ(wide[i]["started_at"], p.started) << i;
    EXPECT_EQ(wide[i]["n"], p.right + p.wrong) << i;
    EXPECT_EQ(wide[i]["score_pct"].get<double>(), std::round(1000.0 * p.right / (p.right + p.wrong)) / 10.0) << i;
  }
  auto narrow = ok("stats_topic_longitudinal", {{"filter", {{"course_id", c1}}}, {"topicId", nullptr}});
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0], wide[4]);
  for (const auto& f : {json::object(), json{{"course_id", c1}}}) {
    auto qs = ok("stats_questions", {{"filter", f}});
    ASSERT_EQ(qs["rows"].size(), 1u);
    EXPECT_EQ(qs["rows"][0]["n"], f.empty() ? 14 : 3) << f;
    EXPECT_EQ(qs["rows"][0]["p"], f.empty() ? 0.5 : 0.667) << f;
  }
}

// The overview's hint counts the questions whose rows show a negative discrimination over
// at least 10 answers: Neg10 is counted, Neg9 (the same pattern, one answer fewer) not.
TEST_F(Stats, TheNegativeDiscriminationHintCountsRowsOfTenAnswersOrMore) {
  const auto s = session("2024-08-01 10:00:00");
  std::vector<std::int64_t> people;
  for (int i = 0; i < 10; ++i) people.push_back(person(s, "p" + std::to_string(i)));
  const auto right = [](bool r) { return r ? R"({"choice":"a"})" : R"({"choice":"b"})"; };
  int sort = 0;
  // p0..p4 get the three anchors right, p5..p9 the two others: upper p0-p2, lower p7-p9.
  for (int k = 0; k < 3; ++k) {
    const auto sq = asked(s, question("mc_single", "Anker" + std::to_string(k), std::nullopt, kMc), sort++);
    for (int i = 0; i < 10; ++i) answer(sq, people[static_cast<std::size_t>(i)], right(i < 5));
  }
  for (const int answered : {10, 9}) {
    const auto sq = asked(s, question("mc_single", "Neg" + std::to_string(answered), std::nullopt, kMc), sort++);
    for (int i = 0; i < answered; ++i) answer(sq, people[static_cast<std::size_t>(i)], right(i >= 5));
  }
  auto qs = ok("stats_questions");
  int negative = 0;
  for (const auto& row : qs["rows"]) {
    if (row["title"].get<std::string>().starts_with("Neg")) {
      EXPECT_LT(row["disc"].get<double>(), 0) << row["title"];
    }
    if (row["n"].get<int>() >= 10 && !row["disc"].is_null() && row["disc"].get<double>() < 0) ++negative;
  }
  EXPECT_EQ(negative, 1);
  EXPECT_EQ(ok("stats_overview")["hints"]["neg_disc"], 1);
}

// The statistics keep the answers they read for the next command; every write, even one
// that is rolled back or changes a single grade, makes the next one read them again.
TEST_F(Stats, AKeptAnswerBaseIsReadAgainAfterEveryWrite) {
  const auto q = question("mc_single", "Q", std::nullopt, kMc);
  const auto s = session("2024-05-01 10:00:00");
  const auto sq = asked(s, q);
  const auto first = answer(sq, person(s, "c1"), R"({"choice":"a"})");
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 1);

  answer(sq, person(s, "c2"), R"({"choice":"b"})");
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 2);
  EXPECT_EQ(ok("stats_questions")["rows"][0]["p"], 0.5);

  add("UPDATE answers SET grade = 100 WHERE id <> ?1", first);
  EXPECT_EQ(ok("stats_questions")["rows"][0]["p"], 1.0);
  EXPECT_EQ(ok("stats_overview")["kpis"]["avg_score_pct"], 100.0);

  exec("BEGIN; DELETE FROM answers; ROLLBACK");
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 2);
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = " + std::to_string(first));
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 1);
}

// The live session's writer and a merge commit on connections of their own: the base kept
// on the store's connection must not outlive their commits either.
TEST_F(Stats, AKeptAnswerBaseIsReadAgainAfterAnotherConnectionCommits) {
  open_file("hw-stats-kept-");
  states.manage(std::shared_ptr<store::Store>(&store(), [](store::Store*) {}));
  const auto q = question("mc_single", "Q", std::nullopt, kMc);
  const auto s = session("2024-05-01 10:00:00");
  const auto sq = asked(s, q);
  answer(sq, person(s, "c1"), R"({"choice":"a"})");
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 1);
  EXPECT_EQ(ok("stats_questions")["rows"][0]["p"], 1.0);

  const auto file = locked([](store::Connection& c) -> Result<std::string> {
    return std::string(sqlite3_db_filename(c.get(), "main"));
  });
  ASSERT_TRUE(file);
  auto writer = store::Connection::open(*file, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer);
  const auto sp = person(s, "c2");
  ASSERT_TRUE(writer->exec("INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                           "submitted_at) VALUES (" + std::to_string(sq) + ", " + std::to_string(sp) +
                           ", '{\"choice\":\"b\"}', datetime('now'))"));
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 2);
  EXPECT_EQ(ok("stats_questions")["rows"][0]["p"], 0.5);
  ASSERT_TRUE(writer->exec("UPDATE answers SET grade = 100"));
  EXPECT_EQ(ok("stats_questions")["rows"][0]["p"], 1.0);
}

// The overview keeps a base read without the choices' picks; the question statistics
// that come next need them, so they read their own instead of taking that one.
TEST_F(Stats, AKeptBaseWithoutPicksIsNotGivenToTheQuestionStatistics) {
  const auto q = question("mc_single", "Viele", std::nullopt, kMc);
  const auto s = session("2024-07-02 10:00:00");
  const auto sq = asked(s, q);
  for (int p = 0; p < 10; ++p) answer(sq, person(s, "m" + std::to_string(p)), p == 0 ? R"({"choice":"b"})" : R"({"choice":"a"})");
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 10);
  const auto r = ok("stats_questions");
  ASSERT_EQ(r["rows"].size(), 1u);
  EXPECT_EQ(r["rows"][0]["dead_options"], 1);  // c never picked, b once
  EXPECT_EQ(ok("stats_overview")["kpis"]["answers"], 10);  // and the base with picks serves the overview
}

}  // namespace hw::commands

namespace hw::commands {
namespace {

// What a base holds, in its order: every answer's asked question, participant, time,
// score and verdict, and the picks counted.
json base_digest(const store::stats::StatsBase& b) {
  json answers = json::array();
  for (const auto& a : b.answers)
    answers.push_back({a.session_question_id(), a.session_participant_id, a.time_taken_s() ? json(*a.time_taken_s()) : json(),
                       a.score() ? json(*a.score()) : json(), a.correct() ? json(*a.correct()) : json(), a.is_group()});
  json picks = json::object();
  for (const auto& [q, counts] : b.picks) picks[std::to_string(q)] = counts;  // json sorts the keys
  return {{"answers", answers}, {"picks", picks}};
}

// A large answers table is read in ranges by several connections at once: whatever the
// split (ranges without a row, more readers than rows, answers stored against the
// sessions' order, gaps in the ids), the base is the one a single pass reads; and a
// commit of another connection while the readers start does not leave them at two states
// of the file.
TEST_F(Stats, TheBaseReadInRangesIsTheBaseReadInOnePassAtOneStateOfTheFile) {
  open_file("hw-stats-ranges-");
  const auto mc = question("mc_single", "MC", std::nullopt, kMc);
  const auto multi = question("mc_multi", "Multi", std::nullopt,
                              R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a","b"]})");
  const auto open = question("open", "Offen");
  std::vector<std::int64_t> sessions;
  for (const char* started : {"2024-03-01 10:00:00", "2024-01-01 10:00:00", "2024-02-01 10:00:00"})
    sessions.push_back(session(started));
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> asks;  // sq, session, question
  for (auto s : sessions) {
    int sort = 0;
    for (auto q : {mc, multi, open}) asks.emplace_back(asked(s, q, sort++), s, q);
  }
  // Rounds of answers across all asked questions, so that no range holds one session.
  const char* payloads[] = {R"({"choice":"a"})", R"({"choices":["a","b"]})", R"({"text":"x"})"};
  for (int k = 0; k < 6; ++k)
    for (std::size_t i = 0; i < asks.size(); ++i) {
      const auto [sq, s, q] = asks[i];
      const std::string client = k == 0 ? "plenum" : k == 1 ? "group-1" : "c" + std::to_string(k);
      const std::string payload = k % 2 ? payloads[i % 3] : (i % 3 == 0 ? R"({"choice":"b"})" : payloads[i % 3]);
      answer(sq, person(s, client + "-" + std::to_string(i)), payload, k == 5 ? OI(50) : std::nullopt, 1.0 + k);
    }
  exec("DELETE FROM answers WHERE id % 7 = 3");
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id % 11 = 4");

  auto read = [&](int readers, std::function<void(int)> opened = {}, store::stats::StatsFilter filter = {}) {
    return locked([&](store::Connection& c) -> Result<json> {
      HW_TRY(b, store::stats::prepare_filtered_answers(c, filter, {.choice_picks = true, .readers = readers,
                                                                     .reader_opened = std::move(opened)}));
      return base_digest(b);
    });
  };
  const auto one = read(1);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_GT((*one)["answers"].size(), 35u);
  for (int readers : {2, 3, 5, 200}) {
    int opened = 0;
    const auto split = read(readers, [&](int) { ++opened; });
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(opened, readers) << "read by the connection alone";
    EXPECT_EQ(*split, *one) << readers;
  }

  // A narrow filter (a third of the asked questions) reads each one's answers through the
  // index, shared among the readers in runs: the same base as one reader's.
  store::stats::StatsFilter march;
  march.from = "2024-03-01";
  march.to = "2024-03-31";
  const auto narrow = read(1, {}, march);
  ASSERT_TRUE(narrow) << narrow.error().message();
  EXPECT_GT((*narrow)["answers"].size(), 10u);
  EXPECT_LT((*narrow)["answers"].size(), (*one)["answers"].size() / 2);
  for (int readers : {2, 3, 5, 200}) {
    const auto split = read(readers, {}, march);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(*split, *narrow) << readers;
  }

  // Another connection grades every answer after the first reader began: all readers
  // start again, and the base shows the grades everywhere.
  const auto file = locked([](store::Connection& c) -> Result<std::string> {
    return std::string(sqlite3_db_filename(c.get(), "main"));
  });
  ASSERT_TRUE(file);
  auto writer = store::Connection::open(*file, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer);
  int opened = 0;
  bool written = false;
  const auto during = read(3, [&](int i) {
    ++opened;
    if (i == 0 && !written) written = writer->exec("UPDATE answers SET grade = 100").has_value();
  });
  ASSERT_TRUE(written);
  ASSERT_TRUE(during) << during.error().message();
  EXPECT_EQ(opened, 6);
  const auto after = read(1);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *one);
  EXPECT_EQ(*during, *after);

  // Answers stored in the base's order, as lectures store them, with rows left out at
  // every reader's end and in between: each reader's part is moved up behind the one before.
  exec("DELETE FROM answers");
  for (std::size_t s : {1u, 2u, 0u})
    for (const auto& [sq, session_id, q] : asks) {
      if (session_id != sessions[s]) continue;
      for (int k = 0; k < 6; ++k)
        answer(sq, person(session_id, (k == 0 ? "plenum" : "d" + std::to_string(k)) + "-" + std::to_string(sq)),
               R"({"choice":"a"})", k == 5 ? OI(50) : std::nullopt, 1.0 + k);
    }
  exec("DELETE FROM answers WHERE id % 7 = 3");
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id % 11 = 4");
  const auto in_order = read(1);
  ASSERT_TRUE(in_order);
  for (int readers : {2, 3, 5, 200}) {
    const auto split = read(readers);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(*split, *in_order) << readers;
  }
}

// The digests the base keeps of each asked question's answers stand in for the table only
// while they are true: after every kind of write to the answers, after a write by another
// connection during the read that made them, and whatever a damaged digest holds, the
// base is the one read from the table, and a question whose answers need their texts
// but whose digest has none is read from the table.
TEST_F(Stats, TheDigestsGiveTheBaseOfTheTableAfterEveryWriteToTheAnswers) {
  open_file("hw-stats-digests-");
  const auto mc = question("mc_single", "MC", std::nullopt, kMc);
  const auto numeric = question("numeric", "Zahl", std::nullopt, R"({"answer":1})");
  const auto open = question("open", "Offen");
  const auto s1 = session("2024-01-01 10:00:00"), s2 = session("2024-02-01 10:00:00");
  std::vector<std::int64_t> sqs;
  std::int64_t first_answer = 0;
  for (auto s : {s1, s2}) {
    int sort = 0;
    for (auto q : {mc, numeric, open}) {
      const auto sq = asked(s, q, sort++);
      sqs.push_back(sq);
      // More different numbers than a digest keeps texts for: graded from the table.
      for (int k = 0; k < 70; ++k) {
        const std::string payload = q == mc        ? std::string(k % 3 ? R"({"choice":"a"})" : R"({"choice":"b"})")
                                    : q == numeric ? R"({"value":)" + std::to_string(k) + "}"
                                                   : R"({"text":"t)" + std::to_string(k) + R"("})";
        const auto id = answer(sq, person(s, (k == 0 ? "plenum" : "c") + std::to_string(k) + "-" + std::to_string(sq)),
                               payload, k == 7 ? OI(40) : std::nullopt, k % 5 ? std::optional<double>(k * 0.5) : std::nullopt);
        if (first_answer == 0) first_answer = id;
      }
    }
  }
  using Path = store::stats::BaseOptions::Path;
  auto read = [&](Path path, std::function<void()> meanwhile = {}) {
    return locked([&](store::Connection& c) -> Result<json> {
      HW_TRY(b, store::stats::prepare_filtered_answers(
                    c, {}, {.choice_picks = true, .readers = 2, .before_keeping = std::move(meanwhile), .path = path}));
      return base_digest(b);
    });
  };
  auto digests = [&] { return integer("SELECT count(*) FROM hw_stats_digest"); };
  auto same = [&](const std::string& what) {
    const auto table = read(Path::ranges);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(*read(Path::each_asked), *table) << what;
    for (int pass = 0; pass < 2; ++pass) {  // once making the missing digests, once from them
      const auto kept = read(Path::automatic);
      ASSERT_TRUE(kept) << kept.error().message();
      EXPECT_EQ(*kept, *table) << what << ", pass " << pass;
    }
    EXPECT_EQ(digests(), static_cast<std::int64_t>(sqs.size())) << what;
  };
  same("first read");

  const std::string a = std::to_string(first_answer), sq0 = std::to_string(sqs[0]), sq1 = std::to_string(sqs[1]);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"an answer stored", "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
                           "SELECT " + sq0 + ", id, '{\"choice\":\"c\"}', datetime('now') FROM session_participants "
                           "WHERE session_id = " + std::to_string(s1) + " AND client_id = 'late'"},
      {"a hand grade", "UPDATE answers SET grade = 0 WHERE id = " + a + " + 1"},
      {"an answer taken out", "UPDATE answers SET excluded_at = datetime('now') WHERE id = " + a + " + 2"},
      {"an answer edited", "UPDATE answers SET payload_json = '{\"choice\":\"a\"}' WHERE id = " + a + " + 3"},
      {"a time changed", "UPDATE answers SET time_taken_s = 99 WHERE id = " + a + " + 4"},
      {"an answer moved", "UPDATE answers SET session_question_id = " + sq1 + " WHERE id = " + a + " + 5"},
      // More answers to the asked questions of a session than it has participants.
      {"answers of another session's participants",
       "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) SELECT sq.id, "
       "sp.id, '{\"choice\":\"b\"}', datetime('now') FROM session_questions sq, session_participants sp WHERE "
       "sq.session_id = " + std::to_string(s1) + " AND sp.session_id = " + std::to_string(s2)},
      {"an answer deleted", "DELETE FROM answers WHERE id = " + a + " + 6"},
      {"a session deleted and restored under its ids",
       "CREATE TEMP TABLE keep_sq AS SELECT * FROM session_questions WHERE session_id = " + std::to_string(s2) + ";"
       "CREATE TEMP TABLE keep_a AS SELECT * FROM answers WHERE session_question_id IN (SELECT id FROM keep_sq);"
       "DELETE FROM session_questions WHERE session_id = " + std::to_string(s2) + ";"
       "INSERT INTO session_questions SELECT * FROM keep_sq; INSERT INTO answers SELECT * FROM keep_a;"
       "DELETE FROM answers WHERE id IN (SELECT id FROM keep_a LIMIT 3)"},
  };
  person(s1, "late");
  for (const auto& [what, sql] : writes) {
    exec(sql);
    same(what);
  }

  // Damaged digests are read from the table and made again.
  exec("UPDATE hw_stats_digest SET rows = substr(rows, 1, length(rows) / 2) WHERE sq_id = " + sq0);
  exec("UPDATE hw_stats_digest SET rows = 'text' WHERE sq_id = " + sq1);
  exec("UPDATE hw_stats_digest SET rows = zeroblob(9) WHERE sq_id = " + std::to_string(sqs[2]));
  same("damaged digests");

  // Another connection grades an answer after it was read: the digests made from the
  // state before are not kept.
  exec("DELETE FROM hw_stats_digest");
  const auto file = locked([](store::Connection& c) -> Result<std::string> {
    return std::string(sqlite3_db_filename(c.get(), "main"));
  });
  ASSERT_TRUE(file);
  auto writer = store::Connection::open(*file, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer);
  bool written = false;
  ASSERT_TRUE(read(Path::automatic, [&] {
    written = writer->exec("UPDATE answers SET grade = 0 WHERE id = " + a + " + 8").has_value();
  }));
  EXPECT_EQ(digests(), 0);
  ASSERT_TRUE(written);
  same("a commit while reading");
}

// Making the digests is not the user's change: a data folder learns of changes through
// the store's before-commit hook and its count of changes, and reading a statistic must
// move neither, or merely looking at the figures would mark this computer's copy unsaved
// and set it against a colleague's save.
TEST_F(Stats, MakingTheDigestsIsNoChangeOfTheUsersForTheDataFolder) {
  open_file("hw-stats-digests-quiet-");
  const auto mc = question("mc_single", "MC", std::nullopt, kMc);
  const auto s = session("2024-01-01 10:00:00");
  const auto sq = asked(s, mc, 0);
  for (int k = 0; k < 5; ++k) answer(sq, person(s, "p" + std::to_string(k)), R"({"choice":"a"})");
  int hook_ran = 0;
  store().before_commit([&] { ++hook_ran; });
  const auto changes = store().total_changes();
  ASSERT_TRUE(locked([](store::Connection& c) -> Result<void> {
    HW_TRY(b, store::stats::prepare_filtered_answers(c, {}, {}));
    (void)b;
    return {};
  }));
  EXPECT_EQ(integer("SELECT count(*) FROM hw_stats_digest"), 1) << "the digest is kept";
  EXPECT_EQ(hook_ran, 0);
  EXPECT_EQ(store().total_changes(), changes);
  // The user's next change still counts, and still runs the hook.
  exec("UPDATE answers SET grade = 0 WHERE session_question_id = " + std::to_string(sq));
  EXPECT_EQ(hook_ran, 1);
  EXPECT_GT(store().total_changes(), changes);
}

}  // namespace
}  // namespace hw::commands
