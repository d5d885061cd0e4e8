// The German variant lift: gives every question, scenario, topic and playlist node that
// lacks one a "de" language variant copied from its own texts.
#pragma once

#include <expected>

#include "error.hpp"

struct sqlite3;

namespace hw::store::lift {

// Adds the missing "de" variants on `db`, one update per row, no transaction of its own.
// Runs on every open, after migration and before the deletion journal is attached.
// Returns SQLite's error of a failed statement. Not thread-safe: needs the connection
// to itself. (Until the question bank lands there is nothing to lift: it succeeds.)
std::expected<void, DbError> add_german_variants(sqlite3* db);

}  // namespace hw::store::lift
