// Arbitrary bytes as a database file being opened: the connection set up as the
// store does it (foreign keys, our SQL functions), the schema migrated from
// whatever version the file claims, and the German variants lifted. The file is
// deserialised into memory, so no input touches the disk. Errors are expected;
// crashes, sanitizer faults and hangs are not.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "store/core/functions.hpp"
#include "store/core/lift.hpp"
#include "store/core/migrate.hpp"

namespace {

// Ends statements that run long on a crafted file (deep trigger chains, huge
// tables), so that one input stays cheap.
int stop_after_budget(void* steps) { return ++*static_cast<int*>(steps) > 50'000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size == 0 ? 1 : size));
  if (image == nullptr) {
    sqlite3_close(db);
    return 0;
  }
  if (size > 0) std::memcpy(image, data, size);
  if (sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK) {
    int steps = 0;
    sqlite3_progress_handler(db, 1000, stop_after_budget, &steps);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 22);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON", nullptr, nullptr, nullptr);
    if (hw::store::register_functions(db) && hw::store::migrate(db)) (void)hw::store::lift::add_german_variants(db);
  }
  sqlite3_close(db);
  return 0;
}
