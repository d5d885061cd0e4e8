// Answer -> answer_ack through the relay, beside the local route: N phones
// (default 300) join and answer at once, once through the participant server on
// loopback and once through the test relay (TLS on loopback, sealed payloads),
// each against the real engine and store writer on a file database. The relay
// hop's own share is measured beside them: the same phones through the same relay
// to a bare host that answers every message at once with a ready sealed reply
// (no engine, no writer, no opening or sealing on the host). Prints the
// latencies, the ratios relay / local and hop / relay, what the relay route adds
// beyond its hop beside the local route, the processor time each route's answers
// took (phones, relay and host alike), and the bytes per answer on
// the host's relay connection. The routes take turns over several rounds (default 15):
// one burst lasts some 100 ms, and a single round's ratio moves with whatever else runs
// (0.7 to 2.0 in rounds one after the other), so that a median of three lands far apart.
// The relay route is set against the local route plus the hop alone round by round,
// each against what ran beside it, and the median of those rounds' ratios is the
// figure; the other ratios are taken of each route's median.
//
// HW_BENCH_HOST names the processors of the host's side (engine, store writer, the
// participant server or the relay client, and the bare host of the hop), HW_BENCH_PHONES
// those of the phones and the test relay, which are other machines; unset, all share
// the processors the bench runs on.
//
//   [HW_BENCH_HOST=cpus HW_BENCH_PHONES=cpus] bench_relay [phones] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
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
#include "cpus.hpp"
#include "smoke.hpp"
#include "live/store_writer.hpp"
#include "live_session.hpp"
#include "phones.hpp"
#include "rt/blocking.hpp"
#include "rt/io_threads.hpp"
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

// Where the host's threads run: set by main() from HW_BENCH_HOST, none when unset.
std::optional<cpu_set_t> host_cpus;
const cpu_set_t* on(const std::optional<cpu_set_t>& cpus) { return cpus ? &*cpus : nullptr; }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One running session: engine, store writer, file database, on the session manager's
// threads: the engine and the server on its two I/O threads, the relay client on one of
// its own, the writer on a thread of its own that leaves the acknowledgements to the I/O
// threads and the sync of its log to another.
struct Session {
  explicit Session(const fs::path& file) : live(hw::bench::open_live_session(file, "numeric", kCode)) {
    auto [writes, to_writer] = hw::rt::Queue<StoreWrite>::make(writer_pool.get_executor(), kStoreWriteCapacity);
    writer.emplace(live.store, live.sq_rows, hw::live::ParticipantRows{}, live.session, std::move(to_writer));
    writer->settle_on(pool.get_executor());
    writer->sync_on(sync_pool.get_executor());
    written = asio::co_spawn(writer_pool, writer->run(), asio::use_future);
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
  hw::rt::IoThreads pool{2};
  hw::rt::IoThreads relay_io{1};
  asio::thread_pool sync_pool{1};
  asio::thread_pool writer_pool{1};
  std::optional<hw::live::StoreWriter> writer;
  std::future<void> written;
  EngineSender engine;
  EngineOutSender events;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  double cpu_ms = 0;  // processor time of the whole process while the answers were on their way
};
Figures figures(const std::vector<double>& acks, double cpu_ms) {
  return {pct(acks, 0.5), pct(acks, 0.99), pct(acks, 1.0), cpu_ms};
}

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
  std::optional<Session> host;
  {
    hw::bench::ThreadOnCpus here(on(host_cpus));
    host.emplace(dir / "local.db");
  }
  Session& s = *host;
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
  asio::thread_pool phones_pool(2);  // started on the phones' processors, where main() runs
  std::vector<std::unique_ptr<LocalPhone>> phones;
  for (int i = 0; i < n; ++i) phones.push_back(std::make_unique<LocalPhone>(asio::make_strand(phones_pool)));
  phase(phones, [port](LocalPhone& p, int i) -> asio::awaitable<void> {
    co_await connect_local(p.ws, port);
    std::string join = join_frame(fmt::format("bench-local-{:06}-abcdefghijklmnop", i));
    co_await p.ws.async_write(asio::buffer(join), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "state");
  });
  const double cpu0 = hw::bench::process_cpu_ms();
  phase(phones, [](LocalPhone& p, int i) -> asio::awaitable<void> {
    std::string answer = answer_frame(i);
    const auto t0 = Clock::now();
    co_await p.ws.async_write(asio::buffer(answer), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "answer_ack");
    p.ack_ms = ms_since(t0);
  });
  const double cpu = hw::bench::process_cpu_ms() - cpu0;
  std::vector<double> acks;
  for (auto& p : phones) acks.push_back(p->ack_ms);
  close_all(phones);
  phones_pool.join();
  const std::int64_t stored = s.end();
  started->stop.stop();
  fmt::print("  local: answers in the database {} of {}\n", stored, n);
  return figures(acks, cpu);
}

