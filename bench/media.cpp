// The orphan removal of uploads: 10,000 recorded files (half of them named by one of
// 200,000 answers, half orphans with a file each) on a database file. Beside it, in the
// same run and on copies of the same file: the same work on a raw connection (one read of
// every text, the same one-pass match, the deletes in one transaction, the unlinks), and
// the per-reference instr() test the removal replaces, timed on a sample.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "raw_sqlite.hpp"
#include "smoke.hpp"
#include "store/core/store.hpp"
#include "upload/uploads_store.hpp"

using namespace hw;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const int kUploads = bench::sized(10'000, 200);
const int kAnswers = bench::sized(200'000, 4'000);
// Every twentieth answer names a file, so kAnswers / 20 must be at least kNamed, or some uploads
// meant to be named become orphans and the final check fails. Full size gives 10,000 naming
// answers for 5,000 names, the small one 200 for 100: two answers per name either way.
const int kNamed = kUploads / 2;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// uploads: refs u1..u10000 ("<64 hex>.pdf" made from the row number); answers: every
// 20th carries a file object naming one of the first 5,000, the rest plain texts with
// points in them (numbers, sentences).
std::string build_sql() {
  // The join maps answer 20 to ref 1, answer 40 to ref 2, and answer 100,020 back to ref 1, since
  // (5001 - 1) % 5000 is 0. For ids below 20 the formula gives k = 0, which matches no ref; the
  // LEFT JOIN still keeps those participants, so they get their plain text answer.
  return fmt::format(
    "BEGIN;\n"
    "CREATE TEMP TABLE refs (k INTEGER PRIMARY KEY, ref TEXT NOT NULL);\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {uploads})\n"
    "INSERT INTO refs SELECT k, lower(hex(randomblob(32))) || '.pdf' FROM n;\n"
    "INSERT INTO uploads (file_ref, created_at) SELECT ref, datetime('now') FROM refs;\n"
    "INSERT INTO questions (id, qtype, title, body_md, created_at, updated_at)\n"
    "  VALUES (1, 'open', 'Frage', 'Laden Sie Ihre Lösung hoch. Format: PDF.', datetime('now'), datetime('now'));\n"
    "INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at)\n"
    "  VALUES (1, 'anonymous', '000000', datetime('now'), datetime('now'));\n"
    "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (1, 1, 1, 0);\n"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {answers})\n"
    "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)\n"
    "  SELECT k, 1, 'P' || k, 'c' || k, datetime('now') FROM n;\n"
    "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)\n"
    "  SELECT 1, p.id, CASE WHEN p.id % 20 = 0 THEN\n"
    "    json_object('text', 'siehe Datei', 'file', json_object('ref', r.ref, 'name', 'Lösung ' || p.id || '.pdf',\n"
    "      'mime', 'application/pdf', 'size', 12345))\n"
    "    ELSE json_object('text', 'Antwort ' || p.id || ': etwa 3.5 oder 4.25. Dann weiter.') END, datetime('now')\n"
    "  FROM session_participants p LEFT JOIN refs r ON r.k = 1 + (p.id / 20 - 1) % {named};\n"
    "COMMIT;",
      fmt::arg("uploads", kUploads), fmt::arg("answers", kAnswers), fmt::arg("named", kNamed));
}

void build(const fs::path& db_path, const fs::path& media) {
  {
    // The script creates no table but refs, so opening through the store has to come first to put
    // the schema in place. The block ends the store's life before the raw connection opens the
    // same file.
    auto s = store::Store::open(db_path);
    if (!s) throw std::runtime_error(s.error().message);
  }
  sqlite3* db = bench::open_db(db_path);
  bench::run(db, build_sql().c_str());
  // A file for every orphan: the removal unlinks them.
  fs::create_directories(media);
  sqlite3_stmt* st = nullptr;
  // refs is a TEMP table and visible only to the connection that ran the script, so this query
  // must use that same connection. Rows with k above kNamed are the ones no answer names.
  bench::check(db, sqlite3_prepare_v2(db, "SELECT ref FROM refs WHERE k > ?1", -1, &st, nullptr));
  sqlite3_bind_int(st, 1, kNamed);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::ofstream(media / reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) << "%PDF-1.7 orphan";
  }
  sqlite3_finalize(st);
  // copy_state copies the database file alone, so no rows may stay behind in a write-ahead log
  // beside it.
  bench::run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// A fresh copy of the built state: database file and media folder.
