// Restoring a suspended session of 500 participants and 200 questions (100,000
// answers) from a file database: the rebuild runs under one hold of the store's lock,
// so its time is the longest hold a resume takes. Beside it, a raw SQLite read of the
// same rows on the same file, and the whole resume (restore, start, clearing).
#include "live/resume.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <sqlite3.h>

#include "live/manager.hpp"
#include "raw_sqlite.hpp"
#include "store/core/store.hpp"

namespace fs = std::filesystem;
using hw::bench::Clock;
using hw::bench::die;
using hw::bench::ms_since;

namespace {

// The second argument is the smoke run's size, where 50 participants and 20 questions give 1,000
// answers instead of 100,000.
const int kParticipants = hw::bench::sized(500, 50);
const int kQuestions = hw::bench::sized(200, 20);

// Drops the events a resume emits, so the figure for the whole resume includes no work by a
// receiver.
class NoWindows : public hw::live::EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
};

// Builds the suspended session inside one with_lock call and one transaction, and returns its id.
// The insert order matters: questions, then the session, then its questions and participants, then
// the answers, because later rows carry the ids of earlier ones. The first failing statement
// leaves the lambda with its error, which ends in die.
std::int64_t fill(hw::store::Store& store) {
  std::int64_t session = 0;
  auto r = store.with_lock([&](hw::store::Connection& c) -> hw::store::DbResult<void> {
    // Drops the value of a successful execute and passes on its error, so each insert has the
    // result type that the lambda returns.
    auto step = [&](auto r) -> hw::store::DbResult<void> {
      if (!r) return std::unexpected(r.error());
      return {};
    };
    // One transaction for all rows; without it SQLite would commit after every insert, some
    // 100,000 times.
    if (auto e = c.exec("BEGIN"); !e) return e;
    // The ids are set by hand to 1 up to kQuestions, so that the session's questions below can
    // refer to them as q + 1 without reading them back.
    for (int q = 1; q <= kQuestions; ++q)
      if (auto e = step(c.execute("INSERT INTO questions (id, qtype, title, tags, options_json, created_at, updated_at) "
                                  "VALUES (?1, 'numeric', 'Frage', '', '{\"answer\":42,\"tolerance\":1}', "
                                  "datetime('now'), datetime('now'))",
                                  std::int64_t{q}));
          !e)
        return e;
    if (auto e = c.exec("INSERT INTO sessions (join_mode, join_code, started_at, suspended_at, suspend_json) VALUES "
                        "('anonymous', '424242', datetime('now', '-1 hour'), datetime('now'), "
                        "'{\"review\":true,\"qa\":{\"enabled\":true,\"moderated\":false,\"all_allowed\":true,"
                        "\"attach_allowed\":false,\"hide_below\":0,\"items\":[],\"next_id\":0,\"shown\":null,"
                        "\"shown_file\":false},\"groups_plan\":null}')");
        !e)
      return e;
    // Must be read before the next insert, which would replace it with the id of its own row.
    session = c.last_insert_rowid();
    // Row ids by position: sq[q] is the session question of question q + 1, sp[p] the participant
    // with the client id "device-p".
    std::vector<std::int64_t> sq(kQuestions), sp(kParticipants);
    for (int q = 0; q < kQuestions; ++q) {
      if (auto e = step(c.execute("INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, "
                                  "closed_at) VALUES (?1, ?2, ?3, datetime('now', '-50 minutes'), datetime('now'))",
                                  session, std::int64_t{q + 1}, std::int64_t{q}));
          !e)
        return e;
      sq[q] = c.last_insert_rowid();
    }
    for (int p = 0; p < kParticipants; ++p) {
      if (auto e = step(c.execute("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                                  "VALUES (?1, ?2, ?3, datetime('now'))",
                                  session, "Teilnehmer " + std::to_string(p + 1), "device-" + std::to_string(p)));
          !e)
        return e;
      sp[p] = c.last_insert_rowid();
    }
    // A fixed seed, so each run of the benchmark stores the same answer values.
    std::mt19937 rng(7);
    // Every participant answers every question, which is the full product that main checks the
    // restored state against.
    for (int q = 0; q < kQuestions; ++q)
      for (int p = 0; p < kParticipants; ++p)
        if (auto e = step(c.execute("INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                                    "submitted_at, updated_at) VALUES (?1, ?2, ?3, datetime('now'), datetime('now'))",
                                    sq[q], sp[p], "{\"value\":\"" + std::to_string(rng() % 100) + "\"}"));
            !e)
          return e;
    // The raw read opens a connection of its own and sees these rows only once they are committed.
    return c.exec("COMMIT");
  });
  if (!r) die("fill", r.error().message);
  return session;
}

