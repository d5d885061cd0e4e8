// Store operations for uploaded files: recording references, the known set at start,
// the orphan removal, the overview, the count, the retention run and the export.
// Each takes the store's lock only for its database steps: files are removed and
// copied after the lock is released, so a long copy never stalls the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "upload/deletion.hpp"
#include "upload/export.hpp"
#include "upload/overview.hpp"

namespace hw::store {

class Store;

// Records `ref` in `uploads` (a reference already there keeps its first time); the
// number of rows inserted, 0 or 1. The saved hook's body.
Result<std::int64_t> register_upload(Store& store, std::string_view ref);

// Fills the process-wide set of known references from `uploads`, with the real
// lengths of their files in `media_dir`.
Result<void> load_upload_refs(Store& store, const std::filesystem::path& media_dir);

// Removes every recorded reference that nothing mentions: its row, then its file.
// The number of references removed; a file that could not be removed keeps its row
// and is not counted. Callers at start-up and at a session's end ignore the result.
Result<std::uint64_t> purge_unreferenced_uploads(Store& store, const std::filesystem::path& media_dir,
                                                 const upload::RemoveFile& remove = upload::remove_file);

// The overview of sessions with uploaded files, by session id.
Result<std::vector<upload::SessionDateien>> uploads_overview(Store& store, const std::filesystem::path& media_dir);

// The number of distinct files uploaded in the session.
Result<std::uint64_t> uploads_count(Store& store, std::int64_t session_id);

struct UploadsDeleted {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Deletes the uploaded files of one ended session, or of all ended sessions started
// more than `older_than_days` days ago: their file objects are marked deleted (in one
// transaction), the files no other text needs are removed. Counts only what is really
// gone; a file that could not be removed keeps its row. Running or paused sessions,
// neither argument, or negative days: {0, 0}.
Result<UploadsDeleted> uploads_delete(Store& store, const std::filesystem::path& media_dir,
                                      std::optional<std::int64_t> session_id,
                                      std::optional<std::int64_t> older_than_days,
                                      const upload::RemoveFile& remove = upload::remove_file);

// Exports the session's uploaded files (or one question's) into a new folder below
// `ziel`; see upload/export.hpp.
Result<upload::UploadsSaved> uploads_save(Store& store, const std::filesystem::path& media_dir,
                                          const std::filesystem::path& ziel, std::int64_t session_id,
                                          std::optional<std::int64_t> session_question_id, bool anonym,
                                          std::optional<std::string> lang);

}  // namespace hw::store
