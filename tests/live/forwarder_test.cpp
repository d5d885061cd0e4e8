// The windows' events of a running session: the snapshot throttle, the answers' hold, and
// the task over a real engine broadcast. Also the join code's draw and the deadline's arithmetic.
#include <limits>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "live/forwarder.hpp"
#include "live/join_code.hpp"
#include "manager_fixture.hpp"

namespace hw::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::shared_ptr<const json> snapshot_json(int n) { return std::make_shared<const json>(json{{"n", n}}); }
live::StateThrottle::Snapshot snap(int n) {
  return std::make_shared<const session::EngineOut::State>(session::EngineOut::State{snapshot_json(n), 0, nullptr});
}
int n_of(const live::StateThrottle::Snapshot& s) { return s ? (*s->snapshot)["n"].get<int>() : -1; }

TEST(StateThrottle, EmitsTheFirstAtOnceAndThenTheNewestPerWindow) {
  const auto t0 = Clock::now();
  live::StateThrottle th(t0);
  // A quiet start: the first goes out at once.
  EXPECT_EQ(n_of(th.offer(snap(1), t0)), 1);
  // Nine more within 20 ms: held back, each replacing the one before.
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(th.offer(snap(i), t0 + std::chrono::milliseconds(2 * i)), nullptr);
  EXPECT_TRUE(th.pending());
  EXPECT_EQ(th.due(), t0 + 150ms);
  EXPECT_EQ(n_of(th.take(t0 + 150ms)), 10);
  EXPECT_FALSE(th.pending());
  // 100 ms after that emission: held until the window ends.
  EXPECT_EQ(th.offer(snap(11), t0 + 250ms), nullptr);
  EXPECT_EQ(th.due(), t0 + 300ms);
  // The broadcast closes before: the held one is flushed at once, and only once.
  EXPECT_EQ(n_of(th.flush()), 11);
  EXPECT_EQ(th.flush(), nullptr);
  // After a quiet period longer than the window: at once again.
  EXPECT_EQ(n_of(th.offer(snap(12), t0 + 1s)), 12);
}

live::AnswerHold::Answer answer_of(const std::string& device, std::int64_t sq, std::string label = "") {
  return std::make_shared<const session::AnswerInEvent>(
      session::AnswerInEvent{device, std::move(label), sq, std::nullopt, json{{"value", "1"}}, false});
}

TEST(AnswerHold, KeepsTheNewestInTheirOrderUntilTaken) {
  const auto t0 = Clock::now();
  live::AnswerHold hold;
  EXPECT_FALSE(hold.holding());
  for (int i = 0; i < 250; ++i) hold.hold(answer_of(fmt::format("dev-{}", i), 1), t0 + std::chrono::microseconds(100 * i));
  EXPECT_EQ(hold.due(), t0 + live::kStateWindow);  // one window after the first, left out or not
  const auto taken = hold.take();
  ASSERT_EQ(taken.size(), live::kFeedMax);
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i]->client_id, fmt::format("dev-{}", 250 - live::kFeedMax + i));
  EXPECT_FALSE(hold.holding());
  EXPECT_TRUE(hold.take().empty());
  hold.hold(answer_of("dev-0", 2), t0 + 1s);
  EXPECT_EQ(hold.due(), t0 + 1s + live::kStateWindow);
}

// A refusal reaches the windows only when they hold the refused answer: the feed drops the
// device's newest answer to the question it shows.
TEST(AnswerHold, PassesARefusalOnlyForAnAnswerTheWindowsHave) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // "a1": device a answers question 1; "send"; "flood": kFeedMax others
    bool told;
    std::vector<std::string> still_held;  // the steps' numbers of a's answers still held
  };
  const std::vector<Case> cases = {
      {"nothing of it seen: the feed finds nothing either", {}, true, {}},
      {"held: it leaves the hold", {"a1", "b1"}, false, {}},
      {"held twice: the newer leaves, the older stays", {"a1", "b1", "a1"}, false, {"0"}},
      {"another question's held: this one was sent", {"a1", "send", "a2"}, true, {"2"}},
      {"sent", {"a1", "send"}, true, {}},
      {"sent, a newer one held", {"a1", "send", "a1"}, false, {}},
      {"left out", {"a1", "flood"}, false, {}},
      {"left out, an older one sent: that one stays in the feed", {"a1", "send", "a1", "flood"}, false, {}},
      {"left out, a newer one sent", {"a1", "flood", "a1", "send"}, true, {}},
      // The feed shows none older than the last kFeedMax sent; the hold forgets it.
      {"left out long ago", {"a1", "flood", "send"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live::AnswerHold hold;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string& step = c.steps[i];
      if (step == "send") {
        hold.take();
      } else if (step == "flood") {
        for (std::size_t k = 0; k < live::kFeedMax; ++k) hold.hold(answer_of(fmt::format("x{}", k), 9), now);
      } else {
        hold.hold(answer_of(step.substr(0, 1), std::stoi(step.substr(1)), std::to_string(i)), now);
      }
    }
    EXPECT_EQ(hold.refuse({"a", 1}), c.told);
    std::vector<std::string> held;
    for (const auto& a : hold.take())
      if (a->client_id == "a") held.push_back(a->label);
    EXPECT_EQ(held, c.still_held);
  }
}

