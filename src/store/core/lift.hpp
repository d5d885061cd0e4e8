// The German variant lift: gives every question, scenario, topic and playlist node below
// a main playlist that lacks one a "de" language variant copied from its own texts,
// unless one of its variants already carries exactly those texts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>

#include "error.hpp"

struct sqlite3;

namespace hw::store {

class Connection;

namespace lift {

// Adds the missing "de" variants on `db` (tables questions, scenarios, topics, playlists
// in this order, rows read before the first update) and returns how many rows got one.
// A row whose `i18n_json` is not JSON at all is taken as having no variants, like one
// that is not an object, so one damaged row never stops the open. In autocommit mode the
// updates share one transaction, committed also when a later statement fails: what was
// lifted before an error stays lifted. Returns SQLite's error of the failing statement.
// Rows without variants get theirs from one UPDATE per table, run over ranges of
// `batch` ids; the others are read one by one. After each range `progress` hears how
// far the pass is (`done` of `total`, never `done` = `total` before the end). Not
// thread-safe: the caller holds the connection (the store lock, or the open).
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
inline constexpr std::int64_t kBatch = 4096;
std::expected<std::int64_t, DbError> add_german_variants(sqlite3* db, const Progress& progress = {},
                                                         std::int64_t batch = kBatch);
std::expected<std::int64_t, DbError> add_german_variants(Connection& conn);

// The rows an import added: those with ids above these, table by table (a table left
// at its default added none).
struct Since {
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t questions = kNone, scenarios = kNone, topics = kNone, playlists = kNone;
};
// The same lift of only the rows above `since` (one set-based UPDATE per table, no
// progress), for the caller that just wrote them: the rest of the store is not read.
// In autocommit mode in a transaction of its own, committed only when every table
// succeeded; else inside the caller's, whose rollback takes it back.
std::expected<std::int64_t, DbError> add_german_variants(sqlite3* db, const Since& since);

// The same result, every row read and written one by one through the JSON reader and
// writer: the reference that tests hold the set-based pass to, byte for byte.
std::expected<std::int64_t, DbError> add_german_variants_row_by_row(sqlite3* db);

}  // namespace lift
}  // namespace hw::store
