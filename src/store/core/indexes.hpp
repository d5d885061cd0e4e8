// Indexes that the stored schema lacks but cascades, lookups and the topic tree's counts
// need, and the per-run score totals the playlist tree reads instead of every answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

// Creates every extra index that is missing (IF NOT EXISTS), so that deleting a parent row
// finds its children without scanning the child table. Changes neither the schema version
// nor any named index; a file with these indexes opens unchanged in older builds. Runs in
// one transaction; on failure nothing is created and the error is returned.
DbResult<void> ensure_indexes(Connection& conn);

// The table of per-run score totals (one row per session question: the credit summed over
// its counted answers and their number), filled by the playlist tree as it meets runs
// without one. Triggers drop a run's row whenever something its total depends on changes
// (an answer of the run inserted, changed or deleted; the type, options or body of the
// question of its playlist item; the item's question; the run's item; a participant's
// client id), and the row goes with its run. Derived
// data: neither the deletion journal nor the trash keep it.
inline constexpr std::string_view kRunScoresTable = "hw_run_scores";

// The statistics' digests of the answers (one row per session question: the number of
// its answers not taken out, the plenum's too, and their rows as the statistics read
// them, in a compact form), written by the statistics as
// they read asked questions without one. Triggers drop a question's digest whenever one
// of its answers is inserted, changed or deleted, and the digest goes with its asked
// question. Derived data: neither the deletion journal, the trash nor a merge keeps it.
inline constexpr std::string_view kStatsDigestTable = "hw_stats_digest";

// The statement that indexes questions for the search (questions_fts); with
// " WHERE q.id > ?1" appended, only those after an id. The search belongs to the
// questions; it lives here because the store's open rebuilds a damaged index.
std::string_view question_search_index_sql();
// The same entries for the questions with an id above ?1 only, each question's variants
// read once (one json_each for both texts instead of one per text).
std::string_view question_search_index_after_sql();
// Empties the question search index and indexes every question again, in one
// savepoint; the number of questions indexed.
Result<std::int64_t> rebuild_question_search_index(Connection& conn);

}  // namespace hw::store
