/*
 * Rebuilds the argument list from /proc, marks descriptors close-on-exec, flushes the output
 * streams and replaces the process image. If the exec fails the program runs on, with the marks
 * still set.
 */
#include "platform/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace hw::platform {

std::string restart_in_place() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : raw) {
    // Each argument ends with a zero byte, so "app\0\0-v\0" gives "app", "" and "-v"; empty
    // arguments keep their place.
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(cur);
  if (args.empty()) return "no command line";
  std::vector<char*> argv;
  // These pointers lead into args, which must not change before the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      // Skips "." and "..", the standard streams and the descriptor of this listing, which
      // closedir ends.
      if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
      const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
  }
  // Buffered output would be lost with the old process image.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv.data());
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace hw::platform
