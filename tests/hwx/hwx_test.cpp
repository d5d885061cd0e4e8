// Exchange files: both forms written and read back, the tolerant text reader, the bounds on
// archives from outside, and the media entries' names.
#include <zip.h>

#include <cctype>
#include <chrono>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "hwx/hwx.hpp"
#include "i18n.hpp"
#include "util/sha256.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
using store::transfer::Bundle;
using store::transfer::QuestionX;

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the caller's next line opens the file. An existing file is replaced. Binary mode keeps
// the \r\n and \n in the payloads as they are.
void spit(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A tiny PNG-looking payload: the media store checks the type by name, not by content.
const std::string kPng = "\x89PNG\r\n\x1a\n-one";
// Media files are named by the SHA-256 of their content, 64 hex digits plus the extension.
// Deriving the name from kPng keeps the two in step if the payload changes; kPng has to stay
// defined above, since its value is read here during static initialisation.
const std::string kPngName = util::sha256_hex(kPng) + ".png";

// Builds a bundle with one open question whose body links the given names, so {"x.png"} gives the
// body "![](media/x.png) ". The links are what the writer goes by when it gathers images. With no
// names the body is empty and the bundle still holds a question, so it counts as having content.
Bundle doc_with_media(const std::vector<std::string>& names) {
  Bundle b{.format = "hallwerk-export", .version = 2};
  std::string body;
  for (const auto& n : names) body += "![](media/" + n + ") ";
  b.questions.push_back(QuestionX{.qtype = "open", .title = "Q", .body_md = body, .options_json = nlohmann::json::object()});
  return b;
}

// A zip written entry by entry, for archives the writer would never make.
void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  // ZIP_TRUNCATE starts from an empty archive even if the path already exists. The function
  // returns void because the ASSERT macros need that; a failed one leaves this helper but not the
  // test that called it.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // libzip reads the bytes at close; `entries` outlives it.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    // libzip takes over the source once the add succeeds, so there is nothing to free here. The
    // entries keep the order of the vector, which tests on entry positions and on the last header
    // in the file depend on.
    ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  }
  // Nothing is written to the path before the close, so a fault in writing shows up here and not
  // in the loop above.
  ASSERT_EQ(zip_close(z), 0);
}

// Gives each test its own temporary directory with a media folder that holds the one sample image.
// The interface language is global state: it is set to German before a test, since the expected
// messages are German, and set back afterwards for whatever runs next.
class HwxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_language("de");
    fs::create_directories(media_);
    spit(media_ / kPngName, kPng);
  }
  void TearDown() override { i18n::set_language("de"); }
  TempDir dir_{"hw-hwx-"};
  // Built from dir_, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  fs::path media_ = dir_ / "media";
};

TEST_F(HwxTest, ZipCarriesReferencedMediaAndReadsBack) {
  // A well-formed name, 64 hex digits and an extension, for which no file exists in media_. The
  // export still succeeds and reports the name as missing instead of failing.
  const std::string missing = std::string(64, 'e') + ".jpg";
  Bundle b = doc_with_media({kPngName, missing});
  auto out = hwx::write_file(dir_ / "a.hwx", b, media_);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->written, 1u);
  EXPECT_EQ(out->missing, std::vector<std::string>{missing});
  auto f = hwx::read_file(dir_ / "a.hwx");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->bundle(), b);
  // The missing image leaves no entry behind, so the archive lists one media name although the
  // body links two.
  EXPECT_EQ(f->media_names(), std::vector<std::string>{kPngName});
  EXPECT_EQ(f->media_bytes(0).value(), kPng);
  // The first entry is the document; entries carry the fixed DOS time.
  int err = 0;
  // Opened with libzip directly, because the entry order and the packing method cannot be seen
  // through hwx::read_file. Entry 0 is the document, entry 1 the image, which is stored and not
  // deflated.
  zip_t* z = zip_open((dir_ / "a.hwx").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(zip_get_name(z, 0, 0), "export.json");
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 1, 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
  // Closes the archive without writing anything back.
  zip_discard(z);

  const fs::path other = dir_ / "other-media";
  auto stored = f->store_media(other);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(slurp(other / kPngName), kPng);

  // Staged, an image is under its name only once committed, and taken back leaves nothing.
  const fs::path staged_into = dir_ / "staged-media";
  auto staged = f->stage_media(staged_into);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_FALSE(fs::exists(staged_into / kPngName));
  ASSERT_TRUE((*staged)->commit());
  EXPECT_EQ(slurp(staged_into / kPngName), kPng);
  (*staged)->take_back();
  // Taking back works after a commit too: the image that was just in place is gone. The directory
  // itself stays, and is_empty would throw if it did not.
  EXPECT_TRUE(fs::is_empty(staged_into));
}

