// Archives imported as the import command does it: the images staged on a thread of their
// own while the rows are built, flushed and named just before the rows commit. What
// commits has every image in place with its content; whatever fails after the images
// were staged leaves none of them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/store_fixture.hpp"
#include "../../support/temp_dir.hpp"
#include "hwx/hwx.hpp"
#include "store/transfer/transfer.hpp"
#include "util/sha256.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
using namespace store::transfer;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class StagedMedia : public StoreFixture {
 protected:
  // `count` images of a few hundred KiB each (enough for every reader to take several),
  // in the source's media folder, and a topic whose questions refer to them.
  void SetUp() override {
    StoreFixture::SetUp();
    fs::create_directories(source_);
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < kImages; ++i) {
      std::string bytes = "\x89PNG\r\n\x1a\n" + std::to_string(i) + ":";
      bytes.resize(200'000 + 7'000 * static_cast<std::size_t>(i));
      for (std::size_t k = 16; k < bytes.size(); ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        bytes[k] = static_cast<char>(x);
      }
      const std::string name = util::sha256_hex(bytes) + ".png";
      std::ofstream(source_ / name, std::ios::binary) << bytes;
      images_.push_back({name, bytes});
    }
    TopicX t{.name = "Bilder"};
    for (int i = 0; i < kImages; ++i)
      t.questions.push_back(QuestionX{.qtype = "open",
                                      .title = "Frage " + std::to_string(i),
                                      .body_md = "![](media/" + images_[i].first + ")",
                                      .options_json = nlohmann::json::object()});
    doc_.topics.push_back(std::move(t));
  }

  fs::path archive(const Bundle& b, const std::string& name = "bilder.hwx") {
    const fs::path file = tmp_.path() / name;
    auto w = hwx::write_file(file, b, source_);
    EXPECT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->written, static_cast<std::uint64_t>(kImages));
    return file;
  }

  // The import command's steps; `before` runs once the images are staged, `between` after
  // they are committed, and either may refuse the import there.
  Result<TransferImportResult> import(const fs::path& file, std::function<Result<void>()> before = {},
                                      std::function<Result<void>()> between = {}) {
    HW_TRY(f, hwx::read_file(file));
    hwx::MediaStaging staging(f, media_);
    auto done = store::transfer_import(store(), f.text(), *f.outline(), std::nullopt, std::string("bilder.hwx"),
                                       {[&]() -> Result<void> {
                                          HW_CHECK(staging.finished());
                                          if (before) HW_CHECK(before());
                                          HW_CHECK(staging.commit());
                                          if (between) HW_CHECK(between());
                                          return {};
                                        },
                                        [&] { staging.take_back(); }});
    if (!done) return fail(staging.refusal_or(std::move(done.error())));
    return done;
  }

  std::vector<std::string> media_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(media_, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::int64_t questions() { return integer("SELECT count(*) FROM questions"); }

  static constexpr int kImages = 14;
  TempDir tmp_{"hw-staged-media-"};
  fs::path source_ = tmp_.path() / "source";
  fs::path media_ = tmp_.path() / "media";
  std::vector<std::pair<std::string, std::string>> images_;  // name, bytes
  Bundle doc_{.format = "hallwerk-export", .version = 2};
};

TEST_F(StagedMedia, EveryCommittedImageIsInPlaceWithItsContent) {
  const fs::path file = archive(doc_);
  // One image is there already: it is checked against its name, not written again.
  fs::create_directories(media_);
  std::ofstream(media_ / images_[3].first, std::ios::binary) << images_[3].second;
  auto done = import(file);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->questions, static_cast<std::uint64_t>(kImages));
  // The rows came without language variants: they are given their German one on the way.
  EXPECT_EQ(integer("SELECT count(*) FROM questions WHERE json_extract(i18n_json, '$.de.title') = title"), kImages);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : images_) {
    names.push_back(name);
    EXPECT_EQ(slurp(media_ / name), bytes) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(media_files(), names);  // nothing under a temporary name is left

  // A second import of the same file finds every image there.
  auto again = import(file);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(media_files(), names);
  EXPECT_EQ(questions(), 2 * kImages);
}

TEST_F(StagedMedia, AFailureAfterTheImagesWereStagedLeavesNone) {
  // The rows refuse (a key twice), a file cannot be put under its name, the folder's
  // flush or the rows' commit fails after the images were named.
  Bundle twice = doc_;
  twice.topics[0].questions[0].key = "k";
  twice.topics[0].questions[5].key = "k";
  const fs::path twice_file = archive(twice, "twice.hwx");
  const fs::path file = archive(doc_);
  const fs::path blocked = media_ / images_[9].first;
  struct Case {
    std::string name;
    fs::path file;
    std::function<Result<void>()> before, between;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"rows refused", twice_file, {}, {}, "Doppelter Fragen-Schlüssel in der Datei: \u201ek\u201c"},
      {"name taken by a folder", file,
       [&]() -> Result<void> {
         fs::create_directories(blocked);
         return {};
       },
       {}, ""},
      {"failure after naming", file, {}, [] { return Result<void>(fail(AppError::invalid("Platte voll"))); },
       "Platte voll"},
  };
  for (const auto& c : cases) {
    auto r = import(c.file, c.before, c.between);
    ASSERT_FALSE(r) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    EXPECT_EQ(questions(), 0) << c.name;
    std::vector<std::string> left = media_files();
    std::erase(left, blocked.filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
    std::error_code ec;
    fs::remove(blocked, ec);
  }
}

TEST_F(StagedMedia, AnImageWhoseStoredBytesWereChangedIsRefusedAndNothingStays) {
  // Images are stored as they are: their bytes stand in the archive. One byte is changed
  // in two of them; the first in archive order is named, however the readers share them
  // out, and also when the rows (built meanwhile) refuse as well.
  Bundle twice = doc_;
  twice.topics[0].questions[0].key = "k";
  twice.topics[0].questions[5].key = "k";
  std::string first_altered;
  auto altered = [&](const Bundle& b, const std::string& name) {
    const fs::path file = archive(b, name);
    std::string zip = slurp(file);
    std::vector<std::pair<std::size_t, std::string>> at;  // place in the archive, name
    for (const auto& [image, bytes] : images_) at.push_back({zip.find(bytes.substr(0, 64)), image});
    std::sort(at.begin(), at.end());
    for (const std::size_t k : {4u, 11u}) {
      EXPECT_NE(at[k].first, std::string::npos);
      zip[at[k].first + 1000] ^= 0x20;
    }
    first_altered = at[4].second;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << zip;
    return file;
  };
  for (const auto& [b, name] : {std::pair{&doc_, "bilder.hwx"}, std::pair{&twice, "twice.hwx"}}) {
    const fs::path file = altered(*b, name);
    for (int round = 0; round < 3; ++round) {
      auto r = import(file);
      ASSERT_FALSE(r) << name;
      // Refused by its checksum or by its name, whichever looks first.
      EXPECT_NE(r.error().message().find("media/" + first_altered), std::string::npos) << r.error().message();
      EXPECT_EQ(media_files(), std::vector<std::string>{}) << name;
      EXPECT_EQ(questions(), 0) << name;
    }
  }
}

}  // namespace
}  // namespace hw::test
