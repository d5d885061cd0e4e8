// A file's bytes as the tests read back what was written ("" when it cannot be read), and
// files of the media folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "util/sha256.hpp"

namespace hw::test {

// A file as the media folder holds it: named by its content's SHA-256, its bytes of the
// kind its extension says (a PNG's signature here; nothing checks more of an image).
struct MediaFile {
  std::string bytes;
  std::string name;
};
inline MediaFile png_file(std::string_view tag) {
  std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(tag);
  return {bytes, util::sha256_hex(bytes) + ".png"};
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace hw::test