// Stored images are read from the file where the directory places them, others through
// libzip: an image altered in place is refused by its digest, however it was packed, and
// an archive comment or a deflated image changes nothing of what is kept.
TEST_F(HwxTest, ImagesReadWhereverTheyLieAreCheckedByTheirDigest) {
  const std::string doc = store::transfer::write_bundle(doc_with_media({kPngName}));
  // One way of packing the same image. A null comment means the archive gets none. With altered
  // set, the image no longer matches the digest in its entry name, and staging is expected to
  // refuse it.
  struct Case {
    const char* name;
    zip_int32_t method;
    const char* comment;
    bool altered;
    bool patched = false;  // altered in the file after packing, under the old CRC
  };
  // An archive comment lies behind the end record, so that record is no longer at a fixed distance
  // from the end of the file. The last case differs from "stored, altered" in its CRC: there the
  // CRC fits the altered bytes, here it is still that of the original.
  const std::vector<Case> cases{{"stored", ZIP_CM_STORE, nullptr, false},
                                {"stored, archive comment", ZIP_CM_STORE, "an archive comment", false},
                                {"deflated", ZIP_CM_DEFLATE, nullptr, false},
                                {"stored, altered", ZIP_CM_STORE, nullptr, true},
                                {"deflated, altered", ZIP_CM_DEFLATE, nullptr, true},
                                {"stored, altered in the file", ZIP_CM_STORE, nullptr, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir_ / (std::string(c.name) + ".hwx");
    // The altered image differs in one letter, "-One" for "-one", and has the same length, so
    // sizes cannot give it away. The patched case packs the true image first and is changed
    // further down. The string has to live until zip_close, which is when libzip reads it.
    const std::string image = c.altered && !c.patched ? "\x89PNG\r\n\x1a\n-One" : kPng;
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(zip_file_add(z, "export.json", zip_source_buffer(z, doc.data(), doc.size(), 0), 0), 0);
    const zip_int64_t i = zip_file_add(z, ("media/" + kPngName).c_str(), zip_source_buffer(z, image.data(), image.size(), 0), 0);
    ASSERT_GE(i, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), c.method, 0), 0);
    if (c.comment) {
      ASSERT_EQ(zip_set_archive_comment(z, c.comment, static_cast<zip_uint16_t>(std::strlen(c.comment))), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
    if (c.patched) {
      std::string bytes = slurp(archive);
      // The search works because the image is stored, so its bytes stand in the archive as they
      // are. Counting from the match, \x1a is 0, \n is 1, '-' is 2 and 'o' is 3, hence at + 3.
      // Replacing one byte by another moves no offset in the archive.
      const auto at = bytes.find("\x1a\n-one");
      ASSERT_NE(at, std::string::npos);
      bytes[at + 3] = 'O';
      spit(archive, bytes);
    }
    auto f = hwx::read_file(archive);
    // Reading the archive succeeds even with an altered image; the digest is compared when the
    // images are staged.
    ASSERT_TRUE(f) << f.error().message();
    const fs::path into = dir_ / (std::string(c.name) + "-media");
    auto staged = f->stage_media(into);
    if (c.altered) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().message(), "Bilddatei passt nicht zu ihrem Namen (beschädigter Export): media/" + kPngName);
      continue;
    }
    ASSERT_TRUE(staged) << staged.error().message();
    ASSERT_TRUE((*staged)->commit());
    EXPECT_EQ(slurp(into / kPngName), kPng);
  }
}

