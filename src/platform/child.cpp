/*
 * Starts programs through posix_spawnp, either waiting for their output or leaving them to run.
 * run_child() reads the output through a pipe, then waits for the exit, with one deadline over
 * both phases, and kills the process group when it passes. spawn_detached() leaves the waiting to
 * a thread. Small owner types release the pipe ends and the spawn settings on every return path.
 */
#include "platform/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace hw::platform {
namespace {

StartError start_error(int code) { return StartError{code, std::strerror(code)}; }

// The process's environment with `extra` set over it.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The "=" must follow the name directly, so setting PATH replaces "PATH=..." but leaves
    // "PATHEXT=..." alone.
    bool replaced = false;
    for (const auto& [k, v] : extra)
      if (entry.size() > k.size() && entry.starts_with(k) && entry[k.size()] == '=') replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// Builds the null-terminated array that the spawn call expects. The pointers lead into the strings
// of `v`, which must stay alive and unchanged until the call has returned.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The file actions and attributes of one spawn, released at the end of the scope.
struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same actions and attributes twice.
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
};

struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 keeps the destructor from closing the number again, which by then may belong
    // to another open file.
    fd = -1;
  }
};

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<ChildResult, StartError> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return std::unexpected(start_error(EINVAL));
  int p[2];
  // Close-on-exec keeps the pipe out of other children started at the same time; a write end held
  // there would delay the end of output. The copy made by dup2 for the child's descriptor 1 does
  // not carry the flag.
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(start_error(errno));
  Fd read_end{p[0]}, write_end{p[1]};

  Spawn s;
  if (options.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&s.actions, options.stdin_fd, 0);
  else posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  // A group of its own, so that the time limit also ends what the child started.
  posix_spawnattr_setpgroup(&s.attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  // Without these flags the group, mask and default signals set above would have no effect.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  auto argp = pointers(args);
  auto env = environment(options.env);
  auto envp = pointers(env);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself; errno is not the place to look.
  if (int rc = ::posix_spawnp(&pid, args[0].c_str(), &s.actions, &s.attr, argp.data(), envp.data()); rc != 0)
    return std::unexpected(start_error(rc));
  // As long as this process held the write end too, read() would never report the end, and each
  // run would last until the deadline.
  write_end.close();

  ChildResult out;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[16384];
  for (;;) {
    // The cast drops fractions, so less than one millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      break;
    }
    pollfd pfd{read_end.fd, POLLIN, 0};
    // The cap keeps the value within int. A limit of one hour, 3,600,000 ms, is simply waited out
    // in up to four rounds.
    const int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    const ssize_t got = ::read(read_end.fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;  // the child (and whatever it started) closed its output
    // The inner min keeps the subtraction from going below zero. With 4,194,000 of 4,194,304 bytes
    // stored, a full read of 16,384 adds 304. Reading goes on after that so that the child does
    // not block on a full pipe.
    const std::size_t room = options.max_output - std::min(options.max_output, out.out.size());
    out.out.append(buf, std::min(room, static_cast<std::size_t>(got)));
  }
  int status = 0;
  // A child that closed its output may still run: it gets the rest of its time.
  while (!out.timed_out) {
    // WNOHANG returns 0 while the child runs; the loop then looks again every 5 ms until the
    // deadline.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (r == 0 && std::chrono::steady_clock::now() >= deadline) out.timed_out = true;
    if (r == 0 && !out.timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // On this path the child has not been reaped, so its number cannot have been reused and the
  // negative pid still names its group.
  if (out.timed_out) {
    ::kill(-pid, SIGKILL);
    reap(pid, &status);
  }
  // A child that had exited by itself while something it started held the output open keeps its
  // exit code here, even with timed_out set.
  out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::expected<void, StartError> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(start_error(EINVAL));
  Spawn s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  // A session of its own detaches the program from this process's terminal and its signals.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = argv;
  auto argp = pointers(args);
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, args[0].c_str(), &s.actions, &s.attr, argp.data(), environ); rc != 0)
    return std::unexpected(start_error(rc));
  // An ended child stays a zombie until someone waits for it. The thread holds just a copy of the
  // pid, so it can outlive this call.
  std::thread([pid] {
    int status = 0;
    reap(pid, &status);
  }).detach();
  return {};
}

}  // namespace hw::platform
