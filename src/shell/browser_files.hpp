// Files a page in a browser trades with the process, which has no dialog to show there:
// a file the page picked is received into a private folder and a command gets its path;
// a file a command is to write gets a reserved path there, which the page then takes
// (once) to offer as a download. The folder (mode 0700, under the system's temporary
// folder) is made at first use and removed with the object; file names are the
// process's own (random, keeping a short extension). Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hw::shell {

class BrowserFiles {
 public:
  BrowserFiles() = default;
  BrowserFiles(const BrowserFiles&) = delete;
  BrowserFiles& operator=(const BrowserFiles&) = delete;
  ~BrowserFiles();

  // Writes `bytes` to a new file (mode 0600) named after `name`'s extension only; its path.
  Result<std::string> receive(std::string_view name, std::string_view bytes);
  struct Reserved {
    std::string id;
    std::string path;
  };
  // A path for a file still to be written, and the id that takes it.
  Result<Reserved> reserve(std::string_view name);
  // What was written to the reserved path `id`, which is then removed; none for an
  // unknown id or when nothing was written (the reservation then stays).
  std::optional<std::string> take(std::string_view id);

 private:
  Result<std::filesystem::path> folder();  // under the lock
  std::mutex mutex_;
  std::filesystem::path dir_;
  std::map<std::string, std::filesystem::path, std::less<>> reserved_;
};

}  // namespace hw::shell
