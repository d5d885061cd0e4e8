/*
 * Checks the engine in two settings: requests handled directly on a Rig, and the engine task from
 * start_engine() running on an io_context. Published items reach readers through the broadcast,
 * records reach the writer through a queue, and an answer is acknowledged only once its WriteDone
 * ticket is settled as true. In the task tests the writer, the devices and a window are coroutines
 * on one io_context run by one thread, so they share locals without locks. Those tests finish only
 * if io.run() runs out of work, so senders, broadcast handles and kept tickets have to be released
 * in time.
 */
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "rig.hpp"

namespace hw::session {
namespace {

namespace asio = boost::asio;

TEST(EngineJoinTest, AdmissionPublishesAndRecordsInOrder) {
  Rig rig;
  auto reply = rig.join("dev-a", "Anna");
  ASSERT_TRUE(std::holds_alternative<StateMsg>(reply));
  EXPECT_EQ(std::get<StateMsg>(reply).label, "Anna");
  EXPECT_EQ(kinds(rig.drain()), (std::vector<std::string>{"joined dev-a", "state"}));
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 1u);
  const auto& joined = std::get<StoreWrite::Joined>(writes[0].item);
  EXPECT_EQ(joined.client_id, "dev-a");
  EXPECT_EQ(joined.label, "Anna");
  // The join named no known participant, so the record carries none.
  EXPECT_FALSE(joined.participant_id);
  // Record and state must hold the same code, since that code is what lets the person return on
  // another device.
  EXPECT_EQ(joined.code, rig.engine.state().participants.at("dev-a").short_code);

  // A refused join publishes nothing and records nothing.
  reply = rig.join("dev-b", "anna");
  // "anna" clashes with "Anna": names are compared without regard to case.
  ASSERT_TRUE(std::holds_alternative<ServerErrorMsg>(reply));
  EXPECT_EQ(std::get<ServerErrorMsg>(reply).code, "name_taken");
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.stored().empty());
}

TEST(EngineJoinTest, PersonalCodeOnAnotherDeviceReplacesTheOldOne) {
  Rig rig;
  rig.join("old", "Anna");
  rig.drain();
  rig.stored();
  // Built by hand because the rejoin needs a code in the request; no name is given, the code alone
  // identifies Anna.
  auto [reply, wait] = JoinReply::make(rig.io.get_executor());
  JoinRequest r;
  r.client_id = "new";
  r.rejoin_code = rig.engine.state().participants.at("old").short_code;
  rig.engine.handle(EngineMsg{EngineMsg::Join{std::move(r), std::move(reply)}});
  // The reply is there without running the io_context, because handle() answers before it returns.
  EXPECT_TRUE(std::holds_alternative<StateMsg>(*wait.take()));
  EXPECT_EQ(kinds(rig.drain()), (std::vector<std::string>{"to old replaced", "joined new", "state"}));
  auto writes = rig.stored();
  ASSERT_EQ(writes.size(), 2u);
  // Rebound has to come first: a writer reading in order then knows that "old" became "new" before
  // it meets the join of "new".
  EXPECT_EQ(std::get<StoreWrite::Rebound>(writes[0].item), (StoreWrite::Rebound{"old", "new"}));
  EXPECT_EQ(std::get<StoreWrite::Joined>(writes[1].item).client_id, "new");
}

