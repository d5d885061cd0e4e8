// server::start: binds the first free port of the range and accepts connections
// until the stop switch is thrown.

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/adapters.hpp"
#include "server/http_session.hpp"
#include "server/server.hpp"
#include "server/state.hpp"

namespace hw::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptBackoffLast = std::chrono::milliseconds(500);

// A connection's strand, made on the concrete executor beneath `ex` where it is a
// pool's or an I/O context's: a strand over the type-erased one would pass every
// hand-over of the connection through two layers of type erasure.
asio::any_io_executor connection_strand(const asio::any_io_executor& ex) {
  if (const auto* pool = ex.target<asio::thread_pool::executor_type>()) return asio::make_strand(*pool);
  if (const auto* io = ex.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(ex);
}


// The engine's end counts as a stop: every connection then delivers the
// engine's last messages and closes.
asio::awaitable<void> watch_engine(std::shared_ptr<ServerState> st) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!st->stop->is_stopped()) {
    if (st->engine.closed()) {
      st->stop->stop();
      break;
    }
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(tuple_awaitable);
  }
}

// Out of descriptors (ours or the system's): the pending connection stays in
// the backlog, and retrying at once would only spin.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> st, std::shared_ptr<tcp::acceptor> acceptor) {
  const auto ex = acceptor->get_executor();
  auto control = std::make_shared<Control>(ex);
  auto backoff = std::make_shared<asio::steady_timer>(ex);
  const std::uint64_t id = st->stop->add(control);
  // Closing the acceptor at the stop ends the pending accept, or the back-off.
  asio::co_spawn(
      ex,
      [control, acceptor, backoff]() -> asio::awaitable<void> {
        while (!control->stop) co_await control->wake.wait();
        boost::system::error_code ignored;
        acceptor->close(ignored);
        backoff->cancel();
      },
      asio::detached);
  auto delay = kAcceptBackoffFirst;
  for (;;) {
    // Each connection's strand sits on the server's pool, not on the acceptor's strand:
    // a strand made from that one would run every connection through it, one at a time.
    auto [ec, socket] = co_await acceptor->async_accept(connection_strand(st->executor), tuple_awaitable);
    if (control->stop || !acceptor->is_open()) break;
    if (ec) {
      // Any other failure is the one connection's; the next accept may succeed.
      if (!out_of_descriptors(ec)) continue;
      backoff->expires_after(delay);
      co_await backoff->async_wait(tuple_awaitable);
      delay = std::min(delay * 2, kAcceptBackoffLast);
      if (control->stop) break;
      continue;
    }
    delay = kAcceptBackoffFirst;
    boost::system::error_code pec;
    const auto remote = socket.remote_endpoint(pec);
    if (pec) continue;  // gone already
    std::string peer = remote.address().to_string();
    // Past the peer's cap or the server's, with no socket that waits to give way,
    // the socket is closed at once.
    // It waits for its first request from now on, and may give way before its
    // connection has begun to run.
    auto late = std::make_shared<LateCloser>();
    const auto id = st->take_socket(peer, [w = std::weak_ptr<LateCloser>(late)] {
      if (auto l = w.lock()) l->run();
    });
    if (!id) continue;
    SocketLease lease(st, std::move(peer), *id);
    // Small frames go out at once instead of waiting for the peer's acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    auto sex = socket.get_executor();
    asio::co_spawn(sex, serve_http(st, std::move(socket), std::move(lease), std::move(late)), asio::detached);
  }
  st->stop->remove(id);
  st->listening = false;
  st->check_ended();
}

}  // namespace

std::string no_port_text(std::uint16_t first) {
  return fmt::format("Kein Port aus {}–{} frei", first, first + kPortCount - 1);
}

Result<Started> start(const asio::any_io_executor& ex, Config config) {
  const bool network = config.network;
  const std::uint16_t first = config.first_port;
  auto st = std::make_shared<ServerState>(ex, std::move(config));
  const auto address = network ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback();
  std::shared_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  for (std::uint16_t p = first; p < first + kPortCount; ++p) {
    auto a = std::make_shared<tcp::acceptor>(asio::make_strand(ex));
    boost::system::error_code ec;
    a->open(tcp::v4(), ec);
    // Reusing an address in TIME_WAIT lets a new session take the port its
    // predecessor just left; a port another program listens on stays taken.
    if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a->bind(tcp::endpoint(address, p), ec);
    if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    acceptor = std::move(a);
    port = acceptor->local_endpoint().port();
    break;
  }
  if (!acceptor) return fail(AppError::io(no_port_text(first)));

  const std::string host = platform::pick_lan_ip().value_or("127.0.0.1");
  Started out;
  out.join_address = fmt::format("http://{}:{}/j/{}", host, port, st->code);
  out.port = port;
  out.stop = StopSwitch(st->stop);
  asio::co_spawn(acceptor->get_executor(), accept_loop(st, acceptor), asio::detached);
  asio::co_spawn(asio::make_strand(ex), watch_engine(st), asio::detached);
  return out;
}

}  // namespace hw::server
