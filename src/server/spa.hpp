// The participants' app as built into the program: a read-only tree of its
// build output, looked up by relative path and served from memory, each file
// in the smallest of its stored forms (brotli, gzip, as built) that the
// client accepts.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace hw::server::spa {

// One entry of the tree: a file with its bytes, or a directory with its entries.
// Paths are relative to the root, directory part included ("assets/index-x.js").
struct Entry {
  std::string_view path;
  std::string_view bytes;
  std::span<const Entry> entries;  // a directory's; empty for a file
  bool directory = false;
  // The file's bytes compressed at build time; empty where that form is not kept
  // (it would save too little).
  std::string_view br;
  std::string_view gzip;
};

// A file's bytes as one response carries them, and the Content-Encoding that
// names their form (empty for the bytes as built).
struct Served {
  std::string_view bytes;
  std::string_view content_encoding;
};

// The form of `file` to send for a request's Accept-Encoding value (empty when
// the request has none): the stored compressed form with the highest q-value
// above 0, brotli before gzip at equal q, unless the client rates identity
// higher; else the bytes as built, which every client takes.
Served serve(const Entry& file, std::string_view accept_encoding);

// The root's entries; empty in a build without the app.
std::span<const Entry> tree();

// The file at `path` (components split at "/", empty and "." components
// skipped; ".." matches nothing). A directory counts as not found.
const Entry* find(std::span<const Entry> root, std::string_view path);

// The start page's bytes, when the tree has one and it is valid UTF-8.
std::optional<std::string_view> index_html(std::span<const Entry> root);

// The Content-Type of an app file by the text after the last ".".
std::string_view content_type_for(std::string_view path);

// What the start page may load and run: only the app's own files.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; manifest-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";

}  // namespace hw::server::spa
