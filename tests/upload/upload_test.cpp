/*
 * Pins the rules for file objects, references and contents without a database or a media folder.
 * Most tests run a table of inputs through one function and print the label or value on a
 * mismatch. The checks build on each other: the form of a file object, the stricter form of a
 * stored reference, the match of content and extension, and finally the agreement of an object
 * with a registered reference. The last tests pull file objects out of payloads, the step that
 * other code needs before it can count or delete files.
 */
#include "upload/upload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hw::upload {
namespace {

using nlohmann::json;

// 64 digits, the length the digest part of a reference must have.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The size is a json value and not an integer, so that cases can pass fractions, negative numbers
// and text.
json file(std::string ref = kHex + ".png", json size = 2048) {
  return json{{"ref", std::move(ref)}, {"name", "bild.png"}, {"mime", "image/png"}, {"size", std::move(size)}};
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UploadTest, ValidFileRef) {
  json deleted = file();
  deleted["deleted"] = true;
  json long_name = file();
  // "ü" takes two bytes in UTF-8, so this name has 240 bytes. It must pass, because the limit of
  // 120 counts characters.
  long_name["name"] = repeat("ü", 120);
  json too_long_name = file();
  too_long_name["name"] = repeat("ü", 121);
  json empty_name = file();
  empty_name["name"] = "";
  json numeric_mime = file();
  numeric_mime["mime"] = 1;
  json no_size = file();
  no_size.erase("size");
  // Replaces the removed member, so the object still has four; a check that merely counted members
  // would let it through.
  no_size["other"] = 1;
  std::string upper = kHex;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    json value;
    bool ok;
  };
  // The largest size is 50 * 1024 * 1024 = 52428800. 12.0 is refused for being a floating-point
  // value, although it is whole. The case with the point inside the digest still has 64 characters
  // before the extension, so only the check of the characters can catch it.
  const std::vector<Case> cases = {
      {"plain", file(), true},
      {"upper-case hex", file(upper + ".pdf"), true},
      {"largest size", file(kHex + ".zip", 52'428'800), true},
      {"empty file", file(kHex + ".txt", 0), true},
      {"name of 120 characters", long_name, true},
      {"deleted key", deleted, false},
      {"size with fraction", file(kHex + ".png", 12.0), false},
      {"size too large", file(kHex + ".png", 52'428'801), false},
      {"negative size", file(kHex + ".png", -1), false},
      {"size as text", file(kHex + ".png", "12"), false},
      {"extension in capitals", file(kHex + ".JPG"), false},
      {"extension not in the table", file(kHex + ".jpeg"), false},
      {"no extension", file(kHex + "."), false},
      {"63 hex digits", file(kHex.substr(1) + ".png"), false},
      {"65 hex digits", file(kHex + "a.png"), false},
      {"not hex", file("g" + kHex.substr(1) + ".png"), false},
      {"point inside the digest", file(kHex.substr(0, 10) + "." + kHex.substr(11) + ".png"), false},
      {"name of 121 characters", too_long_name, false},
      {"empty name", empty_name, false},
      {"mime not text", numeric_mime, false},
      {"size missing", no_size, false},
      {"not an object", json(kHex + ".png"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_file_ref(c.value), c.ok) << c.what;
}

TEST(UploadTest, MaxFilesAndAllowedTypes) {
  // Only whole numbers from 1 to 5 count. Anything else gives 1 and is not clamped: 6 gives 1, not
  // 5. The parsed 4 is held as unsigned and the literals as signed, and both have to work.
  const std::vector<std::pair<json, std::uint64_t>> counts = {
      {json::object(), 1},           {{{"upload_max_files", 0}}, 1},   {{{"upload_max_files", 6}}, 1},
      {{{"upload_max_files", "3"}}, 1}, {{{"upload_max_files", -2}}, 1}, {{{"upload_max_files", 2.0}}, 1},
      {{{"upload_max_files", 3}}, 3},   {{{"upload_max_files", 5}}, 5},  {json::parse(R"({"upload_max_files":4})"), 4},
      {json(nullptr), 1},
  };
  for (const auto& [options, n] : counts) EXPECT_EQ(max_files(options), n) << options.dump();

  const std::vector<std::string> defaults = {"jpg", "png", "webp", "gif", "heic", "pdf"};
  // A missing, empty or non-array list means the defaults. A list with entries but no text among
  // them gives an empty list, so nothing is allowed rather than the defaults. Texts are passed on
  // as they are, "PDF" included.
  const std::vector<std::pair<json, std::vector<std::string>>> types = {
      {json::object(), defaults},
      {{{"upload_types", json::array()}}, defaults},
      {{{"upload_types", "pdf"}}, defaults},
      {{{"upload_types", {1, 2}}}, {}},
      {{{"upload_types", {"zip", 3, "PDF"}}}, {"zip", "PDF"}},
  };
  for (const auto& [options, list] : types) EXPECT_EQ(allowed_types(options), list) << options.dump();
}

TEST(UploadTest, TypeTableAndContent) {
  EXPECT_EQ(question::mime_for_extension("pdf"), "application/pdf");
  EXPECT_EQ(question::mime_for_extension("md"), "text/markdown");
  // The lookup takes the extension literally; turning "JPEG" into "jpg" has to happen before it.
  EXPECT_FALSE(question::mime_for_extension("PDF"));
  EXPECT_FALSE(question::mime_for_extension("jpeg"));
  EXPECT_FALSE(question::mime_for_extension(""));

  using namespace std::string_literals;
  const std::string riff12 = "RIFF\x01\x02\x03\x04WEBP"s;
  struct Case {
    const char* ext;
    std::string bytes;
    bool ok;
  };
  // webp and heic need 13 bytes, one more than their signature spans. Text types refuse a NUL byte
  // but accept empty content; save_file is what turns empty uploads away. An extension outside the
  // table is refused whatever the bytes are.
  const std::vector<Case> cases = {
      {"jpg", "\xFF\xD8\xFF"s, true},
      {"jpg", "\xFF\xD8"s, false},
      {"png", "\x89PNG\r\n"s, true},
      {"png", "\xFF\xD8\xFF\xE0"s, false},
      {"webp", riff12, false},  // 12 bytes are too short
      {"webp", riff12 + "V"s, true},
      {"gif", "GIF89a"s, true},
      {"heic", "\0\0\0\x18" "ftypheic"s, false},
      {"heic", "\0\0\0\x18" "ftypheic\0"s, true},
      {"pdf", "%PDF-1.7"s, true},
      {"pdf", "%PDF"s, false},
      {"docx", "PK\x03\x04rest"s, true},
      {"zip", "PK\x05\x06"s, false},
      {"txt", "Notizen\n"s, true},
      {"csv", "a;b\0c"s, false},
      {"md", ""s, true},
      {"exe", "MZ"s, false},
  };
  // Prints the length instead of the content, which may be binary.
  for (const auto& c : cases) EXPECT_EQ(content_matches(c.ext, c.bytes), c.ok) << c.ext << " " << c.bytes.size();
}

TEST(UploadTest, KnownReferencesMustMatchTheStoredFile) {
  const std::string ref = kHex + ".gif";
  auto gif = [&](json size) {
    json f = file(ref, std::move(size));
    f["mime"] = "image/gif";
    f["name"] = "bild.gif";
    return f;
  };
  // A well-formed object is not enough: the reference has to be registered first.
  EXPECT_FALSE(is_known_ref(gif(300)));
  register_ref(ref, 300);
  EXPECT_TRUE(is_known_ref(gif(300)));

  // A device that tampers with the object it got back is refused: the upload limits
  // and the shown type rest on these members.
  struct Case {
    const char* what;
    const char* key;
    json value;
  };
  // 300.0 equals the stored size as a number but is refused for its type. The three names are ones
  // that clean_name would change, so they cannot have come from an intake.
  const Case tampered[] = {
      {"a smaller size", "size", 1},
      {"a larger size", "size", 301},
      {"a negative size", "size", -300},
      {"a fractional size", "size", 300.0},
      {"another type", "mime", "text/html"},
      {"a name with a path", "name", "../../bild.gif"},
      {"a name with a control character", "name", "bild\x01.gif"},
      {"a name with blanks around it", "name", " bild.gif"},
  };
  for (const auto& c : tampered) {
    json f = gif(300);
    // Starts from a fresh valid object each time, so the one changed member is the sole reason for
    // the refusal.
    f[c.key] = c.value;
    EXPECT_FALSE(is_known_ref(f)) << c.what;
  }
  // Same digest, other extension: the whole reference is the key.
  EXPECT_FALSE(is_known_ref(file(kHex + ".png")));
  EXPECT_FALSE(is_known_ref(json{{"ref", ref}}));
  EXPECT_FALSE(is_known_ref(json{{"ref", 1}}));
  EXPECT_FALSE(is_known_ref(json(ref)));

  forget_ref(ref);
  EXPECT_FALSE(is_known_ref(gif(300)));
}

TEST(UploadTest, StoredForm) {
  // Stricter than is_valid_file_ref, which accepts capital hex digits. The case starting with
  // "../" again has 64 characters before the extension, so its length alone would not give it
  // away.
  const std::pair<std::string, bool> cases[] = {
      {kHex + ".pdf", true},
      {kHex + ".docx", true},
      {"0123456789ABCDEF" + kHex.substr(16) + ".pdf", false},  // stored names are lower case
      {kHex + ".PDF", false},
      {kHex + ".exe", false},
      {kHex + ".svg", false},  // an image name, not an upload
      {kHex.substr(1) + ".pdf", false},
      {kHex + "0.pdf", false},
      {kHex + ".pdf/../x", false},
      {"../" + kHex.substr(3) + ".pdf", false},
      {kHex + ".", false},
      {"", false},
  };
  for (const auto& [ref, ok] : cases) EXPECT_EQ(is_stored_ref(ref), ok) << ref;
}

TEST(UploadTest, PayloadFilesInOrder) {
  const json payload = json::parse(R"({"file":{"ref":"a"},"more_files":[{"ref":"b"},"c",null,{"ref":"d"}]})");
  std::vector<json> got;
  // The function returns pointers, so the objects are copied for the comparison by value.
  for (const json* f : payload_files(payload)) got.push_back(*f);
  // "file" comes first, then "more_files" in its own order; the text and the null in between are
  // skipped.
  EXPECT_EQ(got, (std::vector<json>{{{"ref", "a"}}, {{"ref", "b"}}, {{"ref", "d"}}}));

  EXPECT_TRUE(payload_files(json::parse(R"({"file":"a","more_files":{"ref":"b"}})")).empty());
  EXPECT_TRUE(payload_files(json::array()).empty());
  // An empty object counts here, since this function does not ask for a ref; file_rows does.
  EXPECT_EQ(payload_files(json::parse(R"({"file":null,"more_files":[{}]})")).size(), 1u);
}

TEST(UploadTest, FileRowsOfAnAnswerAndOfAWallEntry) {
  const json payload = json::parse(R"({"text":"siehe Anhang",
    "file":{"ref":"r1","size":10,"deleted":true},
    "more_files":[{"ref":"r2","size":2048},{"ref":"r3","size":12.5},{"size":5},{"ref":7},
                  {"ref":"r4","size":-3},{"ref":"r5","deleted":false}]})");
  const auto rows = file_rows(41, 9, payload);
  // Six of the seven objects are live and four of those have a text as ref: r1 is marked deleted,
  // one has no ref and one a number. It must be fatal, since the loop indexes the expected list by
  // row.
  ASSERT_EQ(rows.size(), 4u);
  // A size that is fractional, negative or missing becomes 0, and the row stays. "deleted": false
  // leaves r5 live.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"r2", 2048}, {"r3", 0}, {"r4", 0}, {"r5", 0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].file_ref, expected[i].first);
    EXPECT_EQ(rows[i].size, expected[i].second) << rows[i].file_ref;
    EXPECT_EQ(rows[i].row_id, 41);
    EXPECT_EQ(rows[i].session_id, 9);
    // Each row carries the whole payload, not just its own file object.
    EXPECT_EQ(rows[i].stored_json, payload);
  }
  // A size set from a signed C++ integer is a size all the same.
  EXPECT_EQ(file_rows(1, 1, json{{"file", {{"ref", "x"}, {"size", 300}}}}).at(0).size, 300u);
  EXPECT_TRUE(file_rows(1, 1, json::parse(R"({"text":"ohne Datei"})")).empty());
  // A wall entry's value is the file object itself.
  EXPECT_EQ(file_rows(3, 1, json{{"ref", "w"}, {"size", 4}}, true).at(0).file_ref, "w");
  EXPECT_TRUE(file_rows(3, 1, json{{"ref", "w"}, {"deleted", true}}, true).empty());
  // With the last argument true, the value itself is read as the file object, so one nested under
  // "file" is not found.
  EXPECT_TRUE(file_rows(3, 1, json{{"file", {{"ref", "w"}}}}, true).empty());
}

}  // namespace
}  // namespace hw::upload
