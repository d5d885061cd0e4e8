// Answer -> answer_ack through the relay, beside the local route: N phones
// (default 300) join and answer at once, once through the participant server on
// loopback and once through the test relay (TLS on loopback, sealed payloads),
// each against the real engine and store writer on a file database. Prints the
// latencies, the ratio relay / local, and the bytes per answer on the host's
// relay connection. The two routes take turns over several rounds and the
// ratio is taken of the medians: one burst lasts some 100 ms, and on a busy
// machine a single round's ratio moves with whatever else runs.
//
//   bench_relay [phones] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "../tests/session/relay/service/test_relay.hpp"
#include "live/store_writer.hpp"
#include "live_session.hpp"
#include "phones.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"
#include "session/relay/http.hpp"
#include "session/relay/relay.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace hw::session;
using namespace hw::bench::phones;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One running session: engine, store writer, file database.
struct Session {
  explicit Session(const fs::path& file) : live(hw::bench::open_live_session(file, "numeric", kCode)) {
    auto [writes, to_writer] = hw::rt::Queue<StoreWrite>::make(blocking.get_executor(), kStoreWriteCapacity);
    writer.emplace(live.store, live.sq_rows, hw::live::ParticipantRows{}, live.session, std::move(to_writer));
    written = asio::co_spawn(blocking, writer->run(), asio::use_future);
    SessionState state = hw::bench::open_question_state(kCode, "numeric");
    std::tie(engine, events) = start_engine(pool.get_executor(), std::move(state), std::move(writes));
  }
  std::int64_t end() {
    EngineMsg m{EngineMsg::End{}};
    engine.try_send(std::move(m));
    engine = {};
    events = {};
    written.get();
    auto n = live.store->with_lock(
        [&](hw::store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
    return n && *n ? **n : 0;
  }
  hw::bench::LiveSession live;
  asio::thread_pool pool{3};
  asio::thread_pool blocking{2};
  std::optional<hw::live::StoreWriter> writer;
  std::future<void> written;
  EngineSender engine;
  EngineOutSender events;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
};
Figures figures(const std::vector<double>& acks) { return {pct(acks, 0.5), pct(acks, 0.99), pct(acks, 1.0)}; }

// ---- the local route ----------------------------------------------------------

struct LocalPhone {
  explicit LocalPhone(const asio::any_io_executor& ex) : ws(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buf;
  double ack_ms = 0;
};

using Opener = std::function<std::string(std::string)>;

asio::awaitable<std::string> read_until(auto& ws, beast::flat_buffer& buf, std::string_view tag,
                                        const Opener* open = nullptr) {
  for (;;) {
    buf.clear();
    auto [ec, n] = co_await ws.async_read(buf, tuple_awaitable);
    if (ec) die("read", ec.message());
    std::string text = beast::buffers_to_string(buf.data());
    if (open) text = (*open)(std::move(text));
    if (text.find("\"t\":\"" + std::string(tag) + "\"") != std::string::npos) co_return text;
  }
}

Figures measure_local(int n, const fs::path& dir) {
  Session s(dir / "local.db");
  hw::server::Config c;
  c.code = kCode;
  c.media_dir = dir / "media";
  c.join_mode = "anonymous";
  c.engine = s.engine;
  c.events = s.events;
  c.first_port = 0;
  c.max_connections = static_cast<std::uint64_t>(n);
  auto started = hw::server::start(s.pool.get_executor(), std::move(c));
  if (!started) die("server", started.error().message());
  const std::uint16_t port = started->port;
  asio::thread_pool phones_pool(2);
  std::vector<std::unique_ptr<LocalPhone>> phones;
  for (int i = 0; i < n; ++i) phones.push_back(std::make_unique<LocalPhone>(asio::make_strand(phones_pool)));
  phase(phones, [port](LocalPhone& p, int i) -> asio::awaitable<void> {
    co_await connect_local(p.ws, port);
    std::string join = join_frame(fmt::format("bench-local-{:06}-abcdefghijklmnop", i));
    co_await p.ws.async_write(asio::buffer(join), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "state");
  });
  phase(phones, [](LocalPhone& p, int i) -> asio::awaitable<void> {
    std::string answer = answer_frame(i);
    const auto t0 = Clock::now();
    co_await p.ws.async_write(asio::buffer(answer), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "answer_ack");
    p.ack_ms = ms_since(t0);
  });
  std::vector<double> acks;
  for (auto& p : phones) acks.push_back(p->ack_ms);
  close_all(phones);
  phones_pool.join();
  const std::int64_t stored = s.end();
  started->stop.stop();
  fmt::print("  local: answers in the database {} of {}\n", stored, n);
  return figures(acks);
}

// ---- the relay route ----------------------------------------------------------

struct RelayPhone {
  RelayPhone(const asio::any_io_executor& ex, ssl::context& tls) : ws(ex, tls) {}
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer buf;
  double ack_ms = 0;
};

Figures measure_relay(int n, const fs::path& dir, double& bytes_per_answer) {
  const hw::test::TestCa ca = hw::test::TestCa::make(dir / "ca", {"localhost"}, {"127.0.0.1"});
  hw::session::relay::set_trust_roots(ca.ca_file);
  hw::test::TestRelay relay(hw::test::TestRelayOptions{}, &ca);
  relay.start();
  Session s(dir / "relay.db");
  const crypto::Key key = crypto::random_key();
  const std::string token = "bench-host-token";
  auto conn = asio::co_spawn(s.pool, relay::handshake(s.pool.get_executor(), relay.host_url(), kCode, token, 180),
                             asio::use_future)
                  .get();
  if (!conn) die("handshake", conn.error().written());
  relay::RelayConfig cfg;
  cfg.url = relay.host_url();
  cfg.room = kCode;
  cfg.host_token = token;
  cfg.key = key;
  cfg.media_dir = dir / "media";
  cfg.engine = s.engine;
  cfg.events = s.events;
  cfg.blocking = s.blocking.get_executor();
  relay::RelayHandle handle = relay::start(std::move(cfg), std::move(*conn));

  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_peer);
  tls.load_verify_file(ca.ca_file.string());
  asio::thread_pool phones_pool(2);
  std::vector<std::unique_ptr<RelayPhone>> phones;
  for (int i = 0; i < n; ++i) phones.push_back(std::make_unique<RelayPhone>(asio::make_strand(phones_pool), tls));
  const std::uint16_t port = relay.port();
  const Opener open = [&key](std::string frame) {
    auto f = json::parse(frame, nullptr, false);
    if (!f.is_object() || f.value("t", "") != "msg") return frame;
    auto plain = crypto::open_text(key, f["d"].value("payload", ""), "");
    return plain ? std::string(plain->begin(), plain->end()) : std::string();
  };
  auto sealed = [&key](const std::string& message) {
    return json{{"v", 2}, {"t", "msg"}, {"d", {{"payload", crypto::seal_text(key, message, "")}}}}.dump();
  };
  phase(phones, [&](RelayPhone& p, int i) -> asio::awaitable<void> {
    auto [ec] = co_await beast::get_lowest_layer(p.ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple_awaitable);
    if (ec) die("connect", ec.message());
    SSL_set_tlsext_host_name(p.ws.next_layer().native_handle(), "localhost");
    auto [tec] = co_await p.ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (tec) die("tls", tec.message());
    auto [hec] = co_await p.ws.async_handshake("localhost", "/relay", tuple_awaitable);
    if (hec) die("handshake", hec.message());
    p.ws.text(true);
    std::string hello = json{{"v", 2}, {"t", "hello"}, {"d", {{"role", "participant"}, {"room", kCode}, {"c", "b"}}}}.dump();
    co_await p.ws.async_write(asio::buffer(hello), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "hello_ok");
    std::string join = sealed(join_frame(fmt::format("bench-relay-{:06}-abcdefghijklmnop", i)));
    co_await p.ws.async_write(asio::buffer(join), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "state", &open);
  });
  const std::uint64_t bytes_before = relay.host_bytes();
  phase(phones, [&](RelayPhone& p, int i) -> asio::awaitable<void> {
    std::string answer = sealed(answer_frame(i));
    const auto t0 = Clock::now();
    co_await p.ws.async_write(asio::buffer(answer), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "answer_ack", &open);
    p.ack_ms = ms_since(t0);
  });
  bytes_per_answer = static_cast<double>(relay.host_bytes() - bytes_before) / n;
  std::vector<double> acks;
  for (auto& p : phones) acks.push_back(p->ack_ms);
  close_all(phones);
  phones_pool.join();
  const std::int64_t stored = s.end();
  handle.stop();
  while (!handle.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fmt::print("  relay: answers in the database {} of {}\n", stored, n);
  return figures(acks);
}

void row(std::string_view name, const Figures& f) {
  fmt::print("  {:<16} ack p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms\n", name, f.p50, f.p99, f.max);
}

}  // namespace

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-relay-{}", std::random_device{}());
  fs::create_directories(dir);
  fmt::print("relay: {} phones answer at once, answer -> answer_ack, file database, {} rounds\n", n, rounds);
  double bytes = 0;
  std::vector<Figures> locals, relays;
  for (int r = 0; r < rounds; ++r) {
    const fs::path round_dir = dir / std::to_string(r);
    fs::create_directories(round_dir);
    locals.push_back(measure_local(n, round_dir));
    relays.push_back(measure_relay(n, round_dir, bytes));
    row(fmt::format("round {} local", r + 1), locals.back());
    row(fmt::format("round {} relay", r + 1), relays.back());
  }
  auto medians = [](const std::vector<Figures>& fs) {
    std::vector<double> p50, p99, max;
    for (const auto& f : fs) {
      p50.push_back(f.p50);
      p99.push_back(f.p99);
      max.push_back(f.max);
    }
    return Figures{median(p50), median(p99), median(max)};
  };
  const Figures local = medians(locals);
  const Figures relayed = medians(relays);
  row("local route", local);
  row("through relay", relayed);
  fmt::print("  relay / local  ack p50 {:5.2f}x  p99 {:5.2f}x (medians over the rounds)\n", relayed.p50 / local.p50,
             relayed.p99 / local.p99);
  fmt::print("  bytes per answer on the host's relay connection (answer in + ack out, text frames): {:.0f}\n", bytes);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
