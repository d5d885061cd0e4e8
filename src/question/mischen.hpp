// The per-session order of answer choices: one seed per session, derived from its
// row, and one seeded permutation per question, so every participant, the cockpit,
// the beamer, a resumed session and the export see the same order without storing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

struct sqlite3;

namespace hw::mischen {

// The seed of session `session_id`: FNV-1a over its `started_at` text, started from
// the id. Runs one query on `db` (the caller holds the store lock); a missing row is a
// DbError with SQLITE_DONE, like any other failure of the query.
std::expected<std::uint64_t, DbError> session_seed(sqlite3* db, std::int64_t session_id);

// The seed from the session's id and `started_at` text, for callers that read the row.
std::uint64_t seed_from(std::int64_t session_id, std::string_view started_at);

// A permutation of 0 .. n-1 determined by a and b (SplitMix64-driven Fisher–Yates).
std::vector<std::size_t> permutation(std::size_t n, std::uint64_t a, std::uint64_t b);

// Reorders `options["choices"]` in place for the choice and poll types when the
// options' `shuffle` is true; anything else is left as it is.
void shuffle_choices(nlohmann::json& options, std::string_view qtype, std::uint64_t seed,
                     std::int64_t question_id);

}  // namespace hw::mischen
