// The local read API over real HTTP on a file database of 500,000 answers (the export
// benchmark's semester), the server started as the program starts it (runtime of four
// threads, the access record with a fresh key):
// - the answers as CSV (`/api/v1/antworten?format=csv`), beside the `sqlite3` shell
//   writing the export's answer query as CSV into a file in the same run;
// - 200 small requests sent at once (the index, and one session's row), their p50 and
//   p99 beside the same requests to a bare loopback HTTP server of four threads that
//   answers a fixed text, measured by the same client; an unknown address (answered
//   before the key check, no store) is our own server's floor, and each request sent
//   alone, one after another, gives its time without company.
//
//   bench_api [rounds] [--small]   (--small: the small requests only)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "api/api.hpp"
#include "api/einstellungen.hpp"
#include "export_seed.hpp"
#include "i18n.hpp"
#include "raw_sqlite.hpp"
#include "shell/install_id.hpp"

using namespace hw;
using namespace hw::bench;

namespace {

constexpr int kConcurrent = 200;

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A loopback port that is free now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Reply {
  int status = 0;
  std::size_t body_bytes = 0;
  std::size_t lines = 0;  // line feeds in the body
};

// One GET on its own connection, read to its end.
Reply get(std::uint16_t port, const std::string& target, const std::string& key) {
  Reply r;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + key + "\r\nConnection: close\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string head;
  bool in_body = false;
  // On the stack: a buffer on the heap, zeroed by each of the 200 new threads, cost
  // more than the requests themselves.
  char buf[1 << 16];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    std::string_view piece(buf, static_cast<std::size_t>(n));
    if (!in_body) {
      head.append(piece);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      if (head.size() > 12) r.status = std::atoi(head.c_str() + 9);
      piece = std::string_view(head).substr(end + 4);
      r.body_bytes += piece.size();
      r.lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
      continue;
    }
    r.body_bytes += piece.size();
    r.lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  }
  ::close(fd);
  return r;
}

// The sqlite3 shell writing the query's rows as CSV with a header into `out`.
double sqlite_shell_csv(const std::filesystem::path& db, const std::filesystem::path& out) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(126);
    ::execlp("sqlite3", "sqlite3", "-readonly", "-batch", "-cmd", ".timeout 10000", "-csv", "-header", db.c_str(),
             kAnswerQuery, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(fmt::format("sqlite3 shell failed (status {})", status));
  return ms_since(t0);
}

std::size_t lines_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A bare HTTP server: four threads accepting on one socket, each request answered with
// a fixed small body and the connection closed.
class BareServer {
 public:
  BareServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1024) != 0) die("bare server");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~BareServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    static const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    char buf[8192];
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      for (ssize_t n; req.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
        req.append(buf, static_cast<std::size_t>(n));
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
  int failed = 0;
  double server_us = 0;  // processor time per request outside the client's threads
  double first_p99 = 0;  // burst(): the uncounted first round's
};

double cpu_ms(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Spread spread_of(std::vector<double>& ms, int failed) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  return Spread{at(0.50), at(0.99), ms.back(), failed};
}

// `n` requests one after another.
Spread alone(std::uint16_t port, const std::string& target, const std::string& key, int n, int status) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (get(port, target, key).status != status) ++failed;
    ms.push_back(ms_since(t0));
  }
  return spread_of(ms, failed);
}

