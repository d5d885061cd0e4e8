// The cockpit snapshot of a full lecture: 500 participants, 50 questions, every one
// answered by everybody, the last one open. Figures: the build and the write (JSON
// text) of one snapshot, and the live result of the open question after one more
// answer, beside the goal; one state of a burst of answers (the participant list stays)
// from the engine's snapshot to the windows' message, with the list built for every
// state beside the list kept.
#include "live/forwarder.hpp"
#include "session/snapshot.hpp"
#include "session/state/answers.hpp"
#include "session/state/state.hpp"
#include "smoke.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

using namespace hw::session;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kParticipants = 500;
constexpr int kQuestions = 50;
volatile std::size_t sink = 0;  // keeps the timed result from being optimised away

// Mean milliseconds per call over enough calls to take some 300 ms (10 in the smoke run).
double time_ms(const std::function<void()>& f) {
  f();
  int n = 0;
  auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::milliseconds(hw::bench::sized(300, 10))) {
    f();
    ++n;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

SessionState lecture() {
  SessionState s = SessionState::create("123456", {});
  for (int q = 1; q <= kQuestions; ++q) {
    LiveQuestion lq;
    lq.sq_id = q;
    lq.question_id = 100 + q;
    lq.qtype = hw::question::QuestionType::mc_single;
    lq.title = "Frage " + std::to_string(q);
    lq.status = q == kQuestions ? QuestionStatus::open : QuestionStatus::revealed;
    lq.options = json::parse(R"({"choices":[{"id":"A"},{"id":"B"},{"id":"C"},{"id":"D"}],"correct":["A"]})");
    s.questions.push_back(std::move(lq));
  }
  const char* choices[] = {"A", "B", "C", "D"};
  for (int p = 0; p < kParticipants; ++p) {
    const std::string id = "dev-" + std::to_string(p);
    auto& lp = s.participants[id];
    lp.client_id = id;
    lp.label = "Person " + std::to_string(p);
    lp.connected = true;
    for (int q = 1; q <= kQuestions; ++q) lp.answers.emplace(q, json{{"choice", choices[(p + q) % 4]}});
  }
  s.phase = Phase::active;
  return s;
}

}  // namespace

int main() {
  SessionState s = lecture();
  std::size_t bytes = 0;
  const double build = time_ms([&] { bytes = cockpit_snapshot(s).size(); });
  json snap = cockpit_snapshot(s);
  std::string text;
  const double write = time_ms([&] { text = snap.dump(); });
  const double reference = time_ms([&] { text = json::parse(text).dump(); });

  // One more answer to the open question: the running tally's update, and the live
  // result the cockpit shows after it, beside the same result counted afresh from
  // every participant's answers.
  auto& last = s.participants.at("dev-0");
  int flip = 0;
  const double update = time_ms([&] { put_answer(s, "dev-0", last, kQuestions, json{{"choice", ++flip % 2 ? "B" : "A"}}); });
  const double result = time_ms([&] {
    put_answer(s, "dev-0", last, kQuestions, json{{"choice", ++flip % 2 ? "B" : "A"}});
    sink = s.live_result(kQuestions).size();
  });
  const double recount = time_ms([&] {
    s.tallies.clear();
    sink = s.live_result(kQuestions).size();
  });

  // A state while answers pour in: the engine's snapshot, then the windows' message, which
  // leaves out the list the windows have; the state before goes once the next is sent.
  auto state_message = [&](bool kept) {
    hw::live::StateMessages messages;
    ParticipantList list;
    return time_ms([&] {
      std::shared_ptr<const EngineOut::State> state;
      if (kept) {
        state = std::make_shared<const EngineOut::State>(
            EngineOut::State{std::make_shared<const json>(cockpit_snapshot_apart(s, no_device_marks())), 0, list.get(s)});
      } else {
        state = std::make_shared<const EngineOut::State>(
            EngineOut::State{std::make_shared<const json>(cockpit_snapshot(s)), 0, nullptr});
      }
      sink = messages.next(state, false).size();
    });
  };
  const double state_built = state_message(false);
  const double state_kept = state_message(true);

  fmt::print("cockpit snapshot: {} participants x {} questions ({} members, {} KB as text)\n", kParticipants,
             kQuestions, bytes, text.size() / 1024);
  fmt::print("  build                {:>8.2f} ms\n", build);
  fmt::print("  write (dump)         {:>8.2f} ms\n", write);
  fmt::print("  build + write        {:>8.2f} ms   goal <= 2 ms: {}\n", build + write,
             build + write <= 2.0 ? "met" : "not met");
  fmt::print("  reference: parse + dump of the same text {:>8.2f} ms\n", reference);
  fmt::print("  live result update per answer (running tally) {:>8.4f} ms\n", update);
  fmt::print("  one answer + its live result                  {:>8.4f} ms\n", result);
  fmt::print("  reference: the live result counted afresh      {:>8.4f} ms\n", recount);
  fmt::print("  a state of a burst, snapshot to message: list built {:>6.2f} ms, list kept {:>6.2f} ms\n", state_built,
             state_kept);
  return 0;
}
