// What the results export needs of a session's evaluation: its counted answers with
// their verdicts, the balance of its gradable questions per session participant, and
// the audience segments from its segment poll. Only reads; runs on the connection the
// caller gives (the store's inside its lock, or a read-only one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace hw::store {
class Connection;
}

namespace hw::rohdaten {

// One counted answer: not excluded, to a session question that is not excluded, from
// anyone but the plenum. `correct` is the verdict: a manual grade of 100 or more is
// right and below wrong; without one the automatic grading decides (none when the
// question has no key).
struct CountedAnswer {
  std::int64_t session_question_id = 0;
  std::int64_t session_participant_id = 0;
  nlohmann::json payload;
  std::optional<bool> correct;
  std::optional<double> score;  // the share of credit, by the same rule
  std::optional<double> time_taken_s;
  std::optional<std::string> cluster;  // none when not set or empty
};

Result<std::vector<CountedAnswer>> load_answers(store::Connection& c, std::int64_t session_id);

// The gradable session questions of a session and, per session participant, how many
// of them it answered and got right. With `group_questions` only the questions a group
// answered, else only those no group answered.
struct GradedCounts {
  std::uint64_t graded = 0;
  struct Count {
    std::uint64_t right = 0;
    std::uint64_t answered = 0;
  };
  std::unordered_map<std::int64_t, Count> counts;
};

Result<GradedCounts> gradable_questions(store::Connection& c, std::int64_t session_id, bool group_questions,
                                        const std::vector<CountedAnswer>& answers);
Result<GradedCounts> gradable_questions(store::Connection& c, std::int64_t session_id, bool group_questions);

// Session participant id -> the label of the option it chose in the session's segment
// poll (the first asked single-choice poll marked `segment`); empty without one.
Result<std::unordered_map<std::int64_t, std::string>> participant_segments(store::Connection& c,
                                                                           std::int64_t session_id,
                                                                           const std::vector<CountedAnswer>& answers);

}  // namespace hw::rohdaten
