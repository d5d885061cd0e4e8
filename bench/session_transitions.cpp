// Microseconds per join of 500 devices (the whole join order, the reply's state
// message included) and per answer of those 500 devices applied to the state.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "session/state/answers.hpp"
#include "session/state/state.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using hw::session::SessionState;

constexpr int kDevices = 500;
constexpr int kRuns = 20;

hw::session::LiveQuestion question(std::int64_t id, const char* qtype, nlohmann::json options) {
  hw::session::LiveQuestion q;
  q.sq_id = id;
  q.question_id = id;
  q.qtype = qtype;
  q.title = "Frage";
  q.options = std::move(options);
  q.status = hw::session::QuestionStatus::open;
  return q;
}

SessionState session_with_questions() {
  nlohmann::json choices = nlohmann::json::array();
  for (const char* id : {"a", "b", "c", "d"}) choices.push_back({{"id", id}, {"text_md", id}});
  auto s = SessionState::create("123456", {question(1, "mc_single", {{"choices", choices}, {"correct", {"b"}}}),
                                          question(2, "wordcloud", {{"max_words", 3}})});
  s.questions[1].status = hw::session::QuestionStatus::queued;
  s.names_required = true;
  s.phase = hw::session::Phase::active;
  return s;
}

double joins(SessionState& s) {
  auto t0 = clock_type::now();
  for (int i = 0; i < kDevices; ++i) {
    hw::session::JoinRequest r;
    r.client_id = "device-" + std::to_string(i);
    r.name = "Name " + std::to_string(i);
    if (!s.join(r, 1000).reply) std::abort();
  }
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

double answers(SessionState& s, std::int64_t sq_id, const std::function<nlohmann::json(int)>& payload) {
  auto t0 = clock_type::now();
  for (int i = 0; i < kDevices; ++i)
    if (!hw::session::validate_answer(s, "device-" + std::to_string(i), sq_id, payload(i))) std::abort();
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

}  // namespace

int main() {
  double join_us = 0;
  double choice_us = 0;
  double words_us = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto s = session_with_questions();
    join_us += joins(s);
    choice_us += answers(s, 1, [](int i) { return nlohmann::json{{"choice", std::string(1, "abcd"[i % 4])}}; });
    s.questions[0].status = hw::session::QuestionStatus::closed;
    s.questions[1].status = hw::session::QuestionStatus::open;
    words_us += answers(s, 2, [](int i) {
      return nlohmann::json{{"words", {"Zelle", "Membran " + std::to_string(i % 7)}}};
    });
  }
  const double n = kRuns * kDevices;
  std::printf("join:   %.2f us per device (%d devices, %d runs)\n", join_us / n, kDevices, kRuns);
  std::printf("answer: %.2f us per single-choice answer, %.2f us per word-cloud answer (%d devices, %d runs)\n",
              choice_us / n, words_us / n, kDevices, kRuns);
  return 0;
}