void copy_state(const fs::path& from_db, const fs::path& from_media, const fs::path& to_db, const fs::path& to_media) {
  // copy_file without options fails on an existing target, hence the removals first. Removing
  // something that does not exist is no error, so the first call works too.
  fs::remove(to_db);
  fs::remove_all(to_media);
  fs::copy_file(from_db, to_db);
  fs::copy(from_media, to_media);
}

// Upper-case digits are refused because the recorded names are built with lower(hex(...)).
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The raw reference: the same reads, match, deletes and unlinks on bare sqlite3 calls.
std::size_t raw_purge(const fs::path& db_path, const fs::path& media) {
  sqlite3* db = bench::open_db(db_path);
  // One transaction spans the reads and the deletes, so the references and the texts come from the
  // same state of the database and the deletes share a single commit.
  bench::run(db, "BEGIN");
  std::unordered_set<std::string> refs;
  sqlite3_stmt* st = nullptr;
  bench::check(db, sqlite3_prepare_v2(db, "SELECT file_ref FROM uploads", -1, &st, nullptr));
  while (sqlite3_step(st) == SQLITE_ROW) refs.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  // Holds only names that are also in refs, because the insert below is guarded by refs.contains.
  std::unordered_set<std::string> named;
  const char* sources[] = {"SELECT payload_json FROM answers", "SELECT file_json FROM session_qa",
                           "SELECT inhalt FROM papierkorb", "SELECT suspend_json FROM sessions",
                           "SELECT body_md, options_json, solution_md, i18n_json FROM questions",
                           "SELECT body_md, i18n_json FROM scenarios", "SELECT preamble_md, i18n_json FROM playlists"};
  std::string key;
  for (const char* sql : sources) {
    bench::check(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int col = 0; col < sqlite3_column_count(st); ++col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        // An SQL NULL arrives as a null pointer, from which no string_view may be built.
        if (p == nullptr) continue;
        // The view points into SQLite's own buffer and is valid only until the next step; whatever
        // outlives the row is copied into key.
        std::string_view t(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
        // Starting at 64 keeps dot - 64 from wrapping below zero, and a shorter text yields npos
        // at once. In an answer starting {"text":"siehe Datei","file":{"ref":" the name begins at
        // index 37, so its dot is at 101 and the 64 characters from 37 on are tested. A dot in
        // ordinary prose fails the hex test and the search moves on to the next one.
        for (auto dot = t.find('.', 64); dot != std::string_view::npos; dot = t.find('.', dot + 1)) {
          std::string_view h = t.substr(dot - 64, 64);
          bool hex = true;
          for (char c : h) hex = hex && lower_hex(c);
          if (!hex || t.compare(dot + 1, 3, "pdf") != 0) continue;
          key.assign(h);
          key += ".pdf";
          if (refs.contains(key)) named.insert(key);
        }
      }
    }
    sqlite3_finalize(st);
  }
  // Collects the names so that files are unlinked only after the COMMIT, when their rows are gone.
  std::vector<std::string> gone;
  bench::check(db, sqlite3_prepare_v2(db, "DELETE FROM uploads WHERE file_ref = ?1", -1, &st, nullptr));
  for (const auto& r : refs) {
    if (named.contains(r)) continue;
    // SQLITE_STATIC makes no copy; the string lives in refs, which does not change during the
    // loop.
    sqlite3_bind_text(st, 1, r.data(), static_cast<int>(r.size()), SQLITE_STATIC);
    bench::check(db, sqlite3_step(st));
    // A statement that has been stepped must be reset before it can take the next binding.
    sqlite3_reset(st);
    gone.push_back(r);
  }
  sqlite3_finalize(st);
  bench::run(db, "COMMIT");
  sqlite3_close(db);
  // A file that is already missing is no error here, so the returned count is of deleted rows, not
  // of unlinked files.
  for (const auto& r : gone) fs::remove(media / r);
  return gone.size();
}

