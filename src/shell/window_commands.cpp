/*
 * Carries out the window commands against the WindowHost interface and registers them, with the
 * overlay, media and document commands, in the command table. Each table entry unpacks its states
 * and arguments and calls a function that holds the actual rule; host failures come back wrapped
 * in a message in the user's language. The one state kept here is the second window's busy flag: a
 * command sets it, second_window_guard reads it before a session starts, and
 * close_second_window_show_live clears it.
 */
#include "shell/window_commands.hpp"

#include <atomic>
#include <filesystem>

#include <fmt/core.h>

#include "commands/async.hpp"

#include "i18n.hpp"
#include "platform/opener.hpp"
#include "shell/docs.hpp"
#include "shell/media_scheme.hpp"
#include "shell/overlay.hpp"
#include "shell/single_instance.hpp"
#include "util/files.hpp"

namespace hw::shell {

// Windows that do not exist are skipped. The second window's title depends on the language and has
// to match the one second_window_open gives it.
void WindowHost::set_window_titles() {
  if (has_window("cockpit")) set_title("cockpit", "HallWerk — Cockpit");
  if (has_window("beamer")) set_title("beamer", "HallWerk — Beamer");
  if (has_window("cockpit2"))
    set_title("cockpit2", std::string(i18n::tr("HallWerk — Zweites Fenster", "HallWerk — Second window")));
}

// The base version refuses every request, so a host that can print has to override it.
Result<void> WindowHost::print_pdf(std::string_view, const std::string&) {
  return fail(AppError::invalid(std::string(
      i18n::tr("ohne Bildschirm gibt es keine Fensterseite zu drucken", "without a display there is no window page to print"))));
}

// Focus is tried only after a successful show, and the visibility event goes out only when every
// step worked. After a failed focus the window may thus be visible without the pages having been
// told.
Result<void> beamer_set_visible(WindowHost& host, bool visible) {
  if (!host.exists("beamer")) return fail(invalid_tr("Beamer-Fenster nicht gefunden", "Projector window not found"));
  auto r = visible ? host.show("beamer") : host.hide("beamer");
  if (r && visible) r = host.focus("beamer");
  if (!r) return fail(invalid_tr("Beamer-Fenster", "Projector window", r.error().message()));
  host.emit("beamer://visibility", visible ? "true" : "false");
  return {};
}

void beamer_close_requested(WindowHost& host) {
  (void)host.hide("beamer");
  // Sent whatever hide answered, since its result is dropped above.
  host.emit("beamer://visibility", "false");
}

Result<void> print_window(WindowHost& host, std::string_view label) {
  if (auto r = host.print(label); !r)
    return fail(invalid_tr("Drucken nicht möglich", "Cannot print", r.error().message()));
  return {};
}

Result<void> print_window_pdf(WindowHost& host, std::string_view label, const std::string& path) {
  std::error_code ec;
  // An empty path is kept empty, so the check below refuses it whatever std::filesystem::absolute
  // would make of it. With a working folder of /home/u, "out.pdf" becomes "/home/u/out.pdf".
  const auto target = path.empty() ? std::filesystem::path() : std::filesystem::absolute(path, ec);
  Result<void> r;
  if (target.empty() || ec)
    r = fail(AppError::invalid(fmt::format("{} {}", i18n::tr("kein gültiger Dateipfad:", "not a usable file path:"), path)));
  else
    r = host.print_pdf(label, target.string());
  if (!r) return fail(invalid_tr("Drucken nicht möglich", "Cannot print", r.error().message()));
  return {};
}

namespace {
// Atomic because commands may set and read it from different threads. Relaxed order is enough: the
// flag stands alone and no other data is published through it.
std::atomic<bool> second_window_busy{false};
}  // namespace

void set_second_window_busy(bool busy) { second_window_busy.store(busy, std::memory_order_relaxed); }

// The session check comes first, so during a session the call fails even when the second window is
// already open.
Result<void> second_window_open(WindowHost& host, bool session_running, const std::string& route) {
  if (session_running)
    return fail(invalid_tr("Während einer Session gibt es kein zweites Fenster",
                           "No second window while a session is running"));
  if (host.exists("cockpit2")) {
    // An open window keeps its page: `route` is not applied here. A failed focus is ignored, and
    // the call still reports success.
    host.restore("cockpit2");
    (void)host.focus("cockpit2");
    return {};
  }
  WindowDef def;
  def.label = "cockpit2";
  // "/cockpit/x" gives "/#/cockpit/x", while "/settings" or an empty route falls back to
  // "/#/cockpit".
  def.url = "/#" + (route.size() >= 8 && route.starts_with("/cockpit") ? route : std::string("/cockpit"));
  def.title = i18n::tr("HallWerk — Zweites Fenster", "HallWerk — Second window");
  def.width = 1280;
  def.height = 800;
  def.min_width = 1000;
  def.min_height = 680;
  def.background = std::array<std::uint8_t, 4>{0x23, 0x27, 0x2E, 0xFF};
  if (auto r = host.open_window(def); !r)
    return fail(invalid_tr("Zweites Fenster", "Second window", r.error().message()));
  return {};
}

Result<void> second_window_guard(WindowHost& host, std::string_view label) {
  // Three cases pass: no second window, a request from the second window itself, or no open
  // dialog. As existence is tested too, a flag left set blocks nothing once the window is gone.
  if (!host.exists("cockpit2") || label == "cockpit2" || !second_window_busy.load(std::memory_order_relaxed)) return {};
  return fail(invalid_tr(
      "Im zweiten Fenster ist noch ein Dialog offen. Bitte dort zuerst speichern oder abbrechen — beim Session-Start "
      "schließt das zweite Fenster.",
      "A dialog is still open in the second window. Please save or cancel there first — the second window closes "
      "when a session starts."));
}

void close_second_window_show_live(WindowHost& host) {
  if (!host.exists("cockpit2")) return;
  host.destroy("cockpit2");
  // The destroyed window's page can no longer clear the flag itself. Left set, it would make the
  // next second window count as busy from the start.
  set_second_window_busy(false);
  host.emit("cockpit://show-live", "null");
  if (host.exists("cockpit")) (void)host.focus("cockpit");
}

namespace {

// The desktop's handler for a file (xdg-open, detached); the system's text when it
// cannot be started.
Result<void> desktop_opener(const std::filesystem::path& path) {
  if (auto r = platform::open_target(path.string()); !r) return fail(AppError::invalid(r.error().text));
  return {};
}

}  // namespace

namespace {
// What overlay_aktivieren and overlay_stand (overlay.cpp) write.
struct OverlayArmedShape {
  // The keys and their types have to stay in step with the text overlay_aktivieren produces,
  // because ShapedText pairs that finished text with this description.
  static json::Type describe(json::Schema& s) {
    return json::shape_record(s, "OverlayArmed", {json::key<Modus>("modus"), json::key<bool>("kuerzel"), json::key<bool>("anzeige")});
  }
};
struct OverlayStandShape {
  static json::Type describe(json::Schema& s) {
    using json::key;
    return json::shape_record(s, "OverlayStand",
                              {key<Modus>("modus"), key<bool>("aktiv"), key<std::string>("ecke"),
                               key<std::string>("bildschirm"), key<std::uint32_t>("grossAnteil"),
                               key<std::string>("grossLage")});
  }
};
}  // namespace

// The names in braces pair by position with the lambda's parameters, states included: for
// "print_window_pdf", "app" is the host, "window" the calling window and "path" the string. A new
// parameter needs its name at the same place. "app" stands for WindowHost in some entries and for
// Paths in others, so the lambda's type decides which state arrives.
void add_window_commands(commands::Table& t) {
  using commands::CallingWindow;
  using commands::sync;
  t.add(sync("beamer_set_visible", {"app", "visible"},
             [](WindowHost& h, bool visible) { return beamer_set_visible(h, visible); }));
  t.add(sync("print_window", {"app", "window"},
             [](WindowHost& h, CallingWindow w) { return print_window(h, w.label); }));
  t.add(sync("print_window_pdf", {"app", "window", "path"}, [](WindowHost& h, CallingWindow w, std::string path) {
    return print_window_pdf(h, w.label, path);
  }));
  t.add(sync("second_window_busy", {"busy"}, [](bool busy) { set_second_window_busy(busy); }));
  t.add(commands::async("second_window_open", {"app", "mgr", "route"},
                        [](WindowHost& h, SessionQuery& mgr, std::string route) -> boost::asio::awaitable<Result<void>> {
                          // An unset is_running counts as no session; testing it first avoids
                          // calling an empty function.
                          co_return second_window_open(h, mgr.is_running && mgr.is_running(), route);
                        }));
  // Taking empties the list, so each path is handed out once, to whichever page asks first.
  t.add(sync("dateien_geoeffnet_abholen", {"st"}, [](GeoeffneteDateien& st) { return st.take(); }));

  t.add(sync("media_store", {"app", "dataBase64", "mime"},
             [](Paths& p, std::string data, std::string mime) { return media_store(p, data, mime); }));
  t.add(sync("media_store_file", {"app", "path"}, [](Paths& p, std::string path) { return media_store_file(p, path); }));

  t.add(sync("overlay_aktivieren", {"app", "mgr", "ov", "ecke", "bildschirm", "grossAnteil", "grossLage"},
             [](WindowHost& h, SessionQuery& mgr, Overlay& ov, std::string ecke, std::string bildschirm,
                std::uint32_t anteil, std::string lage) -> Result<json::ShapedText<OverlayArmedShape>> {
               // On failure HW_TRY returns the error from the lambda; only a successful text is
               // wrapped with its shape.
               HW_TRY(text, overlay_aktivieren(h, mgr, ov, ecke, bildschirm, anteil, lage));
               return json::ShapedText<OverlayArmedShape>{std::move(text)};
             }));
  t.add(sync("overlay_setzen", {"app", "ov", "modus"},
             [](WindowHost& h, Overlay& ov, Modus m) { return overlay_setzen(h, ov, m); }));
  t.add(sync("overlay_weiter", {"app", "ov"}, [](WindowHost& h, Overlay& ov) { return overlay_weiter(h, ov); }));
  t.add(sync("overlay_stand", {"ov"},
             [](Overlay& ov) { return json::ShapedText<OverlayStandShape>{overlay_stand(ov)}; }));

  // The opener is passed in as a function, so open_pdf itself does not depend on the desktop. The
  // three entries differ only in the document constant.
  t.add(sync("manual_open_pdf", {"app", "lang"},
             [](Paths& p, std::string lang) { return open_pdf(p.resources, lang, kManual, desktop_opener); }));
  t.add(sync("format_guide_open_pdf", {"app", "lang"},
             [](Paths& p, std::string lang) { return open_pdf(p.resources, lang, kFormatGuide, desktop_opener); }));
  t.add(sync("ki_example_open_pdf", {"app", "lang"},
             [](Paths& p, std::string lang) { return open_pdf(p.resources, lang, kSampleScript, desktop_opener); }));
  // A page in a browser cannot reach this computer's viewer: it saves the manual as a download.
  t.add(sync("manual_save_pdf", {"app", "lang", "path"}, [](Paths& p, std::string lang, std::string path) {
    return save_pdf(p.resources, lang, kManual, path);
  }));
  t.add(sync("format_guide_save_pdf", {"app", "lang", "path"}, [](Paths& p, std::string lang, std::string path) {
    return save_pdf(p.resources, lang, kFormatGuide, path);
  }));
  t.add(sync("ki_example_save_pdf", {"app", "lang", "path"}, [](Paths& p, std::string lang, std::string path) {
    return save_pdf(p.resources, lang, kSampleScript, path);
  }));
  // The flag may be absent and is passed on as unset, not turned into false here.
  t.add(sync("ki_example_result_text", {"app", "ohnePlaylist"},
             [](Paths& p, std::optional<bool> ohne) { return ki_example_result_text(p.resources, ohne); }));
  t.add(sync("dsgvo_info_text", {}, [] { return dsgvo_info_text(); }));
}

}  // namespace hw::shell
