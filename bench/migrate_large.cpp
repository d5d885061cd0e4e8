// Times opening a large old file through the store: 200,000 questions (half of them
// with choice texts to translate) with their topics, sessions and answers, written at
// the first schema version; and the same
// again at the version that brought playlists, with playlists, preambles and items,
// so that the playlist steps have rows too. Each step is timed from its progress line
// on standard error to the next one, on a copy migrated without the store; then the
// German variant lift is timed on that copy, row by row as it was and set-based, beside
// rewriting every question's variants in one raw UPDATE (its index trigger included)
// and beside the same update as raw SQL with SQLite's JSON functions, with the ratio;
// the scan that every later open runs is timed on the lifted file; then the file is
// opened through the store. The reference for the steps is copying the
// same file with VACUUM INTO.
#include <fmt/format.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_sqlite.hpp"
#include "store/core/indexes.hpp"
#include "store/core/lift.hpp"
#include "store/core/migrate.hpp"
#include "store/core/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kQuestions = hw::bench::sized(200'000, 2'000);
constexpr int kTopics = 2'000;  // 100 questions each; every tenth topic below another
constexpr int kCourses = 20;
const int kSessions = kQuestions / 200;
constexpr int kParticipants = 30;  // per session
constexpr int kAnswersPerSq = 3;
constexpr int kPlaylists = 20'000;  // 1,000 roots with 19 children each
const int kItems = kQuestions;

using namespace hw::bench;

void fill_first_version(sqlite3* db) {
  run(db, "BEGIN");
  insert_n(db,
           "INSERT INTO topics (id, parent_id, name, sort_order) "
           "VALUES (?1 + 1, CASE WHEN ?1 % 10 = 9 THEN ?1 END, 'Thema ' || ?1, ?1 % 10)",
           kTopics);
  // Every hundredth question has no topic.
  insert_n(db,
           "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, tags, created_at, updated_at) "
           "VALUES (?1 + 1, CASE WHEN ?1 % 100 = 99 THEN NULL ELSE ?1 % 2000 + 1 END, 'mc_single', "
           "'Frage ' || ?1, 'Welche Aussage über Größe ' || ?1 || ' trifft zu? Begründen Sie kurz.', "
           "CASE WHEN ?1 % 2 = 0 THEN '{\"choices\":[\"a\",\"b\",\"c\"],\"correct\":[0]}' "
           "ELSE '{\"choices\":[{\"id\":\"a\",\"text_md\":\"Ja, ' || ?1 || '\"},{\"id\":\"b\",\"text_md\":\"Nein\"}],"
           "\"correct\":[\"a\"]}' END, 'tag' || (?1 % 7), "
           "datetime('now'), datetime('now'))",
           kQuestions);
  insert_n(db,
           "INSERT INTO courses (id, name, semester, created_at) "
           "VALUES (?1 + 1, 'Kurs ' || ?1, 'WS', datetime('now', '-' || (?1 % 5) || ' days'))",
           kCourses);
  insert_n(db,
           "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) "
           "VALUES (?1 + 1, ?1 % 20 + 1, 'anonymous', '123456', datetime('now'))",
           kSessions);
  insert_n(db,
           "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) "
           "VALUES (?1 + 1, ?1 / 30 + 1, 'P' || ?1, 'client-' || ?1, datetime('now'))",
           kSessions * kParticipants);
  insert_n(db,
           "INSERT INTO session_questions (id, session_id, question_id, sort_order) "
           "VALUES (?1 + 1, ?1 / 200 + 1, ?1 + 1, ?1 % 200)",
           kQuestions);
  insert_n(db,
           "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
           "VALUES (?1 / 3 + 1, (?1 / 600) * 30 + ?1 % 30 + 1, '{\"choice\":' || (?1 % 3) || '}', "
           "datetime('now'))",
           kQuestions * kAnswersPerSq);
  run(db, "COMMIT");
}

