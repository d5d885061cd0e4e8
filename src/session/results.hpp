// The live results of the question types that show one while a question runs
// (scale, word cloud, idea wall, hotspot, grid, ranking, point budget, formula),
// the readers they share with answer checks and grading, and two answer text
// checks. Each builder is a pure function of the options and the answer payloads:
// bad input is skipped, nothing fails, and any thread may call them at once.
// Results are JSON objects with their keys in ascending byte order.
//
// Behind each builder stands a tally of its own (ScaleTally, WordTally, ...): the
// live session keeps one per question and moves one answer in (`sign` +1) or out
// (-1) of it as answers come and go, so a result costs what its form lists, not a
// recount of every answer. An answer is counted under its answerer's id; where a
// result lists answers one by one, they come in ascending order of that id, so a
// tally gives the same result whatever order its answers came in. The builders
// count their answers under ids that keep the list's order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "question/answer.hpp"
#include "question/options.hpp"

namespace hw::session {

// ---- Scale ---------------------------------------------------------------------

// Counts per step, mean and median, overall and per statement.
nlohmann::json scale_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

class ScaleTally {
 public:
  explicit ScaleTally(const nlohmann::json& options);
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view(const nlohmann::json& options) const;

 private:
  std::int64_t lo_ = 1;
  std::vector<std::string> statements_;
  std::vector<std::vector<std::uint32_t>> counts_;  // per statement, or one row without statements
  std::uint32_t answers_ = 0;                       // answers with a `values` object
};

// ---- Word cloud and idea wall ---------------------------------------------------

// White space collapsed, the quotes and punctuation . , ; : ! ? " ' „ “ ” ‚ ‘ ’ « » ( )
// stripped from both ends, lower-cased. May be empty.
std::string normalize_term(std::string_view text);

struct WordEntry {
  std::string key;
  std::string shown;
};
// The distinct words of one answer (first shown form wins), in answer order.
std::vector<WordEntry> wordcloud_words(const nlohmann::json& payload);
nlohmann::json wordcloud_result(const std::vector<nlohmann::json>& answers);

class WordTally {
 public:
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view() const;

 private:
  struct Term {
    std::uint32_t count = 0;
    // Per shown form, who wrote it: the most written form is shown, on a tie the
    // one of the lowest answerer id.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> forms;
  };
  std::map<std::string, Term, std::less<>> terms_;
  std::uint32_t answers_ = 0;
};

// (max_ideas, max_len), defaults 3 and 140.
std::pair<std::uint32_t, std::uint32_t> ideas_limits(const nlohmann::json& options);
// 10 hex digits of SHA-256(client id | sq id as 8 little-endian bytes), "-", position.
std::string idea_key(std::string_view client_id, std::int64_t sq_id, std::size_t position);
// Exactly `n` labels from a participant's clusters text (a JSON array of texts).
std::vector<std::string> idea_labels(const std::optional<std::string>& clusters, std::size_t n);

struct IdeaInput {
  std::string client_id;
  nlohmann::json answer;
  std::optional<std::string> clusters;
};
nlohmann::json ideas_result(std::int64_t sq_id, const std::vector<IdeaInput>& inputs,
                            const std::vector<std::string>& group_names);

// The ideas by key, with the answerer each came from; the labels are the answerers'
// own (their clusters text) and are looked up when the wall is shown, since the
// lecturer changes them without touching the answers.
class IdeasTally {
 public:
  explicit IdeasTally(std::int64_t sq_id) : sq_id_(sq_id) {}
  // `client_id` gives the keys; the live session counts under the client id itself.
  void count(std::string_view answerer, std::string_view client_id, const nlohmann::json& payload, int sign);
  void count(std::string_view answerer, const nlohmann::json& payload, int sign) {
    count(answerer, answerer, payload, sign);
  }
  // `clusters_of(answerer)`: the answerer's clusters text for this question, if any.
  template <class ClustersOf>
  nlohmann::json view(const std::vector<std::string>& group_names, const ClustersOf& clusters_of) const;

