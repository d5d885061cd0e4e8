// Start-up, set-up and exit of the application process.
#pragma once

#include <filesystem>
#include <memory>

#include "error.hpp"

namespace hw::store {
class Store;
}

namespace hw::live {
class SessionManager;
}

namespace hw::app {

// The application data directory: $HALLWERK_APP_DIR when set, else
// $XDG_DATA_HOME/com.vandrell.hallwerk (an unset, empty or relative XDG_DATA_HOME counts
// as ~/.local/share). Fails with `invalid` "App-Datenverzeichnis unbekannt" when neither
// that nor $HOME is known. Reads the environment only; creates nothing.
Result<std::filesystem::path> app_data_dir();

// What the set-up step builds and the rest of the process shares.
struct AppState {
  std::filesystem::path app_dir;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<live::SessionManager> sessions;
};

// The set-up step: interface language, application data directory (created), the store
// on "hallwerk.db" in it, start-up upkeep. On failure returns the text to show after
// "Datenbank konnte nicht geöffnet werden: " (or its English form).
std::expected<AppState, std::string> setup_app();

// At exit: a running session ended (its answers stored), then the store's final checkpoint.
void exit_handler(AppState& state);

// Runs the application until SIGINT or SIGTERM; returns the process exit code (0, or 1
// when the store cannot be opened, with the message on standard error).
int run(int argc, char** argv);

}  // namespace hw::app