TEST(EngineTest, DeparturesTempoAndCounters) {
  Rig rig;
  rig.join("a", "Anna");
  rig.join("b", "Bert");
  // operator[] creates the entry without a join: connected, but no real participant, so its vote
  // is ignored and it gets no tempo message.
  rig.engine.state().participants["plenum"].label = "Plenum";
  rig.engine.state().participants["plenum"].connected = true;
  rig.drain();

  rig.engine.handle(EngineMsg{EngineMsg::Disconnected{"b"}});
  // An id that never joined still yields a presence event, only with an empty label.
  rig.engine.handle(EngineMsg{EngineMsg::Disconnected{"stranger"}});
  auto items = rig.drain();
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"left b", "left stranger", "state"}))
      << "a reader sees the newest snapshot only";
  EXPECT_EQ(std::get<PresenceEvent>(items[1].item).label, "");
  EXPECT_FALSE(rig.engine.state().participants.at("b").connected);
  EXPECT_TRUE(rig.engine.state().participants.at("b").disconnected_at_ms);

  // Votes count only while the feedback is on, and only from real participants.
  rig.engine.handle(EngineMsg{EngineMsg::TempoVote{"a", "fast"}});
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.call<std::monostate>([](auto r) { return EngineMsg::TempoSet{true, std::move(r)}; }));
  EXPECT_EQ(kinds(rig.drain()), (std::vector<std::string>{"to a tempo", "state"})) << "connected persons only";
  rig.engine.handle(EngineMsg{EngineMsg::TempoVote{"plenum", "fast"}});
  // The vote must match exactly; "FAST" changes nothing and publishes nothing.
  rig.engine.handle(EngineMsg{EngineMsg::TempoVote{"a", "FAST"}});
  EXPECT_TRUE(rig.drain().empty());
  rig.engine.handle(EngineMsg{EngineMsg::TempoVote{"a", "fast"}});
  EXPECT_EQ(kinds(rig.drain()), (std::vector<std::string>{"to a tempo", "state"}));

  // At its largest value the counter has to stay put; one more rejection would otherwise wrap it
  // to 0.
  rig.engine.state().rejected_devices = UINT32_MAX;
  rig.engine.handle(EngineMsg{EngineMsg::PeerRejected{}});
  rig.engine.handle(EngineMsg{EngineMsg::MaxDevices{120}});
  EXPECT_EQ(rig.engine.state().rejected_devices, UINT32_MAX);
  EXPECT_EQ(rig.engine.state().max_devices, 120u);
}

TEST(EngineTest, AddressingServices) {
  auto s = SessionState::create("1", {});
  s.add_participant("on", std::string_view("On"), false, std::nullopt);
  s.add_participant("off", std::string_view("Off"), false, std::nullopt);
  s.participants.at("off").connected = false;
  // These two entries are connected but are no persons: roster() leaves them out,
  // connected_client_ids() includes them.
  s.participants["plenum"].connected = true;
  s.participants["group-1"].connected = true;
  auto r = roster(s);
  // Sorted first, so the comparison does not depend on the order in which the participants are
  // stored.
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.client_id < b.client_id; });
  EXPECT_EQ(r, (std::vector<RosterMember>{{"off", "Off", false}, {"on", "On", true}}));
  auto ids = connected_client_ids(s);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"group-1", "on", "plenum"}));

  EXPECT_TRUE(free_groups_for(s, "on").groups.empty());
  s.free_grouping = true;
  s.group_phase = GroupArrangement{};
  // Lists "on" but has no letter, so it is not offered as a free group, and yet it comes first
  // when the client's own group is looked up.
  s.group_phase->groups.push_back({"group-x", "Ohne", {"on"}, {"On"}, std::nullopt});
  s.group_phase->groups.push_back({"group-free-A", "A", {"on", "off"}, {"On", "Off"}, "A"});
  auto f = free_groups_for(s, "on");
  EXPECT_TRUE(f.open);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].letter, "A");
  EXPECT_FALSE(f.mine) << "the first group that lists the client decides, and it has no letter";
  EXPECT_EQ(free_groups_for(s, "off").mine, "A");

  // Group info goes to every member of every group, connected or not.
  asio::io_context io;
  auto out = rt::Broadcast<EngineOut>::make(io.get_executor(), 64);
  auto seen = out.subscribe();
  // The state moves into the engine; s must not be read from here on.
  Engine engine(std::move(s), out, std::nullopt);
  engine.broadcast_group_info();
  std::vector<EngineOut> items;
  while (auto i = seen.try_recv().item) items.push_back(std::move(*i));
  // "on" sits in both groups and gets one message for each; "off" gets its single one although it
  // is disconnected.
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"to on group_info", "to on group_info", "to off group_info"}));
  engine.broadcast_free_groups();
  items.clear();
  while (auto i = seen.try_recv().item) items.push_back(std::move(*i));
  // Free groups go to connected persons only, which rules out "off" as well as plenum and group-1.
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"to on free_groups"}));
}

