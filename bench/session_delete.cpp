// Deleting one session (100 participants, 100,000 answers) from a file of 500,000 answers
// and a trash that is not empty: through the store (the deletion journal and the trash
// bookkeeping after it), and into the trash by the session deletion command itself,
// beside the bare DELETE on a raw connection to the same file, and once on a copy
// without the store's indexes; the bare DELETE also with the larger cache that the
// deletion into the trash takes, so that what the cache alone gives shows. Every figure gives wall time and the process's processor
// time (the machine may be shared; the processor time is what the work itself costs).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>

#include <fmt/format.h>

#include "commands/archive.hpp"
#include "live/session_store.hpp"
#include "raw_sqlite.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"

using namespace hw;
using bench::Clock;
using bench::die;
using bench::ms_since;

namespace {

// 5 finished sessions of 100 participants and 1,000 questions, every participant
// answering each; one question of its own in the trash.
constexpr const char* kBuild =
    "BEGIN;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1001)\n"
    "INSERT INTO questions (qtype, title, options_json, created_at, updated_at)\n"
    "  SELECT 'mc_single', 'Frage ' || k, '{}', datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 5)\n"
    "INSERT INTO sessions (join_mode, join_code, started_at, ended_at)\n"
    "  SELECT 'anonymous', '000000', datetime('now'), datetime('now') FROM n;\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100)\n"
    "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
    "  SELECT s.id, 'P', 'c' || n.k, datetime('now') FROM sessions s, n;\n"
    "INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, closed_at)\n"
    "  SELECT s.id, q.id, q.id, datetime('now'), datetime('now') FROM sessions s, questions q WHERE q.id <= 1000;\n"
    "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
    "  SELECT sq.id, sp.id, '{\"choice\":\"a\"}', datetime('now')\n"
    "    FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id;\n"
    "COMMIT;";

constexpr std::int64_t kSession = 2;

// Wall and processor time of one run, in milliseconds, and the size of the log it left.
struct Figure {
  double wall = 0;
  double cpu = 0;
  double log_mib = 0;
};

// The better of two runs, taken per measure.
Figure best(Figure a, Figure b) {
  return {std::min(a.wall, b.wall), std::min(a.cpu, b.cpu), std::max(a.log_mib, b.log_mib)};
}

// The size of the database's log file (the pages of the commits since it began).
double log_mib(const std::filesystem::path& db) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? 0 : static_cast<double>(n) / (1 << 20);
}

double cpu_ms_since(std::clock_t c0) { return 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC; }

// The cache the session deletion takes for a deletion of this many rows (320 bytes a
// row, commands/archive.cpp), in KiB.
constexpr std::int64_t kDeletionCacheKib = (100'000 + 100 + 1'000 + 1) * 320 / 1024;

// The bare DELETE of the session (its cascades included) on a connection of its own;
// opening and closing (which checkpoints) stay outside the figure. `cache_kib`: the
// connection's cache, SQLite's default when 0.
Figure bare_delete(const std::filesystem::path& p, int savepoints = 0, std::int64_t cache_kib = 0) {
  sqlite3* db = bench::open_db(p);
  if (cache_kib > 0) bench::run(db, fmt::format("PRAGMA cache_size = -{}", cache_kib).c_str());
  const auto c0 = std::clock();
  const auto t0 = Clock::now();
  for (int i = 0; i < savepoints; ++i) bench::run(db, fmt::format("SAVEPOINT s{}", i).c_str());
  bench::rows_of(db, "DELETE FROM sessions WHERE id = ?1", kSession);
  if (sqlite3_changes(db) != 1) die("bare delete removed no session");
  for (int i = savepoints; i-- > 0;) bench::run(db, fmt::format("RELEASE s{}", i).c_str());
  const Figure f{ms_since(t0), cpu_ms_since(c0), log_mib(p)};
  sqlite3_close(db);
  return f;
}

std::string show(Figure f, const Figure* reference = nullptr) {
  std::string out = fmt::format("{:8.1f} ms wall, {:8.1f} ms processor", f.wall, f.cpu);
  if (reference) out += fmt::format(" ({:.2f}x wall, {:.2f}x processor)", f.wall / reference->wall, f.cpu / reference->cpu);
  return out;
}

}  // namespace

