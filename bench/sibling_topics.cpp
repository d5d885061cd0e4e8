// Many sibling topics in one exchange file: 20,000 (and 5,000 and 10,000, to see the growth)
// imported under one parent as the file import does it (read, outline, import, the lift),
// beside the same rows inserted by bare SQL in one transaction on a fresh file of the same
// schema. Each figure runs on a fresh store file in the same run.
//
//   [TMPDIR=folder] bench_sibling_topics [topics]
#include <fmt/core.h>

#include <fstream>

#include "hwx/hwx.hpp"
#include "raw_sqlite.hpp"
#include "store/transfer/transfer.hpp"

using namespace hw;
namespace fs = std::filesystem;

namespace {

double import_ms(const fs::path& dir, int n) {
  store::transfer::Bundle b{.format = "hallwerk-export", .version = 2};
  for (int i = 0; i < n; ++i) b.topics.push_back({.name = "Thema " + std::to_string(i)});
  const fs::path file = dir / ("geschwister-" + std::to_string(n) + ".json");
  std::ofstream(file, std::ios::binary) << store::transfer::write_bundle(b);
  auto s = bench::open_store(dir / ("import-" + std::to_string(n) + ".db"));
  const auto t0 = bench::Clock::now();
  auto read = hwx::read_file(file);
  if (!read) bench::die("read", read.error().message());
  auto done = store::transfer_import(*s, read->bundle(), std::nullopt, std::string("geschwister.json"));
  if (!done) bench::die("import", done.error().message());
  const double ms = bench::ms_since(t0);
  if (done->topics != static_cast<std::uint64_t>(n)) bench::die("import", "not every topic arrived");
  return ms;
}

double bare_ms(const fs::path& dir, int n) {
  const fs::path file = dir / ("bare-" + std::to_string(n) + ".db");
  sqlite3* db = bench::open_db(file);
  bench::migrate_or_die(db, store::kSchemaVersion);
  const auto t0 = bench::Clock::now();
  bench::run(db, "BEGIN");
  bench::insert_n(db,
                  "INSERT INTO topics (parent_id, name, sort_order, created_at, updated_at) "
                  "VALUES (NULL, 'Thema ' || ?1, ?1, datetime('now'), datetime('now'))",
                  n);
  bench::run(db, "COMMIT");
  const double ms = bench::ms_since(t0);
  sqlite3_close(db);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : bench::sized(20'000, 2'000);
  const fs::path dir = bench::fresh_dir("hw-bench-sibling-topics");
  fmt::print("{:>8} {:>12} {:>12} {:>8} {:>14}\n", "topics", "import ms", "bare SQL ms", "ratio", "import µs/topic");
  for (const int n : {largest / 4, largest / 2, largest}) {
    const double imported = import_ms(dir, n);
    const double bare = bare_ms(dir, n);
    fmt::print("{:>8} {:>12.1f} {:>12.1f} {:>8.1f} {:>14.1f}\n", n, imported, bare, imported / bare, 1000 * imported / n);
  }
  fs::remove_all(dir);
  return 0;
}
