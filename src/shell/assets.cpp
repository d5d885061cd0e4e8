/*
 * Turns a request path into a page reply by looking up compressed records in a sorted table, and
 * decides which addresses a native window may open. A path is cut, decoded and normalized into a
 * key; each candidate made from it is searched for, decompressed and given a content type, and the
 * first that succeeds becomes the reply. The functions share no mutable state and can be called in
 * any order.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "text/text.hpp"

namespace hw::shell {
namespace {

std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the input, so "%4" at the end is copied literally. Decoding
    // happens once: "%2541" gives "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];  // a "%" without two hex digits stays as it is
    }
  }
  return out;
}

std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

const Asset* find_asset(std::span<const Asset> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Asset& a, std::string_view k) { return a.path < k; });
  // The search yields the first path not less than the key, which may be a different record, hence
  // the equality test.
  return it != table.end() && it->path == key ? &*it : nullptr;
}

std::optional<std::string> decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  const auto* in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t in_left = stream.size();
  std::string out;
  std::size_t used = 0;
  // A little more than the stream: already compressed files (most of the bytes) then
  // decode in one pass into one fresh buffer; text grows it a few times.
  std::size_t cap = stream.size() + stream.size() / 16 + 1024;
  auto r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Growing may move the buffer, so the write position is recomputed from `used` on each pass.
    // Returning `used` makes it the string's size, which is what preserves the decoded bytes at
    // the next resize.
    out.resize_and_overwrite(cap, [&](char* p, std::size_t n) {
      auto* next = reinterpret_cast<std::uint8_t*>(p) + used;
      std::size_t out_left = n - used;
      r = BrotliDecoderDecompressStream(dec.get(), &in_left, &in, &out_left, &next, nullptr);
      used = n - out_left;
      return used;
    });
    cap *= 2;
  }
  // A stream cut short ends the loop asking for more input; bytes left after a complete stream
  // show up in `in_left`.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  return out;
}

std::string_view content_type_of(std::string_view path, std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // The explicit length is needed because a plain literal would end at its first zero byte.
  if (b.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (b.starts_with("wOFF") || b.starts_with("wOF2")) return "application/font-woff";
  if (b.starts_with(std::string_view("\0\1\0\0", 4)) || b.starts_with("true") || b.starts_with("OTTO"))
    return "application/font-sfnt";
  const auto ext = extension(path);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

PageResponse page_request(std::span<const Asset> table, std::string_view path) {
  // Cutting precedes decoding, so an escaped "%3F" remains part of the name.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = text::make_valid(percent_decoded(path));
  // When nothing but slashes remains, the search returns npos and the whole key is erased, which
  // leads to the index page.
  key.erase(0, key.find_first_not_of('/'));
  key = key.empty() ? std::string("/index.html") : "/" + key;
  // "/help" tries "/help", "/help.html", "/help/index.html", then "/index.html", so an unknown
  // path gets the index page with status 200.
  for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    const Asset* a = find_asset(table, k);
    if (!a) continue;
    auto bytes = decompress(a->data);
    if (!bytes) continue;  // a damaged stream counts as no record
    PageResponse r;
    // Typed by the record found, not the requested path, and before the bytes are moved away.
    r.content_type = content_type_of(a->path, *bytes);
    r.body = std::move(*bytes);
    r.served = std::string(a->path);
    return r;
  }
  return PageResponse{404, "text/plain", "Not found", {}};
}

PageResponse page_request(std::string_view path) { return page_request(cockpit_assets(), path); }

std::string page_csp(bool allow_eval) {
  return std::string("default-src 'self'; script-src 'self'") + (allow_eval ? " 'unsafe-eval'" : "") +
         "; style-src 'self'; style-src-attr 'unsafe-inline'; img-src 'self' media: data: blob:; font-src 'self'; "
         "connect-src 'self'; frame-src 'self'; frame-ancestors 'self'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'";
}

bool is_app_document(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  uri.remove_prefix(kAppOrigin.size());
  return uri.empty() || uri.front() == '/';
}

Navigation navigation_verdict(std::string_view uri, bool new_window, bool user_gesture) {
  if (!new_window && (is_app_document(uri) || uri == "about:blank" || uri == "about:srcdoc")) return Navigation::stay;
  const auto lower = text::to_lower(std::string(uri.substr(0, 8)));
  const bool web_or_mail = lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
  return web_or_mail && user_gesture ? Navigation::outside : Navigation::refuse;
}

}  // namespace hw::shell
