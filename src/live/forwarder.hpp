// The running session's window events: the engine's cockpit snapshots, accepted answers
// and presence changes turned into "session://state" (at most once per 150 ms, the
// newest kept), "session://answer_in" and "session://presence" (at once).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "live/event_sink.hpp"
#include "session/engine/engine.hpp"

namespace hw::live {

inline constexpr std::chrono::milliseconds kStateWindow{150};

// Which snapshot goes out when. Pure: the caller brings the time.
class StateThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Snapshot = std::shared_ptr<const nlohmann::json>;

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

std::string answer_in_json(const session::AnswerInEvent& e);
std::string presence_json(const session::PresenceEvent& e);

// Reads the broadcast until it closes, emitting into `sink`; the snapshot held back at
// that moment is emitted before it returns. `sink` must outlive the task.
boost::asio::awaitable<void> forward_engine_events(EventSink& sink, session::EngineOutReceiver rx);

}  // namespace hw::live
