// The shell of a run without a display: the runtime, the command table and its
// dispatcher, the loopback bridge and the virtual windows, all in one object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "error.hpp"

namespace hw::store {
class Store;
}

namespace hw::commands {
class States;
}

namespace hw::shell {

class Windows;

class Headless {
 public:
  // Builds the configuration, creates the declared windows (only `cockpit` visible),
  // registers the shared states (the store among them) and starts serving the bridge on
  // a small pool of worker threads. Fails when the bridge cannot listen. `more_states`
  // registers the application's own shared states; the bridge is the `live::EventSink`.
  static Result<std::unique_ptr<Headless>> start(std::shared_ptr<store::Store> store,
                                                 std::function<void(commands::States&)> more_states = {});
  // Stops the runtime; calls still running are not answered.
  ~Headless();

  // "http://127.0.0.1:<port>/#token=<token>"
  std::string cockpit_url() const;
  Windows& windows();

  struct Impl;

 private:
  explicit Headless(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hw::shell