// A held part goes out when its value differs from what was sent last, with a revision no
// value had before; the other parts go out every time. The same messages whether the
// participant list is in the snapshot or travels beside it (as the engine hands it on: the
// same pointer while the list stays, a new one, maybe equal, when it was built again).
TEST(StateMessages, LeaveOutTheHeldPartsThatEqualWhatWasSent) {
  const json two_list = json::array({json{{"client_id", "a"}}, json{{"client_id", "b"}}});
  const auto two = std::make_shared<const json>(two_list);
  const auto three =
      std::make_shared<const json>(json::array({json{{"client_id", "a"}}, json{{"client_id", "b"}}, json{{"client_id", "c"}}}));
  const json wall = json{{"items", json::array()}};
  // Keys on both sides of "revisions" and of "participants", and texts that need escapes.
  auto snapshot = [&](int answers, const char* lang) {
    return json{{"phase", "active"},    {"playlist", json::array({answers})}, {"qa", wall}, {"question_lang", lang},
                {"server_now_ms", 1234.5}, {"tempo", json{{"votes", json::array({"Zo\u00eb \"\n\x01"})}}}};
  };
  struct Step {
    const char* what;
    json snap;
    std::shared_ptr<const json> people;
    bool whole;
    std::vector<std::string> carried;  // the held parts the message carries
    bool new_people;                   // the participant list has a new revision
  };
  const std::vector<Step> steps = {
      {"the first message", snapshot(1, "de"), two, false, {"participants", "qa"}, true},
      {"only a count moved", snapshot(2, "de"), two, false, {}, false},
      {"the same list built again", snapshot(2, "de"), std::make_shared<const json>(two_list), false, {}, false},
      {"someone joined", snapshot(3, "de"), three, false, {"participants"}, true},
      {"the whole state asked for", snapshot(3, "de"), three, true, {"participants", "qa"}, false},
      {"another question language", snapshot(4, "en"), three, false, {"participants", "qa"}, false},
      {"back to an earlier list", snapshot(5, "en"), two, false, {"participants"}, true},
  };
  auto state_of = [](const json& snap, const std::shared_ptr<const json>& people, bool beside) {
    if (beside) return std::make_shared<const session::EngineOut::State>(session::EngineOut::State{std::make_shared<const json>(snap), 0, people});
    json whole = snap;
    whole["participants"] = *people;
    return std::make_shared<const session::EngineOut::State>(session::EngineOut::State{std::make_shared<const json>(std::move(whole)), 0, nullptr});
  };
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "the list beside the snapshot" : "the list in the snapshot");
    live::StateMessages messages;
    std::set<std::uint64_t> seen;
    json before;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      const std::string text = messages.next(state_of(step.snap, step.people, beside), step.whole);
      const json m = json::parse(text);
      // Byte for byte the dump of its members, as the message was once made.
      EXPECT_EQ(text, m.dump());
      json expected = step.snap;
      if (std::find(step.carried.begin(), step.carried.end(), "participants") != step.carried.end())
        expected["participants"] = *step.people;
      if (std::find(step.carried.begin(), step.carried.end(), "qa") == step.carried.end()) expected.erase("qa");
      expected["revisions"] = m["revisions"];
      EXPECT_EQ(m, expected);
      ASSERT_EQ(m["revisions"].size(), 2u);
      const auto people = m["revisions"]["participants"].get<std::uint64_t>();
      if (step.new_people) {
        EXPECT_TRUE(seen.insert(people).second) << "revision " << people << " given twice";
      } else {
        EXPECT_EQ(people, before["participants"]);
      }
      if (!before.is_null()) {
        EXPECT_EQ(m["revisions"]["qa"], before["qa"]);
      }
      seen.insert(m["revisions"]["qa"].get<std::uint64_t>());
      before = m["revisions"];
    }
    // The next session's forwarder sends everything again, under revisions of its own.
    live::StateMessages next_session;
    const json m = json::parse(next_session.next(state_of(snapshot(1, "en"), two, beside), false));
    EXPECT_TRUE(m.contains("participants") && m.contains("qa"));
    for (const char* part : {"participants", "qa"}) EXPECT_FALSE(seen.contains(m["revisions"][part].get<std::uint64_t>()));
  }
}

class ForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = rt::Broadcast<session::EngineOut>::make(pool_.get_executor(), session::kEngineOutCapacity);
    done_ = boost::asio::co_spawn(pool_, live::forward_engine_events(sink_, live::subscribe_windows(out_)),
                                  boost::asio::use_future);
  }
  void close() {
    out_ = {};
    ASSERT_EQ(done_.wait_for(5s), std::future_status::ready);
  }
  void state(int n) { out_.set_latest(session::EngineOut{session::EngineOut::State{snapshot_json(n), 0, nullptr}}); }
  // A snapshot with a participant list that stays, built after `asked` requests.
  void state(int n, std::uint64_t asked) {
    auto s = std::make_shared<const json>(json{{"n", n}, {"participants", json::array({"Ada"})}});
    out_.set_latest(session::EngineOut{session::EngineOut::State{std::move(s), asked, nullptr}});
  }

  boost::asio::thread_pool pool_{2};
  CaptureSink sink_;
  session::EngineOutSender out_;
  std::future<void> done_;
};

TEST_F(ForwarderTest, AnswersWaitForTheStateThatCountsThemAndOnlyTheNewestGo) {
  state(1);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 1; }, 2s));
  state(2);  // held for the rest of its window
  auto answer = [&](const std::string& device) {
    out_.send(session::EngineOut{session::AnswerInEvent{device, "", 4, 1.5, json{{"value", "7"}}, false}});
  };
  // Refused while held: neither it nor its refusal reaches the windows.
  answer("dev-x");
  out_.send(session::EngineOut{session::AnswerRefusedEvent{"dev-x", 4}});
  for (int i = 0; i < 250; ++i) answer(fmt::format("dev-{}", i));
  state(3);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 2; }, 2s));
  close();

  const auto events = sink_.all();
  ASSERT_EQ(events.size(), 2 + live::kFeedMax);
  EXPECT_EQ(events.front().name, "session://state");
  EXPECT_EQ(events.back().name, "session://state");
  EXPECT_EQ(json::parse(events.back().payload)["n"], 3);  // the newest; 2 never went out
  EXPECT_GE(events.back().at - events.front().at, live::kStateWindow - 5ms);
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "session://answer_in") << i;
    EXPECT_EQ(json::parse(events[i].payload)["client_id"], fmt::format("dev-{}", 250 - live::kFeedMax + i - 1));
  }
}

TEST_F(ForwarderTest, ALoneAnswerGoesWithItsStateOrBeforeTheNextEvent) {
  auto answer = [&](const std::string& device) {
    out_.send(session::EngineOut{session::AnswerInEvent{device, "Ada", 4, std::nullopt, json{{"value", "7"}}, false}});
    return Clock::now();
  };
  const auto sent = answer("dev-1");
  state(1);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 1; }, 2s));
  answer("dev-2");
  out_.send(session::EngineOut{session::PresenceEvent{"dev-2", "Bo", true}});
  ASSERT_TRUE(eventually([&] { return sink_.named("session://presence").size() == 1; }, 2s));
  // None follows: it goes when its window ends.
  const auto alone = answer("dev-3");
  ASSERT_TRUE(eventually([&] { return sink_.named("session://answer_in").size() == 3; }, 2s));
  close();

  const auto events = sink_.all();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"session://answer_in", "session://state", "session://answer_in",
                                             "session://presence", "session://answer_in"}));
  EXPECT_LT(events[1].at - sent, live::kStateWindow);  // the quiet spell's first state, at once
  EXPECT_GE(events[4].at - alone, live::kStateWindow - 5ms);
  EXPECT_LT(events[4].at - alone, 1s);
  const json first = json::parse(events[0].payload);
  EXPECT_TRUE(first["time_taken_s"].is_null());
  EXPECT_EQ(first["label"], "Ada");
  EXPECT_EQ(first["variant"], false);
  EXPECT_EQ(json::parse(events[3].payload), json::parse(R"({"label":"Bo","connected":true})"));
}

TEST_F(ForwarderTest, ASnapshotHeldWhenTheBroadcastClosesIsFlushed) {
  state(1);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 1; }, 2s));
  state(2);
  std::this_thread::sleep_for(50ms);
  const auto closed_at = Clock::now();
  close();
  const auto states = sink_.named("session://state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(json::parse(states[1].payload)["n"], 2);
  EXPECT_LT(states[1].at - closed_at, 100ms);  // not held for the rest of the window
}

