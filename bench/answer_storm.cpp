// A lecture hall answering at once, over loopback: N phones (default: the server's
// cap, 500) connect, join, receive the open question with their state, then all
// answer at once and wait for answer_ack. Three servers, measured in the same run
// with the same clients and frames:
//   - the participant server as it ships (its connection cap, the real engine and
//     store writer on a file database);
//   - a bare Beast server of the same protocol (same framing and JSON shapes; it
//     parses each frame and answers a join with a state and an answer with its ack
//     at once): what Beast and this machine's loopback allow;
//   - the same bare server storing each answer before its ack: a writer thread
//     commits what is queued in one SQLite transaction per drain (WAL, the default
//     synchronous mode, at most 20 ms of inserts per transaction, as the store
//     writer does), and the ack leaves after that commit. The participant server
//     acks only what is committed, so this is its fair reference for the acks;
//   - a Node `ws` server doing the same (bench/ref; `make bench` installs ws there).
// Each server runs in a process of its own and the phones in another, so the
// resident memory measured is that server's alone; the participant server's process
// runs with the allocator the program is linked with (preloaded), the others and the
// phones with glibc's; for the two C++ servers also
// the processor time they used over the run (connect, join and answer), a figure
// that a busy machine disturbs less than the latencies.
// Then the trickle: the same phones answering one after another, spread evenly over a
// second, against the participant server and the storing bare server; a single slow
// commit shows there as a tail the burst hides.
// Then both again, interleaved: the participant server and the storing bare server run
// at the same time, and the phones (500 to each) answer in bursts (and trickles) that
// take turns, the order swapped every round, so that both meet the same moments of the
// machine and of its disk (a single fdatasync of the shared disk stalled 30-70 ms now
// and then, on either side). The acks' figure compared is each round's p99 over the
// reference's in the same round, the median of those ratios; the p99 over all acks of
// each side is printed beside it.
// With --busy two threads spin, pinned to two of the processors the bench may use, for
// the whole run: other work on the same processors, as on a lecturer's laptop.
//
// With --rush: 1,000 and then 2,000 phones from one address all at once (connect, upgrade,
// join) against the participant server and the bare Beast server, both with 500 slots and
// the same "full" refusal past them (the bare server reads the join first, as ours does):
// how many joined, were told the session is full or neither, the joined ones' times from
// their connect, and each server's processor time per phone.
// With --lobby: the phones join a session with no question open and stay; the memory per
// phone of both servers.
// Measured in three runs of three alternating rounds each (processors 9-12, shared
// machine): at 1,000 and 2,000 every phone past the 500th told full on both; join p99,
// the median of each run's rounds, 1.16x, 1.04x, 1.10x the bare server's at 1,000
// (rounds 0.81-1.43x) and 0.89x, 1.17x, 1.05x at 2,000 (rounds 0.65-1.33x), processor
// 1.10-1.30x and 1.05-1.14x; the lobby 19.1, 18.8, 19.0 KB a phone against the bare
// server's 11.0-11.4 KB (before: 24.1-25.5 KB, the refusals at the upgrade 1.3-1.6x the
// bare server's processor).
//
//   bench_answer_storm [devices] [--busy] [--interleaved] [--rush] [--lobby]
//   --interleaved              only the interleaved rounds (old and new code alternated quickly)
//   HW_BENCH_SYNC_IN_COMMIT=1  the store writer syncs the log in each commit, as it did
//                              before it synced on a thread of its own (for comparison)
//   HW_BENCH_TRACE=1           the participant server's store writer: each commit from the
//                              first answer on (its drain, its records, when it applied and
//                              committed them, its time in fdatasync), relative to that answer;
//                              both storing servers' syncs of 5 ms or more, on any thread; in
//                              the interleaved rounds, when each round began
//   HW_BENCH_HOPS=<dir>        the interleaved rounds write every ack (its phone's send and
//                              receipt), the participant server's commits and both servers'
//                              fdatasync calls (their thread) into <dir>, on the steady clock
//                              the processes share: bench/answer_storm_hops.py tells where
//                              each round's slowest acks waited
//   HW_BENCH_NODE_REF=<dir>    where the Node reference lives (default: bench/ref of the source tree)
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "live/store_writer.hpp"
#include "rt/io_threads.hpp"
#include "server/frames.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"
#include "store/core/store.hpp"
#include "cpus.hpp"
#include "live_session.hpp"
#include "phones.hpp"
#include "smoke.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace hw::session;
using namespace hw::bench::phones;

