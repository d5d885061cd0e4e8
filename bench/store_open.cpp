// Times the schema migrations: creating and migrating an empty database, and
// migrating a first-version file with 10,000 questions and 100,000 answers. The
// migrations are themselves bare SQL on a raw connection; their reference is one
// rewrite of the same file (VACUUM INTO), the floor of a migration that rebuilds tables.
#include <fmt/format.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "raw_sqlite.hpp"
#include "store/core/migrate.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTopics = 100;
const int kQuestions = hw::bench::sized(10'000, 1'000);
constexpr int kSessions = 50;
// The division must leave no remainder, since the answers refer to one session question per
// question: 10,000 / 50 = 200, or 1,000 / 50 = 20.
const int kPerSession = kQuestions / kSessions;  // session questions per session
constexpr int kParticipants = 10;                     // per session; answers = questions x 10

using namespace hw::bench;

// Parents go in first, so the ids a row names exist when it is written; ids are computed from the
// row number ?1, not looked up.
void fill_first_version(sqlite3* db) {
  run(db, "BEGIN");
  insert_n(db, "INSERT INTO topics (id, name) VALUES (?1 + 1, 'Thema ' || ?1)", kTopics);
  // The 100 here is kTopics written out, which keeps topic ids within 1 to 100; the two must
  // change together.
  insert_n(db,
           "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, tags, created_at, updated_at) "
           "VALUES (?1 + 1, ?1 % 100 + 1, 'mc_single', 'Frage ' || ?1, "
           "'Welche Aussage über Größe ' || ?1 || ' trifft zu?', "
           "'{\"choices\":[\"a\",\"b\",\"c\"],\"correct\":[0]}', 'tag' || (?1 % 7), "
           "datetime('now'), datetime('now'))",
           kQuestions);
  run(db, "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', datetime('now'))");
  insert_n(db,
           "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) "
           "VALUES (?1 + 1, 1, 'anonymous', '123456', datetime('now'))",
           kSessions);
  insert_n(db,
           "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) "
           "VALUES (?1 + 1, ?1 / 10 + 1, 'P' || ?1, 'client-' || ?1, datetime('now'))",
           kSessions * kParticipants);
  // The 200 is the full-size kPerSession: ?1 = 234 makes session question 235, in session 234 /
  // 200 + 1 = 2 at position 34.
  insert_n(db,
           "INSERT INTO session_questions (id, session_id, question_id, sort_order) "
           "VALUES (?1 + 1, ?1 / 200 + 1, ?1 + 1, ?1 % 200)",
           kSessions * kPerSession);
  // Each session question gets ten answers, one from each participant of its session; 2,000 is 200
  // questions times 10. For ?1 = 2,345 that gives session question 235 and participant 1 x 10 + 5
  // + 1 = 16, both in session 2.
  insert_n(db,
           "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
           "VALUES (?1 / 10 + 1, (?1 / 2000) * 10 + ?1 % 10 + 1, '{\"choice\":' || (?1 % 3) || '}', datetime('now'))",
           kQuestions * kParticipants);
  run(db, "COMMIT");
}

std::int64_t us_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

// The padding keeps three digits in the fraction: 12,005 us prints as 12.005 ms.
std::string millis(std::int64_t us) { return fmt::format("{}.{:03} ms", us / 1000, us % 1000); }

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-store-open-{}", ::getpid());
  fs::create_directories(dir);

  {
    const fs::path p = dir / "empty.db";
    auto t0 = Clock::now();
    sqlite3* db = open_db(p);
    migrate_or_die(db, hw::store::kSchemaVersion);
    // The clock is read only in the print below, so closing counts as part of the time.
    sqlite3_close(db);
    fmt::print("create and migrate an empty database to {}: {}\n", hw::store::kSchemaVersion,
               millis(us_since(t0)));
  }

  {
    const fs::path p = dir / "v1.db";
    sqlite3* db = open_db(p);
    migrate_or_die(db, 1);
    auto t0 = Clock::now();
    fill_first_version(db);
    sqlite3_close(db);
    fmt::print("build a version-1 file ({} questions, {} answers): {}\n", kQuestions, kQuestions * kParticipants,
               millis(us_since(t0)));

    db = open_db(p);
    const std::string copy = "VACUUM INTO '" + (dir / "copy.db").string() + "'";
    t0 = Clock::now();
    // The rewrite must precede the migration to measure the first-version contents; it writes a
    // separate file and leaves v1.db at version 1.
    run(db, copy.c_str());
    const auto rewrite = us_since(t0);
    t0 = Clock::now();
    migrate_or_die(db, hw::store::kSchemaVersion);
    auto us = us_since(t0);
    sqlite3_close(db);
    fmt::print("migrate the version-1 file to {}: {} (one rewrite of the file: {}, {:.1f}x that)\n",
               hw::store::kSchemaVersion, millis(us), millis(rewrite),
               static_cast<double>(us) / static_cast<double>(rewrite));
  }

  // Passing an error code keeps a failed clean-up from throwing after the results are printed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
