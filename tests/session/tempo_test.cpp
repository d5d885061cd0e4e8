/*
 * Records tempo votes with times passed in by hand and reads them back through two views. A vote
 * sits in a TempoVotes under its participant's key, and the participant's view and the cockpit's
 * view are worked out from those same votes at a later moment. Votes drop out of both views after
 * 300,000 ms, and a session passes the participant's view on in its participant state.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/state/state.hpp"
#include "session/tempo.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

TEST(TempoTest, VotesAndTheirWindow) {
  TempoVotes t;
  EXPECT_FALSE(tempo::record_vote(t, "a", "ok", 0)) << "off: nothing recorded";
  EXPECT_TRUE(t.votes.empty());
  t.enabled = true;
  struct Case {
    const char* value;
    bool changed;
  };
  // The cases share one t, so their order counts: the first empty value finds a vote to withdraw,
  // the second finds none and reports no change.
  for (const Case c : {Case{"OK", false}, Case{"Fast", false}, Case{"meh", false}, Case{"", false},
                       Case{"slow", true}, Case{"fast", true}, Case{"", true}, Case{"", false}})
    EXPECT_EQ(tempo::record_vote(t, "a", c.value, 1000), c.changed) << '"' << c.value << '"';
  EXPECT_TRUE(t.votes.empty());

  tempo::record_vote(t, "a", "fast", 1000);
  tempo::record_vote(t, "b", "ok", 500);
  // A vote cast at 1000 still shows at an age of 299,999 ms and is gone at exactly 300,000.
  EXPECT_EQ(tempo::participant_view(t, "a", 1000 + 299'999), (json{{"enabled", true}, {"mine", "fast"}}));
  EXPECT_EQ(tempo::participant_view(t, "a", 1000 + 300'000), (json{{"enabled", true}, {"mine", ""}}));
  EXPECT_EQ(tempo::participant_view(t, "nobody", 0), (json{{"enabled", true}, {"mine", ""}}));
  // b voted at 500 but was recorded second; the list goes by vote time.
  EXPECT_EQ(tempo::cockpit_view(t, 2000).dump(),
            R"({"enabled":true,"votes":[["ok",500],["fast",1000]],"window_ms":300000})");
  EXPECT_EQ(tempo::cockpit_view(t, 300'500)["votes"], json::parse(R"([["fast",1000]])"));
  t.enabled = false;
  EXPECT_TRUE(tempo::participant_view(t, "a", 2000).is_null());
  EXPECT_EQ(tempo::cockpit_view(t, 2000)["enabled"], false);
}

TEST(TempoTest, ParticipantStateCarriesTheOwnView) {
  auto s = SessionState::create("1", {});
  s.add_participant("a", std::string_view("Anna"), false, std::nullopt);
  EXPECT_TRUE(s.participant_state("a", 0).tempo.is_null());
  s.tempo.enabled = true;
  tempo::record_vote(s.tempo, "a", "slow", 10);
  EXPECT_EQ(json::parse(s.participant_state("a", 20).tempo.text), (json{{"enabled", true}, {"mine", "slow"}}));
}

}  // namespace
}  // namespace hw::session
