// Writing a file so that readers see either the old or the complete new one.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace hw::util {

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`. On failure the temporary file is removed, `target`
// is unchanged, and the error is returned (empty on success).
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace hw::util
