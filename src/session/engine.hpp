// The session engine: the one task that owns a running session's state. Every
// change reaches it as an EngineMsg on its bounded request channel and is carried
// out completely before the next; replies travel on each request's own reply
// channel, everything else on the EngineOut broadcast and as StoreWrite records
// for the session's store writer. The engine never waits except for the next
// request, and never touches the database or a socket.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "rt/broadcast.hpp"
#include "rt/oneshot.hpp"
#include "rt/queue.hpp"
#include "session/protocol.hpp"
#include "session/session_error.hpp"
#include "session/state.hpp"
#include "session/store_write.hpp"
#include "session/transitions.hpp"

namespace hw::session {

inline constexpr std::size_t kEngineRequestCapacity = 256;
inline constexpr std::size_t kEngineOutCapacity = 8192;
inline constexpr std::size_t kStoreWriteCapacity = 4096;

// One accepted answer, for the windows.
struct AnswerInEvent {
  std::string client_id;
  std::string label;
  std::int64_t sq_id = 0;
  std::optional<double> time_taken_s;
  nlohmann::json payload;
  bool variant = false;
};

// A device joined or left.
struct PresenceEvent {
  std::string client_id;
  std::string label;  // empty when the device is not a participant
  bool connected = false;
  bool operator==(const PresenceEvent&) const = default;
};

// One item of the engine's broadcast. A message for one device carries its
// client id; each connection delivers only its own and those for all. The
// snapshot is shared by every receiver, never copied.
struct EngineOut {
  struct ToClient {
    std::string client_id;
    ServerMsg msg;
  };
  struct ToAll {
    ServerMsg msg;
  };
  struct State {
    std::shared_ptr<const nlohmann::json> snapshot;
  };
  std::variant<ToClient, ToAll, State, AnswerInEvent, PresenceEvent> item;
};

using EngineOutSender = rt::Broadcast<EngineOut>::Sender;
using EngineOutReceiver = rt::Broadcast<EngineOut>::Receiver;
using StoreWriteSender = rt::Queue<StoreWrite>::Sender;
using StoreWriteReceiver = rt::Queue<StoreWrite>::Receiver;

// Reply kinds: nothing (the request was carried out), success or a refusal.
using DoneReply = rt::Oneshot<std::monostate>;
using OutcomeReply = rt::Oneshot<std::expected<void, SessionError>>;
// A join is answered with the participant's state or the error record.
using JoinReply = rt::Oneshot<std::variant<StateMsg, ServerErrorMsg>>;

// One request to the engine.
struct EngineMsg {
  struct Join {
    JoinRequest request;
    JoinReply::Reply reply;
  };
  struct Disconnected {
    std::string client_id;
  };
  struct TempoVote {
    std::string client_id;
    std::string value;
  };
  struct PeerRejected {};
  struct MaxDevices {
    std::uint64_t count = 0;
  };
  struct TempoSet {
    bool enabled = false;
    DoneReply::Reply reply;
  };
  struct RequestState {};

  std::variant<Join, Disconnected, TempoVote, PeerRejected, MaxDevices, TempoSet, RequestState> body;
};

using EngineSender = rt::Queue<EngineMsg>::Sender;
using EngineReceiver = rt::Queue<EngineMsg>::Receiver;

// The engine's own items, and its handlers. Tests drive it synchronously with
// handle(); start_engine runs it as a task.
class Engine {
 public:
  Engine(SessionState state, EngineOutSender out, std::optional<StoreWriteSender> store);

  // Carries the request out to the end; false when the engine must stop after it.
  bool handle(EngineMsg msg);

  SessionState& state() { return state_; }
  const SessionState& state() const { return state_; }

  // The per-participant broadcasts the handlers share.
  void broadcast_group_info();
  void broadcast_free_groups();
  void broadcast_qa();
  void publish_snapshot();

 private:
  void publish(EngineOut::ToClient item);
  void publish(EngineOut::ToAll item);
  void publish(PresenceEvent event);
  void publish(AnswerInEvent event);
  void store(StoreWrite record);

  void on(EngineMsg::Join& m);
  void on(EngineMsg::Disconnected& m);
  void on(EngineMsg::TempoVote& m);
  void on(EngineMsg::PeerRejected& m);
  void on(EngineMsg::MaxDevices& m);
  void on(EngineMsg::TempoSet& m);
  void on(EngineMsg::RequestState& m);

  SessionState state_;
  EngineOutSender out_;
  std::optional<StoreWriteSender> store_;
};

// Starts the engine task on `ex` with this state and store writer and returns
// the request sender and a sender of the broadcast to subscribe receivers from.
// Never fails.
std::pair<EngineSender, EngineOutSender> start_engine(const boost::asio::any_io_executor& ex, SessionState state,
                                                      std::optional<StoreWriteSender> store);

// ---- Services on the state for addressing participants ---------------------

// The free-grouping view of one participant.
FreeGroupsMsg free_groups_for(const SessionState& state, std::string_view client_id);
// Every connected entry's client id, pseudo participants included.
std::vector<std::string> connected_client_ids(const SessionState& state);
struct RosterMember {
  std::string client_id;
  std::string label;
  bool connected = false;
  bool operator==(const RosterMember&) const = default;
};
// Every real participant, connected or not.
std::vector<RosterMember> roster(const SessionState& state);

}  // namespace hw::session
