/*
 * Builds the application's fixed configuration in memory and answers permission checks on built-in
 * commands. The static plugin tables are turned into manifests, the grant is expanded through
 * those manifests into a table keyed by command, and `check_builtin` looks commands up in that
 * table. `build_app_context` runs these steps in order and adds the identity and the window
 * declarations. Permissions are tied together by spelling alone, so a name in a default set or in
 * the grant has an effect only if it equals an identifier generated from a command.
 */
#include "shell/config.hpp"

#include <fmt/core.h>

namespace hw::shell {
namespace {

// The label the shell's own version query is named after.
constexpr std::string_view kShellVersion = "shell_version";

// The views point at string literals, which live as long as the program, so the tables own no
// text.
struct PluginTable {
  std::string_view name;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> defaults;  // members, in stored order
};

// Turns a command's spelling into that of its permission: "set_icon" becomes "set-icon", to which
// the caller adds "allow-" or "deny-".
std::string hyphen(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Built at the first call and shared afterwards. A command listed here merely gets its permissions
// defined; pages may call it only once the grant reaches one of them, directly or through a
// default set. A new default must use the hyphenated spelling, as `expand` silently skips names it
// can't find.
const std::vector<PluginTable>& plugin_tables() {
  static const std::vector<PluginTable> tables{
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", kShellVersion, "version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
        "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
        "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}},
  };
  return tables;
}

// Each granted command is opened to all of these labels alike. A label missing here is refused
// every built-in command, even if a window of that name is declared.
const std::vector<std::string_view> kGrantWindows{"beamer", "cockpit", "cockpit2", "overlay"};
// The grant's references: a default set, or "<plugin>:<permission>".
const std::vector<std::pair<std::string_view, std::string_view>> kGrant{
    {"core", "default"}, {"core:window", "allow-start-dragging"}, {"dialog", "allow-open"}, {"dialog", "allow-save"}};

// Drops a leading "core:", so `core:window` with `start_dragging` gives
// "plugin:window|start_dragging", while `dialog` with `open` gives "plugin:dialog|open". The table
// is filled under these keys, and callers of `check_builtin` must pass the same form.
std::string command_key(std::string_view plugin, std::string_view command) {
  std::string_view p = plugin.starts_with("core:") ? plugin.substr(5) : plugin;
  return fmt::format("plugin:{}|{}", p, command);
}

// Follows one reference down to its commands and records them in `out`. An unknown plugin or
// permission adds nothing, which leaves its commands refused. Nothing guards against cycles, so
// default sets must not lead back to themselves; in the built-in tables only `core` refers to
// other plugins' sets.
void expand(const std::map<std::string, PluginPermissions>& m, std::string_view plugin, std::string_view ref,
            PageAccessTable& out) {
  auto it = m.find(std::string(plugin));
  if (it == m.end()) return;
  if (ref == "default") {
    for (const auto& member : it->second.default_set) {
      std::string_view mem = member;
      // The 8 is the length of ":default". "core:path:default" thus continues with the default set
      // of `core:path`, whereas a plain member such as "allow-join" is looked up within the
      // current plugin.
      if (mem.ends_with(":default"))
        expand(m, mem.substr(0, mem.size() - 8), "default", out);
      else
        expand(m, plugin, mem, out);
    }
    return;
  }
  auto p = it->second.permissions.find(std::string(ref));
  if (p == it->second.permissions.end()) return;
  // `local` keeps its default of true and `webviews` stays empty, so entries made here match only
  // the application's own pages, and only by window label.
  AllowedCommand a;
  a.windows.assign(kGrantWindows.begin(), kGrantWindows.end());
  // Entries are appended, so a command reached by two references is listed twice; the check stops
  // at the first match and its answer is the same.
  for (const auto& c : p->second.allow) out.allowed[command_key(plugin, c)].push_back(a);
  for (const auto& c : p->second.deny) out.denied[command_key(plugin, c)].push_back(a);
}

// The page's origin must agree first; after that either label is enough. Labels are compared
// exactly, without wildcards, and an entry with both lists empty matches nothing.
bool matches(const AllowedCommand& a, std::string_view window, std::string_view webview, bool own_page) {
  if (a.local != own_page) return false;
  for (const auto& w : a.windows)
    if (w == window) return true;
  for (const auto& w : a.webviews)
    if (w == webview) return true;
  return false;
}

// Fills a 32 by 32 square with one opaque colour, four bytes to a pixel: pixel 1 takes bytes 4 to
// 7. Being constexpr, it is computed at compile time.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    px[4 * i] = 0x23;
    px[4 * i + 1] = 0x27;
    px[4 * i + 2] = 0x2E;
    px[4 * i + 3] = 0xFF;
  }
  return px;
}
// Has static storage, so the pointer that `build_app_context` hands out stays valid for the whole
// run.
constexpr std::array<std::uint8_t, 32 * 32 * 4> kIcon = make_icon();

// Sets only what departs from the defaults in `WindowDef`; a changed default there therefore
// reaches each window that doesn't set the field. All three have `create` off, and their labels
// must also be in `kGrantWindows` for their pages to use built-in commands.
std::vector<WindowDef> window_defs() {
  // The same red, green, blue and alpha values as the icon's pixels.
  const std::array<std::uint8_t, 4> dark{0x23, 0x27, 0x2E, 0xFF};
  WindowDef cockpit;
  cockpit.label = "cockpit";
  cockpit.url = "/#/cockpit";
  cockpit.title = "HallWerk — Cockpit";
  cockpit.create = false;
  cockpit.width = 1280;
  cockpit.height = 800;
  cockpit.min_width = 1000;
  cockpit.min_height = 680;
  cockpit.drag_drop = false;
  cockpit.background = dark;
  cockpit.hidden_title = true;
  cockpit.title_bar_style = "overlay";

  WindowDef beamer;
  beamer.label = "beamer";
  beamer.url = "/#/beamer";
  beamer.title = "HallWerk — Beamer";
  beamer.create = false;
  beamer.width = 1024;
  beamer.height = 640;
  beamer.visible = false;
  beamer.background = dark;
  beamer.title_bar_style = "transparent";

  // Shares no background with the other two: `background` stays empty and `transparent` is on. It
  // also neither takes focus nor can be given it.
  WindowDef overlay;
  overlay.label = "overlay";
  overlay.url = "/#/overlay";
  overlay.title = "HallWerk — Overlay";
  overlay.create = false;
  overlay.width = 380;
  overlay.height = 156;
  overlay.visible = false;
  overlay.resizable = false;
  overlay.focus = false;
  overlay.focusable = false;
  overlay.transparent = true;
  overlay.decorations = false;
  overlay.always_on_top = true;
  overlay.visible_on_all_workspaces = true;
  overlay.skip_taskbar = true;
  overlay.shadow = false;
  return {cockpit, beamer, overlay};
}

}  // namespace

