// Small file helpers the data folder's units share.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace hw::store::datenordner::detail {

namespace fs = std::filesystem;

inline bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
inline bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
inline bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}
// Flushes a written file to disk before it is renamed onto its name; the error's text
// or empty.
std::string sync_file(const fs::path& p);
// Removes what a save cut short left in F: "hallwerk.db.neu" and SQLite's files beside it.
// Only for the holder of F's lock, whose saves alone write there.
void remove_partial_save(const fs::path& F);
// Takes back what a set-up of the empty folder F wrote before its first save was complete:
// the partial database with SQLite's files beside it, the lock, the readme, and their
// temporary files. Images copied in stay (a later set-up copies only what F lacks).
void undo_setup(const fs::path& F);
// The user's words for a set-up whose first save failed.
std::string setup_failed(const std::string& why);

}  // namespace hw::store::datenordner::detail
