// Appending playlist items to the running session: plain questions, peer-instruction
// pairs, whole blocks and a block's second run, all or nothing between database and
// engine.
#include <gtest/gtest.h>

#include "live_fixture.hpp"
#include "store/playlists/playlists.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

class LiveAppend : public LiveCommands {
 protected:
  void SetUp() override {
    LiveCommands::SetUp();
    exec("INSERT INTO playlists (id, parent_id, kind, name, sort_order) VALUES (10, NULL, 'root', 'Vorlesung', 0)");
    exec("INSERT INTO playlists (id, parent_id, kind, name, preamble_md, sort_order) "
         "VALUES (11, 10, 'complex', 'Block', 'Vorwort', 1)");
    exec("INSERT INTO playlist_items (id, playlist_id, question_id, sort_order) VALUES "
         "(21, 11, 1, 0), (22, 11, 2, 1), (23, 11, 1, 2), (24, 10, 2, 0)");
    auto a = args();
    a.playlist_id = 10;
    ASSERT_TRUE(prepare(a));
  }
  Reply append(json ids, json items, json pi = nullptr, json run = nullptr) {
    json a{{"questionIds", std::move(ids)}, {"playlistItemIds", std::move(items)}};
    if (!pi.is_null()) a["peerInstructionIds"] = std::move(pi);
    if (!run.is_null()) a["repeatRun"] = std::move(run);
    return call("session_append_playlist_items", a);
  }
  std::int64_t rows_now() { return integer("SELECT count(*) FROM session_questions WHERE session_id = ?1", session_id()); }
  std::vector<std::string> stored() {
    return rows("SELECT sort_order || ':' || round || ':' || coalesce(playlist_item_id, '-') FROM session_questions "
                "WHERE session_id = " + std::to_string(session_id()) + " ORDER BY sort_order");
  }
};

