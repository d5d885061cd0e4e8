// Figures for the playlist tree on a file database: the next entries of a fresh session
// at 200,000 answers, and loading a main playlist of 500 items with the results and times
// of 600,000 answers (the first load, which totals every run, and every later one), each
// beside the bare SQL it runs on a raw connection to the same file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "raw_sqlite.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/playlists/playlists.hpp"

using namespace hw;
using bench::Clock;
using bench::ms_since;

namespace {

// 10 parts of 50 items: 500 items.
// Every session ran half of the first 400 items; the last 100 were never asked.
// 20 sessions * 200 runs * 50 participants = 200,000 answers.

// Builds the plan in plain SQL, in one transaction.
store::DbResult<void> build_plan(store::Connection& c) {
  // One transaction around all the inserts saves a commit per statement, and a build that fails
  // returns before commit(), so no half-built plan is ever committed.
  auto tx = store::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // The statements name rows by id, so the database must hold no playlists, questions or items
  // yet: the root becomes playlist 1, the ten parts 2 to 11, the questions 1 to 500. Integer
  // division spreads the questions: question 50 goes to 2 + 49 / 50 = 2 at place 49, question 51
  // to 2 + 50 / 50 = 3 at place 0, question 500 to 11. The parts with k = 2, 5 and 8 are
  // 'complex'; only k = 4, playlist 6, has a pool_n other than 0.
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
      "  SELECT 2 + (id - 1) / 50, id, (id - 1) % 50 FROM questions;");
  if (!ok) return std::unexpected(ok.error());
  // The commit's own result is handed on, so a failing commit ends main just as a failing insert
  // does.
  return tx->commit();
}

// Adds `n` past sessions of the plan with their runs and answers (10,000 each), and one
// fresh session; returns the fresh session's id.
store::DbResult<std::int64_t> add_sessions(store::Connection& c, int n) {
  // main calls this twice on the same store, which is why the SQL drops its temporary table at the
  // end: on one connection, a table left behind would make the second CREATE TEMP TABLE fail.
  auto tx = store::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // temp.fresh keeps the highest session id from before the call; participants, runs, answers and
  // times are added only above it, so a second call leaves older sessions alone. Session 1 runs
  // the odd items up to 399, session 2 the even ones up to 400: 200 runs of 45 seconds, times 50
  // participants, make 10,000 answers. 'plenum' answers nothing. An answer is 'b' when the ids of
  // run and participant add up to a multiple of 3, else 'a', the correct choice. Even n = 0 adds
  // one past session, since the recursion starts at 1.
  auto ok = c.exec(
      "CREATE TEMP TABLE fresh AS SELECT COALESCE(MAX(id), 0) AS above FROM sessions;\n"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(n) + ")\n"
      "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id)\n"
      "  SELECT 'anonymous', '000000', datetime('2026-01-01', '+' || (k + (SELECT above FROM fresh)) || ' days'), 1\n"
      "    FROM n;\n"
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 49)\n"
      "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
      "  SELECT s.id, 'P', 'c' || n.k, s.started_at FROM sessions s, n WHERE s.id > (SELECT above FROM fresh);\n"
      "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)\n"
      "  SELECT id, 'Plenum', 'plenum', started_at FROM sessions WHERE id > (SELECT above FROM fresh);\n"
      "INSERT INTO session_questions (session_id, question_id, playlist_item_id, opened_at, closed_at, sort_order)\n"
      "  SELECT s.id, i.question_id, i.id, datetime(s.started_at, '+' || i.id || ' minutes'),\n"
      "         datetime(s.started_at, '+' || i.id || ' minutes', '+45 seconds'), i.id\n"
      "    FROM sessions s JOIN playlist_items i ON (i.id + s.id) % 2 = 0 AND i.id <= 400\n"
      "   WHERE s.id > (SELECT above FROM fresh);\n"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
      "  SELECT sq.id, sp.id, CASE WHEN (sq.id + sp.id) % 3 = 0 THEN '{\"choice\":\"b\"}' ELSE '{\"choice\":\"a\"}' END,\n"
      "         sq.opened_at\n"
      "    FROM session_questions sq JOIN session_participants sp\n"
      "      ON sp.session_id = sq.session_id AND sp.client_id <> 'plenum'\n"
      "   WHERE sq.session_id > (SELECT above FROM fresh);\n"
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at)\n"
      "  SELECT 1, id, started_at, datetime(started_at, '+90 minutes') FROM sessions WHERE id > (SELECT above FROM fresh);\n"
      "DROP TABLE temp.fresh;\n"
      "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id)\n"
      "  VALUES ('anonymous', '111111', datetime('now'), 1);");
  if (!ok) return std::unexpected(ok.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // The fresh session must stay the last INSERT of the text: last_insert_rowid() gives the
  // connection's latest inserted row, and the commit does not change it. With n = 20 on an empty
  // table that is session 21.
  return c.last_insert_rowid();
}