TEST(EngineTaskTest, RunsRequestsInOrderAndEndsWhenSendersAreGone) {
  asio::io_context io;
  auto [requests, out] = start_engine(io.get_executor(), SessionState::create("1", {}), std::nullopt);
  auto seen = out.subscribe();
  std::vector<std::string> labels;
  // The coroutine holds its own copy of the sender, which keeps the engine running until both
  // joins are answered.
  asio::co_spawn(
      io,
      [&, tx = requests]() mutable -> asio::awaitable<void> {
        const std::vector<std::string> names{"Anna", "Bert"};
        for (const auto& name : names) {
          auto [reply, wait] = JoinReply::make(io.get_executor());
          JoinRequest r;
          r.client_id = "dev-" + name;
          r.name = name;
          EngineMsg msg{EngineMsg::Join{std::move(r), std::move(reply)}};
          co_await tx.send(std::move(msg));
          // Waiting for the reply before the next join makes the order of the labels follow the
          // order of the requests.
          auto got = co_await wait.get();
          labels.push_back(std::get<StateMsg>(*got).label);
        }
      },
      asio::detached);
  // Leaves the coroutine's copy as the last sender; with this one still held the engine would
  // never end and io.run() would not return.
  requests = {};
  // Gives up the test's hold on the broadcast, because the loop below has no exit but the closed
  // flag.
  out = {};
  io.run();  // returns once the engine ended: every sender is gone
  EXPECT_EQ(labels, (std::vector<std::string>{"Anna", "Bert"}));
  int presence = 0;
  for (;;) {
    auto r = seen.try_recv();
    if (r.closed) break;
    if (r.item && std::holds_alternative<PresenceEvent>(r.item->item)) ++presence;
  }
  EXPECT_EQ(presence, 2);
}

}  // namespace
}  // namespace hw::session

