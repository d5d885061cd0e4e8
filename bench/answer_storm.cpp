// A lecture hall answering at once, over loopback: N phones (default 1,000)
// connect, join, receive the open question with their state, answer and wait for
// answer_ack, against the participant server with the real engine and store
// writer on a file database. The same clients, with the same frames, then run
// against two references measured in the same run: a bare Beast WebSocket echo
// (what this machine's loopback and Beast allow) and a Node `ws` server doing
// join/answer/ack (bench/ref). The phones run in a child process, so the resident
// memory measured is the server's alone.
//
//   bench_answer_storm [devices]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>

#include "live/store_writer.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"
#include "store/core/store.hpp"
#include "live_session.hpp"
#include "phones.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace hw::session;
using namespace hw::bench::phones;

namespace {

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// ---- The phones (child process) -----------------------------------------------

struct Phone {
  explicit Phone(const asio::any_io_executor& ex) : ws(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buf;
  std::string id;
  double join_ms = -1;
  double ack_ms = -1;
};

asio::awaitable<bool> next_reply(Phone& p) {
  for (;;) {
    p.buf.clear();
    auto [ec, n] = co_await p.ws.async_read(p.buf, tuple_awaitable);
    if (ec) co_return false;
    const std::string text = beast::buffers_to_string(p.buf.data());
    if (text.find("\"t\":\"ping\"") == std::string::npos) co_return true;
  }
}

asio::awaitable<void> join_phone(Phone& p) {
  std::string frame = join_frame(p.id);
  const auto t0 = Clock::now();
  auto [ec, n] = co_await p.ws.async_write(asio::buffer(frame), tuple_awaitable);
  if (ec || !co_await next_reply(p)) die("join", ec ? ec.message() : "no state");
  p.join_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

asio::awaitable<void> answer_phone(Phone& p, int i) {
  std::string frame = answer_frame(i);
  const auto t0 = Clock::now();
  auto [ec, n] = co_await p.ws.async_write(asio::buffer(frame), tuple_awaitable);
  if (ec || !co_await next_reply(p)) die("answer", ec ? ec.message() : "no ack");
  p.ack_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int client_main(std::uint16_t port, int devices) {
  asio::thread_pool pool(2);
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < devices; ++i) {
    phones.push_back(std::make_unique<Phone>(asio::make_strand(pool)));
    phones.back()->id = fmt::format("bench-phone-{:06}-abcdefghijklmnop", i);
  }
  phase(phones, [port](Phone& p, int) { return connect_local(p.ws, port); });
  const double join_s = phase(phones, [](Phone& p, int) { return join_phone(p); });
  const double answer_s = phase(phones, [](Phone& p, int i) { return answer_phone(p, i); });
  std::vector<double> joins, acks;
  for (auto& p : phones) {
    joins.push_back(p->join_ms);
    acks.push_back(p->ack_ms);
  }
  fmt::print("{} {} {} {} {} {} {} {}\n", pct(joins, 0.5), pct(joins, 0.99), pct(joins, 1.0), pct(acks, 0.5),
             pct(acks, 0.99), pct(acks, 1.0), devices / answer_s, join_s);
  close_all(phones);
  pool.join();
  return 0;
}

// ---- Measuring a target -------------------------------------------------------

struct Figures {
  double join_p50 = 0, join_p99 = 0, join_max = 0, ack_p50 = 0, ack_p99 = 0, ack_max = 0, acks_per_s = 0, join_s = 0;
  double rss_per_device = 0;  // bytes
};

// Runs the phones against `port` in a child process; samples this process's
// resident memory meanwhile when `sample` is set.
Figures run_phones(std::uint16_t port, int devices, bool sample) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const double base = resident_bytes();
  std::atomic<bool> running{true};
  std::atomic<double> peak{base};
  std::thread sampler([&] {
    while (running && sample) {
      const double r = resident_bytes();
      if (r > peak) peak = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  FILE* child = ::popen(fmt::format("{} --phones {} {}", exe, port, devices).c_str(), "r");
  if (child == nullptr) die("phones", "cannot start");
  Figures f;
  if (std::fscanf(child, "%lf %lf %lf %lf %lf %lf %lf %lf", &f.join_p50, &f.join_p99, &f.join_max, &f.ack_p50,
                  &f.ack_p99, &f.ack_max, &f.acks_per_s, &f.join_s) != 8)
    die("phones", "no figures");
  running = false;
  sampler.join();
  if (::pclose(child) != 0) die("phones", "failed");
  f.rss_per_device = (peak - base) / devices;
  return f;
}

// The bare reference: every frame is sent back as it came.
asio::awaitable<void> echo_session(tcp::socket s) {
  websocket::stream<beast::tcp_stream> ws(std::move(s));
  auto [aec] = co_await ws.async_accept(tuple_awaitable);
  if (aec) co_return;
  beast::flat_buffer buf;
  for (;;) {
    buf.clear();
    auto [ec, n] = co_await ws.async_read(buf, tuple_awaitable);
    if (ec) co_return;
    ws.text(ws.got_text());
    auto [wec, wn] = co_await ws.async_write(buf.data(), tuple_awaitable);
    if (wec) co_return;
  }
}

asio::awaitable<void> echo_accept(tcp::acceptor& a) {
  for (;;) {
    auto [ec, s] = co_await a.async_accept(asio::make_strand(a.get_executor()), tuple_awaitable);
    if (ec) co_return;
    auto ex = s.get_executor();
    asio::co_spawn(ex, echo_session(std::move(s)), asio::detached);
  }
}

Figures measure_echo(int devices) {
  asio::thread_pool pool(3);
  tcp::acceptor a(pool, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  a.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(a.get_executor(), echo_accept(a), asio::detached);
  Figures f = run_phones(a.local_endpoint().port(), devices, true);
  asio::post(a.get_executor(), [&] { a.close(); });
  pool.join();
  return f;
}

Figures measure_node(int devices, const fs::path& ref_dir) {
  FILE* node = ::popen(fmt::format("cd '{}' && exec node server.js {}", ref_dir.string(), devices).c_str(), "r");
  if (node == nullptr) die("node", "cannot start");
  unsigned port = 0;
  if (std::fscanf(node, "port %u", &port) != 1) die("node", "no port (npm ci in bench/ref?)");
  Figures f = run_phones(static_cast<std::uint16_t>(port), devices, false);
  double rss = 0;
  if (std::fscanf(node, " rss %lf", &rss) != 1) die("node", "no memory figure");
  ::pclose(node);
  f.rss_per_device = rss / devices;
  return f;
}

Figures measure_server(int devices, const fs::path& dir) {
  auto live_session = hw::bench::open_live_session(dir / "storm.db", "numeric", "482915");
  std::shared_ptr<hw::store::Store> store = live_session.store;
  auto sq_rows = live_session.sq_rows;
  const std::int64_t session = live_session.session;

  asio::thread_pool pool(3);
  asio::thread_pool blocking(1);
  auto [writes, to_writer] = hw::rt::Queue<StoreWrite>::make(blocking.get_executor(), kStoreWriteCapacity);
  hw::live::StoreWriter writer(store, sq_rows, {}, session, std::move(to_writer));
  auto written = asio::co_spawn(blocking, writer.run(), asio::use_future);
  SessionState state = hw::bench::open_question_state(kCode, "numeric");
  auto [engine, events] = start_engine(pool.get_executor(), std::move(state), std::move(writes));

  hw::server::Config c;
  c.code = kCode;
  c.media_dir = dir / "media";
  c.join_mode = "anonymous";
  c.engine = engine;
  c.events = events;
  c.first_port = 0;
  c.max_connections = static_cast<std::uint64_t>(devices);  // the bench's cap only
  auto started = hw::server::start(pool.get_executor(), std::move(c));
  if (!started) die("server", started.error().message());
  Figures f = run_phones(started->port, devices, true);

  EngineMsg end{EngineMsg::End{}};
  engine.try_send(std::move(end));
  {
    hw::server::StopSwitch stop = std::move(started->stop);
    stop.stop();
    while (!stop.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  engine = {};
  events = {};
  written.get();
  auto n = store->with_lock([&](hw::store::Connection& conn) { return conn.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
  const std::int64_t stored = n && *n ? **n : 0;
  fmt::print("  answers in the database after the run: {} of {}\n", stored, devices);
  pool.join();
  blocking.join();
  return f;
}

void print_row(std::string_view name, const Figures& f) {
  fmt::print("  {:<18} join p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms | ack p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms | "
             "{:8.0f} acks/s | {:6.1f} KB/device\n",
             name, f.join_p50, f.join_p99, f.join_max, f.ack_p50, f.ack_p99, f.ack_max, f.acks_per_s,
             f.rss_per_device / 1024);
}

void print_ratio(std::string_view name, const Figures& f, const Figures& ref) {
  fmt::print("  server / {:<9} join p99 {:5.2f}x  ack p99 {:5.2f}x  acks/s {:5.2f}x  memory {:5.2f}x\n", name,
             f.join_p99 / ref.join_p99, f.ack_p99 / ref.ack_p99, f.acks_per_s / ref.acks_per_s,
             ref.rss_per_device > 0 ? f.rss_per_device / ref.rss_per_device : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--phones")
    return client_main(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]));
  const int devices = argc > 1 ? std::stoi(argv[1]) : 1000;
  const fs::path ref_dir = fs::path(__FILE__).parent_path() / "ref";
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-answers-{}", std::random_device{}());
  fs::create_directories(dir);

  fmt::print("answer storm: {} phones over loopback, join -> state with the question, answer -> answer_ack\n", devices);
  const Figures server = measure_server(devices, dir);
  const Figures echo = measure_echo(devices);
  const bool has_node = fs::exists(ref_dir / "node_modules" / "ws");
  Figures node;
  if (has_node) node = measure_node(devices, ref_dir);
  print_row("participant server", server);
  print_row("Beast echo", echo);
  if (has_node) print_row("Node ws", node);
  else fmt::print("  Node ws: skipped (run npm ci in bench/ref)\n");
  print_ratio("echo", server, echo);
  if (has_node) print_ratio("Node ws", server, node);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