// ?1 is the playlist at the top of the subtree. UNION, unlike UNION ALL, drops ids already found,
// so the recursion ends even if parents formed a loop. It is a macro so that the compiler can join
// it to the string literal after it.
#define SUB "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"

// The rows next entries need, read bare: the plan's nodes and items, the items used in
// any session and those of this session. Returns the rows stepped through.
std::size_t raw_next_queries(sqlite3* db, std::int64_t session) {
  // On the plan with 200,000 answers the sum is 11 nodes + 500 items + 400 used items + 0 for the
  // fresh session, which has no runs yet: 911. Without DISTINCT the third query would return an
  // item once per run, ten times each here. The first three queries start from root playlist 1;
  // the last takes the session id.
  return bench::rows_of(db,
                        SUB "SELECT p.id, p.parent_id, p.name, p.skipped, p.pool_n, p.sort_order FROM playlists p\n"
                            "  JOIN sub ON sub.id = p.id ORDER BY p.parent_id, p.sort_order, p.id",
                        1) +
         bench::rows_of(db,
                        SUB "SELECT i.id, i.playlist_id, i.question_id, i.sort_order, i.peer_instruction, q.archived\n"
                            "  FROM playlist_items i JOIN sub ON sub.id = i.playlist_id JOIN questions q ON q.id = i.question_id\n"
                            " ORDER BY i.playlist_id, i.sort_order, i.id",
                        1) +
         bench::rows_of(db,
                        SUB "SELECT DISTINCT i.id FROM playlist_items i JOIN sub ON sub.id = i.playlist_id\n"
                            "  JOIN session_questions sq ON sq.playlist_item_id = i.id WHERE sq.opened_at IS NOT NULL",
                        1) +
         bench::rows_of(db,
                        "SELECT DISTINCT playlist_item_id FROM session_questions WHERE session_id = ?1\n"
                        "   AND playlist_item_id IS NOT NULL",
                        session);
}

