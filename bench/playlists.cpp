// Figures for the playlist tree: loading a main playlist of 500 items with the
// results and times of 200,000 answers, and the next entries of a fresh session.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/playlists/playlists.hpp"

using namespace hw;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// 10 parts of 50 items: 500 items.
// Every session ran half of the first 400 items; the last 100 were never asked.
// 20 sessions * 200 runs * 50 participants = 200,000 answers.

// Builds the plan and its history in plain SQL, in one transaction.
store::DbResult<std::int64_t> build(store::Connection& c) {
  auto tx = store::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto ok = c.exec(
      "INSERT INTO playlists (kind, name, sort_order) VALUES ('root', 'Vorlesung', 0);\n"
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 9)\n"
      "INSERT INTO playlists (parent_id, kind, name, sort_order, pool_n)\n"
      "  SELECT 1, CASE WHEN k % 3 = 2 THEN 'complex' ELSE 'section' END, 'Teil ' || k, k,\n"
      "         CASE WHEN k = 4 THEN 10 ELSE 0 END FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 499)\n"
      "INSERT INTO questions (qtype, title, options_json, created_at, updated_at, time_budget_s, i18n_json)\n"
      "  SELECT 'mc_single', 'Frage ' || k,\n"
      "         '{\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"},{\"id\":\"b\",\"text_md\":\"B\"}],\"correct\":[\"a\"]}',\n"
      "         datetime('now'), datetime('now'), 60, '{\"en\":{\"title\":\"Question ' || k || '\"}}' FROM n;\n"
      "INSERT INTO playlist_items (playlist_id, question_id, sort_order)\n"
      "  SELECT 2 + (id - 1) / 50, id, (id - 1) % 50 FROM questions;\n"
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 19)\n"
      "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id)\n"
      "  SELECT 'anonymous', '000000', datetime('2026-01-01', '+' || k || ' days'), 1 FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 49)\n"
      "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
      "  SELECT s.id, 'P', 'c' || n.k, s.started_at FROM sessions s, n;\n"
      "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
      "  SELECT id, 'Plenum', 'plenum', started_at FROM sessions;\n"
      "INSERT INTO session_questions (session_id, question_id, playlist_item_id, opened_at, closed_at, sort_order)\n"
      "  SELECT s.id, i.question_id, i.id, datetime(s.started_at, '+' || i.id || ' minutes'),\n"
      "         datetime(s.started_at, '+' || i.id || ' minutes', '+45 seconds'), i.id\n"
      "    FROM sessions s JOIN playlist_items i ON (i.id + s.id) % 2 = 0 AND i.id <= 400;\n"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
      "  SELECT sq.id, sp.id, CASE WHEN (sq.id + sp.id) % 3 = 0 THEN '{\"choice\":\"b\"}' ELSE '{\"choice\":\"a\"}' END,\n"
      "         sq.opened_at\n"
      "    FROM session_questions sq JOIN session_participants sp\n"
      "      ON sp.session_id = sq.session_id AND sp.client_id <> 'plenum';\n"
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at)\n"
      "  SELECT 1, id, started_at, datetime(started_at, '+90 minutes') FROM sessions;\n"
      "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id)\n"
      "  VALUES ('anonymous', '111111', datetime('now'), 1);");
  if (!ok) return std::unexpected(ok.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return c.last_insert_rowid();
}

// The rows next entries need, read bare: the plan's nodes and items, the items used in
// any session and those of this session. Returns the rows stepped through.
store::DbResult<std::size_t> raw_next_queries(store::Connection& c, std::int64_t session) {
  const char* sqls[] = {
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
      "SELECT p.id, p.parent_id, p.name, p.skipped, p.pool_n, p.sort_order FROM playlists p JOIN sub ON sub.id = p.id\n"
      " ORDER BY p.parent_id, p.sort_order, p.id",
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
      "SELECT i.id, i.playlist_id, i.question_id, i.sort_order, i.peer_instruction, q.archived FROM playlist_items i\n"
      "  JOIN sub ON sub.id = i.playlist_id JOIN questions q ON q.id = i.question_id\n"
      " ORDER BY i.playlist_id, i.sort_order, i.id",
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
      "SELECT DISTINCT i.id FROM playlist_items i JOIN sub ON sub.id = i.playlist_id\n"
      "  JOIN session_questions sq ON sq.playlist_item_id = i.id WHERE sq.opened_at IS NOT NULL",
  };
  std::size_t rows = 0;
  for (const char* sql : sqls) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, std::int64_t{1});
    for (;;) {
      auto has = st->step();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      ++rows;
    }
  }
  auto mine = c.query_column<std::int64_t>(
      "SELECT DISTINCT playlist_item_id FROM session_questions WHERE session_id = ?1 AND playlist_item_id IS NOT NULL",
      session);
  if (!mine) return std::unexpected(mine.error());
  return rows + mine->size();
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "hw-bench-playlists";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = store::Store::open(dir / "bench.db");
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message);
    return 1;
  }
  auto& st = **opened;
  auto t0 = Clock::now();
  auto session = st.with_lock([](store::Connection& c) { return build(c); });
  if (!session) {
    fmt::print(stderr, "build: {}\n", session.error().message);
    return 1;
  }
  auto counts = st.with_lock([](store::Connection& c) {
    return c.query<std::int64_t, std::int64_t>(
        "SELECT (SELECT count(*) FROM playlist_items), (SELECT count(*) FROM answers)");
  });
  fmt::print("built {} items, {} answers in {:.0f} ms\n", std::get<0>(counts->front()), std::get<1>(counts->front()),
             ms_since(t0));

  constexpr int kReps = 5;
  double best = 1e300;
  std::size_t scored = 0;
  for (int i = 0; i < kReps; ++i) {
    auto t = Clock::now();
    auto tree = store::playlist_tree(st, 1);
    double ms = ms_since(t);
    if (!tree) {
      fmt::print(stderr, "tree: {}\n", tree.error().message());
      return 1;
    }
    scored = 0;
    for (const auto& it : tree->items) scored += it.score ? 1 : 0;
    best = std::min(best, ms);
  }
  fmt::print("playlist tree with results: {:.1f} ms (best of {}, {} items scored)\n", best, kReps, scored);

  best = 1e300;
  std::size_t offered = 0;
  for (int i = 0; i < kReps; ++i) {
    auto t = Clock::now();
    auto next = store::session_next_playlist_entries(st, *session);
    double ms = ms_since(t);
    if (!next) {
      fmt::print(stderr, "next: {}\n", next.error().message());
      return 1;
    }
    offered = *next ? (*next)->item_ids.size() : 0;
    best = std::min(best, ms);
  }
  double raw = 1e300;
  for (int i = 0; i < kReps; ++i) {
    auto t = Clock::now();
    auto rows = st.with_lock([&](store::Connection& c) { return raw_next_queries(c, *session); });
    double ms = ms_since(t);
    if (!rows) {
      fmt::print(stderr, "raw: {}\n", rows.error().message);
      return 1;
    }
    raw = std::min(raw, ms);
  }
  fmt::print("next entries: {:.1f} ms (best of {}, {} items offered); its raw queries: {:.1f} ms, {:.2f}x that\n", best,
             kReps, offered, raw, best / raw);
  opened->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
