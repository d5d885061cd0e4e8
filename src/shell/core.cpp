/*
 * Wires the command table, states, dispatcher and loopback bridge onto one io_context. start()
 * registers the states, builds the dispatcher from them, opens the bridge and launches the worker
 * threads last, so queued handlers first run when everything they reach is in place. The bridge
 * passes calls to builtin(), which answers the "plugin:" names it knows from the context and the
 * window host and returns nullopt for other names. Phone keys take a path of their own: a
 * process-wide callback finds the bridge through a mutex-guarded relay. Impl's destructor takes
 * this apart again, workers first and bridge last.
 */
#include "shell/core.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/async.hpp"
#include "commands/einlesen.hpp"
#include "commands/protected.hpp"
#include "commands/table.hpp"
#include "json/json.hpp"
#include "live/event_sink.hpp"
#include "server/fernbedienung.hpp"
#include "server/selftest.hpp"
#include "shell/media_scheme.hpp"
#include "shell/overlay.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_commands.hpp"
#include "commands/anlauf.hpp"
#include "store/core/store.hpp"

namespace hw::shell {

namespace asio = boost::asio;

namespace {

commands::Answer ok(std::string json) { return commands::resolve_json(std::move(json)); }

// A missing key and a value that does not read as T both end as nullopt, so builtin() reports
// either one as a missing key.
template <class T>
std::optional<T> arg(const commands::Payload& p, std::string_view key) {
  auto raw = p.member(key);
  if (!raw) return std::nullopt;
  auto v = json::read<T>(*raw);
  return v ? std::optional<T>(std::move(*v)) : std::nullopt;
}

// The aliasing constructor with an empty owner gives a pointer that never deletes t, so t must
// outlive every copy. start() uses it to register the caller's host among the states.
template <class T>
std::shared_ptr<T> borrowed(T& t) {
  return std::shared_ptr<T>(std::shared_ptr<T>{}, &t);
}

// The commands' view of the shell: window titles from the host, folders from set-up.
class CoreApp : public commands::App {
 public:
  CoreApp(WindowHost& host, std::shared_ptr<Paths> paths) : host_(host), paths_(std::move(paths)) {}
  void set_window_titles() override { host_.set_window_titles(); }
  // Without set-up paths the base class answers, here and in resource_dir().
  Result<std::filesystem::path> data_dir() const override {
    return paths_ ? paths_->app_dir : commands::App::data_dir();
  }
  Result<std::filesystem::path> resource_dir() const override {
    return paths_ ? paths_->resources : commands::App::resource_dir();
  }
  Result<void> second_window_guard(std::string_view label) override {
    return shell::second_window_guard(host_, label);
  }
  void session_started() override { close_second_window_show_live(host_); }

 private:
  WindowHost& host_;
  std::shared_ptr<Paths> paths_;
};

// The session's events reach every page, native windows and bridge pages alike.
class HostSink : public live::EventSink {
 public:
  explicit HostSink(WindowHost& host) : host_(host) {}
  void emit(std::string_view event, std::string_view payload) override { host_.emit(event, payload); }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    host_.emit_to(label, event, payload);
  }

 private:
  WindowHost& host_;
};

// Where accepted remote-control keys go: the bridge of the first shell while it runs.
struct KeyRelay {
  // Held for the whole emit, so the bridge cannot be destroyed while a key is being delivered to
  // it.
  std::mutex m;
  Bridge* sink = nullptr;
};

}  // namespace

struct Core::Impl {
  Impl(const AppContext& c, WindowHost& h) : context(c), host(h) {}
  const AppContext& context;
  WindowHost& host;
  asio::io_context ioc;
  // Keeps run() from returning while the queue is empty; without it the workers would end as soon
  // as nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::vector<std::thread> workers;
  commands::Table table;
  commands::States states;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<Bridge> bridge;
  std::shared_ptr<KeyRelay> keys = std::make_shared<KeyRelay>();

  ~Impl() {
    // Order matters: no worker may run while what it reaches goes away, and the serial
    // executor's last answers only post into the stopped runtime.
    ioc.stop();
    // stop() ends run() despite the work guard, but a handler already running finishes first and
    // join() waits for it. The core must therefore not be destroyed on one of its own workers.
    // After a failed start the list is empty and this does nothing.
    for (auto& t : workers) t.join();
    dispatcher.reset();
    {
      std::lock_guard lock(keys->m);
      keys->sink = nullptr;
    }
    bridge.reset();
  }
};