// The archive's document is read without the white space between its tokens: the same
// records, the same refusals, and faults placed where they stand in the text as written.
TEST_F(HwxTest, ArchivedDocumentsReadAlikeWhateverTheirSpacing) {
  // Ends in the middle of an object, so that the texts below can go on with their own fields. Its
  // line breaks and indents also shift the places at which faults are reported.
  const std::string head = "{\n  \"format\": \"hallwerk-export\",\n  \"version\": 2,\n";
  // The second text has doubled spaces, escaped quotes and an escaped backslash right before a
  // closing quote, where a scanner could lose track of the string's end. In the next two, dropping
  // the space blindly would turn a fault into valid JSON: "1 2" into 12 and "tr ue" into true. The
  // two after them have a wrong type and text behind the document.
  const std::vector<std::string> texts{
      store::transfer::write_bundle(doc_with_media({kPngName})),
      head + "\"topics\": [ { \"name\" : \"a  b\\\\\", \"note\":\"\\\" x \\n\",\r\n\t\"questions\": [ {\"qtype\":\"open\", "
             "\"title\":\" T \", \"options_json\": { \"n\" : [ 1 , 2.5 , -3 , true , null ] } } ] } ] }",
      head + "\"questions\": [{\"qtype\": \"open\", \"title\": \"Q\", \"options_json\": {}, \"difficulty\": 1 2}]}",
      head + "\"questions\": [{\"qtype\": \"open\", \"title\": \"Q\", \"options_json\": {}, \"archived\": tr ue}]}",
      head + "\"topics\": [{\"name\": \"T\",\n  \"questions\": [{\"qtype\": 5}]}]}",
      head + "\"topics\": [{\"name\": \"T\"}]} \n\n  x",
      // Strings with escapes across the pieces the archive is read in (64 KiB).
      head + "\"topics\": [ { \"name\" : \"" + [] {
        // Of the 30,000 rounds 4,286 add 7 bytes and 25,714 add 11, together 312,856 bytes. The
        // name alone therefore crosses several 64 KiB boundaries, and escapes of two and of six
        // characters come near them at changing offsets.
        std::string s;
        for (int i = 0; i < 30000; ++i) s += i % 7 ? "ab\\\"c\\\\ d  " : "\\u00e4 ";
        return s;
      }() + "\" , \"note\" : \"x\" } ] }",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const fs::path p = dir_ / ("spaced-" + std::to_string(i) + ".hwx");
    make_zip(p, {{"export.json", texts[i]}});
    auto f = hwx::read_file(p);
    // The expected result comes from reading the same text directly, with its white space in
    // place. json_error turns that reader's fault into the user's message, so the line and column
    // in both messages have to agree as well.
    auto whole = store::transfer::read_bundle(texts[i]);
    ASSERT_EQ(f.has_value(), whole.has_value()) << texts[i];
    if (whole) {
      EXPECT_EQ(f->bundle(), *whole) << texts[i];
    } else {
      EXPECT_EQ(f.error().message(), hwx::json_error(whole.error()).message()) << texts[i];
    }
  }
}

TEST_F(HwxTest, TwoExportsOfOneDocumentAreTheSameBytes) {
  Bundle b = doc_with_media({kPngName});
  ASSERT_TRUE(hwx::write_file(dir_ / "1.hwx", b, media_));
  // Moves the image's file time back by 50 hours between the two exports. If an entry took its
  // time from the file, the two archives would differ in their headers.
  fs::last_write_time(media_ / kPngName, fs::file_time_type::clock::now() - std::chrono::hours(50));
  ASSERT_TRUE(hwx::write_file(dir_ / "2.hwx", b, media_));
  EXPECT_EQ(slurp(dir_ / "1.hwx"), slurp(dir_ / "2.hwx"));
}

