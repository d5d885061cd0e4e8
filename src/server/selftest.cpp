/*
 * Runs the reachability test held in a slot: either a small web server in this process or a relay
 * link that starts nothing here. A start takes out the previous test, builds the new one and puts
 * it in the slot; for a local test, accept_loop spawns one serve coroutine per connection. serve
 * and snapshot meet in the shared SelfTestRecord. The slot's lock guards which test is current,
 * the record's lock guards the visitor's address, and a stop sets the hub's flag before it posts
 * the close to the acceptor's executor.
 */
#include "server/selftest.hpp"

#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "i18n.hpp"
#include "platform/adapters.hpp"
#include "session/crypto.hpp"
#include "text/text.hpp"
#include "util/hex.hpp"
#include "util/qr.hpp"

namespace hw::server::selftest {

const std::string_view kInvalidPage = "<!doctype html><meta charset=utf-8><body>Ungültiger Test-Link.";
const std::string_view kConfirmPage =
    "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width, initial-scale=1\">"
    "<body style=\"font-family:system-ui;text-align:center;padding:40px\"><div style=\"font-size:64px\">✓</div>"
    "<h2>Verbindung funktioniert</h2><p>Dieses Ger&auml;t erreicht den Laptop. Zur&uuml;ck zur Seite Verbindung.</p>";

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// bytes must be at most 16, the size of the buffer; the relay link uses all of it.
std::string random_hex(std::size_t bytes) {
  std::array<std::uint8_t, 16> b{};
  session::crypto::random_bytes(std::span<std::uint8_t>(b.data(), bytes));
  std::string out;
  util::hex_encode(std::span<const std::uint8_t>(b.data(), bytes), out);
  return out;
}

// The record is held by shared pointer because this coroutine runs detached and may go on after
// the test has left the slot.
asio::awaitable<void> serve(std::shared_ptr<SelfTestRecord> record, tcp::socket socket) {
  beast::error_code pec;
  const auto remote = socket.remote_endpoint(pec);
  const std::string peer = pec ? std::string() : remote.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  // Lives across requests, since one read may already bring bytes of the connection's next
  // request.
  beast::flat_buffer buffer;
  for (;;) {
    // Renewed in each round, so the 15 seconds cover waiting for a request, reading it and writing
    // its answer. A connection idle for longer ends with a read error.
    stream.expires_after(std::chrono::seconds(15));
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(8 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    if (ec) co_return;
    const auto& req = parser.get();
    const std::string_view target = req.target();
    const std::string_view path = target.substr(0, target.find('?'));
    constexpr std::string_view prefix = "/selftest/";
    http::response<http::string_body> res{http::status::not_found, req.version()};
    // Exactly one non-empty segment must follow the prefix: /selftest/ and /selftest/a/b keep the
    // 404 set above.
    if (path.starts_with(prefix) && path.size() > prefix.size() && path.find('/', prefix.size()) == std::string_view::npos) {
      if (req.method() != http::verb::get) {
        res.result(http::status::method_not_allowed);
        res.set(http::field::allow, "GET");
      } else {
        res.result(http::status::ok);
        res.set(http::field::content_type, "text/html; charset=utf-8");
        // A wrong nonce is answered with 200 as well, but with the other page, and leaves the
        // record untouched.
        if (path.substr(prefix.size()) == record->nonce) {
          record->seen = true;
          {
            std::lock_guard lock(record->m);
            record->from = peer;
          }
          res.body() = std::string(kConfirmPage);
        } else {
          res.body() = std::string(kInvalidPage);
        }
      }
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
    if (wec || !res.keep_alive()) co_return;
  }
}

}  // namespace

struct ServerStop::Hub {
  std::shared_ptr<tcp::acceptor> acceptor;
  std::atomic<bool> stopped{false};
};

void ServerStop::stop() {
  // A moved-from switch has no hub, and the exchange lets one caller alone post the close, so the
  // destructor after an explicit stop does nothing more.
  if (!hub_ || hub_->stopped.exchange(true)) return;
  // The acceptor lives on its strand: closing it there ends the pending accept.
  auto acc = hub_->acceptor;
  // The lambda's copy of the pointer keeps the acceptor alive until the posted close has run.
  asio::post(acc->get_executor(), [acc] {
    beast::error_code ignored;
    acc->close(ignored);
  });
}

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<ServerStop::Hub> hub, std::shared_ptr<SelfTestRecord> record) {
  auto acc = hub->acceptor;
  for (;;) {
    auto [ec, socket] = co_await acc->async_accept(asio::make_strand(acc->get_executor()), tuple_awaitable);
    // Tested before ec: closing the acceptor completes the pending accept with an error, which the
    // next line would otherwise answer with another accept.
    if (hub->stopped || !acc->is_open()) co_return;
    if (ec) continue;
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve(record, std::move(socket)), asio::detached);
  }
}