namespace {

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The threads that run a server's connections: as many as the live session's pool in
// the app (the engine runs there too; the store writer has a thread of its own).
constexpr std::size_t kServerThreads = 2;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// ---- The phones (child process) -----------------------------------------------

struct Phone {
  explicit Phone(const asio::any_io_executor& ex) : ws(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buf;
  std::string id;
  double join_ms = -1;
  double ack_ms = -1;
  double sent_at_ms = 0;  // the answer's send, on the steady clock
};

double steady_ms(Clock::time_point t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

// HW_BENCH_HOPS: the folder the interleaved rounds' traces go to, none when unset.
const char* hops_dir() {
  const char* d = std::getenv("HW_BENCH_HOPS");
  return d != nullptr && *d != '\0' ? d : nullptr;
}

// A trace file of HW_BENCH_HOPS for the rounds under way (burst or trickle, which the
// parent names to the processes it starts).
fs::path hops_file(std::string_view what) {
  const char* phase = std::getenv("HW_BENCH_HOPS_PHASE");
  return fs::path(hops_dir()) / fmt::format("{}-{}.txt", phase != nullptr ? phase : "run", what);
}

// Reads until a frame of type `t` arrives; other frames (pings, the server's
// broadcasts) are passed over.
asio::awaitable<bool> read_until(Phone& p, std::string_view t) {
  const std::string tag = fmt::format("\"t\":\"{}\"", t);
  for (;;) {
    p.buf.clear();
    auto [ec, n] = co_await p.ws.async_read(p.buf, tuple_awaitable);
    if (ec) co_return false;
    const auto d = p.buf.data();
    if (std::string_view(static_cast<const char*>(d.data()), d.size()).find(tag) != std::string_view::npos) co_return true;
  }
}

asio::awaitable<void> join_phone(Phone& p) {
  std::string frame = join_frame(p.id);
  const auto t0 = Clock::now();
  auto [ec, n] = co_await p.ws.async_write(asio::buffer(frame), tuple_awaitable);
  if (ec || !co_await read_until(p, "state")) die("join", ec ? ec.message() : "no state");
  p.join_ms = ms_since(t0);
}

// Answers at `at` (at once when it has passed).
asio::awaitable<void> answer_phone(Phone& p, int i, Clock::time_point at, int round = 0) {
  std::string frame = answer_frame(i, round);
  if (at > Clock::now()) {
    asio::steady_timer wait(p.ws.get_executor(), at);
    co_await wait.async_wait(tuple_awaitable);
  }
  const auto t0 = Clock::now();
  p.sent_at_ms = steady_ms(t0);
  auto [ec, n] = co_await p.ws.async_write(asio::buffer(frame), tuple_awaitable);
  if (ec || !co_await read_until(p, "answer_ack")) die("answer", ec ? ec.message() : "no ack");
  p.ack_ms = ms_since(t0);
}

// What the run measures (HW_BENCH_MODE, handed on to the processes it starts): the
// answers (default), a rush of more phones than the server's slots, all at once, or the
// memory of phones in the lobby (joined, no question open, no answer).
enum class Mode { storm, rush, lobby };
Mode bench_mode() {
  const char* m = std::getenv("HW_BENCH_MODE");
  if (m != nullptr && std::string_view(m) == "rush") return Mode::rush;
  if (m != nullptr && std::string_view(m) == "lobby") return Mode::lobby;
  return Mode::storm;
}

// The descriptors a rush needs (a socket per phone, in the phones' process and the server's).
void raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// How a phone of a rush came out: joined (its state), told the session is full, or
// neither (the upgrade refused, the socket closed).
enum class Outcome { joined, full, other };

asio::awaitable<void> rush_phone(Phone& p, std::uint16_t port, Outcome& out) {
  out = Outcome::other;
  const auto t0 = Clock::now();
  auto [ec] = co_await beast::get_lowest_layer(p.ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple_awaitable);
  if (!ec) std::tie(ec) = co_await p.ws.async_handshake("127.0.0.1", "/ws", tuple_awaitable);
  if (ec) co_return;
  p.ws.text(true);
  std::string frame = join_frame(p.id);
  std::size_t n = 0;
  std::tie(ec, n) = co_await p.ws.async_write(asio::buffer(frame), tuple_awaitable);
  p.buf.clear();
  if (!ec) std::tie(ec, n) = co_await p.ws.async_read(p.buf, tuple_awaitable);
  if (ec) co_return;
  const auto d = p.buf.data();
  const std::string_view text(static_cast<const char*>(d.data()), d.size());
  if (text.find(R"("t":"state")") != std::string_view::npos) {
    out = Outcome::joined;
    p.join_ms = ms_since(t0);
  } else if (text.find(R"("code":"full")") != std::string_view::npos) {
    out = Outcome::full;
  }
}

// All phones at once: connect, upgrade and join, each timed from its connect; the
// joined ones' percentiles and how many came out how.
int rush_main(std::uint16_t port, int devices) {
  raise_descriptor_limit();
  asio::thread_pool pool(2);
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < devices; ++i) {
    phones.push_back(std::make_unique<Phone>(asio::make_strand(pool)));
    phones.back()->id = fmt::format("bench-phone-{:06}-abcdefghijklmnop", i);
  }
  std::vector<Outcome> outcomes(phones.size());
  const auto start = Clock::now();
  const double rush_s = phase(phones, [&](Phone& p, int i) { return rush_phone(p, port, outcomes[static_cast<std::size_t>(i)]); });
  std::vector<double> joins;
  std::array<int, 3> counts{};
  for (std::size_t i = 0; i < phones.size(); ++i) {
    ++counts[static_cast<std::size_t>(outcomes[i])];
    if (outcomes[i] == Outcome::joined) joins.push_back(phones[i]->join_ms);
  }
  if (joins.empty()) joins.push_back(0);
  fmt::print("{} {} {} 0 0 0 0 {} {} {} {} {}\n", pct(joins, 0.5), pct(joins, 0.99), pct(joins, 1.0), rush_s,
             std::chrono::duration<double, std::milli>(start.time_since_epoch()).count(), counts[0], counts[1], counts[2]);
  std::fflush(stdout);
  close_all(phones);
  pool.join();
  return 0;
}

// The phones answer one after another over `spread_ms` (0: all at once); in the lobby
// they only join, and stay a moment for the memory to be read.
int client_main(std::uint16_t port, int devices, int spread_ms) {
  if (bench_mode() == Mode::rush) return rush_main(port, devices);
  asio::thread_pool pool(2);
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < devices; ++i) {
    phones.push_back(std::make_unique<Phone>(asio::make_strand(pool)));
    phones.back()->id = fmt::format("bench-phone-{:06}-abcdefghijklmnop", i);
  }
  phase(phones, [port](Phone& p, int) { return connect_local(p.ws, port); });
  const double join_s = phase(phones, [](Phone& p, int) { return join_phone(p); });
  const auto start = Clock::now();
  const auto step = std::chrono::microseconds(spread_ms * 1000 / std::max(devices, 1));
  double answer_s = 1;
  if (bench_mode() == Mode::lobby)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  else
    answer_s = phase(phones, [&](Phone& p, int i) { return answer_phone(p, i, start + step * i); });
  std::vector<double> joins, acks;
  for (auto& p : phones) {
    joins.push_back(p->join_ms);
    acks.push_back(p->ack_ms);
  }
  fmt::print("{} {} {} {} {} {} {} {} {} {} 0 0\n", pct(joins, 0.5), pct(joins, 0.99), pct(joins, 1.0), pct(acks, 0.5),
             pct(acks, 0.99), pct(acks, 1.0), devices / answer_s, join_s,
             std::chrono::duration<double, std::milli>(start.time_since_epoch()).count(), devices);
  std::fflush(stdout);
  close_all(phones);
  pool.join();
  return 0;
}

// The phones of two servers in one process (`ports[0]` the participant server's,
// `ports[1]` the storing bare server's), answering in bursts that take turns: each
// round a burst against each, the order swapped every round, a pause before each, so
// both sides meet the same moments of the machine and its disk. Prints each round's
// ack p99 of both sides, and over all their acks each side's percentiles.
int alternate_main(std::array<std::uint16_t, 2> ports, int devices, int rounds, int spread_ms) {
  constexpr auto kPause = std::chrono::milliseconds(50);
  asio::thread_pool pool(2);
  std::array<std::vector<std::unique_ptr<Phone>>, 2> sides;
  for (std::size_t s = 0; s < 2; ++s) {
    for (int i = 0; i < devices; ++i) {
      sides[s].push_back(std::make_unique<Phone>(asio::make_strand(pool)));
      sides[s].back()->id = fmt::format("bench-phone-{:06}-abcdefghijklmnop", i);
    }
    phase(sides[s], [port = ports[s]](Phone& p, int) { return connect_local(p.ws, port); });
    phase(sides[s], [](Phone& p, int) { return join_phone(p); });
  }
  std::array<double, 2> join_p99{};
  for (std::size_t s = 0; s < 2; ++s) {
    std::vector<double> joins;
    for (auto& p : sides[s]) joins.push_back(p->join_ms);
    join_p99[s] = pct(joins, 0.99);
  }
  fmt::print("  joins one side after the other: join p99 participant server {:.2f} ms, bare Beast + SQLite {:.2f} ms "
             "({:.2f}x)\n",
             join_p99[0], join_p99[1], join_p99[0] / join_p99[1]);
  const auto step = std::chrono::microseconds(spread_ms * 1000 / std::max(devices, 1));
  std::array<std::vector<double>, 2> all, p99;
  std::ofstream hops;
  if (hops_dir() != nullptr) hops.open(hops_file("acks"));
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t s = r % 2 == 0 ? k : 1 - k;
      std::this_thread::sleep_for(kPause);
      const auto start = Clock::now();
      phase(sides[s], [&](Phone& p, int i) { return answer_phone(p, i, start + step * i, r + 1); });
      if (std::getenv("HW_BENCH_TRACE"))
        fmt::print("  trace: round {} of the {} began at {:.2f} ms\n", r + 1, s == 0 ? "participant server" : "bare+SQLite",
                   std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
      std::vector<double> acks;
      for (auto& p : sides[s]) acks.push_back(p->ack_ms);
      if (hops.is_open())
        for (std::size_t i = 0; i < sides[s].size(); ++i)
          hops << fmt::format("{} {} {} {:.3f} {:.3f}\n", s == 0 ? "server" : "bare", r + 1, i, sides[s][i]->sent_at_ms,
                              sides[s][i]->ack_ms);
      p99[s].push_back(pct(acks, 0.99));
      all[s].insert(all[s].end(), acks.begin(), acks.end());
    }
    fmt::print("  round {:2} ({} first): ack p99 participant server {:6.2f} ms, bare Beast + SQLite {:6.2f} ms "
               "({:4.2f}x)\n",
               r + 1, r % 2 == 0 ? "server" : "bare+SQLite", p99[0][r], p99[1][r], p99[0][r] / p99[1][r]);
  }
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) ratios.push_back(p99[0][r] / p99[1][r]);
  std::sort(ratios.begin(), ratios.end());
  const double median = rounds % 2 == 1 ? ratios[rounds / 2] : (ratios[rounds / 2 - 1] + ratios[rounds / 2]) / 2;
  for (std::size_t s = 0; s < 2; ++s)
    fmt::print("  {:<20} over all {} acks: ack p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms; a round's p99 {:.2f}-{:.2f} ms\n",
               s == 0 ? "participant server" : "bare Beast + SQLite", all[s].size(), pct(all[s], 0.5),
               pct(all[s], 0.99), pct(all[s], 1.0), *std::min_element(p99[s].begin(), p99[s].end()),
               *std::max_element(p99[s].begin(), p99[s].end()));
  // A single stalled sync of the disk makes its burst's p99 alone; the median of the
  // rounds is what a stall in a minority of them does not move.
  fmt::print("  server / bare+SQLite ack p99: median of the rounds' ratios {:5.2f}x (the goal's figure; {:.2f}-{:.2f}x), "
             "over all acks {:5.2f}x\n",
             median, ratios.front(), ratios.back(), pct(all[0], 0.99) / pct(all[1], 0.99));
  std::fflush(stdout);
  for (auto& side : sides) close_all(side);
  pool.join();
  return 0;
}

