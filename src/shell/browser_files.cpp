/*
 * Moves file contents between a page and the process through one temporary folder. `receive`
 * stores incoming bytes and returns their path, while `reserve` hands out a path with an id that
 * `take` later exchanges for the contents. The three hold the same mutex, because they share the
 * folder's path and the map of reservations.
 */
#include "shell/browser_files.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>
#include <openssl/rand.h>

namespace hw::shell {

namespace fs = std::filesystem;

namespace {

// Sixteen random bytes give 32 hex digits. A failing generator ends the process, so a predictable
// name is never handed out.
std::string file_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// The extension of `name` when it is short and plain (the importers tell formats by it).
std::string kept_extension(std::string_view name) {
  // Only the part after the last dot counts: "Slides.PDF" gives ".pdf" and "a.tar.gz" gives ".gz".
  // A single character that is no letter or digit, such as a slash, drops the whole extension.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext;
  for (char c : name.substr(dot + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext.empty() || ext.size() > 10 ? std::string() : "." + ext;
}

}  // namespace

BrowserFiles::~BrowserFiles() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Result<fs::path> BrowserFiles::folder() {
  if (!dir_.empty()) return dir_;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "hallwerk-XXXXXX").string();
  // mkdtemp writes the final name into `tmpl` itself. `dir_` is set only on success, so a later
  // call tries again.
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(AppError::invalid(std::string(std::strerror(errno))));
  dir_ = tmpl;
  return dir_;
}

Result<std::string> BrowserFiles::receive(std::string_view name, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  auto dir = folder();
  if (!dir) return std::unexpected(dir.error());
  fs::path path = *dir / (file_id() + kept_extension(name));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(AppError::invalid(std::string(std::strerror(errno))));
  std::size_t done = 0;
  // One write may take only part of the bytes, so `done` marks where the next one resumes.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied before close and remove, which can overwrite errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      std::error_code ec;
      fs::remove(path, ec);
      return fail(AppError::invalid(why));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path.string();
}

Result<BrowserFiles::Reserved> BrowserFiles::reserve(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto dir = folder();
  if (!dir) return std::unexpected(dir.error());
  Reserved r{file_id(), (*dir / (file_id() + kept_extension(name))).string()};
  reserved_.emplace(r.id, r.path);
  return r;
}

std::optional<std::string> BrowserFiles::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = reserved_.find(id);
  if (it == reserved_.end()) return std::nullopt;
  std::ifstream in(it->second, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  std::error_code ec;
  fs::remove(it->second, ec);
  // Erased last, since the removal above still reads the path through `it`.
  reserved_.erase(it);
  return bytes;
}

}  // namespace hw::shell