std::optional<commands::Answer> Core::builtin(std::string_view name, std::string_view window,
                                              const commands::Payload& p) {
  using commands::to_json;
  auto& host = impl_->host;
  const auto& context = impl_->context;
  if (name == "plugin:app|name") return ok(to_json(context.product_name));
  if (name == "plugin:app|version") return ok(to_json(context.version));
  if (name == "plugin:app|identifier") return ok(to_json(context.identifier));
  if (name == "plugin:window|get_all_windows") return ok(to_json(host.labels()));
  // Must stand before the two dialog lines below, which would otherwise ask a host that has no
  // dialog to show.
  if ((name == "plugin:dialog|open" || name == "plugin:dialog|save") && !host.has_file_dialogs())
    return ok(std::string(kNoDialogs));
  if (name == "plugin:dialog|open") return ok(to_json(host.file_dialog(false, window)));
  if (name == "plugin:dialog|save") return ok(to_json(host.file_dialog(true, window)));
  if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    auto event = arg<std::string>(p, "event");
    if (!event) return commands::reject_text(commands::missing_key_text(name, "event"));
    // The payload travels on as raw JSON text; an event sent without one carries null.
    std::string payload(p.member("payload").value_or("null"));
    if (name == "plugin:event|emit") {
      host.emit(*event, payload);
    } else {
      auto target = arg<std::string>(p, "target");
      if (!target) return commands::reject_text(commands::missing_key_text(name, "target"));
      host.emit_to(*target, *event, payload);
    }
    return ok("null");
  }
  if (name == "plugin:window|title" || name == "plugin:window|is_visible" || name == "plugin:window|inner_size") {
    // A host may answer an unknown label with an empty title or a size of 0 by 0, as the virtual
    // one does, so existence is checked first and the page gets an error instead.
    if (!host.exists(window)) return commands::reject_text("window not found");
    if (name == "plugin:window|title") return ok(to_json(host.title(window)));
    if (name == "plugin:window|is_visible") return ok(to_json(host.is_visible(window)));
    auto [w, h] = host.inner_size(window);
    commands::Out o;
    commands::Obj(o).f("width", w).f("height", h);
    return ok(std::move(o.text));
  }
  return std::nullopt;
}

Result<std::unique_ptr<Core>> Core::start(const AppContext& ctx, WindowHost& host, CoreStates s) {
  auto impl = std::make_unique<Impl>(ctx, host);
  impl->table = commands::build_table();
  add_window_commands(impl->table);
  auto& st = impl->states;
  if (s.st) st.manage(s.st);
  // Ready unless set-up says it still opens the store (its own state, registered below).
  auto anlauf = std::make_shared<commands::Anlauf>();
  anlauf->set({true, "", 0, 0, ""});
  st.manage(std::move(anlauf));
  if (s.store) st.manage(s.store);
  if (s.paths) st.manage(s.paths);
  if (s.more) s.more(st);
  if (s.ov) st.manage(s.ov);
  st.manage(std::make_shared<commands::Runtime>(commands::Runtime{impl->ioc.get_executor()}));
  st.manage(borrowed(host));
  st.manage<commands::App>(std::make_shared<CoreApp>(host, s.paths));
  st.manage(std::make_shared<server::selftest::ReachabilitySlot>());
  st.manage(std::make_shared<commands::ProtectedValues>());
  auto sink = std::make_shared<HostSink>(host);
  // Shares the sink before the next line moves it away; afterwards this local pointer is empty.
  commands::einlesen::set_sink(sink);
  st.manage<live::EventSink>(std::move(sink));
  impl->dispatcher = std::make_unique<commands::Dispatcher>(impl->table, impl->states);
  std::unique_ptr<Core> core(new Core(std::move(impl)));
  Core* raw = core.get();
  // The callback keeps a plain pointer to the core. That holds because the core lives on the heap,
  // so its address stays the same when the unique_ptr is returned, and because it owns the bridge.
  HW_TRY(bridge, Bridge::start(raw->impl_->ioc, *raw->impl_->dispatcher, ctx.access,
                               [raw](std::string_view n, std::string_view w, const commands::Payload& p) {
                                 return raw->builtin(n, w, p);
                               },
                               s.paths));
  raw->impl_->bridge = std::move(bridge);
  {
    std::lock_guard lock(raw->impl_->keys->m);
    raw->impl_->keys->sink = raw->impl_->bridge.get();
  }
  // The first shell of the process receives the phone's keys.
  server::fernbedienung::set_global_state([relay = std::weak_ptr<KeyRelay>(raw->impl_->keys)](const std::string& key) {
    auto k = relay.lock();
    if (!k) return;
    std::lock_guard lock(k->m);
    if (k->sink) k->sink->emit("fernbedienung://taste", commands::to_json(key));
  });
  // hardware_concurrency() may answer 0 when the count is unknown, which gives 2 workers; 3 cores
  // give 3, and 16 give 4. With at least two, one blocking handler does not stop the others.
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < n; ++i) raw->impl_->workers.emplace_back([raw] { raw->impl_->ioc.run(); });
  return core;
}

Core::Core(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Core::~Core() = default;

commands::Dispatcher& Core::dispatcher() { return *impl_->dispatcher; }
Bridge& Core::bridge() { return *impl_->bridge; }
commands::States& Core::states() { return impl_->states; }

}  // namespace hw::shell