TEST_F(HwxTest, JsonPathInAnyCaseWritesTheBareDocument) {
  // The second name has no file in media_, yet the result below lists nothing as missing: the bare
  // JSON form does not look for images at all, and its bytes are exactly those of write_bundle.
  Bundle b = doc_with_media({kPngName, std::string(64, 'e') + ".jpg"});
  auto out = hwx::write_file(dir_ / "a.JSON", b, media_);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->written, 0u);
  EXPECT_TRUE(out->missing.empty());
  EXPECT_EQ(slurp(dir_ / "a.JSON"), store::transfer::write_bundle(b));
  auto f = hwx::read_file(dir_ / "a.JSON");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_TRUE(f->media_names().empty());
}

TEST_F(HwxTest, AFailedExportLeavesTheEarlierFile) {
  Bundle b = doc_with_media({kPngName});
  // A name so long that no temporary name fits beside it makes every write fail, as root too.
  for (const std::string ext : {".hwx", ".json"}) {
    // 245 letters plus the extension make 249 or 250 bytes, within the 255 that common Linux file
    // systems allow for a name. The 5 or 6 bytes left do not hold a longer temporary name, while
    // the target itself can still be created.
    const fs::path target = dir_ / (std::string(245, 'k') + ext);
    spit(target, "earlier export");
    auto r = hwx::write_file(target, b, media_);
    ASSERT_FALSE(r) << ext;
    // rfind with position 0 tests for a prefix. The rest of the message is left open here and
    // printed if the check fails.
    EXPECT_EQ(r.error().message().rfind("Exportdatei-Fehler: ", 0), 0u) << r.error().message();
    EXPECT_EQ(slurp(target), "earlier export");
  }
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(HwxTest, ArchiveFaultsHaveTheirTexts) {
  const std::string doc = store::transfer::write_bundle(doc_with_media({}));
  // A case gives either the entries of an archive or, in raw, the bytes of the whole file. The
  // message is compared as a prefix, so it may stop where the reader adds details.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string raw;  // instead of entries
    std::string message;
  };
  // Some cases fix the order of the checks. "newer" also has no questions, but the version is
  // reported and not the missing content; "foreign" is likewise refused for its format. "bad-zip"
  // starts with the ZIP signature and counts as a damaged export, while a lone "P" counts as
  // neither form.
  const std::vector<Case> cases{
      {"one-byte", {}, "P", "Das ist keine HallWerk-Exportdatei (weder ZIP noch JSON)"},
      {"bad-zip", {}, "PK\x03\x04garbage", "Exportdatei-Fehler: "},
      {"capital", {{"Export.json", doc}}, "", "Das ist keine HallWerk-Exportdatei (export.json fehlt)"},
      {"folder", {{"sub/export.json", doc}}, "", "Das ist keine HallWerk-Exportdatei (export.json fehlt)"},
      {"trailing", {{"export.json", doc + "\n{}"}}, "", "Exportdatei-Fehler: kein gültiges JSON in Zeile"},
      {"no-content", {{"export.json", R"({"format":"hallwerk-export","version":2,"scenarios":[{"key":"s","title":"t"}]})"}},
       "", "Die Datei enthält keine Inhalte"},
      {"newer", {{"export.json", R"({"format":"hallwerk-export","version":4,"questions":[]})"}}, "",
       "Der Export stammt aus einer neueren HallWerk-Version — bitte dort aktualisieren"},
      {"foreign", {{"export.json", R"({"format":"other","version":2})"}}, "", "Das ist keine HallWerk-Exportdatei"},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / (c.name + ".hwx");
    if (c.raw.empty())
      make_zip(p, c.entries);
    else
      spit(p, c.raw);
    auto f = hwx::read_file(p);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().message().rfind(c.message, 0), 0u) << c.name << ": " << f.error().message();
  }
  auto missing = hwx::read_file(dir_ / "nowhere.hwx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::io);
  EXPECT_EQ(missing.error().message().rfind("Die Datei lässt sich nicht lesen: ", 0), 0u);
}

