/*
 * Builds three export tables: figures per question, figures per topic, and a balance of right and
 * graded answers per participant. The first two turn statistics rows into cells, while the third
 * is derived from the exported answers table, after anonymising and export options have been
 * applied. Missing values become empty cells rather than zeros. Cells belong to columns by
 * position alone, so a table's heading list and its row list must change together.
 */
#include "rohdaten/kennzahlen.hpp"

#include <cmath>
#include <set>
#include <unordered_map>

#include "rohdaten/antworttext.hpp"
#include "util/decimal.hpp"

namespace hw::rohdaten::kennzahlen {

namespace {

ExportCell opt_int(const std::optional<std::int64_t>& v) { return v ? ExportCell(*v) : ExportCell(Empty{}); }
ExportCell opt_text(const std::optional<std::string>& v) { return v ? ExportCell(*v) : ExportCell(Empty{}); }
ExportCell opt_round(const std::optional<double>& v, int d) {
  return v ? ExportCell(round_to(*v, d)) : ExportCell(Empty{});
}

}  // namespace

// With two decimals 0.125 becomes 0.13 and -0.125 becomes -0.13.
double round_to(double x, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(x * f) / f;  // std::round takes halves away from zero
}

// Accepts underscores for hyphens and returns the hyphen spelling: "fragen_kennzahlen" gives
// "fragen-kennzahlen". Case matters.
std::optional<std::string> parse_table_name(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (c == '_') c = '-';
  if (n == "fragen-kennzahlen" || n == "themen" || n == "bilanz") return n;
  return std::nullopt;
}

// Numbers and texts both come out as text, and an empty cell as the empty text. The balance below
// relies on this to compare ids whatever type their cells have.
std::string cell_text(const ExportRow& row, std::size_t index) {
  const ExportCell& c = row.at(index);
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&c)) return util::decimal(*i);
  if (const auto* d = std::get_if<double>(&c)) return number_text(*d);
  return {};
}

ExportTable fragen_kennzahlen(const std::vector<stats::QuestionStatsRow>& rows,
                              const std::vector<store::stats::PeerInstructionRow>& pi) {
  ExportTable t{"fragen-kennzahlen",
                {"frage_id", "frage_titel", "fragetyp", "thema_id", "thema", "einsaetze", "antworten",
                 "schwierigkeit_p", "trennschaerfe", "tote_distraktoren", "pi_p_runde1", "pi_p_runde2",
                 "zuletzt_gestellt"},
                {}};
  std::unordered_map<std::int64_t, const store::stats::PeerInstructionRow*> peer;
  // The first row for a question id wins. The map stores pointers into pi, which stays unchanged
  // while the table is built.
  for (const auto& p : pi) peer.try_emplace(p.question_id, &p);
  for (const auto& r : rows) {
    auto p = peer.find(r.question_id);
    const store::stats::PeerInstructionRow* pr = p == peer.end() ? nullptr : p->second;
    t.rows.push_back({r.question_id, r.title, r.qtype, opt_int(r.topic_id), opt_text(r.topic_name), r.uses, r.n,
                      opt_round(r.p, 3), opt_round(r.disc, 3), r.dead_options,
                      pr ? ExportCell(round_to(pr->p1, 3)) : ExportCell(Empty{}),
                      pr ? ExportCell(round_to(pr->p2, 3)) : ExportCell(Empty{}), opt_text(r.last_used)});
  }
  return t;
}

ExportTable themen(const std::vector<store::stats::StatsTopicRow>& rows) {
  ExportTable t{"themen",
                {"thema_id", "thema", "ebene", "antworten", "reifegrad_pct", "gespielte_fragen", "aktive_fragen",
                 "abdeckung_pct"},
                {}};
  for (const auto& r : rows) {
    ExportCell coverage = Empty{};
    // A topic without questions keeps an empty coverage cell, which also avoids dividing by zero.
    // Multiplying by 10 before rounding keeps one decimal: 2 of 3 gives 66.7.
    if (r.total_questions >= 1)
      coverage = std::round(static_cast<double>(r.played_questions) * 100.0 / static_cast<double>(r.total_questions) *
                            10.0) /
                 10.0;
    t.rows.push_back({opt_int(r.topic_id), r.name, r.depth, r.n, opt_round(r.score_pct, 1), r.played_questions,
                      r.total_questions, std::move(coverage)});
  }
  return t;
}

