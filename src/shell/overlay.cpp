/*
 * Drives a small overlay window through three modes, off, small and large, and works out where it
 * stands on a monitor. Activation needs a running session; it stores normalised settings in the
 * shared record, arms the overlay and tries to grab the shortcut. Later mode changes are refused
 * unless the record is armed. Each state change is made under the record's mutex, while the window
 * calls work on copies after the lock is released. Deactivation disarms the record, so further
 * steps fail until the next activation.
 */
#include "shell/overlay.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/core.h>

#include "commands/out.hpp"
#include "i18n.hpp"
#include "log.hpp"

namespace hw::shell {
namespace {

// Nearest integer, halves away from zero, saturated to 32 bits; not-a-number is 0.
int px(double v) {
  // Not-a-number compares false with both bounds below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

template <std::size_t N>
bool one_of(std::string_view v, const std::string_view (&allowed)[N]) {
  for (auto a : allowed)
    if (v == a) return true;
  return false;
}

// No middle positions here: the small layout tests only for "links" and puts everything else on
// the right.
constexpr std::string_view kEcken[] = {"unten-rechts", "oben-rechts", "unten-links", "oben-links"};
constexpr std::string_view kLagen[] = {"unten-rechts", "oben-rechts", "unten-links",
                                       "oben-links",   "unten-mitte", "oben-mitte"};

}  // namespace

std::string_view modus_name(Modus m) {
  switch (m) {
    case Modus::klein: return "klein";
    case Modus::gross: return "gross";
    case Modus::aus: break;
  }
  return "aus";
}

// Cycles aus, klein, gross and back to aus.
Modus next_modus(Modus m) {
  switch (m) {
    case Modus::aus: return Modus::klein;
    case Modus::klein: return Modus::gross;
    case Modus::gross: break;
  }
  return Modus::aus;
}

OverlaySettings normalise_settings(std::string_view ecke, std::string_view bildschirm, std::uint32_t gross_anteil,
                                   std::string_view gross_lage) {
  OverlaySettings s;
  if (one_of(ecke, kEcken)) s.ecke = ecke;
  s.bildschirm = bildschirm == "haupt" ? "haupt" : "beamer";
  // A value such as 75 leaves the struct's default of 60 in place.
  if (gross_anteil == 60 || gross_anteil == 80 || gross_anteil == 100) s.gross_anteil = gross_anteil;
  if (one_of(gross_lage, kLagen)) s.gross_lage = gross_lage;
  return s;
}

Rect overlay_geometry(Modus m, const OverlaySettings& s, const Monitor& mon) {
  const double W = mon.width, H = mon.height, sc = mon.scale;
  // The margin scales with the monitor: 24 pixels at scale 1, 36 at 1.5.
  const int m_px = px(24 * sc);
  Rect r;
  if (m == Modus::klein) {
    r.w = px((s.zwei_wege ? 500 : 380) * sc);
    r.h = px(156 * sc);
    // On a 1920x1080 monitor at origin 0 and scale 1, "unten-rechts" gives x = 1920 - 24 - 380 =
    // 1516 and y = 1080 - 24 - 156 = 900.
    r.x = s.ecke.ends_with("links") ? mon.x + m_px : mon.x + mon.width - m_px - r.w;
    r.y = s.ecke.starts_with("oben") ? mon.y + m_px : mon.y + mon.height - m_px - r.h;
    return r;
  }
  const double wa = W - 2.0 * m_px, ha = H - 2.0 * m_px;
  const double band = 32 * sc;
  const double f = std::min(wa, std::round(s.gross_anteil * W / 100.0));
  // The band is taken off width and height, so only the rest is 16:9. At 1920x1080, scale 1 and 60
  // percent, f is 1152 and the height (1152 - 32) * 9 / 16 + 32 = 662.
  const double needed = (f - band) * 9.0 / 16.0 + band;
  // Too tall for the monitor, so the height leads and the width follows. At 100 percent on
  // 1920x1080, 1067 would be needed but 1032 is there, which gives a width of 1810.
  if (ha < needed) {
    r.h = px(ha);
    r.w = px((ha - band) * 16.0 / 9.0 + band);
  } else {
    r.w = px(f);
    r.h = px(needed);
  }
  if (s.gross_lage.ends_with("links"))
    r.x = mon.x + m_px;
  else if (s.gross_lage.ends_with("rechts"))
    r.x = mon.x + mon.width - m_px - r.w;
  else
    r.x = mon.x + (mon.width - r.w) / 2;
  r.y = s.gross_lage.starts_with("oben") ? mon.y + m_px : mon.y + mon.height - m_px - r.h;
  return r;
}

Overlay::Record Overlay::get() const {
  std::lock_guard lock(mutex_);
  return record_;
}

Result<void> Overlay::apply(WindowHost& host, Modus m, const OverlaySettings& s) {
  if (!host.exists("overlay")) return fail(invalid_tr("Overlay-Fenster nicht gefunden", "Overlay window not found"));
  if (m == Modus::aus) {
    (void)host.hide("overlay");
  } else {
    std::optional<Monitor> mon;
    // The primary monitor steps in when the beamer window is missing or its monitor is unknown.
    // With no monitor at all the window is left as it is, yet the mode is still announced.
    if (s.bildschirm == "beamer" && host.exists("beamer")) mon = host.monitor_of("beamer");
    if (!mon) mon = host.primary_monitor();
    if (mon) {
      const Rect r = overlay_geometry(m, s, *mon);
      host.set_geometry("overlay", r.x, r.y, r.w, r.h);
      (void)host.show("overlay");
      host.set_skip_taskbar("overlay", true);
      host.set_keep_above("overlay", true);
    }
  }
  host.emit("overlay://modus", commands::to_json(m));
  return {};
}

void Overlay::deactivate(WindowHost& host) {
  bool was = false;
  {
    std::lock_guard lock(mutex_);
    // The old flag is kept so that a repeated call does not release the shortcut again; the
    // settings stay in the record.
    was = record_.aktiv;
    record_.aktiv = false;
    record_.modus = Modus::aus;
  }
  if (host.exists("overlay")) (void)host.hide("overlay");
  if (was) host.unregister_shortcut();
  host.emit("overlay://modus", commands::to_json(Modus::aus));
}

Result<std::string> overlay_aktivieren(WindowHost& host, SessionQuery& mgr, Overlay& ov, std::string ecke,
                                       std::string bildschirm, std::uint32_t gross_anteil, std::string gross_lage) {
  if (!mgr.is_running || !mgr.is_running()) return fail(invalid_tr("Keine laufende Session", "No session running"));
  OverlaySettings s = normalise_settings(ecke, bildschirm, gross_anteil, gross_lage);
  s.zwei_wege = mgr.zwei_wege && mgr.zwei_wege();
  // The mode is left untouched, so activating again while the overlay is visible only changes its
  // settings, and the layout below is redone with them.
  auto [was_armed, modus] = ov.with([&](Overlay::Record& r) {
    auto before = std::pair{r.aktiv, r.modus};
    r.settings = s;
    r.aktiv = true;
    return before;
  });
  // Without a display no key can be grabbed: that is no other program's doing.
  const bool anzeige = host.has_display();
  bool kuerzel = anzeige;
  // Being armed is not enough to skip this: an earlier registration may have failed, and then it
  // is tried again.
  if (anzeige && !(was_armed && host.shortcut_registered())) {
    if (auto reg = host.register_shortcut(); !reg) {
      log_line("Overlay-Kürzel nicht angemeldet: {}", reg.error().message());
      kuerzel = false;
    }
  }
  if (modus != Modus::aus) HW_CHECK(Overlay::apply(host, modus, s));
  commands::Out o;
  commands::Obj(o).f("modus", modus).f("kuerzel", kuerzel).f("anzeige", anzeige);
  return std::move(o.text);
}

namespace {
template <class F>
Result<Modus> step(WindowHost& host, Overlay& ov, F choose) {
  // Check, choice and store happen under one lock, so two simultaneous steps advance twice instead
  // of both starting from the same mode. `choose` must not call back into `ov`, whose mutex is not
  // recursive.
  auto picked = ov.with([&](Overlay::Record& r) -> std::optional<std::pair<Modus, OverlaySettings>> {
    if (!r.aktiv) return std::nullopt;
    r.modus = choose(r.modus);
    return std::pair{r.modus, r.settings};
  });
  if (!picked)
    return fail(invalid_tr("Das Overlay gibt es nur während einer Session.",
                           "The overlay is only available during a session."));
  HW_CHECK(Overlay::apply(host, picked->first, picked->second));
  return picked->first;
}
}  // namespace

Result<Modus> overlay_setzen(WindowHost& host, Overlay& ov, Modus m) {
  return step(host, ov, [m](Modus) { return m; });
}

Result<Modus> overlay_weiter(WindowHost& host, Overlay& ov) { return step(host, ov, next_modus); }

std::string overlay_stand(const Overlay& ov) {
  // One copy taken under the lock, so the reported fields belong together.
  const auto r = ov.get();
  commands::Out o;
  commands::Obj(o)
      .f("modus", r.modus)
      .f("aktiv", r.aktiv)
      .f("ecke", r.settings.ecke)
      .f("bildschirm", r.settings.bildschirm)
      .f("grossAnteil", r.settings.gross_anteil)
      .f("grossLage", r.settings.gross_lage);
  return std::move(o.text);
}

bool is_overlay_shortcut(const ShortcutEvent& e) {
  // Releases are ignored, otherwise one keystroke would step twice.
  return e.pressed && e.control && e.alt && !e.shift && !e.super && e.key == 'L';
}

}  // namespace hw::shell
