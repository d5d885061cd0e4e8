#include "util/qr.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string attr(const std::string& svg, const std::string& name) {
  const auto at = svg.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 3;
  return svg.substr(from, svg.find('"', from) - from);
}

TEST(QrSvg, PictureIsAtLeast240PixelsInWholeModules) {
  struct Case {
    std::string text;
    std::string size;
  };
  const Case cases[] = {
      {"1", "261"},                          // version 1: 21 + 8 modules of 9 px
      {std::string(2331, '\x7f'), "370"},    // fills version 40 at level M: 177 + 8 of 2 px
      {"http://10.0.0.1:8712/j/123456", "259"},  // version 3: 29 + 8 of 7 px
  };
  for (const auto& c : cases) {
    const auto svg = hw::util::qr_svg(c.text);
    ASSERT_FALSE(svg.empty()) << c.text.size();
    EXPECT_EQ(attr(svg, "width"), c.size);
    EXPECT_EQ(attr(svg, "height"), c.size);
    EXPECT_EQ(attr(svg, "viewBox"), "0 0 " + c.size + " " + c.size);
    EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#000\""), std::string::npos);
  }
}

TEST(QrSvg, TextBeyondTheLargestCodeGivesTheEmptyText) {
  EXPECT_EQ(hw::util::qr_svg(std::string(5000, 'a')), "");
  EXPECT_EQ(hw::util::qr_svg(std::string(2332, '\x7f')), "");
}

TEST(QrSvg, QuietZoneKeepsTheBorderLight) {
  // Version 1 at 9 px: nothing dark starts left of or above 4 modules.
  const auto svg = hw::util::qr_svg("1");
  EXPECT_NE(svg.find("d=\"M36,36h9v9h-9z"), std::string::npos);  // the finder's corner
  EXPECT_EQ(svg.find("M0,"), std::string::npos);
}

}  // namespace
