// The sample data's commands, the QR code of any text, and the JSON forms of their records.
#include "commands/table.hpp"
#include "store/samples/samples.hpp"
#include "util/qr.hpp"

namespace hw::json {

// The key strings are what callers read, so renaming a C++ member is harmless while its key stays
// as it is.
HW_JSON_RECORD(store::samples::SampleSetRow, "SampleSetRow", put("entity", &T::entity), put("entity_id", &T::entity_id),
               put("set_name", &T::set_name));

HW_JSON_RECORD(store::samples::SampleCounts, "SampleCounts", put("courses", &T::courses),
               put("participants", &T::participants), put("sessions", &T::sessions), put("topics", &T::topics),
               put("questions", &T::questions), put("scenarios", &T::scenarios), put("playlists", &T::playlists));

HW_JSON_RECORD(store::samples::SampleState, "SampleState", put("set", &T::set), put("lang", &T::lang));

}  // namespace hw::json

namespace hw::commands {

namespace sa = store::samples;




// Each entry lists its argument names in the same order as the handler's parameters, so adding or
// moving one means changing both lists together.
void add_sample_commands(Table& t) {
  using store::Store;
  using S = std::string;
  using OS = std::optional<std::string>;
  t.add(sync("samples_sets", {"store"}, [](Store& s) { return store::samples_sets(s); }));
  t.add(sync("samples_status", {"store", "set"}, [](Store& s, OS set) { return store::samples_status(s, set); }));
  // The resource directory is resolved first, and when that fails its error is returned before the
  // store is asked.
  t.add(sync("samples_outdated", {"app", "store", "lang"},
             [](App& app, Store& s, S lang) -> Result<std::vector<sa::SampleState>> {
               HW_TRY(res, app.resource_dir());
               return store::samples_outdated(s, res, lang);
             }));
  t.add(sync("samples_acknowledge", {"app", "store", "lang", "sets"},
             [](App& app, Store& s, S lang, std::vector<S> sets) -> Result<void> {
               HW_TRY(res, app.resource_dir());
               return store::samples_acknowledge(s, res, lang, sets);
             }));
  // Both refuse while the running session uses the set: its answers would go mid-lesson.
  t.add(sync("samples_restore", {"app", "store", "mgr", "lang", "set"},
             [](App& app, Store& s, SessionQuery& mgr, S lang, OS set) -> Result<sa::SampleCounts> {
               // Both directories are resolved before the store is called, so a failure of either
               // one leaves the store as it was.
               HW_TRY(media, media_dir(app));
               HW_TRY(res, app.resource_dir());
               // The running session comes from the session manager, not from the caller, which is
               // what the store needs to refuse a set in use.
               return store::samples_restore(s, media, res, lang, set, mgr.running_session_id);
             }));
  // Unlike restoring, this passes no media or resource directory, so it takes no app argument.
  t.add(sync("samples_remove", {"store", "mgr", "set"},
             [](Store& s, SessionQuery& mgr, OS set) { return store::samples_remove(s, set, mgr.running_session_id); }));
  t.add(sync("qr_svg_for", {"data"}, [](S data) { return util::qr_svg(data); }));
}

}  // namespace hw::commands