namespace hw::session {
namespace {

// A session whose question 1, a numeric one, is open.
SessionState state_with_an_open_numeric_question() {
  // The question goes straight into the state; its id 1 is the one the submitted answers name.
  SessionState state = SessionState::create("1", {});
  LiveQuestion q;
  q.sq_id = 1;
  q.qtype = question::QuestionType::numeric;
  q.status = QuestionStatus::open;
  state.questions.push_back(std::move(q));
  return state;
}

// While answers wait for their commit the task looks for failed writes by itself, with
// one look-out time kept across the requests that keep coming: a write that fails while
// another device keeps answering, and one that fails once nothing comes any more, are
// both written again (the writer stores the others meanwhile), the second within a look
// or two, with no request to bring it.
TEST(EngineTaskTest, AFailedWriteIsFoundWhileAnswersComeAndWhenNoneDo) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  asio::io_context io;
  // The 3 joins, 32 answers and 2 repeated writes make 37 records, so a full queue plays no part
  // in this test.
  auto [writes, records] = rt::Queue<StoreWrite>::make(io.get_executor(), 64);
  SessionState state = state_with_an_open_numeric_question();
  auto counts = std::make_shared<WriteCounts>();
  auto [requests, out] = start_engine(io.get_executor(), std::move(state), std::move(writes), counts);
  auto seen = out.subscribe();
  // Otherwise the test itself would keep the broadcast open, and the reading coroutine at the end
  // would never see it closed.
  out = {};
  // The writer stores every answer at once but the first writes of a and c, whose
  // tickets it keeps; their second writes it stores, noting when they came.
  std::map<std::string, std::shared_ptr<WriteDone>> kept;
  // The first map holds when the test reported a failure, the second when the repeated write
  // reached the writer; their difference is what is measured.
  std::map<std::string, Clock::time_point> failed_at, state_at;
  asio::co_spawn(
      io,
      [&, rx = std::move(records)]() mutable -> asio::awaitable<void> {
        while (auto w = co_await rx.recv())
          if (auto* a = std::get_if<StoreWrite::Answer>(&w->item)) {
            const bool watched = a->client_id == "dev-a" || a->client_id == "dev-c";
            // try_emplace keeps the first arrival, so a further repeat cannot lengthen the
            // measured time.
            if (watched && failed_at.contains(a->client_id)) state_at.try_emplace(a->client_id, Clock::now());
            // Take dev-a: its first write is in neither map, so the ticket is kept unsettled.
            // After fail("dev-a") the id is in failed_at, so the repeat goes to the other branch
            // and is stored.
            if (watched && !kept.contains(a->client_id) && !failed_at.contains(a->client_id)) {
              kept[a->client_id] = a->done;
            } else {
              a->done->settle(true);
              ++counts->stored_drains;
            }
          }
      },
      asio::detached);
  // The time is noted before the ticket is settled, so the measured delay includes the engine's
  // whole reaction and the writer already knows the id when the repeat arrives. at() throws if the
  // first write has not reached the writer yet.
  auto fail = [&](const std::string& id) {
    failed_at[id] = Clock::now();
    kept.at(id)->settle(false);
  };
  // The only sender moves in here, so the engine can end as soon as this coroutine does.
  asio::co_spawn(
      io,
      [&, tx = std::move(requests)]() mutable -> asio::awaitable<void> {
        asio::steady_timer pause(io);
        auto sleep = [&](milliseconds ms) -> asio::awaitable<void> {
          pause.expires_after(ms);
          co_await pause.async_wait(asio::use_awaitable);
        };
        // The join replies are not awaited: the requests run in order, so each device is admitted
        // before its answer is handled.
        for (const char* id : {"dev-a", "dev-b", "dev-c"}) {
          auto [reply, wait] = JoinReply::make(io.get_executor());
          JoinRequest r;
          r.client_id = id;
          r.name = id;
          EngineMsg msg{EngineMsg::Join{std::move(r), std::move(reply)}};
          co_await tx.send(std::move(msg));
        }
        for (const char* id : {"dev-a", "dev-c"}) {
          EngineMsg msg{EngineMsg::AnswerSubmit{1, std::string("s-") + id, nlohmann::json{{"value", 1}}, id, 1.0}};
          co_await tx.send(std::move(msg));
        }
        // 30 answers 4 ms apart keep requests coming for about 120 ms. The failure falls at about
        // 40 ms, so it has to be noticed while others still arrive; a look-out time restarted by
        // each request would be put off again and again.
        for (int i = 0; i < 30; ++i) {
          if (i == 10) fail("dev-a");
          EngineMsg msg{EngineMsg::AnswerSubmit{1, "s-b" + std::to_string(i), nlohmann::json{{"value", i}}, "dev-b", 1.0}};
          co_await tx.send(std::move(msg));
          co_await sleep(milliseconds(4));
        }
        // A quiet spell, so that no request is on its way when the write of dev-c fails.
        co_await sleep(milliseconds(30));
        fail("dev-c");
        // Gives up after three seconds, so a missing repeat ends in the assertion below and not in
        // a test that hangs.
        const auto limit = Clock::now() + std::chrono::seconds(3);
        while (state_at.size() < 2 && Clock::now() < limit) co_await sleep(milliseconds(5));
        kept.clear();  // the tickets hold the engine's broadcast open
      },
      asio::detached);
  // Plays a listening window that throws everything away and ends with the broadcast.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await seen.recv();
          if (r.closed) co_return;
        }
      },
      asio::detached);
  io.run();
  // The limit is two looks plus 100 ms of slack for a busy machine; dev-c may take kRewriteAfter
  // on top.
  for (const auto& [id, within] : {std::pair{"dev-a", 2 * kFailedWriteCheck + milliseconds(100)},
                                    std::pair{"dev-c", kRewriteAfter + 2 * kFailedWriteCheck + milliseconds(100)}}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(state_at.contains(id)) << "the failed write was never written again";
    EXPECT_LT(state_at[id] - failed_at[id], within);
  }
}

