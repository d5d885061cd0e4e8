// Arbitrary bytes through what the upload facility reads from a participant's
// phone: the declared type and file name (split at the first two NUL bytes, the
// rest being the content), the content check of every known kind, the cleaned
// name and the file rows of an answer payload. The kind found must be one of
// the known kinds, the images' check gives the same whether the bytes come whole or
// in pieces, and a cleaned name never holds a path separator.
#include "upload/upload.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto cut = [&in] {
    auto at = in.find('\0');
    std::string_view head = in.substr(0, at);
    in = at == std::string_view::npos ? std::string_view() : in.substr(at + 1);
    return head;
  };
  const std::string_view declared = cut();
  const std::string_view name = cut();
  const std::string_view content = in;

  if (auto kind = hw::upload::sniff_kind(declared, name)) {
    bool known = false;
    for (const auto& t : hw::question::UPLOAD_TYPES) known = known || t.extension == *kind;
    if (!known) std::abort();
    (void)hw::upload::content_matches(*kind, content);
    if (!hw::question::mime_for_extension(*kind)) std::abort();
  }
  for (const auto& t : hw::question::UPLOAD_TYPES) (void)hw::upload::content_matches(t.extension, content);
  // The images' check too, whole and in pieces alike.
  for (const auto& t : hw::question::IMAGE_TYPES) {
    hw::question::KindCheck pieces(t.extension);
    for (std::size_t at = 0; at < content.size(); at += 7) pieces.add(content.substr(at, 7));
    if (content.size() <= hw::question::KindCheck::kSniffHead &&
        pieces.fits() != hw::upload::content_matches(t.extension, content))
      std::abort();
  }
  const std::string clean = hw::upload::clean_name(name);
  if (clean.find('/') != std::string::npos || clean.find('\\') != std::string::npos) std::abort();

  auto payload = nlohmann::json::parse(content, nullptr, false);
  if (!payload.is_discarded()) {
    (void)hw::upload::payload_files(payload);
    (void)hw::upload::file_rows(1, 1, payload);
    (void)hw::upload::file_rows(1, 1, payload, true);
    (void)hw::upload::allowed_types(payload);
    (void)hw::upload::max_files(payload);
  }
  return 0;
}
