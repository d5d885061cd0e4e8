// Child processes, the one way the process starts other programs: always an
// argument vector (no shell ever parses a command line), the program looked up on
// PATH, standard input from /dev/null unless a file is handed over, and every
// child reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace hw::platform {

struct ChildOptions {
  // From the start until the child's process group is killed.
  std::chrono::milliseconds timeout{10'000};
  // Set in the child's environment on top of the process's own.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output beyond this is read and dropped.
  std::size_t max_output = 4u << 20;
  // An open file the child reads as its standard input (from where it stands);
  // -1 gives it /dev/null.
  int stdin_fd = -1;
};

struct ChildResult {
  std::string out;          // standard output as bytes (standard error is discarded)
  int exit_status = -1;     // the exit code; -1 when a signal ended it
  bool timed_out = false;   // killed at the time limit
};

// Why a child could not be started: the system's error number and its text.
struct StartError {
  int code = 0;
  std::string text;
};

// Runs `argv` and waits for it, at most `timeout`; a child still running then is
// killed with its process group and reaped. Fails only when it cannot be started
// (`argv` empty included). Thread-safe; blocks the calling thread.
std::expected<ChildResult, StartError> run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts `argv` in a session of its own with standard input, output and error on
// /dev/null and returns at once; a background thread reaps it when it ends. Fails
// with the system's error when the program cannot be started.
std::expected<void, StartError> spawn_detached(const std::vector<std::string>& argv);

}  // namespace hw::platform
