// The kinds of file an answer may carry: canonical extension and MIME type. Questions
// name their allowed kinds from this table; the upload intake checks files against it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace hw::question {

struct FileType {
  std::string_view extension;  // canonical, lower case: the ending of every stored file
  std::string_view mime;
};

inline constexpr std::array<FileType, 16> UPLOAD_TYPES = {{
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"pdf", "application/pdf"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"md", "text/markdown"},
    {"zip", "application/zip"},
}};

// The kinds a question allows when it names none of its own.
inline constexpr std::array<std::string_view, 6> DEFAULT_UPLOAD_TYPES = {"jpg", "png", "webp", "gif", "heic", "pdf"};

// The MIME type of `extension` in UPLOAD_TYPES, or none. Exact comparison: "JPG" is unknown.
std::optional<std::string_view> mime_for_extension(std::string_view extension);

}  // namespace hw::question