// ---- the relay route ----------------------------------------------------------

struct RelayPhone {
  RelayPhone(const asio::any_io_executor& ex, ssl::context& tls) : ws(ex, tls) {}
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer buf;
  double ack_ms = 0;
};

// The relay hop's reference host: every participant message is answered at once
// with a ready sealed reply, a state for a peer's first message and an answer_ack
// after that; nothing is opened, checked, stored or sealed anew.
asio::awaitable<void> bare_host(std::shared_ptr<relay::RelaySocket> sock, crypto::Key key) {
  const std::string state = crypto::seal_text(key, R"({"v":2,"t":"state","d":{}})", "");
  const std::string ack = crypto::seal_text(key, R"({"v":2,"t":"answer_ack","d":{"submit_id":"s"}})", "");
  std::unordered_set<std::string> joined;
  for (;;) {
    auto in = co_await sock->read();
    if (in.kind != relay::RelaySocket::Kind::text) co_return;
    auto frame = relay::read_frame(in.data);
    if (!frame || frame->t != "msg") continue;
    auto pm = relay::read_peer_msg(frame->d);
    if (!pm) continue;
    const bool first = joined.insert(pm->from).second;
    std::string out = relay::frame_text("msg", {{"payload", first ? state : ack}, {"to", pm->from}});
    if (co_await sock->write_text(std::move(out))) co_return;
  }
}