// Clients that wait for the end of a round asleep: std::barrier spins and yields first,
// and the clients done early took the processor from the server while it still
// answered the last requests of the round, the very ones its p99 is made of.
class SleepingBarrier {
 public:
  // `last` runs on the thread that arrives last, before any is released.
  explicit SleepingBarrier(int n, std::function<void()> last = {}) : n_(n), last_(std::move(last)) {}
  void arrive_and_wait() {
    std::unique_lock lock(m_);
    const std::uint64_t gen = generation_;
    if (++arrived_ == n_) {
      if (last_) last_();
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return generation_ != gen; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const int n_;
  const std::function<void()> last_;
  int arrived_ = 0;
  std::uint64_t generation_ = 0;
};

// `rounds` times 200 requests released together; the latency of each from its connect
// to the end of its answer. The client threads are made once: starting 200 threads
// for each round cost more than the requests. A first round before them is not counted
// (its p99 is printed apart): it is slow for the bare server as for ours (15-50 ms
// against 5-10 ms later, on two quiet processors), the new threads' first touches of
// their stacks and the first 200 connections at once, not the steady answer.
Spread burst(std::uint16_t port, const std::string& target, const std::string& key, int rounds, int status = 200) {
  std::vector<double> ms(static_cast<std::size_t>(kConcurrent * (rounds + 1)));
  std::vector<double> client_cpu(kConcurrent);
  std::atomic<int> failed{0};
  // The start spins, so that all 200 leave together; nothing is in flight then.
  std::barrier start(kConcurrent);
  // The server's share: the process's processor time but the client threads', from the
  // end of the first round (the thread that joins them sleeps). A figure the machine's
  // load moves far less than latency.
  double process0 = 0;
  SleepingBarrier done(kConcurrent), warm(kConcurrent, [&] { process0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID); });
  std::vector<std::thread> clients;
  for (int i = 0; i < kConcurrent; ++i)
    clients.emplace_back([&, i] {
      double cpu0 = 0;
      for (int round = 0; round <= rounds; ++round) {
        start.arrive_and_wait();
        const auto t0 = Clock::now();
        const Reply r = get(port, target, key);
        ms[static_cast<std::size_t>(round * kConcurrent + i)] = ms_since(t0);
        if (r.status != status) ++failed;
        if (round == 0) {
          warm.arrive_and_wait();
          cpu0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        } else {
          done.arrive_and_wait();
        }
      }
      client_cpu[static_cast<std::size_t>(i)] = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    });
  for (auto& t : clients) t.join();
  double server = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process0;
  for (double c : client_cpu) server -= c;
  std::vector<double> first(ms.begin(), ms.begin() + kConcurrent);
  ms.erase(ms.begin(), ms.begin() + kConcurrent);
  Spread out = spread_of(ms, failed.load());
  out.server_us = server * 1e3 / static_cast<double>(ms.size());
  out.first_p99 = spread_of(first, 0).p99;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : sized(5, 1);
  const bool small_only = argc > 2 && std::string_view(argv[2]) == "--small";
  i18n::set_lang("de");
  const auto dir = fresh_dir("hw-bench-api");
  const auto file = dir / "hallwerk.db";
  fmt::print("load at start: {}\n", load());
  {
    auto s = open_store(file);
    const auto t0 = Clock::now();
    seed_semester(*s);
    fmt::print("seeded {} answers in {:.0f} ms\n", kSessions * kPeople * kQuestions, ms_since(t0));
  }

  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ioc.run(); });
  auto run = [&](auto awaitable) { return boost::asio::co_spawn(ioc, std::move(awaitable), boost::asio::use_future).get(); };

  auto d = std::make_shared<api::Dienst>(dir, api::Zugang{});
  d->erster_port = free_port();
  d->version = "1.22.0";
  // As the program does: the installation's id file in the data directory.
  d->nutzer_id = [dir] { return shell::installation_id(dir).value_or(std::string()); };
  d->oeffnen = [](const std::string&) -> Result<void> { return {}; };
  auto key = run(api::api_schluessel_neu(d, 30));
  if (!key) die("key", key.error().message());
  api::Wahl on;
  on.aktiv = true;
  auto status = run(api::api_set(d, on));
  if (!status || !status->laeuft) die("the server did not start");
  const std::uint16_t port = d->laufend_port().value().first;

  // The answers as CSV, three times each, alternating.
  for (int i = 0; i < (small_only ? 0 : 3); ++i) {
    auto t0 = Clock::now();
    const Reply r = get(port, "/api/v1/antworten?format=csv", key->schluessel);
    const double api_ms = ms_since(t0);
    if (r.status != 200) die(fmt::format("antworten answered {}", r.status));
    const double shell_ms = sqlite_shell_csv(file, dir / "shell.csv");
    const std::size_t shell_lines = lines_of(dir / "shell.csv");
    if (r.lines != shell_lines) die(fmt::format("rows differ: API {} lines, shell {}", r.lines, shell_lines));
    fmt::print("antworten as CSV, {} rows ({:.1f} MB): API {:.0f} ms; sqlite3 shell {:.0f} ms ({:.1f} MB); ratio {:.2f} "
               "(load {})\n",
               r.lines - 1, static_cast<double>(r.body_bytes) / 1e6, api_ms, shell_ms,
               static_cast<double>(std::filesystem::file_size(dir / "shell.csv")) / 1e6, api_ms / shell_ms, load());
  }

  {
    // The key check of every request: the presented key's SHA-256 against the stored digest.
    const std::string digest = api::key_hash_hex(key->schluessel);
    constexpr int kChecks = 100000;
    int matched = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kChecks; ++i) matched += api::key_matches(key->schluessel, digest) ? 1 : 0;
    fmt::print("key check: {:.2f} µs each ({} of {} matched)\n", ms_since(t0) * 1e3 / kChecks, matched, kChecks);
  }
  BareServer bare;
  const std::string one_session = fmt::format("/api/v1/sessions?session_id={}", kSessions / 2);
  if (get(port, one_session, key->schluessel).status != 200) die("sessions answered otherwise");
  struct Target {
    std::string path;
    int status;
  };
  for (const auto& [target, expected] : {Target{"/api/v1/nicht-da/x", 404}, Target{"/api/v1", 200}, Target{one_session, 200}}) {
    const Spread single = alone(port, target, key->schluessel, 200, expected);
    const Spread ours = burst(port, target, key->schluessel, rounds, expected);
    const Spread ref = burst(bare.port(), target, key->schluessel, rounds);
    fmt::print("{}: alone p50 {:.2f} ms, p99 {:.2f} ms; {} x {} at once p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms, "
               "{} failed, server {:.0f} µs a request, first round p99 {:.1f} ms; bare server p50 {:.1f} ms, p99 {:.1f} "
               "ms, {:.0f} µs a request, first round p99 {:.1f} ms (load {})\n",
               target, single.p50, single.p99, rounds, kConcurrent, ours.p50, ours.p99, ours.max,
               ours.failed + single.failed, ours.server_us, ours.first_p99, ref.p50, ref.p99, ref.server_us,
               ref.first_p99, load());
  }

  run(api::stop_server(d));
  api::arm_expiry_watch(d, ioc.get_executor(), std::nullopt);
  work.reset();
  ioc.stop();
  for (auto& t : threads) t.join();
  std::filesystem::remove_all(dir);
  fmt::print("load at end: {}\n", load());
  return 0;
}
