// Where the program's resource files (the sample databases among them) live.
#pragma once

#include <filesystem>

#include "error.hpp"

namespace hw::app {

// The resource folder: $HALLWERK_RESOURCE_DIR when set (not checked), else
// "share/hallwerk" beside the running executable, else the build tree's folder of that
// name, each taken only when it is a directory. Fails with `invalid` and the reason
// (untranslated) when none is found. Reads the environment and the file system only.
Result<std::filesystem::path> resource_dir();

}  // namespace hw::app
