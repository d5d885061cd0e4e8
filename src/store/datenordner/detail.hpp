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

}  // namespace hw::store::datenordner::detail
