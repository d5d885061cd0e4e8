/*
 * Tries the candidates for the resource folder in a fixed order and returns the first that
 * qualifies. The lookups report through std::error_code, so a failed one moves the search on
 * instead of throwing.
 */
#include "app/resources.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace hw::app {

Result<std::filesystem::path> resource_dir() {
  // An empty value counts as unset.
  if (const char* dir = std::getenv("HALLWERK_RESOURCE_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // A binary at /opt/hw/hallwerk gives /opt/hw/share/hallwerk.
    auto beside = exe.parent_path() / "share" / "hallwerk";
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
#ifdef HW_BUILD_RESOURCE_DIR
  // Test binaries and tools run from elsewhere in the build tree.
  if (std::filesystem::path built(HW_BUILD_RESOURCE_DIR); std::filesystem::is_directory(built, ec)) return built;
#endif
  return fail(AppError::invalid("no resource folder share/hallwerk beside " +
                                (exe.empty() ? std::string("the executable") : exe.string())));
}

}  // namespace hw::app
