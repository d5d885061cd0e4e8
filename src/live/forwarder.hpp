// The running session's window events: the engine's cockpit snapshots, accepted answers,
// answers whose write failed and presence changes turned into "session://state" (at most
// once per 150 ms, the newest kept), "session://answer_in" (held until the state that counts
// them, the newest 200 kept), "session://answer_refused" and "session://presence".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/schema.hpp"
#include "live/event_sink.hpp"
#include "session/engine/engine.hpp"

namespace hw::live {

inline constexpr std::chrono::milliseconds kStateWindow{150};

// Which snapshot goes out when. Pure: the caller brings the time.
class StateThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Snapshot = std::shared_ptr<const session::EngineOut::State>;

  explicit StateThrottle(Clock::time_point start) : last_(start - kStateWindow) {}

  // A snapshot arrived: returned when it is to be emitted now, else kept (replacing an
  // older one kept before) and null returned.
  Snapshot offer(Snapshot s, Clock::time_point now);
  // When the kept snapshot is due; only meaningful while one is kept.
  Clock::time_point due() const { return last_ + kStateWindow; }
  bool pending() const { return pending_ != nullptr; }
  // The window ended: the kept snapshot (null when none), marked emitted at `now`.
  Snapshot take(Clock::time_point now);
  // The broadcast closed: the kept snapshot, whatever the window.
  Snapshot flush() { return std::move(pending_); }

 private:
  Clock::time_point last_;
  Snapshot pending_;
};

// The live page's feed shows the newest this many answers (`FEED_MAX` of ui-cockpit's
// `src/live/useLiveSession.ts`): of more answers held at once, the older could never be shown.
inline constexpr std::size_t kFeedMax = 200;

// Which accepted answers go to the windows when. Pure: the caller brings the time. Answers
// are held and sent just before the next state message, which counts them, or before any
// other event; at the latest one window after the first of them. A burst of a thousand then
// reaches the pages as the newest kFeedMax with their count instead of a thousand messages
// most of which the feed drops.
class AnswerHold {
 public:
  using Clock = StateThrottle::Clock;
  using Answer = std::shared_ptr<const session::AnswerInEvent>;

  // An accepted answer: held; once kFeedMax are, the oldest is left out.
  void hold(Answer a, Clock::time_point now);
  bool holding() const { return !held_.empty(); }
  // When the held answers are to go at the latest; only meaningful while holding.
  Clock::time_point due() const { return first_ + kStateWindow; }
  // The held answers, oldest first, to be sent now.
  std::vector<Answer> take();
  // An answer of that device for that question was refused (its write failed; it is the
  // newest the engine took): whether the windows are to hear of it. Not when that answer
  // is still held (it leaves the hold) or was left out: the feed would drop the device's
  // newest answer it shows, an older one that stands.
  bool refuse(const session::AnswerRefusedEvent& e);

 private:
  using Key = std::pair<std::string, std::int64_t>;  // device, question
  struct Held {
    Answer answer;
    std::uint64_t seq;
  };
  std::deque<Held> held_;  // oldest first
  Clock::time_point first_{};
  std::uint64_t next_seq_ = 0;
  // The numbers of the last kFeedMax answers sent, oldest first: the feed shows none older.
  std::deque<std::uint64_t> sent_;
  // Per device and question whose newest answer was left out, its number; forgotten once
  // kFeedMax newer ones were sent.
  std::map<Key, std::uint64_t> left_out_;
};

// The snapshot's parts that are large and seldom change (the participant list grows with
// the hall and stays put while answers pour in; so does the list of relay devices without the
// session's files, 15 KB with 500 of them). A state message leaves each out while it equals
// what the windows were last sent; `revisions` names the revision of each.
inline constexpr std::array<std::string_view, 10> kHeldParts{
    "clusters", "complexes", "excluded_answers", "files_stale", "graded", "group_phase", "handouts", "participants", "qa", "revealed"};

// The text of each "session://state" message, and what the windows were last sent of the
// held parts. A held part's revision is a number no other value of any part had before in
// this process: a page that holds another revision of a part a message leaves out knows its
// copy is old and asks for the whole state.
class StateMessages {
 public:
  using Snapshot = StateThrottle::Snapshot;
  // Every part of `snapshot` (the participant list beside it, if it travels there) but the
  // held parts equal to those last sent; all of them when `whole`. With `revisions`: per
  // held part of the snapshot, the revision of its value.
  std::string next(const Snapshot& snapshot, bool whole);

 private:
  struct Sent {
    Snapshot in;  // the last snapshot sent whose value of the part is the one sent
    std::uint64_t revision = 0;
  };
  std::array<Sent, kHeldParts.size()> sent_;
  nlohmann::json lang_;  // the question language last sent
};

// A "session://state" message, described for the pages: the snapshot, the held parts
// optional, with `revisions`.
struct StateMessageShape {
  static json::Type describe(json::Schema& s);
};

std::string answer_in_json(const session::AnswerInEvent& e);
std::string presence_json(const session::PresenceEvent& e);

// The windows' subscription to the engine's broadcast: the items for everyone, the
// windows' own (session::kWindowsRoute) and the latest snapshot. A device's own items
// (its acknowledgements) carry nothing for a window, and so do not wake the task.
session::EngineOutReceiver subscribe_windows(const session::EngineOutSender& events);

// Reads the broadcast until it closes, emitting into `sink`; the snapshot held back at
// that moment is emitted before it returns. `sink` must outlive the task.
boost::asio::awaitable<void> forward_engine_events(EventSink& sink, session::EngineOutReceiver rx);

}  // namespace hw::live
