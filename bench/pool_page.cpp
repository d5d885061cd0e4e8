// The pool page on a large question bank: fills an app folder's database file with 50,000
// questions in 500 topics (50 subjects of 10 topics), then runs bench/pool_page.mjs against
// the program beside this benchmark, which times the page in headless Chromium beside the
// bare commands of the same run.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "store/core/store.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSubjects = 50;
constexpr int kTopicsPerSubject = 9;  // 50 subjects + 450 topics below them = 500 topics
constexpr int kQuestions = 50'000;

[[noreturn]] void die(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

}  // namespace

int main() {
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path root = (exe_dir / fs::path(__FILE__).parent_path().parent_path()).lexically_normal();
  if (!fs::exists(root / "e2e/node_modules/playwright-core")) {
    fmt::print("pool_page: skipped, no playwright-core in {} (run scripts/setup)\n", (root / "e2e").string());
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("hw-bench-pool-{}", std::random_device{}());
  fs::create_directories(dir / "app");
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto opened = hw::store::Store::open(dir / "app" / "hallwerk.db");
    if (!opened) die("open", opened.error().message);
    auto& store = **opened;
    const int topics = kSubjects * (1 + kTopicsPerSubject);
    // Subjects 1..50 at the top; topic t > 50 lies under subject 1 + (t - 51) / 9. Each topic
    // holds 100 questions whose titles and texts draw from a small vocabulary, so that a
    // search finds some of them.
    const std::string sql = fmt::format(
        "BEGIN;"
        "INSERT INTO topics (id, parent_id, name, sort_order) SELECT v, CASE WHEN v <= {0} THEN NULL ELSE 1 + (v - {0} - 1) / {1} END, "
        "CASE WHEN v <= {0} THEN 'Fach ' || v ELSE 'Thema ' || v END, v FROM "
        "(WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < {2}) SELECT v FROM s);"
        "CREATE TEMP TABLE w(i INTEGER PRIMARY KEY, t TEXT NOT NULL);"
        "INSERT INTO temp.w VALUES (0,'Mittelwert'),(1,'Varianz'),(2,'Stichprobe'),(3,'Median'),(4,'Quantil'),"
        "(5,'Regression'),(6,'Korrelation'),(7,'Hypothese'),(8,'Intervall'),(9,'Verteilung'),(10,'Streuung'),(11,'Modus');"
        "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, tags, sort_order, created_at, updated_at) "
        "SELECT k, 1 + (k - 1) % {2}, 'open', (SELECT t FROM temp.w WHERE i = k % 12) || ' ' || k, "
        "'Was beschreibt ' || (SELECT t FROM temp.w WHERE i = (k * 7) % 12) || ' bei ' || (SELECT t FROM temp.w WHERE i = (k * 5) % 12) || '?', "
        "'{{}}', '', k, datetime('now'), datetime('now') FROM "
        "(WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < {3}) SELECT k FROM s);"
        "DROP TABLE temp.w;"
        "COMMIT",
        kSubjects, kTopicsPerSubject, topics, kQuestions);
    auto filled = store.with_lock([&](hw::store::Connection& c) { return c.exec(sql); });
    if (!filled) die("fill", filled.error().message);
  }
  fmt::print("pool_page: {} questions in {} topics filled in {:.0f} ms\n", kQuestions, kSubjects * (1 + kTopicsPerSubject),
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  std::fflush(stdout);
  const std::string cmd = fmt::format("node '{}' '{}' '{}' '{}'", (root / "bench/pool_page.mjs").string(),
                                      (exe_dir / "hallwerk").string(), root.string(), (dir / "app").string());
  const int rc = std::system(cmd.c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc == 0 ? 0 : 1;
}
