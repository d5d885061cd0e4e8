// The media folder: image names, references in texts, and uploads stored in pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "i18n.hpp"
#include "session/crypto.hpp"
#include "upload/media.hpp"
#include "upload/upload.hpp"

namespace hw::upload::media {
namespace {

namespace fs = std::filesystem;

// Runs the image store, the batch, the reference parser, the inliner, the sample repair and the
// piecewise upload against real files on disk. The fixture gives each test a randomly named folder
// under the system's temp directory and removes it afterwards, so nothing carries over from one
// test to the next. It sets the language to German because the expected error messages are
// compared word for word. The media folder is named but not created, so a first store also has to
// make it. Tests prepare files with the fixture's writer, call the code, then compare the returned
// names and the folder's listing.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_language("de");
    dir_ = fs::temp_directory_path() / ("hw-media-" + std::to_string(std::random_device{}()));
    media_ = dir_ / "media";
  }
  void TearDown() override {
    // With an error code the removal reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Replaces a file that already exists. The stream is a temporary, closed at the end of its
  // statement, so the bytes can be read back by the next call.
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Sorted because a directory is listed in no fixed order. A folder that doesn't exist yields an
  // empty list too, so an empty result doesn't prove the folder is there.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(media_, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_, media_;
};

// As long as a SHA-256 digest in hex, but not computed from the contents stored under it: it
// serves tests that look at a name's form.
const std::string kHex = std::string(64, 'a');

TEST_F(MediaTest, ImagesAreStoredOnceUnderTheirContentsName) {
  const std::string png = "\x89PNG\r\n\x1a\nimage";
  auto name = store_image(media_, png, "image/png");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, session::crypto::sha256_hex(png) + ".png");
  // Changed on disk meanwhile: a second store trusts the name and writes nothing.
  put(media_ / *name, "changed");
  EXPECT_EQ(store_image(media_, png, "image/png"), name);
  std::ifstream in(media_ / *name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "changed");

  struct Case {
    std::string bytes;
    std::string mime;
    std::string error;
  };
  // The oversized row would fail the content test as well, so its message shows that size is
  // judged first. Types are compared exactly: capitals or the short "jpg" are refused. The XHTML
  // row opens like an SVG file may, with an XML declaration, but has the wrong root element.
  const std::vector<Case> refused = {
      {"", "image/png", "Leere Bilddaten"},
      {std::string(kMaxImageBytes + 1, 'x'), "image/png", "Bild größer als 10 MB"},
      {"x", "image/jpg", "Nicht unterstützter Bildtyp: image/jpg"},
      {"x", "image/PNG", "Nicht unterstützter Bildtyp: image/PNG"},
      // The bytes are the type the name will say, or nothing is stored.
      {"<html><script>x()</script></html>", "image/png", "Bildinhalt passt nicht zu seinem Typ: png"},
      {"<html><script>x()</script></html>", "image/svg+xml", "Bildinhalt passt nicht zu seinem Typ: svg"},
      {"<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>", "image/svg+xml",
       "Bildinhalt passt nicht zu seinem Typ: svg"},
      {"\x89PNG\r\n\x1a\n", "image/jpeg", "Bildinhalt passt nicht zu seinem Typ: jpg"},
  };
  for (const auto& c : refused) {
    auto r = store_image(dir_ / "other", c.bytes, c.mime);
    ASSERT_FALSE(r) << c.mime;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A refusal comes before anything is written: not even the target folder is made.
  EXPECT_FALSE(fs::exists(dir_ / "other"));
  // Exactly at the limit: 12 header bytes plus kMaxImageBytes - 12 more. The explicit length 12 is
  // needed because the literal contains zero bytes and would otherwise end after "RIFF".
  EXPECT_TRUE(store_image(dir_ / "big", std::string("RIFF\0\0\0\0WEBP", 12) + std::string(kMaxImageBytes - 12, 'x'), "image/webp"));
  for (const char* svg : {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                          "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- Zeichnung -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg\nwidth=\"1\"></svg>"})
    EXPECT_TRUE(store_image(media_, svg, "image/svg+xml")) << svg;
}

TEST_F(MediaTest, ABatchPutsItsImagesUnderTheirNamesOnlyWhenCommitted) {
  const std::string first = "\x89PNG\r\n\x1a\nerstes", second = "\x89PNG\r\n\x1a\nzweites";
  {
    ImageBatch batch(media_);
    auto name = batch.add(first, "image/png");
    ASSERT_TRUE(name);
    // Adding the same bytes again returns the same name and takes no second pending place.
    EXPECT_EQ(batch.add(first, "image/png"), name);
    ASSERT_TRUE(batch.add(second, "image/png"));
    EXPECT_EQ(batch.pending(), 2u);
    // 14 + 15 = 29 bytes; counting the repeated image would give 43.
    EXPECT_EQ(batch.pending_bytes(), first.size() + second.size());
    // Until the commit no file stands under a content's name, which later stores trust.
    EXPECT_EQ(files().size(), 2u);
    for (const auto& f : files()) EXPECT_FALSE(is_stored_name(f)) << f;
  }
  // The batch left its scope without a commit, and its destructor took the temporary files with
  // it.
  EXPECT_TRUE(files().empty());

  ImageBatch batch(media_);
  auto a = batch.add(first, "image/png");
  auto b = batch.add(second, "image/png");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(batch.pending(), 0u);
  std::vector<std::string> expected{*a, *b};
  std::sort(expected.begin(), expected.end());
  // The batch is still alive here, so the commit itself must have left nothing but the final
  // names.
  EXPECT_EQ(files(), expected);
  std::ifstream in(media_ / *b, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), second);
  ImageBatch again(media_);
  EXPECT_EQ(again.add(first, "image/png"), a);
  // The image already stands under its name, so there is nothing left to commit.
  EXPECT_EQ(again.pending(), 0u);
  EXPECT_EQ(again.add("", "image/png").error().message(), "Leere Bilddaten");
}

