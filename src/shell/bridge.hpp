// The loopback command bridge: the one transport between the lecturer's pages and the
// process. It listens on 127.0.0.1 only, on a free port, and answers
//   POST /ipc/<command>  body: the JSON arguments  -> 200 result | 422 rejection |
//                                                     404 "Command <name> not found"
//   GET  /ipc/events     WebSocket; the first message {"token":..., "window":...}
//   /ipc/files/...       a browser page's picked files and downloads (browser_files.hpp)
//   GET  /media/<name>   a file of the media folder, for <name> of the stored form
//                        "<64 hex>.<ext>" only (else 404 before any file operation),
//                        sandboxed and never sniffed (an SVG runs no script)
//   GET  any other path  the cockpit's file for it (the asset table's answer), with the
//                        pages' Content-Security-Policy
// Media files are public like the pages (an <img> sends no token).
// Every other HTTP request carries the run's token in X-HallWerk-Token (else 401,
// nothing runs): the files are public, the commands are not. Host must name the bridge
// itself and an Origin other than its own is refused (403), for the files too: a web
// page elsewhere cannot reach the commands. No CORS headers are sent.
// Bodies over 64 MiB are refused (413) before they are read.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/frame.hpp"
#include "live/event_sink.hpp"
#include "shell/config.hpp"

namespace boost::asio {
class io_context;
}

namespace hw::commands {
class Dispatcher;
}

namespace hw::shell {

struct Paths;

// Where events for the pages go; other code of the process emits into it.
using EventSink = live::EventSink;

inline constexpr std::size_t kMaxBody = 64u << 20;
// How long an events socket may take from its upgrade to its token frame.
inline constexpr std::chrono::seconds kTokenWait{5};

// The shell's built-in commands ("plugin:..."), called after the permission check with
// the calling window's label; none when the shell has no such command.
using Builtins = std::function<std::optional<commands::Answer>(std::string_view name, std::string_view window,
                                                               const commands::Payload& payload)>;

class Bridge : public EventSink {
 public:
  // Binds 127.0.0.1 on a port the system picks and draws a new 256-bit token from the
  // operating system. Serves on `ioc`, which the caller runs. Borrows everything given.
  // Built-in commands are checked against `access` with the label the page names in
  // X-HallWerk-Window ("cockpit" when absent). `/media/` answers from `paths`' media
  // folder (404 without one). Fails with the system's text when no socket can be bound.
  static Result<std::unique_ptr<Bridge>> start(boost::asio::io_context& ioc, commands::Dispatcher& dispatcher,
                                               const PageAccessTable& access, Builtins builtins,
                                               std::shared_ptr<const Paths> paths = {});
  ~Bridge() override;

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/#token=<token>"
  std::string cockpit_url() const;

  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  // Called (on a worker thread) for every event a page emits, after it went to the pages.
  void on_page_event(std::function<void(std::string_view event, std::string_view payload_json)> listener);

  struct Impl;

 private:
  explicit Bridge(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace hw::shell
