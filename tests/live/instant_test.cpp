// What the lecturer adds during a run: instant questions and plenum answers.
#include <gtest/gtest.h>

#include "live/instant.hpp"
#include "manager_fixture.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

TEST(InstantOptions, EachTypeGetsItsStoredForm) {
  struct Case {
    live::InstantArgs args;
    std::string want;
  };
  auto poll = [](std::optional<std::uint32_t> n, std::optional<std::vector<std::string>> texts,
                 std::string type = "poll") { return live::InstantArgs{std::move(type), {}, n, std::move(texts)}; };
  auto letters = [](int n) {
    std::string s = R"({"choices":[)";
    for (int k = 0; k < n; ++k) {
      if (k) s += ",";
      s += R"({"id":")" + std::string(1, char('a' + k)) + R"(","text_md":")" + std::string(1, char('A' + k)) + "\"}";
    }
    return s + R"(],"correct":[]})";
  };
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("T" + std::to_string(i));
  std::string ten_texts = R"({"choices":[)";
  for (int k = 0; k < 10; ++k)
    ten_texts += std::string(k ? "," : "") + R"({"id":")" + char('a' + k) + R"(","text_md":"T)" + std::to_string(k + 1) + "\"}";
  ten_texts += R"(],"correct":[]})";

  const std::vector<Case> cases = {
      {{"open", {}, {}, {}}, R"({"max_len":2000})"},
      {{"wordcloud", {}, {}, {}}, R"({"max_len":30,"max_words":3})"},
      {{"scale", {}, {}, {}}, R"({"label_max":"","label_min":"","max":5,"min":1})"},
      {{"estimate", {}, {}, {}}, "{}"},
      {{"ideas", {}, {}, {}}, "{}"},
      {poll({}, {}), letters(4)},
      {poll(1, {}), letters(2)},
      {poll(12, {}), letters(10)},
      {poll({}, std::vector<std::string>{"Ja", "  ", "Nein"}),
       R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}],"correct":[]})"},
      {poll(3, std::vector<std::string>{"Ja"}), letters(3)},
      {poll({}, twelve, "poll_multi"), ten_texts},
  };
  for (const auto& c : cases) {
    auto r = live::instant_options(c.args);
    ASSERT_TRUE(r) << c.args.qtype;
    EXPECT_EQ(r->dump(), c.want) << c.args.qtype;
  }
  for (const char* bad : {"mc_single", "Poll", ""}) {
    auto r = live::instant_options({bad, {}, {}, {}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "Sofortfragen: nur Abstimmung, Abstimmung+, Freitext, Schätzfrage, Wortwolke, Skala oder Ideenwand");
  }
}

TEST_F(ManagerTest, InstantQuestionsJoinTheRunningSessionAndItsPlaylist) {
  // Without a session the question stays in the bank, and nothing else is written.
  auto none = run(live::add_instant_question(*mgr_, {"open", {}, {}, {}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Keine laufende Session");
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE tags = 'sofort' AND topic_id IS NULL"), 1);

  exec("INSERT INTO playlists (id, parent_id, kind, name) VALUES (50, NULL, 'root', 'P')");
  auto a = args();
  a.playlist_id = 50;
  ASSERT_TRUE(prepare(a));
  const auto id = *mgr_->running_session_id();

  auto first = run(live::add_instant_question(*mgr_, {"poll", "  ", {}, {}}));
  ASSERT_TRUE(first) << first.error().message();
  i18n::set_language("en");
  auto second = run(live::add_instant_question(*mgr_, {"wordcloud", {}, {}, {}}));
  i18n::set_language("de");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*first, 2);
  EXPECT_EQ(*second, 3);
  EXPECT_EQ(integer("SELECT sort_order FROM session_questions WHERE session_id = ?1 AND question_id = "
                    "(SELECT max(id) FROM questions)",
                    id),
            2);
  EXPECT_EQ(text("SELECT group_concat(title, '|') FROM (SELECT title FROM questions WHERE tags = 'sofort' ORDER BY id)"),
            "Sofortfrage|Sofortfrage|Instant question");
  EXPECT_EQ(text("SELECT options_json FROM questions WHERE id = (SELECT max(id) FROM questions)"),
            R"({"max_len":30,"max_words":3})");
  // Both are filed under one instant-question section of the playlist.
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = ?1 AND playlist_item_id IS NOT NULL", id),
            2);
  EXPECT_EQ(integer("SELECT count(DISTINCT pi.playlist_id) FROM session_questions sq JOIN playlist_items pi "
                    "ON pi.id = sq.playlist_item_id WHERE sq.session_id = ?1",
                    id),
            1);
  EXPECT_EQ(mgr_->with([](live::RunningSession& s) { return s.sq_rows->find(3).has_value(); }), true);

  // The engine has ended while the record is still there: its refusal, rows kept.
  auto engine = mgr_->engine();
  ASSERT_TRUE(engine);
  session::EngineMsg end{session::EngineMsg::End{}};
  ASSERT_EQ(engine->try_send(std::move(end)), rt::TrySend::sent);
  ASSERT_TRUE(eventually([&] { return engine->closed(); }));
  auto late = run(live::add_instant_question(*mgr_, {"open", {}, {}, {}}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Engine nicht erreichbar");
  EXPECT_EQ(integer("SELECT count(*) FROM session_questions WHERE session_id = ?1", id), 4);
}

TEST_F(ManagerTest, PlenumAnswersAreStoredUnderOnePseudoParticipant) {
  auto none = live::record_plenum_answer(*mgr_, 1, json{{"value", "3"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Keine laufende Session");

  ASSERT_TRUE(prepare(args({1, 1})));
  const auto id = *mgr_->running_session_id();
  for (std::int64_t bad : {0, 3}) {
    auto r = live::record_plenum_answer(*mgr_, bad, json{{"value", "3"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Unbekannte Frage");
  }
  ASSERT_TRUE(live::record_plenum_answer(*mgr_, 1, json{{"value", "3"}}));
  exec("UPDATE answers SET submitted_at = '2020-01-01 00:00:00', grade = 1, excluded_at = datetime('now')");
  ASSERT_TRUE(live::record_plenum_answer(*mgr_, 1, json{{"value", "4"}}));
  ASSERT_TRUE(live::record_plenum_answer(*mgr_, 2, nullptr));

  EXPECT_EQ(integer("SELECT count(*) FROM session_participants WHERE session_id = ?1 AND client_id = 'plenum' "
                    "AND display_label = 'Plenum' AND participant_id IS NULL",
                    id),
            1);
  EXPECT_EQ(text("SELECT payload_json || '|' || submitted_at || '|' || coalesce(a.grade, 'none') || '|' || "
                 "coalesce(a.excluded_at, 'none') FROM answers a JOIN session_questions sq ON sq.id = "
                 "a.session_question_id WHERE sq.sort_order = 0 AND sq.session_id = ?1",
                 id),
            R"({"value":"4"}|2020-01-01 00:00:00|none|none)");
  EXPECT_EQ(text("SELECT payload_json FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
                 "WHERE sq.sort_order = 1 AND sq.session_id = ?1",
                 id),
            "null");
}

}  // namespace
}  // namespace hw::test
