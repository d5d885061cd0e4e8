// The session engine: the one task that owns a running session's state. Every
// change reaches it as an EngineMsg on its bounded request channel and is carried
// out completely before the next; replies travel on each request's own reply
// channel, everything else on the EngineOut broadcast and as StoreWrite records
// for the session's store writer. The engine never waits except for the next
// request, and never touches the database or a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "rt/broadcast.hpp"
#include "session/engine/counts.hpp"
#include "rt/oneshot.hpp"
#include "rt/queue.hpp"
#include "session/protocol.hpp"
#include "session/snapshot.hpp"
#include "session/state/session_error.hpp"
#include "session/state/state.hpp"
#include "session/state/store_write.hpp"
#include "session/state/transitions.hpp"

namespace hw::session {

class Submissions;
struct Rewrites;

inline constexpr std::size_t kEngineRequestCapacity = 256;
inline constexpr std::size_t kEngineOutCapacity = 8192;
// The route of the windows' own events (presence, accepted answers): no device
// id takes this form, so participant connections are never woken for them;
// subscribers without a route (the windows' event task, the relay) see them.
inline constexpr std::string_view kWindowsRoute = "#windows";
inline constexpr std::size_t kStoreWriteCapacity = 4096;
// The windows' throttle: the cockpit snapshot is built at most this often.
inline constexpr std::chrono::milliseconds kSnapshotInterval{150};
// While answers wait for their commit, the engine task looks this often for writes
// that failed, so that they are written again.
inline constexpr std::chrono::milliseconds kFailedWriteCheck{50};
// An answer whose write failed is written again this long after, or as soon as the
// store writer has stored something since: a full disk fails at once, and trying every
// moment would keep the writer busy with it.
inline constexpr std::chrono::milliseconds kRewriteAfter{1000};

// One accepted answer, for the windows.
struct AnswerInEvent {
  std::string client_id;
  std::string label;
  std::int64_t sq_id = 0;
  std::optional<double> time_taken_s;
  nlohmann::json payload;
  bool variant = false;
};

// An answer shown by its AnswerInEvent whose write failed: it left the live answers again.
struct AnswerRefusedEvent {
  std::string client_id;
  std::int64_t sq_id = 0;
  bool operator==(const AnswerRefusedEvent&) const = default;
};

// A device joined or left.
struct PresenceEvent {
  std::string client_id;
  std::string label;  // empty when the device is not a participant
  bool connected = false;
  bool operator==(const PresenceEvent&) const = default;
};

// One item of the engine's broadcast. A message for one device carries its
// client id and travels on that device's route: a connection subscribes under
// its client id and receives only its own and those for all. The snapshot
// travels as the broadcast's latest value, shared by every receiver, never copied.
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
    // How many times the cockpit had asked for the whole state when this one was
    // built: a count that moved tells the windows' forwarder to send every part.
    std::uint64_t asked = 0;
    // The snapshot's participant list, which `snapshot` leaves out: the same pointer from
    // state to state while the list stays the same.
    std::shared_ptr<const nlohmann::json> participants;
  };
  std::variant<ToClient, ToAll, State, AnswerInEvent, PresenceEvent, AnswerRefusedEvent> item;

  // The route of an item for one device (ToClient): its client id.
  static const std::string& device_route(const EngineOut& o) { return std::get<ToClient>(o.item).client_id; }
};

using EngineOutSender = rt::Broadcast<EngineOut>::Sender;
using EngineOutReceiver = rt::Broadcast<EngineOut>::Receiver;
using StoreWriteSender = rt::Queue<StoreWrite>::Sender;
using StoreWriteReceiver = rt::Queue<StoreWrite>::Receiver;

// One line of the roster: a real participant, connected or not.
struct RosterMember {
  std::string client_id;
  std::string label;
  bool connected = false;
  bool operator==(const RosterMember&) const = default;
};

// Reply kinds: nothing (the request was carried out), success or a refusal.
using DoneReply = rt::Oneshot<std::monostate>;
using OutcomeReply = rt::Oneshot<std::expected<void, SessionError>>;
// A join whose look-up must wait (others failed at its address, its name or in the
// session): the connection holds the phone this long and sends the join again.
struct JoinHeld {
  std::chrono::milliseconds wait{0};
};
// A join is answered with the participant's state, the error record, or a hold.
using JoinReply = rt::Oneshot<std::variant<StateMsg, ServerErrorMsg, JoinHeld>>;