Result<ExportTable> fragen_kennzahlen(store::Connection& c, const StatsFilter& filter) {
  // Only the query needs the connection; the overload called next works on plain rows.
  HW_TRY(data, store::stats::questions(c, filter));
  return fragen_kennzahlen(data.rows, data.pi);
}

Result<ExportTable> themen(store::Connection& c, const StatsFilter& filter) {
  HW_TRY(data, store::stats::topics(c, filter));
  return themen(data.rows);
}

// Reads the first table only, so the answers must come first. Each of its rows carries the
// participant's balance, and one row per session and participant is kept.
Result<ExportTable> bilanz_of(const std::vector<ExportTable>& tables) {
  static const std::vector<std::string_view> needed{"session_id", "session_start_utc", "kurs_id",
                                                    "kurs",       "teilnehmer_id",     "teilnehmer",
                                                    "bilanz_richtig", "bilanz_gewertet"};
  if (tables.empty()) return fail(AppError::invalid("Spalten der Bilanz fehlen im Export"));
  const ExportTable& answers = tables.front();
  std::vector<std::size_t> at;
  // Columns are found by name, so their order in the export does not matter. The positions follow
  // the order of the needed list, and the code below relies on it: 0 is the session, 4 the
  // participant, 6 and 7 the two counts.
  for (auto name : needed) {
    auto c = answers.column(name);
    if (!c) return fail(AppError::invalid("Spalten der Bilanz fehlen im Export"));
    at.push_back(*c);
  }
  ExportTable t{"bilanz",
                {"session_id", "session_start_utc", "kurs_id", "kurs", "teilnehmer_id", "teilnehmer", "richtig",
                 "gewertet", "quote_pct"},
                {}};
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& row : answers.rows) {
    const auto* richtig = std::get_if<std::int64_t>(&row[at[6]]);
    const auto* gewertet = std::get_if<std::int64_t>(&row[at[7]]);
    // Rows without integer counts are skipped before the pair is recorded, so they cannot block a
    // later row that has them.
    if (!richtig || !gewertet) continue;
    // The insertion fails for a pair already seen, which drops the repeated rows.
    if (!seen.emplace(cell_text(row, at[0]), cell_text(row, at[4])).second) continue;
    ExportRow out;
    // The first six needed columns are carried over as they are, from the session id to the
    // participant.
    for (std::size_t k = 0; k < 6; ++k) out.push_back(cell_at(row, at[k]));
    out.emplace_back(*richtig);
    out.emplace_back(*gewertet);
    // 3 right of 7 gives 42.9. With nothing graded the rate stays empty, since a zero would read
    // as all wrong.
    if (*gewertet >= 1)
      out.emplace_back(std::round(static_cast<double>(*richtig) * 100.0 / static_cast<double>(*gewertet) * 10.0) /
                       10.0);
    else
      out.emplace_back(Empty{});
    t.rows.push_back(std::move(out));
  }
  return t;
}

Result<ExportTable> bilanz(store::Connection& c, const Scope& scope, bool anonymize, const ExportIdentity& identity,
                           const ExportOptions& options) {
  // The order matters: the balance is computed last, so it contains only what anonymising and the
  // options have left. If the options remove a needed column, bilanz_of returns an error.
  HW_TRY(tables, export_tables(c, scope, anonymize, identity));
  apply_export_options(tables, options);
  return bilanz_of(tables);
}

}  // namespace hw::rohdaten::kennzahlen
