// The relay task: the handshake, and one connection after the other with the
// session loop on each, a back-off between attempts, and the status reports.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "i18n.hpp"
#include "log.hpp"
#include "session/relay/blobs.hpp"
#include "session/relay/frames.hpp"
#include "session/relay/marks.hpp"
#include "session/relay/relay.hpp"

namespace hw::session::relay {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Process-wide, not per connection: greet overwrites it with each hello_ok, and relay_task reads
// it when it tells the engine the device limit.
std::atomic<std::uint64_t> max_participants{kDefaultParticipants};
std::atomic<std::uint64_t> extra_devices{0};

using Handshake = std::expected<RelayConnection, RelayConnectError>;

// The two kinds separate "no usable answer" from "the relay answered, but not with hello_ok".
// relay_task retries after both, but reports only the second as a status of its own.
RelayConnectError unreachable(std::string text) { return {RelayConnectError::Kind::unreachable, std::move(text)}; }
RelayConnectError rejected(std::string text) { return {RelayConnectError::Kind::rejected, std::move(text)}; }

// The handshake on `ex`, the strand every later use of the socket runs on.
asio::awaitable<Handshake> greet(asio::any_io_executor ex, std::string url, std::string room,
                                 std::optional<std::string> host_token, std::optional<std::uint32_t> reserve_days,
                                 RelayTimings timings) {
  auto endpoint = read_endpoint(url);
  if (!endpoint) co_return std::unexpected(unreachable(endpoint.error().message()));
  auto opened = co_await open_socket(ex, std::move(*endpoint), timings.open);
  if (!opened) {
    if (opened.error().timed_out)
      co_return std::unexpected(unreachable(url + " " + std::string(i18n::tr("antwortet nicht", "does not respond"))));
    co_return std::unexpected(unreachable(opened.error().text));
  }
  std::shared_ptr<RelaySocket> socket = std::move(*opened);
  const nlohmann::json hello = hello_data(room, host_token.value_or(""), reserve_days);
  if (auto err = co_await send_frame(*socket, "hello", hello)) {
    socket->drop();
    co_return std::unexpected(unreachable(*err));
  }

  // A control frame before the answer is no hello_ok; the read is cut short.
  auto control_seen = std::make_shared<bool>(false);
  // The flags live on the heap because the handlers hold them too, and a cancelled timer's handler
  // may still run after this coroutine has finished.
  auto timed_out = std::make_shared<bool>(false);
  // The socket keeps this handler, so a strong pointer in it would make the socket own itself;
  // hence the weak one. The drop is posted, so that it does not run inside the socket's own
  // callback.
  socket->on_control([socket_weak = std::weak_ptr<RelaySocket>(socket), control_seen, ex](RelaySocket::Control) {
    *control_seen = true;
    asio::post(ex, [socket_weak] {
      if (auto s = socket_weak.lock()) s->drop();
    });
  });
  asio::steady_timer timer(ex);
  timer.expires_after(timings.hello);
  timer.async_wait([socket, timed_out](const boost::system::error_code& ec) {
    // Cancelling the timer also calls this handler, with an error code; then the socket must be
    // left alone.
    if (ec) return;
    *timed_out = true;
    socket->drop();
  });
  RelaySocket::Incoming in = co_await socket->read();
  timer.cancel();
  // Control frames are normal once the session runs; with the handler left in place, the first one
  // would drop the connection.
  socket->on_control({});
  auto fail = [&](RelayConnectError e) -> Handshake {
    socket->drop();
    return std::unexpected(std::move(e));
  };
  // The flags are tested before the frame, because a drop by the timer or the control handler also
  // ends the read, and its result alone would not show the cause.
  if (*timed_out) co_return fail(unreachable(std::string(i18n::tr("keine Antwort auf hello", "no answer to hello"))));
  if (*control_seen || in.kind != RelaySocket::Kind::text)
    co_return fail(unreachable(std::string(i18n::tr("kein hello_ok", "no hello_ok"))));
  auto frame = read_frame(in.data);
  const std::string unexpected(i18n::tr("unerwartete Antwort", "unexpected answer"));
  if (!frame) co_return fail(rejected(unexpected));
  if (frame->t == "error") co_return fail(rejected(error_code(frame->d)));
  if (frame->t != "hello_ok") co_return fail(rejected(unexpected));
  const HelloOk ok = read_hello_ok(frame->d);
  max_participants.store(ok.max_participants);
  co_return Handshake(RelayConnection{std::move(socket), ok.files});
}

asio::awaitable<void> default_sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  // With the tuple form a cancelled wait returns an error code instead of throwing, so the sleep
  // simply ends when the other side of a `||` finishes first.
  co_await t.async_wait(tuple_awaitable);
}

}  // namespace

