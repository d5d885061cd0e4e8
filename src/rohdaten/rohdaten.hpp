// The raw results of live sessions as three flat tables, "Antworten" (one row per
// answer), "Fragen" (one row per question with exported answers) and "Sessions" (one
// row per session with exported answers), for the results export, the key figures and
// the local read API. Readers find cells by column name: the names are a contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "store/stats/stats.hpp"

namespace hw::store {
class Connection;
}

namespace hw::rohdaten {

// No value; differs from a text cell holding the empty text.
struct Empty {
  bool operator==(const Empty&) const = default;
};
// Text, a signed integer, a real, or nothing.
using ExportCell = std::variant<Empty, std::string, std::int64_t, double>;
// A row may take its cells from its table's arena: half a million rows of some fifty
// cells each are then one run of large blocks instead of as many heap allocations.
using ExportRow = std::pmr::vector<ExportCell>;

struct ExportTable {
  ExportTable() = default;
  ExportTable(std::string table_name, std::vector<std::string> column_names, std::vector<ExportRow> table_rows = {})
      : name(std::move(table_name)), columns(std::move(column_names)), rows(std::move(table_rows)) {}

  std::string name;
  std::vector<std::string> columns;
  // Where rows built by the export keep their cells; it lives as long as the table (and
  // its copies' rows take the ordinary heap). Declared before the rows, so it goes after them.
  std::shared_ptr<std::pmr::memory_resource> arena;
  std::vector<ExportRow> rows;  // each exactly columns.size() cells, in column order

  // The position of the first column named exactly `column`.
  std::optional<std::size_t> column(std::string_view column) const;
};

// The statistics filter (dates, course, topic subtree, samples), as the statistics read it.
using StatsFilter = store::stats::StatsFilter;

// What to export: the ended, non-rehearsal sessions of a filter; one session whatever
// its state; or one session only if the filter keeps it.
struct Scope {
  enum class Kind { filter, session, filter_session };
  Kind kind = Kind::filter;
  StatsFilter filter;
  std::int64_t session_id = 0;
};

// Fills `nutzer_id` and `nutzer` of every row.
struct ExportIdentity {
  std::string installation_id;
  std::string user_name;
};

// The three tables in the order Antworten, Fragen, Sessions. `anonymize` replaces
// participants by numbered pseudonyms (group pseudo participants never) and their file
// names by neutral labels. Only reads. Failures: `not_found` for a session scope
// whose session does not exist; `db` for any database failure; nothing partial.
// What a caller reads. `questions_and_sessions` gives the Antworten table its columns
// but no rows, and skips the per-answer work (grading, texts, balance) the other two
// tables do not depend on: they come out exactly as with `all`.
enum class ExportParts { all, questions_and_sessions };

Result<std::vector<ExportTable>> export_tables(store::Connection& c, const Scope& scope, bool anonymize,
                                               const ExportIdentity& identity,
                                               ExportParts parts = ExportParts::all);

struct ExportOptions;

// The Antworten table handed over row by row instead of kept: `columns` once with the
// number of rows before the options drop any, then `row` for each row the options keep,
// in order (the callee may take the row's cells). A failure of either ends the export
// with it. The rows and the other two tables are those of export_tables with
// apply_export_options; the returned Antworten table has no rows. Memory holds one
// session's answers at a time, not the export's.
struct AnswerStream {
  std::function<Result<void>(const std::vector<std::string>&, std::size_t)> columns;
  std::function<Result<void>(ExportRow&)> row;
};
Result<std::vector<ExportTable>> export_tables_streamed(store::Connection& c, const Scope& scope, bool anonymize,
                                                        const ExportIdentity& identity, const ExportOptions& options,
                                                        const AnswerStream& out);

// A copy of the cell at `index` (which must be below the row's length).
ExportCell cell_at(const ExportRow& row, std::size_t index);

}  // namespace hw::rohdaten
