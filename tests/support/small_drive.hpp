// A full drive without touching the machine's: the work runs in a child process whose
// private mount namespace puts a small tmpfs over one folder, and reports in text
// through a pipe (the child's memory and mounts end with it).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace hw::test {

// Runs `work()` (returning std::string) in a child that sees `folder` as a fresh tmpfs of
// `size` (mount's form, e.g. "16k", "8m") and gives back its text. nullopt when this
// machine allows no mount namespace, so the caller skips. A child that ends without
// reporting gives a text that says so, never the empty text a work may return.
template <class Work>
std::optional<std::string> on_small_drive(const std::filesystem::path& folder, const std::string& size, Work&& work) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(out[0]);
    auto say = [&](const std::string& s) { (void)!::write(out[1], s.data(), s.size()); };
    const std::string options = "size=" + size;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      say("skip");
      ::_exit(0);
    }
    say("ran\n" + work());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got == "skip") return std::nullopt;
  if (!got.starts_with("ran\n")) return "the child ended without a report (status " + std::to_string(status) + ")";
  return got.substr(4);
}

// Writes `file` until its drive takes no byte more (blocks, then single sectors).
inline void fill_up(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (const std::size_t size : {std::size_t{1} << 16, std::size_t{512}}) {
    const std::string block(size, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace hw::test
