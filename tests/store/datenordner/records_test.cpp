// The data folder's JSON files and status record: what reads, what is refused (and so
// counts as absent), the exact indented and compact forms.
#include "commands/datenordner.hpp"
#include "rig.hpp"

namespace hw::test {
namespace {

class Records : public ::testing::Test {
 protected:
  TempDir dir_{"hw-dn-records-"};
  // Each call overwrites the same record.json, so a text has to be read before the next one is
  // written.
  fs::path file(std::string_view text) {
    const fs::path p = dir_ / "record.json";
    spit(p, text);
    return p;
  }
};

TEST_F(Records, ReadingRulesOfTheFourFiles) {
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // Stand: the strictest record (required keys, unsigned integers, an optional size).
  const std::vector<Case> stand{
      {"all keys", R"({"id":"a","rechner":"R","zeit":5,"groesse":7})", true},
      {"without groesse", R"({"id":"a","rechner":"R","zeit":5})", true},
      {"without id", R"({"rechner":"R","zeit":5})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":\"a\",\"rechner\":\"R\",\"zeit\":5}", true},
      {"unknown nested key", R"({"x":{"y":[1,{"z":null}]},"id":"a","rechner":"R","zeit":5})", true},
      {"key twice", R"({"id":"a","id":"b","rechner":"R","zeit":5})", false},
      {"zeit 1.5", R"({"id":"a","rechner":"R","zeit":1.5})", false},
      {"groesse at the top", R"({"id":"a","rechner":"R","zeit":5,"groesse":18446744073709551615})", true},
      {"groesse past it", R"({"id":"a","rechner":"R","zeit":5,"groesse":18446744073709551616})", false},
      {"trailing text", R"({"id":"a","rechner":"R","zeit":5} x)", false},
      {"null id", R"({"id":null,"rechner":"R","zeit":5})", false},
      {"not an object", R"(["a","R",5])", false},
      {"nested 128 deep", R"({"id":"a","rechner":"R","zeit":5,"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       false},
      {"nested 127 deep", R"({"id":"a","rechner":"R","zeit":5,"x":)" + std::string(126, '[') + std::string(126, ']') + "}",
       true},
  };
  // The size limit is that of an unsigned 64-bit integer: 18446744073709551615 reads, and one more
  // is refused instead of wrapping to 0. The outer object counts as a nesting level, so 127
  // brackets inside it make 128 and are refused, while 126 make 127 and read. Unknown keys are
  // ignored, but their values still count towards the depth.
  for (const auto& c : stand) EXPECT_EQ(dn::read_stand(file(c.text)).has_value(), c.reads) << c.what;
  // A missing size reads as 0, so a reader cannot tell it from a size written as 0.
  EXPECT_EQ(dn::read_stand(file(R"({"id":"a","rechner":"R","zeit":5})"))->groesse, 0u);

  const std::vector<Case> sperre{
      {"complete", R"({"rechner":"R","benutzer":"U","seit":1,"zuletzt":2})", true},
      {"without zuletzt", R"({"rechner":"R","benutzer":"U","seit":1})", false},
      {"seit -1", R"({"rechner":"R","benutzer":"U","seit":-1,"zuletzt":2})", false},
      {"zuletzt as text", R"({"rechner":"R","benutzer":"U","seit":1,"zuletzt":"2"})", false},
  };
  // Unlike groesse in the record above, zuletzt has no default. Negative numbers and numbers given
  // as text are refused, not converted.
  for (const auto& c : sperre) EXPECT_EQ(dn::read_sperre(file(c.text)).has_value(), c.reads) << c.what;

  const std::vector<Case> lokal{
      {"stand null", R"({"ordner":"/f","stand":null})", true},
      {"without stand", R"({"ordner":"/f"})", true},
      {"ungesichert null", R"({"ordner":"/f","ungesichert":null})", false},
  };
  // The two optional keys differ: stand may be missing or null, whereas ungesichert may be missing
  // but not null.
  for (const auto& c : lokal) EXPECT_EQ(dn::read_lokal(file(c.text)).has_value(), c.reads) << c.what;
  EXPECT_EQ(*dn::read_lokal(file(R"({"ordner":"/f","stand":null})")), (dn::Lokal{"/f", std::nullopt, false}));

  // The reader passes a blank folder through unchanged; it is chosen_folder that treats it as no
  // choice. The missing second key reads as false.
  EXPECT_EQ(*dn::read_wahl(file(R"({"ordner":"  "})")), (dn::Wahl{"  ", false}));
  // A missing file gives the same empty result as a refused one.
  EXPECT_FALSE(dn::read_wahl(dir_ / "missing.json"));
}

TEST_F(Records, FilesAreWrittenIndentedThroughATemporaryName) {
  const fs::path target = dir_ / "stand.json";
  ASSERT_TRUE(dn::write_stand(target, dn::Stand{"id-1", "Büro \"A\"\n", 5, 0}));
  // The exact bytes are fixed: two spaces of indent, keys in this order, no line break at the end.
  // Quotes and line breaks are escaped, the umlaut stays as UTF-8, and a size of 0 is written out,
  // not dropped.
  EXPECT_EQ(slurp(target),
            "{\n  \"id\": \"id-1\",\n  \"rechner\": \"Büro \\\"A\\\"\\n\",\n  \"zeit\": 5,\n  \"groesse\": 0\n}");
  // The rename to the final name uses up the temporary file, so none remains after a success.
  EXPECT_FALSE(fs::exists(dir_ / "stand.json.neu"));
  // An absent stand is written as null and keeps its key, which the reader accepts as absent
  // again.
  EXPECT_EQ(dn::pretty(dn::Lokal{"/f", std::nullopt, true}),
            "{\n  \"ordner\": \"/f\",\n  \"stand\": null,\n  \"ungesichert\": true\n}");
  // What was written reads back as the same record.
  EXPECT_EQ(*dn::read_stand(target), (dn::Stand{"id-1", "Büro \"A\"\n", 5, 0}));

  // A target that cannot be replaced keeps its old content; the temporary file stays.
  const fs::path blocked = dir_ / "sperre.json";
  // A directory that is not empty stands where the file should go. The temporary file can still be
  // written beside it, and only the final rename fails.
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(dn::write_sperre(blocked, dn::Sperre{"R", "U", 1, 2}));
  EXPECT_TRUE(fs::exists(dir_ / "sperre.json.neu"));
}

TEST(StatusRecord, CompactFormWithEveryKeyAndTheNamesOfEachLage) {
  // A fresh status already has the lage "aus". Its empty fields appear as null and are not left
  // out, so the set of keys stays the same in every state.
  dn::OrdnerStatus s;
  s.arbeit = "/home/u/app";
  EXPECT_EQ(hw::json::to_text(s),
            R"({"lage":"aus","ordner":null,"quelle":null,"arbeit":"/home/u/app","sperre":null,"gesichert":null,)"
            R"("konfliktkopie":null,"fehler":null,"beiseite":null})");
  s.lage = dn::Lage::gesperrt;
  s.quelle = dn::Quelle::eigen;
  // The nested lock uses the same keys as the lock file, but in the compact form without blanks or
  // line breaks.
  s.sperre = dn::Sperre{"R", "U", 10, 20};
  EXPECT_EQ(hw::json::to_text(s),
            R"({"lage":"gesperrt","ordner":null,"quelle":"eigen","arbeit":"/home/u/app",)"
            R"("sperre":{"rechner":"R","benutzer":"U","seit":10,"zuletzt":20},"gesichert":null,)"
            R"("konfliktkopie":null,"fehler":null,"beiseite":null})");
  // The comparison covers order as well as spelling, so renaming, adding or moving a name fails
  // here.
  EXPECT_EQ(dn::lage_names(), (std::vector<std::string_view>{"aus", "verbunden", "unerreichbar", "leer",
                                                              "unvollstaendig", "gesperrt", "konflikt", "zwei_staende"}));
}

}  // namespace
}  // namespace hw::test
