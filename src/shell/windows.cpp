/*
 * Keeps windows as plain records in a map keyed by label, and answers dialogs from an environment
 * variable. Each method takes the one mutex for itself, and get and labels return copies, so a
 * caller never holds a reference into the map. Between two calls another thread may change or
 * remove a window.
 */
#include "shell/windows.hpp"

#include <cstdlib>


namespace hw::shell {

void Windows::create(const WindowDef& def) {
  WindowState w;
  w.label = def.label;
  w.url = def.url;
  w.title = def.title;
  w.visible = def.visible;
  w.width = def.width;
  w.height = def.height;
  w.min_width = def.min_width;
  w.min_height = def.min_height;
  w.resizable = def.resizable;
  w.always_on_top = def.always_on_top;
  w.skip_taskbar = def.skip_taskbar;
  std::lock_guard lock(mutex_);
  // An existing window with this label is replaced whole: its position and click-through go back
  // to their defaults.
  windows_[def.label] = std::move(w);
}

bool Windows::set_visible(std::string_view label, bool visible) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = visible;
  return true;
}

bool Windows::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  windows_.erase(it);
  return true;
}

bool Windows::set_title(std::string_view label, std::string title) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.title = std::move(title);
  return true;
}

std::optional<WindowState> Windows::get(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Windows::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Labels come out in the map's sorted order, not in order of creation.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

namespace {
// The variable is read anew on each call; an empty value counts as unset.
std::optional<std::string> test_answer() {
  const char* v = std::getenv("HALLWERK_TEST_DIALOG");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

bool Dialogs::provided() const { return test_answer().has_value(); }
std::optional<std::string> Dialogs::open() const { return test_answer(); }
std::optional<std::string> Dialogs::save() const { return test_answer(); }

}  // namespace hw::shell
