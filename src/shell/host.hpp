// What commands and start-up may ask of the windows, whichever shell shows them: the
// native windows or the virtual ones of a run without a display. Every operation may be
// called from any thread; the native shell carries it over to its main loop and waits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/table.hpp"
#include "shell/config.hpp"
#include "error.hpp"

namespace hw::shell {

// A monitor in physical pixels.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

class WindowHost : public commands::App {
 public:
  bool exists(std::string_view label) { return has_window(label); }
  virtual bool has_window(std::string_view label) = 0;
  // Each answers the shell's error text on failure (no such window among them).
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) = 0;
  // A new window from its definition, shown as it says; the shell's error text on failure.
  virtual Result<void> open_window(const WindowDef& def) = 0;
  // Closed at once, without a close request.
  virtual void destroy(std::string_view label) = 0;
  // Out of the minimised state.
  virtual void restore(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;
  virtual std::string title(std::string_view label) = 0;
  // Inner size in logical pixels.
  virtual std::pair<double, double> inner_size(std::string_view label) = 0;
  virtual void set_title(std::string_view label, std::string title) = 0;
  // Position and size in physical pixels.
  virtual void set_geometry(std::string_view label, int x, int y, int w, int h) = 0;
  virtual void set_skip_taskbar(std::string_view label, bool skip) = 0;
  virtual void set_keep_above(std::string_view label, bool above) = 0;
  // Clicks pass through the window to what lies below.
  virtual void set_click_through(std::string_view label) = 0;
  virtual std::optional<Monitor> monitor_of(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The web view's own print dialog for the window's page.
  virtual Result<void> print(std::string_view label) = 0;
  // The window's page printed without a dialog into the PDF file `path` (an absolute
  // path); answers once the file is complete, or the reason it could not be written
  // (the file is then left as it was). Only the native windows have pages to print.
  virtual Result<void> print_pdf(std::string_view label, const std::string& path);
  // Runs the script in the window's page without waiting for it; false when the window
  // has no page.
  virtual bool eval(std::string_view label, std::string script) = 0;
  // To the pages of every window and of the loopback bridge.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // A file dialog of the window; the chosen path, or none when cancelled.
  virtual std::optional<std::string> file_dialog(bool save, std::string_view label) = 0;
  // False when the process has no dialog to show (no display): a page in a browser then
  // uses the browser's file picker and downloads.
  virtual bool has_file_dialogs() { return true; }
  // False for the virtual windows of a run without a display (nothing to grab keys on).
  virtual bool has_display() { return true; }
  // A modal error message box with the product's title and one OK button.
  virtual void message_box(const std::string& text) = 0;
  // The system-wide overlay shortcut (Ctrl+Alt+L). register answers the reason it could
  // not be grabbed.
  virtual Result<void> register_shortcut() = 0;
  virtual void unregister_shortcut() = 0;
  virtual bool shortcut_registered() = 0;

  // Titles of cockpit and beamer in the interface language.
  void set_window_titles() override;
};

}  // namespace hw::shell
