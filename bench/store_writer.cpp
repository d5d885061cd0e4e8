// Answers per second through the session's store writer on a file database, beside
// raw inserts of the same rows in one transaction on the same file; then both again
// without the triggers that keep the stored run totals (hw_run_scores), to show what
// those cost per answer.
#include "live/store_writer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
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

constexpr int kDevices = 2000;
constexpr int kQuestions = 10;

template <class R>
void must(std::string_view what, const R& r) {
  if (!r) die(what, r.error().message);
}

std::int64_t new_session(hw::store::Store& store, std::shared_ptr<hw::live::SqRowMap> rows) {
  std::int64_t id = 0;
  must("session", store.with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
    if (auto r = c.exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '000000', "
                        "datetime('now'))");
        !r)
      return r;
    id = c.last_insert_rowid();
    for (int q = 1; q <= kQuestions; ++q) {
      if (auto r = c.execute("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, 1, ?2)",
                             id, std::int64_t{q});
          !r)
        return std::unexpected(r.error());
      if (rows) rows->insert(q, c.last_insert_rowid());
    }
    return {};
  }));
  return id;
}

}  // namespace

int main() {
  const fs::path dir = hw::bench::fresh_dir(fmt::format("hw-bench-writer-{}", std::random_device{}()));
  std::shared_ptr<hw::store::Store> store = hw::bench::open_store(dir / "hallwerk.db");
  must("question", store->with_lock([](hw::store::Connection& c) {
    return c.exec("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) "
                  "VALUES (1, 'open', 'Q', '', datetime('now'), datetime('now'))");
  }));
  const int answers = kDevices * kQuestions;

  // Raw: the same rows, prepared statements, in one transaction; and again committed
  // every 20 ms as the writer must, which shows what the commits themselves cost.
  auto raw = [&](bool commit_often) {
    auto raw_rows = std::make_shared<hw::live::SqRowMap>();
    const std::int64_t raw_session = new_session(*store, raw_rows);
    const auto c0 = std::clock();
    const auto t0 = Clock::now();
    must("raw", store->with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
      if (auto r = c.exec("BEGIN"); !r) return r;
      auto began = Clock::now();
      auto maybe_commit = [&]() -> hw::store::DbResult<void> {
        if (!commit_often || Clock::now() - began < std::chrono::milliseconds(20)) return {};
        began = Clock::now();
        return c.exec("COMMIT; BEGIN");
      };
      std::vector<std::int64_t> sp(kDevices);
      for (int d = 0; d < kDevices; ++d) {
        if (auto r = c.execute("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                               "VALUES (?1, ?2, ?3, datetime('now'))",
                               raw_session, "P" + std::to_string(d), "dev-" + std::to_string(d));
            !r)
          return std::unexpected(r.error());
        sp[static_cast<std::size_t>(d)] = c.last_insert_rowid();
        if (auto r = maybe_commit(); !r) return r;
      }
      for (int q = 1; q <= kQuestions; ++q)
        for (int d = 0; d < kDevices; ++d) {
          const std::string payload = nlohmann::json{{"choice", "a"}, {"n", d}}.dump();
          if (auto r = c.execute("INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                                 "submitted_at, updated_at, time_taken_s) VALUES (?1, ?2, ?3, datetime('now'), "
                                 "datetime('now'), 1.5)",
                                 *raw_rows->find(q), sp[static_cast<std::size_t>(d)], payload);
              !r)
            return std::unexpected(r.error());
          if (auto r = maybe_commit(); !r) return r;
        }
      return c.exec("COMMIT");
    }));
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
    asio::thread_pool pool(1);
    auto [tx, rx] = hw::rt::Queue<StoreWrite>::make(pool.get_executor(), kDevices + answers + 1);
    for (int d = 0; d < kDevices; ++d)
      tx.try_send(StoreWrite{StoreWrite::Joined{std::nullopt, "dev-" + std::to_string(d), "P" + std::to_string(d), {}}});
    for (int q = 1; q <= kQuestions; ++q)
      for (int d = 0; d < kDevices; ++d)
        tx.try_send(StoreWrite{StoreWrite::Answer{1.5, "dev-" + std::to_string(d), std::nullopt,
                                                  nlohmann::json{{"choice", "a"}, {"n", d}}, q, ""}});
    hw::live::StoreWriter writer(store, sq_rows, {}, session, std::move(rx));
    const auto c0 = std::clock();  // the process's processor time: the main thread only waits
    auto t0 = Clock::now();
    auto done = asio::co_spawn(pool, writer.run(), asio::use_future);
    { auto gone = std::move(tx); }
    done.get();
    Run run{std::chrono::duration<double>(Clock::now() - t0).count(),
            static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC, 0};
    pool.join();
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
  const Run with_totals = best_writer();
  const double writer_s = with_totals.wall, writer_cpu = with_totals.cpu;
  const std::int64_t stored = with_totals.stored;

  const auto [raw_s, raw_cpu] = best_raw(false);
  const auto [raw20_s, raw20_cpu] = best_raw(true);

  // The same file without the run-total triggers on answers.
  must("drop triggers", store->with_lock([](hw::store::Connection& c) {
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
  fmt::print("  ratio    {:>10.0f} %          goal >= 50 %: {}\n", 100 * writer_rate / raw_rate,
             writer_rate >= raw_rate / 2 ? "met" : "not met");
  fmt::print("  ratio to raw committed every 20 ms {:>4.0f} %; processor time, raw / writer {:>4.0f} %\n",
             100 * raw20_s / writer_s, 100 * raw_cpu / writer_cpu);
  fmt::print("without the run-total triggers on answers:\n");
  fmt::print("  writer   {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, {} stored)\n", answers / bare.wall,
             bare.wall * 1000, bare.cpu * 1000, bare.stored);
  fmt::print("  raw      {:>10.0f} answers/s  ({:.1f} ms, {:.1f} ms processor time, one transaction)\n",
             answers / bare_raw_s, bare_raw_s * 1000, bare_raw_cpu * 1000);
  fmt::print("  the triggers cost the writer {:.1f} us and the raw inserts {:.1f} us per answer (processor time)\n",
             (writer_cpu - bare.cpu) * 1e6 / answers, (raw_cpu - bare_raw_cpu) * 1e6 / answers);
  fs::remove_all(dir);
  return stored == answers && bare.stored == answers ? 0 : 1;
}
