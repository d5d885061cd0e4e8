// What both shells share: the runtime, the command table and its dispatcher, the shared
// states and the loopback bridge. The native shell and the headless one each add their
// windows as the WindowHost.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/dispatch.hpp"
#include "error.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/host.hpp"

namespace hw::store {
class Store;
}

namespace hw::shell {

// A file dialog's answer when the process has none to show (no display): the page then
// uses the browser's own picker and downloads.
inline constexpr std::string_view kNoDialogs = R"({"noDialog":true})";

class GeoeffneteDateien;
class Overlay;
struct Paths;

// The states set-up registers, in its order; `more` registers what later subsystems add.
struct CoreStates {
  std::shared_ptr<GeoeffneteDateien> st;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<Paths> paths;
  std::shared_ptr<Overlay> ov;
  std::function<void(commands::States&)> more;
  // Set-up still to run once the bridge serves and the windows exist (a long open of the
  // store): the native shell runs it on a thread of its own; what it answers registers
  // the states it made, run on the main loop (while the core still exists) before
  // `ready`. A failure (exit code and text) ends the loop.
  using Register = std::function<void(commands::States&)>;
  std::function<std::expected<Register, std::pair<int, std::string>>()> rest;
};

class Core {
 public:
  // Builds the table (with the shell's own commands), registers the states and the host
  // (as `app`), starts the bridge and a small pool of workers. Borrows `ctx` and `host`,
  // which must outlive the core. Fails when the bridge cannot listen.
  static Result<std::unique_ptr<Core>> start(const AppContext& ctx, WindowHost& host, CoreStates states);
  // Stops the runtime; calls still running are not answered.
  ~Core();

  commands::Dispatcher& dispatcher();
  Bridge& bridge();
  commands::States& states();
  // The bridge's built-in commands ("plugin:..."), also answered for native pages.
  std::optional<commands::Answer> builtin(std::string_view name, std::string_view window, const commands::Payload& p);

  struct Impl;

 private:
  explicit Core(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hw::shell
