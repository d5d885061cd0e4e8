// The read API's HTTP server: start, stop, the expiry watcher and the connections.
#include <algorithm>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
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

namespace hw::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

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

// Reading and writing first try what the socket allows at once (the sockets do not
// block): a request that is there already and an answer the socket takes in one write
// cost no trip through the runtime's queue. Only the rest is awaited.
asio::awaitable<boost::system::error_code> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                        http::request_parser<http::string_body>& parser) {
  boost::system::error_code ec;
  http::read(stream.socket(), buffer, parser, ec);
  if (ec != asio::error::would_block) co_return ec;
  auto [aec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  co_return aec;
}

template <class Body>
asio::awaitable<boost::system::error_code> write_response(beast::tcp_stream& stream, http::response<Body>& res) {
  http::response_serializer<Body> sr{res};
  boost::system::error_code ec;
  // One write only: a long answer to a quick reader must not keep the thread to itself.
  http::write_some(stream.socket(), sr, ec);
  if (ec && ec != asio::error::would_block) co_return ec;
  if (sr.is_done()) co_return boost::system::error_code{};
  auto [aec, n] = co_await http::async_write(stream, sr, tuple_awaitable);
  co_return aec;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Dienst> d, std::shared_ptr<Hub> hub,
                                       std::shared_ptr<beast::tcp_stream> stream, std::uint16_t port) {
  beast::flat_buffer buffer;
  boost::system::error_code nb;
  stream->socket().non_blocking(true, nb);
  for (;;) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(hub->m);
      if (hub->stopped) break;
      id = hub->next_id++;
      hub->idle[id] = stream;
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kHeaderLimit);
    stream->expires_after(kRequestTimeout);
    const auto ec = co_await read_request(*stream, buffer, parser);
    {
      std::lock_guard lock(hub->m);
      hub->idle.erase(id);
    }
    if (ec) break;
    auto& req = parser.get();
    Anfrage a;
    a.method = std::string(req.method_string());
    a.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      a.headers.emplace_back(std::move(name), std::string(f.value()));
    }
    const bool head = req.method() == http::verb::head;
    const bool keep = req.keep_alive();
    const unsigned version = req.version();
    Antwort out = co_await handle(d, std::move(a), port);
    bool stopping = false;
    {
      std::lock_guard lock(hub->m);
      stopping = hub->stopped;
    }
    stream->expires_after(kRequestTimeout);
    if (head) {
      http::response<http::empty_body> res{static_cast<http::status>(out.status), version};
      for (auto& [k, v] : out.headers) res.set(k, v);
      res.content_length(out.body.size());
      res.keep_alive(keep && !stopping);
      if (co_await write_response(*stream, res)) break;
    } else {
      http::response<http::string_body> res{static_cast<http::status>(out.status), version};
      for (auto& [k, v] : out.headers) res.set(k, v);
      res.body() = std::move(out.body);
      res.prepare_payload();
      res.keep_alive(keep && !stopping);
      if (co_await write_response(*stream, res)) break;
    }
    if (!keep || stopping) break;
  }
  boost::system::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream->socket().close(ignored);
  std::lock_guard lock(hub->m);
  --hub->sessions;
  hub->check_end_locked();
}

// The executor under a strand, so that connections get strands of their own.
asio::any_io_executor unstranded(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return unstranded(s->get_inner_executor());
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

// `io` is the runtime's executor itself: a strand made from the acceptor's own strand
// would run every connection on that one strand.
asio::awaitable<void> accept_loop(std::shared_ptr<Dienst> d, std::shared_ptr<Hub> hub,
                                  std::shared_ptr<tcp::acceptor> acceptor, asio::any_io_executor io,
                                  std::uint16_t port) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(io), tuple_awaitable);
    bool stopped = false;
    {
      std::lock_guard lock(hub->m);
      stopped = hub->stopped;
      if (!ec && !stopped) ++hub->sessions;
    }
    if (stopped || !acceptor->is_open()) break;
    if (ec) {
      // Out of descriptors: wait a little instead of spinning on the backlog.
      asio::steady_timer t(acceptor->get_executor(), std::chrono::milliseconds(50));
      co_await t.async_wait(tuple_awaitable);
      continue;
    }
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // Posted: spawned from here it would run on this thread up to its first wait, and a
    // request that needs none would keep every other connection waiting behind it.
    asio::post(stream->get_executor(), [d, hub, stream, port] {
      asio::co_spawn(stream->get_executor(), serve_connection(d, hub, stream, port), asio::detached);
    });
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
  // The server listens on the loopback interface only, whatever "im_netz" says.
  if (running_net) co_return;
  co_await stop_server(d);
  std::shared_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  for (std::uint16_t p = d->erster_port; p < d->erster_port + kPortCount; ++p) {
    auto a = std::make_shared<tcp::acceptor>(asio::make_strand(ex));
    boost::system::error_code ec;
    a->open(tcp::v4(), ec);
    if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a->bind(tcp::endpoint(asio::ip::address_v4::loopback(), p), ec);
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
  l->im_netz = false;
  asio::co_spawn(acceptor->get_executor(), accept_loop(d, hub, acceptor, unstranded(ex), port), asio::detached);
  std::unique_ptr<Laufend> replaced;
  {
    std::lock_guard lock(d->laufend_mutex);
    replaced = std::move(d->laufend);  // a racing start's server: dropping it stops it
    d->laufend = std::move(l);
  }
}

}  // namespace hw::api
