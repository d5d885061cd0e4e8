// Start-up, set-up and exit of the application process.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace hw::api {
struct Dienst;
}
namespace hw::live {
class SessionManager;
}

namespace hw::store {
class Store;
}
namespace hw::store::datenordner {
struct DatenordnerZustand;
}
namespace hw::commands {
class Anlauf;
class States;
}
namespace hw::shell {
class GeoeffneteDateien;
class Overlay;
class WindowHost;
struct Paths;
}  // namespace hw::shell

namespace hw::app {

// The application data directory: $HALLWERK_APP_DIR when set, else
// $XDG_DATA_HOME/com.vandrell.hallwerk (an unset, empty or relative XDG_DATA_HOME counts
// as ~/.local/share). Fails with `invalid` "App-Datenverzeichnis unbekannt" when neither
// that nor $HOME is known. Reads the environment only; creates nothing.
Result<std::filesystem::path> app_data_dir();

// What the set-up step builds and the rest of the process shares.
struct AppState {
  std::vector<std::string> args;  // the command line after the program path
  std::filesystem::path app_dir;
  bool first_instance = true;
  bool database_was_new = false;
  // A start-up problem the user hears of once the windows exist.
  std::optional<std::string> start_warning;
  std::shared_ptr<shell::GeoeffneteDateien> st;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<store::datenordner::DatenordnerZustand> ordner;
  std::shared_ptr<shell::Paths> paths;
  std::shared_ptr<shell::Overlay> ov;
  std::shared_ptr<live::SessionManager> sessions;
  std::shared_ptr<api::Dienst> api;
  // The command states once the shell made them: where the API's first start finds the runtime.
  commands::States* states = nullptr;
  // Shared states of later subsystems, registered in this order after `paths`.
  std::vector<std::function<void(commands::States&)>> more_states;
  // Run on the exit request and again at exit (a running session is ended there).
  std::vector<std::function<void()>> on_exit_requested;
  // Where the start stands while the store opens (set when the shell serves before it).
  std::shared_ptr<commands::Anlauf> anlauf;
  // The windows once the shell shows them; background threads wait for them.
  std::atomic<shell::WindowHost*> host{nullptr};
};

// How set-up ends early: the process exits with `code` (0 after handing files to the
// running instance, 1 when the database cannot be opened, 101 for any other failed step
// such as a data directory that cannot be created) after `message` (if any) was shown
// in a message box and written to standard error.
struct Stop {
  int code = 0;
  std::string message;
};

// One step of set-up, named so that its place in the order reads from the list.
struct SetupStep {
  const char* name;
  std::expected<void, Stop> (*run)(AppState&);
};
// The steps in their order.
const std::vector<SetupStep>& setup_steps();

// Runs every step in order; the first Stop ends set-up.
std::expected<void, Stop> setup_app(AppState& state);

// After the windows exist: titles, the overlay's click-through, the test hooks, and the
// message box of a migration backup that could not be written.
void after_windows(AppState& state, shell::WindowHost& host);

// On the exit request: the hooks of on_exit_requested.
void exit_requested(AppState& state);
// At exit, once the shell's runtime is stopped and queued commands have run: the hooks
// again, then the store's final checkpoint.
void exit_handler(AppState& state);

// The process: --mcp, else the desktop application (native windows when there is a
// display and the native shell is built, otherwise headless with the cockpit address on
// standard output). Returns the exit code.
int run(int argc, char** argv);

}  // namespace hw::app