// Playlists exist from version 8 on: roots per course, children with preambles (some
// below another preamble), and items spread over the children.
void fill_playlists(sqlite3* db) {
  run(db, "BEGIN");
  run(db, "UPDATE courses SET is_sample = 1 WHERE id % 4 = 0");
  insert_n(db,
           "INSERT INTO playlists (id, parent_id, kind, name, course_id, topic_id, preamble_md, sort_order) "
           "VALUES (?1 + 1, CASE WHEN ?1 % 20 = 0 THEN NULL WHEN ?1 % 20 = 19 THEN ?1 ELSE ?1 - ?1 % 20 + 1 END, "
           "CASE WHEN ?1 % 20 = 0 THEN 'root' ELSE 'section' END, 'Liste ' || ?1, ?1 / 20 % 20 + 1, "
           "CASE WHEN ?1 % 3 = 0 THEN ?1 % 2000 + 1 END, "
           "CASE WHEN ?1 % 5 IN (1, 4) THEN '  Einführung ' || (?1 % 50) || ' ' END, 20 - ?1 % 20)",
           kPlaylists);
  insert_n(db,
           "INSERT INTO playlist_items (playlist_id, question_id, sort_order) "
           "VALUES (?1 % 20000 + 1, ?1 + 1, 10 - ?1 / 20000)",
           kItems);
  run(db, "COMMIT");
}

std::int64_t us_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

std::string secs(std::int64_t us) { return fmt::format("{}.{:03} s", us / 1'000'000, us / 1000 % 1000); }

// Captures standard error while the store opens and notes when each progress line
// ("... step n of 56") arrived.
class StepClock {
 public:
  StepClock() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    if (::pipe(fds_) != 0) std::exit(1);
    ::dup2(fds_[1], 2);
    ::close(fds_[1]);
    reader_ = std::thread([this] { read_lines(); });
  }
  // Restores standard error; returns (step, microseconds) for each step, the last one
  // ending at `end`.
  std::vector<std::pair<int, std::int64_t>> finish(Clock::time_point end) {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    reader_.join();
    ::close(fds_[0]);
    std::vector<std::pair<int, std::int64_t>> out;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
      auto stop = i + 1 < starts_.size() ? starts_[i + 1].second : end;
      out.emplace_back(starts_[i].first,
                       std::chrono::duration_cast<std::chrono::microseconds>(stop - starts_[i].second).count());
    }
    return out;
  }

 private:
  void read_lines() {
    std::string line;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        note(line);
        line.clear();
      }
    }
  }
  void note(const std::string& line) {
    // The step number is the first number on the line.
    auto pos = line.find_first_of("0123456789");
    if (pos == std::string::npos) return;
    int step = 0;
    std::from_chars(line.data() + pos, line.data() + line.size(), step);
    starts_.emplace_back(step, Clock::now());
  }

  int fds_[2]{};
  int saved_ = -1;
  std::thread reader_;
  std::vector<std::pair<int, Clock::time_point>> starts_;
};