// A request for the whole state is answered by the next message, even when a newer snapshot
// took the place of the one built for it.
TEST_F(ForwarderTest, TheMessageAfterARequestCarriesEveryPart) {
  state(1, 0);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 1; }, 2s));
  state(2, 0);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 2; }, 2s));
  // Within the window: the fourth replaces the third, built for the request.
  state(3, 1);
  state(4, 1);
  ASSERT_TRUE(eventually([&] { return sink_.named("session://state").size() == 3; }, 2s));
  state(5, 1);
  close();
  std::vector<std::pair<int, bool>> got;  // per message: the snapshot, whether it carries the list
  for (const auto& e : sink_.named("session://state")) {
    const json m = json::parse(e.payload);
    got.emplace_back(m["n"].get<int>(), m.contains("participants"));
  }
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_pair(1, true));
  EXPECT_EQ(got[1], std::make_pair(2, false));
  EXPECT_GE(got[2].first, 3);
  EXPECT_TRUE(got[2].second);
  for (std::size_t i = 3; i < got.size(); ++i) EXPECT_FALSE(got[i].second) << got[i].first;
}

// The windows' subscription leaves the devices' own items out: the messages are those of
// a task that reads every item, while a hall's acknowledgements never reach it.
TEST_F(ForwarderTest, TheWindowsGetWhatATaskReadingEverythingGets) {
  CaptureSink everything;
  auto all = out_.subscribe();
  auto windows = live::subscribe_windows(out_);
  auto done = boost::asio::co_spawn(pool_, live::forward_engine_events(everything, out_.subscribe()),
                                    boost::asio::use_future);
  auto both_have = [&](std::size_t n) {
    return eventually([&] { return sink_.all().size() == n && everything.all().size() == n; }, 2s);
  };
  auto acks = [&](int from) {
    for (int i = from; i < from + 300; ++i) {
      const std::string device = fmt::format("dev-{}", i);
      out_.send_to(device, session::EngineOut{session::EngineOut::ToClient{device, session::ServerMsg{}}});
    }
  };
  const std::string windows_route(session::kWindowsRoute);
  state(1, 0);
  ASSERT_TRUE(both_have(1));
  acks(0);
  out_.send_to(windows_route, session::EngineOut{session::AnswerInEvent{"dev-1", "Ada", 4, 2.5, json{{"value", "7"}}, false}});
  out_.send(session::EngineOut{session::EngineOut::ToAll{session::ServerMsg{}}});
  out_.send_to(windows_route, session::EngineOut{session::PresenceEvent{"dev-2", "Bo", false}});
  acks(300);
  state(2, 0);  // held for the rest of its window
  out_.send_to(windows_route, session::EngineOut{session::AnswerRefusedEvent{"dev-3", 4}});
  ASSERT_TRUE(both_have(5));
  state(3, 1);
  ASSERT_TRUE(both_have(6));
  close();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);

  // Revisions are numbered per process, so the two tasks' differ; the rest is the same.
  auto messages = [](const CaptureSink& sink) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : sink.all()) {
      json payload = json::parse(e.payload);
      payload.erase("revisions");
      out.emplace_back(e.name, std::move(payload));
    }
    return out;
  };
  const auto got = messages(sink_);
  EXPECT_EQ(got, messages(everything));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1].first, "session://answer_in");
  EXPECT_EQ(got[5].second["n"], 3);

  // Of the 600 acknowledgements and the rest, the windows' subscription holds only what
  // is theirs: the event for everyone, the three window events and the newest snapshot.
  auto count = [](session::EngineOutReceiver& rx) {
    std::size_t n = 0;
    for (auto r = rx.try_recv(); r.item || r.missed > 0; r = rx.try_recv()) ++n;
    return n;
  };
  EXPECT_EQ(count(windows), 5u);
  EXPECT_EQ(count(all), 605u);
}

TEST(JoinCode, DrawsSixDigitsUniformlyByRejection) {
  // Words at or above the largest multiple of a million are drawn again.
  constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max() / 1'000'000 * 1'000'000;
  std::vector<std::uint32_t> words = {std::numeric_limits<std::uint32_t>::max(), kLimit, kLimit - 1, 417};
  std::size_t next = 0;
  auto source = [&] { return words[next++]; };
  EXPECT_EQ(live::draw_join_code(source), fmt::format("{:06}", (kLimit - 1) % 1'000'000));
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(live::draw_join_code(source), "000417");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(live::draw_join_code().size(), 6u);
}

TEST(Deadline, SaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t now, seconds, want;
  };
  for (const Case& c : std::vector<Case>{{1'000, 0, 1'000},
                                        {1'000, 60, 61'000},
                                        {1'700'000'000'000, kMax, kMax},
                                        {1'700'000'000'000, kMax / 1000, kMax},
                                        {kMax - 500, 1, kMax}}) {
    EXPECT_EQ(live::deadline_after(c.now, c.seconds), c.want) << c.now << " + " << c.seconds;
  }
  EXPECT_EQ(live::join_url("127.0.0.1", 8712, "123456"), "http://127.0.0.1:8712/j/123456");
}

}  // namespace
}  // namespace hw::test
