// The built-in configuration: identity, windows and the page permissions.
#include "shell/config.hpp"

namespace hw::shell {
namespace {

TEST(AppContext, IdentityAndBuildSettings) {
  auto c = build_app_context();
  EXPECT_EQ(c.product_name, "HallWerk");
  EXPECT_EQ(c.identifier, "com.vandrell.hallwerk");
  // Counts the dots too: 3 + 1 + 8 + 1 + 8 = 21 characters.
  EXPECT_EQ(c.identifier.size(), 21u);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas in the initializer would otherwise split it into further macro arguments.
  EXPECT_EQ(c.package_version, (SemVer{1, 22, 0}));
  EXPECT_EQ(c.package_version.render(), "1.22.0");
  EXPECT_EQ(c.dev_url_scheme, "http");
  EXPECT_EQ(c.dev_url_host, "localhost");
  EXPECT_EQ(c.dev_url_port, 8720);
  EXPECT_EQ(c.dev_url_path, "/");
  ASSERT_EQ(c.bundle_icons.size(), 5u);
  EXPECT_EQ(c.bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.bundle_icons.back(), "icons/icon.ico");
  // ASSERT ends the test here on a null icon, since the next check dereferences it.
  ASSERT_NE(c.icon, nullptr);
  EXPECT_EQ(c.icon->size(), 4096u);
  EXPECT_FALSE(c.csp);
}

TEST(AppContext, WindowDefinitions) {
  auto c = build_app_context();
  // Must stop the test on a wrong count, because the fixed indexes 0 to 2 below rely on it. The
  // order of the windows is checked as well.
  ASSERT_EQ(c.windows.size(), 3u);
  EXPECT_EQ(c.windows[0].label, "cockpit");
  EXPECT_EQ(c.windows[1].label, "beamer");
  EXPECT_EQ(c.windows[2].label, "overlay");
  for (const auto& w : c.windows) EXPECT_FALSE(w.create) << w.label;
  const WindowDef* cockpit = find_window(c, "cockpit");
  const WindowDef* beamer = find_window(c, "beamer");
  const WindowDef* overlay = find_window(c, "overlay");
  ASSERT_TRUE(cockpit && beamer && overlay);
  // A lookup has to match the whole label: "cockpit2" begins with "cockpit" but finds nothing.
  // That label still appears in the permission entries, so it can hold rights without having a
  // definition here.
  EXPECT_EQ(find_window(c, "cockpit2"), nullptr);
  EXPECT_EQ(std::pair(cockpit->width, cockpit->height), std::pair(1280.0, 800.0));
  EXPECT_EQ(std::pair(*cockpit->min_width, *cockpit->min_height), std::pair(1000.0, 680.0));
  // Tests whether a minimum is present, not its size; a stored 0.0 would count as set and fail.
  EXPECT_FALSE(beamer->min_width || overlay->min_width);
  EXPECT_TRUE(cockpit->visible);
  EXPECT_FALSE(beamer->visible || overlay->visible);
  EXPECT_FALSE(cockpit->drag_drop);
  // Passes only if all four flags are false; a failure does not tell which one was set.
  EXPECT_FALSE(overlay->resizable || overlay->focusable || overlay->decorations || overlay->shadow);
  EXPECT_TRUE(overlay->always_on_top && overlay->skip_taskbar && overlay->transparent);
  EXPECT_EQ(std::pair(overlay->width, overlay->height), std::pair(380.0, 156.0));
  EXPECT_EQ(beamer->url, "/#/beamer");
  EXPECT_EQ(cockpit->background, (std::array<std::uint8_t, 4>{0x23, 0x27, 0x2E, 0xFF}));
  EXPECT_FALSE(overlay->background);
}

TEST(PagePermissions, TheAllowedTableHas95KeysByPlugin) {
  auto c = build_app_context();
  std::size_t permissions = 0;
  for (const auto& [name, p] : c.manifests) permissions += p.permissions.size();
  EXPECT_EQ(c.manifests.size(), 12u);
  EXPECT_EQ(permissions, 346u);
  std::map<std::string, int> by_prefix;
  for (const auto& [key, entries] : c.access.allowed) {
    // Exactly one entry per key is required before entries[0] is read; the window list is then
    // compared in order, not as a set.
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"beamer", "cockpit", "cockpit2", "overlay"}));
    // Groups by the part before the bar: "plugin:window|title" counts under "plugin:window". A key
    // without a bar would be counted whole and show up as an unexpected group below.
    ++by_prefix[key.substr(0, key.find('|'))];
  }
  EXPECT_EQ(c.access.allowed.size(), 95u);
  // Compares the whole map, so a new plugin fails as surely as a changed count. The counts add up
  // to the 95 keys above; when a permission is added or removed, both numbers must change.
  EXPECT_EQ(by_prefix, (std::map<std::string, int>{{"plugin:app", 8},
                                                   {"plugin:dialog", 2},
                                                   {"plugin:event", 4},
                                                   {"plugin:image", 5},
                                                   {"plugin:menu", 22},
                                                   {"plugin:path", 8},
                                                   {"plugin:resources", 1},
                                                   {"plugin:tray", 12},
                                                   {"plugin:webview", 4},
                                                   {"plugin:window", 29}}));
  // With no deny entries, the refusals in the next test cannot come from one.
  EXPECT_TRUE(c.access.denied.empty());
}

TEST(PagePermissions, ChecksOfBuiltInCommands) {
  auto c = build_app_context();
  struct Case {
    std::string command, window;
    bool own_page, allowed;
  };
  // Several refused rows change one thing against an allowed row: "plugin:window|title" passes
  // from "cockpit" on its own page, but fails from the unlisted window "fremd" or when own_page is
  // false.
  const std::vector<Case> cases{
      {"plugin:window|title", "cockpit", true, true},
      {"plugin:window|is_maximized", "beamer", true, true},
      {"plugin:window|start_dragging", "overlay", true, true},
      {"plugin:window|title", "cockpit2", true, true},
      {"plugin:dialog|open", "cockpit", true, true},
      {"plugin:dialog|save", "cockpit2", true, true},
      {"plugin:window|set_title", "cockpit", true, false},
      {"plugin:window|close", "cockpit", true, false},
      {"plugin:window|show", "overlay", true, false},
      {"plugin:dialog|message", "cockpit", true, false},
      {"plugin:global-shortcut|register", "cockpit", true, false},
      {"plugin:webview|create_webview_window", "cockpit", true, false},
      {"plugin:window|title", "fremd", true, false},
      {"plugin:window|title", "cockpit", false, false},
      {"plugin:nothing|here", "cockpit", true, false},
  };
  for (const auto& k : cases) {
    auto r = check_builtin(c.access, k.command, k.window, "", k.own_page);
    // An empty result means allowed and a value carries the refusal text, hence the negation.
    EXPECT_EQ(!r.has_value(), k.allowed) << k.command << " from " << k.window;
    if (r) {
      // The text is the same whether the command, the window or the page caused the refusal, and
      // it names only the command.
      EXPECT_EQ(*r, "Command " + k.command + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace hw::shell
