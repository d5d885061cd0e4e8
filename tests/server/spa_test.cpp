// The participants' app as the server delivers it: look-up in the built-in tree,
// content types, the compressed forms by Accept-Encoding, and the routes that serve it.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "rig.hpp"
#include "server/pages.hpp"
#include "server/spa.hpp"

namespace hw::test {
namespace {

using server::spa::Entry;

// Declared before kTree, which refers to it; static storage keeps that reference valid. Each entry
// carries its full path from the root, not just its last name, and "assets/fonts" is an empty
// directory.
const Entry kAssets[] = {
    {"assets/index-Ab_3-x9Z.js", "js", {}, false, {}, {}},
    {"assets/fonts", {}, {}, true, {}, {}},
};
const Entry kTree[] = {
    {"assets", {}, kAssets, true, {}, {}},
    {"index.html", "<!doctype html>", {}, false, {}, {}},
};

// Empty and "." components are skipped, so doubled and trailing slashes still match. ".." is not
// resolved: "assets/../index.html" finds nothing although index.html exists. Upper and lower case
// differ.
TEST(SpaLookupTest, ComponentsCompareAndDirectoriesAreNotFiles) {
  struct Case {
    const char* path;
    const char* found;  // bytes, or null for not found
  };
  const Case cases[] = {
      {"index.html", "<!doctype html>"},
      {"assets/index-Ab_3-x9Z.js", "js"},
      {"assets//index-Ab_3-x9Z.js", "js"},
      {"assets/./index-Ab_3-x9Z.js", "js"},
      {"assets/../index.html", nullptr},
      {"assets", nullptr},
      {"assets/fonts", nullptr},
      {"Index.html", nullptr},
      {"", nullptr},
      {"assets/index-Ab_3-x9Z.js/", "js"},
  };
  for (const auto& c : cases) {
    const Entry* e = server::spa::find(kTree, c.path);
    if (c.found == nullptr) {
      EXPECT_EQ(e, nullptr) << c.path;
    } else {
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_EQ(e->bytes, c.found) << c.path;
    }
  }
}

// Only the text after the last dot decides, so "a.tar.js" is a script, and "A.JS" is not because
// case counts. HTML falls to the default type here; the join address sets its own type for the
// start page.
TEST(SpaLookupTest, ContentTypesByTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"assets/a.js", "text/javascript; charset=utf-8"}, {"assets/a.css", "text/css; charset=utf-8"},
      {"a.svg", "image/svg+xml"},                         {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},                          {"m.json", "application/json"},
      {"index.html", "application/octet-stream"},         {"f.ttf", "application/octet-stream"},
      {"A.JS", "application/octet-stream"},               {"noext", "application/octet-stream"},
      {"a.tar.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(server::spa::content_type_for(path), type) << path;
}

TEST(SpaLookupTest, AStartPageThatIsNotUtf8CountsAsMissing) {
  // The byte 0xff cannot occur in UTF-8, so this entry exists but must not be handed out as text.
  const Entry bad[] = {{"index.html", "\xff\xfe", {}, false, {}, {}}};
  EXPECT_FALSE(server::spa::index_html(bad));
  EXPECT_EQ(server::spa::index_html(kTree), "<!doctype html>");
}

TEST(SpaEncodingTest, TheFormByAcceptEncoding) {
  // The last two fields are the brotli and gzip forms, and an empty one means that form is not
  // kept. The short texts are no real compressed data, they only show which form was picked.
  const Entry both{"a.js", "plain", {}, false, "BR", "GZ"};
  const Entry gzip_only{"f.ttf", "plain", {}, false, {}, "GZ"};
  const Entry neither{"f.woff2", "plain", {}, false, {}, {}};
  struct Case {
    // A reference, so the entries above must outlive the table.
    const Entry& file;
    const char* accept;
    const char* bytes;
    const char* encoding;
  };
  // The highest weight wins and brotli wins a tie: "gzip;q=0.5, br;q=0.4" gives gzip, "gzip,
  // deflate, br, zstd" gives br. Identity competes too, so "br;q=0.5, identity" stays plain. A
  // weight that is malformed or above 1 drops its coding, q=0 forbids it, and "*" covers codings
  // not named. Of two mentions the first counts.
  const Case cases[] = {
      {both, "", "plain", ""},
      {both, "gzip, deflate, br, zstd", "BR", "br"},
      {both, "gzip, deflate", "GZ", "gzip"},
      {both, "x-gzip", "GZ", "gzip"},
      {both, "BR", "BR", "br"},
      {both, " br ; q=1.000 ", "BR", "br"},
      {both, "br;q=0, gzip", "GZ", "gzip"},
      {both, "gzip;q=0.5, br;q=0.4", "GZ", "gzip"},
      {both, "br;q=abc, gzip", "GZ", "gzip"},
      {both, "br;q=1.5", "plain", ""},
      {both, "*", "BR", "br"},
      {both, "*;q=0", "plain", ""},
      {both, "gzip;q=0, *", "BR", "br"},
      {both, "identity", "plain", ""},
      {both, "deflate, zstd", "plain", ""},
      {both, "br;q=0.5, identity", "plain", ""},
      {both, "br, br;q=0", "BR", "br"},
      {gzip_only, "br", "plain", ""},
      {gzip_only, "br, gzip", "GZ", "gzip"},
      {neither, "br, gzip", "plain", ""},
  };
  for (const auto& c : cases) {
    const auto served = server::spa::serve(c.file, c.accept);
    EXPECT_EQ(served.bytes, c.bytes) << c.file.path << " " << c.accept;
    EXPECT_EQ(served.content_encoding, c.encoding) << c.file.path << " " << c.accept;
  }
}

// At most `limit` bytes come out: a longer result cannot be the file.
std::string unbrotli(const std::string& in, std::size_t limit) {
  // One byte of room beyond the limit lets a result that is too long by one come out and fail the
  // comparison; anything longer does not fit and ends in the error text. For a limit of 100 the
  // buffer holds 101 bytes.
  std::string out(limit + 1, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return "(not brotli)";
  // The decoder has replaced the capacity in size with the number of bytes written.
  out.resize(size);
  return out;
}

std::string gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "(no zlib)";
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // Each round yields up to 16 KiB. Input that breaks off early ends the loop too, because inflate
  // then returns an error for making no progress.
  while (rc == Z_OK) {
    char chunk[16384];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  // Bytes left over after the end of the stream also count as a failure.
  return rc == Z_STREAM_END && z.avail_in == 0 ? out : "(not gzip)";
}

// Adds nothing to the rig but a suite name; each test calls start() itself.
class SpaRouteTest : public ServerRig {};

// Every file of the built tree, in each form a client can ask for, comes back as the
// bytes the app's build wrote; without Accept-Encoding the bytes as built.
TEST_F(SpaRouteTest, EveryEncodingDecodesToTheSameBytes) {
  std::vector<std::pair<std::string, std::string_view>> files;
  // The lambda receives itself as an argument to recurse, and needs the written return type
  // because it is called before one could be deduced. Directories are entered, not listed.
  auto walk = [&](auto&& self, std::span<const Entry> entries) -> void {
    for (const Entry& e : entries) {
      if (e.directory) self(self, e.entries);
      else files.emplace_back(std::string(e.path), e.bytes);
    }
  };
  walk(walk, server::spa::tree());
  // Skips before start(), so no server is brought up for an empty tree; TearDown copes with that.
  if (files.empty()) GTEST_SKIP() << "a build without the participants' app";
  start();
  std::size_t compressed = 0;
  for (const auto& [path, bytes] : files) {
    // The start page comes from the join address, the others from /a/.
    const std::string target = path == "index.html" ? std::string("/j/") + kCode : "/a/" + path;
    const auto plain = http_request(port_, http::verb::get, target);
    ASSERT_EQ(plain.status, 200u) << target;
    // The plain answer names no encoding but still carries Vary, so that a cache keeps the forms
    // apart.
    EXPECT_EQ(plain.headers.count(http::field::content_encoding), 0u) << target;
    EXPECT_EQ(plain.headers[http::field::vary], "Accept-Encoding") << target;
    EXPECT_TRUE(plain.body == bytes) << target;
    // Pairs of the header sent and the coding expected if the answer is compressed at all.
    for (const auto& [accept, coding] : {std::pair{"br", "br"}, std::pair{"gzip", "gzip"}, std::pair{"identity", ""},
                                         std::pair{"gzip, deflate, br, zstd", "br"}}) {
      const auto r = http_request(port_, http::verb::get, target, {}, {{"Accept-Encoding", accept}});
      ASSERT_EQ(r.status, 200u) << target << " " << accept;
      EXPECT_EQ(r.headers[http::field::vary], "Accept-Encoding") << target;
      const std::string got(r.headers[http::field::content_encoding]);
      // A form that would save too little is not kept: those files come as built.
      if (got.empty()) {
        // Identity has to end here: were it answered with a coding, the comparison with "" below
        // would fail.
        EXPECT_TRUE(r.body == bytes) << target << " " << accept;
        continue;
      }
      EXPECT_EQ(got, coding) << target << " " << accept;
      EXPECT_LT(r.body.size(), bytes.size()) << target << " " << accept;
      EXPECT_TRUE((got == "br" ? unbrotli(r.body, bytes.size()) : gunzip(r.body)) == bytes) << target << " " << accept;
      ++compressed;
    }
  }
  // The start page, the script and the style sheet at least come compressed.
  EXPECT_GE(compressed, 3u * 3u);
}

// The routes against the tree this program was built with: the real app, or none.
TEST_F(SpaRouteTest, StartPageAssetsAndTheMissingApp) {
  start();
  const auto page = http_request(port_, http::verb::get, std::string("/j/") + kCode);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.headers[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.count(http::field::cache_control), 0u);
  const auto index = server::spa::index_html(server::spa::tree());
  // Without the app the join address still answers 200 with HTML, but with a fixed notice, and
  // nothing exists under /a/. The rest of the test needs a real tree.
  if (!index) {
    EXPECT_EQ(page.body, server::pages::kAppMissing);
    EXPECT_EQ(page.body.size(), 80u);
    EXPECT_EQ(http_request(port_, http::verb::get, "/a/index.html").status, 404u);
    return;
  }
  EXPECT_EQ(page.body, *index);
  EXPECT_EQ(page.headers["Content-Security-Policy"], server::spa::kContentSecurityPolicy);

  // Every file the start page names is there, typed and cached for a year.
  std::size_t named = 0;
  // Takes each address from "/a/" up to the next double quote: src="/a/assets/x.js" gives
  // /a/assets/x.js. The search resumes one character further on.
  for (std::size_t at = page.body.find("/a/"); at != std::string::npos; at = page.body.find("/a/", at + 1)) {
    const std::string path = page.body.substr(at, page.body.find('"', at) - at);
    const auto file = http_request(port_, http::verb::get, path);
    EXPECT_EQ(file.status, 200u) << path;
    // The type can be asked for with the /a/ prefix left on, since only the extension matters.
    EXPECT_EQ(file.headers[http::field::content_type], server::spa::content_type_for(path)) << path;
    EXPECT_EQ(file.headers[http::field::cache_control], "public, max-age=31536000, immutable") << path;
    EXPECT_FALSE(file.body.empty()) << path;
    ++named;
  }
  EXPECT_EQ(named, 2u);  // the script and the style sheet
  // The same file under /a/ goes out as plain bytes, not as a page.
  const auto raw = http_request(port_, http::verb::get, "/a/index.html");
  EXPECT_EQ(raw.status, 200u);
  EXPECT_EQ(raw.headers[http::field::content_type], "application/octet-stream");
  // A directory, an unknown name and a path with ".." are all refused alike. http_request sends
  // the target as written, so the ".." does reach the server.
  for (const char* missing : {"/a/assets", "/a/assets/nothing.js", "/a/../index.html"}) {
    const auto r = http_request(port_, http::verb::get, missing);
    EXPECT_EQ(r.status, 404u) << missing;
    EXPECT_TRUE(r.body.empty()) << missing;
  }
}

}  // namespace
}  // namespace hw::test
