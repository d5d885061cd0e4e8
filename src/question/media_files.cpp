/*
 * Checks that a media file's name, content hash and kind of content belong together.
 * file_fits_name tests the form of the name first, then reads the file once and feeds each piece
 * to both the hash and a KindCheck; the verdict falls after the last piece. KindCheck rests on
 * content_matches, but keeps just the head of the stream, or for text kinds a flag, so memory
 * stays bounded for large files.
 */
#include "question/media_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/sha256.hpp"

namespace hw::question {
namespace {

bool starts_with_bytes(std::string_view bytes, std::size_t at, std::string_view magic) {
  // The size test also guards substr, which throws when `at` lies beyond the end.
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// After a byte order mark, white space, the XML declaration, comments and a document type
// (without an internal subset), the first element is <svg>; no zero byte on the way.
bool looks_like_svg(std::string_view b) {
  // This also turns away UTF-16 text, where the ASCII characters carry a zero byte.
  if (b.find('\0') != std::string_view::npos) return false;
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  // Moves b behind the next `end` marker; when there is none, b becomes empty and the caller gives
  // up.
  auto skip_past = [&](std::string_view end) {
    const auto at = b.find(end);
    b = at == std::string_view::npos ? std::string_view() : b.substr(at + end.size());
    return at != std::string_view::npos;
  };
  // Each round drops white space and then one construct before the root element. Every branch that
  // continues shortens b, so the loop ends.
  for (;;) {
    while (!b.empty() && (b[0] == ' ' || b[0] == '\t' || b[0] == '\r' || b[0] == '\n')) b.remove_prefix(1);
    if (b.starts_with("<?xml")) {
      if (!skip_past("?>")) return false;
    } else if (b.starts_with("<!--")) {
      if (!skip_past("-->")) return false;
    } else if (b.starts_with("<!DOCTYPE")) {
      // An internal subset may hold '>' characters of its own, so the first '>' ends the document
      // type just when no '[' stands before it.
      const auto end = b.find('>');
      if (end == std::string_view::npos || b.substr(0, end).find('[') != std::string_view::npos) return false;
      b.remove_prefix(end + 1);
    } else {
      break;
    }
  }
  // The character after the name is tested so that "<svgfoo>" does not pass; the size test guards
  // b[4].
  return b.starts_with("<svg") && b.size() > 4 && (b[4] == '>' || b[4] == '/' || b[4] == ' ' || b[4] == '\t' ||
                                                  b[4] == '\r' || b[4] == '\n');
}

}  // namespace

bool is_stored_media_name(std::string_view name) {
  // 64 digits, the point and at least one character of extension make 66; callers may then take
  // substr(65) without a range check.
  if (name.size() < 66 || name[64] != '.') return false;
  if (!std::all_of(name.begin(), name.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  const std::string_view ext = name.substr(65);
  for (const auto& t : IMAGE_TYPES)
    if (t.extension == ext) return true;
  return mime_for_extension(ext).has_value();
}

bool content_matches(std::string_view ext, std::string_view bytes) {
  using namespace std::string_view_literals;
  const std::size_t n = bytes.size();
  if (ext == "jpg") return starts_with_bytes(bytes, 0, "\xFF\xD8\xFF"sv);
  if (ext == "png") return starts_with_bytes(bytes, 0, "\x89PNG"sv);
  // Bytes 4 to 7 hold the RIFF length, which differs per file and is not compared.
  if (ext == "webp") return n > 12 && starts_with_bytes(bytes, 0, "RIFF"sv) && starts_with_bytes(bytes, 8, "WEBP"sv);
  if (ext == "gif") return starts_with_bytes(bytes, 0, "GIF8"sv);
  if (ext == "heic") return n > 12 && starts_with_bytes(bytes, 4, "ftyp"sv);
  if (ext == "pdf") return starts_with_bytes(bytes, 0, "%PDF-"sv);
  if (ext == "txt" || ext == "csv" || ext == "md") return bytes.find('\0') == std::string_view::npos;
  // The office formats are ZIP archives too, so one signature serves them all and they are not
  // told apart.
  if (ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "odt" || ext == "ods" || ext == "odp" || ext == "zip")
    return starts_with_bytes(bytes, 0, "PK\x03\x04"sv);
  if (ext == "svg") return looks_like_svg(bytes);
  return false;
}

// A single space serves as the probe for text kinds: it matches no signature and no SVG, but has
// no zero byte. A text kind added to content_matches is thus recognised here without a change.
KindCheck::KindCheck(std::string_view extension) : ext_(extension), text_(content_matches(extension, " ")) {}

void KindCheck::add(std::string_view piece) {
  // Takes just what is still lacking: with 4000 bytes held, 96 more come from the next piece.
  if (head_.size() < kSniffHead) head_.append(piece.substr(0, kSniffHead - head_.size()));
  if (text_ && !zero_byte_ && piece.find('\0') != std::string_view::npos) zero_byte_ = true;
}

// With no bytes added, a text kind fits and the others do not.
bool KindCheck::fits() const { return text_ ? !zero_byte_ : content_matches(ext_, head_); }

bool file_fits_name(const std::filesystem::path& path, std::string_view name) {
  if (!is_stored_media_name(name)) return false;
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  util::Sha256Stream hash;
  KindCheck kind(name.substr(65));
  std::string buf(64 * 1024, '\0');
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count is a read error and fails the file, whatever
      // was hashed so far.
      ok = n == 0;
      break;
    }
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    hash.update(piece);
    kind.add(piece);
  }
  ::close(fd);
  return ok && kind.fits() && hash.hex() == name.substr(0, 64);
}

}  // namespace hw::question
