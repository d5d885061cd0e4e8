// The native shell's module (hallwerk-native.so): built apart from the program and loaded
// by NativeShell::open only when windows are to be made (shell/native_module.cpp).
#include "shell/native.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <keybinder.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "commands/out.hpp"
#include "commands/services.hpp"
#include "json/lenient.hpp"
#include "log.hpp"
#include "shell/assets.hpp"
#include "shell/media_scheme.hpp"
#include "shell/overlay.hpp"
#include "shell/test_hooks.hpp"
#include "shell/window_commands.hpp"

namespace hw::shell {

namespace {

constexpr const char* kOrigin = kAppOrigin.data();

// The page side of the native page interface, injected before any page script: calls go
// to the process through the script message handler "hw" and come back as the promise's
// value; events arrive through _event.
constexpr std::string_view kPageShim = R"JS(
(() => {
  if (window.__hwShell) return;
  const post = (msg) => window.webkit.messageHandlers.hw.postMessage(JSON.stringify(msg));
  const listeners = new Map();
  window.__hwShell = Object.freeze({
    label: %LABEL%,
    invoke(cmd, args) {
      return post({kind: 'invoke', cmd, args: args === undefined ? {} : args}).then((text) => {
        const ok = text.charAt(0) === '1';
        const value = JSON.parse(text.slice(1));
        if (ok) return value;
        throw value;
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emit(event, payload) { post({kind: 'emit', event, payload: payload === undefined ? null : payload}); },
    emitTo(to, event, payload) { post({kind: 'emit', to, event, payload: payload === undefined ? null : payload}); },
    _event(event, payload) {
      for (const h of listeners.get(event) || []) { try { h({event, payload}); } catch (e) { console.error(e); } }
    },
  });
})();
)JS";

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
  return s;
}

struct Native;

struct Win {
  Native* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct Native : NativeShell, WindowHost {
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<bool> loop_running{false};
  std::mutex mutex;  // guards `windows` for readers off the main thread
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows;
  WebKitWebContext* web = nullptr;
  std::unique_ptr<Core> core;
  std::shared_ptr<Paths> paths;
  std::function<void()> on_exit_requested;
  int exit_code = 0;
  bool allow_eval = false;
  bool x11 = false;
  bool grabbed = false;    // the system-wide grab is held
  bool in_window = false;  // the windows' key handler serves the shortcut
  bool held = false;       // the shortcut is down: its key repeats are not presses
  Win* focused = nullptr;  // the window that has the keyboard focus, if one of ours has it
  bool leave_check = false;

  // ---- running on the main loop -------------------------------------------------

  // Queues `f` for the main loop, which alone runs it. GLib's invoke would run it on the
  // calling thread once the loop has ended and no thread owns the context: page answers
  // of commands that finished during the exit then called into WebKit beside the
  // exit's own work.
  template <class F>
  static void queue(F f) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<F*>(p))();
          return G_SOURCE_REMOVE;
        },
        new F(std::move(f)), [](gpointer p) { delete static_cast<F*>(p); });
  }

  // Runs `f` on the main thread and waits for it; from the main thread directly. Once
  // the loop has ended, nothing runs and the default value is answered, also to a
  // caller whose job the loop did not get to.
  template <class F>
  auto on_main(F f) -> decltype(f()) {
    using R = decltype(f());
    if (std::this_thread::get_id() == main_thread) return f();
    if (!loop_running) return R();
    struct Job {
      F f;
      std::promise<R> done;
      std::mutex m;
      bool dropped = false;  // its caller answered without it: `f` refers to what is gone
    };
    auto job = std::shared_ptr<Job>(new Job{std::move(f), {}, {}, false});
    auto fut = job->done.get_future();
    queue([job] {
      std::lock_guard lock(job->m);
      if (job->dropped) return;
      if constexpr (std::is_void_v<R>) {
        job->f();
        job->done.set_value();
      } else {
        job->done.set_value(job->f());
      }
    });
    while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      if (loop_running) continue;
      std::lock_guard lock(job->m);
      if (fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      job->dropped = true;
      return R();
    }
    return fut.get();
  }
  // Runs `f` on the main thread without waiting; dropped once the loop has ended.
  template <class F>
  void post(F f) {
    if (!loop_running) return;
    queue(std::move(f));
  }