// ---- Measuring a target -------------------------------------------------------

struct Figures {
  double join_p50 = 0, join_p99 = 0, join_max = 0, ack_p50 = 0, ack_p99 = 0, ack_max = 0, acks_per_s = 0, join_s = 0;
  double rss_per_device = 0;  // bytes
  double cpu_us_per_device = 0;  // the server's processor time (user + system) over the run
  double sleeps_per_device = 0;  // its threads' voluntary context switches over the run: each is a wake-up later
  double answers_from_ms = 0;  // the phones' first answer, on the steady clock (shared by the processes)
  double joined = 0, full = 0, other = 0;  // how the phones came out (a rush: past the slots)
};

// The processor time this process (every thread, no child) has used, in microseconds.
double cpu_us() { return 1e3 * hw::bench::process_cpu_ms(); }

// How often the threads of this process went to sleep waiting (every thread, no child);
// each such sleep ends in a wake-up by another thread or the kernel.
double sleeps() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw);
}

// The same per thread of this process, by thread id (for HW_BENCH_TRACE: which threads
// wake; the ids rise in the order the threads were made).
std::vector<std::pair<long, double>> sleeps_by_thread() {
  std::vector<std::pair<long, double>> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        out.emplace_back(std::stol(task.path().filename().string()), std::stod(line.substr(24)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the phones against `port` in a child process; samples this process's
// resident memory meanwhile when `sample` is set (the growth while the phones are
// connected, over the number of phones).
Figures run_phones(std::uint16_t port, int devices, int spread_ms, bool sample) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const double base = resident_bytes();
  const double cpu_base = cpu_us();
  std::atomic<bool> running{true};
  std::atomic<double> peak{base};
  std::thread sampler([&] {
    while (running && sample) {
      const double r = resident_bytes();
      if (r > peak) peak = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ::unsetenv("LD_PRELOAD");  // the phones keep glibc's allocator
  FILE* child = ::popen(fmt::format("'{}' --phones {} {} {}", exe, port, devices, spread_ms).c_str(), "r");
  if (child == nullptr) die("phones", "cannot start");
  Figures f;
  if (std::fscanf(child, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &f.join_p50, &f.join_p99, &f.join_max,
                  &f.ack_p50, &f.ack_p99, &f.ack_max, &f.acks_per_s, &f.join_s, &f.answers_from_ms, &f.joined, &f.full,
                  &f.other) != 12)
    die("phones", "no figures");
  running = false;
  sampler.join();
  if (::pclose(child) != 0) die("phones", "failed");
  // Over the phones that joined: in a rush the others hold nothing once refused.
  f.rss_per_device = (peak - base) / std::max(f.joined, 1.0);
  if (sample) f.cpu_us_per_device = (cpu_us() - cpu_base) / devices;
  return f;
}

void print_figures_line(const Figures& f) {
  fmt::print("figures {} {} {} {} {} {} {} {} {} {} {} {} {} {}\n", f.join_p50, f.join_p99, f.join_max, f.ack_p50,
             f.ack_p99, f.ack_max, f.acks_per_s, f.join_s, f.rss_per_device, f.cpu_us_per_device, f.sleeps_per_device,
             f.joined, f.full, f.other);
  std::fflush(stdout);
}

// ---- The bare Beast server of the same protocol -----------------------------------

// What the bare server keeps for the whole hall: the answers by device and the
// labels handed out, as the participant server's state would.
struct BareHall {
  std::mutex m;
  std::unordered_map<std::string, json> answers;
  int joined = 0;
};

// The storing bare server's writer thread: the answers queued meanwhile go into one
// transaction per drain, at most 20 ms of inserts each, and every answer's `done`
// runs after the commit that holds it.
class BareWriter {
 public:
  using Done = std::move_only_function<void()>;

  explicit BareWriter(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      die("bare writer", sqlite3_errmsg(db_));
    exec("PRAGMA journal_mode=WAL");
    exec("CREATE TABLE answers (id INTEGER PRIMARY KEY, client_id TEXT NOT NULL, submit_id TEXT NOT NULL, "
         "payload TEXT NOT NULL, UNIQUE (client_id, submit_id))");
    if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO answers (client_id, submit_id, payload) VALUES (?1, ?2, ?3)",
                           -1, &insert_, nullptr) != SQLITE_OK)
      die("bare writer", sqlite3_errmsg(db_));
    thread_ = std::thread([this] { run(); });
  }
  ~BareWriter() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  BareWriter(const BareWriter&) = delete;
  BareWriter& operator=(const BareWriter&) = delete;

  void put(std::string client, std::string submit_id, std::string payload, Done done) {
    {
      std::lock_guard lock(m_);
      queue_.push_back({std::move(client), std::move(submit_id), std::move(payload), std::move(done)});
    }
    cv_.notify_one();
  }

  std::int64_t stored() {
    std::lock_guard lock(m_);
    return stored_;
  }

 private:
  struct Item {
    std::string client, submit_id, payload;
    Done done;
  };

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die("bare writer", sqlite3_errmsg(db_));
  }

  void run() {
    std::vector<Item> batch;
    for (;;) {
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.swap(queue_);
      }
      std::size_t i = 0;
      while (i < batch.size()) {
        const std::size_t first = i;
        const auto started = Clock::now();
        exec("BEGIN");
        do {
          const Item& a = batch[i++];
          sqlite3_bind_text(insert_, 1, a.client.data(), static_cast<int>(a.client.size()), SQLITE_STATIC);
          sqlite3_bind_text(insert_, 2, a.submit_id.data(), static_cast<int>(a.submit_id.size()), SQLITE_STATIC);
          sqlite3_bind_text(insert_, 3, a.payload.data(), static_cast<int>(a.payload.size()), SQLITE_STATIC);
          if (sqlite3_step(insert_) != SQLITE_DONE) die("bare writer", sqlite3_errmsg(db_));
          sqlite3_reset(insert_);
        } while (i < batch.size() && Clock::now() - started < std::chrono::milliseconds(20));
        exec("COMMIT");
        {
          std::lock_guard lock(m_);
          stored_ += static_cast<std::int64_t>(i - first);
        }
        for (std::size_t k = first; k < i; ++k) batch[k].done();
      }
      batch.clear();
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Item> queue_;
  bool stop_ = false;
  std::int64_t stored_ = 0;
  std::thread thread_;
};

// Completes once the writer has committed the answer; resumes on the session's executor.
template <class Token>
auto async_store(BareWriter& w, std::string client, std::string submit_id, std::string payload, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [&w](auto handler, std::string c, std::string s, std::string p) {
        auto ex = asio::get_associated_executor(handler);
        w.put(std::move(c), std::move(s), std::move(p),
              [h = std::move(handler), ex]() mutable { asio::post(ex, std::move(h)); });
      },
      token, std::move(client), std::move(submit_id), std::move(payload));
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string bare_state(int number) {
  const std::uint64_t now = now_ms();
  if (bench_mode() == Mode::lobby)
    return json{{"v", 2},
                {"t", "state"},
                {"d",
                 {{"label", fmt::format("Teilnehmer {}", number)}, {"phase", "lobby"}, {"active", nullptr},
                  {"answered", json::array()}, {"discussion", false}, {"server_now_ms", now}, {"reveals", json::array()},
                  {"lang", "de"}, {"my_code", "A1"}, {"group_answers", json::array()}, {"files", json::array()},
                  {"qa", nullptr}, {"tempo", nullptr}, {"score", nullptr}, {"podium", nullptr},
                  {"podium_mine", nullptr}}}}
        .dump();
  json active = {{"sq_id", 1},          {"qtype", "numeric"}, {"title", "Q"},   {"body_md", ""},
                 {"options", json::object()}, {"round", 1},  {"server_now_ms", now}, {"lang", "de"},
                 {"i18n", nullptr}};
  json d = {{"label", fmt::format("Teilnehmer {}", number)},
            {"phase", "active"},
            {"active", std::move(active)},
            {"answered", json::array()},
            {"discussion", false},
            {"server_now_ms", now},
            {"reveals", json::array()},
            {"lang", "de"},
            {"my_code", "A1"},
            {"group_answers", json::array()},
            {"files", json::array()},
            {"qa", nullptr},
            {"tempo", nullptr},
            {"score", nullptr},
            {"podium", nullptr},
            {"podium_mine", nullptr}};
  return json{{"v", 2}, {"t", "state"}, {"d", std::move(d)}}.dump();
}

asio::awaitable<void> bare_session(tcp::socket s, BareHall& hall, BareWriter* writer) {
  websocket::stream<beast::tcp_stream> ws(std::move(s));
  ws.read_message_max(hw::server::kMaxMessageBytes);
  auto [aec] = co_await ws.async_accept(tuple_awaitable);
  if (aec) co_return;
  ws.text(true);
  beast::flat_buffer buf;
  std::string client;
  for (;;) {
    buf.clear();
    auto [ec, n] = co_await ws.async_read(buf, tuple_awaitable);
    if (ec) co_return;
    if (!ws.got_text()) continue;
    const auto data = buf.data();
    json m = json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()), nullptr, false);
    if (!m.is_object()) continue;
    std::string reply;
    if (client.empty()) {
      const json* d = m.contains("d") ? &m["d"] : nullptr;
      if (m.value("t", "") != "join" || !d || !d->is_object() || d->value("session_code", "") != kCode ||
          !(*d)["client_id"].is_string())
        co_return;
      client = (*d)["client_id"].get<std::string>();
      int number = 0;
      {
        std::lock_guard lock(hall.m);
        if (hall.joined < static_cast<int>(hw::server::kMaxConnections)) number = ++hall.joined;
      }
      if (number == 0) {
        // Past the slots: the participant server's refusal, then the socket is dropped.
        static const std::string full = hw::server::refusal_msg(hw::server::refusal_full()).to_json();
        co_await ws.async_write(asio::buffer(full), tuple_awaitable);
        co_return;
      }
      reply = bare_state(number);
    } else if (m.value("t", "") == "answer_submit" && m["d"].is_object() && m["d"]["submit_id"].is_string()) {
      {
        std::lock_guard lock(hall.m);
        hall.answers[client] = m["d"]["payload"];
      }
      if (writer != nullptr)
        co_await async_store(*writer, client, m["d"]["submit_id"].get<std::string>(), m["d"]["payload"].dump(),
                             asio::use_awaitable);
      reply = json{{"v", 2}, {"t", "answer_ack"}, {"d", {{"submit_id", m["d"]["submit_id"]}}}}.dump();
    } else {
      continue;
    }
    auto [wec, wn] = co_await ws.async_write(asio::buffer(reply), tuple_awaitable);
    if (wec) co_return;
  }
}

asio::awaitable<void> bare_accept(tcp::acceptor& a, BareHall& hall, BareWriter* writer) {
  for (;;) {
    auto [ec, s] = co_await a.async_accept(asio::make_strand(a.get_executor()), tuple_awaitable);
    if (ec) co_return;
    auto ex = s.get_executor();
    asio::co_spawn(ex, bare_session(std::move(s), hall, writer), asio::detached);
  }
}

// What a server process does once it listens on `port`: run the phones against it and
// give their figures, or serve until told to stop.
using Drive = std::function<Figures(std::uint16_t port)>;

// HW_BENCH_TRACE=1: the syncs of this process that took long (defined below, beside the
// C library's fdatasync that this file stands in for).
void print_slow_syncs(std::string_view who, double from_ms);
// HW_BENCH_HOPS: every sync of this process into the trace folder.
void write_syncs(std::string_view who);

// As the participant server, on a pool of kServerThreads; storing the answers in a
// file database under `dir` before their acks when `storing`. `answers`: how many
// the phones send.
Figures measure_bare(int answers, const fs::path& dir, bool storing, const Drive& drive) {
  std::optional<BareWriter> writer;
  std::error_code ec;
  for (const char* f : {"bare.db", "bare.db-wal", "bare.db-shm"}) fs::remove(dir / f, ec);
  if (storing) writer.emplace(dir / "bare.db");
  asio::thread_pool pool(kServerThreads);
  BareHall hall;
  tcp::acceptor a(pool, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  a.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(a.get_executor(), bare_accept(a, hall, writer ? &*writer : nullptr), asio::detached);
  Figures f = drive(a.local_endpoint().port());
  asio::post(a.get_executor(), [&] { a.close(); });
  pool.join();
  if (writer && std::getenv("HW_BENCH_TRACE")) print_slow_syncs("bare+SQLite", f.answers_from_ms);
  if (writer) write_syncs("bare");
  std::lock_guard lock(hall.m);
  if (writer)
    fmt::print("  bare Beast + SQLite: answers stored {} of {}\n", writer->stored(), answers);
  else
    fmt::print("  bare Beast: answers kept {} of {}\n", hall.answers.size(), answers);
  return f;
}

// ---- The participant server as it ships --------------------------------------------

// The time this thread spent in fdatasync (SQLite's commit syncs the WAL with it), taken
// by the trace after each commit: this definition stands in for the C library's.
thread_local double sync_ms_here = 0;
thread_local int syncs_here = 0;

struct Syncs {
  double ms = 0;
  int calls = 0;
};
Syncs take_syncs() { return {std::exchange(sync_ms_here, 0.0), std::exchange(syncs_here, 0)}; }

// Every thread's syncs that took long (the participant server's log sync runs on a
// thread of its own), with when they began on the steady clock.
constexpr double kSlowSyncMs = 5;
std::mutex slow_syncs_m;
std::vector<std::pair<double, double>> slow_syncs;  // began, took (ms)
// HW_BENCH_HOPS: every sync, with its thread.
struct SyncCall {
  double began, took;
  pid_t thread;
};
std::vector<SyncCall> all_syncs;
const bool keep_all_syncs = hops_dir() != nullptr;

void write_syncs(std::string_view who) {
  if (hops_dir() == nullptr) return;
  std::ofstream out(hops_file(fmt::format("{}-syncs", who)));
  std::lock_guard lock(slow_syncs_m);
  for (const auto& c : all_syncs) out << fmt::format("{:.3f} {:.3f} {}\n", c.began, c.took, c.thread);
}

void print_slow_syncs(std::string_view who, double from_ms) {
  std::lock_guard lock(slow_syncs_m);
  fmt::print("  trace: {}: {} syncs of {} ms or more (any thread)\n", who, slow_syncs.size(), kSlowSyncMs);
  for (const auto& [began, took] : slow_syncs)
    fmt::print("  trace: {}: fdatasync began at {:.2f} ms, took {:.2f} ms\n", who, began - from_ms, took);
}

}  // namespace

extern "C" int fdatasync(int fd) {
  using Real = int (*)(int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdatasync"));
  const auto t0 = Clock::now();
  const int r = real(fd);
  const double took = ms_since(t0);
  sync_ms_here += took;
  ++syncs_here;
  if (took >= kSlowSyncMs || keep_all_syncs) {
    std::lock_guard lock(slow_syncs_m);
    if (took >= kSlowSyncMs) slow_syncs.emplace_back(steady_ms(t0), took);
    if (keep_all_syncs) all_syncs.push_back({steady_ms(t0), took, ::gettid()});
  }
  return r;
}

namespace {

using hw::live::StoreWriter;

// HW_BENCH_TRACE=1: the writer's commits from the phones' first answer on (the drain that
// was under way then included), each with its time in fdatasync and how often it was
// called (more than once: a checkpoint ran in the commit); the commits one by one
// when there are few (the burst), else only the slowest.
void print_trace(const std::vector<std::pair<StoreWriter::CommitTrace, Syncs>>& commits, double from_ms) {
  auto at = [from_ms](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count() - from_ms;
  };
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<std::pair<StoreWriter::CommitTrace, Syncs>> shown;
  for (const auto& c : commits)
    if (at(c.first.committed) >= 0) shown.push_back(c);
  std::size_t records = 0;
  double applying = 0, committing = 0, syncing = 0;
  for (const auto& [t, sync] : shown) {
    records += t.records;
    applying += ms(t.applied - t.began);
    committing += ms(t.committed - t.applied);
    syncing += sync.ms;
  }
  fmt::print("  trace: {} commits of {} records; {:.2f} ms applying, {:.2f} ms committing, {:.2f} ms of it in "
             "fdatasync\n",
             shown.size(), records, applying, committing, syncing);
  constexpr std::size_t kLines = 30;
  if (shown.size() > kLines) {
    std::sort(shown.begin(), shown.end(),
              [&](const auto& a, const auto& b) { return a.first.committed - a.first.applied > b.first.committed - b.first.applied; });
    shown.resize(5);
    fmt::print("  trace: the five slowest commits\n");
  }
  for (const auto& [t, sync] : shown)
    fmt::print("  trace: drain taken {:7.2f} ms ({:4} records) | commit of {:4}: applied {:7.2f} to {:7.2f}, "
               "committed {:7.2f} ms, fdatasync {:6.2f} ms ({} calls)\n",
               at(t.taken), t.drain, t.records, at(t.began), at(t.applied), at(t.committed), sync.ms, sync.calls);
}

// Whether this process allocates from the program's allocator (preloaded by the parent).
bool under_program_allocator() {
  using InHeap = bool (*)(const void*);
  auto in_heap = reinterpret_cast<InHeap>(::dlsym(RTLD_DEFAULT, "mi_is_in_heap_region"));
  void* p = std::malloc(64);
  const bool yes = in_heap != nullptr && in_heap(p);
  std::free(p);
  return yes;
}

Figures measure_server(int devices, const fs::path& dir, const Drive& drive) {
#ifdef HW_PROGRAM_ALLOCATOR
  if (!under_program_allocator()) die("server", "not running with the program's allocator " HW_PROGRAM_ALLOCATOR);
  fmt::print("  participant server: the program's allocator ({})\n", HW_PROGRAM_ALLOCATOR);
#else
  fmt::print("  participant server: glibc's allocator (this build links the program without its own)\n");
#endif
  std::error_code ec;
  for (const char* f : {"storm.db", "storm.db-wal", "storm.db-shm"}) fs::remove(dir / f, ec);
  auto live_session = hw::bench::open_live_session(dir / "storm.db", "numeric", kCode);
  std::shared_ptr<hw::store::Store> store = live_session.store;
  auto sq_rows = live_session.sq_rows;
  const std::int64_t session = live_session.session;

  hw::rt::IoThreads pool(kServerThreads);  // as the session manager's
  asio::thread_pool blocking(1);
  auto [writes, to_writer] = hw::rt::Queue<StoreWrite>::make(blocking.get_executor(), kStoreWriteCapacity);
  hw::live::StoreWriter writer(store, sq_rows, {}, session, std::move(to_writer));
  writer.settle_on(pool.get_executor());  // as the session manager does
  asio::thread_pool syncing(1);
  if (!std::getenv("HW_BENCH_SYNC_IN_COMMIT")) writer.sync_on(syncing.get_executor());  // as the session manager does
  const bool tracing = std::getenv("HW_BENCH_TRACE") != nullptr;
  std::vector<std::pair<StoreWriter::CommitTrace, Syncs>> commits;  // each with its time in fdatasync
  if (tracing || hops_dir() != nullptr) {
    commits.reserve(100000);
    writer.trace_commits([&commits](const StoreWriter::CommitTrace& t) { commits.emplace_back(t, take_syncs()); });
  }
  auto written = asio::co_spawn(blocking, writer.run(), asio::use_future);
  SessionState state = bench_mode() == Mode::lobby ? SessionState::create(kCode, {})
                                                    : hw::bench::open_question_state(kCode, "numeric");
  auto [engine, events] = start_engine(pool.get_executor(), std::move(state), std::move(writes));

  hw::server::Config c;  // the connection cap as shipped
  c.code = kCode;
  c.media_dir = dir / "media";
  c.join_mode = "anonymous";
  c.engine = engine;
  c.events = events;
  c.first_port = 0;
  auto started = hw::server::start(pool.get_executor(), std::move(c));
  if (!started) die("server", started.error().message());
  Figures f = drive(started->port);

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
  fmt::print("  participant server: answers in the database after the run {} of {}\n", stored, devices);
  if (tracing) print_trace(commits, f.answers_from_ms);
  if (tracing) print_slow_syncs("participant server", f.answers_from_ms);
  if (hops_dir() != nullptr) {
    std::ofstream out(hops_file("server-commits"));
    for (const auto& [t, sync] : commits)
      out << fmt::format("{:.3f} {:.3f} {:.3f} {:.3f} {} {} {:.3f} {}\n", steady_ms(t.taken), steady_ms(t.began),
                         steady_ms(t.applied), steady_ms(t.committed), t.records, t.drain, sync.ms, sync.calls);
    write_syncs("server");
  }
  pool.join();
  blocking.join();
  syncing.join();
  return f;
}

// ---- The Node reference ------------------------------------------------------------

Figures measure_node(int devices, const fs::path& ref_dir) {
  FILE* node = ::popen(fmt::format("cd '{}' && exec node server.js {}", ref_dir.string(), devices).c_str(), "r");
  if (node == nullptr) die("node", "cannot start");
  unsigned port = 0;
  if (std::fscanf(node, "port %u", &port) != 1) die("node", fmt::format("no port from node server.js in {}", ref_dir.string()));
  Figures f = run_phones(static_cast<std::uint16_t>(port), devices, 0, false);
  double rss = 0;
  if (std::fscanf(node, " rss %lf", &rss) != 1) die("node", "no memory figure");
  ::pclose(node);
  f.rss_per_device = rss / devices;
  return f;
}

// ---- The run -------------------------------------------------------------------------

// Threads that keep two of the processors this process may use busy (the last two of
// its affinity set), until destroyed.
class Spinners {
 public:
  void start() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) die("busy", "no affinity");
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() < 3) die("busy", "needs at least three processors (two are kept busy)");
    for (int c : {cpus[cpus.size() - 2], cpus.back()}) {
      threads_.emplace_back([this, c] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        volatile std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
      fmt::print("  processor {} kept busy by a spinning thread\n", c);
    }
  }
  ~Spinners() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Runs `--measure <target>` in a child process: its own lines are passed on, its
// figures read.
Figures measure_in_child(std::string_view target, int devices, const fs::path& dir, int spread_ms = 0) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string preload;
#ifdef HW_PROGRAM_ALLOCATOR
  if (target == "server") preload = "LD_PRELOAD='" HW_PROGRAM_ALLOCATOR "' ";
#endif
  FILE* child = ::popen(fmt::format("{}'{}' --measure {} {} '{}' {}", preload, exe, target, devices, dir.string(), spread_ms).c_str(), "r");
  if (child == nullptr) die(target, "cannot start");
  Figures f;
  bool got = false;
  char line[1024];
  while (std::fgets(line, sizeof line, child) != nullptr) {
    if (std::sscanf(line, "figures %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %*f %lf %lf %lf", &f.join_p50, &f.join_p99,
                    &f.join_max, &f.ack_p50, &f.ack_p99, &f.ack_max, &f.acks_per_s, &f.join_s, &f.rss_per_device,
                    &f.cpu_us_per_device, &f.joined, &f.full, &f.other) == 13)
      got = true;
    else
      std::fputs(line, stdout);
  }
  if (::pclose(child) != 0 || !got) die(target, "failed");
  return f;
}

// The participant server and the storing bare server at the same time, each in a
// process of its own, and the phones against both in bursts that take turns
// (alternate_main): what the machine and its disk do during the run meets both sides
// alike. The servers serve until the pipe they were handed is closed.
void measure_interleaved(int devices, const fs::path& dir, int rounds, int spread_ms) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  ::setenv("HW_BENCH_HOPS_PHASE", spread_ms > 0 ? "trickle" : "burst", 1);
  int stop[2];
  if (::pipe(stop) != 0 || ::fcntl(stop[1], F_SETFD, FD_CLOEXEC) != 0) die("interleaved", "no pipe");
  std::array<FILE*, 2> servers{};
  std::array<std::uint16_t, 2> ports{};
  std::string pass_on;  // the servers' own lines before their ports
  for (std::size_t s = 0; s < 2; ++s) {
    const std::string_view target = s == 0 ? "server" : "bare_stored";
    std::string preload;
#ifdef HW_PROGRAM_ALLOCATOR
    if (target == "server") preload = "LD_PRELOAD='" HW_PROGRAM_ALLOCATOR "' ";
#endif
    servers[s] = ::popen(fmt::format("{}'{}' --serve {} {} '{}' {} {}", preload, exe, target, devices, dir.string(),
                                     stop[0], devices * rounds).c_str(), "r");
    if (servers[s] == nullptr) die(target, "cannot start");
    char line[1024];
    unsigned port = 0;
    while (port == 0 && std::fgets(line, sizeof line, servers[s]) != nullptr)
      if (std::sscanf(line, "port %u", &port) != 1) pass_on += line;
    if (port == 0) die(target, "no port");
    ports[s] = static_cast<std::uint16_t>(port);
  }
  ::close(stop[0]);
  std::fputs(pass_on.c_str(), stdout);
  FILE* phones = ::popen(fmt::format("'{}' --alternate {} {} {} {} {}", exe, ports[0], ports[1], devices, rounds,
                                     spread_ms).c_str(), "r");
  if (phones == nullptr) die("phones", "cannot start");
  char line[1024];
  while (std::fgets(line, sizeof line, phones) != nullptr) std::fputs(line, stdout);
  if (::pclose(phones) != 0) die("phones", "failed");
  ::close(stop[1]);
  std::array<double, 2> served_cpu{}, served_sleeps{};
  for (FILE*& server : servers) {
    while (std::fgets(line, sizeof line, server) != nullptr) {
      if (std::strncmp(line, "figures ", 8) != 0) {
        std::fputs(line, stdout);
        continue;
      }
      double cpu = 0, slept = 0;
      const auto s = static_cast<std::size_t>(&server - servers.data());
      if (std::sscanf(line, "figures %*f %*f %*f %*f %*f %*f %*f %*f %*f %lf %lf", &cpu, &slept) == 2) {
        served_cpu[s] = cpu;
        served_sleeps[s] = slept;
      }
    }
    if (::pclose(server) != 0) die("interleaved", "a server failed");
  }
  fmt::print("  processor time per answer over the joins and rounds: participant server {:.1f} us, bare Beast + "
             "SQLite {:.1f} us ({:.2f}x)\n", served_cpu[0], served_cpu[1],
             served_cpu[1] > 0 ? served_cpu[0] / served_cpu[1] : 0.0);
  fmt::print("  wake-ups per answer (the threads' waits that ended): participant server {:.2f}, bare Beast + SQLite "
             "{:.2f}\n", served_sleeps[0], served_sleeps[1]);
  std::fflush(stdout);
}

