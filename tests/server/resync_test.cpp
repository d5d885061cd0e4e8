// A connection that fell behind the broadcast asks the engine for its device's
// state again: the state tells the device which answers were taken, so a lost
// answer_ack is not lost silently.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "i18n.hpp"
#include "session/engine/engine.hpp"

namespace hw::session {
namespace {

TEST(EngineResyncTest, ADeviceThatLostItemsGetsItsStateWithItsAnswers) {
  i18n::set_language("de");
  boost::asio::io_context io;
  auto out = rt::Broadcast<EngineOut>::make(io.get_executor(), kEngineOutCapacity);
  auto device = out.subscribe("device-a");
  auto windows = out.subscribe();
  LiveQuestion q;
  q.sq_id = 1;
  q.qtype = question::QuestionType::numeric;
  q.status = QuestionStatus::open;
  Engine engine(SessionState::create("123456", {q}), out, std::nullopt);
  engine.set_snapshot_interval(std::chrono::milliseconds(10'000));
  auto [reply, wait] = JoinReply::make(io.get_executor());
  JoinRequest join;
  join.client_id = "device-a";
  engine.handle(EngineMsg{EngineMsg::Join{std::move(join), std::move(reply)}});
  engine.handle(EngineMsg{EngineMsg::AnswerSubmit{1, "s1", nlohmann::json{{"value", "4"}}, "device-a", std::nullopt}});
  while (device.try_recv().item) {
  }
  const auto built = engine.snapshots_built();

  engine.handle(EngineMsg{EngineMsg::RequestState{"device-a"}});
  auto r = device.try_recv();
  ASSERT_TRUE(r.item);
  const auto* to = std::get_if<EngineOut::ToClient>(&r.item->item);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->client_id, "device-a");
  const auto* state = std::get_if<StateMsg>(&to->msg.body);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->answered, std::vector<std::int64_t>{1});
  // The windows' snapshot is not rebuilt for it; a device that is no participant gets nothing.
  EXPECT_EQ(engine.snapshots_built(), built);
  engine.handle(EngineMsg{EngineMsg::RequestState{"stranger"}});
  EXPECT_FALSE(device.try_recv().item);
  // Presence and accepted answers reach the windows, never a device's connection.
  bool presence = false;
  for (auto w = windows.try_recv(); w.item; w = windows.try_recv())
    presence = presence || std::holds_alternative<PresenceEvent>(w.item->item);
  EXPECT_TRUE(presence);
}

}  // namespace
}  // namespace hw::session