int main() {
  const auto dir = bench::fresh_dir("hw-bench-session-delete");
  const auto with = dir / "with.db";
  {
    auto st = bench::open_store(with);
    auto t0 = Clock::now();
    std::string build = kBuild;
    if (bench::smoke()) {  // 10 participants a session: 50,000 answers
      const std::string people = "k < 100)";
      build.replace(build.find(people), people.size(), "k < 10)");
    }
    bench::exec_or_die(*st, build);
    auto trashed = st->with_lock([](store::Connection& c) {
      return store::papierkorb::delete_with_snapshot(c, "question", "Frage 1001", [](store::Connection& cc) {
        return store::as_result(cc.exec("DELETE FROM questions WHERE id = 1001"));
      });
    });
    if (!trashed) die(trashed.error().message());
    auto n = st->with_lock([](store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
    fmt::print("built {} answers in {:.0f} ms\n", n && *n ? **n : -1, ms_since(t0));
    bench::exec_or_die(*st, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Every figure deletes the session from a fresh copy of the same file.
  bench::Copies copies(with);
  // Each copy goes when the next is made (the figure before it has closed it): a dozen
  // copies of the file would hold a good share of the machine's memory on tmpfs.
  std::filesystem::path last;
  const auto fresh = [&] {
    if (!last.empty()) std::filesystem::remove(last);
    last = copies.next();
    return last;
  };
  const auto without = fresh();
  {
    store::Connection c(bench::open_db(without));
    auto names = c.query_column<std::string>("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'hw_fk_%'");
    if (!names) die(names.error().message);
    for (const auto& name : *names) (void)c.exec("DROP INDEX " + store::quote_identifier(name));
  }
  const Figure before = bare_delete(without);
  const Figure one_sp = best(bare_delete(fresh(), 1), bare_delete(fresh(), 1));
  const Figure two_sp = best(bare_delete(fresh(), 2), bare_delete(fresh(), 2));

  // The store calls its observer just before the trash bookkeeping: from then to the
  // return of the operation is the bookkeeping's share.
  // `later`: the checkpoint that the deletion into the trash leaves to the next commit,
  // taken after the figure.
  struct Run {
    Figure all;
    double bookkeeping = 0;
    double later = 0;
  };
  const auto through = [&](bool trash) {
    const auto file = fresh();
    auto st = store::Store::open(file);
    if (!st) die(st.error().message);
    Clock::time_point noting{};
    (*st)->observe_deletions([&](std::span<const store::DeletedRow>, bool) { noting = Clock::now(); });
    const auto c0 = std::clock();
    const auto t0 = Clock::now();
    Result<void> r = trash ? commands::session_delete(**st, kSession) : (*st)->with_lock([](store::Connection& c) {
      return store::as_result(live::delete_probe_session(c, kSession, true));
    });
    Run run{{ms_since(t0), cpu_ms_since(c0), log_mib(file)}, ms_since(noting)};
    if (!r) die(r.error().message());
    if (trash) {
      auto kept = (*st)->with_lock([](store::Connection& c) {
        return c.query_value<std::int64_t>("SELECT count(*) FROM papierkorb WHERE art = 'session'");
      });
      if (!kept || !*kept || **kept != 1) die("the session did not go into the trash");
      const auto t1 = Clock::now();
      bench::exec_or_die(**st, "PRAGMA wal_checkpoint(PASSIVE)");
      run.later = ms_since(t1);
    }
    return run;
  };
  const Figure through_store = best(through(false).all, through(false).all);
  // The reference and the deletion into the trash in turns, five rounds, each side's
  // fastest: other work on a shared machine only ever adds time.
  const int kRounds = bench::sized(5, 1);
  constexpr double kNone = 1e18;
  Figure reference{kNone, kNone}, into_trash{kNone, kNone}, same_cache{kNone, kNone};
  double bookkeeping = kNone, later = kNone;
  std::string rounds;
  for (int i = 0; i < kRounds; ++i) {
    const Figure bare = bare_delete(fresh());
    const Run trash = through(true);
    const Figure cached = bare_delete(fresh(), 0, kDeletionCacheKib);
    reference = best(reference, bare);
    into_trash = best(into_trash, trash.all);
    same_cache = best(same_cache, cached);
    bookkeeping = std::min(bookkeeping, trash.bookkeeping);
    later = std::min(later, trash.later);
    rounds += fmt::format(" {:.0f}/{:.0f}/{:.0f}", bare.wall, trash.all.wall, cached.wall);
  }

  fmt::print("delete a session of 100,000 answers (file of 500,000, one entry in the trash), best of 2 (of {} in turns"
             " for the reference and the trash):\n",
             kRounds);
  fmt::print("  bare DELETE without the extra indexes: {}\n", show(before));
  fmt::print("  bare DELETE with the indexes:          {} (reference)\n", show(reference));
  fmt::print("  bare DELETE in one savepoint:          {}\n", show(one_sp, &reference));
  fmt::print("  bare DELETE in two nested savepoints:  {} (what a savepoint inside another adds)\n", show(two_sp, &reference));
  fmt::print("  through the store:                     {}\n", show(through_store, &reference));
  fmt::print("  into the trash (every row kept):       {}; goal <= 1.5x wall\n", show(into_trash, &reference));
  fmt::print("    of which the trash bookkeeping after it: {:7.1f} ms wall\n", bookkeeping);
  fmt::print("    the checkpoint left to the next commit:  {:7.1f} ms wall (after the figure)\n", later);
  fmt::print("  log after the deletion: bare {:.1f} MiB, into the trash {:.1f} MiB\n", reference.log_mib,
             into_trash.log_mib);
  fmt::print("  bare DELETE with the deletion's cache: {} (trash against it: {:.2f}x wall)\n", show(same_cache, &reference),
             into_trash.wall / same_cache.wall);
  fmt::print("  in turns, bare/trash/bare with that cache ms:{}\n", rounds);
  std::filesystem::remove_all(dir);
  return 0;
}