// The per-reference form: one EXISTS(... instr(...)) test per recorded reference.
double per_reference_ms(const fs::path& db_path, int sample) {
  sqlite3* db = bench::open_db(db_path);
  sqlite3_stmt* refs = nullptr;
  sqlite3_stmt* test = nullptr;
  bench::check(db, sqlite3_prepare_v2(db, "SELECT file_ref FROM uploads LIMIT ?1", -1, &refs, nullptr));
  // All three tests share ?1. A named reference can stop at the first answer containing it, while
  // an orphan has to search every row of the three tables, so the time depends on the mix in the
  // sample.
  bench::check(db, sqlite3_prepare_v2(db,
                                      "SELECT EXISTS(SELECT 1 FROM answers WHERE instr(payload_json, ?1) > 0)"
                                      " OR EXISTS(SELECT 1 FROM session_qa WHERE instr(file_json, ?1) > 0)"
                                      " OR EXISTS(SELECT 1 FROM papierkorb WHERE instr(inhalt, ?1) > 0)",
                                      -1, &test, nullptr));
  sqlite3_bind_int(refs, 1, sample);
  // Both statements are prepared before the clock starts, so only stepping and binding are timed.
  // The answer of each test is not read.
  const auto t0 = Clock::now();
  while (sqlite3_step(refs) == SQLITE_ROW) {
    sqlite3_bind_text(test, 1, reinterpret_cast<const char*>(sqlite3_column_text(refs, 0)), -1, SQLITE_TRANSIENT);
    bench::check(db, sqlite3_step(test));
    sqlite3_reset(test);
  }
  const double ms = ms_since(t0);
  sqlite3_finalize(refs);
  sqlite3_finalize(test);
  sqlite3_close(db);
  return ms;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "hw-bench-media";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path base_db = dir / "base.db", base_media = dir / "base-media";
  const fs::path db = dir / "hallwerk.db", media = dir / "media";
  build(base_db, base_media);

  double ours_ms = 0, raw_ms = 0;
  std::uint64_t ours_n = 0;
  std::size_t raw_n = 0;
  const int kRuns = bench::sized(3, 1);  // the best of three, each on a fresh copy
  for (int run = 0; run < kRuns; ++run) {
    // A purge uses up its input: a second one on the same copy would find no orphans left.
    copy_state(base_db, base_media, db, media);
    {
      // Opening happens before t0 and is not counted. The block closes the store before the next
      // copy_state replaces its file.
      auto s = store::Store::open(db);
      if (!s) throw std::runtime_error(s.error().message);
      const auto t0 = Clock::now();
      auto n = store::purge_unreferenced_uploads(**s, media);
      const double ms = ms_since(t0);
      if (!n) throw std::runtime_error(n.error().message());
      ours_n = *n;
      // The first run sets the value, as the initial 0 would otherwise win every min.
      ours_ms = run == 0 ? ms : std::min(ours_ms, ms);
    }
    copy_state(base_db, base_media, db, media);
    const auto t0 = Clock::now();
    raw_n = raw_purge(db, media);
    const double ms = ms_since(t0);
    raw_ms = run == 0 ? ms : std::min(raw_ms, ms);
  }
  // The raw purge has just deleted the orphans, and without a new copy the sample would hold named
  // references only.
  copy_state(base_db, base_media, db, media);
  constexpr int kSample = 100;
  const double sample_ms = per_reference_ms(db, kSample);

  fmt::print("orphan removal, {} uploads, {} answers, {} orphans with files (best of {}):\n", kUploads, kAnswers,
             kUploads - kNamed, kRuns);
  fmt::print("  store::purge_unreferenced_uploads  {:9.1f} ms  ({} removed)\n", ours_ms, ours_n);
  fmt::print("  raw SQLite, same work              {:9.1f} ms  ({} removed)\n", raw_ms, raw_n);
  fmt::print("  ratio store / raw                  {:9.2f}\n", ours_ms / raw_ms);
  // The total is extrapolated linearly: 250 ms for 100 references would print as about 25,000 ms
  // for 10,000.
  fmt::print("  per-reference instr() tests        {:9.1f} ms for {} references, about {:.0f} ms for all {}\n",
             sample_ms, kSample, sample_ms * kUploads / kSample, kUploads);
  fs::remove_all(dir);
  // Success needs both ways to have removed exactly the orphans, 5,000 at full size. The timings
  // do not affect the exit code.
  return ours_n == raw_n && ours_n == static_cast<std::uint64_t>(kUploads - kNamed) ? 0 : 1;
}
