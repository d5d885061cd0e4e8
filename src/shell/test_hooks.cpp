/*
 * Lets an outside driver act on the running windows through files in a folder. start_test_hooks
 * checks the folder each variable names and gives it a detached thread that calls probe_pass twice
 * a second. A pass consumes the trigger, reads the input, has probe_script wrap it and hands the
 * result to the window host. The threads hold the host by reference, so stop_test_hooks has to be
 * called while the host still exists.
 */
#include "shell/test_hooks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "commands/out.hpp"
#include "log.hpp"
#include "shell/host.hpp"
#include "text/text.hpp"

namespace hw::shell {
namespace fs = std::filesystem;

bool test_hooks_built() {
#ifdef HW_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

// The null check comes first because the later steps read through `value`. An empty value means
// the working folder, and stat follows links, so a linked folder is judged by its target's owner
// and mode.
std::optional<fs::path> probe_folder(const char* value, std::string* why) {
  auto no = [&](std::string reason) -> std::optional<fs::path> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (value == nullptr) return no("nicht gesetzt");
  if (!text::valid_utf8(value)) return no("kein gültiger Text");
  const fs::path folder = *value == '\0' ? fs::path(".") : fs::path(value);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return no("kein Ordner");
  if (st.st_uid != ::geteuid()) return no("Ordner gehört einem anderen Benutzer");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return no("Ordner ist für andere beschreibbar");
  return folder;
}

std::string probe_script(Probe kind, const std::string& input, const fs::path& pdf, const fs::path& status) {
  using commands::to_json;
  const std::string s = to_json(fs::absolute(status).string());
  const std::string fault =
      "(e) => 'Fehler: ' + ((e && (e.message || String(e))) || e)";
  std::string call, done;
  if (kind == Probe::print) {
    call = fmt::format("() => window.__hwDruckprobe({}, {})", to_json(input), to_json(fs::absolute(pdf).string()));
    done = "() => 'ok'";
  } else {
    call = fmt::format("() => window.eval({})", to_json(input));
    done = "(r) => 'ok: ' + JSON.stringify(r)";
  }
  // The second handler takes the fault function, so a rejected call becomes a "Fehler: ..." text
  // that the last step writes like a result. Doubled braces are fmt's escape for single ones.
  return fmt::format(
      "Promise.resolve()\n"
      "  .then({})\n"
      "  .then({}, {})\n"
      "  .then((text) => window.__hwShell.invoke('export_list_csv', {{path: {}, csv: text}}));\n",
      call, done, fault, s);
}

namespace {
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// The label in "window", without surrounding white space; the cockpit without one.
std::string probe_window(const fs::path& folder) {
  const std::string label(text::trim(read_text(folder / "window").value_or("")));
  return label.empty() ? "cockpit" : label;
}

std::atomic<bool> hooks_stopped{false};
}  // namespace

void stop_test_hooks() { hooks_stopped = true; }

bool probe_pass(Probe kind, const fs::path& folder, WindowHost& host) {
  if (hooks_stopped) return false;
  std::error_code ec;
  const fs::path trigger = folder / "trigger";
  if (!fs::exists(trigger, ec)) return false;
  // The trigger goes before the input is read, so one trigger gives at most one run. The driver
  // must therefore write the input first and the trigger last; a missing input still uses the
  // trigger up.
  fs::remove(trigger, ec);
  auto input = read_text(folder / (kind == Probe::print ? "doc.html" : "run.js"));
  if (!input) return false;
  const std::string target = kind == Probe::eval ? probe_window(folder) : "cockpit";
  if (!host.exists(target)) return false;
  return host.eval(target, probe_script(kind, *input, folder / "out.pdf", folder / "status.txt"));
}

void start_test_hooks([[maybe_unused]] WindowHost& host) {
#ifdef HW_TEST_HOOKS
  for (auto [var, kind] : {std::pair{"HW_PRINT_PROBE", Probe::print}, std::pair{"HW_EVAL_PROBE", Probe::eval}}) {
    const char* value = std::getenv(var);
    if (value == nullptr) continue;
    std::string why;
    auto folder = probe_folder(value, &why);
    if (!folder) {
      log_line("{} nicht gestartet: {}", var, why);
      continue;
    }
    // The folder is copied into the thread because `folder` ends with this loop round. The loop
    // has no exit: after the stop flag is set, passes just return at once.
    std::thread([kind, f = *folder, &host] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        probe_pass(kind, f, host);
      }
    }).detach();
  }
#endif
}

}  // namespace hw::shell

namespace hw::shell {
bool eval_probe_requested() {
  return test_hooks_built() && probe_folder(std::getenv("HW_EVAL_PROBE")).has_value();
}
}  // namespace hw::shell