TEST_F(HwxTest, MediaEntriesAreCheckedAgainstTheirNames) {
  const std::string doc = store::transfer::write_bundle(doc_with_media({}));
  // Upper-cases the 64 digits and leaves ".png" alone. toupper needs the cast to unsigned char,
  // since a negative char would be undefined behaviour.
  const std::string upper = [] {
    std::string n = kPngName;
    for (std::size_t i = 0; i < 64; ++i) n[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[i])));
    return n;
  }();
  const std::string wrong = std::string(64, 'a') + ".png";
  // The first four entries are no images: the document, the bare folder entry, and two whose
  // folders are not exactly "media/". The other three hold the same bytes, but just the first of
  // them has a name that matches their digest.
  make_zip(dir_ / "m.hwx", {{"export.json", doc},
                            {"media/", ""},
                            {"Media/x.png", "ignored"},
                            {"images/y.png", "ignored"},
                            {"media/" + upper, kPng},
                            {"media/" + wrong, kPng},
                            {"media/" + std::string(64, 'b') + ".png", kPng}});
  auto f = hwx::read_file(dir_ / "m.hwx");
  ASSERT_TRUE(f) << f.error().message();
  // The names come back as written in the archive, upper case included, and in its order. That
  // order decides how far store_media gets below.
  EXPECT_EQ(f->media_names(), (std::vector<std::string>{upper, wrong, std::string(64, 'b') + ".png"}));
  const fs::path into = dir_ / "into";
  // store_media writes image by image: the first is kept under its lower-case name, the second is
  // refused, and the third is not reached.
  auto stored = f->store_media(into);
  ASSERT_FALSE(stored);
  // Upper-case hex digits name the same file; the wrong digits stop the import there.
  EXPECT_EQ(stored.error().message(),
            "Bilddatei passt nicht zu ihrem Namen (beschädigter Export): media/" + wrong);
  EXPECT_TRUE(fs::exists(into / kPngName));
  EXPECT_FALSE(fs::exists(into / (std::string(64, 'b') + ".png")));
  // Staged for an import, a refusal leaves no file at all.
  auto staged = f->stage_media(dir_ / "staged");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message(), stored.error().message());
  EXPECT_TRUE(fs::is_empty(dir_ / "staged"));
}

TEST_F(HwxTest, ZipBombsAreStoppedByTheLimits) {
  const std::string doc = store::transfer::write_bundle(doc_with_media({}));
  // 64 MiB of zeros packs into a few tens of kilobytes.
  const std::string zeros(64u << 20, '\0');
  // Both entries are valid ZIP data; the second one grows from less than 1 MiB to 67,108,864 bytes
  // when unpacked.
  make_zip(dir_ / "bomb.hwx", {{"export.json", doc}, {"media/" + std::string(64, 'c') + ".png", zeros}});
  EXPECT_LT(fs::file_size(dir_ / "bomb.hwx"), 1u << 20);
  auto f = hwx::read_file(dir_ / "bomb.hwx");
  ASSERT_TRUE(f) << f.error().message();  // the document alone is fine
  // With the default limits the archive opens, and the size of a single entry is checked when its
  // bytes are asked for.
  auto bytes = f->media_bytes(0);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().message().find("Eintrag entpackt zu groß"), std::string::npos) << bytes.error().message();

  hwx::Limits small;
  // The bound on the sum is checked earlier: 64 MiB against 1 MiB makes read_file itself fail,
  // before any image is requested.
  small.max_total_bytes = 1u << 20;
  auto total = hwx::read_file(dir_ / "bomb.hwx", small);
  ASSERT_FALSE(total);
  EXPECT_NE(total.error().message().find("zusammen zu groß"), std::string::npos) << total.error().message();

  hwx::Limits few;
  // The archive has two entries, the document and the image, so a bound of 1 is exceeded by one.
  few.max_entries = 1;
  auto many = hwx::read_file(dir_ / "bomb.hwx", few);
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().message().find("zu viele Einträge"), std::string::npos);

  // 2 MiB of trailing spaces against a bound of 1 MiB. White space that carries no data still
  // counts towards the document's size, in the archive here and in the bare JSON file below.
  make_zip(dir_ / "bigdoc.hwx", {{"export.json", doc + std::string(2u << 20, ' ')}});
  hwx::Limits tight;
  tight.max_document_bytes = 1u << 20;
  auto big = hwx::read_file(dir_ / "bigdoc.hwx", tight);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("export.json"), std::string::npos) << big.error().message();
  spit(dir_ / "big.json", doc + std::string(2u << 20, ' '));
  auto text = hwx::read_file(dir_ / "big.json", tight);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message().find("zu groß"), std::string::npos) << text.error().message();
}