// What the handle and the running task share. `stop` and `bell` carry the request to the task,
// `ended` carries its end back, and `m` guards `current`, which the task replaces on each
// connection.
struct RelayHandle::Shared {
  explicit Shared(const asio::any_io_executor& ex) : bell(ex) {}
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::mutex m;
  std::shared_ptr<RelaySocket> current;
  std::shared_ptr<RelayCounters> counters;
  rt::Doorbell bell;
};

std::string RelayConnectError::written() const {
  return (kind == Kind::unreachable ? "Relay-Verbindung fehlgeschlagen: " : "Relay hat den Beitritt abgelehnt: ") + text;
}

std::uint64_t relay_max_participants() { return max_participants.load(); }
void set_hall_extra_devices(std::uint64_t n) { extra_devices.store(n); }
std::uint64_t hall_extra_devices() { return extra_devices.load(); }

asio::awaitable<Handshake> handshake(asio::any_io_executor ex, std::string url, std::string room,
                                     std::optional<std::string> host_token, std::optional<std::uint32_t> reserve_days,
                                     RelayTimings timings) {
  // The strand made here becomes the socket's executor. relay_task takes it from the socket again,
  // so the handshake, the session and later reconnections all run on this one strand.
  auto strand = asio::make_strand(ex);
  auto op = greet(strand, std::move(url), std::move(room), std::move(host_token), reserve_days, timings);
  co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
}