// The clock joins are timed by. Tests that let minutes of guessing pass run a
// faster one: `rate` of its milliseconds pass in one real millisecond.
struct JoinClock {
  std::function<std::uint64_t()> now;  // none: now_ms()
  std::uint64_t rate = 1;
};

// One request to the engine. Requests from participants carry no reply
// channel; a lecturer's request carries its own, answered exactly once.
// Senders: name the message before sending it (`EngineMsg m{...};
// co_await tx.send(std::move(m));`). With g++ 12 a temporary inside the awaited
// call is destroyed twice, which ThreadSanitizer shows as a use after free.
struct EngineMsg {
  using Ok = OutcomeReply::Reply;
  using Done = DoneReply::Reply;

  // -- participants, relay and lifecycle
  struct Join {
    JoinRequest request;
    JoinReply::Reply reply;
  };
  // A connection of the device ended. A phone may be in on the other route by
  // the time the route it left says so; the engine then keeps it present.
  struct Disconnected {
    std::string client_id;
    bool via_relay = false;  // the ended connection came through the relay
  };
  struct AnswerSubmit {
    std::int64_t sq_id = 0;
    std::string submit_id;
    nlohmann::json payload;
    std::string client_id;
    std::optional<double> time_taken_s;
  };
  // -- question flow
  struct OpenQuestion {
    std::int64_t sq_id = 0;
    std::optional<std::uint64_t> deadline_ms;
    Ok reply;
  };
  struct CloseQuestion {
    std::int64_t sq_id = 0;
    Ok reply;
  };
  struct Reveal {
    std::int64_t sq_id = 0;
    Ok reply;
  };
  struct SetDeadline {
    std::optional<std::uint64_t> deadline_ms;
    Done reply;
  };
  struct SetDeadlineLock {
    bool lock = false;
    Done reply;
  };
  struct SetJoinClosed {
    bool closed = false;
    Done reply;
  };
  struct Pause {
    bool paused = false;
    Done reply;
  };
  // -- question wall and tempo
  struct QaAsk {
    std::string client_id;
    std::string text;
    nlohmann::json file;  // null for none
    std::optional<QaReach> reach;
  };
  struct QaVote {
    std::string client_id;
    std::uint32_t id = 0;
    bool up = false;
  };
  struct QaDown {
    std::string client_id;
    std::uint32_t id = 0;
    bool down = false;
  };
  struct QaTag {
    std::uint32_t id = 0;
    std::optional<std::string> tag;
    Ok reply;
  };
  struct QaHideBelow {
    std::uint32_t n = 0;
    Done reply;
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
    Done reply;
  };
  struct QaSet {
    bool enabled = false;
    bool moderated = false;
    bool all_allowed = false;
    Done reply;
  };
  struct QaAttach {
    bool allowed = false;
    Done reply;
  };
  struct QaAction {
    std::uint32_t id = 0;
    ::hw::session::QaAction action = ::hw::session::QaAction::approve;
    Ok reply;
  };
  // -- answer moderation
  struct WordcloudHide {
    std::int64_t sq_id = 0;
    std::string key;
    bool hidden = false;
    Ok reply;
  };
  struct RemoveParticipant {
    std::string client_id;
    Ok reply;
  };
  struct ExcludeAnswer {
    std::int64_t sq_id = 0;
    std::string client_id;
    bool excluded = false;
    Ok reply;
  };
  struct GradeAnswer {
    std::int64_t sq_id = 0;
    std::string client_id;
    std::optional<std::uint64_t> grade;
    std::string comment;
    Ok reply;
  };
  struct ClusterAnswer {
    std::int64_t sq_id = 0;
    std::string client_id;
    std::string name;
    Ok reply;
  };
  struct IdeaGroup {
    std::int64_t sq_id = 0;
    std::string client_id;
    std::size_t idx = 0;
    std::string name;
    Ok reply;
  };
  struct IdeaGroupByKeys {
    std::int64_t sq_id = 0;
    std::vector<std::string> keys;
    std::string name;
    Ok reply;
  };
  struct IdeaGroupAdd {
    std::int64_t sq_id = 0;
    std::string name;
    Ok reply;
  };
  struct IdeaGroupRemove {
    std::int64_t sq_id = 0;
    std::string name;
    Ok reply;
  };
  struct IdeaGroupRename {
    std::int64_t sq_id = 0;
    std::string old_name;
    std::string new_name;
    Ok reply;
  };
  struct ClusterRename {
    std::int64_t sq_id = 0;
    std::string old_name;
    std::string new_name;
    Ok reply;
  };
  // -- session-wide
  struct ExcludeQuestion {
    std::int64_t sq_id = 0;
    bool excluded = false;
    Ok reply;
  };
  struct SendSolution {
    std::int64_t sq_id = 0;
    Ok reply;
  };
  struct Pick {
    bool only_answered_active = false;
    rt::Oneshot<std::optional<std::string>>::Reply reply;  // the picked label
  };
  struct ReviewData {
    std::int64_t sq_id = 0;
    rt::Oneshot<std::optional<nlohmann::json>>::Reply reply;
  };
  struct AppendQuestions {
    std::vector<LiveQuestion> questions;
    std::vector<std::pair<std::int64_t, UnitTexts>> units;
    bool next = false;
    Ok reply;
  };
  struct DismissDiscussion {
    Done reply;
  };
  // Empty: a fresh cockpit snapshot. A device's client id: that device's state
  // again, for its connection after it lost items of the broadcast.
  struct RequestState {
    std::string client_id;
  };
  // -- groups
  struct GroupsRound {
    std::optional<GroupArrangement> arrangement;  // none ends the group phase
    Done reply;
  };
  struct Roster {
    rt::Oneshot<std::vector<RosterMember>>::Reply reply;
  };
  struct NextGuestNumber {
    rt::Oneshot<std::uint32_t>::Reply reply;
  };
  struct Confidence {
    std::int64_t sq_id = 0;
    rt::Oneshot<std::vector<ConfidenceShare>>::Reply reply;
  };
  struct SetBeamerOnly {
    bool on = false;
    Done reply;
  };
  struct SetReview {
    bool on = false;
    Done reply;
  };
  struct Podium {
    bool show = false;
    bool names = true;
    rt::Oneshot<nlohmann::json>::Reply reply;
  };
  struct SetJoinCode {
    std::string code;
    Done reply;
  };
  struct Suspend {
    nlohmann::json additions;  // merged into the stored suspend state
  };
  // The suspend state that Suspend would store now (additions merged), changing
  // nothing: the suspending side stores it first and only then ends the session.
  // The reply holds the relay secrets; it never goes onto the broadcast.
  struct SuspendForm {
    nlohmann::json additions;
    rt::Oneshot<nlohmann::json>::Reply reply;
  };
  struct SetQuestionLang {
    std::string lang;
    Done reply;
  };
  struct GuestToCourse {
    std::string client_id;
    bool guest = false;
    Done reply;
  };
  struct SendFiles {
    HandoutAn an;
    std::string text;
    std::vector<FileItem> files;
    rt::Oneshot<std::uint64_t>::Reply reply;  // the number of recipients
  };
  struct FreeGrouping {
    bool on = false;
    Done reply;
  };
  struct GroupSelf {
    enum class Action { create, join, leave };
    std::string client_id;
    Action action = Action::create;
    std::string letter;  // for join
  };
  struct MoveToGroup {
    std::string client_id;
    std::optional<std::string> letter;
    Done reply;
  };
  struct MoveMember {
    std::string label;
    std::optional<std::string> client_id;
    std::optional<std::string> slot;
    rt::Oneshot<std::optional<SessionState::MoveResult>>::Reply reply;
  };
  // -- units and stations
  struct OpenUnit {
    std::int64_t complex_id = 0;
    std::optional<std::uint64_t> deadline_ms;
    Ok reply;
  };
  struct CloseUnit {
    std::int64_t complex_id = 0;
    Ok reply;
  };
  struct OpenStations {
    std::vector<std::pair<std::int64_t, std::size_t>> assignments;  // (unit id, group position)
    std::optional<std::uint64_t> deadline_ms;
    Ok reply;
  };
  struct CloseStations {
    Ok reply;
  };
  struct End {};

