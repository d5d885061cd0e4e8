// Two hooks through which an outside test driver works the running cockpit via files in
// a folder: the print probe (HW_PRINT_PROBE) has the page print a document, the eval
// probe (HW_EVAL_PROBE) has it run a script; the page writes "status.txt" through the
// ordinary command export_list_csv.
//
// Gating: the hooks exist only in builds made with HW_TEST_HOOKS (every build type but
// Release; a Release build never looks at the variables), and even there a hook starts
// only for a folder that exists, belongs to the user running the process and cannot be
// written by anyone else — a stray variable in a user's environment starts nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hw::shell {

class WindowHost;

// Whether this build carries the hooks at all.
bool test_hooks_built();

// The folder a hook's variable value names when it may start there: none when the value
// is absent or not UTF-8, or the folder is missing, not the user's own or writable by
// group or others (`why` then says which, when asked).
std::optional<std::filesystem::path> probe_folder(const char* value, std::string* why = nullptr);

enum class Probe { print, eval };

// The script one pass runs in the cockpit page (Probe::print: `input` is the document,
// else the script text); it ends by writing the outcome into `status` through
// export_list_csv: "ok", "ok: <JSON of the result>" or "Fehler: <message>".
std::string probe_script(Probe kind, const std::string& input, const std::filesystem::path& pdf,
                         const std::filesystem::path& status);

// One pass over `folder`: consumes "trigger", reads the input and hands the script to the
// cockpit. False when the pass ended early (no trigger, no input, no such window). The eval
// probe runs in the window whose label the file "window" holds, when there is one: what
// one window's script does to another (shared storage, events) is then seen from both.
bool probe_pass(Probe kind, const std::filesystem::path& folder, WindowHost& host);

// Starts one thread per hook whose variable passes probe_folder (a refused folder is told
// on standard error). Does nothing in a build without the hooks.
void start_test_hooks(WindowHost& host);
// From now on the hook threads leave the windows alone (called before they go away).
void stop_test_hooks();

}  // namespace hw::shell

namespace hw::shell {
// Whether the eval hook will run in this process (its pages then allow eval).
bool eval_probe_requested();
}  // namespace hw::shell
