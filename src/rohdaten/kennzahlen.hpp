// The key-figure tables of the local read API, in the table form of the results export
// so that they are written like the export tables: `fragen-kennzahlen` (item statistics
// per question), `themen` (maturity and coverage per topic) and `bilanz` (per
// participant and session, the share of the session's gradable questions got right).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "rohdaten/optionen.hpp"
#include "rohdaten/rohdaten.hpp"
#include "stats/stats.hpp"

namespace hw::store {
class Connection;
}

namespace hw::rohdaten::kennzahlen {

// "fragen-kennzahlen", "themen" or "bilanz" when `name` with every '_' read as '-'
// equals one of them exactly (letter case counts); else none.
std::optional<std::string> parse_table_name(std::string_view name);

// A cell as text: integers in decimal, reals in their shortest form (2 for 2.0), an
// empty cell as the empty text.
std::string cell_text(const ExportRow& row, std::size_t index);

// The peer-instruction figures of a question: p of rounds 1 and 2.
struct PeerRow {
  std::int64_t question_id = 0;
  double p1 = 0, p2 = 0;
};

// One row of the topic statistics.
struct TopicStatsRow {
  std::optional<std::int64_t> topic_id;
  std::string name;
  std::int64_t depth = 0;
  std::int64_t n = 0;
  std::optional<double> score_pct;
  std::int64_t played_questions = 0;
  std::int64_t total_questions = 0;
};

// The tables from the rows of the question and topic statistics, in their order.
ExportTable fragen_kennzahlen(const std::vector<stats::QuestionStatsRow>& rows, const std::vector<PeerRow>& pi);
ExportTable themen(const std::vector<TopicStatsRow>& rows);

// The first answer row of each participant in each session of the export of `scope`
// (after `options`), with its balance. Errors of the export are passed on; Antworten
// without the needed columns: `invalid` "Spalten der Bilanz fehlen im Export".
Result<ExportTable> bilanz(store::Connection& c, const Scope& scope, bool anonymize, const ExportIdentity& identity,
                           const ExportOptions& options);

// From export tables already built and with their options applied.
Result<ExportTable> bilanz_of(const std::vector<ExportTable>& tables);

// round(x · 10^d) / 10^d, halves away from zero.
double round_to(double x, int decimals);

}  // namespace hw::rohdaten::kennzahlen
