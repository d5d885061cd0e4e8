// Microseconds per join of 500 devices (the whole join order, the reply's state
// message included) and per answer of those 500 devices applied to the state,
// beside the same-run reference of the bare work they wrap: a join as an entry put
// into a hash map under the device's id with its name and label, an answer as a
// look-up of the device and a copy of its payload put under the question.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>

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
  q.qtype = hw::question::parse_type(qtype).value();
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

// The reference: the devices and their answers in plain hash maps.
struct Plain {
  std::string name;
  std::string label;
  std::unordered_map<std::int64_t, nlohmann::json> answers;
};
using PlainHall = std::unordered_map<std::string, Plain>;

double plain_joins(PlainHall& hall) {
  auto t0 = clock_type::now();
  for (int i = 0; i < kDevices; ++i) {
    std::string id = "device-" + std::to_string(i);
    auto [it, fresh] = hall.try_emplace(std::move(id));
    if (!fresh) std::abort();
    it->second.name = "Name " + std::to_string(i);
    it->second.label = "Teilnehmer " + std::to_string(hall.size());
  }
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

double plain_answers(PlainHall& hall, std::int64_t sq_id, const std::function<nlohmann::json(int)>& payload) {
  auto t0 = clock_type::now();
  for (int i = 0; i < kDevices; ++i) {
    auto it = hall.find("device-" + std::to_string(i));
    if (it == hall.end()) std::abort();
    it->second.answers.insert_or_assign(sq_id, payload(i));
  }
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

}  // namespace

int main() {
  double join_us = 0;
  double choice_us = 0;
  double words_us = 0;
  double ref_join_us = 0, ref_choice_us = 0, ref_words_us = 0;
  const auto choice = [](int i) { return nlohmann::json{{"choice", std::string(1, "abcd"[i % 4])}}; };
  const auto words = [](int i) { return nlohmann::json{{"words", {"Zelle", "Membran " + std::to_string(i % 7)}}}; };
  for (int run = 0; run < kRuns; ++run) {
    PlainHall hall;
    ref_join_us += plain_joins(hall);
    ref_choice_us += plain_answers(hall, 1, choice);
    ref_words_us += plain_answers(hall, 2, words);
    auto s = session_with_questions();
    join_us += joins(s);
    choice_us += answers(s, 1, choice);
    s.questions[0].status = hw::session::QuestionStatus::closed;
    s.questions[1].status = hw::session::QuestionStatus::open;
    words_us += answers(s, 2, words);
  }
  const double n = kRuns * kDevices;
  std::printf("%d devices, %d runs; us per device: ours, reference (plain hash maps), ratio\n", kDevices, kRuns);
  std::printf("  join                 %8.2f %8.2f %6.1fx\n", join_us / n, ref_join_us / n, join_us / ref_join_us);
  std::printf("  single-choice answer %8.2f %8.2f %6.1fx\n", choice_us / n, ref_choice_us / n,
              choice_us / ref_choice_us);
  std::printf("  word-cloud answer    %8.2f %8.2f %6.1fx\n", words_us / n, ref_words_us / n, words_us / ref_words_us);
  return 0;
}
