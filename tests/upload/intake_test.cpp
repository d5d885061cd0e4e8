/*
 * Drives an upload from raw bytes to a stored, known reference. The fixture gives each test its
 * own temporary folder, and save_file writes into the media folder below it, returning a file
 * object whose reference the later checks look up on disk and among the known references. The
 * remaining tests take the name cleaning and the uploads table by themselves: payload references
 * are recorded in an in-memory database, then loaded together with the files found in a media
 * folder. The saved hook and the known references live outside the fixture, so whoever sets them
 * has to clear them again.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "store/core/store.hpp"
#include "upload/upload.hpp"

namespace hw::upload {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The length is passed explicitly and equals the literal's: 4 signature bytes plus 10 for " jpeg
// body". Adjust it when the text changes.
const std::string kJpeg("\xFF\xD8\xFF\xE0 jpeg body", 14);
const std::string kPng("\x89PNG\r\n\x1a\n body", 13);

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected messages below are German text compared word for word, so the language has to
    // be fixed first.
    i18n::set_language("de");
    dir_ = fs::temp_directory_path() / ("hw-intake-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted earlier run may have left under the same name. The media folder is
    // only named here, not created: the first save has to make it.
    fs::remove_all(dir_);
    media_ = dir_ / "media";
  }
  void TearDown() override {
    // A test's hook captures its local variables by reference, so it must be gone before another
    // test saves a file.
    set_saved_hook(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_, media_;
};

TEST_F(IntakeTest, KindsSizesAndMessages) {
  struct Case {
    // A std::string with an explicit length, because some contents hold NUL bytes that a C string
    // would end at.
    std::string bytes;
    const char* declared;
    const char* name;
    const char* ext;  // nullptr: refused
    const char* message;
  };
  // Has to outlive the table, which keeps only c_str() pointers into it.
  const std::string mismatch = "Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung";
  // The name's extension decides before the declared type does: x.pdf is taken as pdf although
  // text/plain was declared. Only a name without an extension falls back on the declared type,
  // where parameters after the semicolon are ignored but capitals are not accepted. JPEG and HEIF
  // end up as jpg and heic. The heic literal is split because the "f" of "ftyp" would otherwise be
  // read as part of the \x18 escape.
  const Case cases[] = {
      {kJpeg, "", "Foto.JPEG", "jpg", ""},
      {kPng, "image/png; charset=x", "ohne-punkt", "png", ""},
      {kPng, "Image/PNG", "ohne-punkt", nullptr, mismatch.c_str()},
      {kJpeg, "application/pdf", "bild.png", nullptr, mismatch.c_str()},
      {std::string("a\0b", 3), "", "notes.txt", nullptr, mismatch.c_str()},
      {"RIFF....WEBP", "", "a.webp", nullptr, mismatch.c_str()},
      {"RIFF....WEBPx", "", "a.webp", "webp", ""},
      {"%PDF-1.7", "text/plain", "x.pdf", "pdf", ""},
      {std::string("\0\0\0\x18" "ftypheic\0", 13), "", "IMG_1.HEIF", "heic", ""},
      {std::string("\0\0\0\x18" "ftypheic\0", 13), "image/heif", "ohne-punkt", "heic", ""},
      {"", "", "leer.txt", nullptr, "Die Datei ist leer"},
  };
  for (const auto& c : cases) {
    auto r = save_file(media_, c.bytes, c.declared, c.name);
    if (c.ext == nullptr) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    const std::string ref = (*r)["ref"];
    EXPECT_TRUE(ref.ends_with(std::string(".") + c.ext)) << ref;
    EXPECT_TRUE(is_valid_file_ref(*r)) << r->dump();
    // Holds only if the save also registered the reference with this size, not merely wrote the
    // file.
    EXPECT_TRUE(is_known_ref(*r));
    EXPECT_EQ((*r)["mime"], *question::mime_for_extension(c.ext));
    EXPECT_EQ((*r)["size"], c.bytes.size());
    EXPECT_TRUE(fs::exists(media_ / ref));
  }
  EXPECT_EQ(save_file(media_, kJpeg, "", "Foto.JPEG").value()["name"], "Foto.JPEG");

  // The limit is inclusive: exactly kMaxBytes passes, one byte more is refused.
  std::string big(kMaxBytes, 'x');
  EXPECT_TRUE(save_file(media_, big, "", "gross.txt"));
  big.push_back('x');
  EXPECT_EQ(save_file(media_, big, "", "gross.txt").error().message(), "Datei größer als 50 MB");
}

TEST_F(IntakeTest, SameContentOnceOnDiskAndTheHookEachTime) {
  std::vector<std::string> hooked;
  set_saved_hook([&](const std::string& ref) { hooked.push_back(ref); });
  auto a = save_file(media_, kPng, "", "a.png");
  auto b = save_file(media_, kPng, "", "b.png");
  ASSERT_TRUE(a && b);
  // Equal bytes give an equal reference, whatever the upload was called; the name belongs to the
  // returned object only.
  EXPECT_EQ((*a)["ref"], (*b)["ref"]);
  EXPECT_EQ((*b)["name"], "b.png");
  EXPECT_EQ(std::distance(fs::directory_iterator(media_), fs::directory_iterator()), 1) << "no temporary left behind";
  // The second save writes no new file but still reports the reference, so the hook must cope with
  // repeats.
  EXPECT_EQ(hooked, (std::vector<std::string>{(*a)["ref"], (*a)["ref"]}));

  // A media folder that cannot be created: nothing registered, no hook.
  fs::create_directories(dir_);
  { std::FILE* f = std::fopen((dir_ / "blocked").c_str(), "w"); std::fclose(f); }
  // "blocked" is a regular file, so no folder can be created beneath it.
  auto r = save_file(dir_ / "blocked" / "media", kJpeg, "", "x.jpg");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Datei nicht gespeichert: ")) << r.error().message();
  EXPECT_EQ(hooked.size(), 2u);
}

TEST(CleanNameTest, Cases) {
  const std::string long_name(130, 'n');
  // Control characters go before the cut to 120. The mixed case has 123 characters, 121 once the
  // tab and newline are dropped, and ends as "abc" plus 117 z; cutting first would leave only 118.
  // Names with nothing left become "datei".
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\x\\Bericht.pdf", "Bericht.pdf"},
      {"/tmp/a/b.png", "b.png"},
      {"   ", "datei"},
      {"", "datei"},
      {long_name, std::string(120, 'n')},
      {"a\tb\nc" + std::string(118, 'z'), "abc" + std::string(117, 'z')},
      {"  Übung 1.pdf ", "Übung 1.pdf"},
      {"a\x7f\u0085b\u009f.pdf", "ab.pdf"},  // DEL and the C1 controls as well
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_name(in), want) << in;
}

TEST(UploadsTableTest, PayloadRefsAreRecordedAndLoaded) {
  auto store = store::Store::open_in_memory();
  ASSERT_TRUE(store);
  auto run = [&](auto&& body) { return (*store)->with_lock(body); };
  const std::string ref = std::string(64, 'c') + ".pdf";
  // Four entries, one row: the numeric ref and the bare string are skipped, and the repeated
  // reference is recorded once. Text that is not JSON, as in the call after next, succeeds and
  // adds nothing.
  const json payload = {{"file", {{"ref", ref}}}, {"more_files", {{{"ref", 7}}, "x", {{"ref", ref}}}}};
  ASSERT_TRUE(run([&](store::Connection& c) { return record_payload_refs(c, payload.dump()); }));
  ASSERT_TRUE(run([&](store::Connection& c) { return record_payload_refs(c, "not json"); }));
  auto n = run([&](store::Connection& c) -> Result<std::int64_t> {
    auto v = c.query_value<std::int64_t>("SELECT count(*) FROM uploads");
    if (!v) return fail(AppError::db(std::move(v.error())));
    // The query result is an optional inside the result, so an absent value is mapped to 0
    // separately from a database error.
    return v->value_or(0);
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  // Loading knows a recorded reference only with its file, and with that file's length.
  const json object = {{"ref", ref}, {"name", "a.pdf"}, {"mime", "application/pdf"}, {"size", 8}};
  const fs::path media = fs::temp_directory_path() / ("hw-known-" + std::to_string(::getpid()));
  fs::create_directories(media);
  ASSERT_TRUE(run([&](store::Connection& c) { return load_known_refs(c, media); }));
  EXPECT_FALSE(is_known_ref(object)) << "no file in the media folder";
  { std::FILE* f = std::fopen((media / ref).c_str(), "w"); std::fputs("%PDF-1.7", f); std::fclose(f); }
  ASSERT_TRUE(run([&](store::Connection& c) { return load_known_refs(c, media); }));
  EXPECT_TRUE(is_known_ref(object));
  json claimed_small = object;
  claimed_small["size"] = 1;
  EXPECT_FALSE(is_known_ref(claimed_small));
  // The set of known references outlasts this test, so the entry is taken out by hand.
  forget_ref(ref);
  fs::remove_all(media);
}

}  // namespace
}  // namespace hw::upload