TEST_F(MediaTest, ReferencesInTextsAndTheNamesThatResolve) {
  const std::string name = kHex + ".png";
  const std::string md = "![Bild](media/" + name + ") und media/" + name + " und media/" + std::string(64, 'B') +
                         ".svg\" und media/" + kHex + ".pngx media/" + kHex + ".jpeg media/" + kHex + ".PNG media/" +
                         std::string(63, 'a') + ".png media/";
  // The repeated name appears once, and the order is that of first appearance: sorted by bytes,
  // the "B" name would come first. Upper-case hex counts as a reference, while a longer or
  // upper-case extension or 63 digits don't.
  EXPECT_EQ(find_refs(md), (std::vector<std::string>{name, std::string(64, 'B') + ".svg"}));
  EXPECT_EQ(ref_name_at(name + ")"), name);
  // A letter or digit right after the extension voids the name; it isn't cut back to ".webp".
  EXPECT_EQ(ref_name_at(kHex + ".webp1"), std::nullopt);

  put(media_ / name, "png-bytes");
  fs::create_directories(media_ / "folder");
  put(dir_ / "outside.png", "x");
  // "../outside.png" and "folder" both exist on disk, so they fail for leaving the media folder
  // and for not being a file, not for being absent.
  for (const std::string& bad : std::vector<std::string>{"", "..", "a/b", "a\\b", "a b", "../outside.png", "folder", "missing.png"})
    EXPECT_EQ(resolve_ref(media_, bad), std::nullopt) << bad;
  EXPECT_EQ(resolve_ref(media_, name), media_ / name);

  // The stored form is stricter: lower-case hex and a known extension only.
  EXPECT_TRUE(is_stored_name(name));
  EXPECT_TRUE(is_stored_name(kHex + ".pdf"));
  EXPECT_TRUE(is_stored_name(kHex + ".svg"));
  for (const std::string& bad : std::vector<std::string>{std::string(64, 'A') + ".png", kHex + ".PNG", kHex + ".exe", kHex + ".", kHex,
                                std::string(63, 'a') + ".png", kHex + ".png/", "../" + kHex + ".png"})
    EXPECT_FALSE(is_stored_name(bad)) << bad;
}

TEST_F(MediaTest, InliningReadsEachFileOnceAndKeepsMissingReferences) {
  const std::string svg = kHex + ".svg";
  put(media_ / svg, "<svg/>");
  put(media_ / (std::string(64, 'c') + ".xyz"), "?");
  DataUrlCache cache;
  const std::string url = "data:image/svg+xml;base64,PHN2Zy8+";
  const std::string missing = "media/" + std::string(64, 'b') + ".png";
  EXPECT_EQ(inline_refs("a media/" + svg + " b media/" + svg + " " + missing, media_, cache),
            "a " + url + " b " + url + " " + missing);
  // One entry for two uses, and none for the missing file.
  EXPECT_EQ(cache.size(), 1u);
  // The cached value is used: the file is not read again.
  fs::remove(media_ / svg);
  EXPECT_EQ(inline_refs("media/" + svg, media_, cache), url);
  EXPECT_EQ(inline_refs("no references", media_, cache), "no references");
  // The file is already deleted, so the value comes from the cache. Keys keep the "media/" prefix,
  // and the missing reference is left out.
  EXPECT_EQ(collect_data_urls("media/" + svg + " " + missing, media_, cache), (nlohmann::json{{"media/" + svg, url}}));
  EXPECT_EQ(data_url(media_, std::string(64, 'c') + ".xyz"), "data:application/octet-stream;base64,Pw==");
  EXPECT_EQ(mime_for_extension("pdf"), "application/pdf");
  EXPECT_EQ(mime_for_extension("svg"), "image/svg+xml");
}

