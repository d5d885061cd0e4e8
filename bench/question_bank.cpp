// Times the question bank on a large database file: the pool's full-text search over
// 50,000 questions (p50, p99), and how long deleting one question into the trash holds
// the store lock when the database also holds 500,000 answers; each beside the bare SQL
// (the same MATCH, the bare DELETE) on a raw connection to the same file.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "raw_sqlite.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kQuestions = hw::bench::sized(50'000, 5'000);
const int kSessions = hw::bench::sized(50, 5);
constexpr int kAskedPerSession = 100;                         // questions 1..5000 are asked
const int kParticipants = hw::bench::sized(100, 10);          // per session: 50 x 100 x 100 = 500,000 answers
const int kSearches = hw::bench::sized(300, 20);
const int kDeletions = hw::bench::sized(30, 3);
// Together with the 5,000 asked questions this marks off ids 5,001 to 45,000 for the store's
// deletions and leaves 45,001 and up for the bare ones, so neither side removes a row the other is
// about to time.
const int kUnasked = hw::bench::sized(40'000, 4'000);         // of the questions after the asked ones

// The loop order fixes the index of a word: 72 * prefix + 6 * middle + ending. Index 7 is
// therefore prefix 0, middle 1, ending 1: "kamonung". The words with umlauts or ß are longer in
// bytes than in letters.
std::vector<std::string> vocabulary() {
  const char* a[] = {"ka", "lo", "mi", "ne", "pu", "ra", "si", "to", "ve", "zu", "ö", "bä"};
  const char* b[] = {"ter", "mon", "lix", "dur", "fen", "gal", "hor", "kus", "nat", "por", "ßel", "rüm"};
  const char* c[] = {"a", "ung", "is", "e", "or", "en"};
  std::vector<std::string> out;
  for (auto x : a)
    for (auto y : b)
      for (auto z : c) out.push_back(std::string(x) + y + z);
  return out;  // 864 words
}