  Win* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // ---- WindowHost ----------------------------------------------------------------

  bool has_window(std::string_view l) override {
    std::lock_guard lock(mutex);
    return windows.find(l) != windows.end();
  }
  Result<void> with_window(std::string_view l, void (*op)(GtkWidget*)) {
    return on_main([&]() -> Result<void> {
      Win* w = find(l);
      if (!w) return fail(AppError::invalid("window not found"));
      op(w->window);
      return {};
    });
  }
  Result<void> show(std::string_view l) override {
    return with_window(l, [](GtkWidget* w) { gtk_widget_show_all(w); });
  }
  Result<void> hide(std::string_view l) override {
    return with_window(l, [](GtkWidget* w) { gtk_widget_hide(w); });
  }
  Result<void> focus(std::string_view l) override {
    return with_window(l, [](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
  }
  Result<void> open_window(const WindowDef& def) override {
    return on_main([&]() -> Result<void> {
      if (!web) return fail(AppError::invalid("no web context"));
      if (find(def.label)) return fail(AppError::invalid(std::string("a window with label `" + def.label + "` already exists")));
      make_window(def);
      return {};
    });
  }
  void destroy(std::string_view l) override {
    on_main([&] {
      if (Win* w = find(l)) gtk_widget_destroy(w->window);
    });
  }
  void restore(std::string_view l) override {
    on_main([&] {
      if (Win* w = find(l)) gtk_window_deiconify(GTK_WINDOW(w->window));
    });
  }
  bool is_visible(std::string_view l) override {
    return on_main([&] {
      Win* w = find(l);
      return w && gtk_widget_get_visible(w->window);
    });
  }
  std::vector<std::string> labels() override {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [k, v] : windows) out.push_back(k);
    return out;
  }
  std::string title(std::string_view l) override {
    return on_main([&] {
      Win* w = find(l);
      const char* t = w ? gtk_window_get_title(GTK_WINDOW(w->window)) : nullptr;
      return std::string(t ? t : "");
    });
  }
  std::pair<double, double> inner_size(std::string_view l) override {
    return on_main([&] {
      Win* w = find(l);
      if (!w) return std::pair{0.0, 0.0};
      int x = 0, y = 0;
      gtk_window_get_size(GTK_WINDOW(w->window), &x, &y);
      return std::pair{static_cast<double>(x), static_cast<double>(y)};
    });
  }
  void set_title(std::string_view l, std::string t) override {
    on_main([&] {
      if (Win* w = find(l)) gtk_window_set_title(GTK_WINDOW(w->window), t.c_str());
    });
  }
  void set_geometry(std::string_view l, int x, int y, int width, int height) override {
    on_main([&] {
      Win* w = find(l);
      if (!w) return;
      // GTK places windows in logical pixels.
      const int s = std::max(1, gtk_widget_get_scale_factor(w->window));
      gtk_window_move(GTK_WINDOW(w->window), x / s, y / s);
      gtk_window_resize(GTK_WINDOW(w->window), std::max(1, width / s), std::max(1, height / s));
    });
  }
  void set_skip_taskbar(std::string_view l, bool v) override {
    on_main([&] {
      if (Win* w = find(l)) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), v);
    });
  }
  void set_keep_above(std::string_view l, bool v) override {
    on_main([&] {
      if (Win* w = find(l)) gtk_window_set_keep_above(GTK_WINDOW(w->window), v);
    });
  }
  static void pass_clicks(GtkWidget* w) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(w, none);
    cairo_region_destroy(none);
  }
  void set_click_through(std::string_view l) override {
    on_main([&] {
      Win* w = find(l);
      if (!w) return;
      // The input shape is set on the native window, so once more when it is made.
      g_signal_connect(w->window, "realize", G_CALLBACK(+[](GtkWidget* x, gpointer) { pass_clicks(x); }), nullptr);
      if (gtk_widget_get_realized(w->window)) pass_clicks(w->window);
    });
  }
  static Monitor physical(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    return Monitor{g.x * s, g.y * s, g.width * s, g.height * s, static_cast<double>(s)};
  }
  std::optional<Monitor> monitor_of(std::string_view l) override {
    return on_main([&]() -> std::optional<Monitor> {
      Win* w = find(l);
      if (!w) return std::nullopt;
      GdkWindow* gw = gtk_widget_get_window(w->window);
      if (!gw) return std::nullopt;
      GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
      if (!m) return std::nullopt;
      return physical(m);
    });
  }
  std::optional<Monitor> primary_monitor() override {
    return on_main([&]() -> std::optional<Monitor> {
      GdkDisplay* d = gdk_display_get_default();
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      if (!m) return std::nullopt;
      return physical(m);
    });
  }
  Result<void> print(std::string_view l) override {
    return on_main([&]() -> Result<void> {
      Win* w = find(l);
      if (!w) return fail(AppError::invalid("window not found"));
      WebKitPrintOperation* op = webkit_print_operation_new(w->view);
      webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window));
      g_object_unref(op);
      return {};
    });
  }
  Result<void> print_pdf(std::string_view l, const std::string& path) override {
    // The operation reports on the main loop, so the caller must not be the main loop.
    if (std::this_thread::get_id() == main_thread || !loop_running)
      return fail(AppError::invalid("the windows' main loop cannot wait for its own print"));
    struct Job {
      std::promise<Result<void>> done;
      std::string error;
      bool answered = false;  // WebKit may tell "finished" more than once
    };
    auto job = std::make_shared<Job>();
    auto finished = job->done.get_future();
    // Printed beside the target and renamed over it once complete: a failed or cut-off
    // print leaves the target as it was.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    auto started = on_main([&]() -> Result<void> {
      Win* w = find(l);
      if (!w) return fail(AppError::invalid("window not found"));
      GError* err = nullptr;
      gchar* uri = g_filename_to_uri(temp.c_str(), nullptr, &err);
      if (!uri) {
        std::string m = err ? err->message : "no file address";
        g_clear_error(&err);
        return fail(AppError::invalid(m));
      }
      GtkPrintSettings* settings = gtk_print_settings_new();
      // The file printer's name is GTK's translated text, in the web process as here.
      gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
      WebKitPrintOperation* op = webkit_print_operation_new(w->view);
      webkit_print_operation_set_print_settings(op, settings);
      g_object_unref(settings);
      using Held = std::shared_ptr<Job>;
      auto* held = new Held(job);
      g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer p) {
                         (*static_cast<Held*>(p))->error = e && e->message ? e->message : "print failed";
                       }),
                       held);
      // "finished" follows "failed" too; it drops the operation's last reference.
      g_signal_connect_data(
          op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer p) {
            auto& j = **static_cast<Held*>(p);
            if (j.answered) return;
            j.answered = true;
            if (j.error.empty())
              j.done.set_value({});
            else
              j.done.set_value(fail(AppError::invalid(j.error)));
            g_object_unref(o);
          }),
          held, [](gpointer p, GClosure*) { delete static_cast<Held*>(p); }, GConnectFlags{});
      webkit_print_operation_print(op);
      return {};
    });
    std::error_code ec;
    if (!started) return started;
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::filesystem::remove(temp, ec);
      return fail(AppError::invalid("the print did not finish within 60 s"));
    }
    if (auto r = finished.get(); !r) {
      std::filesystem::remove(temp, ec);
      return r;
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
      std::string why = ec.message();
      std::filesystem::remove(temp, ec);
      return fail(AppError::invalid(why));
    }
    return {};
  }
  bool eval(std::string_view l, std::string script) override {
    return on_main([&] {
      Win* w = find(l);
      if (!w) return false;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return true;
    });
  }
  void deliver(const std::string* label, std::string_view event, std::string_view payload) {
    std::string script = fmt::format("window.__hwShell && window.__hwShell._event({}, {});",
                                     commands::to_json(std::string(event)), payload.empty() ? "null" : payload);
    auto run = [this, script = std::move(script), to = label ? std::optional<std::string>(*label) : std::nullopt] {
      for (auto& [k, w] : windows)
        if (!to || *to == k)
          webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
    };
    if (std::this_thread::get_id() == main_thread)
      run();
    else if (loop_running)
      post(std::move(run));
  }
  void emit(std::string_view e, std::string_view p) override {
    deliver(nullptr, e, p);
    if (core) core->bridge().emit(e, p);
  }
  void emit_to(std::string_view l, std::string_view e, std::string_view p) override {
    std::string label(l);
    deliver(&label, e, p);
    if (core) core->bridge().emit_to(l, e, p);
  }
  std::optional<std::string> file_dialog(bool save, std::string_view l) override {
    return on_main([&]() -> std::optional<std::string> {
      Win* w = find(l);
      GtkFileChooserNative* d = gtk_file_chooser_native_new(
          nullptr, w ? GTK_WINDOW(w->window) : nullptr,
          save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      std::optional<std::string> out;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
          out = f;
          g_free(f);
        }
      }
      g_object_unref(d);
      return out;
    });
  }
  void message_box(const std::string& text) override {
    on_main([&] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), "HallWerk");
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
    });
  }

  // The overlay shortcut: keybinder grabs it on X11. Without the grab (taken by another
  // program, or no X11 as under Wayland) the windows' own key handler takes it while one
  // of them has the focus, and register_shortcut says so.
  static void on_shortcut(const char*, void* self) {
    ShortcutEvent e{true, true, false, false, 'L', true};
    static_cast<Native*>(self)->shortcut_pressed(e);
  }
  void shortcut_pressed(const ShortcutEvent& e) {
    if (!is_overlay_shortcut(e) || !core) return;
    if (auto* ov = core->states().find<Overlay>()) report_failure("Overlay-Kürzel", overlay_weiter(*this, *ov));
  }
  Result<void> register_shortcut() override {
    return on_main([&]() -> Result<void> {
      if (grabbed) return {};
      in_window = true;
      constexpr const char* kOnlyInWindow = "; Strg+Alt+L wirkt nur, solange ein HallWerk-Fenster den Fokus hat";
      if (!x11) return fail(AppError::invalid(std::string("kein systemweites Kürzel ohne X11") + kOnlyInWindow));
      if (!keybinder_bind_full("<Ctrl><Alt>L", on_shortcut, this, nullptr))
        return fail(AppError::invalid(std::string("Strg+Alt+L ist schon belegt (etwa als Bildschirmsperre)") + kOnlyInWindow));
      grabbed = true;
      in_window = false;
      return {};
    });
  }
  void unregister_shortcut() override {
    on_main([&] {
      if (grabbed) keybinder_unbind_all("<Ctrl><Alt>L");
      grabbed = in_window = held = false;
    });
  }
  bool shortcut_registered() override {
    return on_main([&] { return grabbed; });
  }

  // ---- pages -----------------------------------------------------------------------

  // A page reply carries the page's policy and is never kept; a media file is named by its
  // content, so it may be kept, and carries the media policy.
  static void finish(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body,
                     const std::string* csp) {
    // The body moves into the bytes: a large font is not copied once more.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(res, static_cast<guint>(status), nullptr);
    if (!type.empty()) webkit_uri_scheme_response_set_content_type(res, type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (csp) {
      soup_message_headers_append(h, "Content-Security-Policy", csp->c_str());
    } else {
      soup_message_headers_append(h, "Content-Security-Policy", std::string(kMediaCsp).c_str());
      soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
      if (status == 200) soup_message_headers_append(h, "Cache-Control", "public, max-age=31536000, immutable");
    }
    webkit_uri_scheme_response_set_http_headers(res, h);
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
    g_object_unref(s);
    g_bytes_unref(bytes);
  }

  static void drop_meta_policy(std::string& html) {
    const auto at = html.find("<meta http-equiv=\"Content-Security-Policy\"");
    if (at == std::string::npos) return;
    const auto end = html.find('>', at);
    if (end != std::string::npos) html.erase(at, end + 1 - at);
  }

  static void app_scheme(WebKitURISchemeRequest* req, gpointer self) {
    auto* n = static_cast<Native*>(self);
    const char* path = webkit_uri_scheme_request_get_path(req);
    PageResponse r = page_request(path ? path : "/");
    const std::string csp = page_csp(n->allow_eval);
    // Under the eval test hook the page's own policy (a meta element) would still forbid
    // eval; the reply's policy says the same with eval allowed.
    if (n->allow_eval && r.content_type == "text/html") drop_meta_policy(r.body);
    finish(req, r.status, r.content_type, std::move(r.body), &csp);
  }

  static void media_scheme(WebKitURISchemeRequest* req, gpointer self) {
    auto* n = static_cast<Native*>(self);
    // "media:<name>" and "media://<name>" both end up as the name.
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    std::string_view rest(uri ? uri : "");
    if (rest.starts_with("media:")) rest.remove_prefix(6);
    MediaResponse r = n->paths ? media_protocol(*n->paths, rest) : MediaResponse{};
    finish(req, r.status, r.content_type, std::move(r.body), nullptr);
  }

  // A page's message: an invocation answered through the reply, or an event.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Win*>(data);
    Native* n = w->shell;
    // Only the app's own pages talk to the process. The reply carries no frame, but the
    // navigation policy keeps every frame of the window on the app's origin, so the
    // window's document is the sender's.
    const char* from = webkit_web_view_get_uri(w->view);
    if (!from || !is_app_document(from)) {
      webkit_script_message_reply_return_error_message(reply, "not an app page");
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text(raw ? raw : "");
    g_free(raw);
    // The reply is held until the answer comes, which for most commands is after this
    // handler has returned; a reply dropped unanswered would resolve the page's promise
    // with nothing.
    webkit_script_message_reply_ref(reply);
    auto answer = [n, reply, ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))](commands::Answer a) {
      auto done = [reply, ctx, a = std::move(a)] {
        std::string s = (a.ok ? "1" : "0") + a.json;
        JSCValue* v = jsc_value_new_string(ctx, s.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      if (std::this_thread::get_id() == n->main_thread)
        done();
      else
        n->post(std::move(done));
    };
    auto msg = ::hw::json::parse_lenient_or(text, nullptr);
    if (!msg.is_object() || !n->core) {
      answer(commands::reject_text("bad message"));
      return TRUE;
    }
    const std::string kind = msg.value("kind", "");
    if (kind == "emit") {
      std::string payload = msg.contains("payload") ? msg["payload"].dump() : "null";
      std::string event = msg.value("event", "");
      if (msg.contains("to") && msg["to"].is_string())
        n->emit_to(msg["to"].get<std::string>(), event, payload);
      else
        n->emit(event, payload);
      answer(commands::resolve_json("null"));
      return TRUE;
    }
    std::string name = msg.value("cmd", "");
    std::string args = msg.contains("args") ? msg["args"].dump() : "{}";
    auto payload = commands::Payload::json(args);
    if (!payload) {
      answer(commands::reject_text(payload.error()));
      return TRUE;
    }
    if (name.starts_with("plugin:")) {
      if (auto no = check_builtin(n->core_context->access, name, w->label, w->label, true)) {
        answer(commands::reject_text(*no));
        return TRUE;
      }
      auto a = n->core->builtin(name, w->label, *payload);
      answer(a ? std::move(*a) : commands::reject_text(commands::not_found_text(name)));
      return TRUE;
    }
    commands::Invocation inv{name, std::move(*payload), w->label, nullptr};
    inv.respond = answer;
    if (!n->core->dispatcher().invoke(std::move(inv))) answer(commands::reject_text(commands::not_found_text(name)));
    return TRUE;
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    const std::string target = uri ? uri : "";
    switch (navigation_verdict(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                               webkit_navigation_action_is_user_gesture(a))) {
      case Navigation::stay:
        webkit_policy_decision_use(d);
        return TRUE;
      case Navigation::outside:
        report_failure("Link", commands::link_open(target));
        break;
      case Navigation::refuse:
        log_line("Navigation abgelehnt: {}", target.substr(0, 200));
        break;
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  const AppContext* core_context = nullptr;

  void make_window(const WindowDef& def) {
    auto win = std::make_unique<Win>();
    win->shell = this;
    win->label = def.label;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string shim = replace_all(std::string(kPageShim), "%LABEL%", commands::to_json(def.label));
    static const char* const kAppPages[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::hw", G_CALLBACK(on_message), win.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "hw", nullptr);

    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                             nullptr));
    g_object_unref(ucm);
    win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(win->window);
    gtk_window_set_title(gw, def.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(def.width), static_cast<int>(def.height));
    if (def.min_width || def.min_height) {
      GdkGeometry g{};
      g.min_width = static_cast<int>(def.min_width.value_or(0));
      g.min_height = static_cast<int>(def.min_height.value_or(0));
      gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, def.resizable);
    gtk_window_set_decorated(gw, def.decorations);
    gtk_window_set_keep_above(gw, def.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, def.skip_taskbar);
    gtk_window_set_accept_focus(gw, def.focusable);
    gtk_window_set_focus_on_map(gw, def.focus);
    if (def.visible_on_all_workspaces) gtk_window_stick(gw);
    if (def.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(win->window);
      if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win->window, v);
      gtk_widget_set_app_paintable(win->window, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(win->view, &clear);
    } else if (def.background) {
      const auto& b = *def.background;
      GdkRGBA c{b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, b[3] / 255.0};
      webkit_web_view_set_background_color(win->view, &c);
    }
    gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
    // The label is the handler's own: the signal may outlive the window's record.
    g_signal_connect_data(win->view, "web-process-terminated", G_CALLBACK(on_page_gone), new std::string(def.label),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags{});
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_policy), nullptr);
    g_signal_connect(win->window, "delete-event", G_CALLBACK(on_delete), win.get());
    g_signal_connect(win->window, "focus-in-event", G_CALLBACK(on_focus), win.get());
    g_signal_connect(win->window, "key-press-event", G_CALLBACK(on_key), win.get());
    g_signal_connect(win->window, "key-release-event", G_CALLBACK(on_key), win.get());
    g_signal_connect(win->window, "focus-out-event", G_CALLBACK(on_focus_out), win.get());
    g_signal_connect(win->window, "destroy", G_CALLBACK(on_destroy), win.get());
    const std::string url = std::string(kOrigin) + (def.url.empty() ? "/" : def.url);
    webkit_web_view_load_uri(win->view, url.c_str());
    gtk_widget_show(GTK_WIDGET(win->view));
    GtkWidget* widget = win->window;
    {
      std::lock_guard lock(mutex);
      windows[def.label] = std::move(win);
    }
    if (def.visible) gtk_widget_show_all(widget);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    Native* n = w->shell;
    if (w->label == "cockpit") {
      if (n->on_exit_requested) n->on_exit_requested();
      n->exit_code = 0;
      gtk_main_quit();
      return FALSE;
    }
    if (w->label == "beamer") {
      beamer_close_requested(*n);
      return TRUE;  // the beamer is hidden, never destroyed
    }
    return FALSE;
  }
  // A page whose web process has ended stays blank and answers nothing; said on standard
  // error, so that a window that went blank has its reason in the log.
  static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer data) {
    const char* reason = why == WEBKIT_WEB_PROCESS_CRASHED                 ? "abgestürzt"
                         : why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze überschritten"
                                                                           : "beendet";
    log_line("Seite des Fensters {} verloren: Webprozess {}", *static_cast<std::string*>(data), reason);
  }
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->focused = w;
    if ((w->label == "cockpit" || w->label == "cockpit2") && w->shell->find("cockpit2"))
      w->shell->emit("cockpit://refocus", commands::to_json(w->label));
    return FALSE;
  }
  // A release that goes to another program is never seen here, so the repeat guard ends
  // when the focus leaves HallWerk. Not when it only moves between our windows (the beamer
  // presented while the keys are down): the release then comes to the other window, and
  // clearing the guard there made the repeats in between count as presses. Which window
  // gains the focus is known only from the focus-in that the server sends with this
  // focus-out, so the check runs once the events already queued are handled.
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    Native* n = w->shell;
    if (n->focused == w) n->focused = nullptr;
    if (!n->leave_check) {
      n->leave_check = true;
      g_idle_add(
          [](gpointer p) -> gboolean {
            auto* n = static_cast<Native*>(p);
            n->leave_check = false;
            if (!n->focused) n->held = false;
            return G_SOURCE_REMOVE;
          },
          n);
    }
    return FALSE;
  }
  static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    Native* n = static_cast<Win*>(data)->shell;
    if (!n->in_window) return FALSE;
    const bool press = e->type == GDK_KEY_PRESS;
    const guint m = e->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_upper(e->keyval);  // beyond ASCII (F-keys, …) is no letter
    ShortcutEvent s{(m & GDK_CONTROL_MASK) != 0, (m & GDK_MOD1_MASK) != 0, (m & GDK_SHIFT_MASK) != 0,
                    (m & GDK_SUPER_MASK) != 0, key < 0x80 ? static_cast<char>(key) : '\0', true};
    if (!press) {
      if (s.key == 'L') n->held = false;
      return FALSE;
    }
    if (!is_overlay_shortcut(s)) return FALSE;
    if (!n->held) n->shortcut_pressed(s);
    n->held = true;
    return TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    Native* n = w->shell;
    std::unique_ptr<Win> gone;
    std::lock_guard lock(n->mutex);
    if (n->focused == w) n->focused = nullptr;
    auto it = n->windows.find(w->label);
    if (it != n->windows.end() && it->second.get() == w) {
      gone = std::move(it->second);
      n->windows.erase(it);
    }
  }

  // ---- NativeShell ------------------------------------------------------------------

  int run(const AppContext& ctx, NativeSetup setup, std::function<void(WindowHost&)> ready,
          std::function<void()> exit_requested) override {
    core_context = &ctx;
    on_exit_requested = std::move(exit_requested);
    struct Start {
      Native* n;
      const AppContext* ctx;
      NativeSetup setup;
      std::function<void(WindowHost&)> ready;
    };
    auto* start = new Start{this, &ctx, std::move(setup), std::move(ready)};
    // Set-up runs once the loop is ready and before any window exists.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
          auto* s = static_cast<Start*>(p);
          s->n->begin(*s->ctx, s->setup, s->ready);
          return G_SOURCE_REMOVE;
        },
        start, [](gpointer p) { delete static_cast<Start*>(p); });
    // Ending the process from outside exits as closing the cockpit does.
    for (int sig : {SIGINT, SIGTERM})
      g_unix_signal_add(
          sig,
          [](gpointer p) -> gboolean {
            auto* n = static_cast<Native*>(p);
            if (n->on_exit_requested) n->on_exit_requested();
            n->exit_code = 0;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          this);
    loop_running = true;
    gtk_main();
    loop_running = false;
    // Queued commands finish before the runtime stops; what they ask of the windows now
    // answers at once.
    core.reset();
    {
      std::lock_guard lock(mutex);
      for (auto& [k, w] : windows) g_signal_handlers_disconnect_by_data(w->window, w.get());
    }
    return exit_code;
  }

  void begin(const AppContext& ctx, const NativeSetup& setup, const std::function<void(WindowHost&)>& ready) {
    auto states = setup();
    if (!states) {
      if (!states.error().second.empty()) message_box(states.error().second);
      exit_code = states.error().first;
      gtk_main_quit();
      return;
    }
    paths = states->paths;
    auto rest = std::move(states->rest);
    if (paths && paths->app_dir) init_web(*paths->app_dir);
    allow_eval = eval_probe_requested();
    auto c = Core::start(ctx, *this, std::move(*states));
    if (!c) {
      log_line("Start der Anwendung fehlgeschlagen: {}", c.error().message());
      exit_code = 101;
      gtk_main_quit();
      return;
    }
    core = std::move(*c);
    core->bridge().on_page_event([this](std::string_view e, std::string_view p) { deliver(nullptr, e, p); });
    // Set-up creates every declared window (their `create` only keeps the builder from it).
    for (const auto& def : ctx.windows) make_window(def);
    if (!rest) {
      ready(*this);
      return;
    }
    // The windows show the start's progress meanwhile; the loop keeps running.
    std::thread([this, rest = std::move(rest), ready] {
      auto r = rest();
      post([this, r = std::move(r), ready] {
        if (r && core) {
          (*r)(core->states());
          return ready(*this);
        }
        if (r) return;
        if (!r.error().second.empty()) message_box(r.error().second);
        exit_code = r.error().first;
        gtk_main_quit();
      });
    }).detach();
  }

  std::string cockpit_url() override { return core ? core->bridge().cockpit_url() : std::string(); }

  void init_web(const std::filesystem::path& data) {
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", (data / "webkit").c_str(), "base-cache-directory", (data / "webkit-cache").c_str(),
        nullptr);
    web = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_register_uri_scheme(web, "app", app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web, "media", media_scheme, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
    for (const char* s : {"app", "media"}) {
      webkit_security_manager_register_uri_scheme_as_secure(sec, s);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
    }
  }
};

// WebKit paints a page's layers through OpenGL on painting threads of their own, each with
// its context, beside the compositor's. Without a graphics device that OpenGL is Mesa's
// software rasterizer, which is not safe with contexts at work on several threads: one
// context's flush walks the others' command lists while their threads free them, and the
// page's web process dies, leaving a blank window. There that painting is no faster than
// WebKit's painting on the CPU, so without a render node to open the pages are painted on
// the CPU. Set before the web processes start, which inherit it; a value already in the
// environment is the user's choice and stays.
void paint_on_cpu_without_render_node() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (!soft || std::string_view(soft) == "0" || !*soft) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
      if (e.path().filename().string().starts_with("renderD") && ::access(e.path().c_str(), R_OK | W_OK) == 0) return;
  }
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

NativeShell* open_native() {
  paint_on_cpu_without_render_node();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto n = std::make_unique<Native>();
#ifdef GDK_WINDOWING_X11
  n->x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#endif
  if (n->x11) keybinder_init();
  return n.release();
}

}  // namespace
}  // namespace hw::shell

// The module's one entry: the shell on the display, or null when GTK cannot open it.
extern "C" __attribute__((visibility("default"))) hw::shell::NativeShell* hw_native_shell_open() {
  return hw::shell::open_native();
}
