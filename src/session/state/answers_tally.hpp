// Running tallies of the live answers, per question: the answer count of every
// question and what its kind's live result shows (per-choice counts and score,
// numbers, term counts, ...; the kinds' own tallies are in session/results.hpp). They follow each
// answer as it is stored, taken back or excluded (put_answer / take_answer in
// answers.hpp), so the cockpit's results and question list cost no recount of every
// participant's answers. Like the state they live in, they run on the engine task
// alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "session/results.hpp"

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

// Numeric and estimate: the numbers by answerer, summed when shown in one order so
// the mean is the recount's to the last bit.
struct NumberTally {
  std::map<std::string, double, std::less<>> values;
};

// Order: answers with an order, and those in the key's order.
struct OrderTally {
  std::vector<std::string> key;
  std::uint64_t count = 0;
  std::uint64_t right = 0;
};

// Matching: per item the categories chosen, and the answers that placed all right.
struct MatchingTally {
  std::vector<std::pair<std::string, std::string>> items;  // (id, category)
  std::map<std::string, std::map<std::string, std::uint64_t>> matrix;
  std::uint64_t count = 0;
  std::uint64_t right = 0;
};

// Cloze: per gap the answers that filled it right, graded against the grading body.
struct ClozeTally {
  std::vector<std::vector<std::string>> solutions;  // per gap of the grading body
  std::vector<std::uint64_t> right_per_gap;
  std::uint64_t count = 0;
  std::uint64_t right = 0;
};

// Information slide: acknowledgements, and the yes among them.
struct AckTally {
  std::uint64_t acks = 0;
  std::uint64_t yes = 0;
};

using KindTally = std::variant<std::monostate, NumberTally, OrderTally, MatchingTally, ClozeTally, AckTally,
                               ScaleTally, WordTally, IdeasTally, HotspotTally, GridTally, RankingTally, BudgetTally,
                               FormulaTally>;

struct QuestionTally {
  std::uint64_t answers = 0;
  std::optional<ChoiceTally> choices;  // for the choice kinds only
  KindTally kind;                      // the other kinds' result, by kind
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
