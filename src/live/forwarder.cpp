#include "live/forwarder.hpp"

#include "live/events.hpp"

#include "json/json.hpp"
#include "json/write.hpp"
#include "session/snapshot.hpp"

#include <atomic>
#include <iterator>
#include <optional>
#include <type_traits>
#include <variant>

namespace hw::live {

namespace {

// Process-wide, so that a page that kept parts of an earlier session never takes a
// revision of this one for its own.
std::uint64_t new_revision() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

namespace {

constexpr std::string_view kParticipants = "participants";

// A part of the state: from the snapshot, or the participant list beside it.
const nlohmann::json* part_of(const session::EngineOut::State& state, std::string_view key) {
  if (key == kParticipants && state.participants) return state.participants.get();
  const auto it = state.snapshot->find(key);
  return it == state.snapshot->end() ? nullptr : &*it;
}

}  // namespace

std::string StateMessages::next(const Snapshot& state, bool whole) {
  const nlohmann::json& snap = *state->snapshot;
  // The pages show the held parts in the session's question language: another language
  // sends them all again.
  const auto lang = snap.find("question_lang");
  if (lang != snap.end()) {
    if (*lang != lang_) whole = true;
    lang_ = *lang;
  }
  std::array<bool, kHeldParts.size()> leave_out{};
  nlohmann::json revisions = nlohmann::json::object();
  for (std::size_t i = 0; i < kHeldParts.size(); ++i) {
    const nlohmann::json* part = part_of(*state, kHeldParts[i]);
    if (part == nullptr) continue;
    Sent& sent = sent_[i];
    const bool same = sent.in && [&] {
      const nlohmann::json* before = part_of(*sent.in, kHeldParts[i]);
      // The engine hands on the same list while it stays the same: no need to compare it.
      return before != nullptr && (before == part || *before == *part);
    }();
    if (!same) sent.revision = new_revision();
    // Equal values: the newer snapshot stands for it, and the older can go.
    sent.in = state;
    leave_out[i] = same && !whole;
    revisions[std::string(kHeldParts[i])] = sent.revision;
  }
  auto held_back = [&](std::string_view key) {
    for (std::size_t i = 0; i < kHeldParts.size(); ++i)
      if (leave_out[i] && key == kHeldParts[i]) return true;
    return false;
  };
  // Written member by member in key order, as the object of the members kept would be
  // dumped: copying them into one first cost a deep copy of the snapshot per message.
  // Beside the snapshot's own members: the revisions (unless it has its own) and the
  // participant list that travels beside it, each at its place in that order.
  constexpr std::string_view kRevisions = "revisions";
  std::string text = "{";
  bool first = true;
  auto member = [&](std::string_view key, const nlohmann::json& value) {
    if (!first) text += ',';
    first = false;
    text += nlohmann::json(key).dump();
    text += ':';
    text += value.dump();
  };
  struct Beside {
    std::string_view key;
    const nlohmann::json* value;
  };
  std::array<Beside, 2> beside{};
  std::size_t besides = 0;
  if (state->participants && !held_back(kParticipants)) beside[besides++] = {kParticipants, state->participants.get()};
  if (!snap.contains(kRevisions)) beside[besides++] = {kRevisions, &revisions};
  std::size_t next_beside = 0;
  for (const auto& [key, value] : snap.items()) {
    while (next_beside < besides && beside[next_beside].key < std::string_view(key)) {
      member(beside[next_beside].key, *beside[next_beside].value);
      ++next_beside;
    }
    if (state->participants && key == kParticipants) continue;
    if (!held_back(key)) member(key, value);
  }
  for (; next_beside < besides; ++next_beside) member(beside[next_beside].key, *beside[next_beside].value);
  text += '}';
  return text;
}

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

void AnswerHold::hold(Answer a, Clock::time_point now) {
  if (held_.empty()) first_ = now;
  if (held_.size() == kFeedMax) {
    const Held& oldest = held_.front();
    left_out_[{oldest.answer->client_id, oldest.answer->sq_id}] = oldest.seq;
    held_.pop_front();
  }
  held_.push_back({std::move(a), next_seq_++});
}

std::vector<AnswerHold::Answer> AnswerHold::take() {
  std::vector<Answer> out;
  out.reserve(held_.size());
  for (Held& h : held_) {
    // Its device's newest answer for the question is one the windows have now.
    if (!left_out_.empty()) left_out_.erase({h.answer->client_id, h.answer->sq_id});
    sent_.push_back(h.seq);
    out.push_back(std::move(h.answer));
  }
  held_.clear();
  while (sent_.size() > kFeedMax) sent_.pop_front();
  // An answer left out before the last kFeedMax sent has no older one of its device in
  // the feed either: a refusal of it finds nothing to drop there.
  if (sent_.size() == kFeedMax)
    std::erase_if(left_out_, [&](const auto& kv) { return kv.second < sent_.front(); });
  return out;
}

bool AnswerHold::refuse(const session::AnswerRefusedEvent& e) {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    if (it->answer->sq_id == e.sq_id && it->answer->client_id == e.client_id) {
      held_.erase(std::next(it).base());
      return false;
    }
  return left_out_.erase({e.client_id, e.sq_id}) == 0;
}

json::Type StateMessageShape::describe(json::Schema& s) {
  // Beside the snapshot: the engine's counts of the store writer's lost and failed records.
  static constexpr std::array more{json::key<std::map<std::string, std::uint64_t>>("revisions"),
                                   json::key<std::uint64_t>("store_dropped"), json::key<std::uint64_t>("write_failures"),
                                   json::key<bool>("writes_failing")};
  return session::snapshot_shape(s, "CockpitState", kHeldParts, more);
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

session::EngineOutReceiver subscribe_windows(const session::EngineOutSender& events) {
  return events.subscribe(std::string(session::kWindowsRoute));
}

boost::asio::awaitable<void> forward_engine_events(EventSink& sink, session::EngineOutReceiver rx) {
  using Clock = StateThrottle::Clock;
  StateThrottle throttle(Clock::now());
  StateMessages messages;
  AnswerHold answers;
  // The held answers go before any other event, so that the windows see the engine's order.
  // All are written first and then emitted one after another, so that the bridge finds them
  // (and the state message after them) together and writes them as one frame.
  auto send_answers = [&] {
    std::vector<std::string> texts;
    for (const auto& a : answers.take()) {
      try {
        texts.push_back(answer_in_json(*a));
      } catch (...) {  // a payload that cannot be written is missed
      }
    }
    for (const auto& t : texts) emit_quietly(sink, "session://answer_in", [&]() -> const std::string& { return t; });
  };
  // The cockpit's requests for the whole state, as counted by the newest snapshot, and
  // as far as a message answered them.
  std::uint64_t asked = 0;
  std::uint64_t answered = 0;
  auto emit_state = [&](const StateThrottle::Snapshot& s) {
    if (!s) return;
    const bool whole = asked != answered;
    answered = asked;
    std::optional<std::string> text;  // none when it cannot be written
    try {
      text = messages.next(s, whole);
    } catch (...) {
    }
    send_answers();
    if (text) emit_quietly(sink, "session://state", [&]() -> const std::string& { return *text; });
  };
  for (;;) {
    rt::Broadcast<session::EngineOut>::Received r;
    if (throttle.pending() || answers.holding()) {
      auto due = throttle.pending() ? throttle.due() : answers.due();
      if (answers.holding() && answers.due() < due) due = answers.due();
      r = co_await rx.recv_until(due);
      if (!r.item && r.missed == 0 && !r.closed) {
        const auto now = Clock::now();
        if (throttle.pending() && now >= throttle.due()) emit_state(throttle.take(now));
        if (answers.holding() && now >= answers.due()) send_answers();
        continue;
      }
    } else {
      r = co_await rx.recv();
    }
    if (r.closed && !r.item) {
      send_answers();
      emit_state(throttle.flush());
      co_return;
    }
    if (!r.item) continue;  // missed items: the next snapshot is complete again
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, session::EngineOut::State>) {
            asked = v.asked;
            // Shares the broadcast's item.
            emit_state(throttle.offer(StateThrottle::Snapshot(r.item, &v), Clock::now()));
          } else if constexpr (std::is_same_v<V, session::AnswerInEvent>) {
            // Shares the broadcast's item instead of copying the answer.
            answers.hold(AnswerHold::Answer(r.item, &v), Clock::now());
          } else if constexpr (std::is_same_v<V, session::PresenceEvent>) {
            send_answers();
            emit_quietly(sink, "session://presence", [&] { return presence_json(v); });
          } else if constexpr (std::is_same_v<V, session::AnswerRefusedEvent>) {
            if (!answers.refuse(v)) return;
            send_answers();
            emit_quietly(sink, "session://answer_refused", [&] { return json::to_text(v); });
          }
        },
        r.item->item);
  }
}

}  // namespace hw::live
