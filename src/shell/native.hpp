// The native shell: GTK windows with WebKit web views for the declared windows, loading
// the pages from the application scheme and calling the same dispatcher as the loopback
// bridge. Only this header is seen by the rest of the process; the GTK and WebKit
// includes stay in native.cpp, the module hallwerk-native.so beside the program, which
// open() loads. A build without those packages has no native shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/config.hpp"
#include "shell/core.hpp"

namespace hw::shell {

// Whether this build carries the native shell.
bool native_shell_built();

// Set-up's answer: the states for the core, or an exit code with the message to show
// in a message box first (empty: none).
using NativeSetup = std::function<std::expected<CoreStates, std::pair<int, std::string>>()>;

class NativeShell {
 public:
  // Opens the display; none without one, in a build without the native shell, or when
  // the module cannot be loaded (then the reason goes to the log).
  static std::unique_ptr<NativeShell> open();
  virtual ~NativeShell() = default;

  // Runs the main loop on this thread. `setup` runs once when the loop is ready and before
  // any window exists; then the core starts, the windows of `ctx` are created in their
  // order and `ready` is called with the windows. Closing the cockpit calls
  // `exit_requested` and ends the loop with code 0. Returns the exit code once the loop
  // has ended and the core is stopped (queued commands have run).
  virtual int run(const AppContext& ctx, NativeSetup setup, std::function<void(WindowHost&)> ready,
                  std::function<void()> exit_requested) = 0;
  // The bridge's address for outside tools, once the core runs.
  virtual std::string cockpit_url() = 0;
};

}  // namespace hw::shell
