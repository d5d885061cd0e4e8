// The read API's HTTP server: start, stop, the expiry watcher and the connections.
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "api/antwort.hpp"
#include "i18n.hpp"
#include "util/files.hpp"

namespace hw::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Connections held at once. Beyond it the one that has waited longest for a request makes
// room (a flood of idle connections displaces only itself); with none waiting, the new
// one stays in the listening queue until one waits or ends. Far above what the bridge, a
// browser and scripts open together.
constexpr std::size_t kMaxConnections = 512;

// The stop signal and the set of connections of one server. Throwing it closes the
// listener and every connection that waits for a request; a connection with a request
// in progress answers it and then closes. Thread-safe.
struct Hub {
  std::mutex m;
  bool stopped = false;
  std::shared_ptr<tcp::acceptor> acceptor;
  bool accepting = true;
  std::size_t sessions = 0;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<beast::tcp_stream>> idle;
  std::atomic<bool> ended{false};

  void stop() {
    std::vector<std::shared_ptr<beast::tcp_stream>> close;
    std::shared_ptr<tcp::acceptor> a;
    {
      std::lock_guard lock(m);
      if (stopped) return;
      stopped = true;
      a = acceptor;
      for (auto& [id, s] : idle) close.push_back(s);
    }
    if (a) asio::post(a->get_executor(), [a] {
        boost::system::error_code ec;
        a->close(ec);
      });
    for (auto& s : close) asio::post(s->get_executor(), [s] { s->socket().close(); });
  }
  void check_end_locked() {
    if (!accepting && sessions == 0) ended = true;
  }
};

}  // namespace

struct Laufend {
  std::shared_ptr<Hub> hub;  // dropping the record stops its server
  std::uint16_t port = 0;
  bool im_netz = false;
  ~Laufend() {
    if (hub) hub->stop();
  }
};

struct Waechter {
  std::shared_ptr<asio::steady_timer> timer;
  std::atomic<bool> cancelled{false};
};

namespace {

// A connection's socket used without the runtime: reads and writes take what the socket
// allows at once and give `would_block` otherwise. A request that is there already and an
// answer the socket takes in one write so cost no trip through the runtime's queue, no
// registration with its poller and no switch of the socket's mode; only the rest is
// awaited, through the runtime.
struct RawStream {
  int fd = -1;
  // Once the runtime holds the socket, its descriptor is asked for each time: a stop may
  // have closed it, and the number may belong to another connection by then.
  const std::shared_ptr<beast::tcp_stream>* held = nullptr;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return transfer(buffers, ec, true);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return transfer(buffers, ec, false);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  template <class Buffers>
  std::size_t transfer(const Buffers& buffers, boost::system::error_code& ec, bool in) {
    constexpr std::size_t kPieces = 16;
    iovec v[kPieces];
    std::size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && n < kPieces; ++it) {
      const asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      v[n].iov_base = const_cast<void*>(b.data());
      v[n].iov_len = b.size();
      ++n;
    }
    ec = {};
    int f = fd;
    if (held && *held) f = (*held)->socket().is_open() ? (*held)->socket().native_handle() : -1;
    if (f < 0) {
      ec = asio::error::bad_descriptor;
      return 0;
    }
    if (n == 0) return 0;
    msghdr h{};
    h.msg_iov = v;
    h.msg_iovlen = n;
    for (;;) {
      const ssize_t r = in ? ::recvmsg(f, &h, MSG_DONTWAIT) : ::sendmsg(f, &h, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r > 0) return static_cast<std::size_t>(r);
      if (r == 0 && in) {
        ec = asio::error::eof;
        return 0;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        ec = asio::error::would_block;
      else
        ec = boost::system::error_code(r < 0 ? errno : EPIPE, boost::system::system_category());
      return 0;
    }
  }
};

using Parser = http::request_parser<http::string_body>;

// One connection. Its socket is taken over by `stream` (a strand's) once something must
// be waited for; until then it is only the descriptor.
struct Verbindung {
  std::shared_ptr<Dienst> d;
  std::shared_ptr<Hub> hub;
  std::uint16_t port = 0;
  RawStream raw;
  beast::flat_buffer buffer;
  std::optional<Parser> parser;
  bool request_ready = false;     // `parser` holds a whole request
  std::optional<Anfrage> anfrage;  // that request, when already taken apart
  std::string pending;         // the rest of an answer that did not go out at once
  bool close_after = false;    // after `pending`
  std::shared_ptr<beast::tcp_stream> stream;

