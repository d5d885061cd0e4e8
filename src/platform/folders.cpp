/*
 * Derives the data paths from environment variables in a fixed order of precedence; media_dir
 * builds on app_data_dir and passes its failure on.
 */
#include "platform/folders.hpp"

#include <cstdlib>

#include "i18n.hpp"

namespace hw::platform {
namespace {

constexpr const char* kAppId = "com.vandrell.hallwerk";

// An empty variable counts as unset, so callers need only a null test.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  // Taken as given, even when relative, and without kAppId appended.
  if (const char* dir = env("HALLWERK_APP_DIR")) return std::filesystem::path(dir);
  if (const char* xdg = env("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppId;
  }
  if (const char* home = env("HOME")) return std::filesystem::path(home) / ".local" / "share" / kAppId;
  return fail(invalid_tr("App-Datenverzeichnis unbekannt", "App data directory unknown"));
}

Result<std::filesystem::path> media_dir() {
  HW_TRY(dir, app_data_dir());
  return dir / "media";
}

}  // namespace hw::platform