std::string SemVer::render() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// Derives an allow and a deny permission from each listed command, so `core:event` with `emit_to`
// yields "allow-emit-to" and "deny-emit-to", both naming `emit_to`. Defining a deny permission
// blocks nothing until a grant refers to it.
std::map<std::string, PluginPermissions> permission_manifests() {
  std::map<std::string, PluginPermissions> out;
  for (const auto& plugin : plugin_tables()) {
    PluginPermissions p;
    p.default_set.assign(plugin.defaults.begin(), plugin.defaults.end());
    for (auto c : plugin.commands) {
      // This one command is reachable under three permission names: "allow-ask", "allow-confirm"
      // and "allow-message" all lead to `message`, and the deny forms likewise. The `continue`
      // skips the general rule, which would add `message` a second time.
      if (plugin.name == "dialog" && c == "message") {
        for (std::string_view alias : {"ask", "confirm", "message"}) {
          p.permissions[fmt::format("allow-{}", alias)].allow.emplace_back(c);
          p.permissions[fmt::format("deny-{}", alias)].deny.emplace_back(c);
        }
        continue;
      }
      p.permissions["allow-" + hyphen(c)].allow.emplace_back(c);
      p.permissions["deny-" + hyphen(c)].deny.emplace_back(c);
    }
    out.emplace(std::string(plugin.name), std::move(p));
  }
  return out;
}

// The result depends on the manifests passed in and on `kGrant`. With the built-in ones,
// "plugin:dialog|open" is allowed but "plugin:dialog|message" is not, since the grant names two
// dialog permissions and not that plugin's default set.
PageAccessTable derive_page_access(const std::map<std::string, PluginPermissions>& manifests) {
  PageAccessTable t;
  for (const auto& [plugin, ref] : kGrant) expand(manifests, plugin, ref, t);
  return t;
}

std::optional<std::string> check_builtin(const PageAccessTable& table, std::string_view command,
                                         std::string_view window, std::string_view webview, bool own_page) {
  std::string refusal = fmt::format("Command {} not allowed by ACL", command);
  // Denials are searched first, so a matching one wins over any allowance. A denial for other
  // windows doesn't match and leaves the decision to the allowed entries.
  if (auto d = table.denied.find(std::string(command)); d != table.denied.end())
    for (const auto& a : d->second)
      if (matches(a, window, webview, own_page)) return refusal;
  if (auto it = table.allowed.find(std::string(command)); it != table.allowed.end())
    for (const auto& a : it->second)
      if (matches(a, window, webview, own_page)) return std::nullopt;
  // Refusal is the default: a command in neither map ends here, as does an allowed one called from
  // another window or a foreign page.
  return refusal;
}

AppContext build_app_context() {
  AppContext c;
  c.product_name = "HallWerk";
  // The same version is written again as numbers in `package_version` below, and nothing compares
  // the two, so change them together.
  c.version = "1.22.0";
  c.identifier = "com.vandrell.hallwerk";
  c.windows = window_defs();
  c.dev_url_scheme = "http";
  c.dev_url_host = "localhost";
  c.dev_url_port = 8720;
  c.dev_url_path = "/";
  c.frontend_dist = "../ui-cockpit/dist/spa";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.package_name = "HallWerk";
  c.package_version = SemVer{1, 22, 0};
  c.package_authors = "HallWerk-Entwicklung <hallwerk@vandrell.com>";
  c.package_description = "HallWerk — lokales Hörsaal-Abfragesystem (HallWerk-Shell 1)";
  c.package_short_name = "hallwerk";
  c.icon = &kIcon;
  c.manifests = permission_manifests();
  // Must follow the line above: derived from empty manifests, the table would allow nothing.
  c.access = derive_page_access(c.manifests);
  return c;
}

// The pointer leads into `ctx.windows`, so it is valid only while `ctx` lives and that vector is
// unchanged. A label may have page permissions without being declared: "cockpit2" gives null with
// the built-in context.
const WindowDef* find_window(const AppContext& ctx, std::string_view label) {
  for (const auto& w : ctx.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace hw::shell
