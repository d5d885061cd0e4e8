#include "shell/window_commands.hpp"

#include <fmt/core.h>

#include "i18n.hpp"
#include "shell/docs.hpp"
#include "shell/media_scheme.hpp"
#include "shell/overlay.hpp"
#include "shell/single_instance.hpp"
#include "util/files.hpp"

namespace hw::shell {
namespace {
// A record this unit already wrote with its keys in their fixed order.
struct Written {
  std::string text;
};
}  // namespace
}  // namespace hw::shell

namespace hw::commands {
template <>
struct Json<shell::Written> {
  static void write(Out& o, const shell::Written& w) { o.text += w.text; }
};
}  // namespace hw::commands

namespace hw::shell {

void WindowHost::set_window_titles() {
  if (has_window("cockpit")) set_title("cockpit", "HallWerk — Cockpit");
  if (has_window("beamer")) set_title("beamer", "HallWerk — Beamer");
  if (has_window("cockpit2"))
    set_title("cockpit2", std::string(i18n::tr("HallWerk — Zweites Fenster", "HallWerk — Second window")));
}

Result<void> beamer_set_visible(WindowHost& host, bool visible) {
  if (!host.exists("beamer")) return fail(invalid_tr("Beamer-Fenster nicht gefunden", "Projector window not found"));
  auto r = visible ? host.show("beamer") : host.hide("beamer");
  if (r && visible) r = host.focus("beamer");
  if (!r) return fail(AppError::invalid(fmt::format("{}: {}", i18n::tr("Beamer-Fenster", "Projector window"), r.error())));
  host.emit("beamer://visibility", visible ? "true" : "false");
  return {};
}

void beamer_close_requested(WindowHost& host) {
  (void)host.hide("beamer");
  host.emit("beamer://visibility", "false");
}

Result<void> print_window(WindowHost& host, std::string_view label) {
  if (auto r = host.print(label); !r)
    return fail(AppError::invalid(fmt::format("{}: {}", i18n::tr("Drucken nicht möglich", "Cannot print"), r.error())));
  return {};
}

void add_window_commands(commands::Table& t) {
  using commands::CallingWindow;
  using commands::sync;
  t.add(sync("beamer_set_visible", {"app", "visible"},
             [](WindowHost& h, bool visible) { return beamer_set_visible(h, visible); }));
  t.add(sync("print_window", {"app", "window"},
             [](WindowHost& h, CallingWindow w) { return print_window(h, w.label); }));
  t.add(sync("dateien_geoeffnet_abholen", {"st"}, [](GeoeffneteDateien& st) { return st.take(); }));
  // The test hooks report through this command; it writes any text to a path.
  t.add(sync("export_list_csv", {"path", "csv"}, [](std::string path, std::string csv) -> Result<std::string> {
    if (auto ec = util::write_file_atomic(path, csv))
      return fail(AppError::invalid(fmt::format("{}: {}", i18n::tr("CSV nicht schreibbar", "Cannot write CSV"), ec.message())));
    return path;
  }));

  t.add(sync("media_store", {"app", "dataBase64", "mime"},
             [](Paths& p, std::string data, std::string mime) { return media_store(p, data, mime); }));
  t.add(sync("media_store_file", {"app", "path"}, [](Paths& p, std::string path) { return media_store_file(p, path); }));

  t.add(sync("overlay_aktivieren", {"app", "mgr", "ov", "ecke", "bildschirm", "grossAnteil", "grossLage"},
             [](WindowHost& h, SessionQuery& mgr, Overlay& ov, std::string ecke, std::string bildschirm,
                std::uint32_t anteil, std::string lage) -> Result<Written> {
               HW_TRY(text, overlay_aktivieren(h, mgr, ov, ecke, bildschirm, anteil, lage));
               return Written{std::move(text)};
             }));
  t.add(sync("overlay_setzen", {"app", "ov", "modus"},
             [](WindowHost& h, Overlay& ov, Modus m) { return overlay_setzen(h, ov, m); }));
  t.add(sync("overlay_weiter", {"app", "ov"}, [](WindowHost& h, Overlay& ov) { return overlay_weiter(h, ov); }));
  t.add(sync("overlay_stand", {"ov"}, [](Overlay& ov) { return Written{overlay_stand(ov)}; }));

  t.add(sync("format_guide_save_pdf", {"app", "lang", "path"}, [](Paths& p, std::string lang, std::string path) {
    return save_pdf(p.resources, lang, kFormatGuide, path);
  }));
  t.add(sync("ki_example_save_pdf", {"app", "lang", "path"}, [](Paths& p, std::string lang, std::string path) {
    return save_pdf(p.resources, lang, kSampleScript, path);
  }));
  t.add(sync("ki_example_result_text", {"app", "ohnePlaylist"},
             [](Paths& p, std::optional<bool> ohne) { return ki_example_result_text(p.resources, ohne); }));
  t.add(sync("dsgvo_info_text", {}, [] { return dsgvo_info_text(); }));
}

}  // namespace hw::shell