// The Node reference's folder: HW_BENCH_NODE_REF, else bench/ref of the source tree
// (this file's name is relative to the build folder, where the bench lives).
fs::path node_ref_dir() {
  if (const char* env = std::getenv("HW_BENCH_NODE_REF"); env && *env) return env;
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  return (exe_dir / fs::path(__FILE__).parent_path() / "ref").lexically_normal();
}

void print_row(std::string_view name, const Figures& f) {
  fmt::print("  {:<20} join p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms | ack p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms | "
             "{:7.0f} acks/s | {:6.1f} KB/phone | {}\n",
             name, f.join_p50, f.join_p99, f.join_max, f.ack_p50, f.ack_p99, f.ack_max, f.acks_per_s,
             f.rss_per_device / 1024,
             f.cpu_us_per_device > 0 ? fmt::format("{:5.0f} us CPU/phone", f.cpu_us_per_device) : std::string("-"));
}

void print_ratio(std::string_view name, const Figures& f, const Figures& ref) {
  fmt::print("  server / {:<11} join p99 {:5.2f}x  ack p50 {:5.2f}x  ack p99 {:5.2f}x  memory {:5.2f}x\n", name,
             f.join_p99 / ref.join_p99, f.ack_p50 / ref.ack_p50, f.ack_p99 / ref.ack_p99,
             ref.rss_per_device > 0 ? f.rss_per_device / ref.rss_per_device : 0.0);
}