 private:
  struct Idea {
    std::string answerer;
    std::string text;
    std::size_t position = 0;
    std::size_t of = 0;  // the answer's number of ideas
  };
  nlohmann::json render(const std::vector<std::string>& group_names,
                        const std::map<std::string_view, std::vector<std::string>>& labels) const;
  std::int64_t sq_id_ = 0;
  std::multimap<std::string, Idea, std::less<>> ideas_;  // equal keys: one author twice, in the order counted
  std::uint32_t answers_ = 0;
};

template <class ClustersOf>
nlohmann::json IdeasTally::view(const std::vector<std::string>& group_names, const ClustersOf& clusters_of) const {
  std::map<std::string_view, std::vector<std::string>> labels;
  for (const auto& [key, idea] : ideas_)
    if (!labels.contains(idea.answerer))
      labels.emplace(idea.answerer, idea_labels(clusters_of(std::string_view(idea.answerer)), idea.of));
  return render(group_names, labels);
}

// ---- Hotspot and grid -------------------------------------------------------------

nlohmann::json hotspot_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

class HotspotTally {
 public:
  explicit HotspotTally(const nlohmann::json& options);
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view(const nlohmann::json& options) const;

 private:
  std::vector<options::HotspotRegion> regions_;
  std::map<std::string, std::pair<double, double>, std::less<>> points_;
  std::uint32_t hits_ = 0;
};

// The text ids of the options' items, or the single id "p".
std::vector<std::string> grid_items(const nlohmann::json& options);
nlohmann::json grid_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// The points are kept per answerer and summed when shown: in one fixed order, so
// the means come out to the last bit as a recount gives them.
class GridTally {
 public:
  explicit GridTally(const nlohmann::json& options) : items_(grid_items(options)) {}
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view(const nlohmann::json& options) const;

 private:
  struct Point {
    double x = 0, y = 0;
    std::size_t item = 0;
  };
  std::vector<std::string> items_;
  std::map<std::string, std::vector<Point>, std::less<>> points_;
};

// ---- Ranking and point budget -------------------------------------------------------

// The text ids of the options' `items`, in order.
std::vector<std::string> option_items(const nlohmann::json& options);
// The options' `total` when a non-negative integer (as uint32), else 100.
std::uint32_t budget_total(const nlohmann::json& options);
nlohmann::json order_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);
nlohmann::json budget_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

class RankingTally {
 public:
  explicit RankingTally(const nlohmann::json& options);
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view(const nlohmann::json& options) const;

 private:
  std::vector<std::string> items_;
  std::vector<std::vector<std::uint32_t>> table_;  // [item][place]
  std::uint32_t answers_ = 0;
};

class BudgetTally {
 public:
  explicit BudgetTally(const nlohmann::json& options);
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view(const nlohmann::json& options) const;

 private:
  std::vector<std::string> items_;
  // Exact sums, shown capped at the largest uint64: a capped running sum could not
  // take an answer back.
  std::vector<unsigned __int128> sums_;
  std::uint32_t answers_ = 0;
};

// ---- Formula and answer texts ----------------------------------------------------------

// The formula normal form: no white space, "," -> ".", ":" "÷" -> "/",
// "·" "×" "⋅" -> "*", "–" "−" -> "-".
std::string formula_normal_form(std::string_view text);
// The grouping key: the normal form with "**" -> "^".
std::string formula_answer_key(std::string_view text);
nlohmann::json formula_result(const nlohmann::json& options, const std::vector<nlohmann::json>& answers);

// Answers grouped by their key; a group's verdict is that of the text of its lowest
// answerer id, checked once and kept while that text stays first.
class FormulaTally {
 public:
  void count(std::string_view answerer, const nlohmann::json& payload, int sign);
  nlohmann::json view(const nlohmann::json& options) const;

 private:
  struct Group {
    std::map<std::string, std::string, std::less<>> texts;  // by answerer
    mutable std::optional<std::pair<std::string, std::optional<bool>>> verdict;  // (text checked, verdict)
  };
  std::map<std::string, Group, std::less<>> groups_;
};

// An open answer's `text` equals one of `accept` after normalize_term (never empty).
bool text_matches_accept(const nlohmann::json& options, const nlohmann::json& payload);
// The answer's `other_text` (if any) stands beside a free-text choice and has at
// most 200 characters.
bool other_text_ok(const nlohmann::json& options, const nlohmann::json& payload);

// ---- Number readers shared by the builders ---------------------------------------------

// A JSON number written without fraction or exponent that fits int64.
std::optional<std::int64_t> json_integer(const nlohmann::json& v);
// The same, not negative.
std::optional<std::uint64_t> json_non_negative(const nlohmann::json& v);

}  // namespace hw::session
