// The participants' uploaded files: count, overview per session, saving into a folder of
// the lecturer's choice and deleting them.
#include "commands/table.hpp"
#include "upload/uploads_store.hpp"

namespace hw::json {

HW_JSON_RECORD(upload::SessionDateien, "SessionDateien", put("session_id", &T::session_id),
               put("started_at", &T::started_at), put("titel", &T::titel), put("kurs", &T::kurs),
               put("laufend", &T::laufend), put("dateien", &T::dateien), put("bytes", &T::bytes));

HW_JSON_RECORD(upload::UploadsSaved, "UploadsSaved", put("ordner", &T::ordner), put("dateien", &T::dateien),
               put("fehlend", &T::fehlend));

}  // namespace hw::json

namespace hw::commands {



void add_upload_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  t.add(sync("uploads_count", {"store", "sessionId"}, [](Store& s, I id) { return store::uploads_count(s, id); }));
  t.add(sync("uploads_overview", {"app", "store"}, [](App& app, Store& s) -> Result<std::vector<upload::SessionDateien>> {
    HW_TRY(media, media_dir(app));
    return store::uploads_overview(s, media);
  }));
  // The export makes a new folder below `ziel` with cleaned names and never writes over
  // a file that is there.
  t.add(sync("uploads_save", {"app", "store", "sessionId", "sessionQuestionId", "ziel", "anonym", "lang"},
             [](App& app, Store& s, I session, OI question, std::string ziel, bool anonym,
                OS lang) -> Result<upload::UploadsSaved> {
               HW_TRY(media, media_dir(app));
               return store::uploads_save(s, media, ziel, session, question, anonym, std::move(lang));
             }));
  t.add(sync("uploads_delete", {"app", "store", "sessionId", "olderThanDays"},
             [](App& app, Store& s, OI session, OI days) -> Result<std::pair<std::uint64_t, std::uint64_t>> {
               HW_TRY(media, media_dir(app));
               HW_TRY(gone, store::uploads_delete(s, media, session, days));
               return std::pair{gone.files, gone.bytes};
             }));
}

}  // namespace hw::commands
