// Where the application keeps its files.
#pragma once

#include <filesystem>

#include "error.hpp"

namespace hw::platform {

// The application data directory: $HALLWERK_APP_DIR when set, else
// $XDG_DATA_HOME/com.vandrell.hallwerk (an unset, empty or relative XDG_DATA_HOME counts
// as ~/.local/share). Fails with `invalid` "App-Datenverzeichnis unbekannt" when neither
// that nor $HOME is known. Reads the environment only; creates nothing.
Result<std::filesystem::path> app_data_dir();

// The folder "media" in it (not created here).
Result<std::filesystem::path> media_dir();

}  // namespace hw::platform
