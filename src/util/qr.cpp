/*
 * Encodes a text with qrcodegen and draws the code as one SVG path of black squares on a white
 * ground. An exception from the encoding gives an empty string, which is how a failure shows.
 */
#include "util/qr.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

namespace hw::util {

std::string qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  std::optional<QrCode> code;
  try {
    // The generator picks numeric, alphanumeric or byte segments; a text
    // with a NUL byte still goes in whole as bytes.
    std::string owned(text);
    std::vector<QrSegment> segs;
    if (owned.find('\0') == std::string::npos) {
      // makeSegments reads a C string and would stop at the first NUL byte, hence the other
      // branch.
      segs = QrSegment::makeSegments(owned.c_str());
    } else {
      segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(owned.begin(), owned.end())));
    }
    code.emplace(QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                        QrCode::MAX_VERSION, -1, /*boostEcl=*/false));
  } catch (const qrcodegen::data_too_long&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
  const int side = code->getSize() + 8;
  // Rounds 240 / side up: a code of 21 modules has side 29 and edge 9, so the picture is 261
  // pixels wide.
  const int edge = std::max(1, (240 + side - 1) / side);
  const int px = side * edge;
  std::string path;
  path.reserve(static_cast<std::size_t>(code->getSize()) * code->getSize() * 6);
  for (int y = 0; y < code->getSize(); ++y) {
    for (int x = 0; x < code->getSize(); ++x) {
      if (code->getModule(x, y)) {
        // Each dark module is a closed square of its own; the 4 added to x and y leaves the quiet
        // zone free.
        fmt::format_to(std::back_inserter(path), "M{},{}h{}v{}h-{}z", (x + 4) * edge, (y + 4) * edge,
                       edge, edge, edge);
      }
    }
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {1} {1}\" shape-rendering=\"crispEdges\">"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
      "<path d=\"{2}\" fill=\"#000\"/></svg>\n",
      px, px, path);
}

}  // namespace hw::util