// The rows a loaded tree reads once every run has its total, bare: nodes, items with
// their titles, the runs with their totals, the run times and the per-node progress.
std::size_t raw_tree_queries(sqlite3* db) {
  // The LEFT JOIN on hw_run_scores keeps a run that has no stored total, with NULL in its place.
  // Julian days differ by fractions of a day, hence the factor 86400: a run of the plan comes out
  // at about 45 seconds. The last query gives, per node, its items, how many of them were ever
  // opened, the most runs of a single item and the logged seconds, where an entry without an end
  // counts up to now. The plan logs time on the root alone, 5,400 seconds per past session.
  return bench::rows_of(db,
                        SUB "SELECT p.id, p.parent_id, p.kind, p.name, p.topic_id, p.preamble_md, p.scenario_id,\n"
                            "       s.title, s.body_md, p.i18n_json, COALESCE(s.i18n_json, '{}'), p.skipped, p.pool_n,\n"
                            "       p.sort_order, p.note, p.next_node_id, p.next_item_id\n"
                            "  FROM playlists p JOIN sub ON sub.id = p.id LEFT JOIN scenarios s ON s.id = p.scenario_id\n"
                            " ORDER BY p.parent_id, p.sort_order, p.id",
                        1) +
         bench::rows_of(db,
                        SUB "SELECT i.id, i.playlist_id, i.question_id, q.title,\n"
                            "       (SELECT COALESCE(json_group_object(j.key,\n"
                            "                 CASE WHEN j.type = 'object' THEN json_extract(j.value, '$.title') END), '{}')\n"
                            "          FROM json_each(q.i18n_json) j),\n"
                            "       q.qtype, i.sort_order, i.peer_instruction, i.priority, q.archived, q.time_budget_s,\n"
                            "       q.note, q.scenario_id\n"
                            "  FROM playlist_items i JOIN sub ON sub.id = i.playlist_id JOIN questions q ON q.id = i.question_id\n"
                            " ORDER BY i.playlist_id, i.sort_order, i.id",
                        1) +
         bench::rows_of(db,
                        SUB "SELECT i.id, sq.id, sq.opened_at, r.credit_sum, r.credited FROM playlist_items i\n"
                            "  JOIN sub ON sub.id = i.playlist_id JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
                            "  LEFT JOIN hw_run_scores r ON r.sq_id = sq.id WHERE sq.excluded_at IS NULL",
                        1) +
         bench::rows_of(db,
                        SUB "SELECT i.id, sq.id, sq.opened_at, (julianday(sq.closed_at) - julianday(sq.opened_at)) * 86400.0\n"
                            "  FROM playlist_items i JOIN sub ON sub.id = i.playlist_id\n"
                            "  JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
                            " WHERE sq.opened_at IS NOT NULL AND sq.closed_at IS NOT NULL ORDER BY sq.opened_at, sq.id",
                        1) +
         bench::rows_of(db,
                        SUB "SELECT s.id,\n"
                            "  (SELECT count(*) FROM playlist_items i WHERE i.playlist_id = s.id),\n"
                            "  (SELECT count(*) FROM playlist_items i WHERE i.playlist_id = s.id\n"
                            "      AND EXISTS (SELECT 1 FROM session_questions sq\n"
                            "                   WHERE sq.playlist_item_id = i.id AND sq.opened_at IS NOT NULL)),\n"
                            "  (SELECT COALESCE(MAX(c), 0) FROM (\n"
                            "      SELECT count(*) AS c FROM playlist_items i\n"
                            "        JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
                            "       WHERE i.playlist_id = s.id AND sq.opened_at IS NOT NULL GROUP BY i.id)),\n"
                            "  (SELECT COALESCE(SUM((julianday(COALESCE(l.ended_at, datetime('now'))) - julianday(l.started_at))\n"
                            "      * 86400.0), 0.0) FROM playlist_time_log l WHERE l.playlist_id = s.id)\n"
                            "FROM sub s",
                        1);
}

// The answers the first load totals, grouped bare: one row per run, payload and grade.
std::size_t raw_answer_groups(sqlite3* db) {
  // The grouping folds a run's 50 answers into two rows here, one for each payload, since the plan
  // gives all answers the same grade. 600,000 answers in 12,000 runs thus come back as 24,000
  // rows. Answers of 'plenum' and excluded runs or answers are left out.
  return bench::rows_of(db,
                        SUB "SELECT sq.id, a.payload_json, a.grade, count(*) FROM playlist_items i\n"
                            "  JOIN sub ON sub.id = i.playlist_id JOIN questions q ON q.id = i.question_id\n"
                            "  JOIN session_questions sq ON sq.playlist_item_id = i.id\n"
                            "  JOIN answers a ON a.session_question_id = sq.id\n"
                            "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
                            " WHERE sp.client_id <> 'plenum' AND sq.excluded_at IS NULL AND a.excluded_at IS NULL\n"
                            " GROUP BY sq.id, a.payload_json, a.grade",
                        1);
}

// [[noreturn]] tells the compiler that a result checked with die() holds a value on the lines
// after it. std::exit does not destroy main's locals, so the benchmark's folder stays on disk
// until the next run clears it.
[[noreturn]] void die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

