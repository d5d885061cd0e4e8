#include "live/forwarder.hpp"

#include "live/events.hpp"

#include "json/json.hpp"

#include <type_traits>
#include <variant>

namespace hw::live {

StateThrottle::Snapshot StateThrottle::offer(Snapshot s, Clock::time_point now) {
  if (pending_) {
    pending_ = std::move(s);
    return nullptr;
  }
  if (now - last_ >= kStateWindow) {
    last_ = now;
    return s;
  }
  pending_ = std::move(s);
  return nullptr;
}

StateThrottle::Snapshot StateThrottle::take(Clock::time_point now) {
  if (!pending_) return nullptr;
  last_ = now;
  return std::move(pending_);
}

std::string answer_in_json(const session::AnswerInEvent& e) { return json::to_text(e); }

std::string presence_json(const session::PresenceEvent& e) { return json::to_text(e); }

namespace {

// A window that cannot take an event (or a payload that cannot be written) misses it;
// the task goes on.
template <class Payload>
void emit_quietly(EventSink& sink, std::string_view event, Payload payload) {
  try {
    sink.emit(event, payload());
  } catch (...) {
  }
}

}  // namespace

boost::asio::awaitable<void> forward_engine_events(EventSink& sink, session::EngineOutReceiver rx) {
  using Clock = StateThrottle::Clock;
  StateThrottle throttle(Clock::now());
  auto emit_state = [&](const StateThrottle::Snapshot& s) {
    if (s) emit_quietly(sink, "session://state", [&] { return s->dump(); });
  };
  for (;;) {
    rt::Broadcast<session::EngineOut>::Received r;
    if (throttle.pending()) {
      const auto due = throttle.due();
      r = co_await rx.recv_until(due);
      if (!r.item && r.missed == 0 && !r.closed) {
        emit_state(throttle.take(Clock::now()));
        continue;
      }
    } else {
      r = co_await rx.recv();
    }
    if (r.closed && !r.item) {
      emit_state(throttle.flush());
      co_return;
    }
    if (!r.item) continue;  // missed items: the next snapshot is complete again
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, session::EngineOut::State>) {
            emit_state(throttle.offer(v.snapshot, Clock::now()));
          } else if constexpr (std::is_same_v<V, session::AnswerInEvent>) {
            emit_quietly(sink, "session://answer_in", [&] { return answer_in_json(v); });
          } else if constexpr (std::is_same_v<V, session::PresenceEvent>) {
            emit_quietly(sink, "session://presence", [&] { return presence_json(v); });
          }
        },
        r.item->item);
  }
}

}  // namespace hw::live
