// Per-question statistics over past sessions: the tally the statistics query keeps
// for each question and the rule that turns a tally into the question's row
// (difficulty, discrimination, dead distractors). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hw::stats {

// What the query has counted for one question.
struct QuestionTally {
  std::int64_t question_id = 0;
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::int64_t uses = 0;    // distinct sessions
  std::int64_t n = 0;       // answers of all rounds
  std::int64_t graded = 0;  // g: first-round answers whose correctness is decided
  std::int64_t right = 0;   // k: the right ones among them
  bool gradable = false;
  std::unordered_map<std::string, std::int64_t> picks;  // choice id -> times chosen
  std::string last_used;                                // latest session start, empty when none
};

// One choice of a single or multiple choice question.
struct ChoiceOption {
  std::string id;
  bool correct = false;
};

// The lookups the query builds once for all rows, keyed by question id (titles,
// choices, discrimination values) or by topic id (topic names).
struct StatsLookups {
  std::unordered_map<std::int64_t, std::string> titles;
  std::unordered_map<std::int64_t, std::string> topic_names;
  std::unordered_map<std::int64_t, std::vector<ChoiceOption>> choices;
  std::unordered_map<std::int64_t, std::vector<double>> discrimination;
};

struct QuestionStatsRow {
  std::int64_t question_id = 0;
  std::string title;  // empty when the question is not in the titles lookup
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::optional<std::string> topic_name;
  std::int64_t uses = 0;
  std::int64_t n = 0;
  std::optional<double> p;     // share of right graded answers
  std::optional<double> disc;  // mean discrimination
  std::optional<std::string> last_used;
  std::int64_t dead_options = 0;  // wrong choices that (almost) nobody picks
};

// `x` to three decimals, halves away from zero.
double round3(double x);

// The row of one tally. Never fails.
QuestionStatsRow question_row(const QuestionTally& tally, const StatsLookups& lookups);

}  // namespace hw::stats
