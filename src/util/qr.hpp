// QR codes as SVG text, for join links, the remote-control link, the
// reachability test and any text a page asks for.
#pragma once

#include <string>
#include <string_view>

namespace hw::util {

// An SVG document of the QR code of `text`'s UTF-8 bytes: error correction M
// (never raised), the smallest version that holds it, a quiet zone of four
// modules, square modules of ceil(240 / (side + 8)) pixels so the picture is at
// least 240 pixels wide, "#000" on "#fff". The empty text when the text does not
// fit into a QR code; never fails otherwise.
std::string qr_svg(std::string_view text);

}  // namespace hw::util
