/*
 * Drives an engine through the ways a session stops (suspend, end, and an exception during either)
 * and through actions on a running one, such as the podium, picking a participant, the guest flag
 * and handouts. Most tests build a fresh EndRig, send messages through handle() or call(), and
 * then compare what was published, from drain(), with what went to the store, from stored().
 * EndRig empties both at the end of its constructor, so a test sees only what its own messages
 * caused. The expected numbers rest on that fixture: question 1 revealed, slide 2 revealed,
 * question 3 open, Carl disconnected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "rig.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// Parses the serialised text again, so the tests compare what a client would receive. The result
// must be a copy, because the parsed document dies with the statement.
json data(const ServerMsg& msg) { return json::parse(msg.to_json())["d"]; }
// Accepts addressed and broadcast items; for any other kind std::get throws and the test fails.
json data(const EngineOut& item) {
  if (const auto* to = std::get_if<EngineOut::ToClient>(&item.item)) return data(to->msg);
  return data(std::get<EngineOut::ToAll>(item.item).msg);
}
// Returns a reference reached through the item, so keep the drained items in a local while it is
// in use.
const json& snapshot(const EngineOut& item) { return *std::get<EngineOut::State>(item.item).snapshot; }

// One number serves as sq_id, as question_id and in the title: 3 gives "Frage 3".
LiveQuestion question_ab(std::int64_t sq_id, std::string_view qtype, QuestionStatus status) {
  return test::live_question(sq_id, {.type = test::type_named(qtype), .status = status, .question_id = sq_id,
                                     .options = test::choices_ab(), .title = "Frage " + std::to_string(sq_id)});
}

// A session with a revealed question, a revealed information slide and an open
// question with a deadline; Anna answered the revealed one rightly, Bert wrongly.
struct EndRig : Rig {
  // Questions and answers are written straight into the state, while the joins and Carl's
  // departure run through the engine.
  EndRig() {
    auto& s = engine.state();
    s.questions.push_back(question_ab(1, "mc_single", QuestionStatus::revealed));
    s.questions.push_back(question_ab(2, "info", QuestionStatus::revealed));
    s.questions.push_back(question_ab(3, "mc_single", QuestionStatus::open));
    // A minute ahead, so it cannot pass during a test; a deadline that is gone afterwards was
    // removed by the ending.
    s.questions.back().deadline_ms = now_ms() + 60000;
    s.phase = Phase::active;
    join("a", "Anna");
    join("b", "Bert");
    join("c", "Carl");
    // Carl stays in the participants but is no longer connected, which separates "counted" from
    // "addressed" in the tests below.
    engine.handle(EngineMsg{EngineMsg::Disconnected{"c"}});
    s.participants.at("a").answers.emplace(1, json{{"choice", "a"}});
    s.participants.at("b").answers.emplace(1, json{{"choice", "b"}});
    s.qa.set_switches(true, false, true);
    s.qa.shown = 1;
    // Without these two calls the records of the three joins would spoil the checks for exactly
    // one store record.
    drain();
    stored();
  }
};

TEST(EngineSuspendTest, StoresTheMergedStateAndTellsEverybody) {
  struct Case {
    const char* name;
    json additions;
  };
  const std::vector<Case> cases = {
      {"object", json{{"review", "replaced"}, {"group_set_id", 4}, {"relay_key", "k-secret"},
                      {"relay_host_token", "t-secret"}}},
      {"not an object", json::array({1, 2})},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    EndRig rig;
    // Taken before the message is handled: suspending ends the phase and clears deadlines, but the
    // record must hold the state from before.
    json expected = rig.engine.state().suspend_state();
    // update() overwrites equal keys and adds new ones, so "review" becomes "replaced". It throws
    // for anything but an object, and the engine is expected to ignore such additions.
    if (c.additions.is_object()) expected.update(c.additions);
    const bool goes_on = rig.engine.handle(EngineMsg{EngineMsg::Suspend{c.additions}});
    EXPECT_FALSE(goes_on) << c.name;

    auto writes = rig.stored();
    ASSERT_EQ(writes.size(), 1u) << c.name;
    const json& stored = std::get<StoreWrite::Suspended>(writes[0].item).state;
    EXPECT_EQ(stored, expected) << c.name;

    auto items = rig.drain();
    EXPECT_EQ(kinds(items), (std::vector<std::string>{"all session_suspended", "state"})) << c.name;
    const json& snap = snapshot(items.back());
    EXPECT_EQ(snap["phase"], "ended") << c.name;
    // Suspending differs from ending here: End turns the same question 3 to "closed".
    EXPECT_EQ(snap["playlist"][2]["status"], "open") << "statuses stay as they were";
    const auto& s = rig.engine.state();
    EXPECT_FALSE(s.qa.shown);
    EXPECT_TRUE(std::none_of(s.questions.begin(), s.questions.end(), [](const auto& q) { return q.deadline_ms; }));
    // The relay secrets go to the session row only.
    const std::string published = snap.dump() + data(items[0]).dump();
    // Both relay values contain "secret", so one search over the snapshot and the message finds
    // either of them under any key.
    EXPECT_EQ(published.find("secret"), std::string::npos) << c.name;
  }
}

TEST(EngineEndTest, ClosesTheSessionWithOrWithoutFollowup) {
  struct Case {
    std::uint32_t days;
    bool revealed;
    std::vector<std::string> published;
    std::vector<std::int64_t> followup;
  };
  // With 7 days question 1 qualifies only while it is revealed. Once it is closed the list is
  // empty, yet the followup message still goes out, ahead of session_end.
  const std::vector<Case> cases = {
      {0, true, {"all session_end", "state"}, {}},
      {7, true, {"all followup", "all session_end", "state"}, {1}},
      {7, false, {"all followup", "all session_end", "state"}, {}},
  };
  for (const auto& c : cases) {
    EndRig rig;
    // A reference into the engine, so the checks after handle() read the state the ending left
    // behind.
    auto& s = rig.engine.state();
    s.followup_days = c.days;
    if (!c.revealed) s.questions[0].status = QuestionStatus::closed;
    EXPECT_FALSE(rig.engine.handle(EngineMsg{EngineMsg::End{}}));

    auto items = rig.drain();
    ASSERT_EQ(kinds(items), c.published) << c.days;
    // Only with days above 0 is items[0] the followup; with 0 it is session_end.
    if (c.days > 0) {
      const json f = data(items[0]);
      EXPECT_EQ(f["days"], c.days);
      std::vector<std::int64_t> ids;
      for (const auto& item : f["items"]) ids.push_back(item["q"]["sq_id"].get<std::int64_t>());
      EXPECT_EQ(ids, c.followup) << "information slides never follow up";
    }
    const json& snap = snapshot(items.back());
    EXPECT_EQ(snap["phase"], "ended");
    EXPECT_EQ(snap["playlist"][2]["status"], "closed") << "the open question is closed";
    EXPECT_TRUE(snap["active"].is_null());
    EXPECT_FALSE(s.questions[2].deadline_ms);
    EXPECT_FALSE(s.qa.shown);

    auto writes = rig.stored();
    // Closing the open question on the way leaves no record of its own.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<StoreWrite::Ended>(writes[0].item));
  }
}

TEST(EngineEndTest, RequestsBehindTheEndAreNeverAnswered) {
  asio::io_context io;
  auto [requests, out] = start_engine(io.get_executor(), SessionState::create("1", {}), std::nullopt);
  auto [reply, wait] = DoneReply::make(io.get_executor());
  // Both requests are queued before io.run(), so TempoSet is already waiting behind End when the
  // task stops.
  ASSERT_EQ(requests.try_send(EngineMsg{EngineMsg::End{}}), rt::TrySend::sent);
  ASSERT_EQ(requests.try_send(EngineMsg{EngineMsg::TempoSet{true, std::move(reply)}}), rt::TrySend::sent);
  // The test still holds a sender here, so it is End that stops the task and lets run() return.
  io.run();
  EXPECT_FALSE(wait.take()) << "the reply channel closed unanswered";
  EXPECT_EQ(requests.try_send(EngineMsg{EngineMsg::RequestState{}}), rt::TrySend::closed);
}

// Marks whose lock is broken in a way that throws.
struct ThrowingMarks : DeviceMarks {
  // The text is searched for in stderr below, which shows that the exception was really raised and
  // reported.
  std::vector<std::string> outdated_apps() const override { throw std::runtime_error("Markierungen kaputt"); }
  bool lacks_current_files(std::string_view) const override { return false; }
};

TEST(EngineEndTest, AFaultWhileEndingStillEndsAndQueuesTheRecord) {
  struct Case {
    const char* name;
    EngineMsg msg;
    std::string told;
  };
  // push_back moves each Case in; an initializer list would have to copy the EngineMsg.
  std::vector<Case> cases;
  cases.push_back({"end", EngineMsg{EngineMsg::End{}}, "all session_end"});
  cases.push_back({"suspend", EngineMsg{EngineMsg::Suspend{json::object()}}, "all session_suspended"});
  for (auto& c : cases) {
    EndRig rig;
    rig.engine.set_device_marks(std::make_shared<ThrowingMarks>());
    testing::internal::CaptureStderr();
    // Starts as true, so a throw out of handle() cannot pass for a regular end.
    bool goes_on = true;
    EXPECT_NO_THROW(goes_on = rig.engine.handle(std::move(c.msg))) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(goes_on) << c.name;
    EXPECT_NE(err.find("Markierungen kaputt"), std::string::npos) << c.name;
    EXPECT_EQ(rig.engine.state().phase, Phase::ended) << c.name;
    auto writes = rig.stored();
    ASSERT_EQ(writes.size(), 1u) << c.name;
    // Either record type passes for either case: the test fixes that one record is queued, not
    // which.
    EXPECT_TRUE(std::holds_alternative<StoreWrite::Ended>(writes[0].item) ||
                std::holds_alternative<StoreWrite::Suspended>(writes[0].item))
        << c.name;
    auto items = kinds(rig.drain());
    EXPECT_NE(std::find(items.begin(), items.end(), c.told), items.end()) << c.name;
  }
}

TEST(EnginePodiumTest, ShowAndHide) {
  for (bool names : {true, false}) {
    EndRig rig;
    // Creates a connected entry that is no real participant: it must neither receive podium_mine
    // nor raise the total.
    rig.engine.state().participants["plenum"].connected = true;
    auto view = rig.call<json>([&](auto r) { return EngineMsg::Podium{true, names, std::move(r)}; });
    ASSERT_TRUE(view);
    // Hiding names blanks the label only. Bert, with nothing right, has no place in the list.
    EXPECT_EQ((*view)["places"], json::parse(names ? R"([{"label":"Anna","place":1,"right":1}])"
                                                   : R"([{"label":"","place":1,"right":1}])"));
    EXPECT_EQ((*view)["total"], 3) << "participants without a right answer are counted";
    ASSERT_TRUE(rig.engine.state().podium);
    EXPECT_EQ(rig.engine.state().podium->names, names);

    auto items = rig.drain();
    auto k = kinds(items);
    ASSERT_EQ(k.size(), 4u);
    EXPECT_EQ(k[0], "all podium");
    EXPECT_EQ(data(items[0]), *view);
    // Keyed by client, so the order of the two private messages does not matter.
    std::map<std::string, json> mine;
    for (std::size_t i = 1; i < 3; ++i) {
      const auto& to = std::get<EngineOut::ToClient>(items[i].item);
      EXPECT_EQ(to.msg.tag(), "podium_mine");
      mine[to.client_id] = data(to.msg);
    }
    EXPECT_EQ(k[3], "state");
    EXPECT_EQ(mine.size(), 2u) << "connected real participants only";
    EXPECT_EQ(mine["a"], json::parse(R"({"graded":1,"place":1,"right":1,"total":3})"));
    EXPECT_EQ(mine["b"]["right"], 0);

    view = rig.call<json>([](auto r) { return EngineMsg::Podium{false, true, std::move(r)}; });
    // The reply must arrive and hold JSON null; an unanswered request would leave view itself
    // empty.
    EXPECT_TRUE(view && view->is_null());
    items = rig.drain();
    EXPECT_EQ(kinds(items), (std::vector<std::string>{"all podium", "state"}));
    EXPECT_TRUE(data(items[0]).is_null());
    EXPECT_FALSE(rig.engine.state().podium);
  }
}

TEST(EnginePickTest, PicksAConnectedParticipantOrNobody) {
  EndRig rig;
  // The outer optional is the reply and is unwrapped here; the inner one is empty when nobody can
  // be picked.
  auto pick = [&](bool only_answered) {
    return *rig.call<std::optional<std::string>>(
        [&](auto r) { return EngineMsg::Pick{only_answered, std::move(r)}; });
  };
  // Only the open question counts, and nobody answered it.
  EXPECT_FALSE(pick(true));
  EXPECT_TRUE(rig.drain().empty());

  // Key 3 is the open question. The fixture's answers sit under key 1 and did not count above.
  rig.engine.state().participants.at("b").answers.emplace(3, json{{"choice", "a"}});
  EXPECT_EQ(pick(true), "Bert");
  EXPECT_EQ(kinds(rig.drain()), (std::vector<std::string>{"to b picked", "state"}));
  EXPECT_EQ(rig.engine.state().participants.at("b").picked, 1u);

  std::map<std::string, int> seen;
  // If Carl were drawn evenly with the others, 30 rounds would miss him with a chance of (2/3)^30,
  // about five in a million.
  for (int i = 0; i < 30; ++i) ++seen[*pick(false)];
  EXPECT_FALSE(seen.contains("Carl")) << "a departed device is never picked";
  EXPECT_EQ(seen["Anna"] + seen["Bert"], 30);

  for (auto& [id, p] : rig.engine.state().participants) p.connected = false;
  EXPECT_FALSE(pick(false));
}

TEST(EngineGuestsAndHandoutsTest, GuestFlagAndHandoutRecipients) {
  EndRig rig;
  rig.engine.state().participants.at("a").guest = true;
  // The unknown client also gets a reply and causes a snapshot, but no participant may be created
  // for it.
  for (const char* client : {"a", "stranger"}) {
    EXPECT_TRUE(rig.call<std::monostate>([&](auto r) { return EngineMsg::GuestToCourse{client, false, std::move(r)}; }));
    EXPECT_EQ(kinds(rig.drain()), (std::vector<std::string>{"state"})) << client;
  }
  EXPECT_FALSE(rig.engine.state().participants.at("a").guest);
  EXPECT_FALSE(rig.engine.state().participants.contains("stranger"));

  struct Case {
    const char* name;
    HandoutAn an;
    std::vector<std::string> published;
  };
  // Departed devices are addressed as well, ids that are no participants drop out, and the order
  // of the request (c before a) is not kept.
  const std::vector<Case> cases = {
      {"everybody, departed devices too", HandoutAn::alle(), {"to a files", "to b files", "to c files", "state"}},
      {"persons that are participants", HandoutAn::personen({"c", "nobody", "a"}), {"to a files", "to c files", "state"}},
      {"groups without an arrangement", HandoutAn::gruppen({"group-1"}), {"state"}},
  };
  // Follows the engine's own numbering: each request takes the next id, so the third case expects
  // 3 although it reaches nobody.
  std::uint32_t id = 0;
  for (const auto& c : cases) {
    std::vector<FileItem> files{{"datei/x.pdf", "x.pdf", "application/pdf", 12}};
    auto n = rig.call<std::uint64_t>([&](auto r) { return EngineMsg::SendFiles{c.an, "Folien", files, std::move(r)}; });
    ++id;
    auto items = rig.drain();
    EXPECT_EQ(kinds(items), c.published) << c.name;
    // The last item is the snapshot, so the recipients are one fewer: 0 for the group case.
    EXPECT_EQ(n, c.published.size() - 1) << c.name;
    if (items.size() > 1) {
      EXPECT_EQ(data(items[0]), (FilesMsg{id, "Folien", files}).to_value()) << c.name;
    }
    EXPECT_EQ(rig.engine.state().handouts.back().msg.id, id) << "recorded even without recipients";
  }
  EXPECT_TRUE(rig.stored().empty());
}

}  // namespace
}  // namespace hw::session
