#include "stats/stats.hpp"

#include <cmath>
#include <numeric>

namespace hw::stats {

namespace {

template <class Map>
const typename Map::mapped_type* find(const Map& m, std::int64_t key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// A distractor is dead when it was picked fewer than max(0.02 × g, 1) times. Compared in
// integers (picks < g / 50, or never picked) so that g = 50 or 150 sit exactly on the line.
std::int64_t dead_options(const QuestionTally& t, const std::vector<ChoiceOption>* choices) {
  if (choices == nullptr || choices->empty() || t.graded < 10) return 0;
  std::int64_t dead = 0;
  for (const auto& c : *choices) {
    if (c.correct) continue;
    auto it = t.picks.find(c.id);
    const std::int64_t picked = it == t.picks.end() ? 0 : it->second;
    if (picked < 1 || picked * 50 < t.graded) ++dead;
  }
  return dead;
}

}  // namespace

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

QuestionStatsRow question_row(const QuestionTally& t, const StatsLookups& lookups) {
  QuestionStatsRow r;
  r.question_id = t.question_id;
  if (const auto* title = find(lookups.titles, t.question_id)) r.title = *title;
  r.qtype = t.qtype;
  r.topic_id = t.topic_id;
  if (t.topic_id)
    if (const auto* name = find(lookups.topic_names, *t.topic_id)) r.topic_name = *name;
  r.uses = t.uses;
  r.n = t.n;
  if (t.gradable && t.graded > 0) r.p = round3(static_cast<double>(t.right) / static_cast<double>(t.graded));
  if (const auto* d = find(lookups.discrimination, t.question_id); d != nullptr && !d->empty())
    r.disc = round3(std::accumulate(d->begin(), d->end(), 0.0) / static_cast<double>(d->size()));
  if (!t.last_used.empty()) r.last_used = t.last_used;
  r.dead_options = dead_options(t, find(lookups.choices, t.question_id));
  return r;
}

}  // namespace hw::stats
