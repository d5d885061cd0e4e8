// Calls per second and p99 latency over the loopback bridge: a trivial synchronous
// command and `topics_tree` on the German sample database, beside a bare Beast HTTP
// echo served on the same machine by the same runtime (the ratio is what counts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include "app/resources.hpp"
#include "smoke.hpp"
#include "shell/headless.hpp"
#include "store/core/store.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 4;
// Length of one measurement in milliseconds. Each client thread in measure repeats its request for
// this long.
const auto kRun = std::chrono::milliseconds(hw::bench::sized(3000, 200));

// A bare echo: the body back, nothing checked.
asio::awaitable<void> echo_session(tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  // Outlives the loop because a read can take in bytes beyond the current message, and the next
  // read has to start from them.
  beast::flat_buffer buf;
  for (;;) {
    http::request<http::string_body> req;
    beast::error_code ec;
    co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
    // A client closing its connection also ends up here, so this is the normal end of a session.
    if (ec) co_return;
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(req.body());
    // Has to follow the body assignment, since it derives Content-Length from the body, and
    // Client::roundtrip finds the end of a reply by that header.
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// Holds the acceptor by reference across suspensions, so the caller must keep it alive while the
// loop runs.
asio::awaitable<void> echo_listen(tcp::acceptor& acc) {
  for (;;) {
    beast::error_code ec;
    // Several threads run the io_context, so each connection gets its own strand, which keeps its
    // handlers from running at the same time.
    tcp::socket s(asio::make_strand(acc.get_executor()));
    co_await acc.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Taken before the move below: arguments are evaluated in no fixed order, so s could already
    // be empty when asked for its executor.
    auto ex = s.get_executor();
    asio::co_spawn(ex, echo_session(std::move(s)), asio::detached);
  }
}

// One keep-alive client connection with plain sockets.
struct Client {
  int fd = -1;
  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back small segments and show up as latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Client() { close(fd); }
  // Sends the request and reads one reply; false on a status other than 200.
  bool roundtrip(const std::string& req, std::string& buf) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process. A partial send counts as failure too.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
    buf.clear();
    // Total reply size in bytes, headers included; npos until the blank line after the headers has
    // arrived.
    std::size_t need = std::string::npos;
    char tmp[65536];
    while (need == std::string::npos || buf.size() < need) {
      ssize_t n = recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      auto end = buf.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        auto cl = buf.find("Content-Length: ");
        // Tries the lowercase spelling when the first is absent or lies beyond the headers, where
        // it would be body text.
        if (cl == std::string::npos || cl > end) cl = buf.find("content-length: ");
        // Skips the 16 characters of the header name, colon and space; stoul stops at the first
        // non-digit. With the blank line at offset 100 and a length of 15, need is 100 + 4 + 15 =
        // 119.
        need = end + 4 + std::stoul(buf.substr(cl + 16));
      }
    }
    // "HTTP/1.1 " is nine characters long, so the status code starts at offset 9.
    return buf.compare(9, 3, "200") == 0;
  }
};

struct Figures {
  double calls_per_s = 0, p50_us = 0, p99_us = 0;
  long failures = 0;
};

Figures measure(int port, const std::string& request) {
  // One list per client, so the threads record without a lock; they are merged only after the
  // joins.
  std::vector<std::vector<double>> lat(kClients);
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  auto until = Clock::now() + kRun;
  auto start = Clock::now();
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      Client cl(port);
      std::string buf;
      while (Clock::now() < until) {
        auto t0 = Clock::now();
        if (!cl.roundtrip(request, buf)) ++failures;
        lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  // Uses the real elapsed time rather than kRun, because a call begun just before the deadline
  // finishes after it.
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.calls_per_s = static_cast<double>(all.size()) / secs;
  f.p50_us = all[all.size() / 2];
  // Position in the sorted list by integer division: with 1000 samples p99 is element 990 and p50
  // element 500.
  f.p99_us = all[all.size() * 99 / 100];
  f.failures = failures;
  return f;
}

// Builds the whole request once, so formatting stays outside the timed loop. HTTP/1.1 keeps the
// connection open by default, hence no Connection header.
std::string post(int port, const std::string& token, const std::string& command, const std::string& body) {
  return fmt::format(
      "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-HallWerk-Token: {}\r\nContent-Type: "
      "application/json\r\nContent-Length: {}\r\n\r\n{}",
      command, port, token, body.size(), body);
}

// Both ratios divide by ref: 20000 calls/s against 40000 prints 0.50x, while a p99 ratio above 1
// means slower than the echo.
void print(const char* what, const Figures& f, const Figures& ref) {
  std::printf("%-34s %9.0f calls/s  p50 %7.1f us  p99 %7.1f us  (%.2fx the echo's rate, p99 %.2fx)%s\n", what,
              f.calls_per_s, f.p50_us, f.p99_us, f.calls_per_s / ref.calls_per_s, f.p99_us / ref.p99_us,
              f.failures ? fmt::format("  {} FAILED", f.failures).c_str() : "");
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  auto res = hw::app::resource_dir();
  if (!res) {
    std::fprintf(stderr, "no resources: %s\n", res.error().message().c_str());
    return 1;
  }
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-bridge-{}", rd());
  fs::create_directories(dir);
  // The benchmark works on a copy, so whatever the commands write never reaches the shipped
  // sample.
  fs::copy_file(*res / "beispieldaten" / "hallwerk.db", dir / "hallwerk.db");
  auto store = hw::store::Store::open(dir / "hallwerk.db");
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  std::shared_ptr<hw::store::Store> shared(std::move(*store));
  hw::shell::CoreStates states;
  states.store = shared;
  auto shell = hw::shell::Headless::start(std::move(states));
  if (!shell) return 1;
  std::smatch m;
  // Kept in a named variable because the matches in m point into this string and are read
  // afterwards.
  std::string url = (*shell)->cockpit_url();
  std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))"));
  int port = std::stoi(m[1]);
  std::string token = m[2];

  asio::io_context echo_ioc;
  // Port 0 lets the system pick a free port, which is read back below.
  tcp::acceptor acc(echo_ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  int echo_port = acc.local_endpoint().port();
  // Spawned before the threads start, since run() returns at once when the context has no work.
  asio::co_spawn(echo_ioc, echo_listen(acc), asio::detached);
  std::vector<std::thread> echo_threads;
  for (int i = 0; i < 4; ++i) echo_threads.emplace_back([&] { echo_ioc.run(); });

  std::printf("loopback, %d keep-alive connections, %lld ms each; German sample database on file\n", kClients,
              static_cast<long long>(kRun.count()));
  const std::string body = R"({"locale":"de"})";
  // Carries the same body as ui_locale_set, so those two runs differ in the server's work and
  // headers, not in payload sent.
  auto echo = measure(echo_port, fmt::format("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                                             body.size(), body));
  auto trivial = measure(port, post(port, token, "ui_locale_set", body));
  auto tree = measure(port, post(port, token, "topics_tree", "{}"));
  print("bare Beast echo (reference)", echo, echo);
  print("ui_locale_set (synchronous)", trivial, echo);
  print("topics_tree (sample database)", tree, echo);

  // The accept loop is still waiting, so without this run() would not return and the joins would
  // hang.
  echo_ioc.stop();
  for (auto& t : echo_threads) t.join();
  // The shell and this function's store reference are let go before the directory holding the
  // database is removed.
  shell->reset();
  shared.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The exit status depends on the two bridge commands; failed echo calls appear only in the
  // printed line.
  return trivial.failures || tree.failures ? 1 : 0;
}
