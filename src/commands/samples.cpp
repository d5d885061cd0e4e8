// The sample data's read-only commands and the JSON forms of their records.
#include "commands/table.hpp"
#include "store/samples/samples.hpp"

namespace hw::commands {

namespace sa = store::samples;

template <>
struct Json<sa::SampleSetRow> {
  static void write(Out& o, const sa::SampleSetRow& r) {
    Obj(o).f("entity", r.entity).f("entity_id", r.entity_id).f("set_name", r.set_name);
  }
};

template <>
struct Json<sa::SampleCounts> {
  static void write(Out& o, const sa::SampleCounts& c) {
    Obj(o)
        .f("courses", c.courses)
        .f("participants", c.participants)
        .f("sessions", c.sessions)
        .f("topics", c.topics)
        .f("questions", c.questions)
        .f("scenarios", c.scenarios)
        .f("playlists", c.playlists);
  }
};

void add_sample_commands(Table& t) {
  using store::Store;
  t.add(sync("samples_sets", {"store"}, [](Store& s) { return store::samples_sets(s); }));
  t.add(sync("samples_status", {"store", "set"},
             [](Store& s, std::optional<std::string> set) { return store::samples_status(s, set); }));
}

}  // namespace hw::commands