  using Body = std::variant<Join, Disconnected, AnswerSubmit, OpenQuestion, CloseQuestion, Reveal, SetDeadline, SetDeadlineLock,
               SetJoinClosed, Pause, QaAsk, QaVote, QaDown, QaTag, QaHideBelow, TempoVote, PeerRejected, MaxDevices,
               TempoSet, QaSet, QaAttach, QaAction, WordcloudHide, RemoveParticipant, ExcludeAnswer,
               GradeAnswer, ClusterAnswer, IdeaGroup, IdeaGroupByKeys, IdeaGroupAdd, IdeaGroupRemove, IdeaGroupRename,
               ClusterRename, ExcludeQuestion, SendSolution, Pick, ReviewData, AppendQuestions, DismissDiscussion,
               RequestState, GroupsRound, Roster, NextGuestNumber, Confidence, SetBeamerOnly, SetReview, Podium,
               SetJoinCode, Suspend, SuspendForm, SetQuestionLang, GuestToCourse, SendFiles, FreeGrouping, GroupSelf, MoveToGroup,
               MoveMember, OpenUnit, CloseUnit, OpenStations, CloseStations, End>;

  // Made from one of its alternatives (`EngineMsg m{EngineMsg::Reveal{...}}`). Moving and
  // destroying are compiled once, in engine.cpp: the variant's own members over all these
  // alternatives cost every unit that sends a request several seconds of compile time.
  EngineMsg();
  template <class A>
    requires(!std::is_same_v<std::decay_t<A>, EngineMsg> && !std::is_same_v<std::decay_t<A>, Body>)
  EngineMsg(A&& a) : body(std::in_place_type<std::decay_t<A>>, std::forward<A>(a)) {}
  EngineMsg(EngineMsg&&) noexcept;
  EngineMsg& operator=(EngineMsg&&) noexcept;
  ~EngineMsg();