// A rush of 1,000 and 2,000 phones from one address at once against the participant
// server and the bare one, both with 500 slots and the same refusal past them.
int rush_run() {
  ::setenv("HW_BENCH_MODE", "rush", 1);
  raise_descriptor_limit();
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-rush-{}", std::random_device{}());
  fs::create_directories(dir);
  fmt::print("rush: phones from one address all at once (connect, upgrade, join) against {} slots; the joined "
             "phones' times from their connect\n", hw::server::kMaxConnections);
  // Each size in rounds that take turns (the participant server first, then the bare one,
  // then the other way round), so that both meet the same moments of the shared machine;
  // the figure is the median of the rounds' ratios.
  constexpr int kRushRounds = 3;
  for (int n : {1000, 2000}) {
    std::vector<double> p99_ratios, p50_ratios, cpu_ratios;
    for (int r = 0; r < kRushRounds; ++r) {
      Figures server, bare;
      if (r % 2 == 0) {
        server = measure_in_child("server", n, dir);
        bare = measure_in_child("bare", n, dir);
      } else {
        bare = measure_in_child("bare", n, dir);
        server = measure_in_child("server", n, dir);
      }
      for (const auto& [name, f] : {std::pair{"participant server", &server}, std::pair{"bare Beast", &bare}})
        fmt::print("  round {} {:<20} {} phones: {:4.0f} joined, {:4.0f} told full, {:4.0f} neither | join p50 {:6.2f} "
                   "p99 {:6.2f} max {:6.2f} ms | {:5.0f} us CPU/phone\n",
                   r + 1, name, n, f->joined, f->full, f->other, f->join_p50, f->join_p99, f->join_max,
                   f->cpu_us_per_device);
      p99_ratios.push_back(server.join_p99 / bare.join_p99);
      p50_ratios.push_back(server.join_p50 / bare.join_p50);
      cpu_ratios.push_back(server.cpu_us_per_device / bare.cpu_us_per_device);
      fmt::print("  round {} server / bare Beast at {}: join p99 {:4.2f}x, p50 {:4.2f}x, processor {:4.2f}x\n", r + 1, n,
                 p99_ratios.back(), p50_ratios.back(), cpu_ratios.back());
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto spread = [](const std::vector<double>& v) {
      return fmt::format("{:.2f}-{:.2f}", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    fmt::print("  server / bare Beast at {}, median of {} rounds: join p99 {:4.2f}x ({}), p50 {:4.2f}x ({}), processor "
               "{:4.2f}x ({})\n",
               n, kRushRounds, median(p99_ratios), spread(p99_ratios), median(p50_ratios), spread(p50_ratios),
               median(cpu_ratios), spread(cpu_ratios));
  }
  fmt::print("  goals: every phone past the slots told full; join p99 at most 1.25x the bare server's\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

// Phones joined in the lobby (no question open, no answer): the memory each takes.
int lobby_run(int devices) {
  ::setenv("HW_BENCH_MODE", "lobby", 1);
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-lobby-{}", std::random_device{}());
  fs::create_directories(dir);
  fmt::print("lobby: {} phones join and stay, no question open\n", devices);
  const Figures server = measure_in_child("server", devices, dir);
  const Figures bare = measure_in_child("bare", devices, dir);
  print_row("participant server", server);
  print_row("bare Beast", bare);
  fmt::print("  memory per phone in the lobby: participant server {:.1f} KB, bare Beast {:.1f} KB ({:.2f}x); goal at "
             "most 20 KB\n",
             server.rss_per_device / 1024, bare.rss_per_device / 1024, server.rss_per_device / bare.rss_per_device);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 5 && std::string_view(argv[1]) == "--phones")
    return client_main(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]), std::stoi(argv[4]));
  if (argc == 7 && std::string_view(argv[1]) == "--alternate")
    return alternate_main({static_cast<std::uint16_t>(std::stoi(argv[2])), static_cast<std::uint16_t>(std::stoi(argv[3]))},
                          std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
  const bool serving = argc == 7 && std::string_view(argv[1]) == "--serve";
  if ((argc == 6 && std::string_view(argv[1]) == "--measure") || serving) {
    raise_descriptor_limit();
    const std::string_view target = argv[2];
    const int devices = std::stoi(argv[3]);
    Drive drive;
    int answers = devices;
    if (serving) {
      answers = std::stoi(argv[6]);
      drive = [stop = std::stoi(argv[5]), answers, target](std::uint16_t port) {
        fmt::print("port {}\n", port);
        std::fflush(stdout);
        const double cpu_base = cpu_us();
        const double sleeps_base = sleeps();
        const auto threads_base = sleeps_by_thread();
        char c;
        while (::read(stop, &c, 1) > 0) {
        }
        if (std::getenv("HW_BENCH_TRACE")) {
          std::unordered_map<long, double> before(threads_base.begin(), threads_base.end());
          for (const auto& [tid, n] : sleeps_by_thread())
            fmt::print("  trace: {} thread {}: {:.2f} wake-ups per answer\n", target, tid, (n - before[tid]) / answers);
        }
        // Over the joins and every round's answers: the steadier figure of the work per answer.
        Figures f;
        f.cpu_us_per_device = (cpu_us() - cpu_base) / answers;
        f.sleeps_per_device = (sleeps() - sleeps_base) / answers;
        return f;
      };
    } else {
      drive = [devices, spread_ms = std::stoi(argv[5])](std::uint16_t port) {
        return run_phones(port, devices, spread_ms, true);
      };
    }
    const Figures f = target == "server" ? measure_server(devices, argv[4], drive)
                                         : measure_bare(answers, argv[4], target == "bare_stored", drive);
    print_figures_line(f);
    return 0;
  }
  int devices = hw::bench::sized(static_cast<int>(hw::server::kMaxConnections), 40);
  bool busy = false;
  bool interleaved_only = false;
  bool rush = false, lobby = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--busy")
      busy = true;
    else if (std::string_view(argv[i]) == "--interleaved")
      interleaved_only = true;
    else if (std::string_view(argv[i]) == "--rush")
      rush = true;
    else if (std::string_view(argv[i]) == "--lobby")
      lobby = true;
    else
      devices = std::stoi(argv[i]);
  }
  if (rush || lobby) return rush ? rush_run() : lobby_run(devices);
  if (devices > static_cast<int>(hw::server::kMaxConnections))
    die("answer storm", fmt::format("the participant server takes at most {} phones", hw::server::kMaxConnections));
  const fs::path ref_dir = node_ref_dir();
  fmt::print("answer storm: {} phones over loopback, join -> state with the question, answer -> answer_ack\n", devices);
  fmt::print("  Node reference: {} (ws in node_modules; `make bench` installs it, HW_BENCH_NODE_REF overrides)\n",
             ref_dir.string());
  // The smoke run goes without the Node reference where it is not installed.
  const bool with_node = !hw::bench::smoke() || (fs::exists(ref_dir / "server.js") && fs::exists(ref_dir / "node_modules" / "ws"));
  if (!with_node) fmt::print("  Node reference: skipped, not installed\n");
  if (!interleaved_only && with_node) {  // the Node reference runs only apart
    if (!fs::exists(ref_dir / "server.js") || !fs::exists(ref_dir / "node_modules" / "ws"))
      die("answer storm", fmt::format("no Node reference: {} lacks server.js or node_modules/ws (run `make bench`, "
                                      "or npm ci there)", ref_dir.string()));
    if (std::system("node --version >/dev/null 2>&1") != 0) die("answer storm", "node is not on the PATH");
  }

  Spinners spinners;
  if (busy) spinners.start();
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-answers-{}", std::random_device{}());
  fs::create_directories(dir);
  // As many trickle rounds as bursts: a trickle round's p99 is its fifth slowest ack, so one
  // slow sync of the shared disk decides a round, and of three rounds one decided the median.
  const int kBurstRounds = hw::bench::sized(9, 1), kTrickleRounds = hw::bench::sized(9, 1);
  const int kTrickleMs = hw::bench::sized(1000, 200);
  if (!interleaved_only) {
    const Figures server = measure_in_child("server", devices, dir);
    const Figures bare = measure_in_child("bare", devices, dir);
    const Figures stored = measure_in_child("bare_stored", devices, dir);
    const std::optional<Figures> node = with_node ? std::optional(measure_node(devices, ref_dir)) : std::nullopt;
    print_row("participant server", server);
    print_row("bare Beast", bare);
    print_row("bare Beast + SQLite", stored);
    if (node) print_row("Node ws", *node);
    print_ratio("bare Beast", server, bare);
    print_ratio("bare+SQLite", server, stored);
    if (node) print_ratio("Node ws", server, *node);
    fmt::print("trickle: the {} phones answer one after another over {} ms\n", devices, kTrickleMs);
    const Figures server_trickle = measure_in_child("server", devices, dir, kTrickleMs);
    const Figures stored_trickle = measure_in_child("bare_stored", devices, dir, kTrickleMs);
    print_row("participant server", server_trickle);
    print_row("bare Beast + SQLite", stored_trickle);
    print_ratio("bare+SQLite", server_trickle, stored_trickle);
  }
  fmt::print("interleaved: the participant server and the storing bare server side by side, {} bursts each in "
             "turn\n", kBurstRounds);
  measure_interleaved(devices, dir, kBurstRounds, 0);
  fmt::print("interleaved trickle: {} trickles of {} ms each in turn\n", kTrickleRounds, kTrickleMs);
  measure_interleaved(devices, dir, kTrickleRounds, kTrickleMs);
  fmt::print("  goals: join p99 at most 2x the bare Beast server's; ack p99 at most 1.25x the storing bare server's "
             "(bare+SQLite) in the median of the interleaved rounds, burst and trickle; no trickle ack over 100 ms; "
             "at most 32 KB per phone\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