// A small file may bring only as many records as a lecturer could have made: counted over
// the whole tree, in both forms, refused before anything is imported; at the bound it reads.
TEST_F(HwxTest, RecordsBeyondTheBoundsAreRefused) {
  using store::transfer::TopicX;
  Bundle b{.format = "hallwerk-export", .version = 2};
  TopicX top{.name = "T"};
  top.children.push_back(TopicX{.name = "U"});
  top.children[0].questions.push_back(QuestionX{.qtype = "open", .title = "Q", .options_json = nlohmann::json::object()});
  b.topics = {top, top};  // 4 topics, 2 questions
  ASSERT_TRUE(hwx::write_file(dir_ / "doc.hwx", b, media_));
  ASSERT_TRUE(hwx::write_file(dir_ / "doc.json", b, media_));
  struct Case {
    const char* what;
    // A pointer to a member, so that one loop can set a different limit per case through
    // l.*c.bound.
    std::uint64_t hwx::Limits::*bound;
    std::uint64_t at;  // the document's count
    const char* text;
  };
  for (const Case& c : {Case{"topics", &hwx::Limits::max_topics, 4, "4 Themen (höchstens 3)"},
                        Case{"questions", &hwx::Limits::max_questions, 2, "2 Fragen (höchstens 1)"}}) {
    for (const char* file : {"doc.hwx", "doc.json"}) {
      SCOPED_TRACE(std::string(c.what) + " " + file);
      // Fresh limits for each file, so that the bound under test is the only one changed from its
      // default.
      hwx::Limits l;
      l.*c.bound = c.at;
      EXPECT_TRUE(hwx::read_file(dir_ / file, l));
      // One below the count has to fail where the count itself passed: 4 topics read with a bound
      // of 4 and are refused with 3, as "4 Themen (höchstens 3)".
      l.*c.bound = c.at - 1;
      auto refused = hwx::read_file(dir_ / file, l);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), std::string("Die Datei enthält zu viele Datensätze: ") + c.text);
    }
  }
  // Pasted text has the same bounds: 20,001 sibling topics are too many.
  Bundle many{.format = "hallwerk-export", .version = 2};
  // parse_json is called without limits here, so the defaults apply. Taking one topic away below
  // leaves exactly 20,000, which is still accepted.
  many.topics.assign(20'001, TopicX{.name = "T"});
  auto pasted = hwx::parse_json(store::transfer::write_bundle(many));
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().message(), "Die Datei enthält zu viele Datensätze: 20001 Themen (höchstens 20000)");
  many.topics.pop_back();
  EXPECT_TRUE(hwx::parse_json(store::transfer::write_bundle(many)));
}

// An entry whose header says it is smaller than what its data unpacks to.
TEST_F(HwxTest, AnEntryLyingAboutItsSizeIsRefused) {
  const std::string doc = store::transfer::write_bundle(doc_with_media({}));
  const std::string payload(4096, 'x');
  make_zip(dir_ / "lie.hwx", {{"export.json", doc}, {"media/" + kPngName, payload}});
  std::string bytes = slurp(dir_ / "lie.hwx");
  // Lower the uncompressed size in the central directory entry of the second file.
  const std::string marker = "media/" + kPngName;
  // The central directory follows the file data and lists the entries in order, so the last such
  // signature belongs to the second entry. The name comparison at offset 46, behind the fixed part
  // of the header, confirms that before anything is overwritten.
  std::size_t central = bytes.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  ASSERT_EQ(bytes.compare(central + 46, marker.size(), marker), 0);
  const std::uint32_t small = 16;
  std::memcpy(bytes.data() + central + 24, &small, 4);
  // The search starts at 1 to skip the first entry's local header at offset 0. The size is lowered
  // there as well, from 4096 to 16, so the two headers agree with each other and just the data
  // contradicts them.
  std::size_t local = bytes.find("PK\x03\x04", 1);
  std::memcpy(bytes.data() + local + 22, &small, 4);
  spit(dir_ / "lie.hwx", bytes);
  auto f = hwx::read_file(dir_ / "lie.hwx");
  ASSERT_TRUE(f) << f.error().message();
  auto m = f->media_bytes(0);
  ASSERT_FALSE(m);
  // The payload does not match the digest in its name either, but the expected text is that of a
  // broken archive, not the one about a wrong name.
  EXPECT_EQ(m.error().message().rfind("Exportdatei-Fehler: ", 0), 0u) << m.error().message();
}

