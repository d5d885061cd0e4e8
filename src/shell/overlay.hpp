// The overlay window's shared state, its geometry per mode and the commands that drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/frame.hpp"
#include "error.hpp"
#include "shell/host.hpp"

namespace hw::shell {

enum class Modus { aus, klein, gross };
std::string_view modus_name(Modus m);
Modus next_modus(Modus m);

struct OverlaySettings {
  std::string ecke = "unten-rechts";
  std::string bildschirm = "beamer";
  std::string gross_lage = "unten-mitte";
  std::uint32_t gross_anteil = 60;
  bool zwei_wege = false;
  bool operator==(const OverlaySettings&) const = default;
};

// The arguments of overlay_aktivieren mapped onto their allowed values (exact matches;
// anything else becomes the default).
OverlaySettings normalise_settings(std::string_view ecke, std::string_view bildschirm, std::uint32_t gross_anteil,
                                   std::string_view gross_lage);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Where the window stands in mode klein or gross on the monitor, in physical pixels.
// Pure; `m` must not be aus.
Rect overlay_geometry(Modus m, const OverlaySettings& s, const Monitor& mon);

// The shared state `ov`, one record behind a mutex.
class Overlay {
 public:
  struct Record {
    OverlaySettings settings;
    bool aktiv = false;
    Modus modus = Modus::aus;
  };
  Record get() const;
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(record_);
  }

  // Lays the window out for `m` and announces it. Fails only without the window.
  static Result<void> apply(WindowHost& host, Modus m, const OverlaySettings& s);
  // At the end or suspension of a session: disarmed, aus, hidden, shortcut released.
  void deactivate(WindowHost& host);

 private:
  mutable std::mutex mutex_;
  Record record_;
};

// What overlay_aktivieren needs to know of the live session; registered as a state by
// the session manager's side. `zwei_wege` is asked only while a session runs.
struct SessionQuery {
  std::function<bool()> is_running;
  std::function<bool()> zwei_wege;
};

// The command bodies.
Result<std::string> overlay_aktivieren(WindowHost& host, SessionQuery& mgr, Overlay& ov, std::string ecke,
                                       std::string bildschirm, std::uint32_t gross_anteil, std::string gross_lage);
Result<Modus> overlay_setzen(WindowHost& host, Overlay& ov, Modus m);
Result<Modus> overlay_weiter(WindowHost& host, Overlay& ov);
std::string overlay_stand(const Overlay& ov);

// The global shortcut's handler: only the press of Ctrl+Alt+L (no other modifier) steps
// the overlay; its outcome is dropped.
struct ShortcutEvent {
  bool control = false, alt = false, shift = false, super = false;
  char key = 0;  // upper-case letter
  bool pressed = true;
};
bool is_overlay_shortcut(const ShortcutEvent& e);

}  // namespace hw::shell

namespace hw::commands {
template <>
struct EnumNames<shell::Modus> {
  static constexpr std::string_view name = "Modus";
  static const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> n{"aus", "klein", "gross"};
    return n;
  }
};
}  // namespace hw::commands

