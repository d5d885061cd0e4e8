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
// What the beamer's close button does: hidden, not destroyed, and the pages told.
void beamer_close_requested(WindowHost& host);

// Adds the entries above and the others of this unit. The states they take: WindowHost,
// Overlay, SessionQuery, GeoeffneteDateien, Paths.
void add_window_commands(commands::Table& t);

}  // namespace hw::shell
