// A lecture hall's worth of phones through the session engine: 1,000 and then 10,000
// devices join, receive a question and answer it, with the real store writer on a
// file database and one receiver subscribed to everything. Figures: joins/s,
// answers/s, the time until the last answer is in the database, resident memory per
// device and snapshots built per second, beside the goals. Then the live result of every
// question kind at 1,000 answers: one answer changed and the result shown, from the
// running tally, beside the same result counted afresh from every answer.
#include "live/store_writer.hpp"
#include "session/engine/engine.hpp"
#include "session/state/answers.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>

#include "store/core/store.hpp"
#include "live_session.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace hw::session;
using Clock = std::chrono::steady_clock;

namespace {

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void storm(const fs::path& dir, int devices) {
  auto live_session = hw::bench::open_live_session(dir / fmt::format("storm-{}.db", devices), "mc_single", "123456");
  std::shared_ptr<hw::store::Store> store = live_session.store;
  auto sq_rows = live_session.sq_rows;
  const std::int64_t session = live_session.session;

  asio::io_context io;
  asio::thread_pool pool(1);
  auto [writes, to_writer] = hw::rt::Queue<StoreWrite>::make(pool.get_executor(), kStoreWriteCapacity);
  auto counts = std::make_shared<WriteCounts>();
  hw::live::StoreWriter writer(store, sq_rows, {}, session, std::move(to_writer), counts);
  auto written = asio::co_spawn(pool, writer.run(), asio::use_future);

  SessionState state = SessionState::create("123456", {});
  LiveQuestion q;
  q.sq_id = 1;
  q.question_id = 1;
  q.qtype = "mc_single";
  q.title = "Q";
  q.options = nlohmann::json::parse(R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["a"]})");
  state.questions.push_back(std::move(q));
  // The engine runs as its own task, as in the application: it waits for the
  // writer when the store queue is full.
  auto [requests, out] = start_engine(io.get_executor(), std::move(state), std::move(writes), counts);
  EngineOutReceiver seen = out.subscribe();
  out = {};

