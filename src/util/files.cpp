/*
 * Writes, copies and opens files through POSIX descriptors, so that a target is replaced in one
 * step. An atomic writer takes a name from temp_path_for, fills that file and passes it to
 * commit_temp_file, which flushes and renames it. The name carries the writer's process id, and
 * both cleaners delete a temporary only once that process is gone. The record path is shared
 * between threads under record_mutex. remove_recorded_temp_files belongs before set_temp_record,
 * because names appended between its read and its rename would be lost.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cerrno>
#include <charconv>
#include <string>

#include "i18n.hpp"
#include "util/decimal.hpp"

namespace hw::util {
namespace {

// Call this directly after the failing call: a close or unlink in between may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// write may take only part of the buffer, so this loops: if 60 of 100 bytes go out, p moves on by
// 60 and 40 are left.
std::error_code write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal that arrived before any byte was written is no failure; the same piece is tried
      // again.
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The folder entry of a rename is only durable once the folder itself is flushed.
std::error_code sync_dir(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which here means the current folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

// The process id in a name ending in ".tmp-<pid>-<n>", or 0. SQLite's files beside a
// temporary database ("-journal", "-wal", "-shm") count as part of it.
long temp_owner(std::string_view name) {
  const auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos) return 0;
  // From "a.db.tmp-812-3-wal" this leaves "812-3-wal", then "812-3" without the side suffix, and
  // the result is 812.
  std::string_view rest = name.substr(at + 5);
  for (std::string_view side : {"-journal", "-wal", "-shm"}) {
    if (rest.ends_with(side)) {
      rest.remove_suffix(side.size());
      break;
    }
  }
  const auto dash = rest.find('-');
  // Both numbers must be there: "-3" and "812-" give 0.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  if (rest.find_first_not_of("0123456789-") != std::string_view::npos || rest.find('-', dash + 1) != rest.npos) {
    return 0;
  }
  long pid = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // A run of digits too large for long makes from_chars fail and gives 0 as well, which the
  // callers skip.
  return ec == std::errc() && p == rest.data() + dash ? pid : 0;
}

std::mutex record_mutex;
std::filesystem::path temp_record;  // guarded by record_mutex

void add_to_record(const std::filesystem::path& temp) {
  std::lock_guard lock(record_mutex);
  if (temp_record.empty()) return;
  const int fd = ::open(temp_record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the hour-old sweep of the folder still finds it
  // Absolute, because the next start may run in another working folder.
  std::string line = std::filesystem::absolute(temp).native();
  line += '\n';
  (void)write_all(fd, line.data(), line.size());
  ::close(fd);
}

// Only ESRCH proves that the process is gone. EPERM means it exists under another user, so its
// file must stay.
bool writer_ended(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

void set_temp_record(const std::filesystem::path& record) {
  std::lock_guard lock(record_mutex);
  temp_record = record;
}

std::size_t remove_recorded_temp_files(const std::filesystem::path& record) {
  std::string text;
  {
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1 << 14];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  std::size_t removed = 0;
  std::string kept;
  std::set<std::string> seen;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // A name listed twice is handled once, so it is neither kept nor removed a second time.
    if (line.empty() || !seen.insert(line).second) continue;
    const std::filesystem::path temp(line);
    const long pid = temp_owner(temp.filename().native());
    // A line of any other form drops out of the record, and the file it names is not touched.
    if (pid <= 0) continue;
    std::error_code ec;
    if (!writer_ended(pid)) {
      // A live writer's name is kept only while its file exists; one already renamed into place
      // needs no cleaning.
      if (std::filesystem::exists(temp, ec)) kept += line + "\n";
      continue;
    }
    // The empty suffix stands for the temporary itself. A missing side file makes remove return
    // false and is not counted.
    for (const char* side : {"", "-journal", "-wal", "-shm"}) {
      std::filesystem::path p = temp;
      p += side;
      if (std::filesystem::remove(p, ec)) ++removed;
    }
  }
  (void)write_file_atomic(record, kept);
  return removed;
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  static std::mutex cleaned_mutex;
  static std::set<std::filesystem::path> cleaned;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  bool first = false;
  {
    std::lock_guard lock(cleaned_mutex);
    // insert tells whether this folder is new. The sweep runs after the lock is released, so other
    // threads need not wait for it.
    first = cleaned.insert(folder).second;
  }
  if (first) remove_stale_temp_files(folder, std::chrono::hours(1));
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = target;
  // The counter is shared by the whole process, so two threads writing the same target get
  // different names, such as "a.csv.tmp-812-0" and "a.csv.tmp-812-1".
  temp += ".tmp-" + decimal(static_cast<long>(::getpid())) + "-" + decimal(counter.fetch_add(1));
  // Recorded before the caller creates the file, so a kill right after creation still leaves a
  // name to find.
  add_to_record(temp);
  return temp;
}

std::error_code commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
  std::error_code ec;
  // A read-only descriptor is enough: fsync flushes the file's data, whichever descriptor wrote
  // it.
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = last_error();
  } else {
    if (::fsync(fd) != 0) ec = last_error();
    ::close(fd);
  }
  // The rename comes after the flush; the other way round, a crash could leave the target's name
  // on incomplete data.
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  return sync_dir(target.parent_path());
}

std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  const auto temp = temp_path_for(target);
  // O_EXCL makes an existing file of this name an error instead of overwriting it.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, bytes.data(), bytes.size());
  // close can report a delayed write error; an earlier error takes precedence.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  return commit_temp_file(temp, target);
}

std::error_code make_private(const std::filesystem::path& p) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from waiting on a named pipe without a reader.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return last_error();
  std::error_code ec;
  // The mode given to open counts only for a new file, so an existing one is changed here.
  if (::fchmod(fd, 0600) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

std::error_code copy_file_private(const std::filesystem::path& source, const std::filesystem::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return last_error();
  // The mode is narrowed before the first byte is copied. make_private keeps old content, hence
  // O_TRUNC in the second open.
  std::error_code ec = make_private(target);
  const int out = ec ? -1 : ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (!ec && out < 0) ec = last_error();
  char buf[1 << 16];
  while (!ec) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ec = last_error();
    if (n <= 0) break;
    ec = write_all(out, buf, static_cast<std::size_t>(n));
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && !ec) ec = last_error();
  return ec;
}

std::error_code copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  // The source is opened first, so a missing one leaves no temporary name behind in the record.
  if (in < 0) return last_error();
  const auto temp = temp_path_for(target);
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    auto ec = last_error();
    ::close(in);
    return ec;
  }
  std::error_code ec;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    if (n == 0) break;
    if ((ec = write_all(out, buf, static_cast<std::size_t>(n)))) break;
  }
  ::close(in);
  if (::close(out) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  return commit_temp_file(temp, target);
}

std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds older_than) {
  std::size_t removed = 0;
  std::error_code ec;
  const auto limit = std::filesystem::file_time_type::clock::now() - older_than;
  // The error_code overloads end the loop on a missing or unreadable folder instead of throwing.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = temp_owner(it->path().filename().native());
    if (pid <= 0) continue;
    if (older_than.count() > 0) {
      std::error_code te;
      const auto changed = it->last_write_time(te);
      // When an age is asked for, a file whose time cannot be read is kept.
      if (te || changed > limit) continue;
    }
    // A writer still running (another instance) is left alone; kill with signal 0 only probes.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code e;
    if (std::filesystem::remove(it->path(), e)) ++removed;
  }
  return removed;
}

ReadFile::~ReadFile() {
  // The descriptor is -1 after a move or release, and then there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<ReadFile, std::error_code> open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // From here on f owns the descriptor, so each early return closes it.
  ReadFile f(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Reads of a regular file never wait; the flag goes for the readers that expect it off.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  // release empties f, so the descriptor has one owner; the size is the one at the time of fstat.
  return ReadFile(f.release(), static_cast<std::uint64_t>(st.st_size));
}

std::string error_text(std::error_code ec) {
  // open_regular_file uses this code for pipes, devices and sockets, where the system's own text
  // would not help the user.
  if (ec == std::errc::invalid_argument)
    return std::string(i18n::tr("keine gewöhnliche Datei", "not a regular file"));
  return ec.message();
}

}  // namespace hw::util
