// Running tallies of the live answers, per question: the answer count of every
// question and the per-choice counts and score of the choice kinds. They follow each
// answer as it is stored, taken back or excluded (put_answer / take_answer in
// answers.hpp), so the cockpit's results and question list cost no recount of every
// participant's answers. Like the state they live in, they run on the engine task
// alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hw::session {

struct LiveQuestion;
struct SessionState;

// The choice kinds' share of a tally (single and multiple choice, polls).
struct ChoiceTally {
  std::vector<std::string> ids;   // the options' choice ids, in order
  std::vector<std::string> keys;  // the correct ids
  bool all_or_nothing = false;
  std::vector<std::uint32_t> counts;  // per place in `ids`
  std::uint64_t grouped = 0;          // answers of group slots
  std::uint64_t graded = 0;           // answers that count for the score
  // The score's numerator in units of 1 / keys.size(): kept in whole numbers, so
  // taking an answer back leaves no rounding behind.
  std::int64_t right_units = 0;
};

struct QuestionTally {
  std::uint64_t answers = 0;
  std::optional<ChoiceTally> choices;  // for the choice kinds only
};

class AnswerTallies {
 public:
  // The question's tally. One not built yet is counted once from the state's
  // answers and kept up to date from then on.
  const QuestionTally& of(const SessionState& s, const LiveQuestion& q) const;

  // One answer entered (`sign` +1) or left (-1) the live answers of `answerer`. Only
  // tallies already built change; the others count it when they are built.
  void count(const SessionState& s, std::string_view answerer, std::int64_t sq_id, const nlohmann::json& payload,
             int sign);

  // Forgets every tally, for changes that remove whole records (a participant removed
  // or replaced); they are counted afresh when next asked for.
  void clear() { by_question_.clear(); }

 private:
  mutable std::unordered_map<std::int64_t, QuestionTally> by_question_;
};

}  // namespace hw::session
