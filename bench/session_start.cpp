// A live session through the manager on a file database: prepare + start of a session
// of 50 questions, 500 participants answering every question through the session's
// store writer, and the end with its drain; the writer's answers per second beside raw
// inserts of the same rows in one transaction. Then the window forwarder fed 1,000
// snapshots per second, beside a bare subscriber of the same broadcast.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "live/forwarder.hpp"
#include "live/manager.hpp"
#include "live/prepare.hpp"
#include "smoke.hpp"
#include "store/core/store.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using hw::session::StoreWrite;

namespace {

const int kParticipants = hw::bench::sized(500, 50);
const int kQuestions = hw::bench::sized(50, 5);

[[noreturn]] void die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts what reaches the windows; keeps the time of the last state.
class CountingSink : public hw::live::EventSink {
 public:
  void emit(std::string_view event, std::string_view) override {
    if (event == "session://state") {
      states.fetch_add(1);
      last_state_ns.store(Clock::now().time_since_epoch().count());
    }
  }
  void emit_to(std::string_view, std::string_view e, std::string_view p) override { emit(e, p); }
  std::atomic<std::uint64_t> states{0};
  std::atomic<Clock::rep> last_state_ns{0};
};

nlohmann::json payload(int d) { return nlohmann::json{{"value", std::to_string(d)}}; }

// The same rows as the writer's, raw, in one transaction.
double raw_inserts(hw::store::Store& store) {
  const auto t0 = Clock::now();
  auto r = store.with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
    if (auto e = c.exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '000000', "
                        "datetime('now')); BEGIN");
        !e)
      return e;
    const std::int64_t session = c.last_insert_rowid();
    std::vector<std::int64_t> sq;
    for (int q = 0; q < kQuestions; ++q) {
      if (auto e = c.execute("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                             session, std::int64_t{q + 1}, std::int64_t{q});
          !e)
        return std::unexpected(e.error());
      sq.push_back(c.last_insert_rowid());
    }
    for (int d = 0; d < kParticipants; ++d) {
      if (auto e = c.execute("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                             "VALUES (?1, ?2, ?3, datetime('now'))",
                             session, "P" + std::to_string(d), "raw-" + std::to_string(d));
          !e)
        return std::unexpected(e.error());
      const std::int64_t sp = c.last_insert_rowid();
      for (int q = 0; q < kQuestions; ++q) {
        if (auto e = c.execute("INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                               "submitted_at, updated_at) VALUES (?1, ?2, ?3, datetime('now'), datetime('now'))",
                               sq[static_cast<std::size_t>(q)], sp, payload(d).dump());
            !e)
          return std::unexpected(e.error());
      }
    }
    return c.exec("COMMIT");
  });
  if (!r) die("raw", r.error().message);
  return secs(Clock::now() - t0);
}

void session_through_the_manager(const fs::path& dir, std::shared_ptr<hw::store::Store> store) {
  CountingSink sink;
  hw::live::SessionManager::Options o;
  o.store = store;
  o.app_dir = [dir]() -> hw::Result<fs::path> { return dir; };
  o.first_port = 0;
  o.end_grace = std::chrono::milliseconds(0);
  hw::live::SessionManager mgr(o);

  hw::live::PrepareArgs a;
  a.join_mode = "anonymous";
  for (int q = 1; q <= kQuestions; ++q) a.question_ids.push_back(q);
  const auto t0 = Clock::now();
  auto info = hw::live::prepare_session(mgr, sink, a);
  if (!info) die("prepare", info.error().message());
  const double start_s = secs(Clock::now() - t0);

  auto writer = mgr.with([](hw::live::RunningSession& s) { return s.store_writer; });
  auto done = mgr.with([](hw::live::RunningSession& s) { return s.writer_done; });
  const auto w0 = Clock::now();
  for (int d = 0; d < kParticipants; ++d) {
    const std::string client = "dev-" + std::to_string(d);
    StoreWrite joined{StoreWrite::Joined{std::nullopt, client, "P" + std::to_string(d), std::nullopt}};
    while (writer->offer(joined) == hw::rt::TrySend::full) std::this_thread::yield();
    for (int q = 1; q <= kQuestions; ++q) {
      StoreWrite answer{StoreWrite::Answer{1.5, client, std::nullopt, payload(d), q, "P" + std::to_string(d)}};
      while (writer->offer(answer) == hw::rt::TrySend::full) std::this_thread::yield();
    }
  }
  *writer = {};
  const auto e0 = Clock::now();
  hw::live::end_running_session(mgr);
  const double end_s = secs(Clock::now() - e0);
  const double write_s = secs(Clock::now() - w0);
  if (!(*done)->done()) die("end", "the writer did not finish");

  const double raw_s = raw_inserts(*store);
  const int answers = kParticipants * kQuestions;
  fmt::print("prepare + start ({} questions, server up): {:.1f} ms\n", kQuestions, start_s * 1000);
  fmt::print("end with the writer's drain: {:.1f} ms\n", end_s * 1000);
  fmt::print("store writer: {} answers of {} participants in {:.3f} s = {:.0f} answers/s\n", answers, kParticipants,
             write_s, answers / write_s);
  fmt::print("raw SQLite, same rows, one transaction: {:.3f} s = {:.0f} answers/s; writer/raw = {:.2f}\n", raw_s,
             answers / raw_s, raw_s / write_s);
}