// A rig whose store queue holds two records, with one open question.
struct TightRig : Rig {
  // The order matters: the new engine takes the sending end of the new queue, and the question
  // goes in last because replacing the engine replaces its whole state.
  TightRig() {
    writes = rt::Queue<StoreWrite>::make(io.get_executor(), 2);
    engine = Engine(SessionState::create("123456", {}), out, writes.first);
    engine.set_snapshot_interval(std::chrono::milliseconds(0));
    LiveQuestion q;
    q.sq_id = 1;
    q.qtype = question::QuestionType::numeric;
    q.status = QuestionStatus::open;
    engine.state().questions.push_back(std::move(q));
  }
  // The submit id depends on the client only, so a second call for one client repeats it; a test
  // that needs a fresh id builds its own message.
  void answer(const std::string& client) {
    engine.handle(EngineMsg{EngineMsg::AnswerSubmit{1, "s-" + client, nlohmann::json{{"value", 1}}, client, 1.0}});
  }
  // The devices that got an ack, and those that got a refusal, in order.
  std::pair<std::vector<std::string>, std::vector<std::string>> replies() {
    // Empties the broadcast, so a second call reports only what came since. Refusals with another
    // code than "answer_rejected" are left out.
    std::vector<std::string> acked, refused;
    for (const auto& i : drain())
      if (const auto* to = std::get_if<EngineOut::ToClient>(&i.item)) {
        if (std::holds_alternative<ServerMsg::AnswerAck>(to->msg.body)) acked.push_back(to->client_id);
        if (const auto* e = std::get_if<ServerErrorMsg>(&to->msg.body); e && e->code == "answer_rejected")
          refused.push_back(to->client_id);
      }
    return {acked, refused};
  }
};

TEST(EngineStoreTest, AFullQueueHoldsRecordsUntilThereIsRoom) {
  TightRig rig;
  // Three joins are already more than the two slots hold; they are collected before the answers
  // start, so the backlog of 1 below comes from the answers alone.
  for (const char* id : {"a", "b", "c"}) rig.join(id, id);
  rig.stored();
  for (const char* id : {"a", "b", "c", "d"}) rig.answer(id);  // d never joined: refused
  // Two answers are queued, the third waits; none is acknowledged before its commit.
  EXPECT_EQ(rig.engine.store_backlog(), 1u);
  // A refusal needs no commit and goes out at once, while the three accepted answers stay silent.
  EXPECT_EQ(rig.replies(), (std::pair{Strings{}, Strings{"d"}}));
  std::vector<std::string> answered;
  // Three records come back from a queue of two: taking the first ones makes room for the held
  // one, which follows in its turn.
  for (const auto& w : rig.commit()) answered.push_back(std::get<StoreWrite::Answer>(w.item).client_id);
  EXPECT_EQ(answered, (Strings{"a", "b", "c"}));
  EXPECT_EQ(rig.replies(), (std::pair{Strings{"a", "b", "c"}, Strings{}}));
  // Held back is not lost; the counter moves only when a record can no longer be delivered.
  EXPECT_EQ(rig.engine.counts()->dropped.load(), 0u);
}

TEST(EngineStoreTest, ARecordForAWriterThatHasGoneIsLostCountedAndNeverAcked) {
  TightRig rig;
  for (const char* id : {"a", "b", "c"}) rig.join(id, id);
  rig.stored();
  rig.answer("a");
  rig.answer("b");
  rig.answer("c");  // held
  rig.drain();
  testing::internal::CaptureStderr();
  // Closing the receiving end plays the writer's departure. The answers of a and b are already in
  // the queue with unsettled tickets, so they get neither an ack nor a refusal here.
  rig.writes.second.close();
  // Tries the held record again, and this time meets the closed queue.
  EXPECT_TRUE(rig.engine.pump_store());
  EXPECT_EQ(rig.replies(), (std::pair{Strings{}, Strings{"c"}})) << "the held answer is refused, not acked";
  rig.answer("a");  // the writer is known gone: refused before the state takes it
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.replies(), (std::pair{Strings{}, Strings{"a"}}));
  // Only c counts. The late answer from a was refused before it became a record, so there was
  // nothing to lose.
  EXPECT_EQ(rig.engine.counts()->dropped.load(), 1u);
  EXPECT_NE(err.find("record lost (1 so far)"), std::string::npos) << err;
  // Asks for a fresh snapshot, to show that the loss is also visible to a window.
  rig.engine.handle(EngineMsg{EngineMsg::RequestState{}});
  auto items = rig.drain();
  ASSERT_FALSE(items.empty());
  const auto& snap = *std::get<EngineOut::State>(items.back().item).snapshot;
  EXPECT_EQ(snap["store_dropped"], 1);
}

