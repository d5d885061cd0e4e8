// The participant lists' and CSV commands, their record arguments and result forms.
#include "commands/async.hpp"
#include "commands/einlesen.hpp"
#include "commands/table.hpp"
#include "rt/blocking.hpp"
#include "store/courses/courses.hpp"

namespace hw::store::courses {

// Read only by the commands, so the readers live with them.
const json::Record<ImportEntry>& json_record(json::tag<ImportEntry>) {
  static const json::Record<ImportEntry> r{
      "ImportEntry",
      {json::field("name", &ImportEntry::name, json::required), json::field("import_ref", &ImportEntry::import_ref),
       json::field("email", &ImportEntry::email), json::field("note", &ImportEntry::note),
       json::field("source", &ImportEntry::source)},
      json::Unknown::skip};
  return r;
}

const json::Record<ColumnMap>& json_record(json::tag<ColumnMap>) {
  static const json::Record<ColumnMap> r{
      "ColumnMap",
      {json::field("name_col", &ColumnMap::name_col, json::required), json::field("name2_col", &ColumnMap::name2_col),
       json::field("ref_col", &ColumnMap::ref_col), json::field("email_col", &ColumnMap::email_col),
       json::field("note_col", &ColumnMap::note_col)},
      json::Unknown::skip};
  return r;
}

}  // namespace hw::store::courses

namespace hw::json {

HW_JSON_RECORD(store::courses::ParticipantRow, "ParticipantRow", put("id", &T::id),
               put("display_name", &T::display_name), put("import_ref", &T::import_ref), put("email", &T::email),
               put("note", &T::note), put("active", &T::active), put("created_at", &T::created_at),
               put("updated_at", &T::updated_at), put("source", &T::source), put("short_code", &T::short_code));

// Written with every key, read back as ImportEntry (where all but the name may be left out):
// two forms, so two names in the pages' types.
HW_JSON_RECORD(store::courses::ImportEntry, "ExtractedEntry", put("name", &T::name), put("import_ref", &T::import_ref),
               put("email", &T::email), put("note", &T::note), put("source", &T::source));

HW_JSON_RECORD(store::courses::CsvPreview, "CsvPreview", put("headers", &T::headers), put("rows", &T::rows),
               put("total", &T::total));

HW_JSON_RECORD(store::courses::PurgePreview, "PurgePreview", put("participant_names", &T::participant_names),
               put("sessions", &T::sessions), put("answers", &T::answers));

}  // namespace hw::json

namespace hw::commands {

namespace co = store::courses;





void add_participant_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using S = std::string;
  using OS = std::optional<std::string>;
  t.add(sync("participant_list", {"store", "courseId"}, [](Store& s, I id) { return store::participant_list(s, id); }));
  t.add(sync("participant_add", {"store", "courseId", "name", "importRef", "email", "note"},
             [](Store& s, I course, S name, OS ref, OS email, OS note) {
               return store::participant_add(s, course, name, ref, email, note);
             }));
  t.add(sync("participant_update", {"store", "id", "name", "importRef", "email", "note"},
             [](Store& s, I id, S name, OS ref, OS email, OS note) {
               return store::participant_update(s, id, name, ref, email, note);
             }));
  t.add(sync("participant_delete", {"store", "id"}, [](Store& s, I id) { return store::participant_delete(s, id); }));
  // A file of the user's may be slow to read (a network folder, a named pipe) and large to
  // convert: on the blocking pool, where it holds up no other command.
  t.add(async("read_table_file", {"path"}, [](S path) -> boost::asio::awaitable<Result<std::string>> {
    auto job = [path = std::move(path)] { return co::read_table_file(path); };
    auto text = co_await read_on_pool(std::move(job));
    co_return text;
  }));
  t.add(sync("csv_preview", {"text"}, [](S text) { return co::csv_preview(text); }));
  t.add(sync("csv_extract", {"text", "map"}, [](S text, co::ColumnMap map) { return co::csv_extract(text, map); }));
  t.add(sync("participants_import_list", {"store", "courseId", "entries"},
             [](Store& s, I course, std::vector<co::ImportEntry> entries) {
               return store::participants_import_list(s, course, entries);
             }));
  t.add(sync("course_purge_preview", {"store", "courseId"},
             [](Store& s, I id) { return store::course_purge_preview(s, id); }));
}

}  // namespace hw::commands
