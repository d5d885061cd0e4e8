// The user's downloads folder, where packages to be mailed are put.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace hw::platform {

// XDG_DOWNLOAD_DIR of the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs), "$HOME/" expanded; without an entry $HOME/Downloads. None
// when $HOME is unknown. Reads only; creates nothing.
std::optional<std::filesystem::path> downloads_dir();

// The value of one `XDG_DOWNLOAD_DIR="..."` line of a user-dirs file's text, with "$HOME"
// replaced by `home`; none when the text has no absolute entry.
std::optional<std::filesystem::path> parse_download_dir(std::string_view user_dirs, const std::filesystem::path& home);

}  // namespace hw::platform
