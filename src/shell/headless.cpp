/*
 * Runs the shared core on windows that exist only as records. Headless::start() creates the
 * declared windows, sets their titles, starts the core on the virtual host and only then gives the
 * host its bridge. Commands read and change the window records through the host, while events go
 * out through the bridge to browser pages. Operations that need a real screen either fail with a
 * text or do nothing.
 */
#include "shell/headless.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "log.hpp"
#include "shell/config.hpp"
#include "shell/windows.hpp"

namespace hw::shell {

namespace {

// Window operations on the virtual windows; events go to the bridge's pages only.
class VirtualHost : public WindowHost {
 public:
  Windows windows;
  Dialogs dialogs;
  // Borrowed from the core and null until the core has started; while it is null, emit() and
  // emit_to() drop their events.
  Bridge* bridge = nullptr;

  bool has_window(std::string_view l) override { return windows.get(l).has_value(); }
  Result<void> show(std::string_view l) override { return visible(l, true); }
  Result<void> hide(std::string_view l) override { return visible(l, false); }
  // There is no focus to move, so only an unknown label makes a difference.
  Result<void> focus(std::string_view l) override {
    if (!has_window(l)) return fail(AppError::invalid("window not found"));
    return {};
  }
  Result<void> open_window(const WindowDef& def) override {
    // A taken label is refused before create(), so the existing window keeps its state.
    if (has_window(def.label)) return fail(AppError::invalid("a window with label `" + def.label + "` already exists"));
    windows.create(def);
    return {};
  }
  void destroy(std::string_view l) override { windows.remove(l); }
  void restore(std::string_view) override {}
  bool is_visible(std::string_view l) override {
    auto w = windows.get(l);
    return w && w->visible;
  }
  std::vector<std::string> labels() override { return windows.labels(); }
  std::string title(std::string_view l) override {
    auto w = windows.get(l);
    return w ? w->title : std::string();
  }
  std::pair<double, double> inner_size(std::string_view l) override {
    auto w = windows.get(l);
    return w ? std::pair{w->width, w->height} : std::pair{0.0, 0.0};
  }
  void set_title(std::string_view l, std::string t) override { windows.set_title(l, std::move(t)); }
  // These physical pixels land in the fields inner_size() answers as logical ones. The two agree
  // because the virtual monitor's scale is 1.0: a window set to 1920 by 1080 reports 1920 by 1080.
  void set_geometry(std::string_view l, int x, int y, int w, int h) override {
    windows.update(l, [&](WindowState& s) {
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
    });
  }
  void set_skip_taskbar(std::string_view l, bool v) override {
    windows.update(l, [&](WindowState& s) { s.skip_taskbar = v; });
  }
  void set_keep_above(std::string_view l, bool v) override {
    windows.update(l, [&](WindowState& s) { s.always_on_top = v; });
  }
  void set_click_through(std::string_view l) override {
    windows.update(l, [&](WindowState& s) { s.click_through = true; });
  }
  // One virtual monitor, the size of a common projector.
  std::optional<Monitor> monitor_of(std::string_view) override { return Monitor{0, 0, 1920, 1080, 1.0}; }
  std::optional<Monitor> primary_monitor() override { return Monitor{0, 0, 1920, 1080, 1.0}; }
  Result<void> print(std::string_view) override {
    return fail(AppError::invalid("no display"));
  }
  // False tells the caller that there is no page to run the script in.
  bool eval(std::string_view, std::string) override { return false; }
  void emit(std::string_view e, std::string_view p) override {
    if (bridge) bridge->emit(e, p);
  }
  void emit_to(std::string_view l, std::string_view e, std::string_view p) override {
    if (bridge) bridge->emit_to(l, e, p);
  }
  std::optional<std::string> file_dialog(bool save, std::string_view) override {
    return save ? dialogs.save() : dialogs.open();
  }
  // While this is false, Core::builtin() answers kNoDialogs and does not call file_dialog().
  bool has_file_dialogs() override { return dialogs.provided(); }
  bool has_display() override { return false; }
  // The text is passed as an argument, not as the format, so braces in it are logged as they are.
  void message_box(const std::string& text) override { log_line("{}", text); }
  Result<void> register_shortcut() override {
    return fail(AppError::invalid("keine Anzeige"));
  }
  void unregister_shortcut() override {}
  bool shortcut_registered() override { return false; }

 private:
  Result<void> visible(std::string_view l, bool v) {
    if (!windows.set_visible(l, v)) return fail(AppError::invalid("window not found"));
    return {};
  }
};

}  // namespace

// The core borrows context and host, so it is declared last and would be destroyed first. Impl
// stays on the heap, which keeps both addresses fixed when its unique_ptr moves.
struct Headless::Impl {
  AppContext context = build_app_context();
  VirtualHost host;
  std::unique_ptr<Core> core;
};

Result<std::unique_ptr<Headless>> Headless::start(CoreStates states) {
  auto impl = std::make_unique<Impl>();
  // The windows come before the core so that the first calls over the bridge already find them.
  for (const auto& def : impl->context.windows) impl->host.windows.create(def);
  impl->host.set_window_titles();
  HW_TRY(core, Core::start(impl->context, impl->host, std::move(states)));
  impl->core = std::move(core);
  impl->host.bridge = &impl->core->bridge();
  return std::unique_ptr<Headless>(new Headless(std::move(impl)));
}

Headless::Headless(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Headless::~Headless() {
  impl_->host.bridge = nullptr;
  // The core goes while the host it refers to still exists; its destructor joins the workers that
  // may be using that host.
  impl_->core.reset();
}

std::string Headless::cockpit_url() const { return impl_->core->bridge().cockpit_url(); }
Windows& Headless::windows() { return impl_->host.windows; }
WindowHost& Headless::host() { return impl_->host; }
commands::States& Headless::states() { return impl_->core->states(); }

}  // namespace hw::shell