void measure(const std::string& label, const fs::path& p) {
  std::int64_t file_bytes = static_cast<std::int64_t>(fs::file_size(p));

  // The reference: a complete copy of the same file.
  const fs::path copy = p.parent_path() / (p.stem().string() + ".copy.db");
  sqlite3* db = open_db(p);
  auto t0 = Clock::now();
  {
    std::string sql = "VACUUM INTO '" + copy.string() + "'";
    run(db, sql.c_str());
  }
  const auto copy_us = us_since(t0);
  sqlite3_close(db);
  fs::remove(copy);

  // The steps alone, on a copy of the file: the open below does more after the last one.
  const fs::path bare = p.parent_path() / (p.stem().string() + ".bare.db");
  fs::copy_file(p, bare);
  db = open_db(bare);
  std::vector<std::pair<int, std::int64_t>> steps;
  std::int64_t migrate_us = 0;
  {
    StepClock clock;
    t0 = Clock::now();
    auto r = hw::store::migrate(db);
    const auto end = Clock::now();
    steps = clock.finish(end);
    if (!r) {
      fmt::print(stderr, "migration failed: {} {}\n", r.error().code, r.error().message);
      std::exit(1);
    }
    migrate_us = std::chrono::duration_cast<std::chrono::microseconds>(end - t0).count();
  }
  sqlite3_close(db);

  // The lift on the migrated copy: as it was, set-based, and the raw rewrite.
  const fs::path bare2 = p.parent_path() / (p.stem().string() + ".bare2.db");
  fs::copy_file(bare, bare2);
  const fs::path unlifted = p.parent_path() / (p.stem().string() + ".unlifted.db");
  fs::copy_file(bare, unlifted);
  std::int64_t lift_us[2] = {0, 0};
  std::int64_t lifted[2] = {0, 0};
  const fs::path lift_files[2] = {bare2, bare};
  for (int i = 0; i < 2; ++i) {
    db = open_db(lift_files[i]);
    t0 = Clock::now();
    auto n = i == 0 ? hw::store::lift::add_german_variants_row_by_row(db) : hw::store::lift::add_german_variants(db);
    lift_us[i] = us_since(t0);
    if (!n) {
      fmt::print(stderr, "lift failed: {}\n", n.error().message);
      std::exit(1);
    }
    lifted[i] = *n;
    sqlite3_close(db);
  }
  if (lifted[0] != lifted[1]) {
    fmt::print(stderr, "the two lifts differ: {} and {} rows\n", lifted[0], lifted[1]);
    std::exit(1);
  }
  // The remainder's selection alone, on the lifted file: the scan that finds no row left
  // to lift, as every later open runs it.
  db = open_db(bare);
  t0 = Clock::now();
  for (const char* table : {"questions", "scenarios", "topics", "playlists"}) {
    run(db, fmt::format("SELECT count(*) FROM {} WHERE CASE WHEN json_valid(i18n_json) THEN "
                        "json_extract(i18n_json, '$.de') IS NULL ELSE 1 END",
                        table)
                .c_str());
  }
  const auto rescan_us = us_since(t0);
  t0 = Clock::now();
  run(db, "UPDATE questions SET i18n_json = i18n_json");
  const auto rewrite_us = us_since(t0);
  sqlite3_close(db);

  // The same update as raw SQL on an unlifted copy: every row without "de" gets one built
  // by SQLite's own JSON functions from its texts, in one transaction.
  fs::remove(bare);
  fs::remove(bare2);

  // The questions' part of it again without the search index's update trigger: what the
  // index costs of the update.
  const fs::path untriggered = p.parent_path() / (p.stem().string() + ".untriggered.db");
  fs::copy_file(unlifted, untriggered);
  db = open_db(untriggered);
  run(db, "DROP TRIGGER questions_fts_au");
  t0 = Clock::now();
  run(db, "UPDATE questions SET i18n_json = json_object('de', json_object('body_md', body_md, 'solution_md', "
          "solution_md, 'title', title)) WHERE i18n_json = '{}'");
  const auto untriggered_us = us_since(t0);
  // And with the index built once afterwards from every question: what setting the
  // trigger aside for the lift would cost in all.
  t0 = Clock::now();
  run(db, "INSERT INTO questions_fts (questions_fts) VALUES ('delete-all')");
  run(db, std::string(hw::store::question_search_index_sql()).c_str());
  const auto reindexed_us = untriggered_us + us_since(t0);
  sqlite3_close(db);
  fs::remove(untriggered);

  db = open_db(unlifted);
  t0 = Clock::now();
  run(db, "BEGIN IMMEDIATE");
#define LACKS_DE "WHERE CASE WHEN json_valid(i18n_json) THEN json_extract(i18n_json, '$.de') IS NULL ELSE 1 END"
  run(db, "UPDATE questions SET i18n_json = json_object('de', json_object('body_md', body_md, 'solution_md', "
          "solution_md, 'title', title)) " LACKS_DE);
  const auto raw_lifted = sqlite3_changes64(db);
  run(db, "UPDATE scenarios SET i18n_json = json_object('de', json_object('body_md', body_md, 'title', title)) "
          LACKS_DE);
  run(db, "UPDATE topics SET i18n_json = json_object('de', json_object('name', name)) " LACKS_DE);
  run(db, "UPDATE playlists SET i18n_json = json_object('de', json_object('name', name, 'preamble_md', "
          "preamble_md)) " LACKS_DE " AND kind IN ('section', 'complex')");
#undef LACKS_DE
  run(db, "COMMIT");
  const auto raw_us = us_since(t0);
  sqlite3_close(db);
  fs::remove(unlifted);

  StepClock quiet;
  t0 = Clock::now();
  auto store = hw::store::Store::open(p);
  const auto open_us = us_since(t0);
  quiet.finish(Clock::now());
  if (!store) {
    fmt::print(stderr, "open failed: {} {}\n", store.error().code, store.error().message);
    std::exit(1);
  }
  store->reset();

  std::sort(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.second > b.second; });
  fmt::print("{} ({} MB):\n", label, file_bytes / 1'000'000);
  fmt::print("  slowest steps:");
  for (std::size_t i = 0; i < steps.size() && i < 10; ++i) {
    fmt::print("{} {}: {}", i % 5 == 0 ? "\n   " : ",", steps[i].first, secs(steps[i].second));
  }
  const auto ratio = [copy_us](std::int64_t us) {
    return static_cast<double>(us) / static_cast<double>(copy_us);
  };
  fmt::print("\n  reference VACUUM INTO of the file: {}\n", secs(copy_us));
  fmt::print("  every step: {} ({:.1f} x the copy)\n", secs(migrate_us), ratio(migrate_us));
  fmt::print("  German variant lift, {} rows: row by row {}, set-based {}; raw UPDATE of every question's variants: {}\n",
             lifted[1], secs(lift_us[0]), secs(lift_us[1]), secs(rewrite_us));
  fmt::print("  the same update as raw SQL ({} questions): {}; the lift is {:.2f} x that (row by row {:.2f} x)\n",
             raw_lifted, secs(raw_us), static_cast<double>(lift_us[1]) / static_cast<double>(raw_us),
             static_cast<double>(lift_us[0]) / static_cast<double>(raw_us));
  fmt::print("  the questions' raw update without the search index's trigger: {}; with the index built once after it: {}\n",
             secs(untriggered_us), secs(reindexed_us));
  fmt::print("  the scan for rows still lacking the variant, with none left (every open runs it): {}\n",
             secs(rescan_us));
  fmt::print("  open through the store (its copy before migrating and its work after included): {} ({:.1f} x)\n",
             secs(open_us), ratio(open_us));
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-migrate-large-{}", ::getpid());
  fs::create_directories(dir);

  {
    const fs::path p = dir / "v1.db";
    sqlite3* db = open_db(p);
    migrate_or_die(db, 1);
    auto t0 = Clock::now();
    fill_first_version(db);
    sqlite3_close(db);
    fmt::print("built a version-1 file: {} questions, {} answers in {}\n", kQuestions, kQuestions * kAnswersPerSq,
               secs(us_since(t0)));
    measure("from version 1", p);
  }

  {
    const fs::path p = dir / "v8.db";
    sqlite3* db = open_db(p);
    migrate_or_die(db, 1);
    fill_first_version(db);
    migrate_or_die(db, 8);
    fill_playlists(db);
    sqlite3_close(db);
    fmt::print("built a version-8 file: the same with {} playlists and {} items\n", kPlaylists, kItems);
    measure("from version 8", p);
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
