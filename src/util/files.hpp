// Writing a file so that readers see either the old or the complete new one, and the
// renamed file survives a crash.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace hw::util {

// Writes `bytes` to a temporary file beside `target`, flushes it to disk, renames it
// over `target` and flushes the folder. On failure the temporary file is removed,
// `target` is unchanged, and the error is returned (empty on success).
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Copies the file `source` to `target` the same way as write_file_atomic, streaming.
std::error_code copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// A fresh temporary name beside `target` ("<target>.tmp-<pid>-<n>"), the form that
// remove_stale_temp_files recognises. The first time per process that a folder is named,
// the stale temporary files there older than an hour go (those of a killed export).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Flushes the file `temp` (written completely), renames it over `target` and flushes
// the folder. On failure `temp` is removed and the error returned.
std::error_code commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Removes the temporary files ("*.tmp-<pid>-<n>", and SQLite's "-journal", "-wal" and
// "-shm" files beside one) in `dir` whose writing process is no
// longer running: what a crash mid-write left behind. Returns how many were removed;
// a missing folder or a file that cannot be removed is skipped. With `older_than`, a file
// changed more recently stays: in a shared folder it may be another computer's, whose
// process cannot be asked.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir,
                                    std::chrono::seconds older_than = std::chrono::seconds(0));

}  // namespace hw::util
