// The commands whose bodies live with the shell: windows, the overlay, the media store,
// files handed over by later starts, the built-in documents.
#pragma once

#include "commands/frame.hpp"
#include "error.hpp"
#include "shell/host.hpp"

namespace hw::shell {

// The body of beamer_set_visible: shows and focuses, or hides, the beamer window and
// announces beamer://visibility.
Result<void> beamer_set_visible(WindowHost& host, bool visible);
// The body of print_window: the web view's print dialog for the calling window.
Result<void> print_window(WindowHost& host, std::string_view label);
// The body of print_window_pdf: the calling window's page printed into the PDF file
// `path` (relative paths count from the working folder), no dialog. Failure: `invalid`
// "Drucken nicht möglich" / "Cannot print" with the shell's reason; the file at `path`
// is then unchanged.
Result<void> print_window_pdf(WindowHost& host, std::string_view label, const std::string& path);
// What the beamer's close button does: hidden, not destroyed, and the pages told.
void beamer_close_requested(WindowHost& host);

// The second cockpit window. Opening it fails while a session runs; an open one is only
// brought forward. `route` is used when it begins with "/cockpit" and has 8 bytes or more.
Result<void> second_window_open(WindowHost& host, bool session_running, const std::string& route);
// Whether a session may start from the window `label`: refused while the second window
// is open with a dialog (its busy flag) and the request comes from another window.
Result<void> second_window_guard(WindowHost& host, std::string_view label);
// Once a session runs: the second window goes, and the main cockpit shows the live view.
void close_second_window_show_live(WindowHost& host);
// The flag the second window's pages set while one of their dialogs is open.
void set_second_window_busy(bool busy);

// Adds the entries above and the others of this unit. The states they take: WindowHost,
// Overlay, SessionQuery, GeoeffneteDateien, Paths.
void add_window_commands(commands::Table& t);

}  // namespace hw::shell