  Verbindung(std::shared_ptr<Dienst> dd, std::shared_ptr<Hub> h, int fd, std::uint16_t p)
      : d(std::move(dd)), hub(std::move(h)), port(p), raw{fd, &stream} {}
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;
  ~Verbindung() {
    boost::system::error_code ignored;
    if (stream)
      stream->socket().close(ignored);
    else if (raw.fd >= 0)
      ::close(raw.fd);
    std::lock_guard lock(hub->m);
    --hub->sessions;
    hub->check_end_locked();
  }

  void new_request() {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kHeaderLimit);
    request_ready = false;
  }
  // Reads what is there: no error with a whole request, `would_block` when the rest
  // must be awaited; any other error ends the connection.
  boost::system::error_code read_now() {
    boost::system::error_code ec;
    http::read(raw, buffer, *parser, ec);
    if (!ec) request_ready = true;
    return ec;
  }
  // The socket handed to the runtime, for what must be awaited; none when the runtime
  // refuses it (the descriptor is then still closed by this object).
  beast::tcp_stream* awaitable_stream(const asio::any_io_executor& ex) {
    if (!stream) {
      tcp::socket s(ex);
      boost::system::error_code ec;
      s.assign(tcp::v4(), raw.fd, ec);
      if (ec) return nullptr;
      stream = std::make_shared<beast::tcp_stream>(std::move(s));
    }
    return stream.get();
  }
};

Anfrage anfrage_of(const Parser& parser) {
  const auto& req = parser.get();
  Anfrage a;
  a.method = std::string(req.method_string());
  a.target = std::string(req.target());
  a.headers.reserve(8);
  for (const auto& f : req) {
    std::string name(f.name_string());
    for (auto& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    a.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  return a;
}

bool stopped(Hub& hub) {
  std::lock_guard lock(hub.m);
  return hub.stopped;
}

// Writes what the socket takes at once, one write only (a long answer to a quick reader
// must not keep the thread to itself); the rest is left in `pending`. False on an error.
template <class Body>
bool write_now(Verbindung& v, http::response<Body>& res) {
  http::response_serializer<Body> sr{res};
  boost::system::error_code ec;
  http::write_some(v.raw, sr, ec);
  if (ec && ec != asio::error::would_block) return false;
  while (!sr.is_done()) {
    // Small answers only come here (a table's text is written by the serializer that
    // holds it, below): the rest is copied out.
    std::size_t taken = 0;
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer b(*it);
        v.pending.append(static_cast<const char*>(b.data()), b.size());
        taken += b.size();
      }
    });
    if (ec) return false;
    sr.consume(taken);
  }
  return true;
}

// The rest of an answer that did not go out at once. False on an error.
asio::awaitable<bool> write_pending(Verbindung& v, const asio::any_io_executor& ex) {
  if (v.pending.empty()) co_return true;
  auto* stream = v.awaitable_stream(ex);
  if (!stream) co_return false;
  stream->expires_after(kRequestTimeout);
  auto [aec, n] = co_await asio::async_write(*stream, asio::buffer(v.pending), tuple_awaitable);
  v.pending.clear();
  co_return !aec;
}

