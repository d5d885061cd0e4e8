#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/core.h>

#include "log.hpp"
#include "text/text.hpp"

namespace hw::shell {
namespace fs = std::filesystem;

namespace {

// Open-file-description locks: held by the descriptor, not the process, so an exclusive
// lock turns into a shared one in one call and no other start can slip in between.
int set_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end, however long
  return fcntl(fd, F_OFD_SETLK, &fl);
}

bool would_block(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace

bool acquire_instance_lock(const fs::path& dir) {
  const fs::path path = dir / "hallwerk.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_line("Instanz-Sperre {}: nicht anlegbar ({}) — Aufräumen wie erste Instanz", path.string(),
               std::strerror(errno));
    return true;
  }
  bool first = true;
  bool holds = false;
  if (set_lock(fd, F_WRLCK) == 0) {
    holds = set_lock(fd, F_RDLCK) == 0;  // converts in place
  } else if (would_block(errno)) {
    first = false;
  } else {
    log_line("Instanz-Sperre {}: nicht sperrbar ({}) — Aufräumen wie erste Instanz", path.string(),
               std::strerror(errno));
  }
  if (!holds && set_lock(fd, F_RDLCK) != 0) {
    log_line("Instanz-Sperre {}: geteilte Sperre nicht gehalten ({})", path.string(), std::strerror(errno));
  }
  // The descriptor is never closed: closing it would drop the lock.
  return first;
}

std::vector<std::string> opened_files(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (!text::to_lower(a).ends_with(".hwx")) continue;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(a), ec)) out.push_back(a);
  }
  return out;
}

fs::path mailbox_dir(const fs::path& app_dir) { return app_dir / "postfach"; }

void post_to_mailbox(const fs::path& app_dir, const std::vector<std::string>& paths) {
  std::error_code ec;
  const fs::path box = mailbox_dir(app_dir);
  fs::create_directories(box, ec);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? "\n" : "") + paths[i];
  // A name already taken (two hand-overs within one millisecond) gets a counter; the
  // finished file is linked, never renamed, so it cannot replace another one.
  for (int n = 0; n < 100; ++n) {
    const std::string stem = n == 0 ? fmt::format("{}-{}", ms, ::getpid()) : fmt::format("{}-{}-{}", ms, ::getpid(), n);
    const fs::path tmp = box / (stem + ".tmp"), txt = box / (stem + ".txt");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const bool linked = ok && ::link(tmp.c_str(), txt.c_str()) == 0;
    const int err = errno;
    fs::remove(tmp, ec);
    if (linked || !ok || err != EEXIST) return;
  }
}

std::vector<std::string> collect_mailbox(const fs::path& app_dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(mailbox_dir(app_dir), ec), end; !ec && it != end; it.increment(ec)) {
    // A ".tmp" file is still being written by its sender.
    if (it->path().extension() == ".txt") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> listed;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) listed.push_back(line);
    }
    in.close();
    fs::remove(f, ec);
  }
  return opened_files(listed);
}

void GeoeffneteDateien::append(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> GeoeffneteDateien::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

}  // namespace hw::shell