  Body body;
};

using EngineSender = rt::Queue<EngineMsg>::Sender;
using EngineReceiver = rt::Queue<EngineMsg>::Receiver;

// The engine's own items, and its handlers. Tests drive it synchronously with
// handle(); start_engine runs it as a task.
class Engine {
 public:
  // `counts` (made when null) is shared with the session's store writer.
  Engine(SessionState state, EngineOutSender out, std::optional<StoreWriteSender> store,
         std::shared_ptr<WriteCounts> counts = {});

  // Carries the request out to the end; false when the engine must stop after it.
  // Ending and suspending stop the engine even when their handler fails. The
  // snapshot is rebuilt at the end when it changed and the last build is
  // snapshot_interval old, or when the request asks for it (RequestState, End,
  // Suspend); else flush_snapshot() builds it later.
  bool handle(EngineMsg msg);

  // Builds and publishes the snapshot when something changed since the last build.
  void flush_snapshot();
  bool snapshot_pending() const { return snapshot_dirty_; }
  // When the pending snapshot is due.
  std::chrono::steady_clock::time_point snapshot_due() const { return last_snapshot_ + snapshot_interval_; }
  // The least time between two builds (0: after every request that changed it).
  void set_snapshot_interval(std::chrono::milliseconds ms) { snapshot_interval_ = ms; }
  std::uint64_t snapshots_built() const { return snapshots_built_; }
  const std::shared_ptr<WriteCounts>& counts() const { return counts_; }
  // The relay's marks of outdated apps and missing files, shown in the snapshot;
  // none marks nobody.
  void set_device_marks(std::shared_ptr<const DeviceMarks> marks) { marks_ = std::move(marks); }
  void set_join_clock(JoinClock clock) { join_clock_ = std::move(clock); }

  SessionState& state() { return state_; }
  const SessionState& state() const { return state_; }

  // The per-participant broadcasts the handlers share.
  void broadcast_group_info();
  void broadcast_free_groups();
  void broadcast_qa();
  // `score` to each participant the state scores on this question.
  void broadcast_scores(std::int64_t sq_id);
  // While a podium is shown: recomputed, `podium` to all and `podium_mine` to
  // each connected real participant. Nothing otherwise.
  void broadcast_podium();
  // Marks the snapshot changed; it is built at the next flush.
  void publish_snapshot() { snapshot_dirty_ = true; }

