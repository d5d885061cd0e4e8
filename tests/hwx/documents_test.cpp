// The shipped documents: the sample result is a valid exchange document with and without
// its playlist, and the guide and the lecture script are real PDFs that can be saved.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "app/resources.hpp"
#include "commands/transfer.hpp"
#include "hwx/hwx.hpp"
#include "i18n.hpp"
#include "shell/docs.hpp"
#include "store/core/store.hpp"
#include "store/transfer/transfer.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;

// The text poppler reads from a PDF ("" when pdftotext is missing or fails).
std::string pdf_text(const fs::path& pdf) {
  // The final "-" sends the text to standard output, where the pipe picks it up. The single quotes
  // let the path contain spaces, but not a single quote.
  const std::string cmd = "pdftotext -q '" + pdf.string() + "' -";
  // pclose as the deleter closes the pipe on every return and is not called for a null pointer.
  // When pdftotext is missing, the shell still starts, so the pipe opens and simply delivers
  // nothing.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_lang("de");
    res_ = app::resource_dir();
    ASSERT_TRUE(res_) << res_.error().message();
  }
  // Holds an error until SetUp replaces it with the real folder, so the assertion there decides
  // whether a test runs.
  shell::ResourceDir res_ = fail(AppError::not_found());
  TempDir dir_{"hw-docs-"};
};

TEST_F(Documents, SampleResultImportsWithAndWithoutItsPlaylist) {
  auto full = shell::ki_example_result_text(res_, std::nullopt);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, slurp(*res_ / "handbuch" / "HallWerk-Beispielergebnis.json"));
  // The second argument set to true asks for the text without the playlist; nullopt above gives
  // the shipped file unchanged.
  auto without = shell::ki_example_result_text(res_, true);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->find("\"playlists\""), std::string::npos);

  for (const std::string* text : {&*full, &*without}) {
    const auto check = commands::check_json(*text);
    EXPECT_FALSE(check.error) << *check.error;
    for (const auto& row : check.questions) EXPECT_FALSE(row.error) << row.title << ": " << *row.error;
    ASSERT_TRUE(check.preview);
    EXPECT_EQ(check.preview->questions, 7u);
    // Comparing addresses tells which of the two texts is being checked: the full one has one
    // playlist, the other none.
    EXPECT_EQ(check.preview->playlists, text == &*full ? 1u : 0u);

    auto b = hwx::parse_json(*text);
    ASSERT_TRUE(b) << b.error().message();
    // A new store in memory for each text, so the second import cannot meet rows from the first.
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store);
    auto r = store::transfer_import_json(**store, *b, std::nullopt, true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->questions, 7u);
    // The playlist has an entry for each of the seven questions; without it the questions still
    // arrive, but no items.
    EXPECT_EQ(r->items, text == &*full ? 7u : 0u);
  }
}

TEST_F(Documents, GuideAndLectureScriptAreSavedAsPdfInEitherLanguage) {
  struct Case {
    const shell::PdfDoc* doc;
    std::string lang;
    std::string words;  // a phrase of the document's own text
  };
  // "de-AT" shows that a language tag with a region still selects the German document.
  const std::vector<Case> cases{
      {&shell::kFormatGuide, "de", "Das HallWerk-Austauschformat"},
      {&shell::kFormatGuide, "en", "The HallWerk exchange format"},
      {&shell::kSampleScript, "de-AT", "Photosynthese"},
      {&shell::kSampleScript, "en", "Photosynthesis"},
  };
  for (const auto& c : cases) {
    // Language and base name together give each case its own file. The check after the loop
    // reopens the first one by that joined name.
    const fs::path target = dir_ / (c.lang + std::string(c.doc->english_base) + ".pdf");
    auto r = shell::save_pdf(res_, c.lang, *c.doc, target.string());
    ASSERT_TRUE(r) << c.lang << ": " << r.error().message();
    const std::string bytes = slurp(target);
    // Checks the signature at the very start of the file, so an error page or an empty file would
    // not pass as a PDF.
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf_text(target).find(c.words), std::string::npos) << c.lang << " " << c.doc->english_base;
  }
  // The guide describes what the reader accepts.
  EXPECT_NE(pdf_text(dir_ / "deHallWerk-Exchange-Format.pdf").find("hallwerk-export"), std::string::npos);
}

}  // namespace
}  // namespace hw::test
