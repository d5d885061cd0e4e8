// The cockpit's asset table: the front end's build output carried inside the program,
// one brotli stream per file, and the answer the windows and the loopback bridge give
// for a request path of the application origin.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hw::shell {

// One file of the build output: its path from the output's root with one leading "/"
// ("/assets/index-88TkYjoT.js"), and one complete brotli stream of its bytes (no
// header, no length, no checksum). The data lives as long as the program.
struct Asset {
  std::string_view path;
  std::string_view data;
};

// The embedded table, sorted by path in byte order. A build without the cockpit carries
// a stand-in page instead; cockpit_built() says which.
std::span<const Asset> cockpit_assets();
bool cockpit_built();

// The record whose path is exactly `key` (case-sensitive), or null. `table` must be
// sorted by path in byte order.
const Asset* find_asset(std::span<const Asset> table, std::string_view key);

// The bytes of one brotli stream, decoded anew into a fresh buffer; none when the
// stream is damaged, cut short or followed by anything.
std::optional<std::string> decompress(std::string_view stream);

// The content type of a served file: images and fonts by their bytes' signature, text
// files by the extension of the record's path; "application/octet-stream" for others.
std::string_view content_type_of(std::string_view path, std::string_view bytes);

struct PageResponse {
  int status = 200;  // 404 only for a table without "/index.html"
  std::string content_type;
  std::string body;
  std::string served;  // the record's path
};

// The answer for a request path (query and fragment ignored): one trailing "/" dropped,
// percent escapes decoded as UTF-8 (invalid sequences as U+FFFD), "" as "/index.html",
// else the path with exactly one leading "/". A key without a record, or whose stream
// does not decode, falls back to "<key>.html", "<key>/index.html" and "/index.html", in
// that order. Nothing is cached: every call decodes anew. Thread-safe.
PageResponse page_request(std::span<const Asset> table, std::string_view path);
PageResponse page_request(std::string_view path);  // the embedded table

// The Content-Security-Policy of every page reply: the cockpit's own scripts, styles,
// fonts and frames, images also from media: and data:, no inline script; `allow_eval`
// only for the eval test hook.
std::string page_csp(bool allow_eval);

// The native windows' pages come from kAppOrigin only; a document of any other address
// (an SVG from the media folder opened as a page) gets no answer from the process.
inline constexpr std::string_view kAppOrigin = "app://localhost";
bool is_app_document(std::string_view uri);

// Where a native window's navigation goes: the app's own pages (and the empty documents
// a frame starts with, which take the page's origin) stay in the window; web and mail
// addresses the user followed open in the system's programs; everything else, and every
// new window, is refused.
enum class Navigation { stay, outside, refuse };
Navigation navigation_verdict(std::string_view uri, bool new_window, bool user_gesture);

}  // namespace hw::shell