// Writes the answer: at once what the socket takes, the rest awaited. False on an error.
asio::awaitable<bool> write_answer(Verbindung& v, Antwort out, bool head, unsigned version, bool keep) {
  const auto ex = co_await asio::this_coro::executor;
  if (head) {
    http::response<http::empty_body> res{static_cast<http::status>(out.status), version};
    for (auto& [k, val] : out.headers) res.set(k, val);
    res.content_length(out.body.size());
    res.keep_alive(keep);
    if (!write_now(v, res)) co_return false;
  } else {
    http::response<http::string_body> res{static_cast<http::status>(out.status), version};
    for (auto& [k, val] : out.headers) res.set(k, val);
    res.body() = std::move(out.body);
    res.prepare_payload();
    res.keep_alive(keep);
    http::response_serializer<http::string_body> sr{res};
    boost::system::error_code ec;
    http::write_some(v.raw, sr, ec);
    if (ec && ec != asio::error::would_block) co_return false;
    if (!sr.is_done()) {
      auto* stream = v.awaitable_stream(ex);
      if (!stream) co_return false;
      stream->expires_after(kRequestTimeout);
      auto [aec, n] = co_await http::async_write(*stream, sr, tuple_awaitable);
      if (aec) co_return false;
    }
  }
  co_return co_await write_pending(v, ex);
}

// The connection on its strand: whatever must be awaited (a request not yet there, a
// table job, an answer the socket did not take at once, the next request of a kept
// connection).
asio::awaitable<void> serve_connection(std::shared_ptr<Verbindung> v) {
  const auto ex = co_await asio::this_coro::executor;
  Hub& hub = *v->hub;
  if (!co_await write_pending(*v, ex) || v->close_after) co_return;
  for (;;) {
    if (!v->request_ready) {
      if (!v->parser) v->new_request();
      auto ec = v->read_now();
      if (ec == asio::error::would_block) {
        auto* stream = v->awaitable_stream(ex);
        if (!stream) co_return;
        std::uint64_t id = 0;
        {
          std::lock_guard lock(hub.m);
          if (hub.stopped) co_return;
          id = hub.next_id++;
          hub.idle[id] = v->stream;
        }
        stream->expires_after(kRequestTimeout);
        auto [aec, n] = co_await http::async_read(*stream, v->buffer, *v->parser, tuple_awaitable);
        {
          std::lock_guard lock(hub.m);
          hub.idle.erase(id);
        }
        ec = aec;
        if (!ec) v->request_ready = true;
      }
      if (ec) co_return;
    }
    const auto& req = v->parser->get();
    const bool head = req.method() == http::verb::head;
    const bool keep = req.keep_alive();
    const unsigned version = req.version();
    Anfrage a = v->anfrage ? std::move(*v->anfrage) : anfrage_of(*v->parser);
    v->anfrage.reset();
    Antwort out = co_await handle(v->d, std::move(a), v->port);
    const bool again = keep && !stopped(hub);
    if (!co_await write_answer(*v, std::move(out), head, version, again)) co_return;
    if (!again) co_return;
    v->parser.reset();
    v->request_ready = false;
  }
}

// A new connection, on whichever runtime thread takes it: a request that is there and
// needs no table job is answered at once, without a strand or a coroutine; everything
// else goes on in `serve_connection`.
void start_connection(std::shared_ptr<Verbindung> v, const asio::any_io_executor& io) {
  auto go_on = [&] { asio::co_spawn(asio::make_strand(io), serve_connection(std::move(v)), asio::detached); };
  if (stopped(*v->hub)) return;
  v->new_request();
  const auto ec = v->read_now();
  if (ec == asio::error::would_block) return go_on();
  if (ec) return;
  const auto& req = v->parser->get();
  Anfrage a = anfrage_of(*v->parser);
  auto now = answer_at_once(*v->d, a, v->port);
  if (!now) {
    v->anfrage = std::move(a);
    return go_on();
  }
  const bool head = req.method() == http::verb::head;
  const bool keep = req.keep_alive() && !stopped(*v->hub);
  bool ok = false;
  if (head) {
    http::response<http::empty_body> res{static_cast<http::status>(now->status), req.version()};
    for (auto& [k, val] : now->headers) res.set(k, val);
    res.content_length(now->body.size());
    res.keep_alive(keep);
    ok = write_now(*v, res);
  } else {
    http::response<http::string_body> res{static_cast<http::status>(now->status), req.version()};
    for (auto& [k, val] : now->headers) res.set(k, val);
    res.body() = std::move(now->body);
    res.prepare_payload();
    res.keep_alive(keep);
    ok = write_now(*v, res);
  }
  if (!ok || (v->pending.empty() && !keep)) return;
  v->close_after = !keep;
  v->parser.reset();
  v->request_ready = false;
  go_on();
}

