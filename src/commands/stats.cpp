// The evaluation commands whose bodies exist: the answer-pattern listing and the minimum
// group size of evaluations.
#include "commands/table.hpp"
#include "store/core/settings.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

HW_JSON_RECORD(store::muster::PatternQuestion, "PatternQuestion", put("id", &T::id), put("title", &T::title),
               put("topic", &T::topic), put("topic_i18n_json", &T::topic_i18n_json), put("qtype", &T::qtype),
               put("body_md", &T::body_md), put("options_json", &T::options_json), put("solution_md", &T::solution_md),
               put("i18n_json", &T::i18n_json), put("time_budget_s", &T::time_budget_s),
               put("hinweise_ok", &T::hinweise_ok));

}  // namespace hw::json

namespace hw::commands {


void add_stats_commands(Table& t) {
  using store::Store;
  using OI = std::optional<std::int64_t>;
  t.add(sync("stats_pattern_questions", {"store", "topicId", "playlistId"},
             [](Store& s, OI topic, OI playlist) { return store::stats_pattern_questions(s, topic, playlist); }));
  t.add(sync("stats_mindestgroesse", {"store"}, [](Store& s) { return store::stats_mindestgroesse(s); }));
  t.add(sync("stats_mindestgroesse_set", {"store", "n"},
             [](Store& s, std::int64_t n) { return store::stats_mindestgroesse_set(s, n); }));
}

}  // namespace hw::commands
