// The downloads folder from the XDG user-dirs file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/downloads.hpp"

namespace hw::test {
namespace {

// Feeds user-dirs text and a fixed home folder to the parser and compares the folder it returns,
// or its absence.
TEST(DownloadsDir, ReadsTheUserDirsEntry) {
  struct Case {
    std::string text;
    std::optional<std::filesystem::path> dir;
  };
  // A leading $HOME becomes /home/u, and a carriage return before the line end is dropped. A
  // relative path or a missing entry gives no folder.
  for (const auto& c : std::vector<Case>{
           {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n",
            "/home/u/Herunterladen"},
           {"XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n", "/data/dl"},
           {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // switched off
           {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(platform::parse_download_dir(c.text, "/home/u"), c.dir) << c.text;
}

}  // namespace
}  // namespace hw::test