void forwarder_under_load() {
  asio::thread_pool pool(2);
  auto out = hw::rt::Broadcast<hw::session::EngineOut>::make(pool.get_executor(), hw::session::kEngineOutCapacity);
  CountingSink sink;
  auto forwarded = asio::co_spawn(pool, hw::live::forward_engine_events(sink, out.subscribe()), asio::use_future);
  // The reference: a subscriber that takes every item it is given.
  std::atomic<std::uint64_t> bare{0};
  auto bare_done = asio::co_spawn(
      pool,
      [rx = out.subscribe(), &bare]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await rx.recv();
          if (r.closed && !r.item) co_return;
          if (r.item) bare.fetch_add(1);
        }
      },
      asio::use_future);

  const auto kRun = std::chrono::milliseconds(hw::bench::sized(3000, 300));
  const auto t0 = Clock::now();
  std::uint64_t sent = 0;
  Clock::time_point last_sent;
  while (Clock::now() - t0 < kRun) {
    auto snap = std::make_shared<const nlohmann::json>(nlohmann::json{{"n", sent}});
    out.set_latest(hw::session::EngineOut{hw::session::EngineOut::State{snap, 0, nullptr}});
    last_sent = Clock::now();
    ++sent;
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000 * sent));
  }
  const double run_s = secs(Clock::now() - t0);
  // The newest snapshot leaves at the end of its window; then the broadcast closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto last_emit = Clock::time_point(Clock::duration(sink.last_state_ns.load()));
  out = {};
  forwarded.get();
  bare_done.get();
  fmt::print("forwarder: {} snapshots in {:.2f} s ({:.0f}/s) -> {} emitted ({:.1f}/s); newest out {:.1f} ms after it "
             "was published\n",
             sent, run_s, sent / run_s, sink.states.load(), sink.states.load() / run_s,
             std::chrono::duration<double, std::milli>(last_emit - last_sent).count());
  fmt::print("bare subscriber of the same broadcast: {} received ({:.0f}/s)\n", bare.load(), bare.load() / run_s);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-session-{}", std::random_device{}());
  fs::create_directories(dir);
  {
    auto opened = hw::store::Store::open(dir / "hallwerk.db");
    if (!opened) die("open", opened.error().message);
    std::shared_ptr<hw::store::Store> store(std::move(*opened));
    auto made = store->with_lock([](hw::store::Connection& c) -> hw::store::DbResult<void> {
      for (int q = 1; q <= kQuestions; ++q) {
        if (auto r = c.execute("INSERT INTO questions (id, qtype, title, tags, options_json, created_at, updated_at) "
                               "VALUES (?1, 'numeric', 'Q', '', '{}', datetime('now'), datetime('now'))",
                               std::int64_t{q});
            !r)
          return std::unexpected(r.error());
      }
      return {};
    });
    if (!made) die("questions", made.error().message);
    session_through_the_manager(dir, store);
  }
  forwarder_under_load();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
