// Images written to a batch while they are read: what is kept is exactly the content under
// the name its source gave it; every refusal, and a content that does not give that name,
// leaves no file in the media folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "i18n.hpp"
#include "upload/media.hpp"
#include "util/sha256.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
using upload::media::ImageBatch;

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// `bytes` handed over in pieces of `piece` bytes, then `after` (a reader's own refusal).
std::function<Result<void>(const ImageBatch::Pieces&)> in_pieces(std::string bytes, std::size_t piece,
                                                                   std::optional<std::string> after = {}) {
  return [bytes = std::move(bytes), piece, after](const ImageBatch::Pieces& take) -> Result<void> {
    for (std::size_t at = 0; at < bytes.size(); at += piece) take(std::string_view(bytes).substr(at, piece));
    if (after) return fail(AppError::invalid(*after));
    return {};
  };
}

TEST(ImagePieces, OnlyAContentThatGivesItsClaimedNameIsKept) {
  i18n::set_language("de");
  TempDir dir("hw-image-pieces-");
  const fs::path media = dir.path() / "media";
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(70'000, 'p');
  const std::string name = util::sha256_hex(png) + ".png";
  const std::string other = util::sha256_hex("anders") + ".png";
  struct Case {
    const char* what;
    std::string claimed, mime;
    std::function<Result<void>(const ImageBatch::Pieces&)> fill;
    std::string refusal;  // empty: answers the content's name without keeping anything
  };
  const std::vector<Case> refused = {
      {"empty", name, "image/png", in_pieces("", 1), "Leere Bilddaten"},
      {"too large", name, "image/png", in_pieces(std::string(upload::media::kMaxImageBytes + 1, 'x'), 1 << 16),
       "Bild größer als 10 MB"},
      {"unknown type", name, "image/bmp", in_pieces(png, 4096), "Nicht unterstützter Bildtyp: image/bmp"},
      {"the reader fails halfway", name, "image/png", in_pieces(png.substr(0, 30'000), 4096, "kaputt"), "kaputt"},
      {"another content", other, "image/png", in_pieces(png, 4096), ""},
      {"a name of another form", "../" + name, "image/png", in_pieces(png, 4096), ""},
  };
  for (const auto& c : refused) {
    ImageBatch batch(media);
    auto r = batch.add_pieces(c.claimed, c.mime, c.fill);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(*r, name) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.refusal) << c.what;
    }
    EXPECT_EQ(batch.pending(), 0u) << c.what;
    EXPECT_TRUE(batch.commit()) << c.what;
    EXPECT_EQ(files_in(media), std::vector<std::string>{}) << c.what;
  }

  // Kept, in pieces of any size, once; committed under its name with its bytes.
  ImageBatch batch(media);
  for (const std::size_t piece : {std::size_t{1} << 16, std::size_t{7}, png.size()})
    EXPECT_EQ(batch.add_pieces(name, "image/png", in_pieces(png, piece)), name) << piece;
  EXPECT_EQ(batch.pending(), 1u);
  EXPECT_EQ(batch.pending_bytes(), png.size());
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(files_in(media), std::vector<std::string>{name});
  std::ifstream in(media / name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);
  // A batch that took over another's waiting image commits it; the twin is dropped.
  const std::string gif = "GIF89a" + std::string(5000, 'g');
  const std::string gif_name = util::sha256_hex(gif) + ".gif";
  ImageBatch a(media), b(media);
  ASSERT_TRUE(a.add_pieces(gif_name, "image/gif", in_pieces(gif, 100)));
  ASSERT_TRUE(b.add_pieces(gif_name, "image/gif", in_pieces(gif, 100)));
  EXPECT_EQ(files_in(media).size(), 3u);  // two staged twins beside the committed image
  a.absorb(b);
  EXPECT_EQ(a.pending(), 1u);
  EXPECT_EQ(b.pending(), 0u);
  EXPECT_EQ(files_in(media).size(), 2u);
  ASSERT_TRUE(a.commit());
  std::vector<std::string> both{gif_name, name};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(files_in(media), both);
  a.take_back();
  EXPECT_EQ(files_in(media), std::vector<std::string>{name});
}

}  // namespace
}  // namespace hw::test
