// Removing uploaded files: the retention run over ended sessions, which marks their
// file objects deleted, and the orphan removal of references nothing mentions.
//
// Both work in two steps so that no file is touched under the store's lock: the
// database step (under the lock, one savepoint, all or nothing) marks the objects and
// deletes the `uploads` rows of the references that go; after it, remove_files removes
// their files. A file that cannot be removed stays, and keep_rows puts its row back,
// so a reference is never dropped while its file is still there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "error.hpp"

namespace hw::store {
class Connection;
}

namespace hw::upload {

// A reference whose `uploads` row the database step deleted.
struct Doomed {
  std::string ref;
  std::uint64_t size = 0;  // as recorded in its first file object
  std::optional<std::string> created_at;  // of its row, to put it back; none without a row
};

// Retention: in the sessions chosen (`session_id` alone when given, else those
// started more than `older_than_days` days ago, days >= 0), ended and not paused,
// marks every live file object deleted and deletes the rows of those references
// that no other session's live object, trash entry, paused session, question,
// scenario or playlist mentions. Neither argument, or negative days: nothing. A
// database error rolls the whole step back. Run inside the store's lock.
Result<std::vector<Doomed>> mark_deleted(store::Connection& conn, std::optional<std::int64_t> session_id,
                                         std::optional<std::int64_t> older_than_days);

// Orphans: deletes the rows of the references in `uploads` that no answer, wall
// entry (marked or not), trash entry, paused session, question, scenario or playlist
// mentions. A database error rolls the whole step back. Run inside the store's lock.
Result<std::vector<Doomed>> take_orphans(store::Connection& conn);

// Removes one file; the error of a removal that failed (none when it was not there).
using RemoveFile = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_file(const std::filesystem::path& path);

struct Removed {
  std::uint64_t files = 0;  // references gone (their file removed, or it was not there)
  std::uint64_t bytes = 0;  // their sizes: the file's length where it was there
  std::vector<Doomed> kept;  // references whose file could not be removed
};

// After the database step, without the store's lock: removes the files of `doomed`
// (only stored-form references are looked up in `media_dir`) and takes the removed
// references out of the known set (a kept one stays known, with its file's length).
// Never fails; failures are in `kept`.
Removed remove_files(const std::filesystem::path& media_dir, std::span<const Doomed> doomed,
                     const RemoveFile& remove = remove_file);

// Puts back the `uploads` rows of files that stayed, with their first time. Run inside
// the store's lock.
Result<void> keep_rows(store::Connection& conn, std::span<const Doomed> kept);

}  // namespace hw::upload
