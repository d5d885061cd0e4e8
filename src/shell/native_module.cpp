// The native shell is a module of its own beside the program, loaded only when windows
// are to be made: GTK and WebKit bring some 130 of the process's 190 libraries, and
// loading them was half of every start, headless ones included, which never use them.
#include "shell/native.hpp"

#ifdef HW_NATIVE_MODULE
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "i18n.hpp"
#include "log.hpp"
#endif

namespace hw::shell {

#ifndef HW_NATIVE_MODULE

bool native_shell_built() { return false; }
std::unique_ptr<NativeShell> NativeShell::open() { return nullptr; }

#else

bool native_shell_built() { return true; }

std::unique_ptr<NativeShell> NativeShell::open() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto module = (ec ? std::filesystem::path() : exe.parent_path()) / HW_NATIVE_MODULE;
  // Never unloaded: the shell's code runs until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Open = NativeShell* (*)();
  auto* open = handle ? reinterpret_cast<Open>(::dlsym(handle, "hw_native_shell_open")) : nullptr;
  if (open == nullptr) {
    const char* why = ::dlerror();
    log_line("{}: {}", i18n::tr("Fenster nicht verfügbar, das Fenstermodul wurde nicht geladen",
                                "No windows: the window module was not loaded"),
             why ? why : module.string());
    return nullptr;
  }
  return std::unique_ptr<NativeShell>(open());
}

#endif

}  // namespace hw::shell
