// Merging a database of 100,000 answers and 10,000 questions into one of the same size
// (other uids and sessions, so every row is searched and inserted), beside SQLite's own
// INSERT ... SELECT copy of the same tables into an empty file of our schema. Run at 1x,
// 2x and 4x the size: a step quadratic in the rows shows as a ratio that grows with it.
// Sizes given as arguments replace these (`bench_merge 1` under callgrind).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "raw_sqlite.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

using namespace hw;
using bench::die;

namespace {

namespace fs = std::filesystem;
namespace zf = store::zusammenfuehren;

// 100 topics, 10,000 questions, a course of 100, 10 sessions of 100 participants and 100
// questions each, every participant answering every question; times `scale`.
// People per course; each answers the 100 questions of each of the scale's 10 sessions.
const int kPeople = bench::sized(100, 5);

std::string build_sql(int scale, const std::string& tag) {
  return fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {0} * 10)"
      " INSERT INTO topics (name) SELECT '{1} Thema ' || k FROM n;"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {0} * 90)"
      " INSERT INTO topics (parent_id, name) SELECT 1 + k % ({0} * 10), '{1} Unterthema ' || k FROM n;"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {0} * 10000)"
      " INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at)"
      " SELECT 1 + k % ({0} * 100), 'mc_single', '{1} Frage ' || k, 'Text ' || k, '{{}}', '2026-01-01', '2026-01-01'"
      " FROM n;"
      "INSERT INTO courses (name, semester, created_at) VALUES ('{1} Kurs', 'WS', '2026-01-01');"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {2})"
      " INSERT INTO participants (course_id, display_name) SELECT 1, '{1} P' || k FROM n;"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {0} * 10)"
      " INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at)"
      " SELECT 1, 'named', '{1}' || k, '2026-02-01 10:00', '2026-02-01 11:00' FROM n;"
      "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at)"
      " SELECT s.id, p.id, p.display_name, 'c' || p.id, '2026-02-01 10:00' FROM sessions s, participants p;"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100)"
      " INSERT INTO session_questions (session_id, question_id, sort_order)"
      " SELECT s.id, 1 + ((s.id - 1) * 100 + n.k - 1) % ({0} * 10000), n.k FROM sessions s, n;"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)"
      " SELECT sq.id, sp.id, '{{\"choice\":\"a\"}}', '2026-02-01 10:05'"
      " FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id;"
      "COMMIT;",
      scale, tag, kPeople);
}

double seconds_since(const std::clock_t& c0) { return static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC; }

struct Figure {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Figure timed(F&& f) {
  const auto w0 = bench::Clock::now();
  const std::clock_t c0 = std::clock();
  f();
  return {bench::ms_since(w0) / 1000.0, seconds_since(c0)};
}

// The bare copy: every taking-part table of `other`, ids included, into an empty file.
Figure bare_copy(const fs::path& dir, const fs::path& other) {
  const fs::path empty = dir / "leer.db";
  fs::remove(empty);
  auto s = bench::open_store(empty);
  return timed([&] {
    auto r = s->with_lock([&](store::Connection& c) -> Result<void> {
      HW_TRY(tables, zf::table_list(c));
      HW_TRY(attach, c.prepare("ATTACH DATABASE ?1 AS b"));
      attach.bind(1, other.string());
      HW_CHECK(attach.run());
      HW_CHECK(c.exec("BEGIN"));
      for (auto pos : zf::table_order(tables)) {
        const auto& t = tables[pos];
        std::string cols = t.hat_id ? "id" : "";
        for (const auto& col : t.spalten) cols += (cols.empty() ? "\"" : ", \"") + col + "\"";
        HW_CHECK(c.exec("INSERT INTO main.\"" + t.name + "\" (" + cols + ") SELECT " + cols + " FROM b.\"" + t.name + "\""));
      }
      HW_CHECK(c.exec("COMMIT"));
      return {};
    });
    if (!r) die("bare copy", r.error().message());
    (void)s->with_lock([](store::Connection& c) { return c.exec("DETACH DATABASE b"); });
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> scales = bench::sized(std::vector<int>{1, 2, 4}, std::vector<int>{1});
  if (argc > 1) {
    scales.clear();
    for (int i = 1; i < argc; ++i) {
      scales.push_back(std::atoi(argv[i]));
      if (scales.back() < 1) die("sizes are whole numbers from 1", argv[i]);
    }
  }
  const fs::path dir = bench::fresh_dir("hw-bench-merge");
  fmt::print("merge of a database into one of the same size (wall / processor seconds)\n");
  fmt::print("{:>6} {:>9} {:>9} {:>17} {:>17} {:>7}\n", "size", "answers", "questions", "merge", "bare copy", "ratio");
  double first_per_row = 0;
  for (int scale : scales) {
    const fs::path a = dir / fmt::format("a{}.db", scale), b = dir / fmt::format("b{}.db", scale);
    {
      auto sb = bench::open_store(b);
      bench::exec_or_die(*sb, build_sql(scale, "B"));
    }
    const Figure bare = bare_copy(dir, b);
    auto sa = bench::open_store(a);
    bench::exec_or_die(*sa, build_sql(scale, "A"));
    zf::Zusammenfuehrung report;
    const Figure merge = timed([&] {
      auto r = store::bestand_zusammenfuehren(*sa, b);
      if (!r) die("merge", r.error().message());
      report = std::move(*r);
    });
    if (report.tabellen.at("answers").neu != static_cast<std::uint64_t>(scale) * 1000 * kPeople) die("not every answer was copied");
    const double per_row = merge.cpu / scale;
    if (first_per_row == 0) first_per_row = per_row;
    fmt::print("{:>5}x {:>9} {:>9} {:>8.2f} /{:>7.2f} {:>8.2f} /{:>7.2f} {:>6.1f}x   ({:.2f} of {}x per row)\n", scale,
               scale * 1000 * kPeople, scale * 10000, merge.wall, merge.cpu, bare.wall, bare.cpu, merge.cpu / bare.cpu,
               per_row / first_per_row, scales.front());
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
