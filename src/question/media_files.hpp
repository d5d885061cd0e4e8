// The files of the media folder: the images of texts and the uploads of answers, each stored
// under the SHA-256 of its content ("<64 hex>.<extension>"). What such a name looks like,
// and whether bytes are of the kind a name's extension says: the one check of every file
// that enters the folder (uploads, images a page adds, exchange files, merges, data folders).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "question/upload_types.hpp"

namespace hw::question {

// The image types of texts, beside the kinds of uploads.
inline constexpr std::array<FileType, 5> IMAGE_TYPES = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

// True only for the stored form: 64 lower-case hex digits, a point and an extension of
// the image types or the upload kinds.
bool is_stored_media_name(std::string_view name);

// True when `bytes` look like a file of the kind `extension` (magic bytes; for the text
// kinds: no zero byte; for "svg": XML text whose first element is <svg>). False for an
// extension that is neither an image type nor an upload kind.
bool content_matches(std::string_view extension, std::string_view bytes);

// content_matches over bytes that come in pieces: the text kinds look at every piece, the
// others at the first kSniffHead bytes (an SVG's first element must begin within them).
class KindCheck {
 public:
  static constexpr std::size_t kSniffHead = 4096;
  explicit KindCheck(std::string_view extension);
  void add(std::string_view piece);
  bool fits() const;

 private:
  std::string ext_;
  bool text_ = false;
  bool zero_byte_ = false;
  std::string head_;
};

// Whether the file at `path`, read in pieces, may stand in the media folder as `name`: the
// name is the stored form, the content's SHA-256 is its stem and the bytes are of the
// name's kind. A file that cannot be read does not.
bool file_fits_name(const std::filesystem::path& path, std::string_view name);

}  // namespace hw::question