TEST_F(LiveAppend, AppendsGiveMatchingEngineQuestionsAndRows) {
  const json nothing{{"code", "invalid"}, {"message", "Keine Fragen zum Nachlegen"}};
  EXPECT_EQ(append(json::array(), json::array()).body, nothing);
  EXPECT_EQ(append(json::array({1, 2}), json::array({0})).body, nothing);

  struct Case {
    const char* name;
    json ids, items, pi, run;
    json expected;
  };
  const std::vector<Case> cases = {
      {"a question twice", json::array({1, 1}), json::array({0, -3}), nullptr, nullptr,
       json::parse(R"([{"sq_id":2,"complex_id":null},{"sq_id":3,"complex_id":null}])")},
      {"peer instruction", json::array({2}), json::array({24}), json::array({2}), nullptr,
       json::parse(R"([{"sq_id":4,"complex_id":null},{"sq_id":5,"complex_id":null}])")},
      {"peer instruction inside a block", json::array({2}), json::array({22}), json::array({2}), nullptr,
       json::parse(R"([{"sq_id":6,"complex_id":11}])")},
      {"a whole block", json::array({1, 2, 1}), json::array({21, 22, 23}), json::array(), nullptr,
       json::parse(R"([{"sq_id":7,"complex_id":11},{"sq_id":8,"complex_id":11},{"sq_id":9,"complex_id":11}])")},
      {"the block's second run", json::array({1, 2, 1}), json::array({21, 22, 23}), json::array(), 2,
       json::parse(R"([{"sq_id":10,"complex_id":-10},{"sq_id":11,"complex_id":-10},{"sq_id":12,"complex_id":-10}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(append(c.ids, c.items, c.pi, c.run).body, c.expected);
  }
  EXPECT_EQ(stored(), (std::vector<std::string>{"0:1:-", "1:1:-", "2:1:-", "3:1:24", "4:2:24", "5:1:22", "6:1:21",
                                                "7:1:22", "8:1:23", "9:1:21", "10:1:22", "11:1:23"}));
  const json snap = snapshot([](const json& s) { return s["playlist"].size() == 12; });
  ASSERT_EQ(snap["playlist"].size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const auto& q = snap["playlist"][k];
    EXPECT_EQ(q["sq_id"], k + 1);
    EXPECT_EQ(q["status"], "queued");
  }
  EXPECT_EQ(snap["playlist"][3]["round"], 1);
  EXPECT_EQ(snap["playlist"][4]["round"], 2);
  EXPECT_EQ(snap["playlist"][9]["complex_id"], -10);
  EXPECT_EQ(snap["complexes"]["11"]["title"], "Block");
  EXPECT_EQ(snap["complexes"]["-10"]["title"], "Block · Durchlauf 2");
  EXPECT_EQ(snap["complexes"]["-10"]["preamble_md"], "Vorwort");
  EXPECT_EQ(snap["complexes"]["-10"]["i18n"], json::parse(R"({"en":{"title":"Block · run 2"}})"));

  // The first vote of the pair carries no key and no solution; the second both.
  ASSERT_EQ(call("session_open_question", {{"sqId", 4}}).body, nullptr);
  ASSERT_EQ(call("session_close_question", {{"sqId", 4}}).body, nullptr);
  ASSERT_EQ(call("session_open_question", {{"sqId", 5}}).body, nullptr);
  ASSERT_EQ(call("session_close_question", {{"sqId", 5}}).body, nullptr);
  EXPECT_FALSE(call("session_review_data", {{"sqId", 4}}).body["options"].contains("correct"));
  EXPECT_EQ(call("session_review_data", {{"sqId", 5}}).body["options"]["correct"], json::array({"a"}));
}

// A failed append leaves no rows behind and the engine without the questions.
TEST_F(LiveAppend, AFailedAppendWritesNothing) {
  const auto before = stored();
  EXPECT_EQ(append(json::array({1, 2}), json::array({21, 0}), nullptr, 3).body,
            (json{{"code", "invalid"},
                  {"message", "Wiederholen geht nur für genau einen Fragenblock"}}));
  EXPECT_EQ(append(json::array({999}), json::array({0})).code(), "not_found");
  EXPECT_EQ(stored(), before);

  // An engine that has gone: the rows written for it are taken out again.
  session::EngineSender live_engine;
  mgr_->touch([&](live::RunningSession& s) {
    live_engine = s.engine;
    s.engine = rt::Queue<session::EngineMsg>::make(mgr_->io(), 1).first;
  });
  EXPECT_EQ(append(json::array({1}), json::array({0})).body,
            (json{{"code", "invalid"}, {"message", "Engine nicht erreichbar"}}));
  EXPECT_EQ(stored(), before);
  std::shared_ptr<live::SqRowMap> sq_rows;
  mgr_->touch([&](live::RunningSession& s) {
    s.engine = live_engine;
    sq_rows = s.sq_rows;
  });
  EXPECT_TRUE(sq_rows->find(4) == std::nullopt);
  // The ids handed out before are never used again.
  const Reply next = append(json::array({1}), json::array({0}));
  ASSERT_TRUE(next.ok) << next.body.dump();
  EXPECT_EQ(next.body[0]["sq_id"], 5);

  // The running session's playlist deleted meanwhile: its items name nothing any more.
  const auto now = stored();
  ASSERT_TRUE(store::playlist_delete(store(), 10));
  EXPECT_EQ(append(json::array({2}), json::array({24})).code(), "not_found");
  EXPECT_EQ(stored(), now);
}

TEST_F(LiveAppend, TheNextEntryIsThePlaylistsFirstUnusedRun) {
  const json entry = call("session_next_playlist_entries").body;
  EXPECT_EQ(entry, json::parse(R"({"node_id":10,"node_name":"Vorlesung","question_ids":[2],"item_ids":[24],)"
                               R"("pi_question_ids":[]})"))
      << entry.dump();
}

}  // namespace
}  // namespace hw::test