// The executor under a strand, so that connections get strands of their own.
asio::any_io_executor unstranded(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return unstranded(s->get_inner_executor());
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

// Connections are taken from the listening socket directly, as many as wait, each
// created non-blocking: no registration with the runtime's poller until one of them
// has to wait for something.
asio::awaitable<void> accept_loop(std::shared_ptr<Dienst> d, std::shared_ptr<Hub> hub,
                                  std::shared_ptr<tcp::acceptor> acceptor, asio::any_io_executor io,
                                  std::uint16_t port) {
  boost::system::error_code nb;
  acceptor->non_blocking(true, nb);
  for (;;) {
    auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, tuple_awaitable);
    if (stopped(*hub) || !acceptor->is_open()) break;
    bool pause = !!ec;
    while (!pause) {
      {
        // A connection taken but not yet waiting for its request cannot make room: at the
        // cap with none waiting, the next one stays in the listening queue a moment.
        std::lock_guard lock(hub->m);
        if (hub->sessions >= kMaxConnections && hub->idle.empty()) {
          pause = true;
          break;
        }
      }
      const int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: wait a little instead of spinning on the backlog.
        pause = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      {
        std::lock_guard lock(hub->m);
        if (hub->stopped) {
          ::close(fd);
          break;
        }
        if (hub->sessions >= kMaxConnections) {
          if (hub->idle.empty()) {
            ::close(fd);
            continue;
          }
          auto oldest = std::move(hub->idle.begin()->second);
          hub->idle.erase(hub->idle.begin());
          asio::post(oldest->get_executor(), [oldest] {
            boost::system::error_code ignored;
            oldest->socket().close(ignored);
          });
        }
        ++hub->sessions;
      }
      // Posted: run here, a request would keep every other connection waiting behind it.
      auto v = std::make_shared<Verbindung>(d, hub, fd, port);
      asio::post(io, [v = std::move(v), io]() mutable { start_connection(std::move(v), io); });
    }
    if (pause) {
      asio::steady_timer t(acceptor->get_executor(), std::chrono::milliseconds(50));
      co_await t.async_wait(tuple_awaitable);
    }
  }
  std::lock_guard lock(hub->m);
  hub->accepting = false;
  hub->check_end_locked();
}

asio::awaitable<void> watch(std::shared_ptr<Dienst> d, std::shared_ptr<Waechter> w, std::int64_t expiry) {
  for (;;) {
    const std::int64_t remaining = expiry - unix_now_secs();
    if (remaining <= 0) break;
    w->timer->expires_after(std::chrono::seconds(std::min<std::int64_t>(remaining, 60)));
    co_await w->timer->async_wait(tuple_awaitable);
    if (w->cancelled) co_return;
  }
  if (w->cancelled || may_run(d->zugang_kopie(), unix_now_secs())) co_return;
  co_await stop_server(d);
}

}  // namespace

Dienst::Dienst(std::filesystem::path dir, Zugang z)
    : ordner(std::move(dir)), db_pfad(ordner / "hallwerk.db"), zugang(std::move(z)) {}

Dienst::~Dienst() = default;

std::string Dienst::installation_id() {
  {
    std::lock_guard lock(id_mutex);
    if (!id_kept.empty()) return id_kept;
  }
  std::string id = nutzer_id ? nutzer_id() : std::string();
  std::lock_guard lock(id_mutex);
  if (id_kept.empty()) id_kept = id;
  return id;
}

Zugang Dienst::zugang_kopie() const {
  std::shared_lock lock(zugang_mutex);
  return zugang;
}

std::optional<std::pair<std::uint16_t, bool>> Dienst::laufend_port() {
  std::lock_guard lock(laufend_mutex);
  if (!laufend) return std::nullopt;
  return std::pair{laufend->port, laufend->im_netz};
}

