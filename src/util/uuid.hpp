// Random identifiers in the UUID form: the installation's id, the data folder's state ids.
#pragma once

#include <string>

namespace hw::util {

// A random version-4 UUID in lower-case hyphenated form (36 characters), from the
// operating system's secure random source; without that source the process ends.
std::string new_uuid_v4();

}  // namespace hw::util