// Does not return: callers dereference the failed result's value on the next line and rely on the
// exit here.
void die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's list alone. The rank is rounded to the nearest
// index: 300 values at 0.99 give 0.99 * 299 + 0.5 = 296.51, hence index 296, and p = 1.0 gives the
// maximum. The list must not be empty, since size() - 1 would wrap around.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-bank-{}", std::random_device{}());
  fs::create_directories(dir);
  auto opened = hw::store::Store::open(dir / "hallwerk.db");
  if (!opened) die("open", opened.error().message);
  // One dereference for the expected, one for the pointer in it. The store stays owned by
  // `opened`, so this reference ends with the reset near the end of main.
  auto& store = **opened;
  const auto words = vocabulary();

  auto t0 = Clock::now();
  // The whole fill is one transaction under one hold of the lock: BEGIN stands in the first
  // statement, COMMIT at the end of the long batch. Committing row by row would make filling far
  // slower.
  auto filled = store.with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
    // A temp table belongs to this connection alone and never reaches the database file, so the
    // vocabulary adds nothing to what is measured.
    if (auto r = c.exec("BEGIN; CREATE TEMP TABLE vocab(i INTEGER PRIMARY KEY, w TEXT NOT NULL)"); !r) return r;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (auto r = c.execute("INSERT INTO temp.vocab VALUES (?1, ?2)", static_cast<std::int64_t>(i), words[i]); !r)
        return std::unexpected(r.error());
    const auto n = static_cast<std::int64_t>(words.size());
    // Builds a scalar subquery that picks a word by number. The parentheses keep the expression
    // whole before the modulo. The multipliers used below share no factor with 864, so each slot
    // runs through the full vocabulary before it repeats: question 1 gets words 7 and 18 as its
    // title, "kamonung kadura".
    auto w = [&](const char* expr) {
      return fmt::format("(SELECT w FROM temp.vocab WHERE i = ({}) % {})", expr, n);
    };
    // Doubled braces come out of fmt as a literal {}. 1 + k % 100 stays within the topics 1 to 100
    // inserted just before, which therefore have to come first.
    std::string sql = fmt::format(
        "INSERT INTO topics (id, name, sort_order) SELECT value, 'Thema ' || value, value FROM "
        "(WITH RECURSIVE s(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM s WHERE value < 100) SELECT value FROM s);"
        "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, tags, sort_order, created_at, "
        "updated_at) SELECT k, 1 + k % 100, 'open', {} || ' ' || {}, {} || ' ' || {} || ' ' || {} || ' ' || {}, "
        "'{{}}', {}, k, datetime('now'), datetime('now') FROM "
        "(WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < {}) SELECT k FROM s);",
        w("k * 7"), w("k * 13 + 5"), w("k * 17 + 1"), w("k * 19 + 2"), w("k * 23 + 3"), w("k * 29 + 4"),
        w("k * 31 + 6"), kQuestions);
    // Session s asks questions (s - 1) * 100 + 1 to s * 100, so session 2 has 101 to 200 and no
    // question is asked twice. The last insert pairs each asked question with each participant of
    // the same session: 100 x 100 answers per session.
    sql += fmt::format(
        "INSERT INTO sessions (id, join_mode, join_code, started_at) SELECT v, 'anonymous', 'C' || v, "
        "datetime('now', '-' || v || ' days') FROM (WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s "
        "WHERE v < {0}) SELECT v FROM s);"
        "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
        "SELECT s.id, 'P' || p.v, 'c' || s.id || '-' || p.v, s.started_at FROM sessions s, "
        "(WITH RECURSIVE x(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM x WHERE v < {1}) SELECT v FROM x) p;"
        "INSERT INTO session_questions (session_id, question_id, sort_order) "
        "SELECT s.id, (s.id - 1) * {2} + q.v, q.v FROM sessions s, "
        "(WITH RECURSIVE x(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM x WHERE v < {2}) SELECT v FROM x) q;"
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
        "SELECT sq.id, sp.id, '{{\"text\":\"a\"}}', sq_s.started_at FROM session_questions sq "
        "JOIN sessions sq_s ON sq_s.id = sq.session_id JOIN session_participants sp ON sp.session_id = sq.session_id;"
        "COMMIT",
        kSessions, kParticipants, kAskedPerSession);
    return c.exec(sql);
  });
  if (!filled) die("fill", filled.error().message);
  auto counts = store.with_lock([](hw::store::Connection& c) {
    return c.query<std::int64_t, std::int64_t>("SELECT (SELECT count(*) FROM questions), (SELECT count(*) FROM answers)");
  });
  if (!counts) die("count", counts.error().message);
  fmt::print("filled {} questions, {} answers in {:.0f} ms\n", std::get<0>(counts->front()),
             std::get<1>(counts->front()), ms(Clock::now() - t0));

  sqlite3* raw = hw::bench::open_db(dir / "hallwerk.db");
  // A fixed seed repeats the same searches and ids on each run. Both loops draw from this one
  // generator, so changing the number of searches also changes which questions are deleted.
  std::mt19937 rng(42);
  std::vector<double> times, raw_times;
  std::size_t total_rows = 0;
  for (int i = 0; i < kSearches; ++i) {
    const std::string& word = words[rng() % words.size()];
    hw::store::questions::QuestionFilter f;
    // A prefix of 3 to 6 bytes, cut to the word's length. Each third search adds a second prefix,
    // each fifth is in capitals, and each fifteenth is both.
    f.query = word.substr(0, std::min<std::size_t>(word.size(), 3 + rng() % 4));
    if (i % 3 == 0) f.query += " " + words[rng() % words.size()].substr(0, 4);
    // Only a to z are shifted; the bytes of umlauts lie outside that range and stay intact.
    if (i % 5 == 0) std::transform(f.query.begin(), f.query.end(), f.query.begin(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
      });
    auto s = Clock::now();
    auto r = hw::store::question_search(store, f);
    times.push_back(ms(Clock::now() - s));
    if (!r) die("search", r.error().message());
    total_rows += r->size();
    // Built between the two timed spans, so its cost counts only where the store's search does it
    // itself.
    const std::string match = hw::store::questions::match_expression(f.query);
    s = Clock::now();
    // Covers preparing, stepping through all rows and finalizing, so the reference pays for the
    // full result too.
    hw::bench::rows_of(raw,
                       "SELECT q.* FROM questions q JOIN questions_fts fts ON fts.rowid = q.id AND questions_fts MATCH ?1 "
                       "WHERE q.archived = 0 ORDER BY rank",
                       std::string_view(match));
    raw_times.push_back(ms(Clock::now() - s));
  }
  fmt::print("full-text search over {} questions: p50 {:.2f} ms, p99 {:.2f} ms ({} searches, {:.0f} rows each on average)\n",
             kQuestions, pct(times, 0.5), pct(times, 0.99), kSearches,
             static_cast<double>(total_rows) / kSearches);
  fmt::print("  the bare MATCH query: p50 {:.2f} ms, p99 {:.2f} ms; search / bare at p50 {:.2f}x\n", pct(raw_times, 0.5),
             pct(raw_times, 0.99), pct(times, 0.5) / pct(raw_times, 0.5));

  // The lists are reused; without clearing, search times would mix into the deletion figures.
  times.clear();
  raw_times.clear();
  for (int i = 0; i < kDeletions; ++i) {
    // Questions past those asked are unused and may go.
    std::int64_t id = kSessions * kAskedPerSession + 1 + static_cast<std::int64_t>(rng() % kUnasked);
    auto s = Clock::now();
    auto r = hw::store::question_delete(store, id);
    times.push_back(ms(Clock::now() - s));
    // The same id can be drawn twice, and the second deletion may then find nothing. That is no
    // reason to stop, and its time stays in the list.
    if (!r && r.error().code() != hw::ErrorCode::not_found) die("delete", r.error().message());
    // Another unused question, deleted bare (ids above 45,000 are never drawn above).
    s = Clock::now();
    // Counting upward never repeats an id. No transaction is open on this connection, so the time
    // includes the statement's own commit, and open_db has switched foreign keys on, so their
    // checks are in it as well.
    hw::bench::rows_of(raw, "DELETE FROM questions WHERE id = ?1", std::int64_t{45'001 + i});
    raw_times.push_back(ms(Clock::now() - s));
  }
  fmt::print("question deletion into the trash (store lock held, 500,000 answers): p50 {:.2f} ms, max {:.2f} ms\n",
             pct(times, 0.5), pct(times, 1.0));
  fmt::print("  the bare DELETE: p50 {:.2f} ms, max {:.2f} ms; deletion / bare at p50 {:.2f}x\n", pct(raw_times, 0.5),
             pct(raw_times, 1.0), pct(times, 0.5) / pct(raw_times, 0.5));
  sqlite3_close(raw);

  // Both connections are closed before the folder goes. With the error code, a failed removal does
  // not throw and spoil a finished run.
  opened->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
