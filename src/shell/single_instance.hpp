// One process per user leads: the lock file decides which start is the first instance,
// and later starts that were given exchange files hand them over through the mailbox.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace hw::shell {

// Whether this start is the first instance. Probes "hallwerk.lock" in `dir` with an
// exclusive lock (without waiting), then holds a shared one on a descriptor that stays
// open for the life of the process, so the system releases it also after a crash.
// An unusable lock file counts as first instance (told on standard error). Call once.
bool acquire_instance_lock(const std::filesystem::path& dir);

// The arguments after the program path whose lower-case form ends in ".hwx" and that
// name an existing file (links followed, folders not), in their order.
std::vector<std::string> opened_files(const std::vector<std::string>& args_after_program);

// The mailbox folder "postfach" of the application data directory.
std::filesystem::path mailbox_dir(const std::filesystem::path& app_dir);

// Writes the paths, one per line, into a new file of the mailbox ("<ms>-<pid>.tmp"
// renamed to ".txt"). Errors are dropped: the paths are lost then.
void post_to_mailbox(const std::filesystem::path& app_dir, const std::vector<std::string>& paths);

// One pass of the mailbox watcher: reads and deletes every file of the mailbox and
// answers the listed paths that pass opened_files' rules, in the files' name order.
std::vector<std::string> collect_mailbox(const std::filesystem::path& app_dir);

// Files opened with the program, waiting for the cockpit to take them. Thread-safe.
class GeoeffneteDateien {
 public:
  void append(const std::vector<std::string>& paths);
  // Everything collected so far, in arrival order; the list is empty afterwards.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace hw::shell
