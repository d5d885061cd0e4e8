// The application's built-in configuration: identity, build and bundle settings, the
// declared windows and the page-permission data. Built once at start, never changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::shell {

// One declared window, with the settings that differ from the shell's defaults.
struct WindowDef {
  std::string label;
  std::string url;
  std::string title;
  bool create = true;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool visible = true;
  bool drag_drop = true;
  bool resizable = true;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<std::array<std::uint8_t, 4>> background;  // red, green, blue, alpha
  bool hidden_title = false;
  std::string title_bar_style = "visible";
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string render() const;
  bool operator==(const SemVer&) const = default;
};

// ---- page permissions -------------------------------------------------------------

struct CommandPermission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A plugin's manifest: its default set (references to its own permissions, or to
// another plugin's default set as "<plugin>:default") and its permissions by identifier.
struct PluginPermissions {
  std::vector<std::string> default_set;
  std::map<std::string, CommandPermission> permissions;
};

struct AllowedCommand {
  bool local = true;                   // the application's own pages
  std::vector<std::string> windows;    // label patterns (plain labels here)
  std::vector<std::string> webviews;
  std::optional<std::string> scope;
};

struct PageAccessTable {
  std::map<std::string, std::vector<AllowedCommand>> allowed;  // "plugin:window|title" -> ...
  std::map<std::string, std::vector<AllowedCommand>> denied;
  bool app_commands = false;  // the application's own commands are not looked up
};

// The twelve plugin manifests, by plugin name.
std::map<std::string, PluginPermissions> permission_manifests();
// The allowed-command table derived from the manifests and the application's one grant
// (the four window labels; the default set of `core`, `allow-start-dragging` of
// `core:window`, `allow-open` and `allow-save` of `dialog`).
PageAccessTable derive_page_access(const std::map<std::string, PluginPermissions>& manifests);

// The check of a built-in command ("plugin:..."): none when allowed, else the refusal
// text "Command <name> not allowed by ACL".
std::optional<std::string> check_builtin(const PageAccessTable& table, std::string_view command,
                                         std::string_view window, std::string_view webview, bool own_page);

// ---- the context ------------------------------------------------------------------

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDef> windows;
  std::string dev_url_scheme, dev_url_host, dev_url_path;
  std::uint16_t dev_url_port = 0;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool csp = false;
  bool freeze_prototype = false;
  std::string package_name;
  SemVer package_version;
  std::string package_authors;
  std::string package_description;
  std::string package_short_name;
  const std::array<std::uint8_t, 32 * 32 * 4>* icon = nullptr;  // RGBA, the program's constant
  std::map<std::string, PluginPermissions> manifests;
  PageAccessTable access;
};

// The whole configuration. Reads no file and no environment.
AppContext build_app_context();

// The declared window of `label`, or null.
const WindowDef* find_window(const AppContext& ctx, std::string_view label);

}  // namespace hw::shell