  std::uint64_t acks = 0;
  std::uint64_t missed = 0;
  std::uint64_t snapshots = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await seen.recv();
          missed += r.missed;
          if (r.closed) co_return;
          if (!r.item) continue;
          if (std::holds_alternative<EngineOut::State>(r.item->item)) ++snapshots;
          if (const auto* to = std::get_if<EngineOut::ToClient>(&r.item->item))
            if (std::holds_alternative<ServerMsg::AnswerAck>(to->msg.body)) ++acks;
        }
      },
      asio::detached);

  const double rss0 = resident_bytes();
  Clock::time_point t0, t1, t2;
  double rss1 = 0;
  // A request with a reply marks the point where everything sent before it is done.
  auto settle = [&](EngineSender& tx) -> asio::awaitable<void> {
    auto [reply, wait] = hw::rt::Oneshot<std::vector<RosterMember>>::make(io.get_executor());
    EngineMsg msg{EngineMsg::Roster{std::move(reply)}};
    co_await tx.send(std::move(msg));
    co_await wait.get();
  };
  asio::co_spawn(
      io,
      [&, tx = std::move(requests)]() mutable -> asio::awaitable<void> {
        t0 = Clock::now();
        for (int i = 0; i < devices; ++i) {
          auto [reply, wait] = JoinReply::make(io.get_executor());
          JoinRequest r;
          r.client_id = "dev-" + std::to_string(i);
          r.name = "Person " + std::to_string(i);
          EngineMsg msg{EngineMsg::Join{std::move(r), std::move(reply)}};
          co_await tx.send(std::move(msg));
        }
        co_await settle(tx);
        t1 = Clock::now();
        {
          auto [reply, wait] = OutcomeReply::make(io.get_executor());
          EngineMsg msg{EngineMsg::OpenQuestion{1, std::nullopt, std::move(reply)}};
          co_await tx.send(std::move(msg));
        }
        for (int i = 0; i < devices; ++i) {
          EngineMsg msg{EngineMsg::AnswerSubmit{1, "s" + std::to_string(i), nlohmann::json{{"choice", i % 2 ? "a" : "b"}},
                                                "dev-" + std::to_string(i), 2.0}};
          co_await tx.send(std::move(msg));
        }
        co_await settle(tx);
        t2 = Clock::now();
        rss1 = resident_bytes();
      },  // the last request sender goes: the engine ends, and with it the writer's sender
      asio::detached);
  io.run();
  written.get();
  const auto t3 = Clock::now();
  pool.join();

  std::int64_t stored = 0;
  auto n = store->with_lock([&](hw::store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
  if (n && *n) stored = **n;

  const double engine_s = seconds(t2 - t0);
  fmt::print("engine storm: {} devices, file database, one receiver\n", devices);
  fmt::print("  joins            {:>10.0f} /s   ({:.0f} ms)\n", devices / seconds(t1 - t0), seconds(t1 - t0) * 1000);
  fmt::print("  answers          {:>10.0f} /s   ({:.0f} ms)\n", devices / seconds(t2 - t1), seconds(t2 - t1) * 1000);
  fmt::print("  engine time      {:>10.0f} ms   goal for 10,000: < 2000 ms{}\n", engine_s * 1000,
             devices == 10000 ? (engine_s < 2 ? ": met" : ": not met") : "");
  fmt::print("  last answer in the database after {:.0f} ms (writer {:.0f} ms after the engine)\n",
             seconds(t3 - t1) * 1000, seconds(t3 - t2) * 1000);
  fmt::print("  memory           {:>10.1f} KB per device   goal <= 64 KB: {}\n", (rss1 - rss0) / devices / 1024,
             (rss1 - rss0) / devices <= 64 * 1024 ? "met" : "not met");
  fmt::print("  snapshots        {:>10.1f} /s   ({} seen by the receiver)\n", snapshots / engine_s, snapshots);
  fmt::print("  the receiver missed {} items\n", missed);
  fmt::print("  acknowledged {} answers, stored {}, records the engine could not queue {}, writer failures {}: {}\n",
             acks, stored, counts->dropped.load(), counts->failed.load(),
             static_cast<std::uint64_t>(stored) == acks ? "every acknowledged answer stored" : "ANSWERS MISSING");
}

template <class F>
double mean_us(int reps, F&& f) {
  const auto t0 = Clock::now();
  for (int k = 0; k < reps; ++k) f();
  return seconds(Clock::now() - t0) * 1e6 / reps;
}

void live_results(int devices) {
  fmt::print("live results at {} answers per question: one answer changed + the result, running tally / recount\n",
             devices);
  std::size_t sink = 0;
  for (const auto& kind : hw::bench::live_kinds()) {
    LiveQuestion q;
    q.sq_id = 1;
    q.question_id = 1;
    q.qtype = kind.qtype;
    q.body_md = kind.body_md;
    q.options = nlohmann::json::parse(kind.options);
    q.status = QuestionStatus::open;
    SessionState s = SessionState::create("123456", {q});
    for (int i = 0; i < devices; ++i) {
      const std::string id = "dev-" + std::to_string(i);
      auto& p = s.participants[id];
      p.client_id = id;
      put_answer(s, id, p, 1, kind.answer(i));
    }
    int flip = 0;
    auto& last = s.participants.at("dev-0");
    const double tally = mean_us(200, [&] {
      put_answer(s, "dev-0", last, 1, kind.answer(++flip));
      sink += s.live_result(1).size();
    });
    const double recount = mean_us(20, [&] {
      s.tallies.clear();
      sink += s.live_result(1).size();
    });
    fmt::print("  {:<10} {:>10.1f} us   recount {:>10.1f} us   ({:.0f}x)\n", kind.qtype, tally, recount, recount / tally);
  }
  if (sink == 0) fmt::print("\n");
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-storm-{}", std::random_device{}());
  fs::create_directories(dir);
  for (int devices : {1000, 10000}) storm(dir, devices);
  live_results(1000);
  fs::remove_all(dir);
  return 0;
}
