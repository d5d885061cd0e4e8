/*
 * Runs the upload functions under the store's lock: each operation passes a lambda to with_lock
 * and gets the connection there, while file work happens outside it. Purging and deleting share
 * one path: a locked step changes the database and returns the doomed files, remove_and_keep
 * removes them without the lock, and a second locked step restores the rows of files that stayed.
 * The order matters, since the database must have let a reference go before its file disappears.
 */
#include "upload/uploads_store.hpp"

#include "store/core/store.hpp"
#include "upload/upload.hpp"

namespace hw::store {

namespace {

// Removes the files of the references the database step let go, then puts back the
// rows of those that stayed.
Result<upload::Removed> remove_and_keep(Store& store, const std::filesystem::path& media_dir,
                                        const std::vector<upload::Doomed>& doomed, const upload::RemoveFile& remove) {
  upload::Removed removed = upload::remove_files(media_dir, doomed, remove);
  // The lock is taken a second time only when some file stayed; otherwise the database is not
  // touched again.
  if (!removed.kept.empty()) {
    HW_CHECK(store.with_lock([&](Connection& c) { return upload::keep_rows(c, removed.kept); }));
  }
  return removed;
}

}  // namespace

Result<std::int64_t> register_upload(Store& store, std::string_view ref) {
  return store.with_lock([&](Connection& c) -> Result<std::int64_t> {
    // A reference already in the table is skipped and counts as 0 rows, so callers need no lookup
    // first.
    return as_result(c.execute("INSERT OR IGNORE INTO uploads (file_ref, created_at) VALUES (?1, datetime('now'))", ref));
  });
}

Result<void> load_upload_refs(Store& store, const std::filesystem::path& media_dir) {
  return store.with_lock([&](Connection& c) { return upload::load_known_refs(c, media_dir); });
}

Result<std::uint64_t> purge_unreferenced_uploads(Store& store, const std::filesystem::path& media_dir,
                                                 const upload::RemoveFile& remove) {
  HW_TRY(doomed, store.with_lock([](Connection& c) { return upload::take_orphans(c); }));
  HW_TRY(removed, remove_and_keep(store, media_dir, doomed, remove));
  return removed.files;
}

Result<std::vector<upload::SessionDateien>> uploads_overview(Store& store, const std::filesystem::path& media_dir) {
  return store.with_lock([&](Connection& c) { return upload::overview(c, media_dir); });
}

Result<std::uint64_t> uploads_count(Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) { return upload::count_for_session(c, session_id); });
}

Result<UploadsDeleted> uploads_delete(Store& store, const std::filesystem::path& media_dir,
                                      std::optional<std::int64_t> session_id,
                                      std::optional<std::int64_t> older_than_days, const upload::RemoveFile& remove) {
  HW_TRY(doomed, store.with_lock([&](Connection& c) { return upload::mark_deleted(c, session_id, older_than_days); }));
  HW_TRY(removed, remove_and_keep(store, media_dir, doomed, remove));
  // The kept list is dropped here because its rows are already back; both counts come from the
  // removal, not from the doomed list.
  return UploadsDeleted{removed.files, removed.bytes};
}

Result<upload::UploadsSaved> uploads_save(Store& store, const std::filesystem::path& media_dir,
                                          const std::filesystem::path& ziel, std::int64_t session_id,
                                          std::optional<std::int64_t> session_question_id, bool anonym,
                                          std::optional<std::string> lang) {
  HW_TRY(plan, store.with_lock([&](Connection& c) {
           // The view borrows from the parameter `lang`, which lives until this function returns
           // and so outlasts the planning.
           return upload::plan_export(c, session_id, session_question_id, anonym,
                                      lang ? std::optional<std::string_view>(*lang) : std::nullopt);
         }));
  return upload::write_export(media_dir, ziel, plan);
}

}  // namespace hw::store
