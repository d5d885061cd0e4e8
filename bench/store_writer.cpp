// Answers per second through the session's store writer on a file database, beside
// raw inserts of the same rows in one transaction on the same file (both sides' rows
// and records built before the clock starts); then both again without the triggers
// that keep the stored run totals (hw_run_scores), to show what those cost per answer.
// Last, the acknowledgement latency of a hall's burst of answers: from the record's
// hand-over to its ticket's settling after the commit, beside raw inserts of the same
// rows committed in one transaction.
#include "live/store_writer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>

#include "raw_sqlite.hpp"
#include "store/core/store.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using hw::session::StoreWrite;
using hw::bench::Clock;
using hw::bench::die;

namespace {

const int kDevices = hw::bench::sized(2000, 200);
constexpr int kQuestions = 10;
// Must not exceed kDevices: the bursts index the label, client and payload vectors, which hold
// kDevices entries, by numbers up to kHall - 1.
const std::size_t kHall = hw::bench::sized<std::size_t>(500, 50);  // devices answering at once for the latency figure

template <class R>
void must(std::string_view what, const R& r) {
  if (!r) die(what, r.error().message);
}

// Gives each run a session of its own, so its rows can be counted apart from those earlier runs
// left in the same file. All its questions point at question row 1, which main must have inserted
// first. A null map is allowed and skips the recording of row ids.
std::int64_t new_session(hw::store::Store& store, std::shared_ptr<hw::live::SqRowMap> rows) {
  std::int64_t id = 0;
  must("session", store.with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
    if (auto r = c.exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '000000', "
                        "datetime('now'))");
        !r)
      return r;
    // Read before the loop, because the next insert on this connection replaces the value.
    id = c.last_insert_rowid();
    for (int q = 1; q <= kQuestions; ++q) {
      if (auto r = c.execute("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, 1, ?2)",
                             id, std::int64_t{q});
          !r)
        return std::unexpected(r.error());
      // The key is the question number from 1 to kQuestions that the answer records carry; the
      // value is the row id that the answers table refers to.
      if (rows) rows->insert(q, c.last_insert_rowid());
    }
    return {};
  }));
  return id;
}

}  // namespace

