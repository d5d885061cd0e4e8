// The windows of a run without a display: virtual windows with the state a native
// window would have, which window operations change and tests read. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"

namespace hw::shell {

struct WindowState {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  int x = 0, y = 0;
  bool click_through = false;
};

class Windows {
 public:
  // Creates a window from its definition (the window exists, visible as declared).
  void create(const WindowDef& def);
  bool set_visible(std::string_view label, bool visible);
  bool remove(std::string_view label);
  bool set_title(std::string_view label, std::string title);
  // Changes the window's state under the lock; false when there is no such window.
  template <class F>
  bool update(std::string_view label, F f) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    f(it->second);
    return true;
  }
  std::optional<WindowState> get(std::string_view label) const;
  std::vector<std::string> labels() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WindowState, std::less<>> windows_;
};

// What a dialog of the shell answers. Without a display a test provider answers:
// $HALLWERK_TEST_DIALOG names the chosen path; unset, the dialog counts as cancelled.
struct Dialogs {
  bool provided() const;
  std::optional<std::string> open() const;
  std::optional<std::string> save() const;
};

}  // namespace hw::shell
