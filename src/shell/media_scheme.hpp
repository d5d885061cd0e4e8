// The "media" scheme of the lecturer's pages and the two ways the pages add an image to
// the media folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace hw::shell {

// The application data directory and the resource folder, or why each is unknown;
// registered once at set-up as a shared state.
struct Paths {
  Result<std::filesystem::path> app_dir;
  Result<std::filesystem::path> resources;
};

// "<app dir>/media"; `invalid` "App-Datenverzeichnis unbekannt: <cause>" without one.
Result<std::filesystem::path> media_dir(const Paths& p);

// The policy of every media reply, native scheme and bridge alike: a file opened as a
// document (an SVG with a script) runs nothing and gets an origin of its own; with
// "X-Content-Type-Options: nosniff" it is only ever the type its name says.
inline constexpr std::string_view kMediaCsp = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

struct MediaResponse {
  int status = 404;
  std::string content_type;  // empty with 404
  std::string body;
};

// Answers one request of the scheme by its path (query and leading slashes dropped):
// 200 with the file directly in the media folder, else 404 with an empty body.
MediaResponse media_protocol(const Paths& p, std::string_view uri_path);

// The bodies of media_store (strict base64, no data-URL prefix) and media_store_file
// (by extension: png, jpg/jpeg, gif, svg, webp); each answers the stored file name.
Result<std::string> media_store(const Paths& p, const std::string& data_base64, const std::string& mime);
Result<std::string> media_store_file(const Paths& p, const std::string& path);

}  // namespace hw::shell