// Through the relay to the real host (engine, writer, the relay client), or to the
// bare host when `bare`.
Figures measure_relay(int n, const fs::path& dir, double& bytes_per_answer, bool bare) {
  const hw::test::TestCa ca = hw::test::TestCa::make(dir / "ca", {"localhost"}, {"127.0.0.1"});
  hw::session::relay::set_trust_roots(ca.ca_file);
  hw::test::TestRelay relay(hw::test::TestRelayOptions{}, &ca);
  relay.start();
  std::optional<Session> s;
  std::optional<asio::thread_pool> bare_pool;
  {
    hw::bench::ThreadOnCpus here(on(host_cpus));
    if (bare) bare_pool.emplace(1);
    else s.emplace(dir / "relay.db");
  }
  const asio::any_io_executor host_ex = bare ? asio::any_io_executor(bare_pool->get_executor()) : s->relay_io.get_executor();
  const crypto::Key key = crypto::random_key();
  const std::string token = "bench-host-token";
  auto conn = asio::co_spawn(host_ex, relay::handshake(host_ex, relay.host_url(), kCode, token, 180), asio::use_future)
                  .get();
  if (!conn) die("handshake", conn.error().written());
  std::optional<relay::RelayHandle> handle;
  std::shared_ptr<relay::RelaySocket> bare_socket;
  std::future<void> bare_done;
  if (bare) {
    bare_socket = conn->socket;
    bare_done = asio::co_spawn(bare_socket->executor(), bare_host(bare_socket, key), asio::use_future);
  } else {
    relay::RelayConfig cfg;
    cfg.url = relay.host_url();
    cfg.room = kCode;
    cfg.host_token = token;
    cfg.key = key;
    cfg.media_dir = dir / "media";
    cfg.engine = s->engine;
    cfg.events = s->events;
    cfg.blocking = hw::rt::blocking_pool().get_executor();
    handle.emplace(relay::start(std::move(cfg), std::move(*conn)));
  }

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
  const double cpu0 = hw::bench::process_cpu_ms();
  phase(phones, [&](RelayPhone& p, int i) -> asio::awaitable<void> {
    std::string answer = sealed(answer_frame(i));
    const auto t0 = Clock::now();
    co_await p.ws.async_write(asio::buffer(answer), tuple_awaitable);
    co_await read_until(p.ws, p.buf, "answer_ack", &open);
    p.ack_ms = ms_since(t0);
  });
  const double cpu = hw::bench::process_cpu_ms() - cpu0;
  bytes_per_answer = static_cast<double>(relay.host_bytes() - bytes_before) / n;
  std::vector<double> acks;
  for (auto& p : phones) acks.push_back(p->ack_ms);
  close_all(phones);
  phones_pool.join();
  if (bare) {
    asio::post(bare_socket->executor(), [bare_socket] { bare_socket->drop(); });
    bare_done.get();
    bare_pool->join();
    return figures(acks, cpu);
  }
  const std::int64_t stored = s->end();
  handle->stop();
  while (!handle->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fmt::print("  relay: answers in the database {} of {}\n", stored, n);
  return figures(acks, cpu);
}

void row(std::string_view name, const Figures& f) {
  fmt::print("  {:<16} ack p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms, processor {:6.1f} ms\n", name, f.p50, f.p99, f.max,
             f.cpu_ms);
}

}  // namespace

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : hw::bench::sized(300, 20);
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : hw::bench::sized(15, 1);
  const char* host_env = std::getenv("HW_BENCH_HOST");
  const char* phones_env = std::getenv("HW_BENCH_PHONES");
  if ((host_env != nullptr) != (phones_env != nullptr)) die("processors", "HW_BENCH_HOST and HW_BENCH_PHONES go together");
  if (host_env != nullptr) {
    host_cpus = hw::bench::cpu_set_of(hw::bench::parse_cpus(host_env));
    const cpu_set_t phones = hw::bench::cpu_set_of(hw::bench::parse_cpus(phones_env));
    // This thread stays with the phones: the threads it starts are theirs unless moved.
    if (::sched_setaffinity(0, sizeof phones, &phones) != 0) die("processors", "cannot move to HW_BENCH_PHONES");
    fmt::print("relay: the host's side on processors {}, the phones and the test relay on {}\n", host_env, phones_env);
  }
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-relay-{}", std::random_device{}());
  fs::create_directories(dir);
  fmt::print("relay: {} phones answer at once, answer -> answer_ack, file database, {} rounds\n", n, rounds);
  double bytes = 0, bare_bytes = 0;
  std::vector<Figures> locals, relays, hops;
  for (int r = 0; r < rounds; ++r) {
    const fs::path round_dir = dir / std::to_string(r);
    fs::create_directories(round_dir);
    locals.push_back(measure_local(n, round_dir));
    relays.push_back(measure_relay(n, round_dir, bytes, false));
    hops.push_back(measure_relay(n, round_dir / "bare", bare_bytes, true));
    row(fmt::format("round {} local", r + 1), locals.back());
    row(fmt::format("round {} relay", r + 1), relays.back());
    row(fmt::format("round {} hop", r + 1), hops.back());
  }
  // Each round's relay route against the local route and the hop of that same round.
  std::vector<double> route_p50, route_p99, route_cpu;
  for (int r = 0; r < rounds; ++r) {
    route_p50.push_back(relays[r].p50 / (locals[r].p50 + hops[r].p50));
    route_p99.push_back(relays[r].p99 / (locals[r].p99 + hops[r].p99));
    route_cpu.push_back(relays[r].cpu_ms / (locals[r].cpu_ms + hops[r].cpu_ms));
    fmt::print("  round {} relay / (local + hop)  ack p50 {:5.2f}x  p99 {:5.2f}x\n", r + 1, route_p50.back(),
               route_p99.back());
  }
  auto medians = [](const std::vector<Figures>& fs) {
    std::vector<double> p50, p99, max, cpu;
    for (const auto& f : fs) {
      p50.push_back(f.p50);
      p99.push_back(f.p99);
      max.push_back(f.max);
      cpu.push_back(f.cpu_ms);
    }
    return Figures{median(p50), median(p99), median(max), median(cpu)};
  };
  const Figures local = medians(locals);
  const Figures relayed = medians(relays);
  const Figures hop = medians(hops);
  row("local route", local);
  row("through relay", relayed);
  row("relay hop alone", hop);
  fmt::print("  relay / local  ack p50 {:5.2f}x  p99 {:5.2f}x (medians over the rounds)\n", relayed.p50 / local.p50,
             relayed.p99 / local.p99);
  fmt::print("  the hop's share of the relay route: p50 {:4.0f} %  p99 {:4.0f} %\n", 100 * hop.p50 / relayed.p50,
             100 * hop.p99 / relayed.p99);
  fmt::print("  the relay route beyond its hop / the local route: p50 {:5.2f}x  p99 {:5.2f}x\n",
             (relayed.p50 - hop.p50) / local.p50, (relayed.p99 - hop.p99) / local.p99);
  fmt::print("  relay / (local + hop alone), median of the rounds' ratios: ack p50 {:5.2f}x  p99 {:5.2f}x\n",
             median(route_p50), median(route_p99));
  // Tells a route that costs more apart from one that only waits for processors it shares.
  fmt::print("  processor time of the answers, relay / (local + hop alone), median of the rounds: {:5.2f}x\n",
             median(route_cpu));
  fmt::print("  the same of the routes' medians: ack p50 {:5.2f}x  p99 {:5.2f}x\n",
             relayed.p50 / (local.p50 + hop.p50), relayed.p99 / (local.p99 + hop.p99));
  fmt::print("  bytes per answer on the host's relay connection (answer in + ack out, text frames): {:.0f}\n", bytes);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
