/*
 * Keeps two sets of client ids and a file mode for the whole process. Writers add or remove ids
 * under one mutex, while the mode is an atomic that is read and written without it. RelayMarks
 * holds no data of its own and answers the snapshot's questions through the same free functions.
 */
#include "session/relay/marks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace hw::session::relay {
namespace {

struct Sets {
  std::mutex m;
  std::set<std::string, std::less<>> app_stale;
  std::set<std::string, std::less<>> files_stale;
};

Sets& sets() {
  static Sets s;
  return s;
}

std::atomic<std::uint8_t> file_mode{0};

class RelayMarks final : public DeviceMarks {
 public:
  std::vector<std::string> outdated_apps() const override { return app_stale(); }
  bool lacks_current_files(std::string_view client_id) const override { return lacks_media_files(client_id); }
};

}  // namespace

void track_app_stale(std::string_view client_id, const std::vector<std::string>& caps) {
  const bool current = std::find(caps.begin(), caps.end(), "app_1_17") != caps.end();
  auto& s = sets();
  std::lock_guard lock(s.m);
  if (current) {
    // The transparent std::less<> lets find take the string_view without building a std::string;
    // an id that is not in the set is left alone.
    if (auto it = s.app_stale.find(client_id); it != s.app_stale.end()) s.app_stale.erase(it);
  } else {
    s.app_stale.emplace(client_id);
  }
}

std::vector<std::string> app_stale() {
  auto& s = sets();
  std::lock_guard lock(s.m);
  // The copy is complete before the lock is released, so callers can walk it while other threads
  // change the set.
  return {s.app_stale.begin(), s.app_stale.end()};
}

bool lacks_media_files(std::string_view client_id) {
  // With mode 0 or 1 even an id in files_stale gives false, and no lock is taken.
  if (file_mode.load(std::memory_order_relaxed) != 2) return false;
  auto& s = sets();
  std::lock_guard lock(s.m);
  return s.files_stale.contains(client_id);
}

void set_files_stale(std::string_view client_id, bool stale) {
  auto& s = sets();
  std::lock_guard lock(s.m);
  if (stale) {
    s.files_stale.emplace(client_id);
  } else if (auto it = s.files_stale.find(client_id); it != s.files_stale.end()) {
    s.files_stale.erase(it);
  }
}

std::uint8_t relay_file_mode() { return file_mode.load(std::memory_order_relaxed); }
void set_relay_file_mode(std::uint8_t mode) { file_mode.store(mode, std::memory_order_relaxed); }

void clear_stale_sets() {
  auto& s = sets();
  std::lock_guard lock(s.m);
  // The file mode keeps its value here; only the ids go.
  s.app_stale.clear();
  s.files_stale.clear();
}

const DeviceMarks& device_marks() {
  static const RelayMarks marks;
  return marks;
}

}  // namespace hw::session::relay
