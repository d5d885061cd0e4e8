/*
 * Serves images to the pages and takes new ones in, all through the one folder that media_dir
 * derives from Paths on each call. A request runs from its path through resolve_ref and read_all
 * to a typed reply, and a failing step ends in the default reply. Both store functions reduce
 * their input to raw bytes and a MIME type for store_image.
 */
#include "shell/media_scheme.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "i18n.hpp"
#include "text/text.hpp"
#include "upload/media.hpp"
#include "util/base64.hpp"

namespace hw::shell {
namespace fs = std::filesystem;

Result<fs::path> media_dir(const Paths& p) {
  if (!p.app_dir)
    return fail(invalid_tr("App-Datenverzeichnis unbekannt", "App data directory unknown", p.app_dir.error().text()));
  return *p.app_dir / "media";
}

namespace {

std::optional<std::string> read_all(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// What is wrong with a text the strict decoder refused, for the user's message.
std::string base64_fault(std::string_view s) {
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Without '=' this is npos, so the whole text is held to the alphabet; after the first '=' only
  // more may follow. "ab=c" gives symbol 99, offset 3.
  const std::size_t pad_from = s.find('=');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool ok = i < pad_from ? in_alphabet(s[i]) : s[i] == '=';
    if (!ok) return fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(s[i])), i);
  }
  if (s.size() % 4 != 0) return "Invalid input length.";
  // Left for texts such as "A===", whose symbols and length pass both checks above.
  return "Invalid padding.";
}

}  // namespace

MediaResponse media_protocol(const Paths& p, std::string_view uri_path) {
  // "//a.png?v=1" becomes "a.png"; without '?' find gives npos and substr keeps everything.
  std::string_view name = uri_path.substr(0, uri_path.find('?'));
  while (name.starts_with('/')) name.remove_prefix(1);
  auto dir = media_dir(p);
  if (!dir) return {};
  auto file = upload::media::resolve_ref(*dir, name);
  if (!file) return {};
  auto bytes = read_all(*file);
  if (!bytes) return {};
  std::string ext = file->extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // An extension that is not UTF-8 counts as none; the file is still served with 200.
  if (!text::valid_utf8(ext)) ext.clear();
  return MediaResponse{200, upload::media::mime_for_extension(ext), std::move(*bytes)};
}

Result<std::string> media_store(const Paths& p, const std::string& data_base64, const std::string& mime) {
  auto bytes = util::base64_decode(data_base64);
  if (!bytes)
    return fail(invalid_tr("Bilddaten nicht dekodierbar", "Cannot decode image data", base64_fault(data_base64)));
  HW_TRY(dir, media_dir(p));
  // The view borrows the decoded bytes, so `bytes` must outlive the store_image call.
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return upload::media::store_image(dir, view, mime);
}

Result<std::string> media_store_file(const Paths& p, const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // The table is matched exactly, so "PNG" must become "png" first; an empty extension matches
  // nothing and is refused before the file is opened.
  ext = text::valid_utf8(ext) ? text::to_lower(ext) : std::string();
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"}, {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"}};
  std::string_view mime;
  for (auto [e, m] : kTypes)
    if (ext == e) mime = m;
  if (mime.empty()) return fail(invalid_tr("Kein unterstütztes Bildformat", "Unsupported image format"));
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(invalid_tr("Bild nicht lesbar", "Cannot read image", std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  HW_TRY(dir, media_dir(p));
  return upload::media::store_image(dir, ss.str(), mime);
}

}  // namespace hw::shell