std::int64_t answers_now(store::Store& st) {
  // The value comes back wrapped twice: the outer layer holds a database error, the inner one a
  // missing row. count(*) returns a row even for an empty table, so the 0 below is only a formal
  // fallback.
  auto n = st.with_lock([](store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM answers"); });
  if (!n) die("count", n.error().message);
  return n->value_or(0);
}

std::size_t scored_items(store::Store& st) {
  // Loads the whole tree of root playlist 1 through the store; this call is what main's tree
  // timings measure.
  auto tree = store::playlist_tree(st, 1);
  if (!tree) die("tree", tree.error().message());
  std::size_t scored = 0;
  // Counting costs one pass over 500 items, small beside the load, and gives main a figure that
  // shows the tree came back filled.
  for (const auto& it : tree->items) scored += it.score ? 1 : 0;
  return scored;
}

}  // namespace

// The order of the steps is part of the measurement. The next entries are timed at the smaller
// size, before the second batch of sessions. The first tree load comes after that batch, so that
// it meets every run without a total, and the repeated loads follow it. The changed answer comes
// last, because it undoes one stored total.
int main() {
  const int kReps = bench::sized(5, 1);
  const auto dir = std::filesystem::temp_directory_path() / "hw-bench-playlists";
  // A run that ended in die() leaves its folder behind, and build_plan needs an empty database for
  // its fixed ids.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "bench.db";
  auto opened = store::Store::open(file);
  if (!opened) die("open", opened.error().message);
  // This reference is valid only until opened->reset() near the end.
  auto& st = **opened;
  auto t0 = Clock::now();
  if (auto r = st.with_lock([](store::Connection& c) { return build_plan(c); }); !r) die("build", r.error().message);
  auto session = st.with_lock([](store::Connection& c) { return add_sessions(c, bench::sized(20, 2)); });
  if (!session) die("build", session.error().message);
  fmt::print("built 500 items, {} answers in {:.0f} ms\n", answers_now(st), ms_since(t0));
  // A second connection to the same file, opened after the build: it sees only what the store has
  // committed, and its queries pass by the store's lock.
  sqlite3* raw = bench::open_db(file);

  std::size_t offered = 0;
  const double next = bench::best_ms(kReps, [&] {
    auto e = store::session_next_playlist_entries(st, *session);
    if (!e) die("next", e.error().message());
    // Assigned, not added up, so the figure printed is that of the last repetition. A result
    // without entries counts as 0 items.
    offered = *e ? (*e)->item_ids.size() : 0;
  });
  const double raw_next = bench::best_ms(kReps, [&] { raw_next_queries(raw, *session); });
  // The goals are only printed; main returns 0 however slow the figures are.
  fmt::print("next entries at {} answers: {:.1f} ms (best of {}, {} items offered); its bare queries {:.1f} ms: "
             "{:.2f}x (goal < 2x)\n",
             answers_now(st), next, kReps, offered, raw_next, next / raw_next);

  t0 = Clock::now();
  // At full size 40 past sessions add 400,000 answers to the first 200,000. Their ids start above
  // the first fresh session, at 22.
  session = st.with_lock([](store::Connection& c) { return add_sessions(c, bench::sized(40, 2)); });
  if (!session) die("build", session.error().message);
  const auto answers = answers_now(st);
  fmt::print("added sessions: {} answers in {:.0f} ms\n", answers, ms_since(t0));

  // Timed once, like the first load it is compared with. It only reads, so it stores no totals
  // that would shorten that load.
  const double groups = bench::best_ms(1, [&] { raw_answer_groups(raw); });
  std::size_t scored = 0;
  // One repetition only: a second load would find the totals stored by the first, and the best of
  // both would hide the cost of building them.
  const double first = bench::best_ms(1, [&] { scored = scored_items(st); });
  fmt::print("first tree load at {} answers (totals every run): {:.1f} ms, {} items scored; "
             "the bare grouping of its answers {:.1f} ms: {:.2f}x\n",
             answers, first, scored, groups, first / groups);
  // Nothing is written between these loads, so they can be repeated and the best taken.
  const double later = bench::best_ms(kReps, [&] { scored = scored_items(st); });
  const double raw_tree = bench::best_ms(kReps, [&] { raw_tree_queries(raw); });
  fmt::print("tree load at {} answers: {:.1f} ms (best of {}, {} items scored; goal < 100 ms); "
             "its bare queries {:.1f} ms: {:.2f}x\n",
             answers, later, kReps, scored, raw_tree, later / raw_tree);
  // One new answer drops one run's total: the next load totals that run again.
  if (auto r = st.with_lock([](store::Connection& c) {
        return c.exec("UPDATE answers SET payload_json = '{\"choice\":\"b\"}' WHERE id = 1");
      });
      !r)
    die("update", r.error().message);
  // Again a single repetition, since this load restores the missing total.
  const double after_change = bench::best_ms(1, [&] { scored = scored_items(st); });
  fmt::print("tree load after one answer changed: {:.1f} ms\n", after_change);

  // Both connections are closed before the folder is deleted, so that neither still holds the
  // database file open.
  sqlite3_close(raw);
  opened->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