std::optional<std::pair<std::uint16_t, bool>> Dienst::laufend_port_locked() const {
  if (!laufend) return std::nullopt;
  return std::pair{laufend->port, laufend->im_netz};
}

std::string no_port_text() {
  return std::string(i18n::tr("Kein Port aus 8716–8719 frei", "No free port in 8716–8719"));
}

void arm_expiry_watch(const std::shared_ptr<Dienst>& d, const asio::any_io_executor& ex,
                      std::optional<std::int64_t> expiry) {
  std::lock_guard lock(d->waechter_mutex);
  if (auto old = std::move(d->waechter)) {
    old->cancelled = true;
    asio::post(old->timer->get_executor(), [old] { old->timer->cancel(); });
  }
  if (!expiry) return;
  auto w = std::make_shared<Waechter>();
  w->timer = std::make_shared<asio::steady_timer>(asio::make_strand(ex));
  d->waechter = w;
  asio::co_spawn(w->timer->get_executor(), watch(d, w, *expiry), asio::detached);
}

asio::awaitable<void> stop_server(std::shared_ptr<Dienst> d) {
  std::unique_ptr<Laufend> l;
  {
    std::lock_guard lock(d->laufend_mutex);
    l = std::move(d->laufend);
  }
  if (!l) co_return;
  std::error_code gone;
  std::filesystem::remove(d->ordner / kAddressFile, gone);
  auto hub = l->hub;
  hub->stop();
  asio::steady_timer t(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + d->stop_wartezeit;
  // After the wait the server is left to finish on its own.
  while (!hub->ended && std::chrono::steady_clock::now() < until) {
    t.expires_after(std::chrono::milliseconds(10));
    co_await t.async_wait(tuple_awaitable);
  }
}

asio::awaitable<void> start_server(std::shared_ptr<Dienst> d) {
  const auto ex = co_await asio::this_coro::executor;
  const Zugang z = d->zugang_kopie();
  std::optional<bool> running_net;
  {
    std::lock_guard lock(d->laufend_mutex);
    if (d->laufend) running_net = d->laufend->im_netz;
  }
  if (!may_run(z, unix_now_secs())) {
    arm_expiry_watch(d, ex, std::nullopt);
    co_await stop_server(d);
    std::lock_guard lock(d->fehler_mutex);
    d->fehler.reset();
    co_return;
  }
  arm_expiry_watch(d, ex, z.gueltig_bis);
  if (running_net == z.im_netz) co_return;
  co_await stop_server(d);
  const auto at = z.im_netz ? d->netz_adresse : asio::ip::address_v4::loopback();
  std::shared_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  for (std::uint16_t p = d->erster_port; p < d->erster_port + kPortCount; ++p) {
    auto a = std::make_shared<tcp::acceptor>(asio::make_strand(ex));
    boost::system::error_code ec;
    a->open(tcp::v4(), ec);
    if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a->bind(tcp::endpoint(at, p), ec);
    if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    acceptor = std::move(a);
    port = p;
    break;
  }
  if (!acceptor) {
    std::lock_guard lock(d->fehler_mutex);
    d->fehler = no_port_text();
    co_return;
  }
  {
    std::lock_guard lock(d->fehler_mutex);
    d->fehler.reset();
  }
  auto hub = std::make_shared<Hub>();
  hub->acceptor = acceptor;
  auto l = std::make_unique<Laufend>();
  l->hub = hub;
  l->port = port;
  l->im_netz = z.im_netz;
  asio::co_spawn(acceptor->get_executor(), accept_loop(d, hub, acceptor, unstranded(ex), port), asio::detached);
  std::unique_ptr<Laufend> replaced;
  {
    std::lock_guard lock(d->laufend_mutex);
    replaced = std::move(d->laufend);  // a racing start's server: dropping it stops it
    d->laufend = std::move(l);
  }
  const auto file = d->ordner / kAddressFile;
  if (auto ec = util::write_file_atomic(file, fmt::format("http://127.0.0.1:{}/api/v1\n", port)); !ec)
    (void)util::make_private(file);
}

}  // namespace hw::api
