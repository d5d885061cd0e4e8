#include "shell/headless.hpp"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "json/json.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/windows.hpp"
#include "store/core/store.hpp"

namespace hw::shell {

namespace asio = boost::asio;

namespace {

class ShellApp : public commands::App {
 public:
  explicit ShellApp(Windows& w) : windows_(w) {}
  void set_window_titles() override { windows_.set_window_titles(); }

 private:
  Windows& windows_;
};

commands::Answer ok(std::string json) { return commands::resolve_json(std::move(json)); }

template <class T>
std::optional<T> arg(const commands::Payload& p, std::string_view key) {
  auto raw = p.member(key);
  if (!raw) return std::nullopt;
  auto v = json::read<T>(*raw);
  return v ? std::optional<T>(std::move(*v)) : std::nullopt;
}

}  // namespace

struct Headless::Impl {
  AppContext context = build_app_context();
  Windows windows;
  Dialogs dialogs;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::vector<std::thread> workers;
  commands::Table table = commands::build_table();
  commands::States states;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<Bridge> bridge;

  std::optional<commands::Answer> builtin(std::string_view name, std::string_view window,
                                          const commands::Payload& p) {
    using commands::to_json;
    if (name == "plugin:app|name") return ok(to_json(context.product_name));
    if (name == "plugin:app|version") return ok(to_json(context.version));
    if (name == "plugin:app|identifier") return ok(to_json(context.identifier));
    if (name == "plugin:window|get_all_windows") return ok(to_json(windows.labels()));
    if (name == "plugin:dialog|open") return ok(to_json(dialogs.open()));
    if (name == "plugin:dialog|save") return ok(to_json(dialogs.save()));
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
      auto event = arg<std::string>(p, "event");
      if (!event) return commands::reject_text(commands::missing_key_text(name, "event"));
      std::string payload(p.member("payload").value_or("null"));
      if (name == "plugin:event|emit") {
        bridge->emit(*event, payload);
      } else {
        auto target = arg<std::string>(p, "target");
        if (!target) return commands::reject_text(commands::missing_key_text(name, "target"));
        bridge->emit_to(*target, *event, payload);
      }
      return ok("null");
    }
    if (name == "plugin:window|title" || name == "plugin:window|is_visible" || name == "plugin:window|inner_size") {
      auto w = windows.get(window);
      if (!w) return commands::reject_text("window not found");
      if (name == "plugin:window|title") return ok(to_json(w->title));
      if (name == "plugin:window|is_visible") return ok(to_json(w->visible));
      commands::Out o;
      commands::Obj(o).f("width", w->width).f("height", w->height);
      return ok(std::move(o.text));
    }
    return std::nullopt;
  }

  ~Impl() {
    // Order matters: no worker may run while what it reaches goes away, and the serial
    // executor's last answers only post into the stopped runtime.
    ioc.stop();
    for (auto& t : workers) t.join();
    dispatcher.reset();
    bridge.reset();
  }
};

Result<std::unique_ptr<Headless>> Headless::start(std::shared_ptr<store::Store> store,
                                                 std::function<void(commands::States&)> more_states) {
  auto impl = std::make_unique<Impl>();
  for (const auto& def : impl->context.windows) impl->windows.create(def);
  impl->windows.set_window_titles();
  impl->states.manage(std::move(store));
  impl->states.manage(std::make_shared<commands::Runtime>(commands::Runtime{impl->ioc.get_executor()}));
  impl->states.manage<commands::App>(std::make_shared<ShellApp>(impl->windows));
  impl->dispatcher = std::make_unique<commands::Dispatcher>(impl->table, impl->states);
  Impl* raw = impl.get();
  HW_TRY(bridge, Bridge::start(impl->ioc, *impl->dispatcher, impl->context.access,
                               [raw](std::string_view n, std::string_view w, const commands::Payload& p) {
                                 return raw->builtin(n, w, p);
                               }));
  impl->bridge = std::move(bridge);
  // Not owned: the bridge lives as long as the states.
  impl->states.manage<live::EventSink>(std::shared_ptr<live::EventSink>(std::shared_ptr<void>(), impl->bridge.get()));
  if (more_states) more_states(impl->states);
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < n; ++i) impl->workers.emplace_back([raw] { raw->ioc.run(); });
  return std::unique_ptr<Headless>(new Headless(std::move(impl)));
}

Headless::Headless(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Headless::~Headless() = default;

std::string Headless::cockpit_url() const { return impl_->bridge->cockpit_url(); }
Windows& Headless::windows() { return impl_->windows; }

}  // namespace hw::shell
