// The evaluation commands whose bodies exist: the answer-pattern listing and the minimum
// group size of evaluations.
#include "commands/table.hpp"
#include "store/core/settings.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {

template <>
struct Json<store::muster::PatternQuestion> {
  static void write(Out& o, const store::muster::PatternQuestion& q) {
    Obj(o)
        .f("id", q.id)
        .f("title", q.title)
        .f("topic", q.topic)
        .f("topic_i18n_json", q.topic_i18n_json)
        .f("qtype", q.qtype)
        .f("body_md", q.body_md)
        .f("options_json", q.options_json)
        .f("solution_md", q.solution_md)
        .f("i18n_json", q.i18n_json)
        .f("time_budget_s", q.time_budget_s)
        .f("hinweise_ok", q.hinweise_ok);
  }
};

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
