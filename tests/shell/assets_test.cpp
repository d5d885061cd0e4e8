// The cockpit's asset table: lookup with its fallbacks over a small table of real brotli
// streams, the decoder's refusals, content types, and the table this build embeds.
#include <brotli/encode.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets.hpp"

namespace hw::shell {
namespace {

// Compresses at quality 11. n goes in as the room available and comes back as the stream's length,
// so the buffer is cut to it. The check is an EXPECT because a gtest ASSERT cannot stand in a
// function that returns a value.
std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// Bytes that brotli cannot shrink. A fixed seed gives the same bytes on each run, so a failure can
// be repeated.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Files and streams kept alive for the table's views.
struct Table {
  // The assets point into these strings, so the three vectors must not change once the table is
  // built, and a copied Table would still point into the original's strings.
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes
  std::vector<std::pair<std::string, std::string>> raw;    // path, stream as it stands
  std::vector<std::string> streams;
  std::vector<Asset> assets;
  Table(std::vector<std::pair<std::string, std::string>> f, std::vector<std::pair<std::string, std::string>> r = {})
      : files(std::move(f)), raw(std::move(r)) {
    // Room for all streams up front: a growing vector would move its strings, and a short one
    // keeps its bytes inside the object, which would leave the views taken so far dangling.
    streams.reserve(files.size());
    for (auto& [path, bytes] : files) assets.push_back({path, streams.emplace_back(brotli(bytes))});
    for (auto& [path, stream] : raw) assets.push_back({path, stream});
    // Puts files and raw streams into one order by path, the same order the embedded table is
    // checked for below.
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  }
  // The uncompressed bytes of a file. An unknown path, or one listed only in raw, gives an empty
  // string, kept static so that the returned reference stays valid.
  const std::string& bytes(std::string_view path) const {
    for (auto& [p, b] : files)
      if (p == path) return b;
    static const std::string none;
    return none;
  }
};

const std::string kIndex = "<!DOCTYPE html><title>HallWerk</title><div id=\"q-app\"></div>";
const std::string kPng = "\x89PNG\r\n\x1a\n" + noise(3000, 1);

const Table& fixture() {
  // Built on first use and then shared, since compressing a quarter of a megabyte for each test
  // would be slow. Literals with zero bytes carry an explicit length of 4, as a plain one would
  // end at its first zero.
  static const Table t(
      {{"/index.html", kIndex},
       {"/assets/index-88TkYjoT.js", "import './vendor-Ab_-9xYz.js';\nconsole.log('cockpit');\n"},
       {"/assets/index-Qw3rTy12.css", "body { margin: 0 }\n"},
       {"/hilfe.html", "<p>Hilfe</p>"},
       {"/handbuch/index.html", "<p>Handbuch</p>"},
       {"/handbuch/live-cockpit.de.png", kPng},
       {"/handbuch/datenordner.de.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
       {"/caf\xC3\xA9.css", "p {}"},
       {"/\xEF\xBF\xBD.css", "q {}"},
       {"/favicon.ico", std::string("\0\0\1\0", 4) + noise(500, 2)},
       {"/assets/KaTeX_Main-Regular.woff2", "wOF2" + noise(4000, 3)},
       {"/assets/KaTeX_Main-Regular.woff", "wOFF" + noise(4000, 4)},
       {"/assets/KaTeX_Main-Regular.ttf", std::string("\0\1\0\0", 4) + noise(4000, 5)},
       {"/assets/material-symbols-rounded.woff2", "wOF2" + noise(256 * 1024, 6)},
       {"/leer.js", ""}},
      {{"/assets/kaputt.js", "\x1b\xff\xff\xff not brotli"}});
  return t;
}

TEST(Assets, RequestPathsFindTheirFileOrFallBack) {
  const auto& t = fixture();
  struct Case {
    std::string path, served, type;
  };
  // Two traces: "/handbuch" is no record and has no "/handbuch.html", so it ends at
  // "/handbuch/index.html"; "index-88TkYjoT.js//" loses one slash, the name still ends in a slash,
  // no record fits and the index page answers.
  const std::vector<Case> cases{
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"//index.html", "/index.html", "text/html"},
      {"/index.html?x=1#/cockpit", "/index.html", "text/html"},
      // one trailing slash after a file name finds the file; percent escapes are decoded
      {"/assets/index-88TkYjoT.js/", "/assets/index-88TkYjoT.js", "text/javascript"},
      {"/assets/index%2D88TkYjoT.js", "/assets/index-88TkYjoT.js", "text/javascript"},
      {"/%61ssets/index-Qw3rTy12.css", "/assets/index-Qw3rTy12.css", "text/css"},
      {"/caf%C3%A9.css", "/caf\xC3\xA9.css", "text/css"},
      {"/%FF.css", "/\xEF\xBF\xBD.css", "text/css"},  // not UTF-8: U+FFFD
      {"/%zz", "/index.html", "text/html"},           // no escape: taken as it stands
      // the fallbacks, in their order
      {"/hilfe", "/hilfe.html", "text/html"},
      {"/handbuch", "/handbuch/index.html", "text/html"},
      {"/handbuch/", "/handbuch/index.html", "text/html"},
      {"/cockpit/pool", "/index.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"},                      // case-sensitive
      {"/assets/INDEX-88TkYjoT.js", "/index.html", "text/html"},
      {"/assets/kaputt.js", "/index.html", "text/html"},                 // a stream that does not decode
      {"/assets/index-88TkYjoT.js//", "/index.html", "text/html"},       // only one slash is dropped
      {"/handbuch/datenordner.de.svg", "/handbuch/datenordner.de.svg", "image/svg+xml"},
      {"/leer.js", "/leer.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    auto r = page_request(t.assets, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    // A fallback answers 200 as well, so the served path is what tells a real hit from the index
    // page.
    EXPECT_EQ(r.served, c.served) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, t.bytes(c.served)) << c.path;
  }
}

TEST(Assets, ContentTypesOfImagesAndFontsComeFromTheirBytes) {
  const auto& t = fixture();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/handbuch/live-cockpit.de.png", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/assets/KaTeX_Main-Regular.woff2", "application/font-woff"},
      {"/assets/KaTeX_Main-Regular.woff", "application/font-woff"},
      {"/assets/KaTeX_Main-Regular.ttf", "application/font-sfnt"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_request(t.assets, path).content_type, type) << path;
  // The bytes decide, not the name.
  EXPECT_EQ(content_type_of("/bild.css", kPng), "image/png");
  // Neither these bytes nor the extension, or its absence, say anything about the type, which
  // leaves the general binary one.
  EXPECT_EQ(content_type_of("/daten.bin", "abc"), "application/octet-stream");
  EXPECT_EQ(content_type_of("/ohne", "abc"), "application/octet-stream");
}

// Compressed files do not shrink: their stream is longer than the file and still gives
// back exactly its bytes.
TEST(Assets, IncompressibleFilesDecodeToTheirExactBytes) {
  const auto& t = fixture();
  for (const char* path : {"/assets/material-symbols-rounded.woff2", "/handbuch/live-cockpit.de.png"}) {
    const Asset* a = find_asset(t.assets, path);
    ASSERT_NE(a, nullptr) << path;
    // Makes sure the sample really is the awkward case: random bytes come out longer than they
    // went in, so a decoder cannot take the stream's length as an upper limit for the file.
    EXPECT_GT(a->data.size(), t.bytes(path).size()) << path;
    auto back = decompress(a->data);
    ASSERT_TRUE(back) << path;
    // Compared inside EXPECT_TRUE so that a failure does not print 256 KiB of binary data.
    EXPECT_TRUE(*back == t.bytes(path)) << path;
  }
}

TEST(Assets, DamagedStreamsAreRefused) {
  const std::string text = "Die Bildschirme des Cockpits " + std::string(2000, 'x') + noise(100, 7);
  const std::string s = brotli(text);
  EXPECT_EQ(decompress(s), text);
  EXPECT_EQ(decompress(s.substr(0, s.size() / 2)), std::nullopt) << "cut short";
  EXPECT_EQ(decompress(s + "x"), std::nullopt) << "followed by more";
  std::string flipped = s;
  flipped[flipped.size() / 2] ^= 0x55;
  // Brotli streams carry no checksum, so a damaged one may still decode to something. The test
  // therefore asks only that the original text does not come back.
  EXPECT_NE(decompress(flipped), text);
  // No input at all is a refusal and not an empty file; an empty file such as "/leer.js" has a
  // short stream of its own.
  EXPECT_EQ(decompress(""), std::nullopt);
}

// The index page is the last fallback, so without it an unknown path has nowhere left to go, while
// files that do exist are still served.
TEST(Assets, ATableWithoutAnIndexPageAnswersNotFound) {
  Table t(std::vector<std::pair<std::string, std::string>>{{"/app.css", "p {}"}});
  EXPECT_EQ(page_request(t.assets, "/app.css").status, 200);
  EXPECT_EQ(page_request(t.assets, "/").status, 404);
  EXPECT_EQ(page_request(t.assets, "/cockpit").status, 404);
}

// What this build carries: a sorted table whose records all decode, with the page every
// window loads.
TEST(Assets, TheEmbeddedTable) {
  const auto table = cockpit_assets();
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.path < b.path; }));
  for (const auto& a : table) {
    EXPECT_TRUE(a.path.starts_with("/")) << a.path;
    EXPECT_TRUE(decompress(a.data).has_value()) << a.path;
  }
  const auto index = page_request("/index.html");
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_EQ(page_request("/").body, index.body);
  EXPECT_EQ(page_request("/cockpit/pool").body, index.body);
  // The checks above hold for whatever index page the build embeds; the app's mount point and its
  // entry script are expected only where the cockpit itself was built.
  if (cockpit_built()) {
    EXPECT_NE(index.body.find("id=\"q-app\""), std::string::npos);
    EXPECT_NE(index.body.find("/assets/index-"), std::string::npos);
  }
  // Every file the page names (entry, style sheet, module preloads) is a record: a missing
  // one would be answered with the index page and fail as a module.
  int named = 0;
  // at stands on the opening quote. With it at 10, "/assets/a.js" starts at 11 and the closing
  // quote is at 23, so the length is 23 - 10 - 1 = 12.
  for (auto at = index.body.find("\"/assets/"); at != std::string::npos; at = index.body.find("\"/assets/", at + 1)) {
    const auto path = index.body.substr(at + 1, index.body.find('"', at + 1) - at - 1);
    EXPECT_NE(find_asset(table, path), nullptr) << path;
    ++named;
  }
  if (cockpit_built()) {
    // Keeps the loop honest: if the page's markup changed so that the search found nothing, the
    // loop alone would still pass.
    EXPECT_GT(named, 2);
  }
}

TEST(Assets, ThePolicyAllowsNoInlineScript) {
  const std::string csp = page_csp(false);
  // Cuts the directive out up to its semicolon and compares it whole, so that any further source
  // added to it fails the test.
  const auto script = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script, "script-src 'self'");
  EXPECT_NE(page_csp(true).find("script-src 'self' 'unsafe-eval';"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' media: data:"), std::string::npos);
  EXPECT_NE(csp.find("font-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace hw::shell
