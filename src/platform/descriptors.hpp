// The process's open-file limit. A desktop session's soft limit (often 1,024)
// is far below what a hall of phones needs; the hard limit is what the system
// allows this process.
#pragma once

#include <cstdint>

namespace hw::platform {

// Raises the soft limit on open files to the hard limit. Returns the soft limit
// in force afterwards (unchanged when raising fails). Call once at start,
// before threads open sockets; thread-safe in itself.
std::uint64_t raise_open_file_limit();

}  // namespace hw::platform