TEST_F(MediaTest, SampleRepairReplacesOnlyChangedImages) {
  const fs::path samples = dir_ / "samples";
  auto sample = [&](const std::string& content) {
    const std::string name = session::crypto::sha256_hex(content) + ".png";
    put(samples / name, content);
    return name;
  };
  const std::string broken = sample("good image");
  put(media_ / broken, "broken, longer");
  const std::string same_size = sample("same size!");
  // Ten bytes, like its sample: the repair goes by size, so this copy stays as it is.
  put(media_ / same_size, "other byte");
  const std::string missing = sample("never copied");
  const std::string fine = sample("already fine");
  put(media_ / fine, "already fine");
  // A sample whose contents don't hash to its own name is no source for a repair, although the
  // sizes differ here.
  put(samples / (kHex + ".png"), "does not match its own name");
  put(media_ / (kHex + ".png"), "short");
  EXPECT_EQ(repair_sample_images(samples, media_), std::vector<std::string>{broken});
  std::ifstream in(media_ / broken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "good image");
  EXPECT_FALSE(fs::exists(media_ / missing));
  EXPECT_EQ(files().size(), 4u);  // no ".neu" left behind
  EXPECT_TRUE(repair_sample_images(dir_ / "none", media_).empty());
}

TEST_F(MediaTest, AnUploadInPiecesIsCheckedAndStoredLikeAWholeOne) {
  struct Case {
    std::vector<std::string> pieces;
    std::string type;
    std::string name;
    std::string error;  // empty: stored as `ext`
    std::string ext;
  };
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg body";
  // The first row splits the signature over three writes, so the check has to join the start of
  // the file across pieces. A type's parameters after ";" are ignored, but its capitals are not.
  // "RIFF1234WEBP" is 12 bytes and refused; one byte more is accepted.
  const std::vector<Case> cases = {
      {{"\xFF", "\xD8", "\xFF\xE0 jpeg body"}, "", "Foto.JPEG", "", "jpg"},
      {{"\x89PN", "G rest"}, "image/png; charset=x", "ohne Punkt", "", "png"},
      {{"\x89PNG rest"}, "Image/PNG", "ohne Punkt", "Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung", ""},
      {{"notes ", std::string("with \0 zero", 11)}, "", "notes.txt", "Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung", ""},
      {{"plain ", "text"}, "", "notes.txt", "", "txt"},
      {{jpeg}, "", "bild.png", "Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung", ""},
      {{"RIFF1234", "WEBP"}, "", "a.webp", "Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung", ""},
      {{"RIFF1234", "WEBP", "x"}, "", "a.webp", "", "webp"},
      {{}, "", "a.txt", "Die Datei ist leer", ""},
  };
  for (const auto& c : cases) {
    auto f = IncomingFile::open(media_);
    ASSERT_TRUE(f);
    std::string all;
    for (const auto& p : c.pieces) {
      ASSERT_TRUE(f->write(p));
      all += p;
    }
    auto r = f->finish(c.type, c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // The same object save_file gives for the whole bytes.
    auto whole = save_file(dir_ / "whole", all, c.type, c.name);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*r, *whole) << c.name;
    EXPECT_TRUE((*r)["ref"].get<std::string>().ends_with("." + c.ext));
    EXPECT_TRUE(is_known_ref(*r));
  }
  // Only stored files remain: no temporary file of a refused or dropped upload.
  { auto dropped = IncomingFile::open(media_); ASSERT_TRUE(dropped); ASSERT_TRUE(dropped->write("half")); }
  for (const auto& f : files()) EXPECT_TRUE(is_stored_name(f)) << f;
  // One file for each of the four accepted rows: jpg, png, txt and webp.
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(MediaTest, AnUploadOverTheLimitIsRefusedBySize) {
  auto f = IncomingFile::open(media_);
  ASSERT_TRUE(f);
  const std::string mb(1 << 20, 'x');
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(f->write(mb));
  // The 50 writes reach the limit exactly and this byte passes it. The write still reports
  // success; the refusal comes from finish.
  ASSERT_TRUE(f->write("y"));
  auto r = f->finish("", "big.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Datei größer als 50 MB");
  // The upload object still exists, so finish has removed the temporary file itself.
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace hw::upload::media