// With no window listening the engine builds neither the cockpit snapshot nor the
// answer feed (a hall's worth of work for nobody); the device still gets its ack,
// and a window that subscribes later gets both from its first change on.
TEST(EngineStoreTest, WindowEventsAreBuiltOnlyWhileAWindowListens) {
  TightRig rig;
  rig.join("a", "a");
  rig.stored();
  rig.seen = {};  // the window goes
  // A subscription under a client id belongs to a device and does not count as a window, so it
  // must not cause any snapshot.
  auto phone = rig.out.subscribe(std::string("a"), std::make_shared<rt::Doorbell>(rig.io.get_executor()), false);
  // The join already built snapshots while the window was listening, so the test compares with
  // this number and not with zero.
  const auto built = rig.engine.snapshots_built();
  rig.answer("a");
  const auto first = rig.commit();
  ASSERT_EQ(first.size(), 1u);
  // The record still carries the full payload; only the events for windows are left out.
  EXPECT_EQ(std::get<StoreWrite::Answer>(first[0].item).payload, (nlohmann::json{{"value", 1}}));
  EXPECT_EQ(rig.engine.snapshots_built(), built);
  auto r = phone.try_recv();
  ASSERT_TRUE(r.item);
  const auto& to = std::get<EngineOut::ToClient>(r.item->item);
  EXPECT_EQ(to.client_id, "a");
  EXPECT_EQ(std::get<ServerMsg::AnswerAck>(to.msg.body).submit_id, "s-a");
  // The ack was the one item for the device, with no snapshot behind it.
  EXPECT_FALSE(phone.try_recv().item);

  rig.seen = rig.out.subscribe();  // a window again
  // A new submit id makes this a second answer and not a repeat of "s-a".
  rig.engine.handle(EngineMsg{EngineMsg::AnswerSubmit{1, "s-a-2", nlohmann::json{{"value", 2}}, "a", 1.0}});
  // The snapshot is built as the answer is handled, before any commit.
  EXPECT_EQ(rig.engine.snapshots_built(), built + 1);
  Strings seen;
  for (const auto& i : rig.drain()) {
    if (const auto* in = std::get_if<AnswerInEvent>(&i.item)) {
      seen.push_back("answer_in " + in->client_id);
      EXPECT_EQ(in->payload, (nlohmann::json{{"value", 2}}));
    }
    if (std::holds_alternative<EngineOut::State>(i.item)) seen.push_back("state");
  }
  // The feed event comes before the snapshot that contains its change.
  EXPECT_EQ(seen, (Strings{"answer_in a", "state"}));
  auto stored = rig.stored();
  // Only the second answer is left, because commit() took the first one out above.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<StoreWrite::Answer>(stored[0].item).payload, (nlohmann::json{{"value", 2}}));
}

// The engine task itself waits for room: every acknowledged answer reaches a writer
// that reads far slower than the devices answer.
TEST(EngineStoreTest, TheEngineTaskWaitsForASlowWriterAndLosesNothing) {
  asio::io_context io;
  // Two slots for 80 records, 40 joins and 40 answers, so the engine is bound to find the queue
  // full.
  auto [writes, records] = rt::Queue<StoreWrite>::make(io.get_executor(), 2);
  SessionState state = state_with_an_open_numeric_question();
  auto counts = std::make_shared<WriteCounts>();
  auto [requests, out] = start_engine(io.get_executor(), std::move(state), std::move(writes), counts);
  auto seen = out.subscribe();
  out = {};
  constexpr int kDevices = 40;
  int answers_stored = 0;
  asio::co_spawn(
      io,
      [&, rx = std::move(records)]() mutable -> asio::awaitable<void> {
        asio::steady_timer slow(io);
        while (auto w = co_await rx.recv()) {
          if (auto* a = std::get_if<StoreWrite::Answer>(&w->item)) {
            ++answers_stored;
            // Without this the answer would count as stored here but never be acknowledged.
            a->done->settle(true);
          }
          // The pause after each record stretches the 80 records to at least 16 ms, while the
          // devices send without pausing.
          slow.expires_after(std::chrono::microseconds(200));
          co_await slow.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&, tx = std::move(requests)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < kDevices; ++i) {
          auto [reply, wait] = JoinReply::make(io.get_executor());
          JoinRequest r;
          r.client_id = "dev-" + std::to_string(i);
          r.name = "P" + std::to_string(i);
          EngineMsg msg{EngineMsg::Join{std::move(r), std::move(reply)}};
          co_await tx.send(std::move(msg));
        }
        for (int i = 0; i < kDevices; ++i) {
          EngineMsg msg{EngineMsg::AnswerSubmit{1, "s" + std::to_string(i), nlohmann::json{{"value", i}},
                                                "dev-" + std::to_string(i), 1.0}};
          co_await tx.send(std::move(msg));
        }
      },
      asio::detached);
  int acks = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await seen.recv();
          if (r.closed) co_return;
          // A read can come back without an item although the broadcast is still open; it is
          // skipped, not taken for the end.
          if (!r.item) continue;
          if (const auto* to = std::get_if<EngineOut::ToClient>(&r.item->item))
            if (std::holds_alternative<ServerMsg::AnswerAck>(to->msg.body)) ++acks;
        }
      },
      asio::detached);
  io.run();
  // The three checks belong together: as many acks as stored answers and nothing dropped means
  // that no ack stood for a lost answer.
  EXPECT_EQ(acks, kDevices);
  EXPECT_EQ(answers_stored, kDevices);
  EXPECT_EQ(counts->dropped.load(), 0u);
}

