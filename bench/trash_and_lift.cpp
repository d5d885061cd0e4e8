// Prints the time of the German variant lift over 100,000 rows at open, and how long a
// deletion into the trash holds the store lock on a database with 50,000 questions and
// 500,000 answers (recording, compared once with the full two-copy comparison), beside
// the bare DELETE on a raw connection to the same file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "raw_sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"

namespace {

using hw::store::Connection;
using hw::bench::Clock;
using hw::bench::ms_since;
namespace pk = hw::store::papierkorb;

using hw::bench::die;

void fill(hw::store::Store& store) {
  auto r = store.with_lock([](Connection& c) {
    std::string sql =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
        " INSERT INTO topics (id, name) SELECT i, 'Thema ' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
        " INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at, updated_at)"
        " SELECT i, 1 + i % 50000, 'mc_single', 'Frage ' || i, 'Text der Frage ' || i,"
        " '{\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"},{\"id\":\"b\",\"text_md\":\"B\"}]}', 'x', 'x' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
        " INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at)"
        " SELECT i, 'anonymous', '123456', '2026-01-01 10:00:00', '2026-01-01 11:00:00' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)"
        " INSERT INTO session_questions (id, session_id, question_id, sort_order)"
        " SELECT i + 1, 1 + i / 10, 1 + i, i % 10 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999)"
        " INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)"
        " SELECT i + 1, 1 + i / 100, 'P', 'c' || i, 'x' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499999)"
        " INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)"
        " SELECT 1 + i / 100, 1 + ((i / 1000) * 100) + i % 100, '{\"choice\":\"a\"}', 'x' FROM n;"
        "COMMIT";
    if (hw::bench::smoke()) {  // a tenth of the topics, questions, sessions and people; 5,000 answers
      for (const auto& [from, to] : {std::pair{"i < 50000)", "i < 5000)"}, {"i < 50000)", "i < 5000)"}, {"% 50000", "% 5000"},
                                     {"i < 500)", "i < 50)"}, {"i < 4999)", "i < 499)"}, {"i < 49999)", "i < 4999)"},
                                     {"i < 499999)", "i < 4999)"}})
        sql.replace(sql.find(from), std::string_view(from).size(), to);
    }
    return c.exec(sql);
  });
  if (!r) die("fill: " + r.error().message);
}

// The lock hold of one deletion: the time with_lock spends from entry to return.
enum class Mode { recording, plain, full_copy };

double timed_deletion(hw::store::Store& store, const std::string& sql, Mode mode) {
  auto t = Clock::now();
  auto r = store.with_lock([&](Connection& c) -> hw::Result<void> {
    const auto deletion = [&](Connection& cc) -> hw::Result<void> {
      if (auto e = cc.exec(sql); !e) return hw::fail(hw::AppError::db(e.error()));
      return {};
    };
    if (mode == Mode::plain) return deletion(c);
    if (mode == Mode::recording) return pk::delete_with_snapshot(c, "question", "bench", deletion);
    auto before = pk::snapshot_all(c);
    if (!before) return std::unexpected(before.error());
    if (auto d = deletion(c); !d) return d;
    auto after = pk::snapshot_all(c);
    if (!after) return std::unexpected(after.error());
    auto text = pk::diff_snapshots(*before, *after).serialize();
    if (auto e = c.execute("INSERT INTO papierkorb (art, titel, inhalt) VALUES ('question', 'bench', ?1)", text); !e)
      return hw::fail(hw::AppError::db(e.error()));
    return {};
  });
  const double ms = ms_since(t);
  if (!r) die("deletion: " + r.error().message());
  return ms;
}

// The id `full + k` of a question or session at this run's size.
std::string id(int full, int k = 0) { return std::to_string((hw::bench::smoke() ? full / 10 : full) + k); }

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("hw-bench-trash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto db = dir / "hallwerk.db";
  {
    auto store = hw::store::Store::open(db);
    if (!store) die("open: " + store.error().message);
    auto t = Clock::now();
    fill(**store);
    fmt::print("fill: 50,000 topics, 50,000 questions, 500,000 answers in {:.0f} ms\n", ms_since(t));
  }
  {
    auto t = Clock::now();
    auto store = hw::store::Store::open(db);
    if (!store) die("open: " + store.error().message);
    fmt::print("open with the lift of 100,000 rows: {:.0f} ms\n", ms_since(t));
  }
  auto t = Clock::now();
  auto store = hw::store::Store::open(db);
  if (!store) die("open: " + store.error().message);
  fmt::print("open with nothing to lift: {:.0f} ms\n", ms_since(t));

  // Questions 1..5000 are asked in sessions; these are not.
  sqlite3* raw = hw::bench::open_db(db);
  const auto bare = [&](const std::string& sql) {
    auto t0 = Clock::now();
    hw::bench::run(raw, sql.c_str());
    return ms_since(t0);
  };
  std::vector<double> recorded, plain, bare_times;
  for (int k = 0; k < 20; ++k) {
    recorded.push_back(
        timed_deletion(**store, "DELETE FROM questions WHERE id = " + id(49000, k), Mode::recording));
    plain.push_back(timed_deletion(**store, "DELETE FROM questions WHERE id = " + id(48000, k), Mode::plain));
    bare_times.push_back(bare("DELETE FROM questions WHERE id = " + id(46000, k)));
  }
  std::sort(recorded.begin(), recorded.end());
  std::sort(plain.begin(), plain.end());
  std::sort(bare_times.begin(), bare_times.end());
  fmt::print("lock hold, question deletion into the trash: p50 {:.2f} ms, max {:.2f} ms (20 runs)\n", recorded[10],
             recorded.back());
  fmt::print("lock hold, the same deletion without the trash: p50 {:.2f} ms, max {:.2f} ms\n", plain[10],
             plain.back());
  fmt::print("the bare DELETE on a raw connection: p50 {:.2f} ms, max {:.2f} ms; into the trash / bare at p50 {:.2f}x\n",
             bare_times[10], bare_times.back(), recorded[10] / bare_times[10]);
  fmt::print("lock hold, question deletion with two full copies instead: {:.0f} ms\n",
             timed_deletion(**store, "DELETE FROM questions WHERE id = " + id(47000), Mode::full_copy));
  // A session with 10 questions and 1,000 answers, cascaded (most of it is the cascade's
  // own search of answers by session question).
  const double session_trash = timed_deletion(**store, "DELETE FROM sessions WHERE id = " + id(400), Mode::recording);
  const double session_plain = timed_deletion(**store, "DELETE FROM sessions WHERE id = " + id(400, 1), Mode::plain);
  const double session_bare = bare("DELETE FROM sessions WHERE id = " + id(400, 2));
  fmt::print("lock hold, session deletion into the trash: {:.0f} ms; without the trash: {:.0f} ms; bare: {:.0f} ms "
             "({:.2f}x and {:.2f}x that)\n",
             session_trash, session_plain, session_bare, session_trash / session_bare, session_plain / session_bare);

  // A trash of 1,000 more entries: the bookkeeping after a deletion reads what each entry
  // needs from its kept reading, beside the same call that parses every entry afresh.
  for (int k = 0; k < hw::bench::sized(1000, 20); ++k)
    (void)timed_deletion(**store, "DELETE FROM questions WHERE id = " + id(40000, k), Mode::recording);
  // The bare deletions after the others: a commit of another connection (the raw one)
  // makes the bookkeeping read every entry again once.
  std::vector<double> full_trash, full_bare, full_note;
  // The store calls its observer just before the bookkeeping: from then to the return of
  // with_lock is the bookkeeping's share of the lock hold.
  Clock::time_point noting;
  (*store)->observe_deletions([&](std::span<const hw::store::DeletedRow>, bool) { noting = Clock::now(); });
  for (int k = 0; k < 20; ++k) {
    full_trash.push_back(
        timed_deletion(**store, "DELETE FROM questions WHERE id = " + id(45000, k), Mode::recording));
    full_note.push_back(ms_since(noting));
  }
  std::sort(full_note.begin(), full_note.end());
  for (int k = 0; k < 20; ++k) full_bare.push_back(bare("DELETE FROM questions WHERE id = " + id(45500, k)));
  std::sort(full_trash.begin(), full_trash.end());
  std::sort(full_bare.begin(), full_bare.end());
  const std::vector<hw::store::DeletedRow> unrelated{{"answers", 1}};
  double kept = 0, afresh = 0;
  (void)(*store)->with_lock([&](Connection& c) -> hw::Result<void> {
    pk::NeededRows needed;
    if (auto r = pk::note_deletions(c, needed, unrelated, false); !r) die("note: " + r.error().message());
    auto t0 = Clock::now();
    for (int k = 0; k < 20; ++k) (void)pk::note_deletions(c, needed, unrelated, false);
    kept = ms_since(t0) / 20;
    t0 = Clock::now();
    for (int k = 0; k < 20; ++k) (void)pk::note_deletions(c, unrelated, false);
    afresh = ms_since(t0) / 20;
    return {};
  });
  // Which rows of a table the trash still needs (the tidy-up of taken-over courses asks
  // it): only entries that can hold such a need are read, beside reading every entry as
  // before and the bare read of every entry's content.
  double refs_topics = 0, refs_courses = 0, refs_all = 0, refs_raw = 0;
  std::size_t topic_refs = 0;
  (void)(*store)->with_lock([&](Connection& c) -> hw::Result<void> {
    refs_topics = hw::bench::best_ms(5, [&] {
      auto r = pk::referenced_ids(c, "topics");
      if (!r) die("referenced_ids: " + r.error().message());
      topic_refs = r->size();
    });
    refs_courses = hw::bench::best_ms(5, [&] { (void)pk::referenced_ids(c, "courses"); });
    refs_all = hw::bench::best_ms(5, [&] {
      auto entries = pk::load_entries(c, std::nullopt);
      if (!entries) die("load_entries: " + entries.error().message());
      std::vector<std::int64_t> ids;
      for (const auto& e : *entries) {
        auto rows = pk::outside_rows(c, e.inhalt);
        if (!rows) die("outside_rows: " + rows.error().message());
        for (const auto& k : *rows)
          if (k.table == "courses") ids.push_back(k.rowid);
      }
    });
    refs_raw = hw::bench::best_ms(5, [&] { hw::bench::rows_of(c.get(), "SELECT length(inhalt) FROM papierkorb"); });
    return {};
  });
  fmt::print("which rows of a table the 1,020 entries need (best of 5): topics {:.1f} ms ({} rows), courses {:.2f} ms; "
             "reading every entry as before {:.1f} ms; the bare read of every content {:.2f} ms\n",
             refs_topics, topic_refs, refs_courses, refs_all, refs_raw);
  fmt::print("with 1,020 entries in the trash: question deletion into the trash p50 {:.2f} ms, bare p50 {:.2f} ms "
             "({:.2f}x)\n",
             full_trash[10], full_bare[10], full_trash[10] / full_bare[10]);
  fmt::print("  of which the bookkeeping after the deletion p50 {:.2f} ms\n", full_note[10]);
  fmt::print("  the bookkeeping after one deletion: {:.3f} ms from the kept reading, {:.1f} ms parsing every entry "
             "({:.0f}x)\n",
             kept, afresh, afresh / kept);
  sqlite3_close(raw);
  store->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
