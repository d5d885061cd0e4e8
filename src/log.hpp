// The program's log: what goes wrong or is worth telling while it runs, one line each on
// standard error. A line is written whole and flushed at once, so that lines of several
// threads do not mix and the last line before an abort or a restart is not lost.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hw {

// Writes `line` and a line break.
void log_line(std::string_view line);

// Writes the line formatted from `format` and its arguments.
template <class A0, class... A>
void log_line(fmt::format_string<A0, A...> format, A0&& arg, A&&... args) {
  log_line(std::string_view(fmt::format(format, std::forward<A0>(arg), std::forward<A>(args)...)));
}

}  // namespace hw
