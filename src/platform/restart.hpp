// Restarting the program in place: the same executable with the same arguments.
#pragma once

#include <string>

namespace hw::platform {

// Marks every descriptor above standard error close-on-exec (sockets, lock files and
// databases of this run must not survive into the next), then executes
// /proc/self/exe with the arguments of /proc/self/cmdline. Returns only when the exec
// failed, with the system's error text.
std::string restart_in_place();

}  // namespace hw::platform