TEST(EngineBroadcastTest, EachConnectionSeesItsOwnItemsOnly) {
  Rig rig;
  // Both devices subscribe before they join, so a presence event would show up in their lists if
  // it were sent to them.
  auto a = rig.out.subscribe("a");
  auto b = rig.out.subscribe("b");
  rig.join("a", "Anna");
  rig.join("b", "Bert");
  rig.engine.broadcast_qa();
  auto read = [](EngineOutReceiver& rx) {
    std::vector<EngineOut> items;
    while (auto i = rx.try_recv().item) items.push_back(*i);
    return kinds(items);
  };
  using Strings = std::vector<std::string>;
  // The snapshot is for everyone, presence for the windows only (a device's
  // connection is not woken for it), the wall view for each device only.
  EXPECT_EQ(read(a), (Strings{"state", "to a qa"}));
  EXPECT_EQ(read(b), (Strings{"state", "to b qa"}));
  auto all = kinds(rig.drain());
  // The first three places are fixed; the order of the two qa messages is not, so only that tail
  // is sorted.
  std::sort(all.begin() + 3, all.end());
  EXPECT_EQ(all, (Strings{"joined a", "joined b", "state", "to a qa", "to b qa"}));
}

TEST(EngineSnapshotTest, ChangesWithinOneIntervalMakeOneSnapshot) {
  Rig rig;
  // An hour cannot run out during the test, so after the first snapshot only a request for the
  // state can bring another.
  rig.engine.set_snapshot_interval(std::chrono::hours(1));
  rig.join("first", "Erste");  // the first change builds at once
  EXPECT_EQ(rig.engine.snapshots_built(), 1u);
  // Each join changes the state, but the interval is still running, so the changes are only marked
  // as pending.
  for (int i = 0; i < 10; ++i) rig.join("dev-" + std::to_string(i), "P" + std::to_string(i));
  EXPECT_EQ(rig.engine.snapshots_built(), 1u);
  EXPECT_TRUE(rig.engine.snapshot_pending());

  // A request for the state is answered at once, with everything in it.
  rig.engine.handle(EngineMsg{EngineMsg::RequestState{}});
  EXPECT_EQ(rig.engine.snapshots_built(), 2u);
  // The requested snapshot already contains the held-back changes, so none is owed any more.
  EXPECT_FALSE(rig.engine.snapshot_pending());
  auto items = rig.drain();
  // The pointers lead into items, which has to stay unchanged while they are used.
  std::vector<const EngineOut::State*> snaps;
  for (const auto& i : items)
    if (const auto* s = std::get_if<EngineOut::State>(&i.item)) snaps.push_back(s);
  ASSERT_EQ(snaps.size(), 1u) << "the reader sees only the newest";
  ASSERT_TRUE(snaps[0]->participants);
  // The first device and the ten whose snapshots were held back make 11.
  EXPECT_EQ(snaps[0]->participants->size(), 11u);
}

}  // namespace
}  // namespace hw::session
