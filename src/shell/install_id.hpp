// The installation's stable random identifier, kept in "installation-id" of the
// application data directory.
#pragma once

#include <filesystem>
#include <string>

#include "error.hpp"

namespace hw::shell {

// The identifier stored in `app_dir`: the file's text without surrounding white space
// when that is not empty (whatever it holds). Otherwise a new identifier is created with
// an exclusive create, so a stored identifier is never overwritten and two first calls
// agree on one. `dir` is the application data directory or the reason it is unknown
// (then `invalid` with that text). A file that cannot be written: `invalid`
// "Installations-ID nicht schreibbar: <reason>". Reads the file on every call.
Result<std::string> installation_id(const Result<std::filesystem::path>& dir);

}  // namespace hw::shell