  void publish(EngineOut::ToClient item);
  void publish(EngineOut::ToAll item);
  void publish(PresenceEvent event);
  void publish(AnswerInEvent event);
  void publish(AnswerRefusedEvent event);
  // Hands the record to the store writer without waiting. When the queue is full
  // the record is held, in order behind any held before it, and queued before the
  // next request is taken (drain_store); nothing is dropped for want of room. A
  // record for a writer that has gone is lost: counted, shown in the snapshot and
  // reported on standard error. Without a writer (tests) records go nowhere.
  void store(StoreWrite record);
  // As store(), and when the record is lost (its writer has gone) the device gets
  // `refusal`. An answer's acknowledgement rides its record's ticket (Submissions):
  // it goes out once the writer has committed the answer.
  // `make_refusal()` is called only when the record cannot go at once: nearly every one
  // does, and the refusal cost three strings per answer.
  template <class MakeRefusal>
  void store_then(StoreWrite record, MakeRefusal&& make_refusal) {
    if (!store_) return;
    if (held_.empty()) {
      const rt::TrySend r = store_->offer(record);
      if (r == rt::TrySend::sent) return;
      if (r == rt::TrySend::closed) {
        Held h{std::move(record), make_refusal()};
        lost(h);
        return;
      }
    }
    hold(Held{std::move(record), make_refusal()});
  }
  // Whether a window event published now would reach anyone: without a window the
  // answer feed's events are not built.
  bool windows_listen() const;
  // The submissions whose records carry tickets; shared with them.
  const std::shared_ptr<Submissions>& submissions() const { return submissions_; }
  // Takes answers whose write failed out of the live results and writes them again
  // (see Rewrites) while their question is open; a rewritten answer once stored counts
  // again. An answer whose question is no longer open is given up: its device, when
  // connected, is told that it was not stored. Called before every request and while
  // answers wait for their commit or for their next write.
  void settle_failed_writes();
  // Answers whose write failed and that are not stored: waiting for their next
  // write, or given up.
  std::uint64_t answers_not_stored() const;
  // When the engine task must look again without a request: the pending snapshot's
  // time, or soon while answers wait for their commit; none when nothing waits.
  std::optional<std::chrono::steady_clock::time_point> next_wake();
  // False when a writer was given and it has gone: records would be lost.
  bool store_open() const { return !store_ || !store_->closed(); }
  // Records held for want of room in the store queue.
  std::size_t store_backlog() const { return held_.size(); }
  // Queues held records, oldest first, while the queue has room, without waiting;
  // true when none is held any more.
  bool pump_store();
  // Waits (asynchronously) until every held record is queued or lost. The engine
  // task calls it after each request, so the records of one request are the most
  // it ever holds.
  boost::asio::awaitable<void> drain_store();

 private:

  // One handler per request, in the files engine_<area>.cpp.
  void on(EngineMsg::Join& m);
  void on(EngineMsg::Disconnected& m);
  void on(EngineMsg::AnswerSubmit& m);
  void on(EngineMsg::OpenQuestion& m);
  void on(EngineMsg::CloseQuestion& m);
  void on(EngineMsg::Reveal& m);
  void on(EngineMsg::SetDeadline& m);
  void on(EngineMsg::SetDeadlineLock& m);
  void on(EngineMsg::SetJoinClosed& m);
  void on(EngineMsg::Pause& m);
  void on(EngineMsg::QaAsk& m);
  void on(EngineMsg::QaVote& m);
  void on(EngineMsg::QaDown& m);
  void on(EngineMsg::QaTag& m);
  void on(EngineMsg::QaHideBelow& m);
  void on(EngineMsg::TempoVote& m);
  void on(EngineMsg::PeerRejected& m);
  void on(EngineMsg::MaxDevices& m);
  void on(EngineMsg::TempoSet& m);
  void on(EngineMsg::QaSet& m);
  void on(EngineMsg::QaAttach& m);
  void on(EngineMsg::QaAction& m);
  void on(EngineMsg::WordcloudHide& m);
  void on(EngineMsg::RemoveParticipant& m);
  void on(EngineMsg::ExcludeAnswer& m);
  void on(EngineMsg::GradeAnswer& m);
  void on(EngineMsg::ClusterAnswer& m);
  void on(EngineMsg::IdeaGroup& m);
  void on(EngineMsg::IdeaGroupByKeys& m);
  void on(EngineMsg::IdeaGroupAdd& m);
  void on(EngineMsg::IdeaGroupRemove& m);
  void on(EngineMsg::IdeaGroupRename& m);
  void on(EngineMsg::ClusterRename& m);
  void on(EngineMsg::ExcludeQuestion& m);
  void on(EngineMsg::SendSolution& m);
  void on(EngineMsg::Pick& m);
  void on(EngineMsg::ReviewData& m);
  void on(EngineMsg::AppendQuestions& m);
  void on(EngineMsg::DismissDiscussion& m);
  void on(EngineMsg::RequestState& m);
  void on(EngineMsg::GroupsRound& m);
  void on(EngineMsg::Roster& m);
  void on(EngineMsg::NextGuestNumber& m);
  void on(EngineMsg::Confidence& m);
  void on(EngineMsg::SetBeamerOnly& m);
  void on(EngineMsg::SetReview& m);
  void on(EngineMsg::Podium& m);
  void on(EngineMsg::SetJoinCode& m);
  void on(EngineMsg::Suspend& m);
  void on(EngineMsg::SuspendForm& m);
  void on(EngineMsg::SetQuestionLang& m);
  void on(EngineMsg::GuestToCourse& m);
  void on(EngineMsg::SendFiles& m);
  void on(EngineMsg::FreeGrouping& m);
  void on(EngineMsg::GroupSelf& m);
  void on(EngineMsg::MoveToGroup& m);
  void on(EngineMsg::MoveMember& m);
  void on(EngineMsg::OpenUnit& m);
  void on(EngineMsg::CloseUnit& m);
  void on(EngineMsg::OpenStations& m);
  void on(EngineMsg::CloseStations& m);
  void on(EngineMsg::End& m);

