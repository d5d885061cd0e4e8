// A lecture hall's worth of phones through the session engine: 1,000 and then 10,000
// devices join, receive a question and answer it, with the real store writer on a
// file database and one receiver subscribed to everything. Figures: joins/s (half of
// them pipelined, half with each reply awaited), answers/s, the latency of an answer's
// acknowledgement (sent after the writer's commit) beside the moment the engine took
// it, the time until the last answer is in the database, resident memory per device
// and snapshots built per second, beside the goals; the joins and acknowledgements
// also beside a task on the same channels that answers at once, in the same run. Then the live result of every
// question kind at 1,000 answers: one answer changed and the result shown, from the
// running tally, beside the same result counted afresh from every answer.
#include "live/store_writer.hpp"
#include "session/engine/engine.hpp"
#include "session/state/answers.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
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
#include "smoke.hpp"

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

// Milliseconds at the 50th and 99th percentile and the largest, of the values given.
struct Spread {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};
Spread spread(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), ms.size()};
}

int device_of(std::string_view client) {
  int i = -1;
  if (client.size() > 4) std::from_chars(client.data() + 4, client.data() + client.size(), i);
  return i;
}

// The reference, in the same run and on the same primitives: a task that answers each
// join at once with an empty state and acknowledges each answer at once on the
// broadcast, doing nothing else. Joins/s pipelined and awaited, and the ack latency.
struct EchoFigures {
  double joins_pipelined = 0, joins_awaited = 0;
  Spread ack;
};
EchoFigures echo(int devices) {
  asio::io_context io;
  auto [requests, rx] = hw::rt::Queue<EngineMsg>::make(io.get_executor(), kEngineRequestCapacity);
  EngineOutSender out = hw::rt::Broadcast<EngineOut>::make(io.get_executor(), kEngineOutCapacity);
  EngineOutReceiver seen = out.subscribe();
  asio::co_spawn(
      io,
      [rx = std::move(rx), out]() mutable -> asio::awaitable<void> {
        while (auto m = co_await rx.recv()) {
          if (auto* j = std::get_if<EngineMsg::Join>(&m->body)) j->reply.send(StateMsg{});
          if (auto* a = std::get_if<EngineMsg::AnswerSubmit>(&m->body))
            out.send_to(a->client_id, EngineOut{EngineOut::ToClient{a->client_id, ServerMsg::AnswerAck{a->submit_id}}});
        }
      },
      asio::detached);
  out = {};
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(devices));
  std::vector<double> ack_ms;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await seen.recv();
          if (r.closed) co_return;
          if (!r.item) continue;
          if (const auto* to = std::get_if<EngineOut::ToClient>(&r.item->item)) {
            const int d = device_of(to->client_id);
            if (d >= 0 && d < devices)
              ack_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent[static_cast<std::size_t>(d)]).count());
          }
        }
      },
      asio::detached);
  EchoFigures f;
  asio::co_spawn(
      io,
      [&, tx = std::move(requests)]() mutable -> asio::awaitable<void> {
        for (bool awaited : {false, true}) {
          const auto t0 = Clock::now();
          std::vector<JoinReply::Wait> waits;
          for (int i = 0; i < devices; ++i) {
            auto [reply, wait] = JoinReply::make(io.get_executor());
            EngineMsg msg{EngineMsg::Join{JoinRequest{}, std::move(reply)}};
            co_await tx.send(std::move(msg));
            if (awaited) co_await wait.get();
            else waits.push_back(std::move(wait));
          }
          for (auto& w : waits) co_await w.get();
          (awaited ? f.joins_awaited : f.joins_pipelined) = devices / seconds(Clock::now() - t0);
        }
        for (int i = 0; i < devices; ++i) {
          sent[static_cast<std::size_t>(i)] = Clock::now();
          EngineMsg msg{EngineMsg::AnswerSubmit{1, "s" + std::to_string(i), nlohmann::json{{"choice", "a"}},
                                                "dev-" + std::to_string(i), 2.0}};
          co_await tx.send(std::move(msg));
        }
      },
      asio::detached);
  io.run();
  f.ack = spread(std::move(ack_ms));
  return f;
}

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
  q.qtype = hw::question::QuestionType::mc_single;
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
  // Per device: when its answer was handed to the engine, when the windows were told
  // of it (the engine has taken it: where the acknowledgement used to leave) and when
  // the device was acknowledged (after the writer's commit).
  const auto n = static_cast<std::size_t>(devices);
  std::vector<Clock::time_point> sent(n), taken(n), acked(n);
  std::vector<bool> got_taken(n), got_acked(n);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await seen.recv();
          missed += r.missed;
          if (r.closed) co_return;
          if (!r.item) continue;
          if (std::holds_alternative<EngineOut::State>(r.item->item)) ++snapshots;
          if (const auto* in = std::get_if<AnswerInEvent>(&r.item->item)) {
            const int d = device_of(in->client_id);
            if (d >= 0 && d < devices) {
              taken[static_cast<std::size_t>(d)] = Clock::now();
              got_taken[static_cast<std::size_t>(d)] = true;
            }
          }
          if (const auto* to = std::get_if<EngineOut::ToClient>(&r.item->item))
            if (std::holds_alternative<ServerMsg::AnswerAck>(to->msg.body)) {
              ++acks;
              const int d = device_of(to->client_id);
              if (d >= 0 && d < devices) {
                acked[static_cast<std::size_t>(d)] = Clock::now();
                got_acked[static_cast<std::size_t>(d)] = true;
              }
            }
        }
      },
      asio::detached);

  const double rss0 = resident_bytes();
  Clock::time_point t0, t1, t2, t3;
  double rss1 = 0;
  // A request with a reply marks the point where everything sent before it is done.
  auto settle = [&](EngineSender& tx) -> asio::awaitable<void> {
    auto [reply, wait] = hw::rt::Oneshot<std::vector<RosterMember>>::make(io.get_executor());
    EngineMsg msg{EngineMsg::Roster{std::move(reply)}};
    co_await tx.send(std::move(msg));
    co_await wait.get();
  };
  const int pipelined = devices / 2;
  asio::co_spawn(
      io,
      [&, tx = std::move(requests)]() mutable -> asio::awaitable<void> {
        // The first half joins pipelined (each join sent without waiting for its
        // reply), the second half one after the other, each reply awaited.
        t0 = Clock::now();
        std::vector<JoinReply::Wait> waits;
        for (int i = 0; i < devices; ++i) {
          if (i == pipelined) {
            for (auto& w : waits) co_await w.get();
            t1 = Clock::now();
          }
          auto [reply, wait] = JoinReply::make(io.get_executor());
          JoinRequest r;
          r.client_id = "dev-" + std::to_string(i);
          r.name = "Person " + std::to_string(i);
          EngineMsg msg{EngineMsg::Join{std::move(r), std::move(reply)}};
          co_await tx.send(std::move(msg));
          if (i < pipelined) waits.push_back(std::move(wait));
          else co_await wait.get();
        }
        co_await settle(tx);
        t2 = Clock::now();
        {
          auto [reply, wait] = OutcomeReply::make(io.get_executor());
          EngineMsg msg{EngineMsg::OpenQuestion{1, std::nullopt, std::move(reply)}};
          co_await tx.send(std::move(msg));
        }
        for (int i = 0; i < devices; ++i) {
          sent[static_cast<std::size_t>(i)] = Clock::now();
          EngineMsg msg{EngineMsg::AnswerSubmit{1, "s" + std::to_string(i), nlohmann::json{{"choice", i % 2 ? "a" : "b"}},
                                                "dev-" + std::to_string(i), 2.0}};
          co_await tx.send(std::move(msg));
        }
        co_await settle(tx);
        t3 = Clock::now();
        rss1 = resident_bytes();
      },  // the last request sender goes: the engine ends, and with it the writer's sender
      asio::detached);
  io.run();
  written.get();
  const auto t4 = Clock::now();
  pool.join();

  std::int64_t stored = 0;
  auto count = store->with_lock([&](hw::store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
  if (count && *count) stored = **count;

  std::vector<double> taken_ms, ack_ms;
  for (std::size_t d = 0; d < n; ++d) {
    if (got_taken[d]) taken_ms.push_back(std::chrono::duration<double, std::milli>(taken[d] - sent[d]).count());
    if (got_acked[d]) ack_ms.push_back(std::chrono::duration<double, std::milli>(acked[d] - sent[d]).count());
  }
  const Spread in_spread = spread(std::move(taken_ms));
  const Spread ack_spread = spread(std::move(ack_ms));
  const EchoFigures ref = echo(devices);

  const double engine_s = seconds(t3 - t0);
  const double piped = pipelined / seconds(t1 - t0);
  const double awaited = (devices - pipelined) / seconds(t2 - t1);
  fmt::print("engine storm: {} devices, file database, one receiver; reference: a task on the same channels that\n"
             "  answers each join and acknowledges each answer at once, in the same run\n",
             devices);
  fmt::print("  joins pipelined  {:>10.0f} /s   reference {:>10.0f} /s   ({:.2f}x)\n", piped, ref.joins_pipelined,
             ref.joins_pipelined / piped);
  fmt::print("  joins awaited    {:>10.0f} /s   reference {:>10.0f} /s   ({:.2f}x)\n", awaited, ref.joins_awaited,
             ref.joins_awaited / awaited);
  fmt::print("  answers          {:>10.0f} /s   ({:.0f} ms)\n", devices / seconds(t3 - t2), seconds(t3 - t2) * 1000);
  fmt::print("  engine time      {:>10.0f} ms   goal for 10,000: < 2000 ms{}\n", engine_s * 1000,
             devices == 10000 ? (engine_s < 2 ? ": met" : ": not met") : "");
  fmt::print("  answer taken (answer_in)      p50 {:>7.2f} ms  p99 {:>7.2f} ms  max {:>7.2f} ms  ({} seen)\n",
             in_spread.p50, in_spread.p99, in_spread.max, in_spread.n);
  fmt::print("  acknowledged after the commit p50 {:>7.2f} ms  p99 {:>7.2f} ms  max {:>7.2f} ms  ({} seen)\n",
             ack_spread.p50, ack_spread.p99, ack_spread.max, ack_spread.n);
  fmt::print("  reference ack                 p50 {:>7.2f} ms  p99 {:>7.2f} ms  max {:>7.2f} ms\n", ref.ack.p50,
             ref.ack.p99, ref.ack.max);
  fmt::print("  waiting for the commit adds   p50 {:>7.2f} ms  p99 {:>7.2f} ms to taking the answer\n",
             ack_spread.p50 - in_spread.p50, ack_spread.p99 - in_spread.p99);
  fmt::print("  last answer in the database after {:.0f} ms (writer {:.0f} ms after the engine)\n",
             seconds(t4 - t2) * 1000, seconds(t4 - t3) * 1000);
  fmt::print("  memory           {:>10.1f} KB per device   goal <= 64 KB: {}\n", (rss1 - rss0) / devices / 1024,
             (rss1 - rss0) / devices <= 64 * 1024 ? "met" : "not met");
  fmt::print("  snapshots        {:>10.1f} /s   ({} seen by the receiver)\n", snapshots / engine_s, snapshots);
  fmt::print("  the receiver missed {} items\n", missed);
  fmt::print("  acknowledged {} answers, stored {}, records the engine could not queue {}, writer failures {}: {}\n",
             acks, stored, counts->dropped.load(), counts->failed.load(),
             static_cast<std::uint64_t>(stored) >= acks ? "every acknowledged answer stored" : "ANSWERS MISSING");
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
    q.qtype = hw::question::parse_type(kind.qtype).value();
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
  for (int devices : {hw::bench::sized(1000, 50), hw::bench::sized(10000, 200)}) storm(dir, devices);
  live_results(hw::bench::sized(1000, 50));
  fs::remove_all(dir);
  return 0;
}
