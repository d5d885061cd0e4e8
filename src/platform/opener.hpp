// Handing a web address, a mail link or a file to the desktop: xdg-open with the
// target as its one argument, detached, never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/child.hpp"

namespace hw::platform {

// A text is a web address when its ASCII-lower-cased form begins with "http://" or
// "https://" and every character is printable ASCII (33..126) other than
// " % & < > ^ |. Nothing is trimmed.
bool is_web_address(std::string_view text);

// Starts the desktop's handler for `target` and returns at once; the started
// program counts as success. Fails when xdg-open cannot be started.
std::expected<void, StartError> open_target(const std::string& target);

}  // namespace hw::platform