  // A generator seeded from the operating system's random source.
  static std::mt19937_64 seeded_rng();

  // A record waiting for room in the store queue, with what its device is told when
  // it is lost.
  struct Held {
    StoreWrite record;
    std::optional<EngineOut::ToClient> refusal;
  };
  void hold(Held h);
  void lost(Held& h);
  // Gives up every waiting answer whose question is not open (all of them with `all`).
  void give_up_rewrites(bool all);

  SessionState state_;
  EngineOutSender out_;
  std::optional<StoreWriteSender> store_;
  std::deque<Held> held_;
  std::shared_ptr<WriteCounts> counts_;
  std::shared_ptr<const DeviceMarks> marks_;
  std::shared_ptr<Submissions> submissions_;
  std::shared_ptr<Rewrites> rewrites_;
  bool snapshot_dirty_ = false;
  // The earliest time, not the clock's zero: the clock counts from boot, and the first
  // change must build at once also within an interval of boot.
  std::chrono::steady_clock::time_point last_snapshot_ = std::chrono::steady_clock::time_point::min();
  std::chrono::milliseconds snapshot_interval_{kSnapshotInterval};
  // The time of the next look for failed writes while answers wait for their commit.
  std::optional<std::chrono::steady_clock::time_point> failed_check_;
  std::uint64_t snapshots_built_ = 0;
  std::uint64_t state_asked_ = 0;
  ParticipantList participants_;
  // The devices whose newest accepted join came through the relay: a departure from
  // the route a device has left is late news and changes nothing.
  std::unordered_set<std::string> on_relay_;
  // The answers the state held when the engine started (a resumed session's), until
  // their answerer answers again. The submissions of the run before are unknown here:
  // one equal to such an answer is that answer sent again, its acknowledgement lost
  // before the suspension, and must not clear its grade or exclusion.
  std::set<std::pair<std::string, std::int64_t>> restored_;
  JoinClock join_clock_;
  // The engine thread's own source for random picks; nothing else draws from it.
  std::mt19937_64 rng_ = seeded_rng();
};

// Starts the engine task on `ex` with this state and store writer and returns
// the request sender and a sender of the broadcast to subscribe receivers from.
// A pending snapshot is built once its interval has passed, also while no request
// comes. Never fails.
std::pair<EngineSender, EngineOutSender> start_engine(const boost::asio::any_io_executor& ex, SessionState state,
                                                      std::optional<StoreWriteSender> store,
                                                      std::shared_ptr<WriteCounts> counts = {},
                                                      JoinClock join_clock = {});

// ---- Services on the state for addressing participants ---------------------

// The free-grouping view of one participant.
FreeGroupsMsg free_groups_for(const SessionState& state, std::string_view client_id);
// Every connected entry's client id, pseudo participants included.
std::vector<std::string> connected_client_ids(const SessionState& state);
// Every real participant, connected or not.
std::vector<RosterMember> roster(const SessionState& state);

}  // namespace hw::session
