// Writing a file so that readers see either the old or the complete new one, and the
// renamed file survives a crash.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace hw::util {

// Writes `bytes` to a temporary file beside `target`, flushes it to disk, renames it
// over `target` and flushes the folder. On failure the temporary file is removed,
// `target` is unchanged, and the error is returned (empty on success).
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Copies the file `source` to `target` the same way as write_file_atomic, streaming.
std::error_code copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// Database files hold names and personal codes: readable and writable by the user only.
// `p` is created empty with mode 0600 when missing (so SQLite, which gives its WAL and
// shared-memory files the database's mode, writes into it), else its mode is set to 0600
// and its content kept.
std::error_code make_private(const std::filesystem::path& p);
// `target` replaced by a copy of `source` that is the user's only from its first byte.
std::error_code copy_file_private(const std::filesystem::path& source, const std::filesystem::path& target);

// A fresh temporary name beside `target` ("<target>.tmp-<pid>-<n>"), the form that
// remove_stale_temp_files recognises. The first time per process that a folder is named,
// the stale temporary files there older than an hour go (those of a killed export).
// Once a record is set, each name is also added to it (one line), so that the next start
// finds the temporaries of an export that a kill cut off, in whatever folder they are.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// The record temp_path_for writes its names to from now on (a file in the application
// folder). Call once at start, after remove_recorded_temp_files.
void set_temp_record(const std::filesystem::path& record);

// Removes the temporary files the record names (with SQLite's files beside them) whose
// writing process is no longer running, then rewrites the record with the names still in
// use. Only names of the temp_path_for form are touched; returns how many files went.
std::size_t remove_recorded_temp_files(const std::filesystem::path& record);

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

// A file the user chose, open for reading: a descriptor that closes with it.
class ReadFile {
 public:
  ReadFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ReadFile(ReadFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  ReadFile& operator=(ReadFile&&) = delete;
  ~ReadFile();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Gives the descriptor away (to a reader that closes it).
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens `path` for reading only when it is a regular file: a named pipe, a device or a
// socket would hold the reader for ever, so it is opened without waiting and refused
// (std::errc::invalid_argument; a folder gives is_a_directory) before any read.
std::expected<ReadFile, std::error_code> open_regular_file(const std::filesystem::path& path);
// What a refusal of open_regular_file says to the user.
std::string error_text(std::error_code ec);

}  // namespace hw::util