int main() {
  const fs::path dir = hw::bench::fresh_dir("hw-bench-writer");
  std::shared_ptr<hw::store::Store> store = hw::bench::open_store(dir / "hallwerk.db");
  must("question", store->with_lock([](hw::store::Connection& c) {
    return c.exec("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) "
                  "VALUES (1, 'open', 'Q', '', datetime('now'), datetime('now'))");
  }));
  // 2,000 devices x 10 questions = 20,000. This is the divisor of every throughput rate and the
  // row count that the exit code checks.
  const int answers = kDevices * kQuestions;

  // Raw: the same rows, prepared statements, in one transaction; and again committed
  // every 20 ms as the writer must, which shows what the commits themselves cost.
  // The texts both sides write, made once and outside every clock.
  std::vector<std::string> labels, clients, payload_texts;
  // The writer's records carry the JSON value, while the raw inserts bind its dumped text, so each
  // payload is kept in both forms.
  std::vector<nlohmann::json> payloads;
  for (int d = 0; d < kDevices; ++d) {
    labels.push_back("P" + std::to_string(d));
    clients.push_back("dev-" + std::to_string(d));
    payloads.push_back(nlohmann::json{{"choice", "a"}, {"n", d}});
    payload_texts.push_back(payloads.back().dump());
  }

  // Returns wall seconds and processor seconds for one round. It writes the participants first and
  // then the answers question by question, the same order in which the writer's queue is filled.
  auto raw = [&](bool commit_often) {
    auto raw_rows = std::make_shared<hw::live::SqRowMap>();
    const std::int64_t raw_session = new_session(*store, raw_rows);
    std::vector<std::int64_t> q_rows;
    // The row ids are looked up before the clock starts; new_session has just entered each of
    // these numbers, so the find can be dereferenced.
    for (int q = 1; q <= kQuestions; ++q) q_rows.push_back(*raw_rows->find(q));
    const auto c0 = std::clock();
    const auto t0 = Clock::now();
    must("raw", store->with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
      if (auto r = c.exec("BEGIN"); !r) return r;
      auto began = Clock::now();
      // Called after each row, so a batch ends with the first row that finishes 20 ms or more
      // after the last restart. The timer restarts before the commit, whose duration therefore
      // counts towards the next interval: after a 5 ms commit, about 15 ms remain for inserts.
      // Without commit_often the clock is not even read.
      auto maybe_commit = [&]() -> hw::store::DbResult<void> {
        if (!commit_often || Clock::now() - began < std::chrono::milliseconds(20)) return {};
        began = Clock::now();
        return c.exec("COMMIT; BEGIN");
      };
      // Answers refer to participants by row id, so the id of each device's row is kept under its
      // device number.
      std::vector<std::int64_t> sp(kDevices);
      for (int d = 0; d < kDevices; ++d) {
        if (auto r = c.execute("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                               "VALUES (?1, ?2, ?3, datetime('now'))",
                               raw_session, labels[static_cast<std::size_t>(d)], clients[static_cast<std::size_t>(d)]);
            !r)
          return std::unexpected(r.error());
        sp[static_cast<std::size_t>(d)] = c.last_insert_rowid();
        if (auto r = maybe_commit(); !r) return r;
      }
      // Questions count from 1 but q_rows from 0, hence the q - 1 below.
      for (int q = 1; q <= kQuestions; ++q)
        for (int d = 0; d < kDevices; ++d) {
          if (auto r = c.execute("INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                                 "submitted_at, updated_at, time_taken_s) VALUES (?1, ?2, ?3, datetime('now'), "
                                 "datetime('now'), 1.5)",
                                 q_rows[static_cast<std::size_t>(q - 1)], sp[static_cast<std::size_t>(d)],
                                 payload_texts[static_cast<std::size_t>(d)]);
              !r)
            return std::unexpected(r.error());
          if (auto r = maybe_commit(); !r) return r;
        }
      // A transaction is open here in both modes: the single one begun at the top, or the one the
      // last periodic commit began.
      return c.exec("COMMIT");
    }));
    // The clock is read after the final commit has returned, so its cost is in both figures.
    return std::pair{std::chrono::duration<double>(Clock::now() - t0).count(),
                     static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC};
  };
  // One unmeasured round first: the page cache and the write-ahead log have grown to
  // their size before anything is timed, for the writer as for the raw inserts.
  raw(false);

  // The writer: every device joins, then answers each question.
  struct Run {
    double wall = 0, cpu = 0;
    std::int64_t stored = 0;
  };
  auto through_writer = [&] {
    auto sq_rows = std::make_shared<hw::live::SqRowMap>();
    const std::int64_t session = new_session(*store, sq_rows);
    // A single thread runs the writer's coroutine, while the main thread blocks on its future.
    asio::thread_pool pool(1);
    // The whole load is queued before the writer starts, so the capacity must hold it all: 2,000
    // joins + 20,000 answers + 1 = 22,001. A refused answer would show up as a lower stored count.
    auto [tx, rx] = hw::rt::Queue<StoreWrite>::make(pool.get_executor(), kDevices + answers + 1);
    // Joins are queued ahead of the answers, which name their participant by client id.
    for (int d = 0; d < kDevices; ++d)
      tx.try_send(StoreWrite{StoreWrite::Joined{std::nullopt, clients[static_cast<std::size_t>(d)],
                                                labels[static_cast<std::size_t>(d)], {}}});
    for (int q = 1; q <= kQuestions; ++q)
      for (int d = 0; d < kDevices; ++d)
        tx.try_send(StoreWrite{StoreWrite::Answer{1.5, clients[static_cast<std::size_t>(d)], std::nullopt,
                                                  payloads[static_cast<std::size_t>(d)], q, ""}});
    hw::live::StoreWriter writer(store, sq_rows, {}, session, std::move(rx));
    const auto c0 = std::clock();  // the process's processor time: the main thread only waits
    // The queue is already full, so this times the draining and storing of records, not their
    // hand-over.
    auto t0 = Clock::now();
    auto done = asio::co_spawn(pool, writer.run(), asio::use_future);
    { auto gone = std::move(tx); }
    // The sender was moved into a local that died at its closing brace, which ends the input
    // before this wait. The get also rethrows an exception that escaped the coroutine.
    done.get();
    Run run{std::chrono::duration<double>(Clock::now() - t0).count(),
            static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC, 0};
    // Joined after the clock was read, so stopping the thread is not measured.
    pool.join();
    // Counts what the database really holds for this session instead of relying on the writer's
    // own account.
    must("count", store->with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
      auto n = c.query_value<std::int64_t>("SELECT count(*) FROM answers a JOIN session_questions q ON "
                                           "q.id = a.session_question_id WHERE q.session_id = ?1",
                                           session);
      if (!n) return std::unexpected(n.error());
      run.stored = n->value_or(0);
      return {};
    }));
    return run;
  };
  // Each figure is the best of three runs: on a shared machine the slower runs measure
  // the neighbours.
  auto best_writer = [&] {
    Run best = through_writer();
    for (int k = 0; k < 2; ++k) {
      const Run r = through_writer();
      // The wall and processor minima are taken separately and may come from different runs. For
      // the stored count the minimum is the worst case: 20,000, 19,990 and 20,000 give 19,990, so
      // one lossy run is enough to fail the benchmark.
      best = {std::min(best.wall, r.wall), std::min(best.cpu, r.cpu), std::min(best.stored, r.stored)};
    }
    return best;
  };
  auto best_raw = [&](bool commit_often) {
    auto best = raw(commit_often);
    for (int k = 0; k < 2; ++k) {
      const auto r = raw(commit_often);
      best = {std::min(best.first, r.first), std::min(best.second, r.second)};
    }
    return best;
  };
  // These runs need the triggers in place, so they must come before the drop further down.
  const Run with_totals = best_writer();
  const double writer_s = with_totals.wall, writer_cpu = with_totals.cpu;
  const std::int64_t stored = with_totals.stored;

  const auto [raw_s, raw_cpu] = best_raw(false);
  const auto [raw20_s, raw20_cpu] = best_raw(true);

  // A hall's burst: kHall joined devices answer at once. An answer is acknowledged when
  // its ticket is settled, after the commit that holds it; its latency runs from its
  // hand-over to the writer until then.
  struct Stamp final : hw::session::WriteDone {
    // Points into the burst's vector of times, which has its full size from the start and is not
    // resized, so the address stays valid.
    Clock::time_point* at = nullptr;
    std::atomic<int>* failed = nullptr;
    // Each ticket writes only its own time slot, so that needs no lock; the failure count is
    // shared between tickets and is atomic. The time is taken on failure too, so a failed answer
    // still has a latency.
    void settle(bool stored) noexcept override {
      *at = Clock::now();
      if (!stored) ++*failed;
    }
  };
  struct Latency {
    double p50 = 0, p99 = 0, last = 0;
    int failed = 0;
  };
  auto burst = [&] {
    auto sq_rows = std::make_shared<hw::live::SqRowMap>();
    const std::int64_t session = new_session(*store, sq_rows);
    asio::thread_pool pool(1);
    // Room for the answers alone, since the joins bypass the queue.
    auto [tx, rx] = hw::rt::Queue<StoreWrite>::make(pool.get_executor(), kHall);
    hw::live::StoreWriter writer(store, sq_rows, {}, session, std::move(rx));
    std::vector<StoreWrite> joins;
    for (std::size_t d = 0; d < kHall; ++d) joins.push_back(StoreWrite{StoreWrite::Joined{std::nullopt, clients[d], labels[d], {}}});
    // Applied directly and before the coroutine starts, so the participants exist when the answers
    // arrive and their cost stays out of the latencies.
    for (const auto& r : writer.apply_all(joins))
      if (!r) die("join", r.error().message());
    std::vector<Clock::time_point> handed(kHall), settled(kHall);
    std::atomic<int> failed{0};
    std::vector<StoreWrite> records;
    for (std::size_t d = 0; d < kHall; ++d) {
      auto stamp = std::make_shared<Stamp>();
      stamp->at = &settled[d];
      stamp->failed = &failed;
      records.push_back(StoreWrite{StoreWrite::Answer{1.5, clients[d], std::nullopt, payloads[d], 1, "", stamp}});
    }
    // The writer starts before the first hand-over, unlike in the throughput run, so answers
    // arrive while it is at work and may be spread over several commits.
    auto done = asio::co_spawn(pool, writer.run(), asio::use_future);
    for (std::size_t d = 0; d < kHall; ++d) {
      // Stamped before the send, so the time spent queuing the record belongs to its latency.
      handed[d] = Clock::now();
      tx.try_send(std::move(records[d]));
    }
    { auto gone = std::move(tx); }
    // Once this returns and the pool is joined, the writer's thread is finished and the main
    // thread can read the settled times without a lock.
    done.get();
    pool.join();
    std::vector<double> ms;
    for (std::size_t d = 0; d < kHall; ++d) ms.push_back(std::chrono::duration<double, std::milli>(settled[d] - handed[d]).count());
    std::sort(ms.begin(), ms.end());
    // Indexes into the sorted latencies: with 500 answers p50 is element 250 and p99 is element
    // 495, which leaves four slower ones. With 50 answers p99 is element 49, the same as the last.
    return Latency{ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), failed.load()};
  };
  // The reference: the same rows inserted raw and committed, in one transaction.
  auto raw_burst = [&] {
    auto raw_rows = std::make_shared<hw::live::SqRowMap>();
    const std::int64_t raw_session = new_session(*store, raw_rows);
    // Only question 1 is answered, as in the writer's burst.
    const std::int64_t q = *raw_rows->find(1);
    std::vector<std::int64_t> sp;
    // The participants are stored before the clock starts, matching the joins of the writer's
    // burst.
    must("raw joins", store->with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
      for (std::size_t d = 0; d < kHall; ++d) {
        if (auto r = c.execute("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                               "VALUES (?1, ?2, ?3, datetime('now'))",
                               raw_session, labels[d], clients[d]);
            !r)
          return std::unexpected(r.error());
        sp.push_back(c.last_insert_rowid());
      }
      return {};
    }));
    const auto t0 = Clock::now();
    must("raw burst", store->with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
      if (auto r = c.exec("BEGIN"); !r) return r;
      for (std::size_t d = 0; d < kHall; ++d)
        if (auto r = c.execute("INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                               "submitted_at, updated_at, time_taken_s) VALUES (?1, ?2, ?3, datetime('now'), "
                               "datetime('now'), 1.5)",
                               q, sp[d], payload_texts[d]);
            !r)
          return std::unexpected(r.error());
      return c.exec("COMMIT");
    }));
    // One figure stands for the whole burst, because no row counts as committed before the shared
    // commit returns.
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  Latency lat = burst();
  double raw_burst_ms = raw_burst();
  for (int k = 0; k < 2; ++k) {
    const Latency l = burst();
    // The whole record is replaced, so the percentiles and the failure count printed together come
    // from the same run; the raw time keeps its own minimum.
    if (l.p99 < lat.p99) lat = l;
    raw_burst_ms = std::min(raw_burst_ms, raw_burst());
  }

  // The same file without the run-total triggers on answers.
  must("drop triggers", store->with_lock([](hw::store::Connection& c) {
    // The triggers are gone from this file for good, so nothing that needs them may run after
    // this. Without IF EXISTS a missing trigger is an error, which stops the benchmark rather than
    // letting it compare two equal setups.
    return c.exec("DROP TRIGGER hw_run_scores_answer_ai; DROP TRIGGER hw_run_scores_answer_ad;"
                  " DROP TRIGGER hw_run_scores_answer_au");
  }));
  const Run bare = best_writer();
  const auto [bare_raw_s, bare_raw_cpu] = best_raw(false);

  const double writer_rate = answers / writer_s;
  const double raw_rate = answers / raw_s;
  fmt::print("store writer: {} devices, {} answers on a file database (best of three runs each)\n", kDevices, answers);
  fmt::print("  writer   {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, {} stored)\n", writer_rate,
             writer_s * 1000, writer_cpu * 1000, stored);
  fmt::print("  raw      {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, one transaction)\n", raw_rate,
             raw_s * 1000, raw_cpu * 1000);
  fmt::print("  raw      {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, committed every 20 ms)\n",
             answers / raw20_s, raw20_s * 1000, raw20_cpu * 1000);
  // The goal is only reported; missing it does not change the exit code.
  fmt::print("  ratio    {:>10.0f} %          goal >= 50 %: {}\n", 100 * writer_rate / raw_rate,
             writer_rate >= raw_rate / 2 ? "met" : "not met");
  // Both are raw time over writer time, so higher is better for the writer: 0.3 s against 0.5 s
  // gives 60 %.
  fmt::print("  ratio to raw committed every 20 ms {:>4.0f} %; processor time, raw / writer {:>4.0f} %\n",
             100 * raw20_s / writer_s, 100 * raw_cpu / writer_cpu);
  fmt::print("acknowledgement after the commit, {} answers at once (best of three runs by p99):\n", kHall);
  fmt::print("  hand-over to ticket settled: p50 {:.2f} ms, p99 {:.2f} ms, last {:.2f} ms, {} not stored\n", lat.p50,
             lat.p99, lat.last, lat.failed);
  fmt::print("  raw inserts of the same rows committed in one transaction: {:.2f} ms; p99 / raw {:.1f}x\n",
             raw_burst_ms, lat.p99 / raw_burst_ms);
  fmt::print("without the run-total triggers on answers:\n");
  fmt::print("  writer   {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, {} stored)\n", answers / bare.wall,
             bare.wall * 1000, bare.cpu * 1000, bare.stored);
  fmt::print("  raw      {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, one transaction)\n",
             answers / bare_raw_s, bare_raw_s * 1000, bare_raw_cpu * 1000);
  // The participant inserts occur on both sides of each difference and largely cancel out. A drop
  // from 0.30 s to 0.20 s over 20,000 answers is 5 us each; noise can make a small cost come out
  // negative.
  fmt::print("  the triggers cost the writer {:.1f} us and the raw inserts {:.1f} us per answer (processor time)\n",
             (writer_cpu - bare.cpu) * 1e6 / answers, (raw_cpu - bare_raw_cpu) * 1e6 / answers);
  fs::remove_all(dir);
  // Succeeds only if the lowest stored count, both with and without the triggers, equals the
  // number of answers sent.
  return stored == answers && bare.stored == answers ? 0 : 1;
}