// The same rows read with bare SQLite on a connection of its own.
double raw_read(const fs::path& file, std::int64_t session, std::size_t& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("raw open", sqlite3_errmsg(db));
  // Answers are selected through their session question, hence the join; the other two tables are
  // filtered by session_id directly.
  const char* queries[] = {
      "SELECT id, question_id, round, opened_at, closed_at, revealed_at, playlist_item_id, group_id "
      "FROM session_questions WHERE session_id = ?1 ORDER BY sort_order, id",
      "SELECT id, client_id, display_label, participant_id, picked_count, short_code FROM session_participants "
      "WHERE session_id = ?1 ORDER BY id",
      "SELECT a.session_question_id, a.session_participant_id, a.payload_json, a.excluded_at IS NOT NULL, a.grade, "
      "a.grade_comment, a.cluster FROM answers a JOIN session_questions q ON q.id = a.session_question_id "
      "WHERE q.session_id = ?1"};
  // Starts after the open and is read before the close, so the figure covers preparing, stepping
  // and finalizing the three statements only.
  const auto t = Clock::now();
  // Reset on each call, so the caller's variable holds the rows of one pass and not a sum over the
  // runs.
  rows = 0;
  std::size_t bytes = 0;
  for (const char* sql : queries) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die("raw prepare", sqlite3_errmsg(db));
    sqlite3_bind_int64(st, 1, session);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // Fetching the text first matters: it is null for an SQL NULL, and sqlite3_column_bytes
        // then gives the length of that text form.
        const unsigned char* v = sqlite3_column_text(st, i);
        if (v) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, i));
      }
    }
    sqlite3_finalize(st);
  }
  const double took = ms_since(t);
  sqlite3_close(db);
  // Using the byte total also catches a pass that found no rows for the session.
  if (bytes == 0) die("raw read", "no data");
  return took;
}

}  // namespace

int main() {
  const fs::path dir = hw::bench::fresh_dir("hw-bench-resume");
  const fs::path file = dir / "hallwerk.db";
  std::shared_ptr<hw::store::Store> store = hw::bench::open_store(file);
  const std::int64_t session = fill(*store);

  const int kRuns = hw::bench::sized(5, 1);
  std::vector<double> restore_ms, raw_ms;
  std::size_t raw_rows = 0;
  // The raw read and the restore take turns, so that a slow spell of the machine is likelier to
  // touch both sides than just one.
  for (int i = 0; i < kRuns; ++i) {
    raw_ms.push_back(raw_read(file, session, raw_rows));
    const auto t = Clock::now();
    auto restored = hw::live::resume::session_load_suspended(*store, session);
    restore_ms.push_back(ms_since(t));
    if (!restored) die("restore", restored.error().message());
    // Counted after the time is taken. The sum over all participants must be the full product, 500
    // x 200 = 100,000, or a fast but incomplete restore would pass as a good figure.
    std::size_t answers = 0;
    for (const auto& [id, p] : restored->state.participants) answers += p.answers.size();
    if (answers != static_cast<std::size_t>(kParticipants) * kQuestions) die("restore", "answers missing");
  }

  // The whole resume once: restore, server start, clearing the suspension.
  double resume_ms = 0;
  {
    // The block ends the manager, which was given a share in the store, before the store is
    // released and the directory removed below.
    hw::live::SessionManager::Options o;
    o.store = store;
    o.app_dir = [dir]() -> hw::Result<fs::path> { return dir; };
    o.first_port = 18712;
    hw::live::SessionManager mgr(std::move(o));
    NoWindows sink;
    const auto t = Clock::now();
    auto info = hw::live::resume::resume_session(mgr, sink, {session, std::nullopt, false});
    resume_ms = ms_since(t);
    if (!info) die("resume", info.error().message());
    // Ends the session the resume has started, outside the measured time.
    hw::live::end_running_session(mgr);
  }

  // Both helpers dereference the found element, so they need at least one run; kRuns is 5 or 1.
  auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  auto worst = [](std::vector<double> v) { return *std::max_element(v.begin(), v.end()); };
  fmt::print("resume of {} participants x {} questions ({} answers), file database, {} runs\n", kParticipants,
             kQuestions, kParticipants * kQuestions, kRuns);
  fmt::print("  restore (one store-lock hold): best {:.1f} ms, longest hold {:.1f} ms\n", best(restore_ms),
             worst(restore_ms));
  // The ratio sets the fastest restore against the fastest raw read, which need not come from the
  // same run.
  fmt::print("  raw SQLite read of the same {} rows: best {:.1f} ms  (restore / raw = {:.1f})\n", raw_rows,
             best(raw_ms), best(restore_ms) / best(raw_ms));
  fmt::print("  whole resume (restore, start, clearing): {:.1f} ms\n", resume_ms);
  // Gives up main's hold on the store before its directory is deleted. With the error code, a
  // failed removal does not throw and leaves the exit status at 0.
  store.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
