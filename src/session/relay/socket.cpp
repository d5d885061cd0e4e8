/*
 * Opens WebSocket client connections, plain or over TLS, and keeps Beast's stream behind the
 * RelaySocket interface. open_socket goes through name lookup, TCP connect, the TLS handshake
 * where asked for and the upgrade, all against one absolute deadline; a step that fails ends it
 * with an OpenFailure. On success the deadline is lifted and the stream lives on in a BeastSocket,
 * whose coroutines report errors as values instead of throwing.
 */
#include "session/relay/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "session/relay/http.hpp"

namespace hw::session::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Puts the error code into the result tuple, so a failed operation is unpacked with `auto [ec,
// ...]` and handled in line; plain use_awaitable would throw.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
class BeastSocket final : public RelaySocket {
 public:
  template <class... Args>
  explicit BeastSocket(asio::any_io_executor ex, Args&&... args) : ex_(std::move(ex)), ws_(std::forward<Args>(args)...) {
    // Beast calls this from within a running read, so without a pending read() no control frame is
    // noticed. A kind that is neither Ping nor Pong is reported as close.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (!handler_) return;
      handler_(kind == websocket::frame_type::ping   ? Control::ping
               : kind == websocket::frame_type::pong ? Control::pong
                                                     : Control::close);
    });
  }
  Ws& ws() { return ws_; }

  asio::any_io_executor executor() const override { return ex_; }

  asio::awaitable<std::optional<std::string>> write_text(std::string text) override {
    ws_.text(true);
    // The buffer only refers to `text`; as a by-value parameter it lives in the coroutine frame
    // until the write is done.
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), tuple_awaitable);
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }
  asio::awaitable<bool> write_ping() override {
    const websocket::ping_data empty;
    auto [ec] = co_await ws_.async_ping(empty, tuple_awaitable);
    co_return !ec;
  }
  asio::awaitable<void> close() override {
    const websocket::close_reason none(websocket::close_code::none);
    // open_socket left the stream without a deadline. The closing handshake waits for the peer's
    // answer, so a new limit of 5 s is set on the transport first.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    co_await ws_.async_close(none, tuple_awaitable);
  }
  asio::awaitable<Incoming> read() override {
    // async_read appends to the buffer, so the previous message would otherwise stand in front of
    // the next one.
    buf_.clear();
    auto [ec, n] = co_await ws_.async_read(buf_, tuple_awaitable);
    Incoming in;
    if (ec == websocket::error::closed) {
      in.kind = Kind::closed;
    } else if (ec) {
      in.kind = Kind::failed;
      in.data = ec.message();
    } else {
      in.kind = ws_.got_text() ? Kind::text : Kind::binary;
      in.data = beast::buffers_to_string(buf_.data());
    }
    co_return in;
  }
  void on_control(std::function<void(Control)> handler) override { handler_ = std::move(handler); }
  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  asio::any_io_executor ex_;
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  Ws ws_;
  beast::flat_buffer buf_;
  std::function<void(Control)> handler_;

 public:
  void keep(std::shared_ptr<ssl::context> c) { tls_ = std::move(c); }
};

// Each frame leaves at once: with Nagle's algorithm a small write behind one not yet
// acknowledged waited for the peer's delayed ACK, some 40 ms per answer through the relay.
void no_delay(beast::tcp_stream& lowest) {
  beast::error_code ignored;
  lowest.socket().set_option(tcp::no_delay(true), ignored);
}