void take_out(ReachabilitySlot& slot) {
  std::optional<ReachabilityTest> old;
  {
    std::lock_guard lock(slot.m);
    old.swap(slot.test);
  }
  if (old && old->stop) old->stop->stop();
}

void put_in(ReachabilitySlot& slot, ReachabilityTest test) {
  // Declared outside the locked block so that its destructor, which stops a local server, runs
  // after the unlock. It is filled when two starts overlap: both emptied the slot, and the later
  // put_in ends the earlier one's test.
  std::optional<ReachabilityTest> dropped;
  {
    std::lock_guard lock(slot.m);
    dropped.swap(slot.test);
    slot.test = std::move(test);
  }
  // Whatever held the slot meanwhile stops outside the lock.
}

}  // namespace

Result<StartAnswer> reachability_start(ReachabilitySlot& slot, const asio::any_io_executor& ex,
                                       const std::optional<std::string>& relay_url, Bind bind) {
  // The old server's close is only posted, so its port may still be taken when the scan below
  // begins; the scan then moves on to the next port.
  take_out(slot);
  auto record = std::make_shared<SelfTestRecord>();
  record->nonce = random_hex(4);

  if (relay_url) {
    std::string base(text::trim(*relay_url));
    while (base.ends_with('/')) base.pop_back();
    // The relay link carries a random value of its own; record->nonce is what the local server
    // compares.
    const std::string url = base + "/selftest/" + random_hex(16);
    ReachabilityTest t{std::nullopt, url, url + "/status", record};
    put_in(slot, std::move(t));
    return StartAnswer{url, util::qr_svg(url)};
  }

  const auto address = bind.loopback ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any();
  std::shared_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  // Counted in 32 bits so that the sum cannot wrap: from 65534 the loop tries 65534 and 65535,
  // then ends.
  for (std::uint32_t p = bind.first_port; p < std::uint32_t(bind.first_port) + kPortCount && p <= 65535; ++p) {
    auto a = std::make_shared<tcp::acceptor>(asio::make_strand(ex));
    beast::error_code ec;
    a->open(tcp::v4(), ec);
    if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a->bind(tcp::endpoint(address, static_cast<std::uint16_t>(p)), ec);
    if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    acceptor = std::move(a);
    // Read back from the socket, because with first_port 0 the system picks the port.
    port = acceptor->local_endpoint().port();
    break;
  }
  if (!acceptor)
    return fail(invalid_tr("Kein Port aus 8712–8715 frei", "No free port in 8712–8715"));

  const std::string host = platform::pick_lan_ip().value_or("127.0.0.1");
  const std::string url = fmt::format("http://{}:{}/selftest/{}", host, port, record->nonce);
  auto hub = std::make_shared<ServerStop::Hub>();
  hub->acceptor = acceptor;
  asio::co_spawn(acceptor->get_executor(), accept_loop(hub, record), asio::detached);
  ReachabilityTest t{ServerStop(hub), url, std::nullopt, record};
  put_in(slot, std::move(t));
  return StartAnswer{url, util::qr_svg(url)};
}

Snapshot snapshot(ReachabilitySlot& slot) {
  std::lock_guard lock(slot.m);
  Snapshot s;
  if (!slot.test) return s;
  const auto& t = *slot.test;
  s.running = true;
  s.url = t.url;
  s.seen = t.record->seen;
  // No server here notices a relay visit, so the caller gets the address to ask and the record to
  // mark. Once seen is set, later snapshots skip this branch.
  if (t.status_url && !s.seen) {
    s.ask_relay = t.status_url;
    s.record = t.record;
    return s;
  }
  // Taken while slot.m is held; code that needs both locks must keep this order to avoid a
  // deadlock.
  std::lock_guard rlock(t.record->m);
  s.from = t.record->from;
  return s;
}

void reachability_stop(ReachabilitySlot& slot) { take_out(slot); }

}  // namespace hw::server::selftest
