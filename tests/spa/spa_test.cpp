// The participants' app as the server delivers it: look-up in the built-in tree,
// content types, and the routes that serve it.
#include <gtest/gtest.h>

#include "../server/rig.hpp"
#include "server/pages.hpp"
#include "server/spa.hpp"

namespace hw::test {
namespace {

using server::spa::Entry;

// Entries hold a name, the bytes, the children and a directory flag. Names carry the whole path
// from the root, so the child of "assets" is "assets/fonts" and not "fonts".
const Entry kAssets[] = {
    {"assets/index-Ab_3-x9Z.js", "js", {}, false},
    {"assets/fonts", {}, {}, true},
};
const Entry kTree[] = {
    {"assets", {}, kAssets, true},
    {"index.html", "<!doctype html>", {}, false},
};

// The empty components and "." in the cases are skipped, as is a trailing slash, while ".." is not
// resolved and so finds nothing. Case matters. A directory gives null even when its path matches,
// so a caller never gets an entry without file bytes.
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
      // ASSERT rather than EXPECT, because the next line dereferences the entry.
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_EQ(e->bytes, c.found) << c.path;
    }
  }
}

// The match is on lower-case extensions, and an unlisted or absent one falls back to
// application/octet-stream. HTML is deliberately among the fallbacks here: the start page gets its
// text/html from its own route, as the route test below shows.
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
  // The byte 0xff cannot occur in UTF-8, so the entry exists but its text is rejected.
  const Entry bad[] = {{"index.html", "\xff\xfe", {}, false}};
  EXPECT_FALSE(server::spa::index_html(bad));
  EXPECT_EQ(server::spa::index_html(kTree), "<!doctype html>");
}

class SpaRouteTest : public ServerRig {};

// The routes against the tree this program was built with: the real app, or none.
TEST_F(SpaRouteTest, StartPageAssetsAndTheMissingApp) {
  start();
  const auto page = http_request(port_, http::verb::get, std::string("/j/") + kCode);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.headers[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.count(http::field::cache_control), 0u);
  const auto index = server::spa::index_html(server::spa::tree());
  // Without a usable start page the join route still answers 200, with a fixed notice as its body,
  // and the asset route has nothing to serve. The rest of the test needs the real app, so it ends
  // here.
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
  // Each path runs from "/a/" up to the next double quote, so src="/a/assets/x.js" yields
  // /a/assets/x.js. Searching on from at + 1 keeps the loop from finding the same place again.
  for (std::size_t at = page.body.find("/a/"); at != std::string::npos; at = page.body.find("/a/", at + 1)) {
    const std::string path = page.body.substr(at, page.body.find('"', at) - at);
    const auto file = http_request(port_, http::verb::get, path);
    EXPECT_EQ(file.status, 200u) << path;
    EXPECT_EQ(file.headers[http::field::content_type], server::spa::content_type_for(path)) << path;
    EXPECT_EQ(file.headers[http::field::cache_control], "public, max-age=31536000, immutable") << path;
    EXPECT_FALSE(file.body.empty()) << path;
    ++named;
  }
  // Without this count the loop would pass on a page that names no files at all.
  EXPECT_EQ(named, 2u);  // the script and the style sheet
  // The same page fetched as a plain asset gets the fallback type, not the text/html of the join
  // route.
  const auto raw = http_request(port_, http::verb::get, "/a/index.html");
  EXPECT_EQ(raw.status, 200u);
  EXPECT_EQ(raw.headers[http::field::content_type], "application/octet-stream");
  // A directory, an unknown file and a path with ".." all end in the same empty 404.
  for (const char* missing : {"/a/assets", "/a/assets/nothing.js", "/a/../index.html"}) {
    const auto r = http_request(port_, http::verb::get, missing);
    EXPECT_EQ(r.status, 404u) << missing;
    EXPECT_TRUE(r.body.empty()) << missing;
  }
}

}  // namespace
}  // namespace hw::test
