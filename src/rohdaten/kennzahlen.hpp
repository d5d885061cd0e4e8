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
#include "store/stats/stats.hpp"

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

// The table `fragen-kennzahlen` from the question statistics of `filter`, and the same
// from statistics rows already read; errors of the statistics are passed on.
Result<ExportTable> fragen_kennzahlen(store::Connection& c, const StatsFilter& filter);
ExportTable fragen_kennzahlen(const std::vector<stats::QuestionStatsRow>& rows,
                              const std::vector<store::stats::PeerInstructionRow>& pi);

// The table `themen` from the topic statistics of `filter`, and from rows already read.
Result<ExportTable> themen(store::Connection& c, const StatsFilter& filter);
ExportTable themen(const std::vector<store::stats::StatsTopicRow>& rows);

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