namespace {

// Runs until a stop, a finished or replaced session, or the loss of the engine. Each round sets up
// the blob store, publishes the socket, runs the session, reports its clients as gone and then
// reconnects with growing pauses.
asio::awaitable<void> relay_task(std::shared_ptr<const RelayConfig> cfg, RelayConnection conn,
                                 std::shared_ptr<RelayHandle::Shared> sh) {
  const auto ex = conn.socket->executor();
  EngineSender engine = cfg->engine;
  RelaySendContext ctx;
  ctx.media_dir = cfg->media_dir;
  auto status = [&](RelayStatus::Kind kind, std::string text = {}) {
    if (cfg->on_status) cfg->on_status(RelayStatus{kind, std::move(text)});
  };
  // A stop cuts a wait short.
  auto sleep = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
    auto wait = cfg->sleep ? cfg->sleep(d) : default_sleep(d);
    auto stop = sh->bell.wait();
    // Whichever wait finishes first cancels the other. The caller cannot tell which it was and
    // must check `stop` afterwards.
    co_await (std::move(wait) || std::move(stop));
  };
  for (;;) {
    // Each connection gets a new store, so the record of known and failed files starts empty and
    // the media names are queued again.
    ctx.blobs = conn.files ? open_blob_store(cfg->url, cfg->room, cfg->host_token, cfg->key, cfg->blocking) : nullptr;
    if (ctx.blobs) {
      ctx.blobs->timeout = cfg->timings.blob_timeout;
      queue_uploads(*ctx.blobs, cfg->media_dir, cfg->media_names);
      set_relay_file_mode(2);
    } else {
      set_relay_file_mode(1);
    }
    {
      std::lock_guard lock(sh->m);
      sh->current = conn.socket;
    }
    // The check must follow the publishing of the socket. stop() sets the flag before it reads
    // `current`, so either it finds this socket and drops it, or the flag is seen here; with the
    // order reversed, a stop in between could be missed.
    if (sh->stop) break;
    status(RelayStatus::Kind::connected);
    // A relay limit of 300 and 5 extra devices give 305. It is sent on every connection, since a
    // new hello_ok may have brought another limit.
    EngineMsg limit{EngineMsg::MaxDevices{relay_max_participants() + hall_extra_devices()}};
    co_await engine.send(std::move(limit));

    // The context moves into the session and comes back with it, so what it holds carries over to
    // the next connection, except `blobs`, which is replaced above.
    auto [end, back] = co_await run(conn.socket, std::move(ctx), cfg);
    ctx = std::move(back);
    if (sh->stop || end.kind == RunEnd::Kind::finished) break;
    status(end.kind == RunEnd::Kind::lost ? RelayStatus::Kind::lost : RelayStatus::Kind::replaced);
    bool engine_gone = false;
    for (const auto& client : end.clients) {
      EngineMsg m{EngineMsg::Disconnected{client, true}};
      // A failed send means that the engine no longer takes messages, so reconnecting would serve
      // nobody.
      if (!co_await engine.send(std::move(m))) {
        engine_gone = true;
        break;
      }
    }
    // A replaced connection does not reconnect; only a lost one goes on to the back-off.
    if (engine_gone || end.kind == RunEnd::Kind::replaced) break;

    std::chrono::milliseconds wait = cfg->timings.backoff_first;
    std::optional<RelayConnection> next;
    while (!next) {
      co_await sleep(wait);
      // Checked after the pause, because a stop during it or an engine closed meanwhile must not
      // lead to another handshake.
      if (sh->stop || engine.closed()) break;
      // `ex` is already the strand of the first socket, so greet is called directly instead of
      // handshake, which would make a new one.
      auto op = greet(ex, cfg->url, cfg->room, cfg->host_token, cfg->reserve_days, cfg->timings);
      auto r = co_await asio::co_spawn(ex, std::move(op), asio::use_awaitable);
      if (r) {
        next = std::move(*r);
        break;
      }
      // With a first wait of 1 s and a maximum of 30 s the pauses are 1, 2, 4, 8, 16, 30, 30. The
      // doubled value is also the one logged, as it is the pause that comes next.
      wait = std::min(wait * 2, cfg->timings.backoff_max);
      log_line("Relay: Wiederverbindung gescheitert ({}), neuer Versuch in {}s", r.error().written(),
                 wait.count() / 1000);
      if (r.error().kind == RelayConnectError::Kind::rejected) status(RelayStatus::Kind::rejected, r.error().text);
    }
    if (!next) break;
    conn = std::move(*next);
  }
  {
    std::lock_guard lock(sh->m);
    sh->current.reset();
  }
  sh->ended = true;
}

}  // namespace

RelayHandle start(RelayConfig config, RelayConnection first) {
  // Missing shared objects are created before the config becomes const. They belong to the config
  // and not to a connection, so the same ones serve every reconnection.
  if (!config.counted) config.counted = std::make_shared<CountedQuestions>();
  if (!config.counters) config.counters = std::make_shared<RelayCounters>();
  if (!config.seen) config.seen = std::make_shared<SeenNonces>();
  const auto ex = first.socket->executor();
  auto sh = std::make_shared<RelayHandle::Shared>(ex);
  sh->counters = config.counters;
  auto cfg = std::make_shared<const RelayConfig>(std::move(config));
  asio::co_spawn(ex, relay_task(cfg, std::move(first), sh), asio::detached);
  return RelayHandle(std::move(sh));
}

void RelayHandle::stop() {
  if (!s_) return;
  // The flag goes first: the task, woken by the bell or by the dropped socket, looks at it to
  // decide whether to leave.
  s_->stop = true;
  s_->bell.ring();
  std::shared_ptr<RelaySocket> socket;
  {
    std::lock_guard lock(s_->m);
    socket = s_->current;
  }
  // The socket is used only on its strand, so the drop is posted there. The captured pointer keeps
  // it alive until then, even if the task has already let go of it.
  if (socket) asio::post(socket->executor(), [socket] { socket->drop(); });
}

bool RelayHandle::ended() const { return !s_ || s_->ended; }

const std::shared_ptr<RelayCounters>& RelayHandle::counters() const {
  // The function returns a reference, so an empty handle needs a null pointer that outlives the
  // call.
  static const std::shared_ptr<RelayCounters> none;
  return s_ ? s_->counters : none;
}

}  // namespace hw::session::relay