TEST(HwxText, DocumentStartsAtTheFirstLineBrace) {
  const std::string doc = R"({"format":"hallwerk-export","version":2,"questions":[{"qtype":"open","title":"T","options_json":{}}]})";
  // The document starts at a line whose first character after blanks is a brace. The "{so}" within
  // a sentence is passed over, spaces, tabs and \r\n before the brace are accepted, and what
  // follows the document is ignored even if it holds another brace.
  for (const std::string& text : {"Hier ist das Ergebnis: {so}\n" + doc + "\nViel Erfolg!", "  \t" + doc,
                                  "Prosa davor\r\n\t" + doc + " und danach {"}) {
    auto b = hwx::parse_json(text);
    EXPECT_TRUE(b) << text << ": " << b.error().message();
  }
}

TEST(HwxText, FaultClassesAndTheirTexts) {
  // These tests have no fixture, so the language is set here and put back to German at the end.
  i18n::set_language("de");
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1. The cut-off text is 53 characters long and the fault is placed at its
  // last one. In {"a":1} the missing field is noticed at the closing brace, column 7. In the last
  // case the stray x is the 16th character of the third line.
  const std::vector<Case> cases{
      {"", "Das ist keine HallWerk-Exportdatei (weder ZIP noch JSON)"},
      {"nur Prosa ohne Klammer", "Das ist keine HallWerk-Exportdatei (weder ZIP noch JSON)"},
      {"{ kaputt", "Das ist keine HallWerk-Exportdatei (weder ZIP noch JSON)"},
      {R"({"format":"hallwerk-export","version":2,"questions":[)",
       "Exportdatei-Fehler: die Datei endet mitten im JSON-Text (Zeile 1, Spalte 53)"},
      {R"({"a":1})", "Exportdatei-Fehler: unerwarteter Inhalt in Zeile 1, Spalte 7 (missing field `format`)"},
      {"{\n  \"format\": \"hallwerk-export\",\n  \"version\": 2 x\n}",
       "Exportdatei-Fehler: kein gültiges JSON in Zeile 3, Spalte 16 (expected `,` or `}`)"},
  };
  for (const auto& c : cases) {
    auto b = hwx::parse_json(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().message(), c.message) << c.text;
  }
  i18n::set_language("en");
  // The message is built in the language set at the time of the call. The bracketed detail is the
  // same in both languages.
  auto en = hwx::parse_json(R"({"a":1})");
  EXPECT_EQ(en.error().message(), "Export file error: unexpected content at line 1, column 7 (missing field `format`)");
  i18n::set_language("de");
}

TEST(HwxText, SingleTexBackslashesAreRepairedAfterAnEscapeFault) {
  const std::string doc =
      R"({"format":"hallwerk-export","version":2,"questions":[{"qtype":"open","title":"T","options_json":{},)"
      R"("body_md":"$\alpha + \beta$\nZeile \u00e4 $\neq1$ $\nabla2$ \notation \frac12 \rho \theta \underline{x} \\ \/ \"q\""}]})";
  auto b = hwx::parse_json(doc);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->questions[0].body_md,
            "$\\alpha + \\beta$\nZeile \u00e4 $\\neq1$ $\\nabla2$ \notation \\frac12 \\rho \\theta \\underline{x} \\ / \"q\"");
  // Without an escape fault, \beta stays a backspace escape.
  auto plain = hwx::parse_json(
      R"({"format":"hallwerk-export","version":2,"questions":[{"qtype":"open","title":"T","options_json":{},"body_md":"\beta"}]})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->questions[0].body_md, "\beta");
}

}  // namespace
}  // namespace hw::test
