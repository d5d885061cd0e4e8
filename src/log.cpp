#include "log.hpp"

#include <cstdio>
#include <string>

namespace hw {

void log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  // One write of the whole line: stdio's lock keeps other threads' lines out of it.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace hw
