// The sample pictures copied into the media folder: a copy an interruption cut short is
// made again, and no half-written file is ever left under a final name.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/resources.hpp"
#include "i18n.hpp"
#include "store/core/store.hpp"
#include "store/samples/samples.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hw;

// Reads the file byte for byte. One that cannot be opened gives "", which then differs from the
// expected content instead of throwing.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SampleMedia, ATruncatedCopyIsRepairedAndNothingTemporaryStays) {
  i18n::set_language("de");
  auto res = app::resource_dir();
  ASSERT_TRUE(res.has_value());
  const fs::path builtin = store::builtin_samples_path(*res, "de");
  const fs::path source_dir = builtin.parent_path() / "media";
  ASSERT_TRUE(fs::is_directory(source_dir));
  // Directory order is unspecified; whichever picture comes first will do.
  const fs::path first = fs::directory_iterator(source_dir)->path();
  const std::string full = bytes_of(first);
  // Makes sure that the half written below is neither empty nor the whole file: 3 bytes would
  // leave 1.
  ASSERT_GT(full.size(), 2u);

  // The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
  // same id left.
  const fs::path dir = fs::temp_directory_path() / ("hw-media-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "media");
  {
    // The stream closes at the end of this block, so the half file is on disk before the import
    // looks at it.
    std::ofstream out(dir / "media" / first.filename(), std::ios::binary);
    out << full.substr(0, full.size() / 2);  // what a crash mid-copy left
  }
  auto s = store::Store::open_in_memory();
  ASSERT_TRUE(s.has_value());
  auto counts = store::samples_import_from(**s, dir / "media", builtin, std::nullopt);
  ASSERT_TRUE(counts.has_value()) << counts.error().message();

  EXPECT_EQ(bytes_of(dir / "media" / first.filename()), full);
  // Compares sizes for the whole source folder, so the pictures that had no earlier copy must have
  // arrived in full too.
  for (const auto& e : fs::directory_iterator(source_dir)) {
    EXPECT_EQ(fs::file_size(dir / "media" / e.path().filename()), e.file_size()) << e.path();
  }
  for (const auto& e : fs::directory_iterator(dir / "media")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  fs::remove_all(dir);
}

}  // namespace
