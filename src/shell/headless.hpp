// The shell of a run without a display: the shared core with virtual windows.
#pragma once

#include <memory>
#include <string>

#include "error.hpp"
#include "shell/core.hpp"

namespace hw::commands {
class States;
}

namespace hw::shell {

class Windows;

class Headless {
 public:
  // Builds the configuration, creates the declared windows (only `cockpit` visible),
  // registers the shared states and starts serving the bridge. Fails when the bridge
  // cannot listen.
  static Result<std::unique_ptr<Headless>> start(CoreStates states);
  ~Headless();

  // "http://127.0.0.1:<port>/#token=<token>"
  std::string cockpit_url() const;
  Windows& windows();
  WindowHost& host();
  // The command states, for what set-up registers after the bridge serves.
  commands::States& states();

  struct Impl;

 private:
  explicit Headless(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hw::shell
