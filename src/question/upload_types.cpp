/*
 * Scans the table in order and returns the first exact match, else none.
 */
#include "question/upload_types.hpp"

namespace hw::question {

std::optional<std::string_view> mime_for_extension(std::string_view extension) {
  for (const auto& t : UPLOAD_TYPES)
    if (t.extension == extension) return t.mime;
  return std::nullopt;
}

}  // namespace hw::question