// Has to run before the WebSocket handshake, because the decorator sets a header of the upgrade
// request. Beast's own idle timeout and pings are off, so a quiet connection is not cut here and
// Pings come from write_ping.
void tune(auto& ws) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(10);
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.read_message_max(kMaxIncomingBytes);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "HallWerk"); }));
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, OpenFailure>> open_socket(asio::any_io_executor ex,
                                                                                      RelayEndpoint endpoint,
                                                                                      std::chrono::milliseconds limit) {
  using Result = std::expected<std::shared_ptr<RelaySocket>, OpenFailure>;
  // One point in time for all steps: with a limit of 10 s, a lookup of 3 s leaves 7 s for connect
  // and handshakes together.
  const auto deadline = Clock::now() + limit;
  auto strand = asio::make_strand(ex);
  auto fail = [&](const beast::error_code& ec) -> Result {
    // A lookup stopped by the guard fails as a cancelled operation, not as a timeout, so the clock
    // is asked as well.
    const bool timed_out = ec == beast::error::timeout || Clock::now() >= deadline;
    return std::unexpected(OpenFailure{timed_out, ec.message()});
  };

  // Name lookup under the same limit.
  tcp::resolver resolver(strand);
  // The resolver has no time limit of its own, so this timer cancels it. A set error means the
  // timer itself was cancelled.
  asio::steady_timer guard(strand);
  guard.expires_at(deadline);
  guard.async_wait([&resolver](const beast::error_code& ec) {
    if (!ec) resolver.cancel();
  });
  auto [rec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, tuple_awaitable);
  guard.cancel();
  if (rec) co_return fail(rec);
  // A colon in the host marks an IPv6 literal, which needs brackets to keep its own colons apart
  // from the one before the port.
  const std::string host_header = endpoint.host.find(':') != std::string::npos
                                      ? "[" + endpoint.host + "]:" + endpoint.port
                                      : endpoint.host + ":" + endpoint.port;

  if (!endpoint.tls) {
    auto s = std::make_shared<BeastSocket<PlainWs>>(asio::any_io_executor(strand), strand);
    auto& lowest = beast::get_lowest_layer(s->ws());
    lowest.expires_at(deadline);
    auto [cec, ep] = co_await lowest.async_connect(results, tuple_awaitable);
    if (cec) co_return fail(cec);
    no_delay(lowest);
    tune(s->ws());
    lowest.expires_at(deadline);
    auto [hec] = co_await s->ws().async_handshake(host_header, endpoint.target, tuple_awaitable);
    if (hec) co_return fail(hec);
    // Without this the handshake deadline would still apply and end the open connection once it
    // passed.
    lowest.expires_never();
    co_return Result(std::move(s));
  }

  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  tls->set_verify_mode(ssl::verify_peer);
  beast::error_code vec;
  if (auto roots = trust_roots()) {
    tls->load_verify_file(roots->string(), vec);
  } else {
    tls->set_default_verify_paths(vec);
  }
  if (vec) co_return std::unexpected(OpenFailure{false, vec.message()});
  // The chain check alone would accept a valid certificate issued for some other host.
  tls->set_verify_callback(ssl::host_name_verification(endpoint.host));
  auto s = std::make_shared<BeastSocket<TlsWs>>(asio::any_io_executor(strand), strand, *tls);
  s->keep(tls);
  auto& lowest = beast::get_lowest_layer(s->ws());
  // SNI takes host names only, so an IP literal is left out. It has to be set before the TLS
  // handshake, whose first message carries it.
  if (!is_ip_literal(endpoint.host) &&
      !SSL_set_tlsext_host_name(s->ws().next_layer().native_handle(), endpoint.host.c_str())) {
    co_return std::unexpected(OpenFailure{false, "SNI"});
  }
  lowest.expires_at(deadline);
  auto [cec, ep] = co_await lowest.async_connect(results, tuple_awaitable);
  if (cec) co_return fail(cec);
  no_delay(lowest);
  lowest.expires_at(deadline);
  auto [tec] = co_await s->ws().next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
  if (tec) co_return fail(tec);
  tune(s->ws());
  lowest.expires_at(deadline);
  auto [hec] = co_await s->ws().async_handshake(host_header, endpoint.target, tuple_awaitable);
  if (hec) co_return fail(hec);
  lowest.expires_never();
  co_return Result(std::move(s));
}

}  // namespace hw::session::relay
